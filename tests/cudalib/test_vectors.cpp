// The small vector family: layout, index rule, element-wise operators and the
// named free functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "cuvec2.hpp"
#include "cuvec2f.hpp"
#include "cuvec2i.hpp"
#include "cuvec3.hpp"
#include "cuvec3i.hpp"
#include "cuvec4.hpp"
#include "cuvec4f.hpp"
#include "cuvec4i.hpp"

namespace {

using namespace vyncuda;

// Compile-time proof that V is N components packed without padding, fit for memcpy and pointer
// walks. With 8-byte doubles cuvec3 must be exactly 24 bytes, so an alignment that padded it to 32
// would stop the build.
template <typename V, typename T, int N>
constexpr bool plain_layout() {
  return sizeof(V) == N * sizeof(T) && std::is_standard_layout<V>::value && std::is_trivially_copyable<V>::value &&
         std::is_same<typename V::value_type, T>::value;
}
static_assert(plain_layout<cuvec2, double, 2>(), "cuvec2 is two doubles");
static_assert(plain_layout<cuvec2f, float, 2>(), "cuvec2f is two floats");
static_assert(plain_layout<cuvec2i, int, 2>(), "cuvec2i is two ints");
static_assert(plain_layout<cuvec3, double, 3>(), "cuvec3 is three doubles");
static_assert(plain_layout<cuvec3i, int, 3>(), "cuvec3i is three ints");
static_assert(plain_layout<cuvec4, double, 4>(), "cuvec4 is four doubles");
static_assert(plain_layout<cuvec4f, float, 4>(), "cuvec4f is four floats");
static_assert(plain_layout<cuvec4i, int, 4>(), "cuvec4i is four ints");

// Derives the component count from the size, which is right only because the layout assertions
// above rule out padding: 24 / 8 = 3 for cuvec3.
template <typename V>
int dim() {
  return sizeof(V) / sizeof(typename V::value_type);
}

// Builds an N-vector from the first N of four values.
template <typename V>
V make(double a, double b, double c, double d) {
  V v;
  const double in[4] = {a, b, c, d};
  // Stops at the vector's own size, so trailing arguments are ignored for shorter types. The
  // writes go through the non-const operator[], and integer types truncate the given doubles.
  for (int k = 0; k < dim<V>(); ++k) v[k] = static_cast<typename V::value_type>(in[k]);
  return v;
}

// Expected values pass through make, so they are converted to the component type before the
// comparison, which is exact. For a 2-vector c and d are never looked at, and a NaN component
// always fails because NaN equals nothing.
template <typename V>
void expect_vec(const V& v, double a, double b, double c, double d) {
  const V want = make<V>(a, b, c, d);
  for (int k = 0; k < dim<V>(); ++k) EXPECT_EQ(v[k], want[k]) << "component " << k;
}

template <typename V>
class VectorFamily : public testing::Test {};

using vector_types = testing::Types<cuvec2, cuvec2f, cuvec2i, cuvec3, cuvec3i, cuvec4, cuvec4f, cuvec4i>;
TYPED_TEST_SUITE(VectorFamily, vector_types);

TYPED_TEST(VectorFamily, DefaultIsZeroAndComponentsAreInOrder) {
  using V = TypeParam;
  // A const object without an initializer compiles only when the type itself supplies its default
  // values, so this line also guards that.
  const V z;
  for (int k = 0; k < dim<V>(); ++k) EXPECT_EQ(z[k], 0);
  const V v = make<V>(1, 2, 3, 4);
  // Reads memory directly from x onward instead of using operator[], so a component stored out of
  // order is caught even if the index rule hides it.
  const typename V::value_type* p = &v.x;
  for (int k = 0; k < dim<V>(); ++k) EXPECT_EQ(p[k], k + 1) << "storage position " << k;
}

// For cuvec2, n is 2, so index 1 alone is named and -1, 2 and 100 all give x. For a 4-vector 1, 2
// and 3 are named, and 4 falls back to x.
TYPED_TEST(VectorFamily, IndexOneToNMinusOneNamesAComponentEveryOtherIndexIsX) {
  using V = TypeParam;
  V v = make<V>(1, 2, 3, 4);
  const V& cv = v;
  const int n = dim<V>();
  for (int i : {-100, -1, 0, 1, 2, 3, 4, 5, 100}) {
    const bool named = i >= 1 && i < n;
    EXPECT_EQ(cv[i], named ? i + 1 : 1) << "index " << i;
    // Compares addresses, not values: the non-const overload must return a reference into v
    // itself. The line before it reads through the const overload, so both follow the same rule.
    EXPECT_EQ(&v[i], named ? &v.x + i : &v.x) << "index " << i;
  }
  v[n] = 9;  // one past the end writes x
  EXPECT_EQ(v.x, 9);
}

TYPED_TEST(VectorFamily, ElementWiseOperatorsAndScalarForms) {
  using V = TypeParam;
  using S = typename V::value_type;
  // The numbers are chosen so that a / b, a / 2 and 24 / b come out whole in each component. One
  // table of expected values then serves integer and floating types alike.
  const V a = make<V>(8, 12, 18, 24);
  const V b = make<V>(2, 3, 6, 4);
  expect_vec(a + b, 10, 15, 24, 28);
  expect_vec(a - b, 6, 9, 12, 20);
  expect_vec(a * b, 16, 36, 108, 96);
  expect_vec(a / b, 4, 4, 3, 6);
  expect_vec(a * S(2), 16, 24, 36, 48);
  expect_vec(S(2) * a, 16, 24, 36, 48);
  expect_vec(a / S(2), 4, 6, 9, 12);
  expect_vec(S(24) / b, 12, 8, 4, 6);
  expect_vec(-b, -2, -3, -6, -4);
  // A scalar of another arithmetic type converts.
  expect_vec(a * 2, 16, 24, 36, 48);

  V c = a;
  // The address check shows that each compound operator returns the object it changed, not a copy.
  // The first component of c runs 8, 10, 8, 24, 4, each step starting from the previous result.
  EXPECT_EQ(&(c += b), &c);
  expect_vec(c, 10, 15, 24, 28);
  EXPECT_EQ(&(c -= b), &c);
  expect_vec(c, 8, 12, 18, 24);
  EXPECT_EQ(&(c *= S(3)), &c);
  expect_vec(c, 24, 36, 54, 72);
  EXPECT_EQ(&(c /= S(6)), &c);
  expect_vec(c, 4, 6, 9, 12);
}

struct int_case {
  const char* what;
  cuvec3i got;
  cuvec3i want;
};

// Integer components follow C++ division, so -7 / 2 is -3 and not the floor -4, and 9 / -4 is -2.
// The two-component case is widened to cuvec3i with z = 0 so that it fits the shared table.
TEST(IntegerVectors, DivisionTruncatesTowardZero) {
  cuvec3i d(7, -7, 9);
  d /= 2;
  const int_case cases[] = {
      {"(7, -7) / 2", [] { cuvec2i v = cuvec2i(7, -7) / 2; return cuvec3i(v.x, v.y, 0); }(), cuvec3i(3, -3, 0)},
      {"10 / (3, -3, 4)", 10 / cuvec3i(3, -3, 4), cuvec3i(3, -3, 2)},
      {"(7, -7, 9) /= 2", d, cuvec3i(3, -3, 4)},
      {"(7, -7, 9) / (2, 2, -4)", cuvec3i(7, -7, 9) / cuvec3i(2, 2, -4), cuvec3i(3, -3, -2)},
  };
  for (const int_case& c : cases) {
    EXPECT_EQ(c.got.x, c.want.x) << c.what;
    EXPECT_EQ(c.got.y, c.want.y) << c.what;
    EXPECT_EQ(c.got.z, c.want.z) << c.what;
  }
}

// Index 3 is the last named one for four components, so 4 returns x. For cuvec2 index 2 is already
// past the end and gives 5.
TEST(IntegerVectors, SpecificIndexes) {
  const cuvec4i v(1, 2, 3, 4);
  EXPECT_EQ(v[3], 4);
  EXPECT_EQ(v[4], 1);
  const cuvec2 u(5, 6);
  EXPECT_EQ(u[2], 5);
}

TEST(VectorFunctions, CrossProducts) {
  EXPECT_EQ(cuvec2_cross(cuvec2(1, 0), cuvec2(0, 1)), 1.0);
  // Swapping the operands flips the sign: 0 * 0 - 1 * 1 = -1.
  EXPECT_EQ(cuvec2f_cross(cuvec2f(0, 1), cuvec2f(1, 0)), -1.0f);
  EXPECT_EQ(cuvec2_cross(cuvec2(2, 3), cuvec2(5, 7)), 2.0 * 7 - 3.0 * 5);
  // Traced by component: 2 * 6 - 3 * 5 = -3, 3 * 4 - 1 * 6 = 6 and 1 * 5 - 2 * 4 = -3.
  const cuvec3 c = cuvec3_cross(cuvec3(1, 2, 3), cuvec3(4, 5, 6));
  EXPECT_EQ(c.x, -3.0);
  EXPECT_EQ(c.y, 6.0);
  EXPECT_EQ(c.z, -3.0);
  const cuvec3 k = cuvec3_cross(cuvec3(1, 0, 0), cuvec3(0, 1, 0));
  EXPECT_EQ(k.z, 1.0);
}

TEST(VectorFunctions, DotProductsAddLeftToRight) {
  // Only ((x x' + y y') + z z') + w w' gives 1 here: 1e8 + 1 rounds to 1e8 in float.
  cuvec4f a(1e8f, 1.0f, -1e8f, 1.0f);
  cuvec4f ones(1, 1, 1, 1);
  EXPECT_EQ(cuvec4f_dot(a, ones), 1.0f);
  // Neighbouring doubles near 1e17 are 16 apart, so the first 1 is lost in 1e17 + 1, the large
  // terms cancel, and the last 1 survives.
  cuvec4 b(1e17, 1.0, -1e17, 1.0);
  cuvec4 dones(1, 1, 1, 1);
  EXPECT_EQ(cuvec4_dot(b, dones), 1.0);
  // With three components the 1 is absorbed before the large terms cancel, leaving 0. Adding x and
  // z first would give 1.
  EXPECT_EQ(cuvec3_dot(cuvec3(1e17, 1.0, -1e17), cuvec3(1, 1, 1)), 0.0);
  EXPECT_EQ(cuvec2_dot(cuvec2(1, 2), cuvec2(3, 4)), 11.0);
  EXPECT_EQ(cuvec2f_dot(cuvec2f(1, 2), cuvec2f(3, 4)), 11.0f);
}

TEST(VectorFunctions, DoubleNormsAreSinglePrecision) {
  EXPECT_EQ(cuvec3_norm(cuvec3(1, 0.0001, 0)), 1.0);  // 1.00000001 rounds to the float 1
  EXPECT_EQ(cuvec3_norm(cuvec3(3, 4, 0)), 5.0);
  const double r2 = static_cast<double>(std::sqrt(2.0f));
  EXPECT_EQ(cuvec2_norm(cuvec2(1, 1)), r2);
  // Shows that the root is not taken in double: the float root of 2, widened, differs from the
  // double root.
  EXPECT_NE(cuvec2_norm(cuvec2(1, 1)), std::sqrt(2.0));
  cuvec4 v(1, 1, 0, 0);
  EXPECT_EQ(cuvec4_norm(v), r2);
  EXPECT_EQ(cuvec2f_norm(cuvec2f(3, 4)), 5.0f);
  cuvec4f w(1, 2, 2, 4);
  EXPECT_EQ(cuvec4f_norm(w), 5.0f);
}

// The 3-4-5 cases have an exact norm, so the quotients are plain 3 / 5 and 4 / 5. The last case
// must divide by the widened float root; dividing by the double root of 2 would miss the exact
// comparison.
TEST(VectorFunctions, NormalizeDividesByTheTypesNorm) {
  expect_vec(cuvec2_normalize(cuvec2(3, 4)), 0.6, 0.8, 0, 0);
  expect_vec(cuvec2f_normalize(cuvec2f(3, 4)), 3.0f / 5.0f, 4.0f / 5.0f, 0, 0);
  const double r2 = static_cast<double>(std::sqrt(2.0f));
  expect_vec(cuvec3_normalize(cuvec3(1, 0, 1)), 1.0 / r2, 0, 1.0 / r2, 0);
}

// Plain division would give 0 / 0 = NaN here, and expect_vec would reject it. A NaN in one
// component must clear the whole result, including the component that was 1.
TEST(VectorFunctions, NormalizeOfZeroOrNaNIsZero) {
  const double qnan = std::numeric_limits<double>::quiet_NaN();
  cuvec4 z;
  expect_vec(cuvec4_normalize(z), 0, 0, 0, 0);
  cuvec4 n(qnan, 1, 0, 0);
  expect_vec(cuvec4_normalize(n), 0, 0, 0, 0);
  expect_vec(cuvec2_normalize(cuvec2(0, 0)), 0, 0, 0, 0);
  expect_vec(cuvec3_normalize(cuvec3(0, qnan, 0)), 0, 0, 0, 0);
  expect_vec(cuvec2f_normalize(cuvec2f(std::numeric_limits<float>::quiet_NaN(), 0)), 0, 0, 0, 0);
}

// The result is (a.b / b.b) * b, so the length and sign of b cancel: for (3, 7) onto (-2, 0) it is
// -6 / 4 * -2 = 3. A zero b gives the zero vector instead of 0 / 0.
TEST(VectorFunctions, Projections) {
  cuvec4f a(1, 2, 3, 4);
  cuvec4f b(0, 0, 0, 2);
  expect_vec(cuvec4f_proj(a, b), 0, 0, 0, 4);
  cuvec4f z;
  expect_vec(cuvec4f_proj(a, z), 0, 0, 0, 0);
  expect_vec(cuvec3_proj(cuvec3(1, 2, 3), cuvec3(0, 0, 5)), 0, 0, 3, 0);
  expect_vec(cuvec3_proj(cuvec3(1, 2, 3), cuvec3()), 0, 0, 0, 0);
  expect_vec(cuvec2_proj(cuvec2(3, 7), cuvec2(-2, 0)), 3, 0, 0, 0);
  expect_vec(cuvec2f_proj(cuvec2f(3, 7), cuvec2f(0, 4)), 0, 7, 0, 0);
  cuvec4 c(1, 2, 3, 4);
  cuvec4 d(5, 0, 0, 0);
  expect_vec(cuvec4_proj(c, d), 1, 0, 0, 0);
}

// Dividing by a zero scalar or by a zero component is not intercepted: 1 / 0 is +infinity, -2 / 0
// is -infinity, and the other components of q stay ordinary quotients.
TEST(VectorFunctions, FloatDivisionByZeroFollowsIEEE) {
  const float finf = std::numeric_limits<float>::infinity();
  expect_vec(cuvec2f(1, -2) / 0.0f, finf, -finf, 0, 0);
  const cuvec4 q = 2.0 / cuvec4(1, 2, 4, 0);
  expect_vec(q, 2, 1, 0.5, std::numeric_limits<double>::infinity());
}

}  // namespace
