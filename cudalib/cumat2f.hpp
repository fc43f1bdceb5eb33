// cumat2f: 2x2 matrix of floats, column-major, pairing with cuvec2f.
#pragma once

#include "cumatn.hpp"
#include "cuvec2f.hpp"

namespace vyncuda {

using cumat2f = cumatn<float, 2>;

// Rotation by t: rows (cos t, -sin t), (sin t, cos t).
__host__ __device__ inline cumat2f cumat2f_rot_from_angle(const float& t) { return matdetail::rot2(t); }

}  // namespace vyncuda
