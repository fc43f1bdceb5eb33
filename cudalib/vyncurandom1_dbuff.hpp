// Filling whole device buffers with random variates.
//
// xoroshiro fills: one generator state per GPU thread, all derived on the
// host from one parent state (child j = parent with rand_state_increment(j)),
// after which the parent is advanced by rand_state_increment(T) so the next
// fill draws fresh numbers. Element i is the floor(i / T)-th variate of
// thread (i mod T)'s state, so a fill depends only on N and the parent.
// A null parent selects global_randstate.
//
// Linear congruential fills: one dpr32 seed per thread of a launch shape the
// caller chooses, chained from the caller's seed.
#pragma once

#include "vyncu_cuda.hpp"
#include "vyncurandom1.hpp"

namespace vyncuda {
namespace random {

// Launch shape of the xoroshiro fills: 128 threads per block and one block
// per 131072 elements plus one, so no thread draws more than 1024 values.
static constexpr int dbuff_rand_nthreads = 128;
static constexpr int dbuff_rand_blockspan = 131072;

// Blocks of an xoroshiro fill of N elements (N >= 0): N / 131072 + 1.
inline int dbuff_rand_nblocks(int N) { return N / dbuff_rand_blockspan + 1; }

// Kernels: buffer, N, (lo, hi,) and the device array of thread states.
__global__ void dbuff_randf_kf(float* buff, int N, xs64ss_state* states);
__global__ void dbuff_rand_kf(double* buff, int N, xs64ss_state* states);
__global__ void dbuff_randnf_kf(float* buff, int N, xs64ss_state* states);
__global__ void dbuff_randn_kf(double* buff, int N, xs64ss_state* states);
__global__ void dbuff_randint_kf(int* buff, int N, int lo, int hi, xs64ss_state* states);

// Fill N elements of a device buffer with randf, rand, randnf, randn or
// randint(lo, hi). Synchronous: the device has finished and every temporary
// is released on return. vyncu_success (1) once the fill ran; vyncu_failure
// (-1), with nothing written and the parent untouched, for a negative N, a
// null buffer or a host state array that cannot be allocated; vyncu_failure
// also when the runtime reported an error (printed as
// "dbuff_randf: cuda error <text>").
int dbuff_randf(float* buff, int N, xs64ss_state* state);
int dbuff_rand(double* buff, int N, xs64ss_state* state);
int dbuff_randnf(float* buff, int N, xs64ss_state* state);
int dbuff_randn(double* buff, int N, xs64ss_state* state);
int dbuff_randint(int* buff, int N, int lo, int hi, xs64ss_state* state);

}  // namespace random

// Kernels of the linear congruential fills: thread I fills elements I,
// I + S, ... from its own copy of seeds[I].
__global__ void dbuff_rand_dpr32_kf(float* buff, int N, int* seeds);
__global__ void dbuff_rand_dpr32n_kf(float* buff, int N, int* seeds);

// Fill N elements of a device buffer with dpr32_randf (or dpr32_randnf) on
// nblocks x nthreads GPU threads. Thread j's seed is one step of the previous
// thread's seed plus j + 1, starting from *seed (1 for a null pointer); the
// last thread's seed is written back through a non-null pointer. Nothing
// happens for a null buffer or N <= 0. An unusable launch shape or a failed
// seed allocation prints a "vyncu::dbuff_rand_dpr32 error: ..." line and
// leaves buffer and seed untouched.
void dbuff_rand_dpr32(float* buff, int N, int* seed, int nblocks, int nthreads);
void dbuff_rand_dpr32n(float* buff, int N, int* seed, int nblocks, int nthreads);

// Kept for the library's interface: it has no effect.
void dbuff_rand_dpr64(float* buff, int N, long* seed, int nblocks, int nthreads);

}  // namespace vyncuda
