// The matrix family: column-major storage, element access, products,
// determinant and inverse with the singularity rules, rotations and the Hodge
// dual.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "cumat2.hpp"
#include "cumat2f.hpp"
#include "cumat3.hpp"
#include "cumat3f.hpp"
#include "cumat4.hpp"
#include "cumat4f.hpp"
#include "vynculib3.hpp"

namespace {

using namespace vyncuda;

// True when a matrix is exactly its N * N elements with no padding and can be copied byte by byte,
// as transfers between host and device memory do.
template <typename M, typename T, int N>
constexpr bool plain_layout() {
  return sizeof(M) == N * N * sizeof(T) && std::is_standard_layout<M>::value && std::is_trivially_copyable<M>::value;
}
static_assert(plain_layout<cumat2, double, 2>(), "cumat2 holds 4 doubles");
static_assert(plain_layout<cumat2f, float, 2>(), "cumat2f holds 4 floats");
static_assert(plain_layout<cumat3, double, 3>(), "cumat3 holds 9 doubles");
static_assert(plain_layout<cumat3f, float, 3>(), "cumat3f holds 9 floats");
static_assert(plain_layout<cumat4, double, 4>(), "cumat4 holds 16 doubles");
static_assert(plain_layout<cumat4f, float, 4>(), "cumat4f holds 16 floats");
// Pins the vector type that goes with each matrix, so that neither the precision nor the dimension
// can drift apart unnoticed.
static_assert(std::is_same<cumat3f::vector_type, cuvec3f>::value, "cumat3f pairs with cuvec3f");
static_assert(std::is_same<cumat3::vector_type, cuvec3>::value, "cumat3 pairs with cuvec3");
static_assert(std::is_same<cumat2f::vector_type, cuvec2f>::value, "cumat2f pairs with cuvec2f");
static_assert(std::is_same<cumat4::vector_type, cuvec4>::value, "cumat4 pairs with cuvec4");

// Derives the number of rows from the object's size, so the helpers need no extra template
// argument. For cumat3f, 1 * 4 and 4 * 4 bytes are below 36 and 9 * 4 is not, giving 3. This
// depends on the padding-free layout asserted above.
template <typename M>
int order() {
  int n = 1;
  while (n * n * sizeof(typename M::value_type) < sizeof(M)) ++n;
  return n;
}

// The matrix with element (i, j) = 10 i + j + 1, built from its rows.
template <typename M>
M counting() {
  const int n = order<M>();
  // Sized for the largest order; smaller matrices use the first n * n slots. For order 4, element
  // (2, 3) has the value 24 and goes to slot 2 + 4 * 3 = 14.
  typename M::value_type colmajor[16];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) colmajor[i + n * j] = static_cast<typename M::value_type>(10 * i + j + 1);
  return M(colmajor);
}

// Takes the expected values in reading order, so for n = 3 the value at k = 5 belongs to row 1,
// column 2. The comparison is exact after conversion to the matrix's precision. A wrong number of
// values ends this helper but not the calling test.
template <typename M>
void expect_rows(const M& m, std::initializer_list<double> rows) {
  const int n = order<M>();
  ASSERT_EQ(static_cast<int>(rows.size()), n * n);
  int k = 0;
  for (double v : rows) {
    const int i = k / n;
    const int j = k % n;
    EXPECT_EQ(m(i, j), static_cast<typename M::value_type>(v)) << "element (" << i << ", " << j << ")";
    ++k;
  }
}

// Walks the storage directly and demands positive infinity; a NaN or a negative infinity fails.
template <typename M>
void expect_all_inf(const M& m) {
  const int n = order<M>();
  for (int k = 0; k < n * n; ++k) {
    EXPECT_TRUE(std::isinf(m[k]) && m[k] > 0) << "storage position " << k << " is " << m[k];
  }
}

// The element constructor reads like written rows, while memory holds columns: (1, 2, 3, 4) is
// stored as 1, 3, 2, 4, and element (0, 1) is 2.
TEST(MatrixStorage, RowByRowArgumentsAreStoredColumnByColumn) {
  const cumat2 a(1, 2, 3, 4);
  const double want2[] = {1, 3, 2, 4};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.data()[k], want2[k]) << k;
  EXPECT_EQ(a(0, 1), 2.0);
  EXPECT_EQ(a.at(1, 0), 3.0);

  const cumat3f b(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const float want3[] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(b[k], want3[k]) << k;

  const cumat4 c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(c.data()[i + 4 * j], 4.0 * i + j + 1) << i << ", " << j;

  // The pointer constructor does no reordering, unlike the one taking separate elements. The same
  // four numbers therefore give the transposed matrix, with rows 1 3 and 2 4.
  const double p[] = {1, 2, 3, 4};
  const cumat2 d(p);  // storage order
  expect_rows(d, {1, 3, 2, 4});
  EXPECT_EQ(cumat3().det(), 0.0);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(cumat4f()[k], 0.0f);
}

