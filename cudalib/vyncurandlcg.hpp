// Two small linear congruential generators whose whole state is an integer
// seed owned by the caller: "dpr32" (multiplier 25137, modulus 2^29) and
// "dpr64" (multiplier 1201633, modulus 2^32 - 1).
//
// A null seed pointer is accepted on host and device alike: the call then
// works on a temporary seed (1 for dpr32, 0 for dpr64) that is thrown away,
// and the nextseed functions do nothing.
#pragma once

#include <cmath>

#include "vyncu_cuda.hpp"

namespace vyncuda {
namespace random {
namespace lcg {

static_assert(sizeof(long) == 8, "the dpr64 seed is a 64-bit long");

static constexpr int dpr32_mult = 25137;
static constexpr int dpr32_mod = 536870912;  // 2^29
static constexpr long random_dpr64_mult = 1201633;
static constexpr long random_dpr64_mod = 4294967295;  // 2^32 - 1

// seed = (25137 * seed + 1) mod 2^29, in [0, 2^29 - 1]. The product wraps in
// 32 bits; since 2^29 divides 2^32 the residue is exact for any seed,
// negative ones included.
__host__ __device__ inline void dpr32_nextseed(int* seed) {
  if (seed == nullptr) return;
  const int t = static_cast<int>(static_cast<unsigned int>(dpr32_mult) * static_cast<unsigned int>(*seed) + 1u);
  int r = t % dpr32_mod;
  if (r < 0) r += dpr32_mod;
  *seed = r;
}

// One step, then the new seed times 2^-29: a float in [0, 1] (seeds from
// 2^29 - 16 up round to exactly 1.0).
__host__ __device__ inline float dpr32_randf(int* seed) {
  int local = seed != nullptr ? *seed : 1;
  dpr32_nextseed(&local);
  if (seed != nullptr) *seed = local;
  return static_cast<float>(local) * 0x1p-29f;
}

// A standard normal float by Box-Muller (cosine branch) from two steps.
__host__ __device__ inline float dpr32_randnf(int* seed) {
  int local = seed != nullptr ? *seed : 1;
  const float u1 = dpr32_randf(&local);
  const float u2 = dpr32_randf(&local);
  if (seed != nullptr) *seed = local;
  // The same single-precision 2*pi as randnf (bits 0x40C90FDB).
  return ::cosf(u2 * 6.2831855f) * ::sqrtf(-2.0f * ::logf(u1));
}

// seed = (1201633 * seed + 1) mod (2^32 - 1), in [0, 2^32 - 2]. The product
// is formed in 64-bit two's-complement arithmetic, wrapping for huge seeds.
__host__ __device__ inline void dpr64_nextseed(long* seed) {
  if (seed == nullptr) return;
  const long t =
      static_cast<long>(static_cast<unsigned long>(random_dpr64_mult) * static_cast<unsigned long>(*seed) + 1ul);
  long r = t % random_dpr64_mod;
  if (r < 0) r += random_dpr64_mod;
  *seed = r;
}

// One step, then the new seed / (2^32 - 2): a double in [0, 1].
__host__ __device__ inline double dpr64_randd(long* seed) {
  long local = seed != nullptr ? *seed : 0;
  dpr64_nextseed(&local);
  if (seed != nullptr) *seed = local;
  return static_cast<double>(local) / 4294967294.0;
}

// One step, then the new seed times 2^-32 in single precision: a float in
// [0, 1] (the largest seeds round to 1.0).
__host__ __device__ inline float dpr64_randf(long* seed) {
  long local = seed != nullptr ? *seed : 0;
  dpr64_nextseed(&local);
  if (seed != nullptr) *seed = local;
  return static_cast<float>(local) * 0x1p-32f;
}

// Test entry points kept for the library's interface; they do nothing.
void test_dprg32();
void test_dprg64();

}  // namespace lcg
}  // namespace random
}  // namespace vyncuda
