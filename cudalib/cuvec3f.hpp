// cuvec3f: the single-precision 3-vector that carries every point of the
// geometry. Plain value, same results on host and device (the GPU build may
// fuse a multiply with the following add).
#pragma once

#include <cmath>

#include "vyncu_cuda.hpp"

namespace vyncuda {

class cuvec3f {
 public:
  float x, y, z;

  __host__ __device__ cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
  __host__ __device__ cuvec3f(const float& vx, const float& vy, const float& vz) : x(vx), y(vy), z(vz) {}

  // 1 is y, 2 is z, every other index (0, negative, 3 or more) is x.
  __host__ __device__ float& operator[](const int& i) {
    if (i == 1) return y;
    if (i == 2) return z;
    return x;
  }
  __host__ __device__ const float& operator[](const int& i) const {
    if (i == 1) return y;
    if (i == 2) return z;
    return x;
  }

  __host__ __device__ cuvec3f operator+(const cuvec3f& b) const { return cuvec3f(x + b.x, y + b.y, z + b.z); }
  __host__ __device__ cuvec3f operator-(const cuvec3f& b) const { return cuvec3f(x - b.x, y - b.y, z - b.z); }
  // Component-wise, not a dot or cross product.
  __host__ __device__ cuvec3f operator*(const cuvec3f& b) const { return cuvec3f(x * b.x, y * b.y, z * b.z); }
  __host__ __device__ cuvec3f operator/(const cuvec3f& b) const { return cuvec3f(x / b.x, y / b.y, z / b.z); }

  __host__ __device__ cuvec3f& operator+=(const cuvec3f& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  __host__ __device__ cuvec3f& operator-=(const cuvec3f& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  __host__ __device__ cuvec3f& operator*=(const float& s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  __host__ __device__ cuvec3f& operator/=(const float& s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
};

__host__ __device__ inline cuvec3f operator*(const cuvec3f& a, const float& s) { return cuvec3f(s * a.x, s * a.y, s * a.z); }
__host__ __device__ inline cuvec3f operator*(const float& s, const cuvec3f& a) { return cuvec3f(s * a.x, s * a.y, s * a.z); }
__host__ __device__ inline cuvec3f operator/(const cuvec3f& a, const float& s) { return cuvec3f(a.x / s, a.y / s, a.z / s); }
__host__ __device__ inline cuvec3f operator/(const float& s, const cuvec3f& a) { return cuvec3f(s / a.x, s / a.y, s / a.z); }
__host__ __device__ inline cuvec3f operator-(const cuvec3f& a) { return cuvec3f(-a.x, -a.y, -a.z); }

__host__ __device__ inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) {
  return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

__host__ __device__ inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
  return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

__host__ __device__ inline float cuvec3f_norm(const cuvec3f& a) { return sqrtf(a.x * a.x + a.y * a.y + a.z * a.z); }

// Unit vector by three divisions; (0, 0, 0) when the norm is 0 or NaN.
__host__ __device__ inline cuvec3f cuvec3f_normalize(const cuvec3f& a) {
  float n = cuvec3f_norm(a);
  if (n > 0.0f) return cuvec3f(a.x / n, a.y / n, a.z / n);
  return cuvec3f(0.0f, 0.0f, 0.0f);
}

// The component of a along b; (0, 0, 0) when b has zero length.
__host__ __device__ inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) {
  cuvec3f u = cuvec3f_normalize(b);
  float d = cuvec3f_dot(a, u);
  return u * d;
}

}  // namespace vyncuda
