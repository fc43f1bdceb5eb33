// cuvecn<T, N>: the one pattern behind the small fixed-size vectors cuvec2,
// cuvec2f, cuvec2i, cuvec3, cuvec3i, cuvec4, cuvec4f and cuvec4i (cuvec3f,
// which the geometry needs first, is its own class with the same behaviour).
//
// A vector holds its N components x, y (, z (, w)) and nothing else; it is a
// plain value for host and device code alike. Operators are element-wise,
// `*` and `/` included. Index 1 is y, 2 is z, 3 is w, and every other index,
// 0 and out-of-range ones alike, is x.
//
// The per-type headers give the named free functions (cuvec2_dot, ...); the
// generic forms they forward to live in namespace vyncuda::vecdetail.
#pragma once

#include <math.h>

#include "vyncu_cuda.hpp"

namespace vyncuda {

// The named components of an N-vector, with the index rule.
template <typename T, int N>
struct cuvecn_parts;

template <typename T>
struct cuvecn_parts<T, 2> {
  T x, y;
  __host__ __device__ cuvecn_parts() : x(0), y(0) {}
  __host__ __device__ cuvecn_parts(const T& vx, const T& vy) : x(vx), y(vy) {}
  __host__ __device__ T& operator[](const int& i) { return i == 1 ? y : x; }
  __host__ __device__ const T& operator[](const int& i) const { return i == 1 ? y : x; }
};

template <typename T>
struct cuvecn_parts<T, 3> {
  T x, y, z;
  __host__ __device__ cuvecn_parts() : x(0), y(0), z(0) {}
  __host__ __device__ cuvecn_parts(const T& vx, const T& vy, const T& vz) : x(vx), y(vy), z(vz) {}
  __host__ __device__ T& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
  __host__ __device__ const T& operator[](const int& i) const { return i == 1 ? y : (i == 2 ? z : x); }
};

template <typename T>
struct cuvecn_parts<T, 4> {
  T x, y, z, w;
  __host__ __device__ cuvecn_parts() : x(0), y(0), z(0), w(0) {}
  __host__ __device__ cuvecn_parts(const T& vx, const T& vy, const T& vz, const T& vw)
      : x(vx), y(vy), z(vz), w(vw) {}
  __host__ __device__ T& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x)); }
  __host__ __device__ const T& operator[](const int& i) const {
    return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
  }
};

template <typename T, int N>
class cuvecn : public cuvecn_parts<T, N> {
 public:
  using value_type = T;

  // cuvecn() is all zero; cuvecn(x, y, ...) takes one value per component.
  using cuvecn_parts<T, N>::cuvecn_parts;

  __host__ __device__ cuvecn operator+(const cuvecn& b) const {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = (*this)[k] + b[k];
    return r;
  }
  __host__ __device__ cuvecn operator-(const cuvecn& b) const {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = (*this)[k] - b[k];
    return r;
  }
  // Component-wise product and quotient, not a dot product.
  __host__ __device__ cuvecn operator*(const cuvecn& b) const {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = (*this)[k] * b[k];
    return r;
  }
  __host__ __device__ cuvecn operator/(const cuvecn& b) const {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = (*this)[k] / b[k];
    return r;
  }

  __host__ __device__ cuvecn& operator+=(const cuvecn& b) {
    for (int k = 0; k < N; ++k) (*this)[k] += b[k];
    return *this;
  }
  __host__ __device__ cuvecn& operator-=(const cuvecn& b) {
    for (int k = 0; k < N; ++k) (*this)[k] -= b[k];
    return *this;
  }
  __host__ __device__ cuvecn& operator*=(const T& s) {
    for (int k = 0; k < N; ++k) (*this)[k] *= s;
    return *this;
  }
  __host__ __device__ cuvecn& operator/=(const T& s) {
    for (int k = 0; k < N; ++k) (*this)[k] /= s;
    return *this;
  }

  // Scalar forms. Defined here (found through the vector argument) so that a
  // scalar of another arithmetic type converts, as in v * 2 for a cuvec2.
  __host__ __device__ friend cuvecn operator*(const cuvecn& a, const T& s) {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = s * a[k];
    return r;
  }
  __host__ __device__ friend cuvecn operator*(const T& s, const cuvecn& a) {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = s * a[k];
    return r;
  }
  __host__ __device__ friend cuvecn operator/(const cuvecn& a, const T& s) {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = a[k] / s;
    return r;
  }
  __host__ __device__ friend cuvecn operator/(const T& s, const cuvecn& a) {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = s / a[k];
    return r;
  }
  __host__ __device__ friend cuvecn operator-(const cuvecn& a) {
    cuvecn r;
    for (int k = 0; k < N; ++k) r[k] = -a[k];
    return r;
  }
};

namespace vecdetail {

// Square root used by the norms. The double vectors take theirs in single
// precision: the sum of squares is rounded to float, rooted, and widened back,
// so their norms carry about seven significant digits.
__host__ __device__ inline float norm_sqrt(const float& s) { return sqrtf(s); }
__host__ __device__ inline double norm_sqrt(const double& s) { return static_cast<double>(sqrtf(static_cast<float>(s))); }

// ((x x' + y y') + z z') + w w', as far as the dimension goes.
template <typename T, int N>
__host__ __device__ T dot(const cuvecn<T, N>& a, const cuvecn<T, N>& b) {
  T s = a[0] * b[0];
  for (int k = 1; k < N; ++k) s += a[k] * b[k];
  return s;
}

// The 2-dimensional cross product is the scalar a.x b.y - a.y b.x.
template <typename T>
__host__ __device__ T cross(const cuvecn<T, 2>& a, const cuvecn<T, 2>& b) {
  return a.x * b.y - a.y * b.x;
}

template <typename T>
__host__ __device__ cuvecn<T, 3> cross(const cuvecn<T, 3>& a, const cuvecn<T, 3>& b) {
  return cuvecn<T, 3>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

template <typename T, int N>
__host__ __device__ T norm(const cuvecn<T, N>& a) {
  return norm_sqrt(dot(a, a));
}

// Each component divided by the norm; the zero vector when the norm is 0 or NaN.
template <typename T, int N>
__host__ __device__ cuvecn<T, N> normalize(const cuvecn<T, N>& a) {
  const T n = norm(a);
  cuvecn<T, N> r;
  if (n > 0)
    for (int k = 0; k < N; ++k) r[k] = a[k] / n;
  return r;
}

// The component of a along b; the zero vector when b has zero length.
template <typename T, int N>
__host__ __device__ cuvecn<T, N> proj(const cuvecn<T, N>& a, const cuvecn<T, N>& b) {
  const cuvecn<T, N> u = normalize(b);
  const T d = dot(a, u);
  return u * d;
}

}  // namespace vecdetail
}  // namespace vyncuda
