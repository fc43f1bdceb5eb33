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

// A pool made to work beside another runs its jobs alongside, every worker
// of both once per call, and a job that throws gives its turn back.
TEST(WorkPool, APoolBesideAnotherRunsEveryWorkerOncePerCall) {
  vyncuda::util::workerpool first(3);
  vyncuda::util::workerpool second(3, first);
  auto job = [](std::vector<int>& hits) {
    return [&hits](int w) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      hits[w]++;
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
  EXPECT_THROW(second.run([](int w) {
    if (w == 1) throw std::runtime_error("job failed");
  }),
               std::runtime_error);
  std::vector<int> after(3, 0);
  second.run([&](int w) { after[w]++; });
  EXPECT_EQ(after, std::vector<int>(3, 1));
}

// The pool beside waits while the first holds every turn, and gives way at
// yield_turn() when the first starts a job: each of its workers finishes
// at most the piece it is on. The first never waits for it.
TEST(WorkPool, APoolBesideAnotherUsesOnlyTheTurnsTheFirstLeaves) {
  vyncuda::util::workerpool first(3);
  vyncuda::util::workerpool second(3, first);
  std::atomic<int> first_in(0), first_left(0), second_in(0);

  // The first pool's job holds its three turns; the second's workers start
  // only once one of them has left.
  std::thread holder([&] {
    first.run([&](int) {
      first_in.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      first_left.fetch_add(1);
      first_in.fetch_sub(1);
    });
  });
  while (first_in.load() < 3 && first_left.load() == 0) std::this_thread::yield();
  std::vector<int> left_at_start(3, -1);
  second.run([&](int w) { left_at_start[w] = first_left.load(); });
  holder.join();
  for (int left : left_at_start) EXPECT_GE(left, 1);

  // The second pool works in small pieces; the first starts a job meanwhile
  // and runs at once; a piece of the second that starts while all three of
  // the first's workers are in their job is one its worker was already
  // past yield_turn() for.
  std::atomic<int> slipped(0), first_done(0);
  std::atomic<bool> second_done_after_first(false);
  std::thread worker([&] {
    second.run([&](int) {
      second_in.fetch_add(1);
      for (int piece = 0; piece < 200; piece++) {
        if (first_in.load() == 3) slipped.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        second.yield_turn();
      }
    });
    second_done_after_first = first_done.load() == 1;
  });
  while (second_in.load() < 3) std::this_thread::yield();
  first.run([&](int) {
    first_in.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first_in.fetch_sub(1);
  });
  first_done = 1;
  worker.join();
  EXPECT_LE(slipped.load(), 3);
  EXPECT_TRUE(second_done_after_first.load());
}

}  // namespace
