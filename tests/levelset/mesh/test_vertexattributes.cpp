// The colour and normal stage: its colour maps, the orbit data it colours
// by, and what it hands the writer (the same colours whether it streams or
// holds, unit outward normals, every vertex before the faces when it holds).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_function.hpp"
#include "vyncufracls_orbit.hpp"
#include "vyncufracls_vertexattributes.hpp"

namespace vf = vyncuda::fractallevelset;
using vyncuda::cuvec3f;

namespace {

vf::main_functionpars field() {
  vf::main_functionpars fp{};
  fp.fractaliter = 64;
  fp.threshold = 2.0f;
  fp.freezethresh = 10.0f;
  return fp;
}

struct palette_case {
  vf::mt_palette palette;
  float t;
  unsigned char rgb[3];
};

class PaletteEnds : public ::testing::TestWithParam<palette_case> {};

TEST_P(PaletteEnds, GivesTheMapsOwnColours) {
  unsigned char got[3];
  vf::mt_palette_rgb(GetParam().palette, GetParam().t, got);
  for (int k = 0; k < 3; k++) EXPECT_EQ(got[k], GetParam().rgb[k]) << "component " << k;
}

// The ends of each map, the middle of viridis, and what lies beyond [0, 1]
// or is not a number: clamped to the nearer end, NaN to the low one.
INSTANTIATE_TEST_SUITE_P(
    Maps, PaletteEnds,
    ::testing::Values(palette_case{vf::mt_palette_viridis, 0.0f, {68, 1, 84}},
                      palette_case{vf::mt_palette_viridis, 1.0f, {253, 231, 37}},
                      palette_case{vf::mt_palette_viridis, 0.5f, {33, 145, 140}},
                      palette_case{vf::mt_palette_viridis, 7.0f, {253, 231, 37}},
                      palette_case{vf::mt_palette_viridis, -1.0f, {68, 1, 84}},
                      palette_case{vf::mt_palette_viridis, NAN, {68, 1, 84}},
                      palette_case{vf::mt_palette_magma, 0.0f, {0, 0, 4}},
                      palette_case{vf::mt_palette_magma, 1.0f, {252, 253, 191}},
                      palette_case{vf::mt_palette_grey, 0.0f, {24, 24, 24}},
                      palette_case{vf::mt_palette_grey, 1.0f, {240, 240, 240}}),
    [](const ::testing::TestParamInfo<palette_case>& i) {
      std::string name = vf::mt_palette_name(i.param.palette);
      const float t = i.param.t;
      name += std::isnan(t) ? "_nan" : t < 0 ? "_below" : t > 1 ? "_above" : t == 0 ? "_0" : t == 1 ? "_1" : "_half";
      return name;
    });

TEST(Palette, ViridisGrowsLighterAlongTheMap) {
  // Perceptual maps rise in lightness: the sum of the components is a
  // rough stand-in that catches a stop out of order.
  int last = -1;
  for (int i = 0; i <= 64; i++) {
    unsigned char c[3];
    vf::mt_palette_rgb(vf::mt_palette_viridis, i / 64.0f, c);
    const int sum = 2 * c[0] + 5 * c[1] + c[2];
    EXPECT_GT(sum, last) << "at " << i << "/64";
    last = sum;
  }
}

TEST(Orbit, AgreesWithTheFieldOnWhichPointsEscape) {
  vf::main_functionpars fp = field();
  fp.power = 8.0f;
  int escaped = 0, stayed = 0;
  for (int i = 0; i < 400; i++) {
    const float s = -1.2f + 2.4f * static_cast<float>(i) / 399.0f;
    const cuvec3f p(s, 0.37f * s + 0.05f, 0.61f - 0.5f * s);
    vf::main_functionpars f = fp;
    const float value = vf::main_function(p, f);
    const vf::mt_orbit_data d = vf::mt_orbit(p, fp);
    // An orbit that never escaped ends below the escape radius, and its
    // count is the iteration count; one that escaped ended above it.
    if (d.escape == static_cast<float>(fp.fractaliter)) {
      EXPECT_LE(value + fp.threshold, fp.freezethresh) << "at " << s;
      stayed++;
    } else {
      EXPECT_GT(value + fp.threshold, fp.freezethresh) << "at " << s;
      EXPECT_GE(d.escape, 0.0f);
      EXPECT_LT(d.escape, static_cast<float>(fp.fractaliter));
      escaped++;
    }
    EXPECT_GE(d.trap, 0.0f);
  }
  EXPECT_GT(escaped, 10);
  EXPECT_GT(stayed, 10);
}

TEST(Orbit, EscapeCountGrowsSmoothlyAcrossABand) {
  // Along a ray out of the solid, the smooth count falls without jumps of a
  // whole iteration where the plain count steps down.
  const vf::main_functionpars fp = field();
  float last = -1.0f;
  int steps = 0;
  for (int i = 0; i <= 2000; i++) {
    const float r = 1.3f + 1.7f * static_cast<float>(i) / 2000.0f;
    const vf::mt_orbit_data d = vf::mt_orbit(cuvec3f(0.3f * r, 0.8f * r, 0.52f * r), fp);
    if (last >= 0.0f && d.escape < fp.fractaliter && last < fp.fractaliter) {
      EXPECT_LT(std::fabs(d.escape - last), 0.5f) << "at r = " << r;
      steps++;
    }
    last = d.escape;
  }
  EXPECT_GT(steps, 1000);
}

// A regular octahedron around (0.3, -0.2, 0.1), faces wound outward.
struct octahedron {
  std::vector<float> v;
  std::vector<uint32_t> f;
  cuvec3f centre{0.3f, -0.2f, 0.1f};
  octahedron() {
    const float d[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (auto& p : d) {
      v.push_back(centre.x + 0.5f * p[0]);
      v.push_back(centre.y + 0.5f * p[1]);
      v.push_back(centre.z + 0.5f * p[2]);
    }
    const uint32_t t[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (auto& x : t) f.insert(f.end(), x, x + 3);
  }
  // Puts it as a mesher would: three vertices, two faces, the rest.
  void put(vf::meshsink& s) const {
    ASSERT_GE(s.put_vertices(v.data(), 5), 0);
    ASSERT_GE(s.put_faces(f.data(), 2), 0);
    ASSERT_GE(s.put_vertices(v.data() + 15, 1), 0);
    ASSERT_GE(s.put_faces(f.data() + 6, 6), 0);
    ASSERT_GE(s.finish(), 0);
  }
};

vf::mt_attribute_options options(vf::mt_color_mode c, bool normals) {
  vf::mt_attribute_options o;
  o.color = c;
  o.normals = normals;
  o.field = field();
  o.scratch_folder = ::testing::TempDir();
  return o;
}

TEST(AttributeStage, NormalsAreUnitAndPointOutOfTheSolid) {
  const octahedron m;
  vf::bag_meshsink bag;
  vyncuda::util::workerpool pool(2);
  vf::attribute_meshsink stage(&bag, options(vf::mt_color_none, true), pool);
  m.put(stage);
  ASSERT_EQ(bag.nvertices(), 6);
  ASSERT_EQ(bag.normals.size(), 18u);
  EXPECT_TRUE(bag.rgb.empty());
  EXPECT_EQ(bag.faces, m.f);
  EXPECT_EQ(bag.vertices, m.v);
  for (int i = 0; i < 6; i++) {
    const float* n = &bag.normals[3 * i];
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
    // At a corner of the octahedron the normal is the corner's direction.
    const float d[3] = {m.v[3 * i] - m.centre.x, m.v[3 * i + 1] - m.centre.y, m.v[3 * i + 2] - m.centre.z};
    EXPECT_NEAR(n[0] * d[0] + n[1] * d[1] + n[2] * d[2], 0.5f, 1e-5f) << "vertex " << i;
  }
}

TEST(AttributeStage, HeightSpansTheMapOverTheMeshsOwnRange) {
  const octahedron m;
  vf::bag_meshsink bag;
  vyncuda::util::workerpool pool(1);
  vf::mt_attribute_options o = options(vf::mt_color_height, false);
  o.axis = 2;
  o.scale = 2.0f;  // the positions are the field's points times 2
  vf::attribute_meshsink stage(&bag, o, pool);
  m.put(stage);
  ASSERT_EQ(bag.rgb.size(), 18u);
  EXPECT_FLOAT_EQ(stage.range_lo(), (m.centre.z - 0.5f) / 2.0f);
  EXPECT_FLOAT_EQ(stage.range_hi(), (m.centre.z + 0.5f) / 2.0f);
  unsigned char lo[3], hi[3];
  vf::mt_palette_rgb(vf::mt_palette_viridis, 0.0f, lo);
  vf::mt_palette_rgb(vf::mt_palette_viridis, 1.0f, hi);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(bag.rgb[3 * 5 + k], lo[k]);  // the lowest corner
    EXPECT_EQ(bag.rgb[3 * 4 + k], hi[k]);  // the highest
  }
}

TEST(AttributeStage, StreamsWithAGivenRangeAndHoldsWithout) {
  // The same range, given or found: the same colours; given, the blocks go
  // through as they came (faces between vertices), found, every vertex
  // comes before the first face.
  const octahedron m;
  vyncuda::util::workerpool pool(3);
  struct order_bag : vf::bag_meshsink {
    std::vector<char> calls;
    int put_vertices_with(const float* xyz, const vf::mt_vertex_attributes& a, long n) override {
      calls.push_back('v');
      return bag_meshsink::put_vertices_with(xyz, a, n);
    }
    int put_faces(const uint32_t* idx, long n) override {
      calls.push_back('f');
      return bag_meshsink::put_faces(idx, n);
    }
  };
  order_bag found, given;
  vf::attribute_meshsink a(&found, options(vf::mt_color_trap, false), pool);
  m.put(a);
  vf::mt_attribute_options o = options(vf::mt_color_trap, false);
  o.range_given = true;
  o.lo = a.range_lo();
  o.hi = a.range_hi();
  vf::attribute_meshsink b(&given, o, pool);
  m.put(b);
  EXPECT_LT(a.range_lo(), a.range_hi());
  EXPECT_EQ(found.rgb, given.rgb);
  EXPECT_EQ(found.vertices, given.vertices);
  EXPECT_EQ(found.faces, given.faces);
  EXPECT_EQ(std::string(found.calls.begin(), found.calls.end()), "vf");
  EXPECT_EQ(std::string(given.calls.begin(), given.calls.end()), "vfvf");
}

TEST(AttributeStage, ColoursDoNotDependOnTheThreads) {
  // Many vertices in one block, split among the workers.
  std::vector<float> v;
  for (int i = 0; i < 5000; i++) {
    const float s = static_cast<float>(i) / 5000.0f;
    v.insert(v.end(), {1.1f * std::cos(40.0f * s), 1.1f * std::sin(40.0f * s) * s, 1.1f * (s - 0.5f)});
  }
  std::vector<std::vector<unsigned char>> got;
  for (int threads : {1, 4}) {
    vyncuda::util::workerpool pool(threads);
    vf::bag_meshsink bag;
    vf::attribute_meshsink stage(&bag, options(vf::mt_color_escape, false), pool);
    ASSERT_GE(stage.put_vertices(v.data(), 5000), 0);
    ASSERT_GE(stage.finish(), 0);
    got.push_back(bag.rgb);
  }
  EXPECT_EQ(got[0], got[1]);
}

}  // namespace

namespace {

TEST(AttributeStage, MesherWithAttributesGivesTheArrays) {
  // What the Python module returns: one colour and one unit normal per
  // vertex of the welded mesh, the mesh itself unchanged.
  vf::marchingtet_pars pars = vf::make_default_box_pars(12, 32);
  vf::mt_indexed_options io;
  io.nthreads = 2;
  io.refine = 2;
  vf::bag_meshsink plain, coloured;
  ASSERT_GE(vf::mt_mesh_indexed(pars, io, plain).code, 0);
  vf::mt_attribute_options a;
  a.color = vf::mt_color_trap;
  a.normals = true;
  a.scratch_folder = ::testing::TempDir();
  ASSERT_GE(vf::mt_mesh_indexed_with_attributes(pars, io, a, coloured).code, 0);
  EXPECT_EQ(plain.vertices, coloured.vertices);
  EXPECT_EQ(plain.faces, coloured.faces);
  ASSERT_EQ(coloured.rgb.size(), coloured.vertices.size());
  ASSERT_EQ(coloured.normals.size(), coloured.vertices.size());
  for (size_t v = 0; v < coloured.normals.size(); v += 3) {
    const float* n = &coloured.normals[v];
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
  }
}

}  // namespace

namespace {

TEST(OrbitLanes, SixteenAtOnceGiveTheScalarBits) {
  // Points inside, outside, near the surface and at the origin, in a count
  // that leaves a partial block; the colour values of each choice of code
  // the machine has equal the scalar loop's, bit for bit.
  std::vector<float> xyz;
  for (int i = 0; i < 1000; i++) {
    const float s = static_cast<float>(i) / 999.0f;
    const float r = 0.2f + 1.3f * s;
    xyz.insert(xyz.end(), {r * std::cos(97.0f * s), r * std::sin(53.0f * s), r * std::cos(31.0f * s + 1.0f)});
  }
  xyz.insert(xyz.end(), {0.0f, 0.0f, 0.0f, 12.0f, 0.0f, 0.0f, 1e-30f, -0.5f, 0.25f});
  const long n = static_cast<long>(xyz.size() / 3);
  vyncuda::util::workerpool pool(2);
  // The bulb, another power, and a Julia set of power 5.
  for (int family = 0; family < 3; family++)
  for (vf::mt_color_mode mode : {vf::mt_color_trap, vf::mt_color_escape}) {
    vf::mt_attribute_options o = options(mode, false);
    if (family >= 1) o.field.power = family == 1 ? 3.0f : 5.0f;
    if (family == 2) {
      o.field.julia = true;
      o.field.juliaconst = cuvec3f(0.31f, -0.52f, 0.12f);
    }
    SCOPED_TRACE(family);
    std::vector<float> want(n);
    const vf::field_isa before = vf::get_field_isa();
    for (vf::field_isa isa : vf::available_field_isas()) {
      ASSERT_EQ(vf::set_field_isa(isa), vyncuda::vyncu_success);
      // The scalar loop's reference follows the choice in force too.
      for (long v = 0; v < n; v++) {
        const vf::mt_orbit_data d = vf::mt_orbit(cuvec3f(xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]), o.field);
        want[v] = mode == vf::mt_color_trap ? d.trap : d.escape;
      }
      std::vector<float> got(n, -1.0f);
      vf::mt_vertex_values(o, xyz.data(), n, got.data(), pool);
      long differ = 0;
      for (long v = 0; v < n; v++) differ += std::memcmp(&got[v], &want[v], 4) != 0;
      EXPECT_EQ(differ, 0) << vf::mt_color_mode_name(mode) << " with " << vf::field_isa_name(isa);
    }
    vf::set_field_isa(before);
  }
}

}  // namespace

