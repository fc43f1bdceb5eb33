// The text library's self-tests print fixed reports; each is compared byte
// for byte with its expected-output file.
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "vynstring4_convenience1.hpp"

using vyntest::captured_stdout;
using vyntest::expected_output;

TEST(TextSelfTests, FindRight) {
  EXPECT_EQ(captured_stdout(&vyn::vynstring4_test_findright), expected_output("vynstring4_test_findright"));
}

TEST(TextSelfTests, Convenience1a) {
  EXPECT_EQ(captured_stdout(&vyn::vynstring4_test_convenience1a), expected_output("vynstring4_test_convenience1a"));
}

TEST(TextSelfTests, Convenience1b) {
  EXPECT_EQ(captured_stdout(&vyn::vynstring4_test_convenience1b), expected_output("vynstring4_test_convenience1b"));
}
