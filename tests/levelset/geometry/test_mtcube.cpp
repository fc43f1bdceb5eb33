// The cube grid: the 15 sample points, the 24 tetrahedra (volumes, signs,
// structure, face-to-face fit between neighbours), the accessors' defaults,
// and the decomposition of the linear index into grid cells.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_pars.hpp"

using vyncuda::cuvec3f;
using namespace vyncuda::fractallevelset;

namespace {

// Compares bit patterns rather than values, so 0.0f and -0.0f count as different and a NaN matches
// a NaN with the same bits. The tests use it wherever a coordinate must be reproduced exactly, not
// just closely.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(const cuvec3f& a, const cuvec3f& b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

// Sets only the two corners; the 15 field values keep the zeros that a default mtcube starts with,
// so tests that need values fill them in afterwards.
mtcube cube_between(const cuvec3f& lo, const cuvec3f& hi) {
  mtcube c;
  c.corner_min = lo;
  c.corner_max = hi;
  return c;
}

// Only the box and the cell counts matter to the callers. The iteration count, threshold and
// escape radius are fixed fillers, because no test using this helper evaluates the field.
marchingtet_pars grid(const cuvec3f& lo, const cuvec3f& hi, int nx, int ny, int nz) {
  return make_marchingtet_pars(lo, hi, nx, ny, nz, 0, 0.0f, 10.0f);
}

TEST(Mtcube, DefaultIsAllZero) {
  const mtcube c;
  EXPECT_TRUE(same_bits(c.corner_min, cuvec3f()));
  EXPECT_TRUE(same_bits(c.corner_max, cuvec3f()));
  for (float v : c.fvals) EXPECT_TRUE(same_bits(v, 0.0f));
}

TEST(Mtcube, UnitCubePoints) {
  const mtcube c = cube_between(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
  const float h = 0.5f;
  // The order is a contract that the tetrahedron table relies on: 0 to 3 go round the low z face,
  // 4 to 7 repeat them at high z, 8 is the centre, and then come the face centres as low and high
  // pairs for y (9, 10), x (11, 12) and z (13, 14).
  const cuvec3f want[15] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                            {h, h, h}, {h, 0, h}, {h, 1, h}, {0, h, h}, {1, h, h}, {h, h, 0}, {h, h, 1}};
  for (int i = 0; i < 15; i++) EXPECT_TRUE(same_bits(c.get_point(i), want[i])) << i;
  for (int i : {15, -1, 100, -100}) EXPECT_TRUE(same_bits(c.get_point(i), cuvec3f())) << i;
}

TEST(Mtcube, MidpointIsHalfTheSum) {
  // (L + H) * 0.5, not L + (H - L) * 0.5: the two differ in the last bit
  // of y here.
  const cuvec3f lo(0.1f, -0.7f, 1.3f), hi(0.4f, 0.35f, 2.9f);
  const mtcube c = cube_between(lo, hi);
  const cuvec3f m((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
  EXPECT_TRUE(same_bits(c.get_point(8), m));
  // A face centre takes the coordinate of its own plane straight from the corner and only the
  // other two from the midpoint. Neighbouring cubes can therefore agree on it bit for bit.
  EXPECT_TRUE(same_bits(c.get_point(9), cuvec3f(m.x, lo.y, m.z)));
  EXPECT_TRUE(same_bits(c.get_point(14), cuvec3f(m.x, m.y, hi.z)));
}

TEST(Mtcube, TwentyFourEqualPositiveTetrahedra) {
  // The second box has unequal edges 2, 2.5 and 5, so its volume is 25 and each tetrahedron should
  // hold 25/24. Mixing up two axes could go unnoticed on the unit cube alone.
  const struct {
    cuvec3f lo, hi;
  } boxes[] = {{cuvec3f(0, 0, 0), cuvec3f(1, 1, 1)}, {cuvec3f(-1, -2, -3), cuvec3f(1, 0.5f, 2)}};
  for (const auto& b : boxes) {
    const mtcube c = cube_between(b.lo, b.hi);
    const cuvec3f e = b.hi - b.lo;
    const float cube_volume = e.x * e.y * e.z;
    float sum = 0.0f;
    for (int t = 0; t < 24; t++) {
      const tetrahedron tet = c.get_tetrahedron(t);
      EXPECT_EQ(tet.volume_sign(), 1) << t;
      // The tolerance grows with the cube, since the rounding error of a float volume scales with
      // its size: for the second box it is 2.5e-5.
      EXPECT_NEAR(tet.volume(), cube_volume / 24.0f, 1e-6f * cube_volume) << t;
      sum += tet.volume();
    }
    EXPECT_NEAR(sum, cube_volume, 1e-5f * cube_volume);
  }
  const mtcube unit = cube_between(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
  for (int t = 0; t < 24; t++) EXPECT_FLOAT_EQ(unit.get_tetrahedron(t).volume(), 1.0f / 24.0f) << t;
}

// p0 the centre, p1 a face centre, p2-p3 an edge of that face; each face
// cut by its four edges, and all 12 cube edges used twice (once per face).
TEST(Mtcube, TetrahedronTableStructure) {
  // Each edge is stored with its smaller index first, so the two faces that share a cube edge
  // record the same pair even if they run along it in opposite directions.
  std::vector<std::array<int, 2>> edges;
  for (int t = 0; t < 24; t++) {
    const int p0 = mt_tetrahedron_point(t, 0), p1 = mt_tetrahedron_point(t, 1);
    const int p2 = mt_tetrahedron_point(t, 2), p3 = mt_tetrahedron_point(t, 3);
    EXPECT_EQ(p0, 8) << t;
    // Tetrahedra come in groups of four per face: 0 to 3 use face centre 9, 4 to 7 use 10, and so
    // on up to 20 to 23 with 14.
    EXPECT_EQ(p1, 9 + t / 4) << t;
    ASSERT_TRUE(p2 >= 0 && p2 < 8 && p3 >= 0 && p3 < 8) << t;
    edges.push_back({std::min(p2, p3), std::max(p2, p3)});
  }
  // The unit cube shows membership directly: the face centre shares one
  // coordinate with both edge ends, and the edge ends differ in one axis.
  const mtcube c = cube_between(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
  for (int t = 0; t < 24; t++) {
    const tetrahedron tet = c.get_tetrahedron(t);
    // For t = 5 the points are 10 (0.5, 1, 0.5), 3 (0, 1, 0) and 7 (0, 1, 1): all three share only
    // y, and the edge ends differ only in z. Exact comparison is fine because 0, 0.5 and 1 are
    // exact floats.
    int shared = 0, differing = 0;
    for (int a = 0; a < 3; a++) {
      if (tet.p1[a] == tet.p2[a] && tet.p1[a] == tet.p3[a]) shared++;
      if (tet.p2[a] != tet.p3[a]) differing++;
    }
    EXPECT_EQ(shared, 1) << t;
    EXPECT_EQ(differing, 1) << t;
  }
  std::sort(edges.begin(), edges.end());
  // After sorting, the 24 entries must fall into equal pairs. Requiring each pair to differ from
  // the next rules out an edge used four times, which leaves exactly 12 distinct edges.
  for (size_t e = 0; e < edges.size(); e += 2) {
    EXPECT_EQ(edges[e], edges[e + 1]) << e;
    if (e + 2 < edges.size()) {
      EXPECT_NE(edges[e], edges[e + 2]) << e;
    }
  }
  // Either argument out of range gives -1, which cannot be mistaken for one of the point indices 0
  // to 14.
  EXPECT_EQ(mt_tetrahedron_point(24, 0), -1);
  EXPECT_EQ(mt_tetrahedron_point(0, 4), -1);
}

TEST(Mtcube, AccessorDefaultsOutOfRange) {
  mtcube c = cube_between(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
  // The offset of 0.5 gives point 0 a nonzero value. The fallback below can then be recognised as
  // the value stored at point 0 rather than a plain zero.
  for (int i = 0; i < 15; i++) c.fvals[i] = static_cast<float>(i) + 0.5f;
  for (int t : {24, -1, 1000}) {
    const tetrahedron tet = c.get_tetrahedron(t);
    EXPECT_TRUE(same_bits(tet.p0, cuvec3f()) && same_bits(tet.p1, cuvec3f()) && same_bits(tet.p2, cuvec3f()) &&
                same_bits(tet.p3, cuvec3f()))
        << t;
    // Unlike the tetrahedron, which falls back to zero vectors, the index record falls back to
    // index 0 in all four slots and carries the field value found there.
    const tetrahedron_feinds fe = c.get_feinds(t);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(fe.inds[k], 0) << t;
      EXPECT_EQ(fe.fvals[k], 0.5f) << t;
    }
  }
}

TEST(Mtcube, FeindsMatchTetrahedron) {
  mtcube c = cube_between(cuvec3f(-0.3f, 0.2f, 1.0f), cuvec3f(0.5f, 0.9f, 1.4f));
  for (int i = 0; i < 15; i++) c.fvals[i] = static_cast<float>(i) + 0.5f;
  // Tetrahedron 5 is the second on the high y face: centre 8, face centre 9 + 5 / 4 = 10, then the
  // edge from 3 to 7. Each value is its index plus 0.5, so a wrong lookup shows which point was
  // read.
  const tetrahedron_feinds fe5 = c.get_feinds(5);
  const int inds5[4] = {8, 10, 3, 7};
  const float vals5[4] = {8.5f, 10.5f, 3.5f, 7.5f};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(fe5.inds[k], inds5[k]);
    EXPECT_EQ(fe5.fvals[k], vals5[k]);
  }
  // Positions and values come from two separate accessors, and extraction pairs them slot by slot.
  // If their vertex orders drifted apart, crossings would be interpolated with the wrong values.
  for (int t = 0; t < 24; t++) {
    const tetrahedron tet = c.get_tetrahedron(t);
    const tetrahedron_feinds fe = c.get_feinds(t);
    const cuvec3f verts[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    for (int k = 0; k < 4; k++) {
      EXPECT_TRUE(same_bits(verts[k], c.get_point(fe.inds[k]))) << t << " " << k;
      EXPECT_EQ(fe.fvals[k], c.fvals[fe.inds[k]]) << t << " " << k;
    }
  }
}

TEST(Mtcube, EvalFunctionSamplesInPointOrder) {
  mtcube c = cube_between(cuvec3f(0, 0, 0), cuvec3f(2, 2, 2));
  main_functionpars fp;
  fp.fractaliter = 0;  // the field is then |p| - threshold
  fp.threshold = 1.0f;
  fp.freezethresh = 10.0f;
  // The corners have to be set before this call, because the field is sampled at the points
  // derived from them.
  c.eval_function(fp);
  for (int i = 0; i < 15; i++) EXPECT_EQ(c.fvals[i], cuvec3f_norm(c.get_point(i)) - 1.0f) << i;
  EXPECT_EQ(c.fvals[0], -1.0f);
  EXPECT_EQ(c.fvals[8], std::sqrt(3.0f) - 1.0f);
}

TEST(Mtgetcube, IndexDecomposition) {
  // The cells measure 2/4 = 0.5, 4/5 = 0.8 and 6/6 = 1. Three different counts make a swapped Nx,
  // Ny or Nz visible.
  const marchingtet_pars p = grid(cuvec3f(-1, -2, -3), cuvec3f(1, 2, 3), 4, 5, 6);
  mtcube c;
  for (int i = 0; i < 15; i++) c.fvals[i] = 42.0f;

  // 69 = 1 + 4 * (2 + 5 * 3), so the low corner is (-1 + 0.5, -2 + 1.6, -3 + 3) = (-0.5, -0.4, 0).
  mtgetcube(p, 69, c);  // i = 1, j = 2, k = 3
  EXPECT_FLOAT_EQ(c.corner_min.x, -0.5f);
  EXPECT_FLOAT_EQ(c.corner_min.y, -0.4f);
  EXPECT_FLOAT_EQ(c.corner_min.z, 0.0f);
  EXPECT_FLOAT_EQ(c.corner_max.x, 0.0f);
  EXPECT_FLOAT_EQ(c.corner_max.y, 0.4f);
  EXPECT_FLOAT_EQ(c.corner_max.z, 1.0f);
  for (float v : c.fvals) EXPECT_EQ(v, 42.0f);  // values untouched

  mtgetcube(p, 0, c);
  EXPECT_TRUE(same_bits(c.corner_min, p.xyz_min));
  const cuvec3f first_max = c.corner_max;

  mtgetcube(p, 119, c);  // the last cube ends at the box corner
  EXPECT_FLOAT_EQ(c.corner_max.x, 1.0f);
  EXPECT_FLOAT_EQ(c.corner_max.y, 2.0f);
  EXPECT_FLOAT_EQ(c.corner_max.z, 3.0f);

  mtgetcube(p, 120, c);  // wraps to cube 0
  EXPECT_TRUE(same_bits(c.corner_min, p.xyz_min));
  EXPECT_TRUE(same_bits(c.corner_max, first_max));
}

// Index runs fastest along x, then y, then z, and neighbours share their
// corner coordinates bit for bit, so they sample identical face points.
TEST(Mtgetcube, NeighboursShareCornersExactly) {
  const marchingtet_pars p = grid(cuvec3f(-1.1f, -2.3f, 0.7f), cuvec3f(1.3f, 2.9f, 3.1f), 4, 5, 6);
  // Adding 1, nx or nxy to an index moves one cell along x, y or z; here the steps are 1, 4 and
  // 20. The guards below skip the last cell of each axis, where the step would land in another row
  // or layer or past the end.
  const long nx = p.Nx, nxy = static_cast<long>(p.Nx) * p.Ny;
  mtcube a, b;
  for (int k = 0; k < p.Nz; k++)
    for (int j = 0; j < p.Ny; j++)
      for (int i = 0; i < p.Nx; i++) {
        const long index = i + nx * (j + static_cast<long>(p.Ny) * k);
        mtgetcube(p, index, a);
        EXPECT_LT(a.corner_min.x, a.corner_max.x);
        if (i + 1 < p.Nx) {
          mtgetcube(p, index + 1, b);
          EXPECT_TRUE(same_bits(a.corner_max.x, b.corner_min.x) && same_bits(a.corner_min.y, b.corner_min.y) &&
                      same_bits(a.corner_min.z, b.corner_min.z))
              << index;
          // The shared face x = H.x: corners 1, 2, 5, 6 and face centre 12
          // of a are corners 0, 3, 4, 7 and face centre 11 of b.
          const int mine[5] = {1, 2, 5, 6, 12}, theirs[5] = {0, 3, 4, 7, 11};
          for (int m = 0; m < 5; m++) EXPECT_TRUE(same_bits(a.get_point(mine[m]), b.get_point(theirs[m])));
        }
        if (j + 1 < p.Ny) {
          mtgetcube(p, index + nx, b);
          EXPECT_TRUE(same_bits(a.corner_max.y, b.corner_min.y) && same_bits(a.corner_min.x, b.corner_min.x) &&
                      same_bits(a.corner_min.z, b.corner_min.z))
              << index;
          // The high y face centre of a is the low y face centre of b.
          EXPECT_TRUE(same_bits(a.get_point(10), b.get_point(9)));
        }
        if (k + 1 < p.Nz) {
          mtgetcube(p, index + nxy, b);
          EXPECT_TRUE(same_bits(a.corner_max.z, b.corner_min.z) && same_bits(a.corner_min.x, b.corner_min.x) &&
                      same_bits(a.corner_min.y, b.corner_min.y))
              << index;
          EXPECT_TRUE(same_bits(a.get_point(14), b.get_point(13)));
        }
      }
}

// Tetrahedra of two neighbours meet face to face: the triangles (p1, p2, p3)
// lying on the shared face are the same set on both sides.
TEST(Mtgetcube, TetrahedraMeetFaceToFace) {
  const marchingtet_pars p = grid(cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), 2, 2, 2);
  // In a 2 x 2 x 2 grid, cubes 1, 2 and 4 are the neighbours of cube 0 along x, y and z. Each row
  // names the shared face by its centre index as seen from either side.
  const struct {
    long other;
    int face_here, face_there;
  } pairs[] = {{1, 12, 11}, {2, 10, 9}, {4, 14, 13}};
  for (const auto& pr : pairs) {
    mtcube a, b;
    mtgetcube(p, 0, a);
    mtgetcube(p, pr.other, b);
    // Picks the tetrahedra whose p1 is the given face centre and turns each outer triangle into
    // nine floats. Sorting the list removes the order in which the two cubes number their
    // tetrahedra.
    auto face_tris = [](const mtcube& c, int face) {
      std::vector<std::array<float, 9>> tris;
      for (int t = 0; t < 24; t++) {
        if (mt_tetrahedron_point(t, 1) != face) continue;
        const tetrahedron tet = c.get_tetrahedron(t);
        // Unordered edge ends, so that both sides compare equal.
        cuvec3f e0 = tet.p2, e1 = tet.p3;
        if (std::make_tuple(e1.x, e1.y, e1.z) < std::make_tuple(e0.x, e0.y, e0.z)) std::swap(e0, e1);
        tris.push_back({tet.p1.x, tet.p1.y, tet.p1.z, e0.x, e0.y, e0.z, e1.x, e1.y, e1.z});
      }
      std::sort(tris.begin(), tris.end());
      return tris;
    };
    const auto here = face_tris(a, pr.face_here), there = face_tris(b, pr.face_there);
    // A face is cut into four triangles. Without this check, two empty lists would also compare
    // equal.
    ASSERT_EQ(here.size(), 4u);
    EXPECT_EQ(here, there) << pr.other;
  }
}

TEST(Mtgetcube, MirroredBoxGivesNegativeTetrahedra) {
  // Each box has its corners swapped along one axis, which makes one edge of every cell negative
  // and so reverses the orientation of all 24 tetrahedra. The 2 x 3 x 2 grid has 12 cells, all
  // visited below.
  const marchingtet_pars mirrors[] = {grid(cuvec3f(1, -1, -1), cuvec3f(-1, 1, 1), 2, 3, 2),
                                      grid(cuvec3f(-1, 1, -1), cuvec3f(1, -1, 1), 2, 3, 2),
                                      grid(cuvec3f(-1, -1, 1), cuvec3f(1, 1, -1), 2, 3, 2)};
  for (const marchingtet_pars& p : mirrors) {
    for (long index = 0; index < 12; index++) {
      mtcube c;
      mtgetcube(p, index, c);
      for (int t = 0; t < 24; t++) {
        const tetrahedron tet = c.get_tetrahedron(t);
        EXPECT_LT(tet.volume(), 0.0f) << index << " " << t;
        EXPECT_EQ(tet.volume_sign(), -1) << index << " " << t;
      }
    }
  }
}

TEST(Mtgetcube, WideGridKeepsTheLayerIndex) {
  // Nx * Ny = 2^32 does not fit an int; the layer must still be found.
  const marchingtet_pars p = grid(cuvec3f(0, 0, 0), cuvec3f(65536, 65536, 2), 65536, 65536, 2);
  mtcube c;
  // This is cell i = 5, j = 3, k = 1. The cells are unit cubes starting at 0, so the low corner
  // equals the cell numbers. The index exceeds 2^32 and needs a 64-bit long.
  mtgetcube(p, 65536L * 65536L + 65536L * 3 + 5, c);
  EXPECT_EQ(c.corner_min.x, 5.0f);
  EXPECT_EQ(c.corner_min.y, 3.0f);
  EXPECT_EQ(c.corner_min.z, 1.0f);
  EXPECT_EQ(c.corner_max.z, 2.0f);
}

TEST(Mtgetcube, ZeroCountGivesNonFiniteCornersWithoutTrapping) {
  // With Nx = 0 the cell width along x is not finite, and an integer division or remainder by that
  // count could stop the program. The call has to return, and x has to show the bad count as
  // infinity or NaN.
  const marchingtet_pars p = grid(cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), 0, 2, 2);
  mtcube c;
  mtgetcube(p, 3, c);
  EXPECT_FALSE(std::isfinite(c.corner_min.x));
  EXPECT_FALSE(std::isfinite(c.corner_max.x));
}

}  // namespace
