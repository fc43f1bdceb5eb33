// The indexed host mesher: closed, consistently wound, outward 2-manifolds
// on the default field and on smooth ones, on odd non-cubic grids, on boxes
// that cut the solid, with samples exactly on the level set and at the
// origin's NaN; every sample evaluated once; refined vertices inside their
// last bisection interval; memory flat in Nz; simplification that stays
// manifold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/meshcheck.hpp"
#include "support/crossingfaces.hpp"
#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_function.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_simplify.hpp"
#include "vyncu_workerpool.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

struct grid_case {
  const char* name;
  float lo, hi;  // the box, the same on every axis
  int nx, ny, nz;
  int fractaliter;
  float threshold;
  bool closed;
  int refine;
};
void PrintTo(const grid_case& c, std::ostream* os) { *os << c.name; }

marchingtet_pars pars_of(const grid_case& c) {
  return make_marchingtet_pars(cuvec3f(c.lo, c.lo, c.lo), cuvec3f(c.hi, c.hi, c.hi), c.nx, c.ny, c.nz,
                               c.fractaliter, c.threshold, 10.0f);
}

bag_meshsink mesh(const marchingtet_pars& p, bool closed, int refine, int nthreads = 0,
                  mt_indexed_stats* stats = nullptr, std::vector<mt_vertex_origin>* origins = nullptr) {
  bag_meshsink bag;
  mt_indexed_options o;
  o.closed = closed;
  o.refine = refine;
  o.nthreads = nthreads;
  o.stats = stats;
  o.origins = origins;
  EXPECT_EQ(mt_mesh_indexed(p, o, bag).code, mt_status_success);
  EXPECT_TRUE(bag.finished);
  return bag;
}

// Distinct sample points of the box's grid: corners, centres, the three
// face-centre lattices.
long distinct_samples(long nx, long ny, long nz) {
  return (nx + 1) * (ny + 1) * (nz + 1) + nx * ny * nz + nx * (ny + 1) * nz + (nx + 1) * ny * nz +
         nx * ny * (nz + 1);
}

class IndexedMesher : public ::testing::TestWithParam<grid_case> {};

