// Scalar helpers: absolute values, mod, floor division, NaN-aware min and
// max, polar angles, azimuth and elevation, the pi self-test, and that the
// helpers leave the standard functions of the same names alone.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "support/capture.hpp"
#include "support/process.hpp"
#include "vyncumath.hpp"

// Code in the library's own namespace, calling maths functions the way the
// geometry does: unqualified.
namespace vyncuda {
namespace namecheck {

// Lookup for these unqualified calls works outward from namecheck through vyncuda and stops at the
// first scope that declares the name. Library functions can therefore hide the global ones, and
// qualifying the calls would defeat the check.
float call_sqrtf(float x) { return sqrtf(x); }
float call_fabsf(float x) { return fabsf(x); }
float call_acosf(float x) { return acosf(x); }
// The library has a float fabs; if that were the one chosen here, the argument would be narrowed
// without an error.
double call_fabs(double x) { return fabs(x); }
// With just the float and double forms of min in view, an int call would be ambiguous, so the fact
// that this compiles is part of the test.
int call_min(int a, int b) { return min(a, b); }
int call_max(int a, int b) { return max(a, b); }
long call_min(long a, long b) { return min(a, b); }

}  // namespace namecheck
}  // namespace vyncuda

namespace {

using vyncuda::pi;

const double dnan = std::numeric_limits<double>::quiet_NaN();
const float fnan = std::numeric_limits<float>::quiet_NaN();

// Neither -0.0 nor NaN is below zero, so both come back with their sign bit as it was. The sign
// has to be read with signbit because -0.0 == 0.0 holds and NaN equals nothing.
TEST(Abs, MinusXBelowZeroOtherwiseXUnchanged) {
  EXPECT_EQ(vyncuda::dabs(-3.5), 3.5);
  EXPECT_EQ(vyncuda::dabs(2.0), 2.0);
  EXPECT_EQ(vyncuda::fabs(-3.5f), 3.5f);
  EXPECT_TRUE(std::signbit(vyncuda::dabs(-0.0)));
  EXPECT_TRUE(std::signbit(vyncuda::fabs(-0.0f)));
  EXPECT_TRUE(std::signbit(vyncuda::dabs(-dnan)));
  EXPECT_TRUE(std::signbit(vyncuda::fabs(-fnan)));
  EXPECT_TRUE(std::isnan(vyncuda::dabs(dnan)));
}

TEST(NameCapture, StandardFunctionsKeepTheirResults) {
  // The standard forms clear the sign of -0 and NaN; this library's fabs does not.
  EXPECT_FALSE(std::signbit(std::fabs(-0.0f)));
  EXPECT_FALSE(std::signbit(::fabsf(-0.0f)));
  EXPECT_FALSE(std::signbit(std::fabs(-fnan)));
  EXPECT_FALSE(std::signbit(std::fabs(-0.0)));
  EXPECT_EQ(std::fabs(-0.1), 0.1);
  // std::min and std::max keep their own NaN and tie behaviour.
  EXPECT_TRUE(std::isnan(std::min(dnan, 3.0)));
  // std::max returns its first argument unless that is less than the second. A NaN in first place
  // therefore stays, and 0.0 against -0.0 is a tie that keeps the first.
  EXPECT_TRUE(std::isnan(std::max(fnan, 3.0f)));
  EXPECT_FALSE(std::signbit(std::max(0.0, -0.0)));
  EXPECT_EQ(std::min(2, 3), 2);
}

TEST(NameCapture, UnqualifiedCallsInsideTheNamespaceReachTheLibrary) {
  EXPECT_EQ(vyncuda::namecheck::call_sqrtf(2.0f), std::sqrt(2.0f));
  EXPECT_EQ(vyncuda::namecheck::call_acosf(0.3f), std::acos(0.3f));
  EXPECT_FALSE(std::signbit(vyncuda::namecheck::call_fabsf(-0.0f)));
  EXPECT_EQ(vyncuda::namecheck::call_fabsf(-1.25f), 1.25f);
  // A double stays a double: 0.1 narrowed to float would come back as 0.100000001.
  EXPECT_EQ(vyncuda::namecheck::call_fabs(-0.1), 0.1);
  // 1e300 is far beyond the float range, so a detour through float could not return it.
  EXPECT_EQ(vyncuda::namecheck::call_fabs(-1e300), 1e300);
  EXPECT_FALSE(std::signbit(vyncuda::namecheck::call_fabs(-0.0)));
  // Ordered integers get the usual minimum and maximum.
  EXPECT_EQ(vyncuda::namecheck::call_min(2, -3), -3);
  EXPECT_EQ(vyncuda::namecheck::call_max(2, -3), 2);
  // Both values exceed 32 bits and differ by one, so narrowing to int or rounding to float would
  // show.
  EXPECT_EQ(vyncuda::namecheck::call_min(10000000000L, 9999999999L), 9999999999L);
}

// The results follow from the C++ remainder with the modulus added when that remainder is
// negative. So -1 % 5 = -1 becomes 4, and -5 % -3 = -2 becomes -5. A remainder of zero stays zero,
// as for -10 and 5, and the floating forms act alike: -2.5 + 5 = 2.5.
TEST(Mod, Table) {
  EXPECT_EQ(vyncuda::mod(-1, 5), 4);
  EXPECT_EQ(vyncuda::mod(7, 5), 2);
  EXPECT_EQ(vyncuda::mod(5, -3), 2);
  EXPECT_EQ(vyncuda::mod(-5, -3), -5);  // a negative modulus takes the same formula
  EXPECT_EQ(vyncuda::mod(0, 5), 0);
  EXPECT_EQ(vyncuda::mod(-10, 5), 0);
  EXPECT_EQ(vyncuda::mod(-7.5, 5.0), 2.5);
  EXPECT_EQ(vyncuda::mod(7.5, 5.0), 2.5);
  EXPECT_EQ(vyncuda::mod(-7.5f, 5.0f), 2.5f);
  EXPECT_EQ(vyncuda::mod(-0.25f, 1.0f), 0.75f);
  EXPECT_EQ(vyncuda::mod(10000000000L, 7000000000L), 3000000000L);
  EXPECT_EQ(vyncuda::mod(-10000000001L, 5000000000L), 4999999999L);
}

// The quotient INT_MIN / -1 does not fit in an int, which makes even the % operator undefined in
// C++, and x86 division traps on it. Any change to mod must keep this pair away from the plain
// operator.
TEST(Mod, MinusOneModulusOfTheMostNegativeValueIsZero) {
  EXPECT_EQ(vyncuda::mod(INT_MIN, -1), 0);
  EXPECT_EQ(vyncuda::mod(LONG_MIN, -1L), 0L);
  EXPECT_EQ(vyncuda::mod(7, -1), 0);
}

struct div_case {
  int a, b, want;
};

// C++ division truncates, so -7 / 2 has to be lowered from -3 to -4, while exact quotients such as
// -6 / 2 must not be lowered. A zero divisor yields 0. The extreme pairs check that the correction
// does not overflow: INT_MIN / INT_MAX lies just below -1 and gives -2.
TEST(Truediv, Table) {
  const div_case cases[] = {
      {7, 2, 3},   {-7, 2, -4},  {-6, 2, -3}, {6, -2, -3},        {0, -2, 0},           {-7, -2, 3},
      {5, 0, 0},   {-1, 3, -1},  {1, -3, -1}, {INT_MIN, 1, INT_MIN}, {INT_MAX, INT_MIN, -1}, {INT_MIN, INT_MAX, -2},
      {INT_MIN, 2, INT_MIN / 2}, {-1, INT_MIN, 0},
  };
  for (const div_case& c : cases) EXPECT_EQ(vyncuda::truediv(c.a, c.b), c.want) << c.a << " / " << c.b;
  // The true quotient is -3000000000.2, so the floor is one lower; both operand and result need 64
  // bits.
  EXPECT_EQ(vyncuda::truediv(-15000000001L, 5L), -3000000001L);
  EXPECT_EQ(vyncuda::truediv(15000000001L, -5L), -3000000001L);
  EXPECT_EQ(vyncuda::truediv(-15000000000L, 5L), -3000000000L);
  EXPECT_EQ(vyncuda::truediv(7L, 0L), 0L);
}

TEST(Truediv, IsTheFloorOfTheQuotient) {
  for (int a = -25; a <= 25; ++a)
    for (int b = -7; b <= 7; ++b) {
      if (b == 0) continue;
      // The operands are small enough that whole quotients are exact in double, so floor gives a
      // reliable reference.
      const int want = static_cast<int>(std::floor(static_cast<double>(a) / b));
      EXPECT_EQ(vyncuda::truediv(a, b), want) << a << " / " << b;
      EXPECT_EQ(vyncuda::truediv(static_cast<long>(a), static_cast<long>(b)), want) << a << " / " << b;
      // and mod is the matching remainder for positive moduli
      if (b > 0) {
        // For a = -7 and b = 2 the floor is -4 and the remainder -7 + 8 = 1. Negative moduli are
        // left out because mod does not match the floor there: mod(-5, -3) is -5, while -5 - (-3)
        // * 1 is -2.
        EXPECT_EQ(vyncuda::mod(a, b), a - b * want) << a << " mod " << b;
      }
    }
}

// Negating the most negative value has no representable result, so it is expected back unchanged.
// Other dividends are simply negated, including INT_MAX, whose negative does fit.
TEST(Truediv, MostNegativeByMinusOneWrapsInsteadOfTrapping) {
  EXPECT_EQ(vyncuda::truediv(INT_MIN, -1), INT_MIN);
  EXPECT_EQ(vyncuda::truediv(LONG_MIN, -1L), LONG_MIN);
  EXPECT_EQ(vyncuda::truediv(INT_MAX, -1), -INT_MAX);
  EXPECT_EQ(vyncuda::truediv(-9, -1), 9);
  EXPECT_EQ(vyncuda::truediv(LONG_MAX, -1L), -LONG_MAX);
}

template <typename T>
class MinMax : public testing::Test {};
using float_types = testing::Types<double, float>;
TYPED_TEST_SUITE(MinMax, float_types);

TYPED_TEST(MinMax, NaNLosesAndSignedZerosFollowTheComparison) {
  using T = TypeParam;
  const T qnan = std::numeric_limits<T>::quiet_NaN();
  const T three = 3;
  // Comparisons with NaN are false, so a single ternary would return whichever argument sits in
  // one fixed place. Trying both orders catches that; NaN may come out just when both arguments
  // are NaN.
  EXPECT_EQ(vyncuda::min(qnan, three), three);
  EXPECT_EQ(vyncuda::min(three, qnan), three);
  EXPECT_EQ(vyncuda::max(qnan, three), three);
  EXPECT_EQ(vyncuda::max(three, qnan), three);
  EXPECT_TRUE(std::isnan(vyncuda::min(qnan, qnan)));
  EXPECT_TRUE(std::isnan(vyncuda::max(qnan, qnan)));
  const T pz = 0;
  const T nz = -pz;
  // On a tie min returns its first argument and max its second, which is visible only with zeros
  // of opposite sign. EXPECT_EQ would treat the two zeros as equal, hence signbit.
  EXPECT_FALSE(std::signbit(vyncuda::min(pz, nz)));
  EXPECT_TRUE(std::signbit(vyncuda::min(nz, pz)));
  EXPECT_TRUE(std::signbit(vyncuda::max(pz, nz)));
  EXPECT_FALSE(std::signbit(vyncuda::max(nz, pz)));
  EXPECT_EQ(vyncuda::min(T(2), T(-1)), T(-1));
  EXPECT_EQ(vyncuda::max(T(2), T(-1)), T(2));
  const T big = std::numeric_limits<T>::infinity();
  EXPECT_EQ(vyncuda::min(-big, T(1)), -big);
  EXPECT_EQ(vyncuda::max(big, qnan), big);
}

TEST(Arg, PolarAngleOfTheFirstArgumentAsOrdinate) {
  EXPECT_EQ(vyncuda::arg(0.0, 0.0), 0.0);
  // The standard atan2(0.0, -0.0) is pi, so a zero vector has to be caught before the angle is
  // computed. A NaN argument also ends as 0.
  EXPECT_EQ(vyncuda::arg(0.0, -0.0), 0.0);
  EXPECT_EQ(vyncuda::arg(dnan, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(vyncuda::arg(1.0, 0.0), pi / 2);
  EXPECT_DOUBLE_EQ(vyncuda::arg(-1.0, 0.0), 3 * pi / 2);
  EXPECT_DOUBLE_EQ(vyncuda::arg(0.0, -1.0), pi);
  EXPECT_EQ(vyncuda::arg(0.0, 1.0), 0.0);
  // Negative angles from atan2 are moved up by one full turn, so -pi / 2 becomes 3 pi / 2.
  EXPECT_EQ(vyncuda::arg(-1.0, 0.0), std::atan2(-1.0, 0.0) + 6.283185307179587);
  EXPECT_DOUBLE_EQ(vyncuda::arg(-1.0, 1.0), 7 * pi / 4);
  // Just below the positive axis the sum t + 2 pi rounds up to 2 pi itself.
  EXPECT_EQ(vyncuda::arg(-1e-300, 1.0), 2 * pi);
}

// The angle is computed in float, but the turn is added in double and a double is returned. Adding
// in float, or calling the double atan2, would change low bits that these exact comparisons see.
TEST(Arg, SinglePrecisionAngleWidenedBeforeTwoPiIsAdded) {
  EXPECT_EQ(vyncuda::argf(0.0f, 0.0f), 0.0);
  EXPECT_EQ(vyncuda::argf(fnan, 0.0f), 0.0);
  EXPECT_EQ(vyncuda::argf(1.0f, 0.0f), static_cast<double>(std::atan2(1.0f, 0.0f)));
  EXPECT_EQ(vyncuda::argf(-1.0f, 0.0f), static_cast<double>(std::atan2(-1.0f, 0.0f)) + 6.283185307179587);
  EXPECT_EQ(vyncuda::argf(0.0f, -1.0f), static_cast<double>(std::atan2(0.0f, -1.0f)));
}

struct azel_case {
  double x, y, z, az, el;
};

// Azimuth is atan2(x, y), measured from the +y axis towards +x, so (0, 1, 0) gives 0 and (1, 0, 0)
// gives pi / 2. Elevation is the arctangent of z over the horizontal length. When that length is
// zero, the sign of z picks plus or minus pi / 2, and the zero vector gives 0 for both.
TEST(GetAzel, Table) {
  const double half = 1.5707963267948968;  // the library's pi / 2
  const azel_case cases[] = {
      {1, 0, 0, std::atan2(1.0, 0.0), 0},
      {0, 1, 0, 0, 0},
      {0, -1, 0, std::atan2(0.0, -1.0), 0},
      {0, 0, -2, 0, -half},
      {0, 0, 3, 0, half},
      {0, 0, 0, 0, 0},
      {dnan, 0, 0, 0, 0},
      {1, 1, std::sqrt(2.0), std::atan2(1.0, 1.0), std::atan(std::sqrt(2.0) / std::sqrt(2.0))},
      {-1, 0, -1, std::atan2(-1.0, 0.0) + 2 * pi, std::atan(-1.0)},
  };
  for (const azel_case& c : cases) {
    // The start value -9 is outside both result ranges, so an output left unwritten cannot pass
    // for a result.
    double az = -9;
    double el = -9;
    vyncuda::get_azel(c.x, c.y, c.z, &az, &el);
    EXPECT_EQ(az, c.az) << c.x << ", " << c.y << ", " << c.z;
    EXPECT_EQ(el, c.el) << c.x << ", " << c.y << ", " << c.z;
    double raz = -9;
    double rel = -9;
    // The reference overload must give exactly the same values as the pointer one.
    vyncuda::get_azel(c.x, c.y, c.z, raz, rel);
    EXPECT_EQ(raz, c.az);
    EXPECT_EQ(rel, c.el);
  }
}

// Each output is optional on its own: a null pointer for one must not stop the other from being
// written. The last call has nothing to compare and passes by returning.
TEST(GetAzel, NullPointersAreSkipped) {
  double el = -9;
  vyncuda::get_azel(0.0, 0.0, -2.0, nullptr, &el);
  EXPECT_EQ(el, -1.5707963267948968);
  double az = -9;
  vyncuda::get_azel(1.0, 0.0, 0.0, &az, nullptr);
  EXPECT_DOUBLE_EQ(az, pi / 2);
  vyncuda::get_azel(1.0, 2.0, 3.0, nullptr, nullptr);
}

TEST(GetAzel, SinglePrecision) {
  float az = -9;
  float el = -9;
  vyncuda::get_azelf(0.0f, 0.0f, -2.0f, az, el);
  EXPECT_EQ(az, 0.0f);
  EXPECT_EQ(el, -1.57079637f);
  vyncuda::get_azelf(0.0f, 0.0f, 0.5f, az, el);
  EXPECT_EQ(el, 1.57079637f);
  vyncuda::get_azelf(0.0f, 0.0f, 0.0f, az, el);
  EXPECT_EQ(az, 0.0f);
  EXPECT_EQ(el, 0.0f);
  vyncuda::get_azelf(1.0f, 0.0f, 0.0f, az, el);
  // argf returns a double, so the float azimuth is that value rounded once.
  EXPECT_EQ(az, static_cast<float>(vyncuda::argf(1.0f, 0.0f)));
  EXPECT_EQ(el, 0.0f);
  vyncuda::get_azelf(-1.0f, 0.0f, 1.0f, az, el);
  // The full turn is added in double before the single rounding to float; -pi / 2 gives 3 pi / 2.
  EXPECT_EQ(az, static_cast<float>(static_cast<double>(std::atan2(-1.0f, 0.0f)) + 2 * pi));
  EXPECT_EQ(el, std::atan(1.0f));
}

TEST(TestVyncumath1, PrintsThePi) {
  EXPECT_EQ(vyntest::captured_stdout(vyncuda::test_vyncumath1), vyntest::expected_output("test_vyncumath1"));
}

// Repeats the check above through the separate runner, which must also exit with status 0. Without
// a built runner the test is skipped, not failed.
TEST(TestVyncumath1, ThroughTheRunner) {
  if (!vyntest::selftest_runner_built()) GTEST_SKIP() << "self-test runner not built";
  const vyntest::run_result r = vyntest::run_selftest_runner({"test_vyncumath1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, vyntest::expected_output("test_vyncumath1"));
}

}  // namespace
