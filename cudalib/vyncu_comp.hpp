// cucomp<T>: the one design behind the complex types cucomp128 (double
// parts) and cucomp64 (float parts), for host and device code alike.
//
// Two members, the real part x first and the imaginary part y second, and
// nothing else. Every operation is the direct textbook formula on the two
// parts in the type's precision: no scaling against overflow and no special
// cases, so infinities and NaNs come out as IEEE arithmetic makes them.
//
// The maths functions of the parts are always called as ::exp, ::sqrtf, ...:
// inside this namespace an unqualified exp would find the complex exp below.
#pragma once

#include <math.h>

#include "vyncu_cuda.hpp"
#include "vynculib3.hpp"

namespace vyncuda {
namespace cmp {

// Angle of (x, y) from the positive real axis in [0, 2 pi), all in double;
// 0 when the radius is zero, NaN, or its squares underflow.
__host__ __device__ inline double cucomp_arg_double(const double& x, const double& y) {
  const double r = ::sqrt(x * x + y * y);
  if (!(r > 0)) return 0;
  const double t = ::atan2(y, x);
  return t < 0 ? t + 2.0 * pi : t;
}

// What differs between the two precisions: the maths functions of the parts,
// the largest finite value, and how the argument is formed.
template <typename T>
struct cucomp_math;

template <>
struct cucomp_math<double> {
  static constexpr double largest = 1.7976931348623157e308;
  __host__ __device__ static double sqrt(const double& v) { return ::sqrt(v); }
  __host__ __device__ static double exp(const double& v) { return ::exp(v); }
  __host__ __device__ static double log(const double& v) { return ::log(v); }
  __host__ __device__ static void sincos(const double& v, double* s, double* c) { ::sincos(v, s, c); }
  __host__ __device__ static double arg(const double& x, const double& y) { return cucomp_arg_double(x, y); }
  // The imaginary part of log.
  __host__ __device__ static double log_arg(const double& x, const double& y) { return cucomp_arg_double(x, y); }
};

template <>
struct cucomp_math<float> {
  static constexpr float largest = 3.4028234663852886e38f;
  __host__ __device__ static float sqrt(const float& v) { return ::sqrtf(v); }
  __host__ __device__ static float exp(const float& v) { return ::expf(v); }
  __host__ __device__ static float log(const float& v) { return ::logf(v); }
  __host__ __device__ static void sincos(const float& v, float* s, float* c) { ::sincosf(v, s, c); }
  // Radius and angle in single precision; the angle is widened to double
  // before the double 2 pi is added, and the sum rounded to float.
  __host__ __device__ static float arg(const float& x, const float& y) {
    const float r = ::sqrtf(x * x + y * y);
    if (!(r > 0)) return 0;
    const double t = static_cast<double>(::atan2f(y, x));
    return static_cast<float>(t < 0 ? t + 2.0 * pi : t);
  }
  // log takes its imaginary part from the double-precision argument, rounded
  // to float; it can differ from arg() in the last bit.
  __host__ __device__ static float log_arg(const float& x, const float& y) {
    return static_cast<float>(cucomp_arg_double(x, y));
  }
};

template <typename T>
class cucomp {
 public:
  using value_type = T;

  T x;  // real part
  T y;  // imaginary part

  __host__ __device__ cucomp() : x(0), y(0) {}
  cucomp(const cucomp&) = default;
  __host__ __device__ cucomp(const T& re) : x(re), y(0) {}
  __host__ __device__ cucomp(const T& re, const T& im) : x(re), y(im) {}

  cucomp& operator=(const cucomp&) = default;
  __host__ __device__ cucomp& operator=(const T& re) {
    x = re;
    y = 0;
    return *this;
  }

  // Index 0 is the real part, every other index the imaginary part.
  __host__ __device__ T& operator[](int& i) { return i == 0 ? x : y; }
  __host__ __device__ const T& operator[](int const& i) const { return i == 0 ? x : y; }