// The range check applies to the combined position i + n * j, not to each index. For order 3, (3,
// 0) is position 3, the same as (0, 1), while (0, 3) is position 9 and falls back to element zero.
TEST(MatrixStorage, OutOfRangePositionsReachElementZero) {
  cumat3 m = counting<cumat3>();
  const cumat3& cm = m;
  EXPECT_EQ(&m(3, 0), &m(0, 1));  // a row index of n runs into the next column
  EXPECT_EQ(&m.at(2, 1), &m[5]);
  for (int k : {-1, 9, 100}) {
    EXPECT_EQ(&m[k], &m[0]) << k;
    EXPECT_EQ(cm[k], 1.0) << k;
  }
  EXPECT_EQ(&m(0, 3), &m[0]);
  EXPECT_EQ(&m(-1, 0), &m[0]);
  // The fallback is a real reference to element zero, so a write through a bad position overwrites
  // it.
  m[9] = 42;
  EXPECT_EQ(m(0, 0), 42.0);
  EXPECT_EQ(cm.at(3, 0), cm(0, 1));
}

// The two orders of multiplication give different results, starting with 1 * 5 + 2 * 7 = 19
// against 5 * 1 + 6 * 3 = 23, which is what lets the test tell on which side *= multiplies.
TEST(MatrixArithmetic, ProductsWithMatricesAndVectors) {
  const cumat2 a(1, 2, 3, 4);
  const cumat2 b(5, 6, 7, 8);
  expect_rows(a * b, {19, 22, 43, 50});
  expect_rows(b * a, {23, 34, 31, 46});
  cumat2 c = a;
  EXPECT_EQ(&(c *= b), &c);  // multiplies on the right
  expect_rows(c, {19, 22, 43, 50});

  // A vector on the right is a column and a vector on the left is a row. With ones, the first
  // product gives the row sums 3 and 7, the second the column sums 4 and 6.
  const cuvec2 col = a * cuvec2(1, 1);
  EXPECT_EQ(col.x, 3.0);
  EXPECT_EQ(col.y, 7.0);
  const cuvec2 row = cuvec2(1, 1) * a;
  EXPECT_EQ(row.x, 4.0);
  EXPECT_EQ(row.y, 6.0);

  const cumat3f m(2, -1, 0, 1, 3, 2, 0, 1, 4);
  const cuvec3f mv = m * cuvec3f(1, 2, 3);
  EXPECT_EQ(mv.x, 0.0f);
  EXPECT_EQ(mv.y, 13.0f);
  EXPECT_EQ(mv.z, 14.0f);
  const cuvec3f vm = cuvec3f(1, 2, 3) * m;
  EXPECT_EQ(vm.x, 4.0f);
  EXPECT_EQ(vm.y, 8.0f);
  EXPECT_EQ(vm.z, 16.0f);

  const cumat4f e4 = cumat4f(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  const cumat4f k4 = counting<cumat4f>();
  const cumat4f p4 = k4 * e4;
  for (int s = 0; s < 16; ++s) EXPECT_EQ(p4[s], k4[s]) << s;
  // A unit vector picks out one column or one row, so the last component shows whether the matrix
  // was transposed: element (3, 0) is 31 and element (0, 3) is 4.
  cuvec4f v4(1, 0, 0, 0);
  const cuvec4f c4 = k4 * v4;  // column 0
  EXPECT_EQ(c4.w, 31.0f);
  const cuvec4f r4 = v4 * k4;  // row 0
  EXPECT_EQ(r4.w, 4.0f);
}

TEST(MatrixArithmetic, ElementWiseAndScalarForms) {
  const cumat2f a(1, 2, 3, 4);
  const cumat2f b(4, 3, 2, 1);
  expect_rows(a + b, {5, 5, 5, 5});
  expect_rows(a - b, {-3, -1, 1, 3});
  expect_rows(a * 2.0f, {2, 4, 6, 8});
  expect_rows(2.0f * a, {2, 4, 6, 8});
  expect_rows(a / 2.0f, {0.5, 1, 1.5, 2});
  expect_rows(-a, {-1, -2, -3, -4});
  expect_rows(a.transpose(), {1, 3, 2, 4});
  // Each compound operator must return the object itself, hence the address comparisons. The steps
  // build on each other, from 5s back to b, then times 3 and divided by 3 to b again.
  cumat2f c = a;
  EXPECT_EQ(&(c += b), &c);
  expect_rows(c, {5, 5, 5, 5});
  EXPECT_EQ(&(c -= a), &c);
  expect_rows(c, {4, 3, 2, 1});
  EXPECT_EQ(&(c *= 3.0f), &c);
  expect_rows(c, {12, 9, 6, 3});
  EXPECT_EQ(&(c /= 3.0f), &c);
  expect_rows(c, {4, 3, 2, 1});
  expect_rows(counting<cumat3>().transpose(), {1, 11, 21, 2, 12, 22, 3, 13, 23});
}

// Small integer entries keep the arithmetic exact, so the results are compared without a
// tolerance. For the 3x3 matrix, 2 * (3 * 4 - 2 * 1) + 1 * (1 * 4 - 2 * 0) = 24.
TEST(MatrixDeterminant, KnownValues) {
  cumat2 a(1, 2, 3, 4);
  EXPECT_EQ(a.det(), -2.0);
  cumat3 b(2, -1, 0, 1, 3, 2, 0, 1, 4);
  EXPECT_EQ(b.det(), 24.0);
  cumat3f bf(2, -1, 0, 1, 3, 2, 0, 1, 4);
  EXPECT_EQ(bf.det(), 24.0f);
  cumat4 c(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2);
  EXPECT_EQ(c.det(), 72.0);
  cumat4f cf(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2);
  EXPECT_EQ(cf.det(), 72.0f);
  // An odd permutation of the rows flips the sign.
  cumat4 swapped(5, 6, 7, 8, 1, 2, 3, 4, 2, 6, 4, 8, 3, 1, 1, 2);
  EXPECT_EQ(swapped.det(), -72.0);
}

TEST(MatrixInverse, TwoByTwo) {
  cumat2 a(1, 2, 3, 4);
  // With determinant -2 the swapped and negated elements 4, -2, -3, 1 divide to values that binary
  // floating point holds exactly.
  expect_rows(a.inverse(), {-2, 1, 1.5, -0.5});
  cumat2f af(1, 2, 3, 4);
  expect_rows(af.inverse(), {-2, 1, 1.5, -0.5});
}

// Multiplies the matrix by its computed inverse and compares with the identity. The tolerance is
// absolute and chosen by the caller to suit the precision and order.
template <typename M>
void expect_inverse_of(M a, double tol) {
  const M inv = a.inverse();
  const M p = a * inv;
  const int n = order<M>();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(p(i, j), i == j ? 1.0 : 0.0, tol) << i << ", " << j;
}

TEST(MatrixInverse, ThreeAndFourByFourTimesTheMatrixIsTheIdentity) {
  expect_inverse_of(cumat3(2, -1, 0, 1, 3, 2, 0, 1, 4), 1e-15);
  expect_inverse_of(cumat3f(2, -1, 0, 1, 3, 2, 0, 1, 4), 1e-6);
  expect_inverse_of(cumat4(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2), 1e-14);
  expect_inverse_of(cumat4f(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2), 1e-5);
  cumat3 b(2, -1, 0, 1, 3, 2, 0, 1, 4);
  // The adjugate times 1/24: element (0, 0) is the cofactor 3*4 - 2*1 = 10.
  EXPECT_EQ(b.inverse()(0, 0), 10.0 * (1.0 / 24.0));
}

// Infinity marks a singular matrix, so callers can detect it from the elements. Integer entries
// make these determinants exactly zero; in the 4x4 matrix each row is the previous one plus 10,
// which leaves rank 2.
TEST(MatrixInverse, ExactlyZeroDeterminantGivesAllInfinity) {
  cumat2 a(1, 1, 2, 2);
  expect_all_inf(a.inverse());
  cumat2f af(0, 0, 0, 0);
  expect_all_inf(af.inverse());
  cumat3 b(1, 1, 3, 4, 4, 6, 7, 7, 9);  // two equal columns
  expect_all_inf(b.inverse());
  cumat3f bf(1, 1, 3, 4, 4, 6, 7, 7, 9);
  expect_all_inf(bf.inverse());
  cumat4 c = counting<cumat4>();  // rank 2
  EXPECT_EQ(c.det(), 0.0);
  expect_all_inf(c.inverse());
}

// The determinant is about 1e-9. Only an exact zero counts as singular for 3x3, unlike the 4x4
// inverse, which has a threshold.
TEST(MatrixInverse, TinyNonzeroThreeByThreeDeterminantInvertsNormally) {
  cumat3f a(1e-3f, 0, 0, 0, 1e-3f, 0, 0, 0, 1e-3f);
  const float d = a.det();
  EXPECT_GT(d, 0.0f);
  EXPECT_LT(d, 1e-8f);
  const cumat3f inv = a.inverse();
  EXPECT_NEAR(inv(0, 0), 1000.0f, 1e-2f);
  EXPECT_NEAR(inv(2, 2), 1000.0f, 1e-2f);
  EXPECT_EQ(inv(0, 1), 0.0f);
}

// NaN does not compare equal to zero, so the normal path is taken and the NaN spreads through the
// division. In the 3x3 case even the zero cofactors become NaN.
TEST(MatrixInverse, NaNDeterminantIsNotSingularForTwoAndThree) {
  const double qnan = std::numeric_limits<double>::quiet_NaN();
  cumat3 a(qnan, 0, 0, 0, 1, 0, 0, 0, 1);
  const cumat3 inv = a.inverse();
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(std::isnan(inv[k])) << k;
  cumat2f b(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1);
  const cumat2f invb = b.inverse();
  EXPECT_TRUE(std::isnan(invb(0, 0)));
}

template <typename M>
M scaled_identity4(typename M::value_type s) {
  return M(s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, s);
}

// The determinant of s times the identity is s^4, which puts the two scales on either side of
// 1e-7: 0.017 gives about 8.35e-8 and 0.018 about 1.05e-7. The small negative determinant must
// give infinities too.
TEST(MatrixInverse, FourByFourThresholdInBothPrecisions) {
  cumat4 a = scaled_identity4<cumat4>(0.017);
  EXPECT_LT(a.det(), 1e-7);
  expect_all_inf(a.inverse());
  cumat4f af = scaled_identity4<cumat4f>(0.017f);
  expect_all_inf(af.inverse());
  cumat4 neg = cumat4(-0.017, 0, 0, 0, 0, 0.017, 0, 0, 0, 0, 0.017, 0, 0, 0, 0, 0.017);
  EXPECT_LT(neg.det(), 0.0);
  expect_all_inf(neg.inverse());

  cumat4 b = scaled_identity4<cumat4>(0.018);
  EXPECT_GT(b.det(), 1e-7);
  const cumat4 invb = b.inverse();
  cumat4f bf = scaled_identity4<cumat4f>(0.018f);
  const cumat4f invbf = bf.inverse();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(invb(i, j), i == j ? 55.5556 : 0.0, 1e-4) << i << ", " << j;
      EXPECT_NEAR(invbf(i, j), i == j ? 55.5556f : 0.0f, 1e-3f) << i << ", " << j;
    }

  // A single NaN element makes the determinant NaN, and for 4x4 that counts as singular: the
  // result is infinity rather than the NaN that the smaller orders give.
  cumat4 n = scaled_identity4<cumat4>(1.0);
  n(2, 3) = std::numeric_limits<double>::quiet_NaN();
  expect_all_inf(n.inverse());
}

