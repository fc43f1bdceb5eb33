// No face of the default welded mesh meets another where it must not, in
// exact arithmetic (support/selfintersect.hpp): the PLY the tool writes for
// the shipped example's box at 128^3 cubes, read back as a reader reads it.
// (200^3 is in test_selfintersections_large.cpp, MeshLab's own verdict in the
// client check tool_client_selfintersections.) First the exact check itself,
// on small meshes that show each kind of fault and its near misses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/selfintersect.hpp"
#include "default_welded.hpp"

namespace {

struct exact_case {
  const char* name;
  std::vector<float> v;
  std::vector<uint32_t> f;
  long meeting, degenerate, flat;
};
void PrintTo(const exact_case& c, std::ostream* os) { *os << c.name; }

const float kTiny = std::nextafter(0.0f, 1.0f);

// Two sliver faces of the 128^3 mesh before the refinement placed vertices
// by the field's values: exactly coplanar and apart (MeshLab said crossing).
const std::vector<float> kBulbSlivers = {
    0.40268558263778687f, -0.646435558795929f,  -0.5910645127296448f,  // face A
    0.39375007152557373f, -0.655810534954071f,  -0.599560558795929f,
    0.39375007152557373f, -0.6553710699081421f, -0.6000000238418579f,
    0.39375007152557373f, -0.65625f,            -0.59912109375f,  // face B
    0.40268558263778687f, -0.6468750238418579f, -0.5906250476837158f,
    0.40268558263778687f, -0.6473144888877869f, -0.5901855826377869f};

// Triangle 0 1 2 is (0,0,0) (2,0,0) (0,2,0) in each case below.
const exact_case kCases[] = {
    {"piercing", {0, 0, 0, 2, 0, 0, 0, 2, 0, 0.5f, 0.5f, -1, 0.6f, 0.5f, 1, 0.5f, 0.6f, 1}, {0, 1, 2, 3, 4, 5}, 1, 0, 0},
    {"touchingAtAPoint", {0, 0, 0, 2, 0, 0, 0, 2, 0, 0.5f, 0.5f, 0, 0.5f, 0.5f, 1, 0.6f, 0.6f, 1}, {0, 1, 2, 3, 4, 5},
     1, 0, 0},
    {"oneStepAbove", {0, 0, 0, 2, 0, 0, 0, 2, 0, 0.5f, 0.5f, kTiny, 0.5f, 0.5f, 1, 0.6f, 0.6f, 1}, {0, 1, 2, 3, 4, 5},
     0, 0, 0},
    {"coplanarOverlapping", {0, 0, 0, 2, 0, 0, 0, 2, 0, 0.5f, 0.5f, 0, 3, 0.5f, 0, 0.5f, 3, 0}, {0, 1, 2, 3, 4, 5}, 1,
     0, 0},
    {"coplanarApart", {0, 0, 0, 2, 0, 0, 0, 2, 0, 1.5f, 1.5f, 0, 3, 1.5f, 0, 1.5f, 3, 0}, {0, 1, 2, 3, 4, 5}, 0, 0, 1},
    {"bulbSliversCoplanarApart", kBulbSlivers, {0, 1, 2, 3, 4, 5}, 0, 0, 1},
    {"sharedEdgeFoldedOver", {0, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0.5f, 0}, {0, 1, 2, 1, 0, 3}, 1, 0, 0},
    {"sharedEdgeFlat", {0, 0, 0, 2, 0, 0, 0, 2, 0, 1, -1, 0}, {0, 1, 2, 1, 0, 3}, 0, 0, 0},
    {"sharedEdgeHinged", {0, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0, 1}, {0, 1, 2, 1, 0, 3}, 0, 0, 0},
    {"sharedVertexOverlapping", {0, 0, 0, 2, 0, 0, 0, 2, 0, 1, 1, 0, 0.5f, 3, 0}, {0, 1, 2, 0, 3, 4}, 1, 0, 0},
    {"sharedVertexAlongAnEdge", {0, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0, 0, 1, -1, 1}, {0, 1, 2, 0, 3, 4}, 1, 0, 0},
    {"sharedVertexPierced", {0, 0, 0, 2, 0, 0, 0, 2, 0, 0.3f, 0.3f, -1, 0.3f, 0.3f, 1}, {0, 1, 2, 0, 3, 4}, 1, 0, 0},
    {"sharedVertexApart", {0, 0, 0, 2, 0, 0, 0, 2, 0, -1, 0, 1, 0, -1, 1}, {0, 1, 2, 0, 3, 4}, 0, 0, 0},
    {"sharedVertexCoplanarApart", {0, 0, 0, 2, 0, 0, 0, 2, 0, -1, -0.5f, 0, -0.5f, -1, 0}, {0, 1, 2, 0, 3, 4}, 0, 0, 1},
    {"repeatedFace", {0, 0, 0, 2, 0, 0, 0, 2, 0}, {0, 1, 2, 1, 2, 0}, 1, 0, 0},
    {"zeroArea", {0, 0, 0, 1, 1, 1, 2, 2, 2, 5, 5, 5, 6, 5, 5, 5, 6, 5}, {0, 1, 2, 3, 4, 5}, 0, 1, 0},
    {"octahedron",
     {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1},
     {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5},
     0, 0, 0},
};

class ExactSelfIntersectionCheck : public ::testing::TestWithParam<exact_case> {};

TEST_P(ExactSelfIntersectionCheck, FindsWhatMeetsAndNothingElse) {
  const exact_case& c = GetParam();
  const vyntest::selfintersection_report r = vyntest::check_self_intersections(c.v, c.f, 2);
  EXPECT_EQ(r.meeting_pairs, c.meeting) << r.describe();
  EXPECT_EQ(r.degenerate_faces, c.degenerate) << r.describe();
  EXPECT_EQ(r.flat_pairs, c.flat) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactSelfIntersectionCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<exact_case>& i) { return std::string(i.param.name); });

// A larger mesh moved far from the origin and scaled, so that the double
// evaluation cannot decide and the exact one must: still clean.
TEST(ExactSelfIntersectionCheckAtScale, FarFromTheOriginStillClean) {
  std::vector<float> v;
  std::vector<uint32_t> f;
  // A flat grid of 40 x 40 squares, two triangles each, at z = 1e6 + tiny steps.
  const int n = 40;
  for (int j = 0; j <= n; j++)
    for (int i = 0; i <= n; i++) v.insert(v.end(), {1e6f + i * 0.0625f, 3e5f + j * 0.0625f, 1e6f});
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      const uint32_t a = static_cast<uint32_t>(j * (n + 1) + i), b = a + 1, c = a + n + 1, d = c + 1;
      f.insert(f.end(), {a, b, d, a, d, c});
    }
  const vyntest::selfintersection_report r = vyntest::check_self_intersections(v, f, 2);
  EXPECT_TRUE(r.clean()) << r.describe();
  EXPECT_GT(r.flat_pairs, 0);  // a plane of faces: pairs that share only a vertex or nothing
}

TEST(DefaultWeldedMesh, NoFaceMeetsAnotherAt128) {
  const vyntest::selfintersection_report r = default_welded_check(128);
  EXPECT_GT(r.faces, 2000000);
  EXPECT_TRUE(r.clean()) << r.describe();
  ::testing::Test::RecordProperty("flat_pairs", std::to_string(r.flat_pairs));
}

}  // namespace
