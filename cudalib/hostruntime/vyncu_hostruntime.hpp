// Host runtime layer: the CUDA runtime calls this project uses, served on the
// host so that the same kernels run on a machine without a GPU.
//
// This folder is the only code that knows device memory is host memory.
// "Device" allocations are host heap blocks; copies are memcpy; a launch runs
// every virtual thread of its grid exactly once, spread over a pool of host
// threads that is started on the first launch and kept for the process.
// Error numbers and texts are those of the real runtime.
//
// Only one-dimensional launches without shared memory or block-level
// synchronisation are supported, which is all the kernels here use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#define __host__
#define __device__
#define __global__
#define __forceinline__ inline

// ---- types of the runtime API ------------------------------------------

enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDevice = 101,
  cudaErrorLaunchFailure = 719,
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
};

// ---- built-in variables of the running virtual thread ------------------

extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

// ---- runtime calls -------------------------------------------------------

cudaError_t cudaMalloc(void** devptr, std::size_t size);
template <class T>
inline cudaError_t cudaMalloc(T** devptr, std::size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(devptr), size);
}
cudaError_t cudaFree(void* devptr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);

// ---- launches ---------------------------------------------------------------

namespace vyncuda {
namespace util {
class workerpool;
}
namespace hostrt {

// One launch as the pool sees it: run virtual thread `tid` of block `bid`.
struct launch_job {
  void (*run_thread)(const void* ctx);
  const void* ctx;
  dim3 grid;
  dim3 block;
};

// Validates the shape (recording cudaErrorInvalidConfiguration and running
// nothing when it is not launchable) and runs every virtual thread once.
// On a borrowed pool that has been asked to stop (workerpool::request_stop)
// the rest of the launch is skipped and it fails with cudaErrorLaunchFailure,
// as a launch that faults.
void run_launch(const launch_job& job);

// For tests of what a caller does when a kernel fails on the device: the
// launch after the next `skip` launches fails with err (recorded for
// cudaGetLastError, no virtual thread run), as a launch that faults on a
// GPU does; later launches run again. A negative skip cancels it.
void fail_launch(long skip, cudaError_t err = cudaErrorLaunchFailure);

// Host threads the pool uses (the calling thread counts as one of them).
// 0 selects every hardware thread, the default. Changing the count rebuilds
// the pool; launches in flight are not affected.
void set_host_threads(int n);
int host_threads();

// For its lifetime, launches run on the caller's pool instead of the
// runtime's own (which is then not started), so that a run's one pool of
// host threads serves its kernels too; the previous choice comes back at
// the end of the scope. The pool must outlive the scope and must not be
// running a job when a launch starts.
class use_pool {
 public:
  explicit use_pool(util::workerpool& p);
  ~use_pool();
  use_pool(const use_pool&) = delete;
  use_pool& operator=(const use_pool&) = delete;

 private:
  util::workerpool* previous_;
};

// Built by VYNCU_LAUNCH(kernel, grid, block)(args...). The arguments are
// converted to the kernel's parameter types once, then every virtual thread
// calls the kernel with its own copy of them, as a GPU passes them by value.
template <class... P>
class launcher {
 public:
  launcher(void (*kernel)(P...), dim3 grid, dim3 block) : kernel_(kernel), grid_(grid), block_(block) {}

  template <class... A>
  void operator()(A&&... args) const {
    static_assert(sizeof...(A) == sizeof...(P), "kernel launched with the wrong number of arguments");
    struct context {
      void (*kernel)(P...);
      std::tuple<P...> args;
    } ctx{kernel_, std::tuple<P...>(std::forward<A>(args)...)};
    launch_job job{&call<context>, &ctx, grid_, block_};
    run_launch(job);
  }

 private:
  template <class C>
  static void call(const void* p) {
    const C* c = static_cast<const C*>(p);
    std::apply(c->kernel, c->args);
  }

  void (*kernel_)(P...);
  dim3 grid_;
  dim3 block_;
};

template <class... P>
launcher(void (*)(P...), dim3, dim3) -> launcher<P...>;

}  // namespace hostrt
}  // namespace vyncuda
