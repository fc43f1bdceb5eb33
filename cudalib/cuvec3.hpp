// cuvec3: three doubles x, y, z. Its norm is taken in single precision.
#pragma once

#include "cuvecn.hpp"

namespace vyncuda {

using cuvec3 = cuvecn<double, 3>;

__host__ __device__ inline double cuvec3_dot(const cuvec3& a, const cuvec3& b) { return vecdetail::dot(a, b); }
__host__ __device__ inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b) { return vecdetail::cross(a, b); }
__host__ __device__ inline double cuvec3_norm(const cuvec3& a) { return vecdetail::norm(a); }
__host__ __device__ inline cuvec3 cuvec3_normalize(const cuvec3& a) { return vecdetail::normalize(a); }
__host__ __device__ inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b) { return vecdetail::proj(a, b); }

}  // namespace vyncuda
