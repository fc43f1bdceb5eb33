// cuarray<T>: an element count and a pointer, with the same layout in host
// and device code. On the host it is a resizable heap array; a device-resident
// copy (a cuarray record in device memory pointing at device memory) is what
// kernels receive when they need an array together with its length.
#pragma once

#include <new>

#include "vyncu_cuda.hpp"

namespace vyncuda {

template <class T>
class cuarray {
 public:
  int length;
  T* data;

  __host__ __device__ cuarray() : length(0), data(nullptr) {}

  // Device code releases through the device heap, host code through the host heap.
  __host__ __device__ ~cuarray() {
    delete[] data;
    data = nullptr;
    length = 0;
  }

  cuarray(const cuarray&) = delete;
  cuarray& operator=(const cuarray&) = delete;

  // Sets the element count to n, keeping the leading elements and
  // default-constructing the new ones. n <= 0 empties the array. When the
  // new storage cannot be allocated the array is left exactly as it was,
  // so callers see the failure from the unchanged length.
  __host__ void resize(int n) {
    if (n == length) return;
    if (n <= 0) {
      delete[] data;
      data = new (std::nothrow) T[0];
      length = 0;
      return;
    }
    T* fresh = new (std::nothrow) T[n]();
    if (fresh == nullptr) return;
    int keep = length < n ? length : n;
    for (int i = 0; i < keep; ++i) fresh[i] = data[i];
    delete[] data;
    data = fresh;
    length = n;
  }

  // Replaces *dptr with a fresh device-resident copy of this host array.
  // 1 success; -1 device record, -2 element buffer, -3 element copy,
  // -4 record of an empty array could not be made.
  __host__ int _device_send_overwrite(cuarray<T>** dptr) {
    if (*dptr != nullptr) device_release(dptr);
    if (length >= 0 && data != nullptr) {
      cuarray<T>* rec = nullptr;
      if (cudaMalloc(reinterpret_cast<void**>(&rec), sizeof(cuarray<T>)) != cudaSuccess || rec == nullptr) return -1;
      *dptr = rec;
      T* elems = nullptr;
      if (length > 0) {
        if (cudaMalloc(reinterpret_cast<void**>(&elems), sizeof(T) * static_cast<size_t>(length)) != cudaSuccess ||
            elems == nullptr) {
          // Leave a valid empty record behind, so that releasing it is safe.
          send_record(rec, 0, nullptr);
          return -2;
        }
      }
      send_record(rec, length, elems);
      if (length > 0 &&
          cudaMemcpy(elems, data, sizeof(T) * static_cast<size_t>(length), cudaMemcpyHostToDevice) != cudaSuccess)
        return -3;
    } else {
      cuarray<T>* rec = nullptr;
      if (cudaMalloc(reinterpret_cast<void**>(&rec), sizeof(cuarray<T>)) != cudaSuccess || rec == nullptr) return -4;
      *dptr = rec;
      send_record(rec, 0, nullptr);
    }
    return 1;
  }

  // Releases a device-resident copy made by _device_send_overwrite: reads the
  // record back, frees its element buffer and the record, clears the pointer.
  __host__ static void device_release(cuarray<T>** dptr) {
    if (dptr == nullptr || *dptr == nullptr) return;
    struct raw {
      int length;
      T* data;
    } r{0, nullptr};
    static_assert(sizeof(raw) == sizeof(cuarray<T>), "cuarray layout must be {length, data}");
    cudaMemcpy(&r, *dptr, sizeof(raw), cudaMemcpyDeviceToHost);
    if (r.data != nullptr) cudaFree(r.data);
    cudaFree(*dptr);
    *dptr = nullptr;
  }

 private:
  // The record is sent as raw bytes: a host cuarray holding a device pointer
  // must never run its destructor.
  __host__ static void send_record(cuarray<T>* rec, int len, T* elems) {
    struct raw {
      int length;
      T* data;
    } r{len, elems};
    cudaMemcpy(rec, &r, sizeof(raw), cudaMemcpyHostToDevice);
  }
};

}  // namespace vyncuda