TEST_P(IndexedMesher, ClosedOutwardManifold) {
  const grid_case& c = GetParam();
  mt_indexed_stats st;
  const bag_meshsink m = mesh(pars_of(c), c.closed, c.refine, 0, &st);
  const vyntest::manifold_report r = vyntest::check_manifold(m.vertices, m.faces);
  ASSERT_GT(r.nfaces, 0);
  EXPECT_TRUE(r.closed_manifold()) << r.str();
  EXPECT_GT(r.volume, 0.0) << r.str();
  EXPECT_EQ(st.nvertices, r.nvertices);
  EXPECT_EQ(st.nfaces, r.nfaces);
  EXPECT_EQ(st.evaluations, distinct_samples(c.nx, c.ny, c.nz));
  // Refined crossings sit apart from the samples, so no two coincide and
  // no face has zero area.
  if (c.refine >= 4) {
    EXPECT_EQ(r.duplicate_positions, 0) << r.str();
    EXPECT_EQ(r.zero_area_faces, 0) << r.str();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, IndexedMesher,
    ::testing::Values(
        // The default field: the origin (NaN) is a sample of every even grid.
        grid_case{"default32", -1.2f, 1.2f, 32, 32, 32, 64, 2.0f, true, 0},
        grid_case{"default32refined", -1.2f, 1.2f, 32, 32, 32, 64, 2.0f, true, 8},
        grid_case{"defaultOdd", -1.2f, 1.2f, 17, 23, 29, 64, 2.0f, true, 0},
        grid_case{"defaultOddRefined", -1.2f, 1.2f, 31, 20, 27, 64, 2.0f, false, 8},
        grid_case{"smooth1", -1.2f, 1.2f, 20, 20, 20, 1, 2.0f, true, 8},
        grid_case{"smooth2odd", -1.2f, 1.2f, 24, 19, 31, 2, 2.0f, true, 0},
        grid_case{"smooth2oddRefined", -1.2f, 1.2f, 13, 28, 9, 2, 2.0f, true, 16},
        // Boxes that cut the solid: closed caps it.
        grid_case{"cutDefault", -0.7f, 0.7f, 25, 25, 25, 64, 2.0f, true, 0},
        grid_case{"cutDefaultRefined", -0.6f, 0.8f, 21, 30, 17, 64, 2.0f, true, 8},
        grid_case{"cutSmooth", -0.5f, 0.5f, 16, 16, 16, 2, 2.0f, true, 4},
        // A sphere with samples exactly on it (|p| - 1 is 0 at the grid
        // nodes on the axes): the zero tie-break keeps every crossing proper.
        grid_case{"zerosOnSphere", -2.0f, 2.0f, 4, 4, 4, 0, 1.0f, true, 0},
        grid_case{"zerosOnSphere8", -2.0f, 2.0f, 8, 8, 8, 0, 1.0f, true, 8},
        grid_case{"zerosOnSphereOdd", -2.0f, 2.0f, 8, 4, 12, 0, 1.0f, true, 0}),
    [](const ::testing::TestParamInfo<grid_case>& i) { return std::string(i.param.name); });

TEST(IndexedMesherBoundary, OpenCutLeavesBorderOnTheBoxOnly) {
  const grid_case c{"cut", -0.7f, 0.7f, 20, 20, 20, 64, 2.0f, false, 0};
  const bag_meshsink m = mesh(pars_of(c), false, 0);
  const vyntest::manifold_report r = vyntest::check_manifold(m.vertices, m.faces);
  EXPECT_GT(r.boundary_edges, 0);
  EXPECT_EQ(r.nonmanifold_edges, 0) << r.str();
  EXPECT_EQ(r.duplicate_faces, 0);
  EXPECT_EQ(r.degenerate_faces, 0);
  // Every vertex of a border edge lies on a face of the box (the last grid
  // node, as the cubes compute it).
  const float d = (0.7f - -0.7f) / 20.0f;
  const float top = -0.7f + 20.0f * d;
  std::vector<int> on_box(m.vertices.size() / 3, 0);
  for (size_t i = 0; i < on_box.size(); i++)
    for (int k = 0; k < 3; k++) {
      const float x = m.vertices[3 * i + k];
      // Interpolated between two ends on the face: there to rounding.
      if (std::fabs(x - -0.7f) < 1e-6f || std::fabs(x - top) < 1e-6f) on_box[i] = 1;
    }
  std::vector<std::pair<uint32_t, uint32_t>> dir;
  for (size_t f = 0; f < m.faces.size(); f += 3)
    for (int k = 0; k < 3; k++) dir.push_back({m.faces[f + k], m.faces[f + (k + 1) % 3]});
  std::sort(dir.begin(), dir.end());
  long border = 0;
  for (const auto& e : dir)
    if (!std::binary_search(dir.begin(), dir.end(), std::make_pair(e.second, e.first))) {
      border++;
      EXPECT_TRUE(on_box[e.first] && on_box[e.second]);
    }
  EXPECT_EQ(border, r.boundary_edges);
}

TEST(IndexedMesher, TheOriginsNanIsInside) {
  // One iteration: zero radius makes the field NaN at the origin, a sample
  // of this grid; all the rest of the small box is inside. NaN counted as
  // outside would add a small cavity around the origin.
  const marchingtet_pars p =
      make_marchingtet_pars(cuvec3f(-0.2f, -0.2f, -0.2f), cuvec3f(0.2f, 0.2f, 0.2f), 4, 4, 4, 1, 2.0f, 10.0f);
  main_functionpars fp = p.functionpars;
  ASSERT_TRUE(std::isnan(main_function(cuvec3f(0.0f, 0.0f, 0.0f), fp)));
  EXPECT_TRUE(mt_inside(std::nanf("")));
  EXPECT_TRUE(mt_inside(-0.0f) == false && mt_inside(0.0f) == false && mt_inside(-1e-30f));
  const bag_meshsink m = mesh(p, true, 0);
  const vyntest::manifold_report r = vyntest::check_manifold(m.vertices, m.faces);
  EXPECT_TRUE(r.closed_manifold()) << r.str();
  EXPECT_EQ(r.components, 1) << r.str();
  // Every vertex is on the cap, beyond the box faces.
  for (size_t i = 0; i < m.vertices.size(); i += 3)
    EXPECT_GE(std::max({std::fabs(m.vertices[i]), std::fabs(m.vertices[i + 1]), std::fabs(m.vertices[i + 2])}),
              0.2f);
}

TEST(IndexedMesher, SameFacesAsTheSoupMesherWhereNoSampleIsZero) {
  // The extraction cases are the soup meshers' own: with no zero sample and
  // the surface inside the box, both give the same number of triangles.
  const marchingtet_pars p = make_default_box_pars(24, 64);
  bagoftriangles bag;
  ASSERT_EQ(marchingtets_cpu(p, &bag, 0).code, mt_status_success);
  const bag_meshsink m = mesh(p, false, 0);
  EXPECT_EQ(m.nfaces(), bag.ntriangles());
}

TEST(IndexedMesher, SameMeshOnAnyNumberOfThreads) {
  const marchingtet_pars p = make_default_box_pars(27, 64);
  const bag_meshsink a = mesh(p, true, 8, 1);
  const bag_meshsink b = mesh(p, true, 8, 0);
  const bag_meshsink c = mesh(p, true, 8, 3);
  EXPECT_EQ(a.faces, b.faces);
  EXPECT_EQ(a.vertices, b.vertices);
  EXPECT_EQ(a.faces, c.faces);
  EXPECT_EQ(a.vertices, c.vertices);
}

TEST(IndexedMesher, TopologyDoesNotDependOnRefinement) {
  const marchingtet_pars p = make_default_box_pars(22, 64);
  const bag_meshsink a = mesh(p, true, 0);
  for (int K : {1, 5, 12}) {
    const bag_meshsink b = mesh(p, true, K);
    EXPECT_EQ(a.faces, b.faces) << K;
  }
}

TEST(IndexedMesher, RefinedVerticesLieInTheirLastIntervalAcrossASignChange) {
  for (int K : {4, 9}) {
    const marchingtet_pars p = make_default_box_pars(20, 64);
    std::vector<mt_vertex_origin> orig;
    mt_indexed_stats st;
    const bag_meshsink m = mesh(p, true, K, 0, &st, &orig);
    ASSERT_EQ(static_cast<long>(orig.size()), m.nvertices());
    main_functionpars fp = p.functionpars;
    long refined = 0;
    for (size_t i = 0; i < orig.size(); i++) {
      const mt_vertex_origin& o = orig[i];
      const cuvec3f d = o.b - o.a;
      auto at = [&](float t) { return cuvec3f(o.a.x + d.x * t, o.a.y + d.y * t, o.a.z + d.z * t); };
      EXPECT_EQ(o.tb - o.ta, std::ldexp(1.0f, -K)) << i;
      refined++;
      // The field changes side across the interval.
      EXPECT_NE(mt_inside(main_function(at(o.ta), fp)), mt_inside(main_function(at(o.tb), fp))) << i;
      // The vertex is on the edge, within the middle half of the interval.
      const cuvec3f v(m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]);
      const float len2 = cuvec3f_dot(d, d);
      const float t = cuvec3f_dot(v - o.a, d) / len2;
      const float slack = 1e-5f, w = o.tb - o.ta;
      EXPECT_GE(t, o.ta + 0.25f * w - slack) << i;
      EXPECT_LE(t, o.ta + 0.75f * w + slack) << i;
      const cuvec3f off = v - at(t);
      EXPECT_LT(cuvec3f_norm(off), 1e-5f) << i;
    }
    // Each refined edge costs K evaluations, and nothing else does.
    EXPECT_EQ(st.refine_evaluations, K * refined);
  }
}

