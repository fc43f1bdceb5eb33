// Host runtime layer: memory, copies, errors and the launch pool.
#include "vyncu_hostruntime.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "../vyncu_workerpool.hpp"

thread_local uint3 threadIdx = {0, 0, 0};
thread_local uint3 blockIdx = {0, 0, 0};
thread_local dim3 blockDim = dim3(1, 1, 1);
thread_local dim3 gridDim = dim3(1, 1, 1);

namespace {

// The real runtime keeps the last error per host thread.
thread_local cudaError_t last_error = cudaSuccess;

cudaError_t record(cudaError_t e) {
  if (e != cudaSuccess) last_error = e;
  return e;
}

int current_device = 0;

// Limits of every CUDA device since compute capability 3.0.
constexpr unsigned int max_threads_per_block = 1024;
constexpr unsigned int max_block_dim_z = 64;
constexpr unsigned int max_grid_dim_x = 2147483647u;
constexpr unsigned int max_grid_dim_yz = 65535u;

bool launchable(const dim3& g, const dim3& b) {
  if (g.x == 0 || g.y == 0 || g.z == 0 || b.x == 0 || b.y == 0 || b.z == 0) return false;
  if (g.x > max_grid_dim_x || g.y > max_grid_dim_yz || g.z > max_grid_dim_yz) return false;
  if (b.z > max_block_dim_z) return false;
  unsigned long long per_block = 1ull * b.x * b.y * b.z;
  return per_block <= max_threads_per_block;
}

// Runs the virtual threads of a launch on a pool of host threads, started on
// the first launch and rebuilt only when the thread count changes.
class pool {
 public:
  static pool& instance() {
    static pool p;
    return p;
  }

  void resize(int n) {
    std::lock_guard<std::mutex> lock(launch_mutex_);
    workers_.reset();
    wanted_ = n;
  }

  int threads() {
    std::lock_guard<std::mutex> lock(launch_mutex_);
    return borrowed_ != nullptr ? borrowed_->size() : vyncuda::util::resolve_host_threads(wanted_);
  }

  // Runs the launch; false when the pool was asked to stop (a caller that
  // gave up on its run), which leaves the rest of the launch undone.
  bool run(const vyncuda::hostrt::launch_job& job) {
    std::lock_guard<std::mutex> lock(launch_mutex_);
    vyncuda::util::workerpool* workers = borrowed_;
    if (workers == nullptr) {
      if (!workers_) workers_.reset(new vyncuda::util::workerpool(wanted_));
      workers = workers_.get();
    }
    next_.store(0, std::memory_order_relaxed);
    const unsigned long long nblocks = 1ull * job.grid.x * job.grid.y * job.grid.z;
    workers->run([&](int) { work(job, nblocks, *workers); });
    return !workers->stop_requested();
  }

  // Launches run on the given pool until it is handed back (nullptr).
  vyncuda::util::workerpool* borrow(vyncuda::util::workerpool* p) {
    std::lock_guard<std::mutex> lock(launch_mutex_);
    vyncuda::util::workerpool* before = borrowed_;
    borrowed_ = p;
    return before;
  }

 private:
  pool() = default;

  // Workers take pieces of 32 virtual threads (a warp's worth) from a shared
  // counter: blocks differ widely in cost, and pieces smaller than a block
  // keep every host thread busy until the end of the launch. Virtual threads
  // of one block never wait for each other, so any split is faithful.
  static constexpr unsigned piece = 32;

  void work(const vyncuda::hostrt::launch_job& job, unsigned long long nblocks,
            const vyncuda::util::workerpool& workers) {
    gridDim = job.grid;
    blockDim = job.block;
    const unsigned long long per_block = 1ull * job.block.x * job.block.y * job.block.z;
    const unsigned long long pieces_per_block = (per_block + piece - 1) / piece;
    const unsigned long long npieces = nblocks * pieces_per_block;
    for (;;) {
      const unsigned long long u = next_.fetch_add(1, std::memory_order_relaxed);
      if (u >= npieces || workers.stop_requested()) break;
      const unsigned long long b = u / pieces_per_block;
      const unsigned long long first = (u % pieces_per_block) * piece;
      const unsigned long long last = first + piece < per_block ? first + piece : per_block;
      blockIdx.x = static_cast<unsigned>(b % job.grid.x);
      blockIdx.y = static_cast<unsigned>((b / job.grid.x) % job.grid.y);
      blockIdx.z = static_cast<unsigned>(b / (1ull * job.grid.x * job.grid.y));
      for (unsigned long long i = first; i < last; ++i) {
        threadIdx.x = static_cast<unsigned>(i % job.block.x);
        threadIdx.y = static_cast<unsigned>((i / job.block.x) % job.block.y);
        threadIdx.z = static_cast<unsigned>(i / (1ull * job.block.x * job.block.y));
        job.run_thread(job.ctx);
      }
    }
  }

  std::mutex launch_mutex_;  // one launch at a time, as on one default stream
  std::unique_ptr<vyncuda::util::workerpool> workers_;
  vyncuda::util::workerpool* borrowed_ = nullptr;  // a caller's pool, used instead of workers_
  std::atomic<unsigned long long> next_{0};
  int wanted_ = 0;
};

}  // namespace

cudaError_t cudaMalloc(void** devptr, std::size_t size) {
  if (devptr == nullptr) return record(cudaErrorInvalidValue);
  *devptr = nullptr;
  if (size == 0) return cudaSuccess;
  void* p = std::malloc(size);
  if (p == nullptr) return record(cudaErrorMemoryAllocation);
  *devptr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* devptr) {
  std::free(devptr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return record(cudaErrorInvalidMemcpyDirection);
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
  std::memmove(dst, src, count);
  return cudaSuccess;
}

// Launches complete before they return, so there is never work to wait for.
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaGetLastError() {
  cudaError_t e = last_error;
  last_error = cudaSuccess;
  return e;
}

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
  }
  return "unrecognized error code";
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return record(cudaErrorInvalidValue);
  *device = current_device;
  return cudaSuccess;
}

// The host runtime exposes exactly one device, ordinal 0.
cudaError_t cudaSetDevice(int device) {
  if (device != 0) return record(cudaErrorInvalidDevice);
  current_device = device;
  return cudaSuccess;
}

namespace vyncuda {
namespace hostrt {

namespace {
// fail_launch's countdown: launches to run before the one that fails; -1 for none.
std::atomic<long> g_fail_skip{-1};
std::atomic<int> g_fail_error{cudaErrorLaunchFailure};
}  // namespace

void fail_launch(long skip, cudaError_t err) {
  g_fail_error.store(err);
  g_fail_skip.store(skip < 0 ? -1 : skip);
}

void run_launch(const launch_job& job) {
  long skip = g_fail_skip.load();
  while (skip >= 0 && !g_fail_skip.compare_exchange_weak(skip, skip - 1)) {
  }
  if (skip == 0) {
    record(static_cast<cudaError_t>(g_fail_error.load()));
    return;
  }
  if (!launchable(job.grid, job.block)) {
    record(cudaErrorInvalidConfiguration);
    return;
  }
  // A launch its caller stopped did not complete, as a launch that faults:
  // the pipeline stops at it.
  if (!pool::instance().run(job)) record(cudaErrorLaunchFailure);
}

void set_host_threads(int n) { pool::instance().resize(n < 0 ? 0 : n); }

int host_threads() { return pool::instance().threads(); }

use_pool::use_pool(util::workerpool& p) : previous_(pool::instance().borrow(&p)) {}

use_pool::~use_pool() { pool::instance().borrow(previous_); }

}  // namespace hostrt
}  // namespace vyncuda
