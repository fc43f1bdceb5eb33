// The geometry self-tests print fixed reports; each is compared byte for byte
// with its expected-output file.
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "vyncufracls_selftests.hpp"

using namespace vyncuda::fractallevelset;

TEST(GeometrySelfTests, TetOrientation) {
  EXPECT_EQ(vyntest::captured_stdout(&test_tetorientation), vyntest::expected_output("test_tetorientation"));
}

TEST(GeometrySelfTests, MtcubeTriangulation) {
  EXPECT_EQ(vyntest::captured_stdout(&test_mtcube_triangulation),
            vyntest::expected_output("test_mtcube_triangulation"));
}