TEST(IndexedMesher, WorkingMemoryDoesNotGrowWithNz) {
  mt_indexed_stats a, b;
  mesh(make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 40, 40, 20, 2, 2.0f, 10.0f),
       true, 0, 0, &a);
  mesh(make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 40, 40, 160, 2, 2.0f, 10.0f),
       true, 0, 0, &b);
  EXPECT_GT(b.nfaces, 4 * a.nfaces);
  EXPECT_LE(b.window_bytes, 2 * a.window_bytes);
}

TEST(IndexedMesher, EmptyAndBadGrids) {
  bag_meshsink bag;
  mt_indexed_options o;
  EXPECT_EQ(mt_mesh_indexed(make_default_box_pars(0, 64), o, bag).code, mt_status_success);
  EXPECT_EQ(bag.nfaces(), 0);
  bag_meshsink bad;
  marchingtet_pars p = make_default_box_pars(4, 64);
  p.Ny = -1;
  const mt_error e = mt_mesh_indexed(p, o, bad);
  EXPECT_EQ(e.code, mt_status_badcounts);
  // Returned with its line, which the tool prints on standard error.
  EXPECT_EQ(mt_error_line(e, "inputmain"), "marchingtets_indexed error: negative cube count (4, -1, 4)\n");
  EXPECT_FALSE(e.on_stdout);
  EXPECT_FALSE(bad.finished);
  o.refine = mt_max_refine + 1;
  EXPECT_EQ(mt_mesh_indexed(make_default_box_pars(4, 64), o, bad).code, mt_status_usage);
}

