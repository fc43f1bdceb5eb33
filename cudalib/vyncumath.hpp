// Scalar helpers of the support library, for host and device code: absolute
// values, a modulo that stays non-negative for positive moduli, integer
// division rounding toward negative infinity, NaN-aware minimum and maximum,
// the polar angle of a 2-D point in [0, 2 pi), and azimuth and elevation of a
// 3-D direction.
//
// fabs, min and max share their names with standard functions. They live in
// namespace vyncuda only, so calls spelled std::fabs, ::fabs, fabsf, sqrtf and
// the like keep the library's meaning everywhere. Inside namespace vyncuda an
// unqualified fabs, min or max finds these first; the overloads below are
// chosen so that such a call still compiles to what it meant:
//   - fabs(float) is this library's (it keeps -0 and NaN as they are, where the
//     standard one clears the sign); fabs(double) forwards to the standard
//     function instead of narrowing its argument to float;
//   - min and max give the standard results for every ordered pair and differ
//     only where a NaN is involved (the other argument wins) and in which of two
//     equal values comes back (visible only for +0 and -0).
#pragma once

#include <math.h>

#include <type_traits>

#include "vyncu_cuda.hpp"
#include "vynculib3.hpp"

namespace vyncuda {

// -x if x < 0, else x: -0 and NaN come back unchanged.
__host__ __device__ inline double dabs(const double& x) { return x < 0 ? -x : x; }
__host__ __device__ inline float fabs(const float& x) { return x < 0 ? -x : x; }
// The standard absolute value, so that fabs on a double inside this namespace
// is not silently narrowed to the float form above.
__host__ __device__ inline double fabs(const double& x) { return ::fabs(x); }

// r = the remainder with the sign of x (fmod, or % for integers); r + m when
// r < 0, else r. Results lie in [0, m) for positive m; a negative modulus
// goes through the same formula (mod(-5, -3) is -5). An integer modulus of 0
// is outside the contract.
__host__ __device__ inline double mod(const double& x, const double& m) {
  const double r = ::fmod(x, m);
  return r < 0 ? r + m : r;
}
__host__ __device__ inline float mod(const float& x, const float& m) {
  const float r = ::fmodf(x, m);
  return r < 0 ? r + m : r;
}
// b = -1 always leaves remainder 0; it is answered directly because the
// hardware division of the most negative value by -1 traps.
__host__ __device__ inline int mod(const int& a, const int& b) {
  if (b == -1) return 0;
  const int r = a % b;
  return r < 0 ? r + b : r;
}
__host__ __device__ inline long mod(const long& a, const long& b) {
  if (b == -1) return 0;
  const long r = a % b;
  return r < 0 ? r + b : r;
}

namespace mathdetail {

// Floor division for a signed integer type; 0 when b is 0.
template <typename I>
__host__ __device__ I truediv(const I& a, const I& b) {
  if (b == 0) return 0;
  if (b == -1) {
    // The quotient of the most negative value by -1 does not fit; it wraps to
    // that value, as a negation in two's complement does, instead of trapping.
    using U = typename std::make_unsigned<I>::type;
    const I largest = static_cast<I>(static_cast<U>(~static_cast<U>(0)) >> 1);
    return a < -largest ? a : -a;
  }
  const I q = a / b;
  // Truncation rounds toward zero; step down when the signs differ and the
  // division is inexact. This equals -((|a| - 1) / |b|) - 1 without forming
  // |a| or |b|, which overflow for the most negative value.
  const I r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace mathdetail

// a / b rounded toward negative infinity; 0 when b is 0.
__host__ __device__ inline int truediv(const int& a, const int& b) { return mathdetail::truediv(a, b); }
__host__ __device__ inline long truediv(const long& a, const long& b) { return mathdetail::truediv(a, b); }

// NaN-aware minimum and maximum, used for double and float: a NaN argument
// loses to the other one; otherwise min is b when b < a, else a, and max is
// a when a > b, else b (so min(+0, -0) is +0 and max(+0, -0) is -0). The NaN
// test is x != x, so other ordered types get plain std::min / std::max results.
template <typename T>
__host__ __device__ T min(const T& a, const T& b) {
  if (b != b) return a;
  if (a != a) return b;
  return b < a ? b : a;
}
template <typename T>
__host__ __device__ T max(const T& a, const T& b) {
  if (b != b) return a;
  if (a != a) return b;
  return a > b ? a : b;
}

// Polar angle of (b, a) in [0, 2 pi): atan2(a, b), the first argument being
// the ordinate, plus 2 pi when negative; 0 when the radius is 0 or NaN.
__host__ __device__ inline double arg(const double& a, const double& b) {
  const double r = ::sqrt(a * a + b * b);
  if (!(r > 0)) return 0;
  const double t = ::atan2(a, b);
  return t < 0 ? t + 2.0 * pi : t;
}

// The same with a float radius and atan2f; the float angle is widened before
// the double 2 pi is added.
__host__ __device__ inline double argf(const float& a, const float& b) {
  const float r = ::sqrtf(a * a + b * b);
  if (!(r > 0)) return 0;
  const double t = static_cast<double>(::atan2f(a, b));
  return t < 0 ? t + 2.0 * pi : t;
}

// Azimuth measured from +y towards +x, in [0, 2 pi), and elevation above the
// x-y plane. A zero (or NaN) direction gives 0 and 0; a direction along the
// z axis gives azimuth 0 and elevation +pi/2 or -pi/2. Each result is stored
// only where its pointer is non-null.
__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
  double a = 0;
  double e = 0;
  const double r = ::sqrt(z * z + (y * y + x * x));
  if (r > 0) {
    const double rho = ::sqrt(y * y + x * x);
    if (rho > 0) {
      a = arg(x, y);
      e = ::atan(z / rho);
    } else {
      e = z > 0 ? pi / 2.0 : -pi / 2.0;
    }
  }
  if (az != nullptr) *az = a;
  if (el != nullptr) *el = e;
}

__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
  get_azel(x, y, z, &az, &el);
}

__host__ __device__ inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
  float a = 0;
  float e = 0;
  const float r = ::sqrtf(z * z + (y * y + x * x));
  if (r > 0) {
    const float rho = ::sqrtf(y * y + x * x);
    if (rho > 0) {
      a = static_cast<float>(argf(x, y));
      e = ::atanf(z / rho);
    } else {
      e = z > 0 ? pif / 2.0f : -pif / 2.0f;
    }
  }
  az = a;
  el = e;
}

// Prints "pi = 3.1415926535897936", the library's pi.
void test_vyncumath1();

}  // namespace vyncuda
