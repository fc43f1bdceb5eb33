// Whole-buffer operations on plain device arrays (a device pointer and an
// element count), the binary array dump, and the device array self-tests.
//
// Status values follow the library constants: 1 success, negative failure.
#pragma once

#include <cstdio>

#include "vyncuarray.hpp"
#include "vynculib3.hpp"

namespace vyncuda {

// ---- device buffer operations -------------------------------------------------
//
// buf is a device pointer to N elements owned by the caller. The kernels walk
// the buffer in grid-stride loops: thread t handles t, t + S, t + 2S, ...
// (S = the number of launched threads). Runtime errors are printed with the
// operation's name and the operation carries on with what the device produced.

// A one-dimensional launch: nblocks blocks of nthreads threads.
struct dbuff_launchshape {
  int nblocks;
  int nthreads;
};

// Launch shape of dbuff_sum: 1 x 1 up to 100 elements, otherwise 10 blocks of
// sqrt(N / 10) threads (clamped to 1 ... 512), never more threads than elements.
dbuff_launchshape dbuff_sum_shape(int N);

// Launch shape of dbuff_minmax: 1 x 1 up to 25 elements, otherwise 25 blocks
// of sqrt(N / 25) threads (clamped to 1 ... 512), never more threads than elements.
dbuff_launchshape dbuff_minmax_shape(int N);

// Sum of the N elements; 0 for a null buffer or N < 1. Each thread adds its
// own run of the buffer, the host adds the per-thread partials in thread order.
template <class T>
T dbuff_sum(T* buf, int N);

// Smallest and largest element, each stored where its pointer is non-null;
// 0 for both on a null buffer or N <= 0. Comparisons are strict: a NaN never
// replaces a current extreme, but a NaN that starts a thread's run stays its
// extreme, and a NaN at element 0 is the result.
template <class T>
void dbuff_minmax(T* buf, int N, T* min, T* max);

// Stores value into every element, with the caller's launch shape; nothing
// for a null buffer or N <= 0.
template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads);

template <class T>
__global__ void dbuff_sum_kf(T* buf, int N, T* partial);
template <class T>
__global__ void dbuff_minmax_kf(T* buf, int N, T* maxes, T* mins);
template <class T>
__global__ void dbuff_setall_kf(T* buf, int N, T value);

extern template float dbuff_sum<float>(float*, int);
extern template void dbuff_minmax<float>(float*, int, float*, float*);
extern template void dbuff_setall<float>(float*, int, float, int, int);

// ---- device array self-tests --------------------------------------------------

// Sums a host array on the device through a device-resident copy of it, one
// thread walking the elements in order.
float test_cuarray_sum(cuarray<float>* a);
__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* sum);

// Sums 0, 1, ..., 99 on the device and prints the length and the sum.
void test_cuarray();

// ---- array dump -------------------------------------------------------------
//
// Layout, host byte order, no padding:
//   int32 ndims, int32 dims[ndims], T elements[product of dims]
// The dims are present only when ndims > 0 and the elements only when the
// product is not zero. There is no type code, so several arrays may follow
// each other in one file and a reader must know the element type.

static constexpr int fwrite_ndarray_badarg = -1;    // fp, shape or data is null
static constexpr int fwrite_ndarray_mismatch = -2;  // data length != shape product
static constexpr int fwrite_ndarray_short = -3;     // the stream took fewer bytes

// Writes data with the given shape to fp. 1 on success, otherwise one of the
// negative values above; nothing is written on a null argument or a mismatch.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

extern template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
extern template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

}  // namespace vyncuda
