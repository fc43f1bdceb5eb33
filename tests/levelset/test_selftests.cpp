// The geometry self-tests print fixed reports; each is compared byte for byte
// with its expected-output file.
#include <gtest/gtest.h>

#include "../cudalib/selftest_output.hpp"
#include "vyncufracls_selftests.hpp"

using namespace vyncuda::fractallevelset;

TEST(GeometrySelfTests, TetOrientation) {
  EXPECT_EQ(selftest_output::captured(&test_tetorientation), selftest_output::expected("test_tetorientation"));
}

TEST(GeometrySelfTests, MtcubeTriangulation) {
  EXPECT_EQ(selftest_output::captured(&test_mtcube_triangulation),
            selftest_output::expected("test_mtcube_triangulation"));
}
