// SplitMix generators: the seeding stage of the xoroshiro states.
//
// splitmix32_next is a 32-bit SplitMix-style mixer over a Weyl counter;
// splitmix64_nextint is SplitMix64. Both advance the counter they are given
// and are exact in unsigned wrap-around arithmetic, so host and device agree
// bit for bit.
#pragma once

#include "vyncu_cuda.hpp"

namespace vyncuda {
namespace random {
namespace xoroshiro {

static_assert(sizeof(unsigned int) == 4, "the 32-bit generators need a 32-bit unsigned int");
static_assert(sizeof(unsigned long) == 8, "the 64-bit generators need a 64-bit unsigned long");

// Advances the counter by the golden-ratio increment and returns its mix.
__host__ __device__ constexpr unsigned int splitmix32_next(unsigned int* state) {
  *state += 0x9e3779b9u;
  unsigned int z = *state;
  z ^= z >> 16;
  z *= 0x21f0aaadu;
  z ^= z >> 15;
  z *= 0x735a2d97u;
  z ^= z >> 15;
  return z;
}

// Advances the 64-bit counter without producing an output.
__host__ __device__ constexpr void splitmix64_next(unsigned long* state) { *state += 0x9e3779b97f4a7c15ul; }

// Advances the 64-bit counter and returns all 64 bits of its mix.
__host__ __device__ constexpr unsigned long splitmix64_nextint(unsigned long* state) {
  *state += 0x9e3779b97f4a7c15ul;
  unsigned long z = *state;
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ul;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebul;
  z ^= z >> 31;
  return z;
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace vyncuda