// The expected values are in storage order, so -3 in slot 1 is element (1, 0) and the rows read 0
// 3 -2, -3 0 1 and 2 -1 0. Converting back must recover the vector exactly.
TEST(HodgeDual, VectorToMatrixAndBack) {
  const cumat3 h = hodge_dual(cuvec3(1, 2, 3));
  const double want[] = {0, -3, 2, 3, 0, -1, -2, 1, 0};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(h[k], want[k]) << k;
  const cuvec3 v = hodge_dual(h);
  EXPECT_EQ(v.x, 1.0);
  EXPECT_EQ(v.y, 2.0);
  EXPECT_EQ(v.z, 3.0);

  const cumat3f hf = hodge_dual(cuvec3f(1, 2, 3));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(hf[k], static_cast<float>(want[k])) << k;
  const cuvec3f vf = hodge_dual(hf);
  EXPECT_EQ(vf.x, 1.0f);
  EXPECT_EQ(vf.y, 2.0f);
  EXPECT_EQ(vf.z, 3.0f);
}

// Fixes the sign convention: the product is w x v, not v x w. For these vectors it is (18, -16,
// -10); the opposite convention would negate each component.
TEST(HodgeDual, MapsWToWCrossV) {
  const cuvec3 v(1, -2, 5);
  const cuvec3 w(3, 4, -1);
  const cuvec3 got = hodge_dual(v) * w;
  const cuvec3 want = cuvec3_cross(w, v);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.z, want.z);
  // Of a general matrix only the antisymmetric part counts.
  const cuvec3 a = hodge_dual(cumat3(1, 5, 2, 1, 7, 9, 4, 3, 8));
  // Each component is half the difference of two mirrored elements: (9 - 3) / 2 = 3, (4 - 2) / 2 =
  // 1 and (5 - 1) / 2 = 2. The diagonal has no influence.
  EXPECT_EQ(a.x, 3.0);
  EXPECT_EQ(a.y, 1.0);
  EXPECT_EQ(a.z, 2.0);
}

