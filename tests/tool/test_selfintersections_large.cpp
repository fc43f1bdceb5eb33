// No face of the default welded mesh meets another at 200^3 cubes, in exact
// arithmetic (test_selfintersections.cpp has 128^3 and the check's own
// cases). Slow: about 6 million faces.
#include <gtest/gtest.h>

#include <string>

#include "default_welded.hpp"

namespace {

TEST(DefaultWeldedMesh, NoFaceMeetsAnotherAt200) {
  const vyntest::selfintersection_report r = default_welded_check(200);
  EXPECT_GT(r.faces, 6000000);
  EXPECT_TRUE(r.clean()) << r.describe();
  ::testing::Test::RecordProperty("flat_pairs", std::to_string(r.flat_pairs));
}

}  // namespace
