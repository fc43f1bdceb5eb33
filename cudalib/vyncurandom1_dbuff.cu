#include <climits>
#include <cstdio>
#include <new>

#include "vyncuarray.hpp"
#include "vynculib3.hpp"
#include "vyncurandom1_dbuff.hpp"

namespace vyncuda {
namespace random {

namespace {

// The variates as function objects, so one strided loop serves every kernel.
struct draw_randf {
  __host__ __device__ float operator()(xs64ss_state* s) const { return randf(s); }
};
struct draw_rand {
  __host__ __device__ double operator()(xs64ss_state* s) const { return rand(s); }
};
struct draw_randnf {
  __host__ __device__ float operator()(xs64ss_state* s) const { return randnf(s); }
};
struct draw_randn {
  __host__ __device__ double operator()(xs64ss_state* s) const { return randn(s); }
};
struct draw_randint {
  int lo;
  int hi;
  __host__ __device__ int operator()(xs64ss_state* s) const { return randint(lo, hi, s); }
};

// Thread I draws elements I, I + S, I + 2S, ... in order from a private copy
// of its state; the copy is not written back. The index is 64-bit so that the
// last stride past N cannot overflow.
template <class T, class Draw>
__device__ void fill_strided(T* buff, int N, const xs64ss_state* states, Draw draw) {
  const int I = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const long S = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  xs64ss_state local = states[I];
  for (long i = I; i < N; i += S) buff[i] = draw(&local);
}

void report_cuda_error(cudaError_t err) { printf("dbuff_randf: cuda error %s\n", cudaGetErrorString(err)); }

// The host side shared by the five xoroshiro fills: derive one state per GPU
// thread from the parent, advance the parent past them, send the states and
// run launch(nblocks, device states) to completion.
template <class T, class Launch>
int dbuff_fill(T* buff, int N, xs64ss_state* state, Launch launch) {
  if (N < 0 || buff == nullptr) return vyncu_failure;
  xs64ss_state* parent = rand_state_or_global(state);
  const int nblocks = dbuff_rand_nblocks(N);
  const int nthreads = dbuff_rand_nthreads * nblocks;

  cuarray<xs64ss_state> states;
  states.resize(nthreads);
  if (states.length != nthreads) return vyncu_failure;

  const size_t bytes = sizeof(xs64ss_state) * static_cast<size_t>(nthreads);
  xs64ss_state* dstates = nullptr;
  cudaError_t err = cudaMalloc((void**)&dstates, bytes);
  if (err != cudaSuccess || dstates == nullptr) {
    if (err == cudaSuccess) err = cudaErrorMemoryAllocation;
    cudaGetLastError();
    report_cuda_error(err);
    return vyncu_failure;
  }

  for (int j = 0; j < nthreads; ++j) {
    states.data[j] = *parent;
    rand_state_increment(j, &states.data[j]);
  }
  rand_state_increment(nthreads, parent);

  err = cudaMemcpy(dstates, states.data, bytes, cudaMemcpyHostToDevice);
  if (err == cudaSuccess) {
    launch(nblocks, dstates);
    cudaDeviceSynchronize();
    err = cudaGetLastError();
  } else {
    cudaGetLastError();
  }
  if (err != cudaSuccess) report_cuda_error(err);
  cudaFree(dstates);
  return err == cudaSuccess ? vyncu_success : vyncu_failure;
}

}  // namespace

__global__ void dbuff_randf_kf(float* buff, int N, xs64ss_state* states) {
  fill_strided(buff, N, states, draw_randf{});
}

__global__ void dbuff_rand_kf(double* buff, int N, xs64ss_state* states) { fill_strided(buff, N, states, draw_rand{}); }

__global__ void dbuff_randnf_kf(float* buff, int N, xs64ss_state* states) {
  fill_strided(buff, N, states, draw_randnf{});
}

__global__ void dbuff_randn_kf(double* buff, int N, xs64ss_state* states) {
  fill_strided(buff, N, states, draw_randn{});
}

__global__ void dbuff_randint_kf(int* buff, int N, int lo, int hi, xs64ss_state* states) {
  fill_strided(buff, N, states, draw_randint{lo, hi});
}

int dbuff_randf(float* buff, int N, xs64ss_state* state) {
  return dbuff_fill(buff, N, state, [&](int nblocks, xs64ss_state* dstates) {
    VYNCU_LAUNCH(dbuff_randf_kf, dim3(nblocks), dim3(dbuff_rand_nthreads))(buff, N, dstates);
  });
}

int dbuff_rand(double* buff, int N, xs64ss_state* state) {
  return dbuff_fill(buff, N, state, [&](int nblocks, xs64ss_state* dstates) {
    VYNCU_LAUNCH(dbuff_rand_kf, dim3(nblocks), dim3(dbuff_rand_nthreads))(buff, N, dstates);
  });
}

int dbuff_randnf(float* buff, int N, xs64ss_state* state) {
  return dbuff_fill(buff, N, state, [&](int nblocks, xs64ss_state* dstates) {
    VYNCU_LAUNCH(dbuff_randnf_kf, dim3(nblocks), dim3(dbuff_rand_nthreads))(buff, N, dstates);
  });
}

int dbuff_randn(double* buff, int N, xs64ss_state* state) {
  return dbuff_fill(buff, N, state, [&](int nblocks, xs64ss_state* dstates) {
    VYNCU_LAUNCH(dbuff_randn_kf, dim3(nblocks), dim3(dbuff_rand_nthreads))(buff, N, dstates);
  });
}

int dbuff_randint(int* buff, int N, int lo, int hi, xs64ss_state* state) {
  return dbuff_fill(buff, N, state, [&](int nblocks, xs64ss_state* dstates) {
    VYNCU_LAUNCH(dbuff_randint_kf, dim3(nblocks), dim3(dbuff_rand_nthreads))(buff, N, lo, hi, dstates);
  });
}

}  // namespace random

namespace {

template <class Draw>
__device__ void fill_strided_dpr32(float* buff, int N, const int* seeds, Draw draw) {
  const int I = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const long S = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  int local = seeds[I];
  for (long i = I; i < N; i += S) buff[i] = draw(&local);
}

struct draw_dpr32f {
  __host__ __device__ float operator()(int* s) const { return random::lcg::dpr32_randf(s); }
};
struct draw_dpr32nf {
  __host__ __device__ float operator()(int* s) const { return random::lcg::dpr32_randnf(s); }
};

void report_dpr32_error(cudaError_t err) { printf("vyncu::dbuff_rand_dpr32 error: %s\n", cudaGetErrorString(err)); }

// The host side shared by the two dpr32 fills: chain one seed per GPU thread
// from the caller's seed, send them and run launch(device seeds).
template <class Launch>
void dpr32_fill(float* buff, int N, int* seed, int nblocks, int nthreads, Launch launch) {
  if (buff == nullptr || N <= 0) return;
  const long count = static_cast<long>(nblocks) * static_cast<long>(nthreads);
  if (nblocks < 1 || nthreads < 1 || count > INT_MAX) {
    printf("vyncu::dbuff_rand_dpr32 error: invalid launch shape %d x %d\n", nblocks, nthreads);
    return;
  }
  const int M = static_cast<int>(count);
  int* hseeds = new (std::nothrow) int[M];
  if (hseeds == nullptr) {
    printf("vyncu::dbuff_rand_dpr32 error: could not allocate %d host seeds\n", M);
    return;
  }
  int* dseeds = nullptr;
  cudaError_t err = cudaMalloc((void**)&dseeds, sizeof(int) * static_cast<size_t>(M));
  if (err != cudaSuccess || dseeds == nullptr) {
    if (err == cudaSuccess) err = cudaErrorMemoryAllocation;
    cudaGetLastError();
    report_dpr32_error(err);
    delete[] hseeds;
    return;
  }

  int s = seed != nullptr ? *seed : 1;
  for (int j = 0; j < M; ++j) {
    // Wrapping add: only s mod 2^29 matters to the next step anyway.
    s = static_cast<int>(static_cast<unsigned int>(s) + static_cast<unsigned int>(j) + 1u);
    random::lcg::dpr32_nextseed(&s);
    hseeds[j] = s;
  }

  err = cudaMemcpy(dseeds, hseeds, sizeof(int) * static_cast<size_t>(M), cudaMemcpyHostToDevice);
  if (err == cudaSuccess) {
    if (seed != nullptr) *seed = s;
    launch(dseeds);
    cudaDeviceSynchronize();
    err = cudaGetLastError();
  } else {
    cudaGetLastError();
  }
  if (err != cudaSuccess) report_dpr32_error(err);
  cudaFree(dseeds);
  delete[] hseeds;
}

}  // namespace

__global__ void dbuff_rand_dpr32_kf(float* buff, int N, int* seeds) {
  fill_strided_dpr32(buff, N, seeds, draw_dpr32f{});
}

__global__ void dbuff_rand_dpr32n_kf(float* buff, int N, int* seeds) {
  fill_strided_dpr32(buff, N, seeds, draw_dpr32nf{});
}

void dbuff_rand_dpr32(float* buff, int N, int* seed, int nblocks, int nthreads) {
  dpr32_fill(buff, N, seed, nblocks, nthreads, [&](int* dseeds) {
    VYNCU_LAUNCH(dbuff_rand_dpr32_kf, dim3(nblocks), dim3(nthreads))(buff, N, dseeds);
  });
}

void dbuff_rand_dpr32n(float* buff, int N, int* seed, int nblocks, int nthreads) {
  dpr32_fill(buff, N, seed, nblocks, nthreads, [&](int* dseeds) {
    VYNCU_LAUNCH(dbuff_rand_dpr32n_kf, dim3(nblocks), dim3(nthreads))(buff, N, dseeds);
  });
}

void dbuff_rand_dpr64(float*, int, long*, int, int) {}

}  // namespace vyncuda
