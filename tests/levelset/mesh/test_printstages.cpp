// The printing stages of the welded sink chain: the part filter keeps the
// bodies asked for (and fills or keeps cavities), the base cut leaves a
// closed manifold standing on a flat cap at the asked height along each
// axis, the size fit makes the largest extent exact; on hand-made cubes and
// on the default field's mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/meshcheck.hpp"
#include "vyncufracls_basecut.hpp"
#include "vyncufracls_captriangulate.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshspool.hpp"
#include "vyncufracls_parts.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

// An axis-aligned cube [c - r, c + r]^3, wound outward (inward for a cavity's wall).
void add_cube(bag_meshsink& m, float cx, float cy, float cz, float r, bool inward = false) {
  const uint32_t first = static_cast<uint32_t>(m.nvertices());
  for (int i = 0; i < 8; i++) {
    m.vertices.push_back(cx + (i & 1 ? r : -r));
    m.vertices.push_back(cy + (i & 2 ? r : -r));
    m.vertices.push_back(cz + (i & 4 ? r : -r));
  }
  const uint32_t f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                             {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& t : f) {
    m.faces.push_back(first + t[0]);
    m.faces.push_back(first + (inward ? t[2] : t[1]));
    m.faces.push_back(first + (inward ? t[1] : t[2]));
  }
}

// Hands a mesh to a sink in two blocks of each, as a mesher streams.
int feed(const bag_meshsink& m, meshsink& s) {
  const long nv = m.nvertices(), nf = m.nfaces();
  int st = s.put_vertices(m.vertices.data(), nv / 2);
  if (st >= 0) st = s.put_vertices(m.vertices.data() + 3 * (nv / 2), nv - nv / 2);
  if (st >= 0) st = s.put_faces(m.faces.data(), nf / 2);
  if (st >= 0) st = s.put_faces(m.faces.data() + 3 * (nf / 2), nf - nf / 2);
  if (st >= 0) st = s.finish();
  return st;
}

struct bounds {
  float lo[3], hi[3];
  float largest() const { return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}); }
};
bounds bounds_of(const std::vector<float>& v) {
  bounds b;
  mt_bounds(v.data(), static_cast<long>(v.size() / 3), b.lo, b.hi);
  return b;
}

class PrintStages : public ::testing::Test {
 protected:
  vyntest::temp_dir dir_{"vyn_print_"};
};

struct part_case {
  const char* name;
  bool keep_largest;
  float min_part;
  long bodies_kept;    // of the three cubes
  long cavities_kept;  // of the two cavities (one inside the largest cube, one alone)
};
void PrintTo(const part_case& c, std::ostream* os) { *os << c.name; }

class PartFilter : public ::testing::TestWithParam<part_case> {
 protected:
  vyntest::temp_dir dir_{"vyn_parts_"};
};

