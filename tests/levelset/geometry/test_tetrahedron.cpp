// Tetrahedron extraction: signs, triangle and tetrahedron measures, the
// crossing point's rounding, the listed cases with their exact vertices, and
// for all 81 sign patterns the agreement of counting with extraction and the
// orientation of the triangles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "vyncufracls_tetrahedron.hpp"

using vyncuda::cuvec3f;
using namespace vyncuda::fractallevelset;

namespace {

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float finf = std::numeric_limits<float>::infinity();

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(const cuvec3f& a, const cuvec3f& b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

::testing::AssertionResult same_triangle(const triangle& got, const triangle& want) {
  if (same_bits(got.p0, want.p0) && same_bits(got.p1, want.p1) && same_bits(got.p2, want.p2))
    return ::testing::AssertionSuccess();
  auto str = [](const cuvec3f& v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
  };
  return ::testing::AssertionFailure() << "got " << str(got.p0) << " " << str(got.p1) << " " << str(got.p2)
                                       << ", want " << str(want.p0) << " " << str(want.p1) << " "
                                       << str(want.p2);
}

tetrahedron_feinds values(float f0, float f1, float f2, float f3) {
  tetrahedron_feinds fe;
  fe.fvals[0] = f0;
  fe.fvals[1] = f1;
  fe.fvals[2] = f2;
  fe.fvals[3] = f3;
  return fe;
}

// The corner tetrahedron of the unit cube: positively oriented.
const cuvec3f P0(0.0f, 0.0f, 0.0f), P1(1.0f, 0.0f, 0.0f), P2(0.0f, 1.0f, 0.0f), P3(0.0f, 0.0f, 1.0f);
const tetrahedron unit_tet(P0, P1, P2, P3);

TEST(Isignf, Table) {
  const struct {
    float x;
    int s;
  } cases[] = {{-1.0f, -1}, {2.5f, 1}, {0.0f, 0}, {-0.0f, 0}, {qnan, 0},
               {finf, 1},   {-finf, -1}, {1e-45f, 1}, {-1e-45f, -1}};
  for (const auto& c : cases) EXPECT_EQ(isignf(c.x), c.s) << c.x;
}

TEST(Triangle, AreaAndNormal) {
  const triangle t(cuvec3f(0, 0, 0), cuvec3f(1, 0, 0), cuvec3f(0, 1, 0));
  EXPECT_EQ(t.area(), 0.5f);
  EXPECT_TRUE(same_bits(t.normal(), cuvec3f(0, 0, 1)));
  // Reversed order flips the normal.
  const triangle r(cuvec3f(0, 0, 0), cuvec3f(0, 1, 0), cuvec3f(1, 0, 0));
  EXPECT_TRUE(same_bits(r.normal(), cuvec3f(0, 0, -1)));
  // A triangle with two equal vertices has no area and a zero normal.
  const triangle d(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6), cuvec3f(1, 2, 3));
  EXPECT_EQ(d.area(), 0.0f);
  EXPECT_TRUE(same_bits(d.normal(), cuvec3f(0, 0, 0)));
}

TEST(Tetrahedron, VolumeAndSign) {
  EXPECT_EQ(unit_tet.volume(), 1.0f / 6.0f);
  EXPECT_EQ(unit_tet.volume_sign(), 1);
  const tetrahedron swapped(P0, P2, P1, P3);
  EXPECT_EQ(swapped.volume(), -1.0f / 6.0f);
  EXPECT_EQ(swapped.volume_sign(), -1);
  const tetrahedron flat(P0, P1, P2, cuvec3f(1, 1, 0));
  EXPECT_EQ(flat.volume(), 0.0f);
  EXPECT_EQ(flat.volume_sign(), 0);
  const tetrahedron deflt;
  EXPECT_EQ(deflt.volume_sign(), 0);
}

TEST(Crossing, EndpointsAndLinearZero) {
  const cuvec3f a(0.1f, -0.7f, 3.3f), b(-2.9f, 0.3f, 1.7f);
  // On a zero value the crossing is that vertex exactly.
  EXPECT_TRUE(same_bits(mt_crossing(a, 0.0f, b, 1.3f), a));
  EXPECT_TRUE(same_bits(mt_crossing(a, -0.4f, b, 0.0f), b));
  // fa = -1, fb = 3: three quarters of the way from a to b.
  EXPECT_TRUE(same_bits(mt_crossing(cuvec3f(0, 0, 0), -1.0f, cuvec3f(4, 8, 1), 3.0f), cuvec3f(1, 2, 0.25f)));
}

TEST(Crossing, RoundsLikeTheWeightedSum) {
  // wa = fa / d + 1, wb = (-fa) / d, then pa * wa + pb * wb per component.
  // The interpolation pa + (pb - pa) * t would round differently for some
  // of these, and X(a, b) need not equal X(b, a).
  const float fa[] = {-0.3f, 0.7f, -1.9f, 0.013f};
  const float fb[] = {0.4f, -0.11f, 0.6f, -2.5f};
  const cuvec3f pa(0.1f, -0.35f, 1.7f), pb(0.73f, 0.2f, -0.9f);
  for (int n = 0; n < 4; n++) {
    volatile float d = fb[n] - fa[n];
    volatile float wa = fa[n] / d + 1.0f;
    volatile float wb = (-fa[n]) / d;
    volatile float px = pa.x * wa, py = pa.y * wa, pz = pa.z * wa;
    volatile float qx = pb.x * wb, qy = pb.y * wb, qz = pb.z * wb;
    const cuvec3f want(px + qx, py + qy, pz + qz);
    EXPECT_TRUE(same_bits(mt_crossing(pa, fa[n], pb, fb[n]), want)) << n;
  }
  // The base vertex matters for the last bit.
  EXPECT_FALSE(same_bits(mt_crossing(pa, fa[0], pb, fb[0]), mt_crossing(pb, fb[0], pa, fa[0])));
}

struct tetcase {
  const char* what;
  float f[4];
  int n;
  triangle t1, t2;
};

const cuvec3f H00(0.5f, 0, 0), H0(0, 0.5f, 0), HZ(0, 0, 0.5f);

TEST(MtFindTriangles, ListedCases) {
  const tetcase cases[] = {
      {"case 5, p0 negative", {-1, 1, 1, 1}, 1, triangle(H00, H0, HZ), triangle()},
      {"case 5, p0 positive", {1, -1, -1, -1}, 1, triangle(H0, H00, HZ), triangle()},
      {"case 6", {-1, -1, 1, 1}, 2,
       triangle(H0, HZ, cuvec3f(0.5f, 0, 0.5f)), triangle(cuvec3f(0.5f, 0.5f, 0), H0, cuvec3f(0.5f, 0, 0.5f))},
      {"case 6, p0 positive", {1, 1, -1, -1}, 2,
       triangle(HZ, H0, cuvec3f(0.5f, 0, 0.5f)), triangle(H0, cuvec3f(0.5f, 0.5f, 0), cuvec3f(0.5f, 0, 0.5f))},
      {"case 7", {-1, 1, -1, 1}, 2,
       triangle(H00, cuvec3f(0, 0.5f, 0.5f), HZ), triangle(cuvec3f(0.5f, 0.5f, 0), cuvec3f(0, 0.5f, 0.5f), H00)},
      {"case 8", {-1, -1, -1, 1}, 1, triangle(HZ, cuvec3f(0.5f, 0, 0.5f), cuvec3f(0, 0.5f, 0.5f)), triangle()},
      {"case 9", {-1, 1, 1, -1}, 2,
       triangle(H00, H0, cuvec3f(0.5f, 0, 0.5f)), triangle(cuvec3f(0.5f, 0, 0.5f), H0, cuvec3f(0, 0.5f, 0.5f))},
      {"case 10", {-1, -1, 1, -1}, 1, triangle(cuvec3f(0.5f, 0.5f, 0), H0, cuvec3f(0, 0.5f, 0.5f)), triangle()},
      {"case 11", {-1, 1, -1, -1}, 1, triangle(H00, cuvec3f(0.5f, 0.5f, 0), cuvec3f(0.5f, 0, 0.5f)), triangle()},
      {"face 012, p3 positive", {0, 0, 0, 1}, 1, triangle(P1, P0, P2), triangle()},
      {"face 012, p3 negative", {0, 0, 0, -1}, 1, triangle(P0, P1, P2), triangle()},
      {"face 013, p2 positive", {0, 0, 1, 0}, 1, triangle(P0, P1, P3), triangle()},
      {"face 013, p2 negative", {0, 0, -1, 0}, 1, triangle(P1, P0, P3), triangle()},
      {"face 023, p1 positive", {0, 1, 0, 0}, 1, triangle(P2, P0, P3), triangle()},
      {"face 023, p1 negative", {0, -1, 0, 0}, 1, triangle(P0, P2, P3), triangle()},
      {"face 123, p0 positive", {1, 0, 0, 0}, 1, triangle(P2, P1, P3), triangle()},
      {"face 123, p0 negative", {-1, 0, 0, 0}, 1, triangle(P2, P1, P3), triangle()},
      {"negative zero is zero", {-0.0f, 0, 0, 2}, 1, triangle(P1, P0, P2), triangle()},
      {"p1 on the level set collapses the second triangle", {-1, 0, 1, 1}, 2,
       triangle(H0, HZ, P1), triangle(P1, H0, P1)},
      {"all positive", {1, 1, 1, 1}, 0, triangle(), triangle()},
      {"all negative", {-1, -1, -1, -1}, 0, triangle(), triangle()},
      {"all zero", {0, 0, 0, 0}, 0, triangle(), triangle()},
      {"zero at p0 only: nothing", {0, -1, 1, 1}, 0, triangle(), triangle()},
      {"two zeros at p0, p1", {0, 0, 1, -1}, 0, triangle(), triangle()},
  };
  const triangle sentinel(cuvec3f(7, 7, 7), cuvec3f(8, 8, 8), cuvec3f(9, 9, 9));
  for (const tetcase& c : cases) {
    const tetrahedron_feinds fe = values(c.f[0], c.f[1], c.f[2], c.f[3]);
    triangle t1 = sentinel, t2 = sentinel;
    const int n = mt_find_triangles(unit_tet, fe, t1, t2);
    ASSERT_EQ(n, c.n) << c.what;
    EXPECT_EQ(mt_count_triangles(fe), c.n) << c.what;
    EXPECT_TRUE(same_triangle(t1, n >= 1 ? c.t1 : sentinel)) << c.what;
    if (n == 2 || n == 0) {
      EXPECT_TRUE(same_triangle(t2, n == 2 ? c.t2 : sentinel)) << c.what;
    }
  }
}

TEST(MtFindTriangles, CollapsedTriangleHasNoAreaNorNormal) {
  triangle t1, t2;
  ASSERT_EQ(mt_find_triangles(unit_tet, values(-1, 0, 1, 1), t1, t2), 2);
  EXPECT_EQ(t2.area(), 0.0f);
  EXPECT_TRUE(same_bits(t2.normal(), cuvec3f(0, 0, 0)));
  EXPECT_GT(t1.area(), 0.0f);
}

TEST(MtFindTriangles, FirstTriangleFacesAwayFromNegativeP0) {
  triangle t1, t2;
  ASSERT_EQ(mt_find_triangles(unit_tet, values(-1, 1, 1, 1), t1, t2), 1);
  EXPECT_GT(cuvec3f_dot(t1.normal(), cuvec3f(1, 1, 1)), 0.0f);
}

TEST(MtFindTriangles, NaNCountsAsZero) {
  triangle t1, t2;
  const tetrahedron_feinds fe = values(-1, qnan, 1, 1);
  ASSERT_EQ(mt_find_triangles(unit_tet, fe, t1, t2), 2);
  EXPECT_EQ(mt_count_triangles(fe), 2);
  // Crossings on edges through p1 are NaN, the others finite.
  EXPECT_TRUE(same_bits(t1.p0, H0));
  EXPECT_TRUE(same_bits(t1.p1, HZ));
  EXPECT_TRUE(std::isnan(t1.p2.x) && std::isnan(t1.p2.y) && std::isnan(t1.p2.z));
  EXPECT_TRUE(std::isnan(t2.p0.x));
  EXPECT_TRUE(same_bits(t2.p1, H0));
  EXPECT_TRUE(std::isnan(t2.p2.x));
  // Only NaN at p0: sign 0 there and no edge from p0 changes sign.
  EXPECT_EQ(mt_find_triangles(unit_tet, values(qnan, -1, 1, 1), t1, t2), 0);
}

// Each crossing is formed from a fixed base vertex, which decides its last
// bits. Skewed vertices and uneven values make X(a, b) and X(b, a) differ;
// rows list (a, b) per triangle vertex as produced for s0 = -1, and the
// mirrored values (s0 = +1) must exchange the first two of each triangle.
TEST(MtFindTriangles, CrossingBasesFixRounding) {
  const tetrahedron tet(cuvec3f(0.21f, -0.13f, 0.37f), cuvec3f(1.43f, 0.11f, 0.07f), cuvec3f(0.17f, 0.93f, -0.23f),
                        cuvec3f(0.31f, 0.29f, 1.13f));
  const float mag[4] = {0.37f, 1.91f, 0.29f, 2.7f};
  const struct {
    int s[4];
    int n;
    int ab[6][2];
  } rows[] = {
      {{-1, 1, 1, 1}, 1, {{0, 1}, {0, 2}, {0, 3}}},
      {{-1, -1, 1, 1}, 2, {{0, 2}, {0, 3}, {3, 1}, {1, 2}, {0, 2}, {3, 1}}},
      {{-1, 1, -1, 1}, 2, {{0, 1}, {3, 2}, {0, 3}, {1, 2}, {3, 2}, {0, 1}}},
      {{-1, -1, -1, 1}, 1, {{3, 0}, {3, 1}, {3, 2}}},
      {{-1, 1, 1, -1}, 2, {{0, 1}, {0, 2}, {3, 1}, {3, 1}, {0, 2}, {3, 2}}},
      {{-1, -1, 1, -1}, 1, {{2, 1}, {2, 0}, {2, 3}}},
      {{-1, 1, -1, -1}, 1, {{1, 0}, {1, 2}, {1, 3}}},
  };
  const cuvec3f p[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
  for (const auto& r : rows) {
    for (float mirror : {1.0f, -1.0f}) {
      float f[4];
      for (int k = 0; k < 4; k++) f[k] = mirror * static_cast<float>(r.s[k]) * mag[k];
      cuvec3f x[6];
      for (int v = 0; v < 3 * r.n; v++) {
        const int a = r.ab[v][0], b = r.ab[v][1];
        x[v] = mt_crossing(p[a], f[a], p[b], f[b]);
      }
      triangle want1(x[0], x[1], x[2]), want2(x[3], x[4], x[5]);
      if (mirror < 0) {
        want1 = triangle(x[1], x[0], x[2]);
        want2 = triangle(x[4], x[3], x[5]);
      }
      triangle t1, t2;
      const int n = mt_find_triangles(tet, values(f[0], f[1], f[2], f[3]), t1, t2);
      const std::string what = "signs " + std::to_string(r.s[1]) + std::to_string(r.s[2]) + std::to_string(r.s[3]) +
                               (mirror < 0 ? " mirrored" : "");
      ASSERT_EQ(n, r.n) << what;
      EXPECT_TRUE(same_triangle(t1, want1)) << what;
      if (n == 2) {
        EXPECT_TRUE(same_triangle(t2, want2)) << what;
      }
    }
  }
}

// For every pattern of signs (-, 0, +) at the four vertices: the count
// matches the extraction, and every triangle of the crossing cases with an
// area faces increasing field value. Magnitudes differ per vertex so that
// crossings are not all midpoints; the tetrahedron is a skewed positive one.
TEST(MtFindTriangles, AllSignPatterns) {
  const tetrahedron tet(cuvec3f(0.2f, -0.1f, 0.3f), cuvec3f(1.4f, 0.1f, 0.0f), cuvec3f(0.1f, 0.9f, -0.2f),
                        cuvec3f(0.3f, 0.2f, 1.1f));
  ASSERT_EQ(tet.volume_sign(), 1);
  const float mag[4] = {0.7f, 1.3f, 0.4f, 2.1f};
  int patterns = 0;
  for (int code = 0; code < 81; code++) {
    int s[4];
    float f[4];
    int rest = code;
    for (int k = 0; k < 4; k++) {
      s[k] = rest % 3 - 1;
      rest /= 3;
      f[k] = static_cast<float>(s[k]) * mag[k];
    }
    const tetrahedron_feinds fe = values(f[0], f[1], f[2], f[3]);
    triangle t1, t2;
    const int n = mt_find_triangles(tet, fe, t1, t2);
    EXPECT_EQ(mt_count_triangles(fe), n) << "signs " << s[0] << s[1] << s[2] << s[3];
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 2);
    patterns++;

    const bool face_case = (s[0] == 0) + (s[1] == 0) + (s[2] == 0) + (s[3] == 0) == 3;
    if (face_case || n == 0) continue;
    // Gradient of the linear interpolant: solve J^T g = df with the edge
    // vectors from p0 by Cramer's rule.
    const cuvec3f e1 = tet.p1 - tet.p0, e2 = tet.p2 - tet.p0, e3 = tet.p3 - tet.p0;
    const float det = cuvec3f_dot(e3, cuvec3f_cross(e1, e2));
    const float d1 = f[1] - f[0], d2 = f[2] - f[0], d3 = f[3] - f[0];
    const cuvec3f grad =
        (cuvec3f_cross(e2, e3) * d1 + cuvec3f_cross(e3, e1) * d2 + cuvec3f_cross(e1, e2) * d3) / det;
    const triangle* tris[2] = {&t1, &t2};
    for (int m = 0; m < n; m++) {
      if (tris[m]->area() < 1e-6f) continue;
      EXPECT_GT(cuvec3f_dot(tris[m]->normal(), grad), 0.0f)
          << "signs " << s[0] << s[1] << s[2] << s[3] << " triangle " << m;
    }
  }
  EXPECT_EQ(patterns, 81);
}

TEST(TriangleBuffer, StoreAndLoadNineFloats) {
  float buf[12];
  for (float& v : buf) v = -7.0f;
  const triangle t(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6), cuvec3f(7, 8, 9));
  mt_store_triangle(t, buf, 2);
  EXPECT_EQ(buf[0], -7.0f);
  EXPECT_EQ(buf[1], -7.0f);
  for (int i = 0; i < 9; i++) EXPECT_EQ(buf[2 + i], static_cast<float>(i + 1));
  EXPECT_EQ(buf[11], -7.0f);
  EXPECT_TRUE(same_triangle(mt_load_triangle(buf, 2), t));
}

}  // namespace