  __host__ __device__ cucomp operator+(const cucomp& b) const { return cucomp(x + b.x, y + b.y); }
  __host__ __device__ cucomp operator-(const cucomp& b) const { return cucomp(x - b.x, y - b.y); }
  __host__ __device__ cucomp operator*(const cucomp& b) const { return cucomp(x * b.x - y * b.y, y * b.x + b.y * x); }
  // Straightforward formula; b = 0 gives infinities or NaNs.
  __host__ __device__ cucomp operator/(const cucomp& b) const {
    const T d = b.x * b.x + b.y * b.y;
    return cucomp((b.x * x + b.y * y) / d, (y * b.x - b.y * x) / d);
  }

  // IEEE equality of both parts: -0 equals 0, a NaN part makes it false.
  __host__ __device__ bool operator==(const cucomp& b) const { return x == b.x && y == b.y; }
  __host__ __device__ bool operator!=(const cucomp& b) const { return !(*this == b); }
  // Lexicographic, real part first. A NaN real part makes every ordering
  // false; a NaN imaginary part only matters when the real parts are equal.
  __host__ __device__ bool operator>(const cucomp& b) const { return x > b.x || (x == b.x && y > b.y); }
  __host__ __device__ bool operator<(const cucomp& b) const { return x < b.x || (x == b.x && y < b.y); }
  __host__ __device__ bool operator>=(const cucomp& b) const { return *this == b || *this > b; }
  __host__ __device__ bool operator<=(const cucomp& b) const { return *this == b || *this < b; }

  // Exact tests, no tolerance; -0 counts as 0.
  __host__ __device__ bool isnan() const { return x != x || y != y; }
  __host__ __device__ bool isinf() const {
    const T big = cucomp_math<T>::largest;
    return x > big || x < -big || y > big || y < -big;
  }
  __host__ __device__ bool isreal() const { return y == 0; }
  __host__ __device__ bool isimag() const { return x == 0; }
  __host__ __device__ bool iszero() const { return x == 0 && y == 0; }

  // Angle from the positive real axis in [0, 2 pi); 0 for a zero or NaN radius.
  __host__ __device__ T arg() const { return cucomp_math<T>::arg(x, y); }
  // sqrt(x x + y y), the plain formula (overflows and underflows as it does).
  __host__ __device__ T mag() const { return cucomp_math<T>::sqrt(x * x + y * y); }
  __host__ __device__ T abs() const { return mag(); }
  __host__ __device__ cucomp conj() const { return cucomp(x, -y); }

  __host__ __device__ cucomp& operator+=(const cucomp& b) {
    x += b.x;
    y += b.y;
    return *this;
  }
  __host__ __device__ cucomp& operator-=(const cucomp& b) {
    x -= b.x;
    y -= b.y;
    return *this;
  }
  // The product and quotient are formed before *this changes, so a *= a and
  // a /= a are safe.
  __host__ __device__ cucomp& operator*=(const cucomp& b) {
    *this = *this * b;
    return *this;
  }
  __host__ __device__ cucomp& operator/=(const cucomp& b) {
    *this = *this / b;
    return *this;
  }
  __host__ __device__ cucomp& operator+=(const T& s) {
    x += s;
    return *this;
  }
  __host__ __device__ cucomp& operator-=(const T& s) {
    x -= s;
    return *this;
  }
  __host__ __device__ cucomp& operator*=(const T& s) {
    x *= s;
    y *= s;
    return *this;
  }
  __host__ __device__ cucomp& operator/=(const T& s) {
    x /= s;
    y /= s;
    return *this;
  }