// Cubes of half-sides 1, 0.5 and 0.1 (volumes 8, 1, 0.008), a cavity of
// half-side 0.2 in the largest and a lone inverted cube.
TEST_P(PartFilter, KeepsTheBodiesAskedFor) {
  const part_case& c = GetParam();
  bag_meshsink in;
  add_cube(in, 5, 0, 0, 0.1f);
  add_cube(in, 0, 0, 0, 1.0f);
  add_cube(in, 0.3f, 0.2f, -0.1f, 0.2f, true);
  add_cube(in, 3, 0, 0, 0.5f);
  add_cube(in, -4, 0, 0, 0.3f, true);
  bag_meshsink out;
  mt_part_options o;
  o.keep_largest = c.keep_largest;
  o.min_part = c.min_part;
  part_meshsink parts(&out, o, dir_.path());
  ASSERT_EQ(feed(in, parts), mt_status_success);
  EXPECT_TRUE(out.finished);
  EXPECT_EQ(parts.bodies(), 3);
  EXPECT_EQ(parts.bodies_kept(), c.bodies_kept);
  EXPECT_EQ(parts.cavities(), 2);
  EXPECT_EQ(parts.cavities_kept(), c.cavities_kept);
  const vyntest::manifold_report r = vyntest::check_manifold(out.vertices, out.faces);
  EXPECT_TRUE(r.closed_manifold()) << r.str();
  EXPECT_EQ(r.components, c.bodies_kept + c.cavities_kept);
  EXPECT_EQ(r.nvertices, 8 * r.components);  // nothing unused is handed on
  double expect = 8.0;
  if (c.bodies_kept >= 2) expect += 1.0;
  if (c.bodies_kept >= 3) expect += 0.008;
  if (c.cavities_kept >= 1) expect -= 0.064;
  EXPECT_NEAR(r.volume, expect, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartFilter,
    ::testing::Values(part_case{"keep_largest_fills_its_cavity", true, -1.0f, 1, 0},
                      part_case{"min_part_0_keeps_every_body_and_the_inner_cavity", false, 0.0f, 3, 1},
                      part_case{"min_part_drops_the_speck", false, 0.005f, 2, 1},
                      part_case{"min_part_above_the_cavity_fills_it", false, 0.1f, 2, 0},
                      part_case{"min_part_1_is_the_largest_alone", false, 1.0f, 1, 0}),
    [](const ::testing::TestParamInfo<part_case>& i) { return std::string(i.param.name); });

// A cube cut a quarter of the way up: the side faces' diagonals put four
// more points on the cut's square (collinear with its corners), and the cap
// must use every one of them.
TEST_F(PrintStages, CubeCutStandsOnASquareCap) {
  for (int axis = 0; axis < 3; axis++) {
    bag_meshsink in, out;
    add_cube(in, 0, 0, 0, 1.0f);
    mt_base_options o;
    o.axis = axis;
    o.height = 0.5f;
    base_meshsink base(&out, o, dir_.path());
    ASSERT_EQ(feed(in, base), mt_status_success);
    const vyntest::manifold_report r = vyntest::check_manifold(out.vertices, out.faces);
    EXPECT_TRUE(r.closed_manifold()) << "axis " << axis << ": " << r.str();
    EXPECT_EQ(r.components, 1);
    EXPECT_NEAR(r.volume, 8.0 * 0.75, 1e-5);
    EXPECT_EQ(base.loop_edges(), 8);
    EXPECT_NEAR(base.cut_height(), 0.5, 1e-6);
    EXPECT_EQ(bounds_of(out.vertices).lo[axis], -0.5f);
  }
}

// The default field's bulb: every body but the largest dropped, cut along
// each axis at several heights in millimetres of a 60 mm object, sized.
struct base_case {
  const char* name;
  int axis;
  float height_mm;
};
void PrintTo(const base_case& c, std::ostream* os) { *os << c.name; }

class BaseCut : public ::testing::TestWithParam<base_case> {
 protected:
  static void SetUpTestSuite() {
    mt_indexed_options o;
    o.refine = 4;
    bulb_ = new bag_meshsink();
    ASSERT_EQ(mt_mesh_indexed(make_default_box_pars(40, 64), o, *bulb_).code, mt_status_success);
    // The largest body alone, in box units: where the cut starts from.
    largest_ = new bag_meshsink();
    vyntest::temp_dir d("vyn_bulb_");
    mt_part_options po;
    po.keep_largest = true;
    part_meshsink parts(largest_, po, d.path());
    ASSERT_EQ(feed(*bulb_, parts), mt_status_success);
  }
  static void TearDownTestSuite() {
    delete bulb_;
    delete largest_;
  }
  static bag_meshsink* bulb_;
  static bag_meshsink* largest_;
  vyntest::temp_dir dir_{"vyn_base_"};
};
bag_meshsink* BaseCut::bulb_ = nullptr;
bag_meshsink* BaseCut::largest_ = nullptr;

TEST_P(BaseCut, ClosedOnAFlatCapAtTheHeightAndSize) {
  const base_case& c = GetParam();
  const int ax = c.axis;
  mt_part_options po;
  po.keep_largest = true;
  mt_base_options bo;
  bo.axis = ax;
  bo.height = c.height_mm;
  bo.size = 60.0f;
  mt_fit_options fit;
  fit.size = 60.0f;
  bag_meshsink out;
  part_meshsink after(&out, po, dir_.path());
  after.set_fit(fit);
  base_meshsink base(&after, bo, dir_.path());
  part_meshsink before(&base, po, dir_.path());
  ASSERT_EQ(feed(*bulb_, before), mt_status_success) << base.error();
  const vyntest::manifold_report r = vyntest::check_manifold(out.vertices, out.faces);
  EXPECT_TRUE(r.closed_manifold()) << r.str();
  EXPECT_EQ(r.components, 1) << r.str();
  EXPECT_GT(r.volume, 0.0);
  EXPECT_EQ(r.duplicate_positions, 0) << r.str();
  EXPECT_EQ(r.zero_area_faces, 0) << r.str();
  EXPECT_GT(base.cap_faces(), 0);

  // The size: the largest extent is 60 mm.
  const bounds b = bounds_of(out.vertices);
  EXPECT_NEAR(b.largest(), 60.0f, 60.0f * 1e-6f);
  // The height: the top is untouched, so its ratio to the uncut body's top
  // is the scale; the floor lies the asked millimetres above the uncut
  // body's lowest point.
  const bounds u = bounds_of(largest_->vertices);
  const double s = double{b.hi[ax]} / u.hi[ax];
  EXPECT_NEAR(b.lo[ax] - u.lo[ax] * s, c.height_mm, 0.01 * c.height_mm + 1e-3);
  EXPECT_NEAR(s * base.cut_height(), c.height_mm, 0.01 * c.height_mm + 1e-3);

  // The floor is flat and faces down: every face with its three corners on
  // it has its normal straight down the axis, and together they cover the
  // cut.
  const std::vector<float>& v = out.vertices;
  double floor_area = 0.0;
  long on_floor = 0;
  for (size_t i = 0; i < out.faces.size(); i += 3) {
    const float* p[3] = {&v[3 * size_t{out.faces[i]}], &v[3 * size_t{out.faces[i + 1]}],
                         &v[3 * size_t{out.faces[i + 2]}]};
    for (int k = 0; k < 3; k++) EXPECT_GE(p[k][ax], b.lo[ax]);
    if (p[0][ax] != b.lo[ax] || p[1][ax] != b.lo[ax] || p[2][ax] != b.lo[ax]) continue;
    on_floor++;
    double e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
      e1[k] = double{p[1][k]} - p[0][k];
      e2[k] = double{p[2][k]} - p[0][k];
    }
    const double n = e1[(ax + 1) % 3] * e2[(ax + 2) % 3] - e1[(ax + 2) % 3] * e2[(ax + 1) % 3];
    EXPECT_LT(n, 0.0);
    floor_area -= n / 2.0;
  }
  // (A piece that only the dropped bottom held goes with its cap.)
  EXPECT_GT(on_floor, 0);
  EXPECT_LE(on_floor, base.cap_faces());
  EXPECT_GT(floor_area, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaseCut,
                         ::testing::Values(base_case{"z_1mm", 2, 1.0f}, base_case{"z_7mm", 2, 7.0f},
                                           base_case{"z_through_the_middle", 2, 29.0f}, base_case{"y_1mm", 1, 1.0f},
                                           base_case{"y_12mm", 1, 12.0f}, base_case{"x_1mm", 0, 1.0f},
                                           base_case{"x_20mm", 0, 20.0f}),
                         [](const ::testing::TestParamInfo<base_case>& i) { return std::string(i.param.name); });

TEST_F(PrintStages, ABaseAboveTheTopIsRefused) {
  bag_meshsink in, out;
  add_cube(in, 0, 0, 0, 1.0f);
  mt_base_options o;
  o.height = 2.5f;
  base_meshsink base(&out, o, dir_.path());
  EXPECT_EQ(feed(in, base), mt_status_failed);
  EXPECT_FALSE(out.finished);
  EXPECT_NE(base.error().find("above the top"), std::string::npos) << base.error();
}

// The fit alone: the largest extent made the size, then the factor.
TEST_F(PrintStages, FitMakesTheLargestExtentTheSize) {
  bag_meshsink in;
  add_cube(in, 1, 2, 3, 0.5f);
  add_cube(in, 4, 2, 3, 0.5f);  // 4.0 wide along x
  for (float factor : {1.0f, 2.5f}) {
    bag_meshsink out;
    spooled_meshsink fit(&out, dir_.path());
    mt_fit_options f;
    f.size = 60.0f;
    f.factor = factor;
    fit.set_fit(f);
    ASSERT_EQ(feed(in, fit), mt_status_success);
    EXPECT_EQ(out.faces, in.faces);
    ASSERT_EQ(out.vertices.size(), in.vertices.size());
    EXPECT_FLOAT_EQ(bounds_of(out.vertices).largest(), 60.0f * factor);
    for (size_t i = 0; i < in.vertices.size(); i++) EXPECT_EQ(out.vertices[i], in.vertices[i] * fit.applied_scale());
  }
}

// Loops nested three deep: a square, a square hole in it, an island in the
// hole; the cap covers the ring and the island, not the hole.
TEST(CapTriangulation, NestedLoopsAlternateInsideAndOut) {
  std::vector<double> uv;
  std::vector<uint32_t> edges;
  for (double r : {3.0, 2.0, 1.0}) {
    const uint32_t first = static_cast<uint32_t>(uv.size() / 2);
    const double pts[4][2] = {{-r, -r}, {r, -r}, {r, r}, {-r, r}};
    for (const auto& p : pts) {
      uv.push_back(p[0]);
      uv.push_back(p[1]);
    }
    for (uint32_t k = 0; k < 4; k++) {
      edges.push_back(first + k);
      edges.push_back(first + (k + 1) % 4);
    }
  }
  std::vector<uint32_t> tris;
  ASSERT_TRUE(mt_triangulate_loops(uv, edges, tris));
  double area = 0.0;
  for (size_t i = 0; i < tris.size(); i += 3) {
    const double* a = &uv[2 * tris[i]];
    const double* b = &uv[2 * tris[i + 1]];
    const double* c = &uv[2 * tris[i + 2]];
    const double twice = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    EXPECT_GT(twice, 0.0);  // counter-clockwise
    area += twice / 2.0;
  }
  EXPECT_DOUBLE_EQ(area, 36.0 - 16.0 + 4.0);
}

// Loops that cross, or a point on another loop's edge, cannot be capped on
// their points alone.
TEST(CapTriangulation, CrossingLoopsAreRefused) {
  const std::vector<double> uv = {0, 0, 2, 0, 2, 2, 0, 2, 1, 1, 3, 1, 3, 3, 1, 3};
  const std::vector<uint32_t> edges = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4};
  std::vector<uint32_t> tris;
  EXPECT_FALSE(mt_triangulate_loops(uv, edges, tris));
  const std::vector<double> touching = {0, 0, 2, 0, 2, 2, 0, 2, 1, 0, 1.5, -1, 0.5, -1};
  const std::vector<uint32_t> tedges = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 4};
  EXPECT_FALSE(mt_triangulate_loops(touching, tedges, tris));
}

}  // namespace
