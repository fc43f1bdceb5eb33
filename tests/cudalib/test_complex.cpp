// The complex types in both precisions: layout, arithmetic, comparisons with
// NaN parts, predicates, argument, elementary functions and the self-tests.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "support/capture.hpp"
#include "support/process.hpp"
#include "vyncu_comp128.hpp"
#include "vyncu_comp64.hpp"

namespace {

using vyncuda::cmp::cucomp128;
using vyncuda::cmp::cucomp64;

// These checks run at compile time, so a virtual function, a third member or swapped parts stops
// the build before a test can run. The sizes leave room for exactly two doubles or two floats.
static_assert(sizeof(cucomp128) == 16 && sizeof(cucomp64) == 8, "two parts and nothing else");
static_assert(std::is_standard_layout<cucomp128>::value && std::is_trivially_copyable<cucomp128>::value,
              "cucomp128 is a plain value");
static_assert(std::is_standard_layout<cucomp64>::value && std::is_trivially_copyable<cucomp64>::value,
              "cucomp64 is a plain value");
static_assert(offsetof(cucomp128, x) == 0 && offsetof(cucomp128, y) == 8, "real part first");
static_assert(offsetof(cucomp64, x) == 0 && offsetof(cucomp64, y) == 4, "real part first");

// Stateless fixture: each TYPED_TEST is instantiated once for cucomp128 and once for cucomp64, so
// its expected values must hold in both precisions.
template <typename C>
class Complex : public testing::Test {};
using complex_types = testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(Complex, complex_types);

// Exact comparison after rounding the expectation to the part type: 0.6 is compared as the nearest
// float for cucomp64. A NaN part fails, and 0 equals -0, so tests that care about the sign of zero
// use signbit.
template <typename C>
void expect_parts(const C& z, double re, double im) {
  using T = typename C::value_type;
  EXPECT_EQ(z.x, static_cast<T>(re));
  EXPECT_EQ(z.y, static_cast<T>(im));
}

// The allowance is absolute near zero and relative for large parts: with tol 1e-14, a wanted 0 may
// be off by 1e-14 and a wanted 8 by 9e-14.
template <typename C>
void expect_near(const C& z, std::complex<double> want, double tol) {
  EXPECT_NEAR(z.x, want.real(), tol * (1 + std::abs(want.real())));
  EXPECT_NEAR(z.y, want.imag(), tol * (1 + std::abs(want.imag())));
}

// About 45 units of double epsilon and 17 of float epsilon; callers multiply this where rounding
// errors add up.
template <typename T>
double tolerance() {
  return std::is_same<T, double>::value ? 1e-14 : 2e-6;
}

TYPED_TEST(Complex, ConstructionAssignmentAndIndex) {
  using C = TypeParam;
  using T = typename C::value_type;
  expect_parts(C(), 0, 0);
  expect_parts(C(T(2.5)), 2.5, 0);
  expect_parts(C(T(1), T(-2)), 1, -2);
  C z(T(3), T(4));
  // The address comparison shows that assignment returns the object itself and not a copy.
  // Assigning a real must also clear the old imaginary part 4.
  EXPECT_EQ(&(z = T(7)), &z);
  expect_parts(z, 7, 0);
  const C w(T(5), T(6));
  EXPECT_EQ(&(z = w), &z);
  expect_parts(z, 5, 6);
  // There is no bounds check to rely on: index 0 is the real part and the other tested indices,
  // even -1 and 100, give the imaginary part.
  for (int i : {1, 2, -1, 100}) EXPECT_EQ(w[i], T(6)) << i;
  EXPECT_EQ(w[0], T(5));
  int im = 2;
  // The non-const index operator has to return a reference, so that the writes through 2 and 0
  // land in y and x.
  z[im] = T(9);
  int re = 0;
  z[re] = T(8);
  expect_parts(z, 8, 9);
}

TYPED_TEST(Complex, ArithmeticByTheTextbookFormulas) {
  using C = TypeParam;
  using T = typename C::value_type;
  const C a(T(1), T(1));
  const C b(T(1), T(-1));
  expect_parts(a + b, 2, 0);
  expect_parts(a - b, 0, 2);
  expect_parts(a * b, 2, 0);
  // Multiplying above and below by the conjugate of b gives (1 + i)(1 + i) / 2 = 2i / 2 = i.
  expect_parts(a / b, 0, 1);
  // 1*3 - 2*4 = -5 and 1*4 + 2*3 = 10; the next line divides the product by the same factor to get
  // 1 + 2i back.
  expect_parts(C(T(1), T(2)) * C(T(3), T(4)), -5, 10);
  expect_parts(C(T(-5), T(10)) / C(T(3), T(4)), 1, 2);
  expect_parts(-C(T(1), T(-2)), -1, 2);
  // Negation must flip the sign bit of zeros too. Computing 0 - x would give +0, which
  // expect_parts could not tell apart.
  const C nz = -C();
  EXPECT_TRUE(std::signbit(nz.x));
  EXPECT_TRUE(std::signbit(nz.y));
  // Division by complex zero has to yield a NaN result that isnan() reports.
  const C q = a / C();
  EXPECT_TRUE(q.isnan());
}

TYPED_TEST(Complex, MixedWithRealScalars) {
  using C = TypeParam;
  using T = typename C::value_type;
  const C z(T(1), T(2));
  expect_parts(z + T(3), 4, 2);
  expect_parts(z - T(3), -2, 2);
  expect_parts(z * T(3), 3, 6);
  expect_parts(z / T(2), 0.5, 1);
  expect_parts(T(3) + z, 4, 2);
  // The imaginary part changes sign when the complex number is subtracted: 5 - (1 + 2i) = 4 - 2i.
  expect_parts(T(5) - z, 4, -2);
  expect_parts(T(3) * z, 3, 6);
  expect_parts(T(2) / C(T(0), T(1)), 0, -2);
  // 5(3 - 4i) / 25 = 0.6 - 0.8i. Neither part is exact in binary, so the quotient must round to
  // the same value as the literal.
  expect_parts(T(5) / C(T(3), T(4)), 0.6, -0.8);
  expect_parts(z * 2, 2, 4);  // a scalar of another arithmetic type converts
}

TYPED_TEST(Complex, CompoundAssignments) {
  using C = TypeParam;
  using T = typename C::value_type;
  C a(T(1), T(2));
  // The reference product is taken first because a *= a reads the object it writes. Storing the
  // new x = -3 before computing y would give y = -12 instead of 4.
  const C sq = a * a;
  EXPECT_EQ(&(a *= a), &a);
  EXPECT_EQ(a, sq);
  C b(T(3), T(4));
  // The same aliasing for division: both operands must be read before either part is stored, or b
  // / b is not 1.
  EXPECT_EQ(&(b /= b), &b);
  expect_parts(b, 1, 0);
  C c(T(1), T(2));
  EXPECT_EQ(&(c += C(T(1), T(1))), &c);
  expect_parts(c, 2, 3);
  EXPECT_EQ(&(c -= C(T(1), T(1))), &c);
  expect_parts(c, 1, 2);
  // Adding or subtracting a real touches the real part alone, while *= and /= with a real scale
  // both parts.
  EXPECT_EQ(&(c += T(2)), &c);
  expect_parts(c, 3, 2);
  EXPECT_EQ(&(c -= T(2)), &c);
  expect_parts(c, 1, 2);
  EXPECT_EQ(&(c *= T(4)), &c);
  expect_parts(c, 4, 8);
  EXPECT_EQ(&(c /= T(4)), &c);
  expect_parts(c, 1, 2);
  C d(T(1), T(2));
  d *= C(T(3), T(4));
  expect_parts(d, -5, 10);
  d /= C(T(3), T(4));
  expect_parts(d, 1, 2);
}

// Real parts are compared first and imaginary parts count only on a tie, so (2, 0) is greater than
// (1, 5).
TYPED_TEST(Complex, LexicographicComparisonsWithNaNParts) {
  using C = TypeParam;
  using T = typename C::value_type;
  const T qnan = std::numeric_limits<T>::quiet_NaN();
  EXPECT_TRUE(C(T(1), T(2)) > C(T(1), T(1)));
  EXPECT_TRUE(C(T(2), T(0)) > C(T(1), T(5)));
  EXPECT_TRUE(C(T(1), T(5)) < C(T(2), T(0)));
  EXPECT_TRUE(C(T(1), T(1)) >= C(T(1), T(1)));
  EXPECT_TRUE(C(T(1), T(1)) <= C(T(1), T(1)));
  EXPECT_FALSE(C(T(1), T(1)) > C(T(1), T(1)));
  EXPECT_TRUE(C(T(0), T(0)) == C(T(-0.0), T(-0.0)));
  EXPECT_TRUE(C(T(1), T(2)) != C(T(1), T(3)));

  // 2 > 1 settles this before the NaN is looked at. In the next lines the real parts tie, the NaN
  // decides, and the ordering comparisons are false.
  EXPECT_TRUE(C(T(2), qnan) > C(T(1), T(0)));
  EXPECT_FALSE(C(T(1), qnan) > C(T(1), T(0)));
  EXPECT_FALSE(C(T(1), qnan) < C(T(1), T(0)));
  EXPECT_FALSE(C(T(1), qnan) == C(T(1), qnan));
  EXPECT_TRUE(C(T(1), qnan) != C(T(1), qnan));
  // A value with a NaN part is not even >= itself, so >= cannot be written as the negation of <.
  EXPECT_FALSE(C(T(1), qnan) >= C(T(1), qnan));
  // A NaN real part is neither greater than nor equal to another, so the four ordering operators
  // must be false with the NaN on either side.
  const C n(qnan, T(0));
  const C one(T(1), T(0));
  EXPECT_FALSE(n > one);
  EXPECT_FALSE(n < one);
  EXPECT_FALSE(n >= one);
  EXPECT_FALSE(n <= one);
  EXPECT_FALSE(one > n);
  EXPECT_FALSE(one < n);
  EXPECT_FALSE(one >= n);
  EXPECT_FALSE(one <= n);
}

TYPED_TEST(Complex, Predicates) {
  using C = TypeParam;
  using T = typename C::value_type;
  const T qnan = std::numeric_limits<T>::quiet_NaN();
  const T big = std::numeric_limits<T>::max();
  const T infty = std::numeric_limits<T>::infinity();
  // Zero of either sign counts as zero; a NaN part does not.
  EXPECT_TRUE(C(T(-0.0), T(-0.0)).iszero());
  EXPECT_FALSE(C(T(0), qnan).iszero());
  EXPECT_TRUE(C(infty, T(0)).isinf());
  EXPECT_TRUE(C(T(0), -infty).isinf());
  EXPECT_FALSE(C(qnan, T(0)).isinf());
  // The largest finite parts must not count as infinite. A predicate that went through mag() would
  // overflow and answer true.
  EXPECT_FALSE(C(big, -big).isinf());
  EXPECT_TRUE(C(T(0), qnan).isnan());
  EXPECT_FALSE(C(infty, T(0)).isnan());
  // isreal() asks for an imaginary part equal to zero, which -0 satisfies and NaN does not;
  // isimag() asks the same of the real part.
  EXPECT_TRUE(C(T(3), T(-0.0)).isreal());
  EXPECT_FALSE(C(T(3), qnan).isreal());
  EXPECT_TRUE(C(T(-0.0), T(3)).isimag());
  EXPECT_FALSE(C(qnan, T(3)).isimag());
}

TYPED_TEST(Complex, ArgumentMagnitudeAndConjugate) {
  using C = TypeParam;
  using T = typename C::value_type;
  using vyncuda::cmp::abs;
  using vyncuda::cmp::arg;
  const double pi = vyncuda::pi;
  EXPECT_EQ(arg(C(T(1), T(0))), T(0));
  EXPECT_NEAR(arg(C(T(0), T(1))), pi / 2, tolerance<T>());
  EXPECT_NEAR(arg(C(T(-1), T(0))), pi, tolerance<T>() * 4);
  // Angles lie in [0, 2 pi): atan2 gives -pi/2 for -i, and adding 2 pi makes it 3 pi/2.
  EXPECT_NEAR(arg(C(T(0), T(-1))), 3 * pi / 2, tolerance<T>() * 4);
  EXPECT_EQ(arg(C()), T(0));
  // A NaN part gives angle 0 instead of spreading into the result.
  EXPECT_EQ(arg(C(std::numeric_limits<T>::quiet_NaN(), T(1))), T(0));
  // -0 is not below zero, so 2 pi is not added and the -0 from atan2 comes through. The equality
  // check alone would also accept +0, hence the signbit check.
  const T a = arg(C(T(1), T(-0.0)));
  EXPECT_EQ(a, T(0));
  EXPECT_TRUE(std::signbit(a));
  EXPECT_EQ(C(T(1), T(1)).arg(), arg(C(T(1), T(1))));

  EXPECT_EQ(abs(C(T(3), T(4))), T(5));
  EXPECT_EQ(C(T(3), T(4)).mag(), T(5));
  EXPECT_EQ(C(T(-3), T(4)).abs(), T(5));
  expect_parts(vyncuda::cmp::conj(C(T(3), T(4))), 3, -4);
  expect_parts(C(T(3), T(4)).conj(), 3, -4);
  EXPECT_EQ(vyncuda::cmp::real(C(T(3), T(4))), T(3));
  EXPECT_EQ(vyncuda::cmp::imag(C(T(3), T(4))), T(4));
}

TEST(ComplexArgument, DoubleAddsTwoPiInDouble) {
  // Exact equality pins the order of work: atan2 in double, then 2 pi added in double. The second
  // value is already positive and stays as atan2 returns it.
  EXPECT_EQ(cucomp128(0, -1).arg(), std::atan2(-1.0, 0.0) + 6.283185307179587);
  EXPECT_EQ(cucomp128(-1, 0).arg(), std::atan2(0.0, -1.0));
}

TEST(ComplexArgument, FloatWidensTheSinglePrecisionAngle) {
  // The angle is computed in float, widened to double for the addition and rounded once at the
  // end. Adding in float could change the last bit.
  const float want = static_cast<float>(static_cast<double>(std::atan2(-1.0f, 0.0f)) + 6.283185307179587);
  EXPECT_EQ(cucomp64(0, -1).arg(), want);
  EXPECT_EQ(cucomp64(-1, 0).arg(), std::atan2(0.0f, -1.0f));
}

TYPED_TEST(Complex, LogarithmAndPower) {
  using C = TypeParam;
  using T = typename C::value_type;
  using vyncuda::cmp::log;
  using vyncuda::cmp::pow;
  expect_parts(log(C(T(1))), 0, 0);
  const C lm1 = log(C(T(-1)));
  // The magnitude of -1 is exactly 1, so its logarithm must be exactly 0.
  EXPECT_EQ(lm1.x, T(0));
  EXPECT_EQ(lm1.y, static_cast<T>(std::atan2(0.0, -1.0)));  // pi, not -pi
  // The logarithm of zero is minus infinity with angle 0, not NaN.
  const C l0 = log(C());
  EXPECT_TRUE(std::isinf(l0.x) && l0.x < 0);
  EXPECT_EQ(l0.y, T(0));
  // std::log would give -pi/2 here. Direct comparison with std::log works only where the imaginary
  // part is not negative, as for 2 + 3i below.
  const C lmi = log(C(T(0), T(-1)));
  EXPECT_NEAR(lmi.y, 3 * vyncuda::pi / 2, tolerance<T>() * 4);  // in [0, 2 pi)
  expect_near(log(C(T(2), T(3))), std::log(std::complex<double>(2, 3)), tolerance<T>());

  // A zero base gives 0 even for exponent 0, and so does a NaN base with exponent 0; std::pow on
  // reals returns 1 in both cases.
  expect_parts(pow(C(), C()), 0, 0);
  expect_parts(pow(C(), C(T(2), T(1))), 0, 0);
  expect_parts(pow(C(std::numeric_limits<T>::quiet_NaN()), C()), 0, 0);
  const C z(T(1.5), T(-0.5));
  expect_near(pow(z, C(T(1))), std::complex<double>(1.5, -0.5), tolerance<T>() * 4);
  expect_near(pow(C(T(2)), C(T(3))), std::complex<double>(8, 0), tolerance<T>() * 8);
  // (1.5 - 0.5i) squared is 2.25 - 0.25 - 1.5i = 2 - 1.5i. The angle of z is close to 2 pi, but a
  // whole exponent turns the added 2 pi into full turns.
  expect_near(pow(z, T(2)), std::complex<double>(2, -1.5), tolerance<T>() * 8);
  // i to the power i is exp(i * i pi/2) = exp(-pi/2), about 0.208 and real.
  expect_near(pow(C(T(0), T(1)), C(T(0), T(1))), std::complex<double>(std::exp(-vyncuda::pi / 2), 0),
              tolerance<T>() * 4);
}

TYPED_TEST(Complex, ExponentialAndTrigonometricFunctions) {
  using C = TypeParam;
  using T = typename C::value_type;
  const double tol = tolerance<T>() * 8;
  const std::complex<double> samples[] = {{0.3, 0.0}, {0.0, 0.7}, {0.5, -1.25}, {-2.0, 0.4}};
  for (const std::complex<double>& s : samples) {
    const C z(static_cast<T>(s.real()), static_cast<T>(s.imag()));
    // The reference argument is rebuilt from the stored parts. Using the double sample would
    // charge the rounding of 0.3 to float against the cucomp64 functions.
    const std::complex<double> w(z.x, z.y);
    expect_near(vyncuda::cmp::exp(z), std::exp(w), tol);
    expect_near(vyncuda::cmp::sin(z), std::sin(w), tol);
    expect_near(vyncuda::cmp::cos(z), std::cos(w), tol);
    expect_near(vyncuda::cmp::tan(z), std::tan(w), tol);
    expect_near(vyncuda::cmp::cosh(z), std::cosh(w), tol);
    expect_near(vyncuda::cmp::sinh(z), std::sinh(w), tol);
    expect_near(vyncuda::cmp::tanh(z), std::tanh(w), tol);
  }
  const C e = vyncuda::cmp::exp(C(T(1), T(0)));
  // The expectation calls std::exp in the part type, so the real part must match bit for bit when
  // the imaginary part is zero.
  EXPECT_EQ(e.x, static_cast<T>(std::exp(static_cast<T>(1))));
  EXPECT_EQ(e.y, T(0));
}

TYPED_TEST(Complex, ComplexSign) {
  using C = TypeParam;
  using T = typename C::value_type;
  // The complex sign is z divided by its magnitude: (3 + 4i) / 5.
  const C s = vyncuda::cmp::csgn(C(T(3), T(4)));
  EXPECT_EQ(s.x, T(3) / T(5));
  EXPECT_EQ(s.y, T(4) / T(5));
  // Zero and NaN have no direction; the result is 0 where a plain division would give NaN.
  expect_parts(vyncuda::cmp::csgn(C()), 0, 0);
  expect_parts(vyncuda::cmp::csgn(C(std::numeric_limits<T>::quiet_NaN(), T(1))), 0, 0);
  expect_parts(vyncuda::cmp::csgn(C(T(-2))), -1, 0);
}

// The magnitude squares its parts without scaling: 1e155 squared exceeds the double range, 1e20
// squared the float range, and 1e-170 squared underflows to 0. Switching to a hypot-style formula
// would fail here.
TEST(ComplexMagnitude, PlainFormulaOverflows) {
  EXPECT_TRUE(std::isinf(cucomp128(1e155, 0).mag()));
  EXPECT_TRUE(std::isinf(cucomp64(1e20f, 0).mag()));
  EXPECT_EQ(cucomp128(1e-170, 0).mag(), 0.0);
}

TEST(TestCucomp, SelfTestReports) {
  EXPECT_EQ(vyntest::captured_stdout(vyncuda::cmp::test_cucomp128_1), vyntest::expected_output("test_cucomp128_1"));
  EXPECT_EQ(vyntest::captured_stdout(vyncuda::cmp::test_cucomp64_1), vyntest::expected_output("test_cucomp64_1"));
}

TEST(TestCucomp, ThroughTheRunner) {
  // The runner is a separate program, so a build without it skips this test instead of failing.
  if (!vyntest::selftest_runner_built()) GTEST_SKIP() << "self-test runner not built";
  for (const char* name : {"test_cucomp128_1", "test_cucomp64_1"}) {
    const vyntest::run_result r = vyntest::run_selftest_runner({name});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, vyntest::expected_output(name)) << name;
  }
}

}  // namespace
