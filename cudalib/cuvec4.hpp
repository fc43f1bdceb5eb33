// cuvec4: four doubles x, y, z, w. Its norm is taken in single precision.
// There is no 4-dimensional cross product.
//
// The free functions take non-const references (they modify nothing); that is
// the established interface of the 4-vectors.
#pragma once

#include "cuvecn.hpp"

namespace vyncuda {

using cuvec4 = cuvecn<double, 4>;

__host__ __device__ inline double cuvec4_dot(cuvec4& a, cuvec4& b) { return vecdetail::dot(a, b); }
__host__ __device__ inline double cuvec4_norm(cuvec4& a) { return vecdetail::norm(a); }
__host__ __device__ inline cuvec4 cuvec4_normalize(cuvec4& a) { return vecdetail::normalize(a); }
__host__ __device__ inline cuvec4 cuvec4_proj(cuvec4& a, cuvec4& b) { return vecdetail::proj(a, b); }

}  // namespace vyncuda
