// Cube triangulation: counts and areas of the a/b/c cube table, the triangle
// buffer layout and the range fill_trianglebuffer touches, the output order,
// and on whole grids that counting agrees with filling and that the pieces of
// a smooth surface join into a closed, outward-facing mesh.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_pars.hpp"

using vyncuda::cuvec3f;
using namespace vyncuda::fractallevelset;

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Cube from (-0.5, -0.5, -0.5) to (0.5, 0.5, 0.5); corners a, face centres
// b, centre c.
mtcube abc_cube(float a, float b, float c) {
  mtcube cube;
  cube.corner_min = cuvec3f(-0.5f, -0.5f, -0.5f);
  cube.corner_max = cuvec3f(0.5f, 0.5f, 0.5f);
  for (int i = 0; i < 8; i++) cube.fvals[i] = a;
  for (int i = 9; i < 15; i++) cube.fvals[i] = b;
  cube.fvals[8] = c;
  return cube;
}

TEST(CubeTriangulation, CountsAndAreas) {
  // Areas listed to the digits they are known to; exact values get a
  // tolerance of float rounding only.
  const struct {
    float a, b, c;
    int count;
    float area, tolerance;
  } rows[] = {
      {0, 0, 0, 0, 0.0f, 0.0f},
      {1, 1, -1, 24, 1.5f, 1e-5f},          // the cube of half size
      {-1, -1, 1, 24, 1.5f, 1e-5f},
      {1, 1, 0.1f, 0, 0.0f, 0.0f},
      {1, 1, -0.1f, 24, 0.04959f, 5e-6f},
      {1, 1, -0.25f, 24, 0.24f, 1e-5f},
      {1, 1, -0.5f, 24, 0.6667f, 5e-5f},
      {0, 0, 1, 24, 6.0f, 1e-5f},           // the cube's own surface
      {1, -1, -1, 48, 3.0f, 1e-5f},
  };
  for (const auto& r : rows) {
    const mtcube cube = abc_cube(r.a, r.b, r.c);
    EXPECT_EQ(cube.count_triangles(), r.count) << r.a << " " << r.b << " " << r.c;
    EXPECT_NEAR(cube.count_triarea(), r.area, r.tolerance) << r.a << " " << r.b << " " << r.c;
  }
}

TEST(CubeTriangulation, FillTouchesOnlyItsRange) {
  const mtcube cube = abc_cube(1, 1, -1);
  ASSERT_EQ(cube.count_triangles(), 24);
  const float sentinel = -12345.0f;
  std::vector<float> buffer(300, sentinel);
  long position = 5;
  cube.fill_trianglebuffer(buffer.data(), position);
  EXPECT_EQ(position, 221);
  for (long i = 0; i < 300; i++) {
    const bool inside = i >= 5 && i <= 220;
    EXPECT_EQ(buffer[i] == sentinel, !inside) << i;
  }
  // Tetrahedron 0 (points 8, 9, 0, 1): midpoints between the centre and
  // points 9, 0 and 1, in that order.
  const float first[9] = {0, -0.25f, 0, -0.25f, -0.25f, -0.25f, 0.25f, -0.25f, -0.25f};
  for (int i = 0; i < 9; i++) EXPECT_TRUE(same_bits(buffer[5 + i], first[i])) << i;
}

// The buffer holds the triangles tetrahedron by tetrahedron, t1 before t2,
// and the area pass sums the same triangles in the same order.
TEST(CubeTriangulation, OutputOrderAndAreaAgree) {
  mtcube cube = abc_cube(1, -1, -1);
  const float vals[15] = {0.3f, -0.2f, 0.7f, -0.9f, 0.15f, 0.4f, -0.35f, 0.8f,
                          -0.05f, 0.25f, -0.6f, 0.1f, -0.45f, 0.55f, -0.3f};
  for (int i = 0; i < 15; i++) cube.fvals[i] = vals[i];
  for (const mtcube& c : {abc_cube(1, -1, -1), cube}) {
    const int count = c.count_triangles();
    std::vector<float> buffer(9 * static_cast<size_t>(count) + 1, -1.0f);
    long position = 0;
    c.fill_trianglebuffer(buffer.data(), position);
    ASSERT_EQ(position, 9L * count);

    long expect_pos = 0;
    float area = 0.0f;
    for (int t = 0; t < 24; t++) {
      triangle t1, t2;
      const int n = mt_find_triangles(c.get_tetrahedron(t), c.get_feinds(t), t1, t2);
      const triangle* tris[2] = {&t1, &t2};
      for (int m = 0; m < n; m++) {
        const triangle got = mt_load_triangle(buffer.data(), expect_pos);
        EXPECT_TRUE(same_bits(got.p0.x, tris[m]->p0.x) && same_bits(got.p1.y, tris[m]->p1.y) &&
                    same_bits(got.p2.z, tris[m]->p2.z))
            << "tetrahedron " << t << " triangle " << m;
        area = area + got.area();
        expect_pos += 9;
      }
    }
    EXPECT_EQ(expect_pos, position);
    EXPECT_EQ(c.count_triarea(), area);
  }
}