TEST(Rotations, IdentityAndZeros) {
  expect_rows(cumat3_eye(), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  expect_rows(cumat3f_eye(), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  expect_rows(cumat3_zeros(), {0, 0, 0, 0, 0, 0, 0, 0, 0});
  expect_rows(cumat3f_zeros(), {0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST(Rotations, AxisAngleQuarterTurnAboutZ) {
  // The double version also takes its cosine in single precision, so a quarter turn leaves about
  // -4.37e-8 here, where double precision would leave about 6e-17. The exact comparisons below
  // need the same rounding.
  const double c = static_cast<double>(std::cos(static_cast<float>(pi / 2)));
  EXPECT_NEAR(c, -4.37e-8, 1e-10);
  // The axis has length 2 on purpose: element (2, 2) is 1 only if the axis is normalized first.
  const cumat3 r = rotmat_from_axisangle(cuvec3(0, 0, 2), pi / 2);
  expect_rows(r, {c, 1, 0, -1, c, 0, 0, 0, 1});
  const cuvec3 col = r * cuvec3(1, 0, 0);  // turned by -t
  EXPECT_EQ(col.x, c);
  EXPECT_EQ(col.y, -1.0);
  EXPECT_EQ(col.z, 0.0);
  const cuvec3 row = cuvec3(1, 0, 0) * r;  // turned by +t
  EXPECT_EQ(row.x, c);
  EXPECT_EQ(row.y, 1.0);

  const float cf = std::cos(pif / 2);
  const cumat3f rf = rotmat_from_axisangle(cuvec3f(0, 0, 2), pif / 2);
  expect_rows(rf, {cf, 1, 0, -1, cf, 0, 0, 0, 1});
}

// The transpose times the matrix being the identity shows that lengths are kept, and a determinant
// of +1 rules out a reflection. The tolerance is 1e-6 even for doubles because the sine and cosine
// carry single-precision error.
TEST(Rotations, AxisAngleGeneralAxisIsOrthogonalAndKeepsTheAxis) {
  const cuvec3 axis(1, 2, 3);
  const cumat3 r = rotmat_from_axisangle(axis, 0.7);
  const cumat3 rtr = r.transpose() * r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(rtr(i, j), i == j ? 1.0 : 0.0, 1e-6) << i << ", " << j;
  const cuvec3 kept = r * axis;
  EXPECT_NEAR(kept.x, 1.0, 1e-6);
  EXPECT_NEAR(kept.y, 2.0, 1e-6);
  EXPECT_NEAR(kept.z, 3.0, 1e-6);
  cumat3 rr = r;
  EXPECT_NEAR(rr.det(), 1.0, 1e-6);
}

// A zero axis has no direction, and dividing by its length would produce NaN. The result is the
// identity although the angle is not zero.
TEST(Rotations, ZeroAxisGivesTheIdentity) {
  expect_rows(rotmat_from_axisangle(cuvec3(0, 0, 0), 1.0), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  expect_rows(rotmat_from_axisangle(cuvec3f(0, 0, 0), 1.0f), {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

// The two EXPECT_NE values are the double-precision cosine and sine of 0.5, which differ from the
// expected ones by about 1e-8. Here -sin is at (0, 1), so a column vector turns by +t, opposite to
// the 3x3 rotation about z.
TEST(Rotations, TwoDimensionalUsesSinglePrecisionSineAndCosine) {
  const cumat2 r = cumat2_rot_from_angle(0.5);
  expect_rows(r, {0.8775825500488281, -0.4794255495071411, 0.4794255495071411, 0.8775825500488281});
  EXPECT_NE(r(0, 0), 0.8775825618903728);
  EXPECT_NE(r(1, 0), 0.479425538604203);
  const cumat2f rf = cumat2f_rot_from_angle(0.5f);
  expect_rows(rf, {std::cos(0.5f), -std::sin(0.5f), std::sin(0.5f), std::cos(0.5f)});
}

}  // namespace
