// curarray<T>: host side, device side, and the transfers between them.
#include "vyncurarray.hpp"

#include <cstddef>
#include <cstdio>
#include <new>

#include "vyncu_cudafunctions.hpp"

namespace vyncuda {

namespace {

// The record as raw bytes: a host curarray holding device pointers must never
// be mistaken for a host record, so transfers go through this mirror.
template <class T>
struct record {
  int device;
  curarray<T>* devptr;
  int N;
  int* Narr;
  T** hostarr;
  T** devarr;
};

static_assert(sizeof(record<int>) == sizeof(curarray<int>), "curarray layout changed");
static_assert(offsetof(record<int>, device) == offsetof(curarray<int>, device), "curarray layout changed");
static_assert(offsetof(record<int>, devptr) == offsetof(curarray<int>, devptr), "curarray layout changed");
static_assert(offsetof(record<int>, N) == offsetof(curarray<int>, N), "curarray layout changed");
static_assert(offsetof(record<int>, Narr) == offsetof(curarray<int>, Narr), "curarray layout changed");
static_assert(offsetof(record<int>, hostarr) == offsetof(curarray<int>, hostarr), "curarray layout changed");
static_assert(offsetof(record<int>, devarr) == offsetof(curarray<int>, devarr), "curarray layout changed");

template <class T>
bool read_record(curarray<T>* dev, record<T>* r) {
  *r = record<T>{-1, nullptr, 0, nullptr, nullptr, nullptr};
  if (cudaMemcpy(r, dev, sizeof(record<T>), cudaMemcpyDeviceToHost) == cudaSuccess) return true;
  *r = record<T>{-1, nullptr, 0, nullptr, nullptr, nullptr};
  return false;
}

template <class T>
bool write_record(curarray<T>* dev, int device, int N, int* dNarr, T** ddevarr) {
  record<T> r{device, nullptr, N, dNarr, nullptr, ddevarr};
  return cudaMemcpy(dev, &r, sizeof(record<T>), cudaMemcpyHostToDevice) == cudaSuccess;
}

template <class T>
T* device_alloc(int n) {
  T* p = nullptr;
  if (n <= 0) return nullptr;
  if (cudaMalloc(reinterpret_cast<void**>(&p), sizeof(T) * static_cast<size_t>(n)) != cudaSuccess) return nullptr;
  return p;
}

size_t bytes_of(int n, size_t elsize) { return n > 0 ? static_cast<size_t>(n) * elsize : 0; }

// Works on the record's GPU for the lifetime of the object and gives the
// caller's GPU back on every way out.
class gpu_switch {
 public:
  explicit gpu_switch(int device) {
    if (cudaGetDevice(&saved_) != cudaSuccess) return;
    if (device != saved_) {
      switched_ = true;
      cudaSetDevice(device);
    }
  }
  ~gpu_switch() {
    if (switched_) cudaSetDevice(saved_);
  }
  gpu_switch(const gpu_switch&) = delete;
  gpu_switch& operator=(const gpu_switch&) = delete;