marchingtet_pars field_grid(cuvec3f lo, cuvec3f hi, int nx, int ny, int nz, int iter, float threshold) {
  return make_marchingtet_pars(lo, hi, nx, ny, nz, iter, threshold, 10.0f);
}

// Meshes a whole grid the way the pipeline does: count, then fill at the
// counted offsets.
std::vector<float> mesh(marchingtet_pars p) {
  const long n = static_cast<long>(p.Nx) * p.Ny * p.Nz;
  std::vector<int> counts(n);
  mtcube cube;
  long total = 0;
  for (long I = 0; I < n; I++) {
    mtgetcube(p, I, cube);
    cube.eval_function(p.functionpars);
    counts[I] = cube.count_triangles();
    total += counts[I];
  }
  std::vector<float> buffer(9 * total);
  long position = 0;
  for (long I = 0; I < n; I++) {
    mtgetcube(p, I, cube);
    cube.eval_function(p.functionpars);
    const long before = position;
    cube.fill_trianglebuffer(buffer.data(), position);
    EXPECT_EQ(position - before, 9L * counts[I]) << "cube " << I;
  }
  EXPECT_EQ(position, 9 * total);
  return buffer;
}

// Welds vertices closer than eps (crossings of one edge computed from its
// two ends may differ in the last bit) and checks that every directed edge
// of the non-degenerate triangles meets its reverse exactly once: a closed
// surface with consistent orientation.
void expect_closed_and_oriented(const std::vector<float>& buffer) {
  const double cell = 1e-3, eps = 1e-5;
  std::map<std::tuple<long, long, long>, std::vector<int>> bins;
  std::vector<cuvec3f> verts;
  auto weld = [&](const cuvec3f& v) {
    const long bx = std::lround(v.x / cell), by = std::lround(v.y / cell), bz = std::lround(v.z / cell);
    for (long dx = -1; dx <= 1; dx++)
      for (long dy = -1; dy <= 1; dy++)
        for (long dz = -1; dz <= 1; dz++) {
          auto it = bins.find({bx + dx, by + dy, bz + dz});
          if (it == bins.end()) continue;
          for (int id : it->second) {
            const cuvec3f d = verts[id] - v;
            if (std::fabs(d.x) < eps && std::fabs(d.y) < eps && std::fabs(d.z) < eps) return id;
          }
        }
    verts.push_back(v);
    bins[{bx, by, bz}].push_back(static_cast<int>(verts.size()) - 1);
    return static_cast<int>(verts.size()) - 1;
  };
  std::map<std::pair<int, int>, int> edges;
  const long ntri = static_cast<long>(buffer.size()) / 9;
  for (long k = 0; k < ntri; k++) {
    const triangle t = mt_load_triangle(buffer.data(), 9 * k);
    const int a = weld(t.p0), b = weld(t.p1), c = weld(t.p2);
    if (a == b || b == c || c == a) continue;
    edges[{a, b}]++;
    edges[{b, c}]++;
    edges[{c, a}]++;
  }
  int bad = 0;
  for (const auto& e : edges) {
    auto rev = edges.find({e.first.second, e.first.first});
    if (e.second != 1 || rev == edges.end() || rev->second != 1) bad++;
  }
  EXPECT_GT(edges.size(), 0u);
  EXPECT_EQ(bad, 0) << "of " << edges.size() << " directed edges";
}

TEST(CubeTriangulation, SphereIsClosedAndFacesOutward) {
  // No iterations: the field is |p| - 0.7. Different counts per axis.
  const marchingtet_pars p = field_grid(cuvec3f(-1, -1, -1), cuvec3f(1, 1.1f, 0.9f), 7, 8, 9, 0, 0.7f);
  const std::vector<float> buffer = mesh(p);
  ASSERT_GT(buffer.size(), 0u);
  expect_closed_and_oriented(buffer);
  double area = 0.0;
  const long ntri = static_cast<long>(buffer.size()) / 9;
  for (long k = 0; k < ntri; k++) {
    const triangle t = mt_load_triangle(buffer.data(), 9 * k);
    area += t.area();
    if (t.area() < 1e-7f) continue;
    const cuvec3f centroid = (t.p0 + t.p1 + t.p2) / 3.0f;
    EXPECT_GT(cuvec3f_dot(t.normal(), centroid), 0.0f) << "triangle " << k;
  }
  const double exact = 4.0 * M_PI * 0.49;
  EXPECT_NEAR(area, exact, 0.03 * exact);
}

// The usual field: values outside reach far beyond the escape radius, so
// crossings crowd onto the inner vertices; counting must still agree with
// filling cube by cube (checked inside mesh), and the one NaN sample (the
// centre of the middle cube, at the origin deep inside the solid) must not
// leak into the surface.
TEST(CubeTriangulation, FractalGridCountsMatchFill) {
  const marchingtet_pars p = make_default_box_pars(11, 64);
  const std::vector<float> buffer = mesh(p);
  ASSERT_GT(buffer.size(), 0u);
  for (size_t i = 0; i < buffer.size(); i++) ASSERT_TRUE(std::isfinite(buffer[i])) << i;
}

}  // namespace
