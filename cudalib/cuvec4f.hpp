// cuvec4f: four floats x, y, z, w. There is no 4-dimensional cross product.
//
// The free functions take non-const references (they modify nothing); that is
// the established interface of the 4-vectors.
#pragma once

#include "cuvecn.hpp"

namespace vyncuda {

using cuvec4f = cuvecn<float, 4>;

__host__ __device__ inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) { return vecdetail::dot(a, b); }
__host__ __device__ inline float cuvec4f_norm(cuvec4f& a) { return vecdetail::norm(a); }
__host__ __device__ inline cuvec4f cuvec4f_normalize(cuvec4f& a) { return vecdetail::normalize(a); }
__host__ __device__ inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) { return vecdetail::proj(a, b); }

}  // namespace vyncuda
