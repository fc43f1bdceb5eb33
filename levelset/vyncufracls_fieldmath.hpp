// The four single-precision library functions the fractal field uses.
//
// The field calls acosf, atan2f, powf and sincosf only through these
// wrappers, so that which implementation serves each build is decided in
// this one place. The device pass uses the CUDA math library; the host uses
// the C library. Host and device results may differ in the last bits.
#pragma once

#include <math.h>

#include "vyncu_cuda.hpp"

namespace vyncuda {
namespace fractallevelset {

__host__ __device__ inline float fm_acosf(float x) {
#if defined(__CUDA_ARCH__)
  return acosf(x);
#else
  return ::acosf(x);
#endif
}

__host__ __device__ inline float fm_atan2f(float y, float x) {
#if defined(__CUDA_ARCH__)
  return atan2f(y, x);
#else
  return ::atan2f(y, x);
#endif
}

__host__ __device__ inline float fm_powf(float x, float y) {
#if defined(__CUDA_ARCH__)
  return powf(x, y);
#else
  return ::powf(x, y);
#endif
}

// Sine and cosine of x in one call.
__host__ __device__ inline void fm_sincosf(float x, float* s, float* c) {
#if defined(__CUDA_ARCH__)
  sincosf(x, s, c);
#else
  ::sincosf(x, s, c);
#endif
}

}  // namespace fractallevelset
}  // namespace vyncuda
