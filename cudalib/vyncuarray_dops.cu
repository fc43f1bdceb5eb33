// Device buffer reductions and fills, and the device array self-tests.
#include <cmath>
#include <cstdio>

#include "vyncuarray_dops.hpp"

namespace vyncuda {

namespace {

// k = sqrt(N / per_block) threads per block, so that the per-thread results
// stay near the square root of N while each thread reads a long strided run.
dbuff_launchshape sqrt_shape(int N, int small, int per_block) {
  if (N <= small) return {1, 1};
  int k = static_cast<int>(std::sqrt(static_cast<float>(N / per_block)));
  if (k < 1) k = 1;
  if (k > 512) k = 512;
  return {per_block, k};
}

// Reads and clears the runtime's last error: its text, or null when there is none.
const char* pending_error() {
  cudaError_t err = cudaGetLastError();
  return err == cudaSuccess ? nullptr : cudaGetErrorString(err);
}

template <class T>
T* device_alloc(int n) {
  T* p = nullptr;
  if (cudaMalloc(reinterpret_cast<void**>(&p), sizeof(T) * static_cast<size_t>(n)) != cudaSuccess) return nullptr;
  return p;
}

}  // namespace

dbuff_launchshape dbuff_sum_shape(int N) { return sqrt_shape(N, 100, 10); }

dbuff_launchshape dbuff_minmax_shape(int N) { return sqrt_shape(N, 25, 25); }

// ---- kernels ----------------------------------------------------------------

template <class T>
__global__ void dbuff_sum_kf(T* buf, int N, T* partial) {
  int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  int S = static_cast<int>(blockDim.x * gridDim.x);
  T sum = T(0);
  for (int i = t; i < N; i += S) sum = sum + buf[i];
  partial[t] = sum;
}

template <class T>
__global__ void dbuff_minmax_kf(T* buf, int N, T* maxes, T* mins) {
  int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  int S = static_cast<int>(blockDim.x * gridDim.x);
  if (t >= N) return;
  T mx = buf[t];
  T mn = buf[t];
  for (int i = t + S; i < N; i += S) {
    T v = buf[i];
    if (v > mx) mx = v;
    if (v < mn) mn = v;
  }
  maxes[t] = mx;
  mins[t] = mn;
}

template <class T>
__global__ void dbuff_setall_kf(T* buf, int N, T value) {
  int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  int S = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = t; i < N; i += S) buf[i] = value;
}

// ---- host functions ---------------------------------------------------------

template <class T>
T dbuff_sum(T* buf, int N) {
  if (buf == nullptr || N < 1) return T(0);
  const dbuff_launchshape s = dbuff_sum_shape(N);
  const int nt = s.nblocks * s.nthreads;

  T* dpartial = device_alloc<T>(nt);
  if (dpartial == nullptr) {
    // Launching onto a missing scratch buffer would write through null.
    if (const char* e = pending_error()) printf("vyncu::dbuff_sum error: %s\n", e);
    return T(0);
  }
  T* partial = new T[nt]();

  VYNCU_LAUNCH(dbuff_sum_kf<T>, dim3(s.nblocks, 1, 1), dim3(s.nthreads, 1, 1))(buf, N, dpartial);
  cudaDeviceSynchronize();
  if (const char* e = pending_error()) printf("vyncu::dbuff_sum error: %s\n", e);

  cudaMemcpy(partial, dpartial, sizeof(T) * static_cast<size_t>(nt), cudaMemcpyDeviceToHost);
  T sum = T(0);
  for (int j = 0; j < nt; ++j) sum = sum + partial[j];

  delete[] partial;
  cudaFree(dpartial);
  return sum;
}

template <class T>
void dbuff_minmax(T* buf, int N, T* min, T* max) {
  if (buf == nullptr || N <= 0) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  const dbuff_launchshape s = dbuff_minmax_shape(N);
  const int nt = s.nblocks * s.nthreads;

  T* dmaxes = device_alloc<T>(nt);
  T* dmins = device_alloc<T>(nt);
  if (dmaxes == nullptr || dmins == nullptr) {
    if (const char* e = pending_error()) printf("vyncu::dbuff_minmax error: %s\n", e);
    cudaFree(dmaxes);
    cudaFree(dmins);
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  T* maxes = new T[nt]();
  T* mins = new T[nt]();

  VYNCU_LAUNCH(dbuff_minmax_kf<T>, dim3(s.nblocks, 1, 1), dim3(s.nthreads, 1, 1))(buf, N, dmaxes, dmins);
  cudaDeviceSynchronize();
  if (const char* e = pending_error()) printf("vyncu::dbuff_minmax error: %s\n", e);

  cudaMemcpy(maxes, dmaxes, sizeof(T) * static_cast<size_t>(nt), cudaMemcpyDeviceToHost);
  cudaMemcpy(mins, dmins, sizeof(T) * static_cast<size_t>(nt), cudaMemcpyDeviceToHost);
  T mx = maxes[0];
  T mn = mins[0];
  for (int j = 1; j < nt; ++j) {
    if (maxes[j] > mx) mx = maxes[j];
    if (mins[j] < mn) mn = mins[j];
  }
  if (max != nullptr) *max = mx;
  if (min != nullptr) *min = mn;

  delete[] maxes;
  delete[] mins;
  cudaFree(dmaxes);
  cudaFree(dmins);
}

template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads) {
  if (buf == nullptr || N <= 0) return;
  // A non-positive count becomes an unlaunchable shape, which the runtime reports.
  const unsigned nb = nblocks > 0 ? static_cast<unsigned>(nblocks) : 0u;
  const unsigned nth = nthreads > 0 ? static_cast<unsigned>(nthreads) : 0u;
  VYNCU_LAUNCH(dbuff_setall_kf<T>, dim3(nb, 1, 1), dim3(nth, 1, 1))(buf, N, value);
  cudaDeviceSynchronize();
  if (const char* e = pending_error()) printf("vyncu::dbuff_setall error: %s\n", e);
}

template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);
template __global__ void dbuff_setall_kf<float>(float*, int, float);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);

// ---- device array self-tests ------------------------------------------------

__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* sum) {
  *sum = 0.0f;
  for (int i = 0; i < a->length; ++i) *sum = *sum + a->data[i];
}

float test_cuarray_sum(cuarray<float>* a) {
  float* dsum = device_alloc<float>(1);
  cuarray<float>* dcopy = nullptr;

  int res = a->_device_send_overwrite(&dcopy);
  printf("error: res=%d\n", res);

  float sum = 0.0f;
  // The kernel needs both a complete device copy and somewhere to put the sum.
  if (res == 1 && dsum != nullptr) {
    VYNCU_LAUNCH(test_cuarray_sum_kf, dim3(1, 1, 1), dim3(1, 1, 1))(dcopy, dsum);
    cudaDeviceSynchronize();
    if (const char* e = pending_error()) printf("test_cuarray_sum Error: %s\n", e);
    cudaMemcpy(&sum, dsum, sizeof(float), cudaMemcpyDeviceToHost);
  }

  if (res == -2) {
    // The record was allocated but never written, so it cannot be read back.
    cudaFree(dcopy);
    dcopy = nullptr;
  } else {
    cuarray<float>::device_release(&dcopy);
  }
  cudaFree(dsum);
  return sum;
}

void test_cuarray() {
  cuarray<float> q1;
  q1.resize(100);
  for (int i = 0; i < q1.length; ++i) q1.data[i] = static_cast<float>(i);
  printf("q1.length=%d\n", q1.length);
  printf("sum of array: %1.6g\n", test_cuarray_sum(&q1));
}

}  // namespace vyncuda
