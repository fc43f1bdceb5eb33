// The self-test runner: --list, several names in one call, unknown names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runner_process.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) v.push_back(line);
  return v;
}

std::string levelset_expected(const std::string& name) {
  std::ifstream in(std::string(VYN_TEST_DATA) + "/../levelset/" + name + ".expected", std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SelftestRunner, ListNamesEveryEntryPointOncePerLine) {
  const runner_process::result r = runner_process::run("--list");
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> names = lines_of(r.out);
  for (const std::string& n : names) {
    EXPECT_FALSE(n.empty());
    EXPECT_EQ(n.find_first_of(" \t"), std::string::npos) << n;
  }
  std::vector<std::string> geometry;
  for (const std::string& n : names)
    if (n == "test_tetorientation" || n == "test_mtcube_triangulation" || n == "test_marchingtets" ||
        n == "hausdorff_test")
      geometry.push_back(n);
  const std::vector<std::string> want = {"test_tetorientation", "test_mtcube_triangulation", "test_marchingtets",
                                         "hausdorff_test"};
  EXPECT_EQ(geometry, want);
}

TEST(SelftestRunner, RunsTwoNamesInTheOrderGiven) {
  const runner_process::result r = runner_process::run("test_mtcube_triangulation test_tetorientation");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, levelset_expected("test_mtcube_triangulation") + levelset_expected("test_tetorientation"));
}

TEST(SelftestRunner, UnknownNameRunsNothingAndExitsTwo) {
  const runner_process::result r = runner_process::run("test_tetorientation no_such_selftest test_marchingtets");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "vyncu_selftest error: unknown self-test no_such_selftest\n");
}

TEST(SelftestRunner, HelpSaysRuntimesAreProcessorTime) {
  const runner_process::result r = runner_process::run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("processor time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not wall time"), std::string::npos) << r.out;
}

}  // namespace
