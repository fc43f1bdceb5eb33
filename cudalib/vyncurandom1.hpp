// Random variates drawn from an xoroshiro64** state: 32-bit integers,
// integers in a range, uniform floats and doubles, normal floats and doubles,
// plus the library's global state and its seeding.
//
// Every function taking an xs64ss_state pointer treats a null pointer on the
// host as "use global_randstate". Device code has no global state, so there
// the pointer must be valid. Host and device produce the same draws from the
// same state; results that go through logf/sqrtf/cosf (the normals) may
// differ in the last bits.
#pragma once

#include <cmath>

#include "vyncu_cuda.hpp"
#include "vyncufhash.hpp"
#include "vyncurandlcg.hpp"
#include "vyncusplitmix.hpp"
#include "vynxoroshiro.hpp"

namespace vyncuda {
namespace random {

using xoroshiro::xs128pp_state;
using xoroshiro::xs64ss_state;

// The fallback state of every host call given no state. It starts as
// xs64ss_state(0) before main runs. Host memory, unsynchronised: only for
// single-threaded host use.
extern xs64ss_state global_randstate;

// global_randstate = xs64ss_state(seed). Host only.
void rand_seed(unsigned int seed);

// 2*pi in the two precisions the normal variates use. The double is one unit
// in the last place above the double nearest to 2*pi (twice the library's pi),
// and the normals are only reproducible with exactly this value.
static constexpr float rand_twopif = 6.2831855f;         // bits 0x40C90FDB
static constexpr double rand_twopi = 6.283185307179587;  // bits 0x401921FB54442D19

// The state a call works on: the given one, or the global state on the host.
__host__ __device__ inline xs64ss_state* rand_state_or_global(xs64ss_state* state) {
#if VYNCU_DEVICE_PASS
  return state;
#else
  return state != nullptr ? state : &global_randstate;
#endif
}

// Adds k to the first word (32-bit wrap) and steps once, discarding the
// output. Child j of a parent state is the parent with this applied for j.
__host__ __device__ inline void rand_state_increment(int k, xs64ss_state* state) {
  xs64ss_state* st = rand_state_or_global(state);
  st->s[0] += static_cast<unsigned int>(k);
  xoroshiro::xs64ss_next(st);
}

// One step, output discarded.
__host__ __device__ inline void rand_next(xs64ss_state* state) { xoroshiro::xs64ss_next(rand_state_or_global(state)); }

// One raw 32-bit draw.
__host__ __device__ inline unsigned int randui32(xs64ss_state* state) {
  return xoroshiro::xs64ss_next(rand_state_or_global(state));
}

// An integer in [a, b) from bits 1 to 16 of one draw, so at most 65536
// distinct values: for b - a > 65536 only [a, a + 65535] occurs.
// An empty range (b <= a) has no value inside it; the call then returns a.
// Every call consumes exactly one draw, whatever the range.
__host__ __device__ inline int randint(int a, int b, xs64ss_state* state) {
  const unsigned int r = randui32(state);
  const unsigned int v = (r >> 1) & 0xFFFFu;
  if (b <= a) return a;
  // The exact width of the range, also where b - a does not fit in an int.
  const unsigned int span = static_cast<unsigned int>(b) - static_cast<unsigned int>(a);
  return a + static_cast<int>(v % span);
}

// A float in [0, 1]: the draw rounded to single precision times 2^-32. The
// 128 draws from 2^32 - 128 up round to 2^32 and give exactly 1.0.
__host__ __device__ inline float randf(xs64ss_state* state) { return static_cast<float>(randui32(state)) * 0x1p-32f; }

// A double in [0, 1 - 2^-32], exact.
__host__ __device__ inline double rand(xs64ss_state* state) { return static_cast<double>(randui32(state)) * 0x1p-32; }

// A standard normal float by the basic Box-Muller transform, cosine branch
// only: two draws per call, the sine partner is never produced. A first
// uniform of 0 gives an infinite result.
__host__ __device__ inline float randnf(xs64ss_state* state) {
  xs64ss_state* st = rand_state_or_global(state);
  const float u1 = randf(st);
  const float u2 = randf(st);
  const float m = -2.0f * ::logf(u1);
  const float rad = ::sqrtf(m);
  return ::cosf(u2 * rand_twopif) * rad;
}

// The double-precision sibling of randnf, from two draws of rand.
__host__ __device__ inline double randn(xs64ss_state* state) {
  xs64ss_state* st = rand_state_or_global(state);
  const double u1 = rand(st);
  const double u2 = rand(st);
  const double m = -2.0 * ::log(u1);
  const double rad = ::sqrt(m);
  return ::cos(u2 * rand_twopi) * rad;
}

}  // namespace random
}  // namespace vyncuda
