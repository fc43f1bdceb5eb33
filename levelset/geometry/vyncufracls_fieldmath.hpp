// The single-precision library functions the fractal field uses.
//
// The field calls acosf, atan2f, powf, sincosf and logf only through these
// wrappers, so that which implementation serves each build is decided in
// this one place:
// - the device pass uses the CUDA math library;
// - host code (VYN_FIELD_SLEEF, in the host build and on the host side of
//   the CUDA build) uses the scalar members of SLEEF's deterministic 1-ulp
//   FMA family, whose vector members the batched field uses, so that one
//   point and a lane of 8 or 16 give the same bits on every x86-64 machine
//   (the C library picks different internal versions by CPU and makes no
//   such promise). On a CPU without FMA the same family's non-FMA sibling
//   serves instead (see vyncufracls_fieldisa.hpp);
// - without VYN_FIELD_SLEEF the host uses the C library.
// Host and device results may differ in the last bits.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "vyncu_cuda.hpp"

#if !defined(__CUDA_ARCH__) && defined(VYN_FIELD_SLEEF)
#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_sleefscalar.hpp"
#define VYNCU_FIELD_HOST_SLEEF 1
#endif

namespace vyncuda {
namespace fractallevelset {

#if defined(VYNCU_FIELD_HOST_SLEEF)
// True unless the host field runs the family without FMA.
inline bool fm_fma_family() { return field_isa_current() != field_isa_nofma; }
#endif

__host__ __device__ inline float fm_acosf(float x) {
#if defined(__CUDA_ARCH__)
  return acosf(x);
#elif defined(VYNCU_FIELD_HOST_SLEEF)
  return fm_fma_family() ? Sleef_finz_acosf1_u10purecfma(x) : Sleef_cinz_acosf1_u10purec(x);
#else
  return ::acosf(x);
#endif
}

__host__ __device__ inline float fm_atan2f(float y, float x) {
#if defined(__CUDA_ARCH__)
  return atan2f(y, x);
#elif defined(VYNCU_FIELD_HOST_SLEEF)
  return fm_fma_family() ? Sleef_finz_atan2f1_u10purecfma(y, x) : Sleef_cinz_atan2f1_u10purec(y, x);
#else
  return ::atan2f(y, x);
#endif
}

__host__ __device__ inline float fm_powf(float x, float y) {
#if defined(__CUDA_ARCH__)
  return powf(x, y);
#elif defined(VYNCU_FIELD_HOST_SLEEF)
  return fm_fma_family() ? Sleef_finz_powf1_u10purecfma(x, y) : Sleef_cinz_powf1_u10purec(x, y);
#else
  return ::powf(x, y);
#endif
}

// The natural logarithm (the distance field's final value only).
__host__ __device__ inline float fm_logf(float x) {
#if defined(__CUDA_ARCH__)
  return logf(x);
#elif defined(VYNCU_FIELD_HOST_SLEEF)
  return fm_fma_family() ? Sleef_finz_logf1_u10purecfma(x) : Sleef_cinz_logf1_u10purec(x);
#else
  return ::logf(x);
#endif
}

// Sine and cosine of x in one call.
__host__ __device__ inline void fm_sincosf(float x, float* s, float* c) {
#if defined(__CUDA_ARCH__)
  sincosf(x, s, c);
#elif defined(VYNCU_FIELD_HOST_SLEEF)
  const fmsleefpair sc = fm_fma_family() ? Sleef_finz_sincosf1_u10purecfma(x) : Sleef_cinz_sincosf1_u10purec(x);
  *s = sc.x;
  *c = sc.y;
#else
  ::sincosf(x, s, c);
#endif
}

// The bit pattern of x, for comparisons that tell apart what == does not
// (NaNs, the signs of zero).
__host__ __device__ inline uint32_t fm_float_bits(float x) {
#if defined(__CUDA_ARCH__)
  return __float_as_uint(x);
#else
  uint32_t u;
  memcpy(&u, &x, sizeof u);
  return u;
#endif
}

// The one quiet NaN (bits 0x7fc00000) that the distance field returns for
// every NaN value.
__host__ __device__ inline float fm_quiet_nan() {
#if defined(__CUDA_ARCH__)
  return __int_as_float(0x7fc00000);
#else
  const uint32_t u = 0x7fc00000u;
  float x;
  memcpy(&x, &u, sizeof x);
  return x;
#endif
}

}  // namespace fractallevelset
}  // namespace vyncuda
