// Deterministic float hashes: a coordinate (or a point) in, a float in
// [0, 1) out. Symmetric in the sign of each coordinate.
//
// All arithmetic is single precision. On the host every product and sum is
// rounded on its own; device code may fuse a multiply with the following add,
// so host and device results can differ in the last bits.
#pragma once

#include <cmath>

#include "vyncu_cuda.hpp"

namespace vyncuda {
namespace random {
namespace fhash {

// Hash of one coordinate, in [0, 1) for finite x; NaN for infinite or NaN x.
__host__ __device__ inline float fhash1d_su(float x) {
  // |x| written so that 0 and -0 both give +0 and a NaN stays NaN; an
  // infinity meets inf * 0 and becomes NaN.
  const float y = x * static_cast<float>(x > 0.0f) - x * static_cast<float>(x < 0.0f);
  const float a = ::fmodf(y, 10000.0f);
  const float b = ::fmodf((3678.453f + a) * a + 7890.453f, 10000.0f);
  const float c = ::fmodf((8927.214f + b) * b, 10000.0f);
  const float d = ::fmodf((3656.234f + c) * c, 10000.0f);
  return d / 10000.0f;
}

// Hash of a 3D point: z first, then y and x folded in.
__host__ __device__ inline float fhash3d_su(float x, float y, float z) {
  float h = fhash1d_su(z);
  h = fhash1d_su((1000.0f * h) * h + y);
  return fhash1d_su((1000.0f * h) * h + x);
}

// Hash of a 4D point: w first, then z, y and x folded in.
__host__ __device__ inline float fhash4d_su(float x, float y, float z, float w) {
  float h = fhash1d_su(w);
  h = fhash1d_su((1000.0f * h) * h + z);
  h = fhash1d_su((1000.0f * h) * h + y);
  return fhash1d_su((1000.0f * h) * h + x);
}

}  // namespace fhash
}  // namespace random
}  // namespace vyncuda
