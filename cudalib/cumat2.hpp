// cumat2: 2x2 matrix of doubles, column-major, pairing with cuvec2.
#pragma once

#include "cumatn.hpp"
#include "cuvec2.hpp"

namespace vyncuda {

using cumat2 = cumatn<double, 2>;

// Rotation by t: rows (cos t, -sin t), (sin t, cos t). The sine and cosine
// are the single-precision ones of t rounded to float, widened to double.
__host__ __device__ inline cumat2 cumat2_rot_from_angle(const double& t) { return matdetail::rot2(t); }

}  // namespace vyncuda
