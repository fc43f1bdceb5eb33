// cuvec2f: two floats x, y.
#pragma once

#include "cuvecn.hpp"

namespace vyncuda {

using cuvec2f = cuvecn<float, 2>;

__host__ __device__ inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) { return vecdetail::dot(a, b); }
// The scalar a.x b.y - a.y b.x.
__host__ __device__ inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return vecdetail::cross(a, b); }
__host__ __device__ inline float cuvec2f_norm(const cuvec2f& a) { return vecdetail::norm(a); }
__host__ __device__ inline cuvec2f cuvec2f_normalize(const cuvec2f& a) { return vecdetail::normalize(a); }
__host__ __device__ inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) { return vecdetail::proj(a, b); }

}  // namespace vyncuda
