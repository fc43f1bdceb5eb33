// cuvec2: two doubles x, y. Its norm is taken in single precision.
#pragma once

#include "cuvecn.hpp"

namespace vyncuda {

using cuvec2 = cuvecn<double, 2>;

__host__ __device__ inline double cuvec2_dot(const cuvec2& a, const cuvec2& b) { return vecdetail::dot(a, b); }
// The scalar a.x b.y - a.y b.x.
__host__ __device__ inline double cuvec2_cross(const cuvec2& a, const cuvec2& b) { return vecdetail::cross(a, b); }
__host__ __device__ inline double cuvec2_norm(const cuvec2& a) { return vecdetail::norm(a); }
__host__ __device__ inline cuvec2 cuvec2_normalize(const cuvec2& a) { return vecdetail::normalize(a); }
__host__ __device__ inline cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b) { return vecdetail::proj(a, b); }

}  // namespace vyncuda