// A sink that fails after a while: the mesher stops and returns its status.
struct failing_sink : bag_meshsink {
  int calls = 0;
  int put_faces(const uint32_t* i, long n) override {
    if (++calls == 3) return mt_status_writefailed;
    return bag_meshsink::put_faces(i, n);
  }
};

TEST(IndexedMesher, SinkFailureStopsTheRun) {
  failing_sink s;
  mt_indexed_options o;
  EXPECT_EQ(mt_mesh_indexed(make_default_box_pars(16, 64), o, s).code, mt_status_writefailed);
  EXPECT_FALSE(s.finished);
}

struct simplify_case {
  const char* name;
  int n;
  float ratio, error;  // error in cells of the grid
  long piece;          // faces per piece (several pieces and rounds when small)
  long part;           // faces per part across x of a piece
  int threads;         // the pool's workers; 0 = none (the calling thread)
};
void PrintTo(const simplify_case& c, std::ostream* os) { *os << c.name; }
class Simplify : public ::testing::TestWithParam<simplify_case> {};

// What comes out is closed, 2-manifold, consistently wound, of positive
// volume close to the input's, free of crossing faces, and as many faces as
// asked (within 5%), whether the mesh goes in one piece or in many over a
// pool; with an error bound it stays within it and still removes faces.
TEST_P(Simplify, KeepsWhatWasAskedClosedManifoldAndUncrossed) {
  const simplify_case& c = GetParam();
  const marchingtet_pars pars = make_default_box_pars(c.n, 64);
  mt_indexed_options o;
  o.refine = 4;
  bag_meshsink plain;
  ASSERT_EQ(mt_mesh_indexed(pars, o, plain).code, mt_status_success);
  const vyntest::manifold_report before = vyntest::check_manifold(plain.vertices, plain.faces);

  std::unique_ptr<util::workerpool> pool;
  if (c.threads > 0) pool.reset(new util::workerpool(c.threads));
  const double cell = 2.4 / c.n;
  bag_meshsink out;
  mt_simplify_options so;
  so.ratio = c.ratio;
  so.error = c.error >= 0.0f ? static_cast<float>(c.error * cell / 2.4) : -1.0f;
  so.extent = 2.4f;
  so.piece_faces = c.piece;
  so.part_faces = c.part;
  so.min_piece_slabs = 3;
  so.pool = pool.get();
  simplify_meshsink s(&out, so);
  ASSERT_EQ(mt_mesh_indexed(pars, o, s).code, mt_status_success);
  ASSERT_TRUE(out.finished);
  const vyntest::manifold_report r = vyntest::check_manifold(out.vertices, out.faces);
  EXPECT_TRUE(r.closed_manifold()) << r.str();
  EXPECT_EQ(r.zero_area_faces, 0);
  EXPECT_EQ(r.unused_vertices, 0);
  EXPECT_GT(r.volume, 0.0);
  EXPECT_NEAR(r.volume / before.volume, 1.0, 0.03);
  EXPECT_EQ(s.faces_in(), before.nfaces);
  EXPECT_EQ(r.nfaces, s.faces_out());
  EXPECT_EQ(vyntest::self_intersecting_faces(out.vertices, out.faces), std::vector<long>());
  if (c.ratio < 1.0f) {
    EXPECT_NEAR(static_cast<double>(r.nfaces) / static_cast<double>(before.nfaces), c.ratio, 0.05 * c.ratio)
        << before.nfaces << " -> " << r.nfaces;
  } else {
    EXPECT_LT(r.nfaces, before.nfaces / 2) << "half a cell removes most faces of this mesh";
  }
  if (c.error >= 0.0f) {
    EXPECT_LE(s.error_reached(), c.error * cell * 1.0001);
  }
  EXPECT_GT(s.error_reached(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, Simplify,
    ::testing::Values(simplify_case{"quarterOnePiece", 32, 0.25f, -1.0f, 1L << 30, 1L << 30, 0},
                      simplify_case{"quarterOnePieceInParts", 32, 0.25f, -1.0f, 1L << 30, 12000, 3},
                      simplify_case{"quarterManyPiecesOnAPool", 40, 0.25f, -1.0f, 6000, 1L << 30, 3},
                      simplify_case{"tenthManyPiecesOnAPool", 48, 0.1f, -1.0f, 8000, 1L << 30, 4},
                      simplify_case{"quarterManyPiecesInPartsOnAPool", 48, 0.25f, -1.0f, 8000, 5000, 4},
                      simplify_case{"twentiethOnePiece", 40, 0.05f, -1.0f, 1L << 30, 1L << 30, 2},
                      simplify_case{"twentiethOnePieceInParts", 40, 0.05f, -1.0f, 1L << 30, 15000, 2},
                      simplify_case{"halfACellManyPieces", 40, 1.0f, 0.5f, 6000, 1L << 30, 3},
                      simplify_case{"halfACellManyPiecesInParts", 40, 1.0f, 0.5f, 30000, 8000, 3}),
    [](const ::testing::TestParamInfo<simplify_case>& i) { return std::string(i.param.name); });

// The simplified mesh is the same whatever pool runs it (none, 1, 3 or 16
// workers): how the mesh is cut into rounds and pieces must not depend on
// the machine, or one file would differ from another machine's.
TEST(SimplifyAll, SameMeshOnAnyPool) {
  const marchingtet_pars pars = make_default_box_pars(40, 64);
  mt_indexed_options o;
  o.refine = 4;
  const auto simplified = [&](int threads) {
    std::unique_ptr<util::workerpool> pool;
    if (threads > 0) pool.reset(new util::workerpool(threads));
    bag_meshsink out;
    mt_simplify_options so;
    so.ratio = 0.25f;
    so.extent = 2.4f;
    so.piece_faces = 12000;
    so.part_faces = 4000;
    so.min_piece_slabs = 2;
    so.pool = pool.get();
    simplify_meshsink s(&out, so);
    EXPECT_EQ(mt_mesh_indexed(pars, o, s).code, mt_status_success);
    return out;
  };
  const bag_meshsink ref = simplified(0);
  for (int threads : {1, 3, 16}) {
    const bag_meshsink got = simplified(threads);
    EXPECT_TRUE(got.vertices == ref.vertices && got.faces == ref.faces) << threads << " workers";
  }
}

// Squared distance from p to the triangle abc: the nearest of its plane's
// foot (when inside) and its three edges.
double point_triangle2(const double* p, const double* a, const double* b, const double* c) {
  auto sub = [](const double* x, const double* y, double* r) {
    for (int k = 0; k < 3; k++) r[k] = x[k] - y[k];
  };
  auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  auto seg2 = [&](const double* x, const double* y) {
    double d[3], e[3];
    sub(y, x, d);
    sub(p, x, e);
    const double dd = dot(d, d);
    const double t = dd > 0.0 ? std::min(1.0, std::max(0.0, dot(e, d) / dd)) : 0.0;
    for (int k = 0; k < 3; k++) e[k] -= t * d[k];
    return dot(e, e);
  };
  double u[3], v[3], w[3], n[3];
  sub(b, a, u);
  sub(c, a, v);
  sub(p, a, w);
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const double nn = dot(n, n);
  double best = std::min({seg2(a, b), seg2(b, c), seg2(c, a)});
  if (nn > 0.0) {
    // Barycentric coordinates of the foot.
    const double uu = dot(u, u), uv = dot(u, v), vv = dot(v, v), wu = dot(w, u), wv = dot(w, v);
    const double den = uv * uv - uu * vv;
    const double s = (uv * wv - vv * wu) / den, t = (uv * wu - uu * wv) / den;
    if (s >= 0.0 && t >= 0.0 && s + t <= 1.0) best = std::min(best, dot(w, n) * dot(w, n) / nn);
  }
  return best;
}

// The largest distance, capped at cap, from points of mesh a (its vertices
// and its faces' centres) to the surface of mesh b, its faces found on a
// grid of cells of side cap.
double one_way_deviation(const bag_meshsink& a, const bag_meshsink& b, double cap) {
  const auto key = [&](double x, double y, double z) {
    const long i = static_cast<long>(std::floor(x / cap)), j = static_cast<long>(std::floor(y / cap)),
               k = static_cast<long>(std::floor(z / cap));
    return ((i & 0x1fffff) << 42) | ((j & 0x1fffff) << 21) | (k & 0x1fffff);
  };
  std::unordered_map<long, std::vector<size_t>> cells;
  const size_t nb = b.faces.size() / 3;
  std::vector<double> bp(b.vertices.begin(), b.vertices.end());
  for (size_t f = 0; f < nb; f++) {
    double lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
      lo[k] = DBL_MAX;
      hi[k] = -DBL_MAX;
      for (int c = 0; c < 3; c++) {
        const double q = bp[3 * size_t{b.faces[3 * f + c]} + k];
        lo[k] = std::min(lo[k], q);
        hi[k] = std::max(hi[k], q);
      }
    }
    for (double x = std::floor(lo[0] / cap); x <= std::floor(hi[0] / cap); x++)
      for (double y = std::floor(lo[1] / cap); y <= std::floor(hi[1] / cap); y++)
        for (double z = std::floor(lo[2] / cap); z <= std::floor(hi[2] / cap); z++)
          cells[key((x + 0.5) * cap, (y + 0.5) * cap, (z + 0.5) * cap)].push_back(f);
  }
  std::vector<std::array<double, 3>> pts;
  for (size_t i = 0; i + 2 < a.vertices.size(); i += 3) pts.push_back({a.vertices[i], a.vertices[i + 1], a.vertices[i + 2]});
  for (size_t f = 0; f < a.faces.size() / 3; f++) {
    std::array<double, 3> c = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; k++)
      for (int d = 0; d < 3; d++) c[d] += a.vertices[3 * size_t{a.faces[3 * f + k]} + d] / 3.0;
    pts.push_back(c);
  }
  double worst = 0.0;
  for (const std::array<double, 3>& p : pts) {
    double d2 = cap * cap;
    for (int dx = -1; dx <= 1; dx++)
      for (int dy = -1; dy <= 1; dy++)
        for (int dz = -1; dz <= 1; dz++) {
          const auto it = cells.find(key(p[0] + dx * cap, p[1] + dy * cap, p[2] + dz * cap));
          if (it == cells.end()) continue;
          for (size_t f : it->second) {
            const uint32_t* t = &b.faces[3 * f];
            d2 = std::min(d2, point_triangle2(p.data(), &bp[3 * size_t{t[0]}], &bp[3 * size_t{t[1]}],
                                              &bp[3 * size_t{t[2]}]));
          }
        }
    worst = std::max(worst, std::sqrt(d2));
  }
  return worst;
}

