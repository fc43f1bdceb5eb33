// xoroshiro generators: xoroshiro64** (the library's main 32-bit generator)
// and xoroshiro128+ with its 2^64-step jump.
//
// The states are plain 8- and 16-byte values with the same layout on host and
// device, so arrays of them are copied to device memory byte for byte.
// Everything here except the two seeding functions is callable from host and
// device code and gives the same sequence on both.
#pragma once

#include "vyncu_cuda.hpp"
#include "vyncusplitmix.hpp"

namespace vyncuda {
namespace random {
namespace xoroshiro {

__host__ __device__ constexpr unsigned int xs64ss_rotl(unsigned int x, int k) {
  k &= 31;
  return k == 0 ? x : (x << k) | (x >> (32 - k));
}

// Rotates left by k mod 64.
__host__ __device__ constexpr unsigned long xs128pp_rotl(unsigned long x, int k) {
  k &= 63;
  return k == 0 ? x : (x << k) | (x >> (64 - k));
}

// State of xoroshiro64**: two 32-bit words and nothing else.
struct xs64ss_state {
  unsigned int s[2];

  // The all-zero state only ever yields 0: a placeholder, not a usable state.
  __host__ __device__ constexpr xs64ss_state() : s{0u, 0u} {}

  // Seeded through splitmix32_next. The first mixer output is skipped, so the
  // words are the second and third outputs from a counter starting at seed.
  __host__ __device__ constexpr explicit xs64ss_state(unsigned int seed) : s{0u, 0u} {
    unsigned int c = seed;
    splitmix32_next(&c);
    s[0] = splitmix32_next(&c);
    s[1] = splitmix32_next(&c);
  }

  // The two words taken as they are.
  __host__ __device__ constexpr xs64ss_state(unsigned int a, unsigned int b) : s{a, b} {}
};

static_assert(sizeof(xs64ss_state) == 8, "xs64ss_state is copied to the device byte for byte");

// State of xoroshiro128+: two 64-bit words.
struct xs128pp_state {
  unsigned long s[2];

  __host__ __device__ constexpr xs128pp_state() : s{0ul, 0ul} {}

  // Seeded through SplitMix64: the counter is advanced once without output,
  // then the two words are the next two outputs.
  __host__ __device__ constexpr explicit xs128pp_state(unsigned long seed) : s{0ul, 0ul} {
    unsigned long c = seed;
    splitmix64_next(&c);
    s[0] = splitmix64_nextint(&c);
    s[1] = splitmix64_nextint(&c);
  }

  __host__ __device__ constexpr xs128pp_state(unsigned long a, unsigned long b) : s{a, b} {}
};

static_assert(sizeof(xs128pp_state) == 16, "xs128pp_state is two 64-bit words");

// One step of xoroshiro64**; returns the scrambled output of the old state.
__host__ __device__ constexpr unsigned int xs64ss_next(xs64ss_state* state) {
  const unsigned int s0 = state->s[0];
  const unsigned int result = xs64ss_rotl(s0 * 0x9E3779BBu, 5) * 5u;
  const unsigned int t = state->s[1] ^ s0;
  state->s[0] = xs64ss_rotl(s0, 26) ^ t ^ (t << 9);
  state->s[1] = xs64ss_rotl(t, 13);
  return result;
}

// One step of xoroshiro128+ (rotations 24 and 37, shift 16); the output is
// the plain sum of the two old words.
__host__ __device__ constexpr unsigned long xs128pp_next(xs128pp_state* state) {
  const unsigned long s0 = state->s[0];
  const unsigned long result = s0 + state->s[1];
  const unsigned long t = state->s[1] ^ s0;
  state->s[0] = xs128pp_rotl(s0, 24) ^ t ^ (t << 16);
  state->s[1] = xs128pp_rotl(t, 37);
  return result;
}

// Advances the state as 2^64 calls of xs128pp_next would, so that
// non-overlapping subsequences can be handed out from one seed.
__host__ __device__ constexpr void xs128pp_jump(xs128pp_state* state) {
  const unsigned long jump[2] = {0xdf900294d8f554a5ul, 0x170865df4b3201fcul};
  unsigned long a0 = 0;
  unsigned long a1 = 0;
  for (int w = 0; w < 2; ++w) {
    for (int b = 0; b < 64; ++b) {
      if (jump[w] & (1ul << b)) {
        a0 ^= state->s[0];
        a1 ^= state->s[1];
      }
      xs128pp_next(state);
    }
  }
  state->s[0] = a0;
  state->s[1] = a1;
}

// Host-only globals, set by their seeding functions and read by nothing else
// in the library. They start all zero.
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;

// xs64ss_globalstate = xs64ss_state(seed). Host only, not thread-safe.
void xs64ss_seed(unsigned int seed);
// xs128pp_globalstate = xs128pp_state(seed). Host only, not thread-safe.
void xs128pp_seed(unsigned long seed);

}  // namespace xoroshiro
}  // namespace random
}  // namespace vyncuda