 private:
  int saved_ = 0;
  bool switched_ = false;
};

// Host copies of the device pointer array and the device length array.
template <class T>
struct scratch {
  T** ptrs = nullptr;
  int* lens = nullptr;
  explicit scratch(int n) {
    size_t m = n > 0 ? static_cast<size_t>(n) : 1;
    ptrs = new (std::nothrow) T*[m]();
    lens = new (std::nothrow) int[m]();
  }
  ~scratch() {
    delete[] ptrs;
    delete[] lens;
  }
  bool ok() const { return ptrs != nullptr && lens != nullptr; }
  bool fetch(const record<T>& r) {
    return cudaMemcpy(ptrs, r.devarr, bytes_of(r.N, sizeof(T*)), cudaMemcpyDeviceToHost) == cudaSuccess &&
           cudaMemcpy(lens, r.Narr, bytes_of(r.N, sizeof(int)), cudaMemcpyDeviceToHost) == cudaSuccess;
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
};

template <class T>
bool host_arrays_present(const curarray<T>* a) {
  return a->N == 0 || (a->Narr != nullptr && a->hostarr != nullptr && a->devarr != nullptr);
}

}  // namespace

// ---- host side ----------------------------------------------------------------

template <class T>
int curarray_host_init(curarray<T>* a, int N) {
  if (a == nullptr) return curarray_nullrecord;
  if (N < 0 || a->Narr != nullptr || a->hostarr != nullptr || a->devarr != nullptr) return curarray_badshape;
  size_t m = N > 0 ? static_cast<size_t>(N) : 1;
  int* lens = new (std::nothrow) int[m]();
  T** hp = new (std::nothrow) T*[m]();
  T** dp = new (std::nothrow) T*[m]();
  if (lens == nullptr || hp == nullptr || dp == nullptr) {
    delete[] lens;
    delete[] hp;
    delete[] dp;
    return curarray_noscratch;
  }
  a->N = N;
  a->Narr = lens;
  a->hostarr = hp;
  a->devarr = dp;
  return vyncu_success;
}

template <class T>
int curarray_host_resize(curarray<T>* a, int i, int n) {
  if (a == nullptr) return curarray_nullrecord;
  if (i < 0 || i >= a->N || !host_arrays_present(a)) return curarray_badshape;
  if (n <= 0) {
    delete[] a->hostarr[i];
    a->hostarr[i] = nullptr;
    a->Narr[i] = 0;
    return vyncu_success;
  }
  if (n == a->Narr[i] && a->hostarr[i] != nullptr) return vyncu_success;
  T* fresh = new (std::nothrow) T[n]();
  if (fresh == nullptr) return curarray_noscratch;
  int keep = a->hostarr[i] == nullptr ? 0 : (a->Narr[i] < n ? a->Narr[i] : n);
  for (int j = 0; j < keep; ++j) fresh[j] = a->hostarr[i][j];
  delete[] a->hostarr[i];
  a->hostarr[i] = fresh;
  a->Narr[i] = n;
  return vyncu_success;
}

template <class T>
int curarray_host_release(curarray<T>* a) {
  if (a == nullptr) return curarray_nullrecord;
  // Dropping the host copy of the device pointers would lose the device buffers.
  if (a->devptr != nullptr) curarray_device_delete(a);
  if (a->hostarr != nullptr)
    for (int i = 0; i < a->N; ++i) delete[] a->hostarr[i];
  delete[] a->Narr;
  delete[] a->hostarr;
  delete[] a->devarr;
  a->Narr = nullptr;
  a->hostarr = nullptr;
  a->devarr = nullptr;
  a->N = 0;
  return vyncu_success;
}

// ---- device side --------------------------------------------------------------

template <class T>
int curarray_device_upload(curarray<T>* a) {
  if (a == nullptr) return curarray_nullrecord;
  if (a->N < 0 || !host_arrays_present(a)) return curarray_badshape;
  if (a->devptr != nullptr) curarray_device_delete(a);
  const int n = a->N;

  // The device lengths say what the device really holds: a sub-array whose
  // buffer could not be allocated is empty there.
  int* lens = new (std::nothrow) int[n > 0 ? n : 1]();
  if (lens == nullptr) return curarray_noscratch;

  int device = 0;
  cudaGetDevice(&device);
  int status = vyncu_success;
  for (int i = 0; i < n; ++i) {
    if (a->devarr[i] != nullptr) cudaFree(a->devarr[i]);
    a->devarr[i] = nullptr;
    if (a->Narr[i] > 0 && a->hostarr[i] != nullptr) {
      a->devarr[i] = device_alloc<T>(a->Narr[i]);
      if (a->devarr[i] == nullptr) {
        status = curarray_noscratch;
        continue;
      }
      lens[i] = a->Narr[i];
      cudaMemcpy(a->devarr[i], a->hostarr[i], bytes_of(lens[i], sizeof(T)), cudaMemcpyHostToDevice);
    }
  }

  int* dlens = device_alloc<int>(n);
  T** dptrs = device_alloc<T*>(n);
  curarray<T>* drec = device_alloc<curarray<T>>(1);
  if ((n > 0 && (dlens == nullptr || dptrs == nullptr)) || drec == nullptr) {
    cudaFree(dlens);
    cudaFree(dptrs);
    cudaFree(drec);
    for (int i = 0; i < n; ++i) {
      if (a->devarr[i] != nullptr) cudaFree(a->devarr[i]);
      a->devarr[i] = nullptr;
    }
    delete[] lens;
    return curarray_noscratch;
  }
  cudaMemcpy(dlens, lens, bytes_of(n, sizeof(int)), cudaMemcpyHostToDevice);
  cudaMemcpy(dptrs, a->devarr, bytes_of(n, sizeof(T*)), cudaMemcpyHostToDevice);
  write_record(drec, device, n, dlens, dptrs);
  a->device = device;
  a->devptr = drec;
  delete[] lens;
  return status;
}

template <class T>
int curarray_push(curarray<T>* a) {
  if (a == nullptr) return curarray_nullrecord;
  // Without a device side there is nothing to write into.
  if (a->devptr == nullptr) return curarray_nodevice;
  if (!host_arrays_present(a)) return curarray_badshape;
  gpu_switch gpu(a->device);

  record<T> r;
  if (!read_record(a->devptr, &r)) {
    cuda_errortrap("curarray_push cuda error:");
    return curarray_runtime;
  }
  if (r.N != a->N) return curarray_badshape;
  scratch<T> dev(r.N);
  if (!dev.ok()) return curarray_noscratch;
  if (!dev.fetch(r)) {
    cuda_errortrap("curarray_push cuda error:");
    return curarray_runtime;
  }

  for (int i = 0; i < a->N; ++i) {
    const int hl = a->Narr[i];
    if (hl != dev.lens[i] || a->devarr[i] != dev.ptrs[i]) {
      if (dev.ptrs[i] != nullptr) cudaFree(dev.ptrs[i]);
      dev.ptrs[i] = nullptr;
      a->devarr[i] = nullptr;
      dev.lens[i] = 0;
      if (hl > 0) {
        // A buffer that cannot be allocated leaves the sub-array empty on
        // the device; the next push tries again.
        a->devarr[i] = dev.ptrs[i] = device_alloc<T>(hl);
        if (a->devarr[i] != nullptr) dev.lens[i] = hl;
      } else {
        a->Narr[i] = 0;
      }
    }
    if (hl > 0 && a->devarr[i] != nullptr && a->hostarr[i] != nullptr)
      cudaMemcpy(a->devarr[i], a->hostarr[i], bytes_of(hl, sizeof(T)), cudaMemcpyHostToDevice);
  }

  cudaMemcpy(r.Narr, dev.lens, bytes_of(r.N, sizeof(int)), cudaMemcpyHostToDevice);
  cudaMemcpy(r.devarr, a->devarr, bytes_of(r.N, sizeof(T*)), cudaMemcpyHostToDevice);
  write_record(a->devptr, a->device, a->N, r.Narr, r.devarr);
  return cuda_errortrap("curarray_push cuda error:") ? curarray_runtime : vyncu_success;
}

template <class T>
int curarray_pull(curarray<T>* a) {
  if (a == nullptr) return curarray_nullrecord;
  // Without a device side there is nothing to read from.
  if (a->devptr == nullptr) return curarray_nodevice;
  if (!host_arrays_present(a)) return curarray_badshape;
  gpu_switch gpu(a->device);

  int errors = cuda_errortrap("dbg1");
  record<T> r;
  if (!read_record(a->devptr, &r)) {
    cuda_errortrap("dbg2");
    return curarray_runtime;
  }
  if (r.N != a->N) return curarray_badshape;
  scratch<T> dev(r.N);
  if (!dev.ok()) return curarray_noscratch;
  errors += cuda_errortrap("dbg2");
  if (!dev.fetch(r)) {
    cuda_errortrap("dbg3");
    return curarray_runtime;
  }
  errors += cuda_errortrap("dbg3");

  for (int i = 0; i < a->N; ++i) {
    a->devarr[i] = dev.ptrs[i];
    const int dl = dev.lens[i];
    if (a->Narr[i] != dl) {
      delete[] a->hostarr[i];
      a->hostarr[i] = nullptr;
      a->Narr[i] = 0;
      if (dl > 0) {
        a->hostarr[i] = new (std::nothrow) T[dl]();
        if (a->hostarr[i] != nullptr) a->Narr[i] = dl;
      }
    }
    if (dl > 0 && a->hostarr[i] != nullptr && a->devarr[i] != nullptr) {
      cudaMemcpy(a->hostarr[i], a->devarr[i], bytes_of(dl, sizeof(T)), cudaMemcpyDeviceToHost);
      char label[50];
      snprintf(label, sizeof(label), "%d dbg %d", i, a->Narr[i]);
      errors += cuda_errortrap(label);
    }
  }
  return errors != 0 ? curarray_runtime : vyncu_success;
}

template <class T>
int curarray_device_delete(curarray<T>* a) {
  if (a == nullptr) return curarray_nullrecord;
  if (a->devptr == nullptr) return vyncu_success;
  gpu_switch gpu(a->device);

  record<T> r;
  read_record(a->devptr, &r);
  if (a->devarr != nullptr) {
    for (int i = 0; i < a->N; ++i) {
      if (a->devarr[i] != nullptr) cudaFree(a->devarr[i]);
      a->devarr[i] = nullptr;
    }
  }
  cudaFree(r.devarr);
  cudaFree(r.Narr);
  cudaFree(a->devptr);
  a->device = -1;
  a->devptr = nullptr;
  return vyncu_success;
}

template int curarray_host_init<int>(curarray<int>*, int);
template int curarray_host_resize<int>(curarray<int>*, int, int);
template int curarray_host_release<int>(curarray<int>*);
template int curarray_device_upload<int>(curarray<int>*);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);

// ---- self-test ------------------------------------------------------------------

__global__ void test_vyncurarray1_kf1(curarray<int>* d) {
  int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  int S = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = t; i < d->N; i += S) {
    int* p = d->devarr[i];
    int n = d->Narr[i];
    if (p == nullptr) continue;
    for (int j = 0; j < n; ++j) p[j] = j;
  }
}