// An error bound holds however many collapses add up on a face: the
// simplified mesh stays within it of the unsimplified one both ways (within
// half as much again, as measured from points of either), over pieces and
// parts on a pool, and what is reported is no less than what is measured.
// Bounds of a fraction of a cell are where the errors of many small
// collapses add up past them, if they are measured short.
struct error_case {
  const char* name;
  int n;
  float cells;  // the bound, in cells of the grid
  long piece, part;
};
void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }
class SimplifyError : public ::testing::TestWithParam<error_case> {};

TEST_P(SimplifyError, DeviationStaysWithinTheBound) {
  const error_case& c = GetParam();
  const marchingtet_pars pars = make_default_box_pars(c.n, 64);
  mt_indexed_options o;
  o.refine = 4;
  bag_meshsink plain;
  ASSERT_EQ(mt_mesh_indexed(pars, o, plain).code, mt_status_success);
  util::workerpool pool(3);
  const double cell = 2.4 / c.n;
  const double bound = c.cells * cell;
  bag_meshsink out;
  mt_simplify_options so;
  so.error = static_cast<float>(bound / 2.4);
  so.extent = 2.4f;
  so.piece_faces = c.piece;
  so.part_faces = c.part;
  so.min_piece_slabs = 3;
  so.pool = &pool;
  simplify_meshsink s(&out, so);
  ASSERT_EQ(mt_mesh_indexed(pars, o, s).code, mt_status_success);
  EXPECT_LT(out.faces.size(), plain.faces.size());
  const double cap = 1.6 * bound;
  const double dev = std::max(one_way_deviation(plain, out, cap), one_way_deviation(out, plain, cap));
  EXPECT_LE(dev, 1.5 * bound) << dev / cell << " cells against a bound of " << c.cells;
  EXPECT_LE(s.error_reached(), bound * 1.0001);
  EXPECT_GE(s.error_reached() * 1.0001, dev) << "the bound reported is below the deviation measured";
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, SimplifyError,
    ::testing::Values(error_case{"halfACellInPiecesAndParts", 40, 0.5f, 30000, 8000},
                      error_case{"aQuarterCellInPiecesAndParts", 64, 0.25f, 30000, 8000},
                      error_case{"aTenthOfACellInPiecesAndParts", 40, 0.1f, 30000, 8000}),
    [](const ::testing::TestParamInfo<error_case>& i) { return std::string(i.param.name); });

