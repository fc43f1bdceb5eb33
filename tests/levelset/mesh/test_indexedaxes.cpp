// The indexed mesher's slabs along each axis: whichever axis they run along
// the mesh is the same set of triangles, each with the same vertices (bit
// for bit) in the same order, closed where the boundary is; only the order
// of the vertices and faces follows the slabs. The slabs run along the
// grid's longest axis (z on a tie, keeping the order of cubes and of grids
// flat in z), so the working memory of a grid thin in x or y stays as small
// as that of one thin in z. The thin grids' welded meshes carry the soup
// mesher's triangles, and the simplifier cuts its pieces across the axis
// the slabs take.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/crossingfaces.hpp"
#include "support/meshcheck.hpp"
#include "vyncu_workerpool.hpp"
#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_simplify.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

struct axis_case {
  const char* name;
  int nx, ny, nz;
  bool closed;
  int refine;
  int axis;  // the one the slabs take by default
};
void PrintTo(const axis_case& c, std::ostream* os) { *os << c.name; }

marchingtet_pars pars_of(int nx, int ny, int nz) {
  return make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), nx, ny, nz, 24, 2.0f, 10.0f);
}

bag_meshsink mesh(const marchingtet_pars& p, bool closed, int refine, int axis, mt_indexed_stats* stats = nullptr) {
  bag_meshsink bag;
  mt_indexed_options o;
  o.closed = closed;
  o.refine = refine;
  o.nthreads = 3;
  o.slab_axis = axis;
  o.stats = stats;
  EXPECT_EQ(mt_mesh_indexed(p, o, bag).code, mt_status_success) << axis;
  EXPECT_TRUE(bag.finished);
  return bag;
}

// The triangles as their nine coordinates' bits, in vertex order, sorted.
using tri_bits = std::array<uint32_t, 9>;
std::vector<tri_bits> triangles_of(const bag_meshsink& m) {
  std::vector<tri_bits> t(static_cast<size_t>(m.nfaces()));
  for (size_t f = 0; f < t.size(); f++)
    for (int k = 0; k < 3; k++)
      std::memcpy(&t[f][3 * k], &m.vertices[3 * size_t{m.faces[3 * f + k]}], 3 * sizeof(float));
  std::sort(t.begin(), t.end());
  return t;
}

class IndexedAxes : public ::testing::TestWithParam<axis_case> {};

TEST_P(IndexedAxes, SameTrianglesAlongEveryAxis) {
  const axis_case& c = GetParam();
  const marchingtet_pars p = pars_of(c.nx, c.ny, c.nz);
  const int n[3] = {c.nx, c.ny, c.nz};
  EXPECT_EQ(mt_indexed_slab_axis(p), c.axis);
  EXPECT_EQ(mt_indexed_slabs(p, c.closed), n[c.axis] + (c.closed ? 2 : 0));
  // Slabs in z: the order the mesher has always had.
  const bag_meshsink ref = mesh(p, c.closed, c.refine, 2);
  ASSERT_GT(ref.nfaces(), 0);
  const std::vector<tri_bits> want = triangles_of(ref);
  for (int axis : {0, 1, 2}) {
    SCOPED_TRACE("slabs along axis " + std::to_string(axis));
    EXPECT_EQ(mt_indexed_slabs(p, c.closed, axis), n[axis] + (c.closed ? 2 : 0));
    const bag_meshsink m = mesh(p, c.closed, c.refine, axis);
    EXPECT_EQ(m.nvertices(), ref.nvertices());
    EXPECT_TRUE(triangles_of(m) == want);
    const vyntest::manifold_report r = vyntest::check_manifold(m.vertices, m.faces);
    EXPECT_EQ(r.nonmanifold_edges, 0) << r.str();
    if (c.closed) {
      EXPECT_TRUE(r.closed_manifold()) << r.str();
      EXPECT_GT(r.volume, 0.0);
    }
  }
  // The default is the longest axis, in that axis's order exactly.
  const bag_meshsink d = mesh(p, c.closed, c.refine, -1);
  const bag_meshsink a = mesh(p, c.closed, c.refine, c.axis);
  EXPECT_EQ(d.faces, a.faces);
  EXPECT_TRUE(d.vertices == a.vertices);
  if (c.axis == 2) {
    EXPECT_EQ(d.faces, ref.faces);
    EXPECT_TRUE(d.vertices == ref.vertices);
  }
}

// Thin along each axis, flat across each pair, odd counts, both boundaries,
// refined or not.
INSTANTIATE_TEST_SUITE_P(
    Grids, IndexedAxes,
    ::testing::Values(axis_case{"thinXClosed", 160, 2, 1, true, 4, 0}, axis_case{"thinXOpen", 160, 1, 2, false, 0, 0},
                      axis_case{"thinYClosed", 2, 160, 1, true, 0, 1}, axis_case{"thinYOpen", 1, 160, 2, false, 4, 1},
                      axis_case{"thinZClosed", 2, 1, 160, true, 4, 2}, axis_case{"flatXYClosed", 24, 24, 3, true, 4, 0},
                      axis_case{"flatXZOpen", 24, 3, 24, false, 0, 2}, axis_case{"flatYZClosed", 3, 24, 24, true, 0, 2},
                      axis_case{"longYOddClosed", 9, 17, 11, true, 4, 1}, axis_case{"cubeTieClosed", 12, 12, 12, true, 0, 2},
                      axis_case{"tieXYOverZOpen", 15, 15, 6, false, 4, 0}),
    [](const ::testing::TestParamInfo<axis_case>& i) { return std::string(i.param.name); });