  // Mixed arithmetic with a real scalar. Defined here (found through the
  // complex argument) so that a scalar of another arithmetic type converts.
  __host__ __device__ friend cucomp operator+(const cucomp& a, const T& s) { return cucomp(a.x + s, a.y); }
  __host__ __device__ friend cucomp operator-(const cucomp& a, const T& s) { return cucomp(a.x - s, a.y); }
  __host__ __device__ friend cucomp operator*(const cucomp& a, const T& s) { return cucomp(a.x * s, a.y * s); }
  __host__ __device__ friend cucomp operator/(const cucomp& a, const T& s) { return cucomp(a.x / s, a.y / s); }
  __host__ __device__ friend cucomp operator+(const T& s, const cucomp& a) { return cucomp(s + a.x, a.y); }
  __host__ __device__ friend cucomp operator-(const T& s, const cucomp& a) { return cucomp(s - a.x, -a.y); }
  __host__ __device__ friend cucomp operator*(const T& s, const cucomp& a) { return cucomp(s * a.x, s * a.y); }
  __host__ __device__ friend cucomp operator/(const T& s, const cucomp& a) {
    const T d = a.x * a.x + a.y * a.y;
    return cucomp((a.x * s) / d, ((-s) * a.y) / d);
  }
  // Both signs flipped, so 0 becomes -0.
  __host__ __device__ friend cucomp operator-(const cucomp& a) { return cucomp(-a.x, -a.y); }
};

// Keeps the second argument of pow out of deduction, so pow(z, 2.0) converts.
template <typename T>
struct cucomp_same {
  using type = cucomp<T>;
};

template <typename T>
__host__ __device__ T arg(const cucomp<T>& z) {
  return z.arg();
}
template <typename T>
__host__ __device__ T abs(const cucomp<T>& z) {
  return z.mag();
}
template <typename T>
__host__ __device__ T real(const cucomp<T>& z) {
  return z.x;
}
template <typename T>
__host__ __device__ T imag(const cucomp<T>& z) {
  return z.y;
}
template <typename T>
__host__ __device__ cucomp<T> conj(const cucomp<T>& z) {
  return z.conj();
}

// (e^x cos y, e^x sin y), the sine and cosine from one sincos.
template <typename T>
__host__ __device__ cucomp<T> exp(const cucomp<T>& z) {
  const T e = cucomp_math<T>::exp(z.x);
  T s;
  T c;
  cucomp_math<T>::sincos(z.y, &s, &c);
  return cucomp<T>(e * c, e * s);
}

// (exp(i z) - exp(-i z)) / 2i with the complex operators.
template <typename T>
__host__ __device__ cucomp<T> sin(const cucomp<T>& z) {
  const cucomp<T> i(T(0), T(1));
  return (exp(i * z) - exp((-i) * z)) / cucomp<T>(T(0), T(2));
}

// (exp(i z) + exp(-i z)) / (2 + 0i), divided as complex numbers.
template <typename T>
__host__ __device__ cucomp<T> cos(const cucomp<T>& z) {
  const cucomp<T> i(T(0), T(1));
  return (exp(i * z) + exp((-i) * z)) / cucomp<T>(T(2), T(0));
}

template <typename T>
__host__ __device__ cucomp<T> tan(const cucomp<T>& z) {
  return sin(z) / cos(z);
}

template <typename T>
__host__ __device__ cucomp<T> cosh(const cucomp<T>& z) {
  return (exp(z) + exp(-z)) / cucomp<T>(T(2), T(0));
}

template <typename T>
__host__ __device__ cucomp<T> sinh(const cucomp<T>& z) {
  return (exp(z) - exp(-z)) / cucomp<T>(T(2), T(0));
}

template <typename T>
__host__ __device__ cucomp<T> tanh(const cucomp<T>& z) {
  return sinh(z) / cosh(z);
}

// (ln |z|, argument of z): the imaginary part lies in [0, 2 pi), not in
// (-pi, pi]; log(0) is (-inf, 0).
template <typename T>
__host__ __device__ cucomp<T> log(const cucomp<T>& z) {
  return cucomp<T>(cucomp_math<T>::log(cucomp_math<T>::sqrt(z.x * z.x + z.y * z.y)), cucomp_math<T>::log_arg(z.x, z.y));
}

// exp(log(z) w); 0 for a zero or NaN magnitude of z, whatever w is (0^0 too).
template <typename T>
__host__ __device__ cucomp<T> pow(const cucomp<T>& z, const typename cucomp_same<T>::type& w) {
  if (z.mag() > 0) return exp(log(z) * w);
  return cucomp<T>();
}

// The unit number in the direction of z; 0 for a zero or NaN magnitude.
template <typename T>
__host__ __device__ cucomp<T> csgn(const cucomp<T>& z) {
  const T m = z.mag();
  if (m > 0) return z / m;
  return cucomp<T>();
}

}  // namespace cmp
}  // namespace vyncuda