// Rounds simplified beside the mesher, on a pool: a writer's failure comes
// back as the run's status (from the round after, or from finish), and a
// run that stops upstream while a round is still out leaves nothing behind
// (the simplifier waits for it when it goes), finishes nothing and has
// handed on only faces whose vertices went first.
struct stopping_sink : meshsink {
  meshsink* next;
  long calls = 0, stop_at;
  stopping_sink(meshsink* n, long at) : next(n), stop_at(at) {}
  int put_vertices(const float* xyz, long n) override { return next->put_vertices(xyz, n); }
  int put_faces(const uint32_t* i, long n) override {
    if (++calls == stop_at) return mt_status_interrupted;
    return next->put_faces(i, n);
  }
  int finish() override { return next->finish(); }
};

TEST(SimplifyAll, FailuresAroundARoundBesideTheMesher) {
  const marchingtet_pars pars = make_default_box_pars(40, 64);
  mt_indexed_options o;
  o.refine = 4;
  util::workerpool pool(3);
  mt_simplify_options so;
  so.ratio = 0.25f;
  so.extent = 2.4f;
  so.piece_faces = 6000;
  so.part_faces = 3000;
  so.min_piece_slabs = 2;
  so.pool = &pool;
  {
    failing_sink out;
    simplify_meshsink s(&out, so);
    EXPECT_EQ(mt_mesh_indexed(pars, o, s).code, mt_status_writefailed);
    EXPECT_FALSE(out.finished);
  }
  long slabs = 0;
  {
    bag_meshsink out;
    simplify_meshsink s(&out, so);
    stopping_sink count(&s, -1);
    ASSERT_EQ(mt_mesh_indexed(pars, o, count).code, mt_status_success);
    slabs = count.calls;
  }
  ASSERT_GT(slabs, 8);
  // Halfway, the first round is out (nothing handed on yet); two slabs
  // before the end, the first has been handed on and the next is out.
  for (long at : {slabs / 2, slabs - 2}) {
    bag_meshsink out;
    {
      simplify_meshsink s(&out, so);
      stopping_sink stop(&s, at);
      EXPECT_EQ(mt_mesh_indexed(pars, o, stop).code, mt_status_interrupted) << at;
    }
    EXPECT_FALSE(out.finished) << at;
    if (at == slabs - 2) {
      EXPECT_GT(out.nfaces(), 0) << at << " of " << slabs << " slabs";
    }
    EXPECT_TRUE(std::all_of(out.faces.begin(), out.faces.end(),
                            [&](uint32_t v) { return static_cast<long>(v) < out.nvertices(); }));
  }
}

// A ratio of 1 and no error bound leave the mesh as it came, vertex for
// vertex and face for face (it once simplified a mesh to nothing).
TEST(SimplifyAll, RatioOneHandsTheMeshOnAsItIs) {
  const marchingtet_pars pars = make_default_box_pars(16, 64);
  mt_indexed_options o;
  bag_meshsink plain, out;
  ASSERT_EQ(mt_mesh_indexed(pars, o, plain).code, mt_status_success);
  mt_simplify_options so;
  so.ratio = 1.0f;
  simplify_meshsink s(&out, so);
  ASSERT_EQ(mt_mesh_indexed(pars, o, s).code, mt_status_success);
  EXPECT_EQ(out.vertices, plain.vertices);
  EXPECT_EQ(out.faces, plain.faces);
  EXPECT_EQ(s.faces_out(), s.faces_in());
}

}  // namespace