// A grid thin in x or y holds a slab of a few cubes at a time, as one thin
// in z does: its working memory does not grow with its long side.
TEST(IndexedAxesMemory, WorkingMemoryDoesNotGrowWithTheLongSide) {
  for (int axis : {0, 1, 2}) {
    SCOPED_TRACE(axis);
    int n[3] = {3, 3, 3}, m[3] = {3, 3, 3};
    n[axis] = 400;
    m[axis] = 4000;
    mt_indexed_stats a, b;
    mesh(pars_of(n[0], n[1], n[2]), true, 0, -1, &a);
    mesh(pars_of(m[0], m[1], m[2]), true, 0, -1, &b);
    EXPECT_GT(b.nfaces, 5 * a.nfaces);
    EXPECT_LE(b.window_bytes, 2 * a.window_bytes);
    // Slabs across the long side instead hold it all.
    mt_indexed_stats across;
    mesh(pars_of(m[0], m[1], m[2]), true, 0, axis == 2 ? 0 : 2, &across);
    EXPECT_GT(across.window_bytes, 4 * b.window_bytes);
  }
}

// The soup mesher's triangles: the thin grids' welded meshes (open, not
// refined) are the same triangles, wound the same way (each vertex within
// a hair of the soup's, which interpolates each crossing from the
// tetrahedron's first end where the welded one takes the edge's lower end).
TEST(IndexedAxesSoup, ThinGridsWeldTheSoupsTriangles) {
  for (int axis : {0, 1, 2}) {
    SCOPED_TRACE(axis);
    int n[3] = {2, 1, 1};
    n[axis] = 90;
    if (axis == 0) n[1] = 2;
    const marchingtet_pars p = pars_of(n[0], n[1], n[2]);
    ASSERT_EQ(mt_indexed_slab_axis(p), axis);
    const bag_meshsink m = mesh(p, false, 0, -1);
    bagoftriangles soup;
    ASSERT_EQ(marchingtets_cpu(p, &soup, 2).code, mt_status_success);
    ASSERT_EQ(soup.ntriangles(), m.nfaces());
    ASSERT_GT(m.nfaces(), 0);
    const float tol = 1e-4f;
    // The soup's triangles by their first coordinate's smallest x.
    const float* s = soup.trianglebuffer.data;
    const long nt = soup.ntriangles();
    std::vector<std::pair<float, long>> by_x(static_cast<size_t>(nt));
    for (long t = 0; t < nt; t++) by_x[t] = {std::min({s[9 * t], s[9 * t + 3], s[9 * t + 6]}), t};
    std::sort(by_x.begin(), by_x.end());
    std::vector<char> used(static_cast<size_t>(nt), 0);
    long unmatched = 0;
    for (long f = 0; f < m.nfaces(); f++) {
      float w[9];
      for (int k = 0; k < 3; k++) std::memcpy(&w[3 * k], &m.vertices[3 * size_t{m.faces[3 * f + k]}], 12);
      const float x0 = std::min({w[0], w[3], w[6]});
      auto it = std::lower_bound(by_x.begin(), by_x.end(), std::make_pair(x0 - tol, -1L));
      bool found = false;
      for (; it != by_x.end() && it->first <= x0 + tol && !found; ++it) {
        const long t = it->second;
        if (used[t]) continue;
        for (int r = 0; r < 3 && !found; r++) {  // the same cycle, from any vertex
          bool same = true;
          for (int k = 0; k < 9 && same; k++) same = std::fabs(w[k] - s[9 * t + (3 * r + k) % 9]) <= tol;
          if (same) {
            found = true;
            used[t] = 1;
          }
        }
      }
      unmatched += found ? 0 : 1;
    }
    EXPECT_EQ(unmatched, 0) << "of " << m.nfaces();
  }
}

// The simplifier's pieces are slabs along the mesher's axis: a mesh long in
// x or y simplified in many pieces over a pool stays closed, 2-manifold and
// uncrossed, with the faces asked for.
TEST(IndexedAxesSimplify, PiecesAlongTheSlabsAxisStayClosedAndUncrossed) {
  util::workerpool pool(3);
  for (int axis : {0, 1}) {
    SCOPED_TRACE(axis);
    int n[3] = {20, 20, 20};
    n[axis] = 72;
    const marchingtet_pars p = pars_of(n[0], n[1], n[2]);
    ASSERT_EQ(mt_indexed_slab_axis(p), axis);
    mt_indexed_options o;
    o.refine = 4;
    o.nthreads = 3;
    bag_meshsink plain;
    ASSERT_EQ(mt_mesh_indexed(p, o, plain).code, mt_status_success);
    const vyntest::manifold_report before = vyntest::check_manifold(plain.vertices, plain.faces);
    bag_meshsink out;
    mt_simplify_options so;
    so.ratio = 0.25f;
    so.extent = 2.4f;
    so.piece_faces = 3000;
    so.min_piece_slabs = 3;
    so.pool = &pool;
    so.slab_axis = axis;
    simplify_meshsink s(&out, so);
    ASSERT_EQ(mt_mesh_indexed(p, o, s).code, mt_status_success);
    const vyntest::manifold_report r = vyntest::check_manifold(out.vertices, out.faces);
    EXPECT_TRUE(r.closed_manifold()) << r.str();
    EXPECT_EQ(r.zero_area_faces, 0);
    EXPECT_NEAR(r.volume / before.volume, 1.0, 0.03);
    EXPECT_NEAR(static_cast<double>(r.nfaces) / static_cast<double>(before.nfaces), 0.25, 0.05 * 0.25);
    EXPECT_EQ(vyntest::self_intersecting_faces(out.vertices, out.faces), std::vector<long>());
  }
}

}  // namespace
