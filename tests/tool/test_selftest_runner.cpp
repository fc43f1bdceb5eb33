// The self-test runner: --list, several names in one call, unknown names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace {

using vyntest::lines_of;

// Checks the runner's exit status and text for listing, running, refusing and explaining
// self-tests. Real runs are compared with stored expected outputs, which this helper fetches by
// self-test name from the level set tool's data.
std::string levelset_expected(const std::string& name) {
  return vyntest::expected_output(name, std::string(VYN_TEST_DATA) + "/../levelset/tool");
}

TEST(SelftestRunner, ListNamesEveryEntryPointOncePerLine) {
  const vyntest::run_result r = vyntest::run_selftest_runner({"--list"});
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> names = lines_of(r.out);
  for (const std::string& n : names) {
    EXPECT_FALSE(n.empty());
    // A name with a blank in it could not be told from two names.
    EXPECT_EQ(n.find_first_of(" \t"), std::string::npos) << n;
  }
  std::vector<std::string> geometry;
  // Keeps the runner's order and any repeats, so the comparison below fails on a missing, doubled
  // or misplaced name.
  for (const std::string& n : names)
    if (n == "test_tetorientation" || n == "test_mtcube_triangulation" || n == "test_marchingtets" ||
        n == "hausdorff_test")
      geometry.push_back(n);
  const std::vector<std::string> want = {"test_tetorientation", "test_mtcube_triangulation", "test_marchingtets",
                                         "hausdorff_test"};
  EXPECT_EQ(geometry, want);
}

TEST(SelftestRunner, RunsTwoNamesInTheOrderGiven) {
  const vyntest::run_result r = vyntest::run_selftest_runner({"test_mtcube_triangulation", "test_tetorientation"});
  EXPECT_EQ(r.status, 0);
  // Plain concatenation: the runner may add nothing before, between or after the two outputs.
  EXPECT_EQ(r.out, levelset_expected("test_mtcube_triangulation") + levelset_expected("test_tetorientation"));
}

TEST(SelftestRunner, UnknownNameRunsNothingAndExitsTwo) {
  const vyntest::run_result r =
      vyntest::run_selftest_runner({"test_tetorientation", "no_such_selftest", "test_marchingtets"});
  EXPECT_EQ(r.status, 2);
  // A valid name precedes the unknown one, yet the error is the whole output, so names are checked
  // before the first self-test starts.
  EXPECT_EQ(r.out, "vyncu_selftest error: unknown self-test no_such_selftest\n");
}

TEST(SelftestRunner, HelpSaysRuntimesAreProcessorTime) {
  const vyntest::run_result r = vyntest::run_selftest_runner({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("processor time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not wall time"), std::string::npos) << r.out;
}

}  // namespace
