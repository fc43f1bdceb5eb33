// curarray<T>: N variable-length sub-arrays mirrored on the host and on one
// GPU, with a device-resident copy of the record itself so that a kernel given
// one device pointer can walk every sub-array.
//
// Sub-array i has Narr[i] elements, at hostarr[i] on the host and at devarr[i]
// on the device; a length of 0 goes with null pointers. The device-resident
// record holds the same device, N and devarr values, with Narr pointing at a
// device copy of the lengths and devptr and hostarr null. The device-resident
// record is always a copy, never the host record itself.
//
// Host element buffers and the three host arrays are plain new[] allocations
// (see curarray_host_init, curarray_host_resize, curarray_host_release); device
// buffers are released only by curarray_device_delete. The destructor releases
// nothing, so a record can be copied bytewise to and from the device.
//
// Status values: 1 success, negative failure.
#pragma once

#include "vyncu_cuda.hpp"
#include "vynculib3.hpp"

namespace vyncuda {

template <class T>
class curarray {
 public:
  int device;            // GPU holding the device side; -1 when there is none
  curarray<T>* devptr;   // device address of the device-resident record, or null
  int N;                 // number of sub-arrays
  int* Narr;             // N lengths (host array, or device array in the device record)
  T** hostarr;           // N host element pointers (null in the device record)
  T** devarr;            // N device element pointers

  __host__ __device__ curarray() : device(-1), devptr(nullptr), N(0), Narr(nullptr), hostarr(nullptr), devarr(nullptr) {}

  __host__ __device__ ~curarray() {
    device = -1;
    devptr = nullptr;
    N = 0;
    Narr = nullptr;
    hostarr = nullptr;
    devarr = nullptr;
  }

  curarray(const curarray&) = delete;
  curarray& operator=(const curarray&) = delete;
};

// Failure statuses of the operations below.
static constexpr int curarray_nullrecord = -1;  // the record pointer is null
static constexpr int curarray_nodevice = -2;    // the record has no device side
static constexpr int curarray_badshape = -3;    // host and device disagree on N
static constexpr int curarray_noscratch = -4;   // a host or device allocation failed
static constexpr int curarray_runtime = -5;     // the runtime reported an error

// Gives an empty record N sub-arrays of length 0 with null pointers (host
// side only). Fails on N < 0, on a record already holding arrays, or when
// the host arrays cannot be allocated.
template <class T>
int curarray_host_init(curarray<T>* a, int N);

// Resizes host sub-array i to n elements: a new buffer keeps the leading old
// elements and zero-fills the rest; n <= 0 releases the buffer. A failed
// allocation leaves the sub-array unchanged.
template <class T>
int curarray_host_resize(curarray<T>* a, int i, int n);

// Releases every host element buffer and the three host arrays, leaving N 0.
// The device side must have been deleted first.
template <class T>
int curarray_host_release(curarray<T>* a);

// Creates the device side on the current GPU from the host side: the device
// length array, a device buffer per non-empty sub-array holding its elements,
// the device pointer array and the device-resident record. An existing
// device side is deleted first.
template <class T>
int curarray_device_upload(curarray<T>* a);

// Device side <- host side. Sub-arrays whose length or pointer changed get a
// fresh device buffer; every non-empty sub-array's elements are copied.
template <class T>
int curarray_push(curarray<T>* a);

// Host side <- device side. Sub-arrays whose device length differs get a fresh
// host buffer of the new length; the elements of every sub-array are copied.
template <class T>
int curarray_pull(curarray<T>* a);

// Releases every device buffer of the array and the device-resident record;
// does nothing (and succeeds) when there is no device side.
template <class T>
int curarray_device_delete(curarray<T>* a);

extern template int curarray_host_init<int>(curarray<int>*, int);
extern template int curarray_host_resize<int>(curarray<int>*, int, int);
extern template int curarray_host_release<int>(curarray<int>*);
extern template int curarray_device_upload<int>(curarray<int>*);
extern template int curarray_push<int>(curarray<int>*);
extern template int curarray_pull<int>(curarray<int>*);
extern template int curarray_device_delete<int>(curarray<int>*);

// Writes 0, 1, ..., Narr[i] - 1 into every sub-array i of the device-resident
// record d, one sub-array per thread in a grid-stride loop.
__global__ void test_vyncurarray1_kf1(curarray<int>* d);

// Launches test_vyncurarray1_kf1 on a's device-resident record with 128
// blocks of one thread and waits for it. Fails when there is no device side.
int test_vyncurarray1_fill(curarray<int>* a);

// Self-test: 100 sub-arrays resized, pushed, pulled, filled on the device and
// pulled again, printing the sizes of the first five. Returns the final
// runtime error check (0 when no error is pending).
int test_vyncurarray1();

}  // namespace vyncuda
