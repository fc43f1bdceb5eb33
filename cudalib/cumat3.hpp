// cumat3: 3x3 matrix of doubles, column-major, pairing with cuvec3, with the
// Hodge dual between 3-vectors and antisymmetric matrices and the axis-angle
// rotation.
#pragma once

#include "cumatn.hpp"
#include "cuvec3.hpp"

namespace vyncuda {

using cumat3 = cumatn<double, 3>;

// Rows (0, v.z, -v.y), (-v.z, 0, v.x), (v.y, -v.x, 0): maps w to w x v.
__host__ __device__ inline cumat3 hodge_dual(const cuvec3& v) { return matdetail::hodge_dual<double>(v); }
// ((A(1,2) - A(2,1)) / 2, (A(2,0) - A(0,2)) / 2, (A(0,1) - A(1,0)) / 2).
__host__ __device__ inline cuvec3 hodge_dual(const cumat3& a) { return matdetail::hodge_dual(a); }

__host__ __device__ inline cumat3 cumat3_eye() { return matdetail::eye3<double>(); }
__host__ __device__ inline cumat3 cumat3_zeros() { return cumat3(); }

// Rotation about axis by t (see matdetail::rotmat_from_axisangle): R w turns
// w by -t, w R by +t. About seven significant digits.
__host__ __device__ inline cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& t) {
  return matdetail::rotmat_from_axisangle(axis, t);
}

}  // namespace vyncuda
