// The host runtime layer: launches, built-ins, errors and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdint>
#include <string>
#include <vector>

#include "support/host_runtime_only.hpp"
#include "vyncu_cuda.hpp"
#include "vyncu_workerpool.hpp"

namespace {

struct shape {
  unsigned grid, block;
};
void PrintTo(const shape& s, std::ostream* os) { *os << s.grid << " blocks of " << s.block; }

// Each virtual thread records its built-ins in its own slot.
__global__ void record_builtins(unsigned* hits, unsigned* block_ids, unsigned* thread_ids, unsigned* dims) {
  unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  reinterpret_cast<std::atomic<unsigned>*>(hits)[t].fetch_add(1);
  block_ids[t] = blockIdx.x;
  thread_ids[t] = threadIdx.x;
  dims[2 * t] = blockDim.x;
  dims[2 * t + 1] = gridDim.x;
}

__global__ void add_one(int* out, int n) {
  int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (t < n) out[t] += 1;
}

class LaunchShapes : public ::testing::TestWithParam<shape> {};

TEST_P(LaunchShapes, EveryVirtualThreadRunsOnceWithItsBuiltins) {
  const shape s = GetParam();
  const unsigned T = s.grid * s.block;
  std::vector<std::atomic<unsigned>> hits(T);
  std::vector<unsigned> bid(T, 0xffffffffu), tid(T, 0xffffffffu), dims(2 * T, 0);
  static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned), "layout");
  VYNCU_LAUNCH(record_builtins, dim3(s.grid), dim3(s.block))
  (reinterpret_cast<unsigned*>(hits.data()), bid.data(), tid.data(), dims.data());
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  for (unsigned t = 0; t < T; ++t) {
    ASSERT_EQ(hits[t].load(), 1u) << "thread " << t;
    ASSERT_EQ(bid[t], t / s.block);
    ASSERT_EQ(tid[t], t % s.block);
    ASSERT_EQ(dims[2 * t], s.block);
    ASSERT_EQ(dims[2 * t + 1], s.grid);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LaunchShapes,
                         ::testing::Values(shape{1, 1}, shape{1, 1024}, shape{3, 7}, shape{9, 256}, shape{477, 256},
                                           shape{2000, 33}),
                         [](const ::testing::TestParamInfo<shape>& i) {
                           return "g" + std::to_string(i.param.grid) + "b" + std::to_string(i.param.block);
                         });

TEST(HostRuntime, ResultDoesNotDependOnPoolSize) {
  for (int threads : {1, 2, 0}) {
    vyncuda::hostrt::set_host_threads(threads);
    std::vector<int> v(5000, 0);
    VYNCU_LAUNCH(add_one, 20, 256)(v.data(), 5000);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(v[i], 1) << "threads " << threads << " index " << i;
  }
  vyncuda::hostrt::set_host_threads(0);
  EXPECT_GE(vyncuda::hostrt::host_threads(), 1);
}

// Records which host thread ran each virtual thread.
__global__ void record_host_thread(std::thread::id* seen) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  seen[t] = std::this_thread::get_id();
}

// Inside a use_pool scope launches run on the caller's pool and no other
// thread; the runtime's own choice comes back at the end of the scope.
TEST(HostRuntime, LaunchesRunOnTheCallersPoolInsideTheScope) {
  vyncuda::hostrt::set_host_threads(5);
  std::vector<int> v(5000, 0);
  {
    vyncuda::util::workerpool pool(3);
    // The pool's threads, as its own job sees them.
    std::vector<std::thread::id> members(3);
    pool.run([&](int w) { members[static_cast<size_t>(w)] = std::this_thread::get_id(); });
    const vyncuda::hostrt::use_pool scope(pool);
    EXPECT_EQ(vyncuda::hostrt::host_threads(), 3);
    std::vector<std::thread::id> seen(64 * 256);
    VYNCU_LAUNCH(record_host_thread, 64, 256)(seen.data());
    for (const std::thread::id& id : seen)
      ASSERT_NE(std::find(members.begin(), members.end(), id), members.end());
    VYNCU_LAUNCH(add_one, 20, 256)(v.data(), 5000);
  }
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(v[i], 1) << i;
  EXPECT_EQ(vyncuda::hostrt::host_threads(), 5);
  vyncuda::hostrt::set_host_threads(0);
}

struct bad_config {
  int grid, block;
};
void PrintTo(const bad_config& c, std::ostream* os) { *os << c.grid << " blocks of " << c.block; }

class BadConfigurations : public ::testing::TestWithParam<bad_config> {};

TEST_P(BadConfigurations, RunNothingAndRecordTheError) {
  const bad_config c = GetParam();
  int value = 0;
  VYNCU_LAUNCH(add_one, c.grid, c.block)(&value, 1);
  EXPECT_EQ(value, 0);
  cudaError_t e = cudaGetLastError();
  EXPECT_EQ(e, cudaErrorInvalidConfiguration);
  EXPECT_STREQ(cudaGetErrorString(e), "invalid configuration argument");
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
}

INSTANTIATE_TEST_SUITE_P(Shapes, BadConfigurations,
                         ::testing::Values(bad_config{0, 256}, bad_config{1, 0}, bad_config{1, 1025}, bad_config{-1, 256},
                                           bad_config{4, -256}),
                         [](const ::testing::TestParamInfo<bad_config>& i) { return "case" + std::to_string(i.index); });

TEST(HostRuntime, LaunchAfterAnErrorStillRuns) {
  int value = 0;
  VYNCU_LAUNCH(add_one, 0, 1)(&value, 1);
  VYNCU_LAUNCH(add_one, 1, 1)(&value, 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << "the error stays recorded until read";
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(HostRuntime, AllocationFailureLeavesPointerNull) {
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&p, SIZE_MAX / 2), cudaErrorMemoryAllocation);
  EXPECT_EQ(p, nullptr);
  EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "out of memory");
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(HostRuntime, CopiesBothWays) {
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&d), 4 * sizeof(float)), cudaSuccess);
  ASSERT_NE(d, nullptr);
  float in[4] = {1, 2, 3, 4}, out[4] = {0, 0, 0, 0};
  EXPECT_EQ(cudaMemcpy(d, in, sizeof in, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out, d, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out, in, sizeof out, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
}

TEST(HostRuntime, OnlyDeviceZeroExists) {
  int dev = -1;
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 0);
  EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
  EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "invalid device ordinal");
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 0);
}

}  // namespace
