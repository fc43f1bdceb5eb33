// The host worker pool shared by the host runtime, the host mesher and the
// STL writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <vector>

#include "vyncu_workerpool.hpp"

namespace {

TEST(WorkPool, EveryWorkerRunsOncePerCall) {
  vyncuda::util::workerpool pool(4);
  ASSERT_EQ(pool.size(), 4);
  for (int round = 0; round < 50; round++) {
    std::vector<int> hits(4, 0);
    pool.run([&](int w) { hits[w]++; });
    EXPECT_EQ(hits, std::vector<int>(4, 1));
  }
  EXPECT_GE(vyncuda::util::resolve_host_threads(0), 1);
  EXPECT_EQ(vyncuda::util::resolve_host_threads(3), 3);
}

// Two pools that share turns run their jobs side by side, never more of
// them at a time than the first has workers, and every worker of both still
// runs once per call.
TEST(WorkPool, PoolsThatShareTurnsStayWithinTheFirstsWorkers) {
  vyncuda::util::workerpool first(3);
  vyncuda::util::workerpool second(3, first);
  std::atomic<int> busy(0), most(0);
  auto job = [&](std::vector<int>& hits) {
    return [&](int w) {
      const int now = busy.fetch_add(1) + 1;
      int m = most.load();
      while (now > m && !most.compare_exchange_weak(m, now)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      hits[w]++;
      busy.fetch_sub(1);
    };
  };
  std::vector<int> hits1(3, 0), hits2(3, 0);
  std::thread other([&] {
    for (int round = 0; round < 40; round++) second.run(job(hits2));
  });
  for (int round = 0; round < 40; round++) first.run(job(hits1));
  other.join();
  EXPECT_EQ(hits1, std::vector<int>(3, 40));
  EXPECT_EQ(hits2, std::vector<int>(3, 40));
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);
  // A job that throws gives its turn back: the pools still run afterwards.
  EXPECT_THROW(second.run([](int w) {
    if (w == 1) throw std::runtime_error("job failed");
  }),
               std::runtime_error);
  std::vector<int> after(3, 0);
  first.run([&](int w) { after[w]++; });
  EXPECT_EQ(after, std::vector<int>(3, 1));
}

}  // namespace