int test_vyncurarray1_fill(curarray<int>* a) {
  if (a == nullptr) return curarray_nullrecord;
  if (a->devptr == nullptr) return curarray_nodevice;
  gpu_switch gpu(a->device);
  VYNCU_LAUNCH(test_vyncurarray1_kf1, dim3(128, 1, 1), dim3(1, 1, 1))(a->devptr);
  cudaDeviceSynchronize();
  return vyncu_success;
}

namespace {

void print_first_sizes(const curarray<int>* a) {
  for (int i = 0; i < 5 && i < a->N; ++i) printf("array[%d], size %d\n", i, a->Narr[i]);
}

}  // namespace

int test_vyncurarray1() {
  puts("test_vyncurarray1:");
  int gpu = 0;
  cudaGetDevice(&gpu);

  curarray<int>* a = new (std::nothrow) curarray<int>();
  if (a != nullptr && curarray_host_init(a, 100) == vyncu_success) {
    curarray_device_upload(a);
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) printf("debug error trap 1: %s\n", cudaGetErrorString(err));

    for (int i = 0; i < a->N; ++i) curarray_host_resize(a, i, 5);
    curarray_push(a);
    curarray_pull(a);
    cuda_errortrap("debug: error trap 2");
    print_first_sizes(a);

    for (int i = 0; i < a->N; ++i) {
      curarray_host_resize(a, i, i % 5);
      cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(a);
    curarray_pull(a);

    test_vyncurarray1_fill(a);
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(a);
    cuda_errortrap("debug: error trap pull2");
    print_first_sizes(a);

    if (a->devptr != nullptr) {
      gpu_switch on_record_gpu(a->device);
      curarray_device_delete(a);
    }
    a->device = -1;
    curarray_host_release(a);
  }
  delete a;
  int now = gpu;
  if (cudaGetDevice(&now) == cudaSuccess && now != gpu) cudaSetDevice(gpu);
  return cuda_errortrap("debug: error trap 3");
}

}  // namespace vyncuda
