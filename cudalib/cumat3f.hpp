// cumat3f: 3x3 matrix of floats, column-major, pairing with cuvec3f, with the
// Hodge dual between 3-vectors and antisymmetric matrices and the axis-angle
// rotation. cuvec3f.hpp stays the geometry's lean vector header; what the
// matrices add to cuvec3f lives here.
#pragma once

#include "cumatn.hpp"
#include "cuvec3f.hpp"

namespace vyncuda {

using cumat3f = cumatn<float, 3>;

// Rows (0, v.z, -v.y), (-v.z, 0, v.x), (v.y, -v.x, 0): maps w to w x v.
__host__ __device__ inline cumat3f hodge_dual(const cuvec3f& v) { return matdetail::hodge_dual<float>(v); }
// ((A(1,2) - A(2,1)) / 2, (A(2,0) - A(0,2)) / 2, (A(0,1) - A(1,0)) / 2).
__host__ __device__ inline cuvec3f hodge_dual(const cumat3f& a) { return matdetail::hodge_dual(a); }

__host__ __device__ inline cumat3f cumat3f_eye() { return matdetail::eye3<float>(); }
__host__ __device__ inline cumat3f cumat3f_zeros() { return cumat3f(); }

// Rotation about axis by t (see matdetail::rotmat_from_axisangle): R w turns
// w by -t, w R by +t.
__host__ __device__ inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& t) {
  return matdetail::rotmat_from_axisangle(axis, t);
}

}  // namespace vyncuda
