// The host worker pool shared by the host runtime, the host mesher and the
// STL writer.
#include <gtest/gtest.h>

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

}  // namespace