namespace {

TEST(Orbit, EscapesAtTheStepTheFieldStopsForEveryFamily) {
  // The field's own orbit, without its cycle shortcut, stops at the update
  // where the radius passed the escape radius: the whole part of the count.
  for (int family = 0; family < 3; family++) {
    vf::main_functionpars fp = field();
    if (family >= 1) fp.power = family == 1 ? 3.0f : 5.0f;
    if (family == 2) {
      fp.julia = true;
      fp.juliaconst = cuvec3f(0.31f, -0.52f, 0.12f);
    }
    int escaped = 0;
    for (int i = 0; i < 600; i++) {
      const float s = static_cast<float>(i) / 599.0f;
      const cuvec3f p(1.4f * std::cos(23.0f * s) * s, 1.3f * (s - 0.5f), 1.4f * std::sin(17.0f * s) * s);
      const vf::field_orbit f = vf::field_orbit_of(p, fp, false);
      const vf::mt_orbit_data d = vf::mt_orbit(p, fp);
      if (f.updates < fp.fractaliter || cuvec3f_norm(f.z) > fp.freezethresh) {
        EXPECT_EQ(static_cast<int>(d.escape), f.updates) << "family " << family << " at " << s;
        escaped++;
      } else {
        EXPECT_EQ(d.escape, static_cast<float>(fp.fractaliter)) << "family " << family << " at " << s;
      }
    }
    EXPECT_GT(escaped, 50) << "family " << family;
  }
}

}  // namespace
