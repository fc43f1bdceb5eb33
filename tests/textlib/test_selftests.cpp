// The text library's self-tests print fixed reports; each is compared byte
// for byte with its expected-output file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vynstring4_convenience1.hpp"

namespace {

std::string expected(const std::string& name) {
  std::ifstream in(std::string(VYN_TEST_DATA) + "/" + name + ".expected", std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string captured(void (*fn)()) {
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(TextSelfTests, FindRight) {
  EXPECT_EQ(captured(&vyn::vynstring4_test_findright), expected("vynstring4_test_findright"));
}

TEST(TextSelfTests, Convenience1a) {
  EXPECT_EQ(captured(&vyn::vynstring4_test_convenience1a), expected("vynstring4_test_convenience1a"));
}

TEST(TextSelfTests, Convenience1b) {
  EXPECT_EQ(captured(&vyn::vynstring4_test_convenience1b), expected("vynstring4_test_convenience1b"));
}
