// vynarray<T>: growth and shrink rule, insertion, copies and moves, and the
// bulk operations on both sides of the 5000-element threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "vynarray.hpp"
#include "vynstring4_class.hpp"

using vyn::vynarray;
using vyn::vynstring;

namespace {

// Filling goes through append, so the capacity follows the growth rule and can exceed the size:
// two items leave reserved at 3. Tests that need storage with no spare room call resize instead.
vynarray<vynstring> strings(std::initializer_list<const char*> items) {
  vynarray<vynstring> a;
  for (const char* s : items) a.append(vynstring(s));
  return a;
}

// Reads each element up to its first NUL, so comparisons built on this cover the visible text, not
// the counted length or the storage behind it.
std::vector<std::string> contents(const vynarray<vynstring>& a) {
  std::vector<std::string> r;
  for (long i = 0; i < a.size(); ++i) r.emplace_back(a[i].cstring);
  return r;
}

}  // namespace

TEST(VynArray, NewAndNegativeResizeAreEmpty) {
  vynarray<int> a;
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.reserved, 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_DOUBLE_EQ(a.reservefactor, 1.5);
  EXPECT_EQ(a.resize(-4), vyn::vynarray_success);
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.data, nullptr);
}

// resize reserves just the requested count, with no growth factor applied, when growing and when
// shrinking. Elements below the new size keep their text.
TEST(VynArray, ResizeIsExact) {
  vynarray<vynstring> a;
  ASSERT_EQ(a.resize(3), vyn::vynarray_success);
  EXPECT_EQ(a.reserved, 3);
  for (long i = 0; i < 3; ++i) EXPECT_STREQ(a[i].cstring, "");
  a[0] = "keep";
  a[2] = "drop";
  ASSERT_EQ(a.resize(1), vyn::vynarray_success);
  EXPECT_EQ(a.reserved, 1);
  EXPECT_STREQ(a[0].cstring, "keep");
}

TEST(VynArray, PushBackGrowthSequence) {
  vynarray<int> a;
  // Each entry is the capacity after that append. Storage changes only when the new size no longer
  // fits, and then becomes the size times 1.5, truncated: size 4 gives 6, size 7 gives 10 (from
  // 10.5), size 11 gives 16 (from 16.5).
  const long expected[] = {1, 3, 3, 6, 6, 6, 10, 10, 10, 10, 16};
  for (int k = 0; k < 11; ++k) {
    ASSERT_EQ(a.push_back(k), vyn::vynarray_success);
    EXPECT_EQ(a.reserved, expected[k]) << "after append " << k + 1;
  }
  for (int k = 0; k < 11; ++k) EXPECT_EQ(a[k], k);
}

TEST(VynArray, ResizeInsertShrinksOnlyBelowCapacityOverFactor) {
  vynarray<int> a;
  ASSERT_EQ(a.resize(16), vyn::vynarray_success);
  for (int k = 0; k < 16; ++k) a[k] = k;
  int* storage = a.data;
  // 16 / 1.5 is about 10.67, yet size 10 still keeps the block, as a comparison with the truncated
  // quotient 10 would. Size 9 falls below it, and the new capacity is then exactly 9, without
  // spare room. The saved pointer shows that the first call did not reallocate.
  ASSERT_EQ(a.resize_insert(10), vyn::vynarray_success);
  EXPECT_EQ(a.reserved, 16);
  EXPECT_EQ(a.data, storage);
  EXPECT_EQ(a.size(), 10);
  ASSERT_EQ(a.resize_insert(9), vyn::vynarray_success);
  EXPECT_EQ(a.reserved, 9);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(a[k], k);
  ASSERT_EQ(a.resize_insert(0), vyn::vynarray_success);
  EXPECT_EQ(a.reserved, 0);
  EXPECT_EQ(a.data, nullptr);
}

TEST(VynArray, InsertAtFrontGapAndNegativeIndex) {
  vynarray<vynstring> a = strings({"a", "b"});
  ASSERT_EQ(a.insert(0, vynstring("x")), vyn::vynarray_success);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"x", "a", "b"}));

  vynarray<vynstring> gap;
  gap.resize(2);  // fresh, exact storage
  gap[0] = "a";
  gap[1] = "b";
  // Inserting past the end extends the array to index + 1 elements: 6 here, with slots 2 to 4 as
  // empty strings. The exact storage of 2 forces a reallocation on the way. A negative index, by
  // contrast, is refused and changes nothing.
  ASSERT_EQ(gap.insert(5, vynstring("x")), vyn::vynarray_success);
  EXPECT_EQ(contents(gap), (std::vector<std::string>{"a", "b", "", "", "", "x"}));

  vynarray<vynstring> same = strings({"a", "b"});
  EXPECT_EQ(same.insert(-1, vynstring("x")), vyn::vynarray_failure);
  EXPECT_EQ(contents(same), (std::vector<std::string>{"a", "b"}));
}

TEST(VynArray, InsertOfOwnElementSurvivesReallocation) {
  vynarray<vynstring> a;
  a.resize(1);
  a[0] = "self";
  // The argument refers to an element inside the full one-element block. Its text has to be taken
  // before that block is released, otherwise the new slot would be filled from a destroyed string.
  ASSERT_EQ(a.append(a[0]), vyn::vynarray_success);  // storage is replaced here
  EXPECT_EQ(contents(a), (std::vector<std::string>{"self", "self"}));
}

TEST(VynArray, ReserveSameCountDoesNothingZeroEmpties) {
  vynarray<int> a;
  a.resize(4);
  int* storage = a.data;
  // A count equal to the current capacity must keep the same block, so pointers into it stay
  // valid; a count of 0 drops both the elements and the storage.
  EXPECT_EQ(a.reserve(4), vyn::vynarray_success);
  EXPECT_EQ(a.data, storage);
  EXPECT_EQ(a.reserve(0), vyn::vynarray_success);
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.reserved, 0);
  EXPECT_EQ(a.data, nullptr);
}

TEST(VynArray, MoveAssignmentLeavesSourceGrowingByExactFit) {
  vynarray<vynstring> b = strings({"p", "q", "r"});
  vynstring* storage = b.data;
  vynarray<vynstring> a;
  a = std::move(b);
  EXPECT_EQ(a.data, storage);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"p", "q", "r"}));
  EXPECT_EQ(b.size(), 0);
  EXPECT_EQ(b.reserved, 0);
  EXPECT_EQ(b.data, nullptr);
  // The move also takes the growth factor, leaving 0.0 behind. The source stays usable, but size
  // times 0 never provides spare room, so each append reserves just the new size: 1, 2, 3, 4
  // instead of 1, 3, 3, 6.
  EXPECT_DOUBLE_EQ(b.reservefactor, 0.0);
  for (long k = 1; k <= 4; ++k) {
    b.push_back(vynstring("z"));
    EXPECT_EQ(b.reserved, k);
  }
}

TEST(VynArray, CopyIsDeepForArraysOfArraysOfStrings) {
  vynarray<vynarray<vynstring>> src;
  src.append(strings({"key", "value"}));
  src.append(strings({"k2", "v2"}));
  vynarray<vynarray<vynstring>> copy(src);
  ASSERT_EQ(copy.size(), 2);
  // Different buffer addresses prove that the copy reached the innermost strings. With shared
  // buffers, the write below would show through in src, and two owners would hold the same memory.
  EXPECT_NE(copy[0][0].cstring, src[0][0].cstring);
  copy[0][1] = "changed";
  EXPECT_STREQ(src[0][1].cstring, "value");

  vynarray<vynarray<vynstring>> assigned;
  assigned.append(strings({"old"}));
  assigned = src;
  EXPECT_EQ(contents(assigned[1]), (std::vector<std::string>{"k2", "v2"}));
  // Self-assignment must not release the elements before reading them; both inner arrays have to
  // survive.
  assigned = assigned;
  EXPECT_EQ(assigned.size(), 2);
}

// ---------------------------------------------------------------- bulk operations

TEST(VynBuffer, SetClampsTheRange) {
  int buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // The range is half open and clamped. Start 7 with end 3 is empty, which counts as success and
  // writes nothing; start -2 becomes 0, so the second call fills indexes 0 to 2 and leaves 3
  // alone.
  EXPECT_EQ(vyn::buffer_set(buf, 7L, 3L, 9), 1);
  for (int v : buf) EXPECT_EQ(v, 0);
  EXPECT_EQ(vyn::buffer_set(buf, -2L, 3L, 9), 1);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(buf[2], 9);
  EXPECT_EQ(buf[3], 0);
}

// The result stays within 1 to 50, so a hardware count reported as 0 still yields one worker.
TEST(VynBuffer, WorkerCountIsClamped) {
  EXPECT_EQ(vyn::vynmathutil25_workercount(0), 1);
  EXPECT_EQ(vyn::vynmathutil25_workercount(-3), 1);
  EXPECT_EQ(vyn::vynmathutil25_workercount(8), 8);
  EXPECT_EQ(vyn::vynmathutil25_workercount(64), 50);
}

// Runs the worker bodies by hand for 8 workers and records who wrote what.
TEST(VynBuffer, SharesOfEightWorkersLastTakesRemainder) {
  for (long n : {5000L, 5003L}) {
    std::vector<int> owner(static_cast<std::size_t>(n), -1);
    std::vector<int> src(static_cast<std::size_t>(n), 0);
    for (int t = 0; t < 8; ++t) {
      // A fresh buffer per worker makes each write attributable to t. If two shares overlapped,
      // the later worker would take over the elements and the earlier one's count would drop below
      // 625.
      std::vector<int> mark(static_cast<std::size_t>(n), -1);
      vyn::buffer_set_tf(t, 8, mark.data(), 0L, n, t);
      for (long i = 0; i < n; ++i)
        if (mark[i] == t) owner[i] = t;
    }
    std::vector<long> share(8, 0);
    for (long i = 0; i < n; ++i) {
      ASSERT_GE(owner[i], 0) << "element " << i << " left out";
      ++share[owner[i]];
    }
    for (int t = 0; t < 7; ++t) EXPECT_EQ(share[t], 625);
    // The block is n / 8 in integer division, 625 for both sizes. For 5003 the 3 elements left
    // over go to the last worker, giving 628.
    EXPECT_EQ(share[7], n == 5000 ? 625 : 628);

    // The copy body splits the same way.
    std::vector<long> dst(static_cast<std::size_t>(n), -1);
    std::vector<long> idx(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) idx[i] = i;
    vyn::buffer_cast_copy_tf(7, 8, dst.data(), idx.data(), 0L, 0L, n);
    // Worker 7 starts at 7 * 625 = 4375, so 4374 must still hold the -1 filler while everything
    // from 4375 to the end is copied.
    EXPECT_EQ(dst[7 * 625 - 1], -1);
    EXPECT_EQ(dst[7 * 625], 7 * 625);
    EXPECT_EQ(dst[n - 1], n - 1);
  }
}

TEST(VynBuffer, SmallSharesOfSetStillCoverEverything) {
  // Fewer elements than workers: a block of 0 is raised to 1.
  int buf[3] = {0, 0, 0};
  // 3 / 8 is 0, and with such a block the last worker, who takes the remainder, would write all
  // three slots. Raised to 1, workers 0 to 2 take one slot each and the rest find nothing inside
  // the range.
  for (int t = 0; t < 8; ++t) vyn::buffer_set_tf(t, 8, buf, 0L, 3L, t + 1);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(buf[2], 3);
}

TEST(VynBuffer, ThreadedExecuteGivesEveryWorkerItsNumber) {
  std::atomic<int> calls{0};
  std::atomic<long> sum{0};
  int seen_n = 0;
  // The counters are atomic because several threads may run the body at once. seen_n can be a
  // plain int: worker 0 alone writes it, and it is read after threaded_execute has returned.
  auto body = [&](int t, int n, long add) {
    calls++;
    sum += t + add;
    if (t == 0) seen_n = n;
  };
  // 4999 is one below the threshold, so the body runs once, as worker 0 of 1; 5000 already takes
  // the threaded path.
  EXPECT_EQ(vyn::threaded_execute(body, 4999L, 0L), 1);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seen_n, 1);

  calls = 0;
  sum = 0;
  EXPECT_EQ(vyn::threaded_execute(body, 5000L, 1000L), 1);
  const int n = vyn::vynmathutil25_workercount(static_cast<long>(std::thread::hardware_concurrency()));
  EXPECT_EQ(calls.load(), n);
  EXPECT_EQ(seen_n, n);
  // Worker numbers 0 to n - 1 add up to n(n - 1) / 2 and each call adds 1000. With 8 workers that
  // is 28 + 8000 = 8028.
  EXPECT_EQ(sum.load(), static_cast<long>(n) * (n - 1) / 2 + 1000L * n);
}

// A process bounding its threads sets the limit; the work is still all done.
TEST(VynBuffer, ThreadedExecuteStartsNoMoreThanTheLimit) {
  std::atomic<int> calls{0};
  int seen_n = 0;
  auto body = [&](int t, int n) {
    calls++;
    if (t == 0) seen_n = n;
  };
  vyn::set_threaded_execute_limit(2);
  EXPECT_EQ(vyn::threaded_execute(body, 100000L), 1);
  const int hw = vyn::vynmathutil25_workercount(static_cast<long>(std::thread::hardware_concurrency()));
  // The limit only lowers the count: a machine with one hardware thread still gets one worker, not
  // two.
  EXPECT_EQ(calls.load(), std::min(2, hw));
  EXPECT_EQ(seen_n, std::min(2, hw));
  std::vector<int> buf(20000, 0);
  EXPECT_EQ(vyn::buffer_set(buf.data(), 0L, 20000L, 7), 1);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 7), 20000);
  // The limit outlives this test, so it has to be restored; 0 selects the default maximum. Left at
  // 2, it would break the worker count expected by the preceding test if that ran afterwards.
  vyn::set_threaded_execute_limit(0);
  EXPECT_EQ(vyn::threaded_execute_limit(), vyn::vynmathutil25_maxthreads);
}

TEST(VynBuffer, ThreadedSetOfStringsGivesEachSlotItsOwnCopy) {
  const long n = 12007;
  std::vector<vynstring> buf(static_cast<std::size_t>(n));
  ASSERT_EQ(vyn::buffer_set(buf.data(), 0L, n, vynstring("fill")), 1);
  std::set<const char*> buffers;
  for (long i = 0; i < n; ++i) {
    ASSERT_STREQ(buf[i].cstring, "fill") << i;
    buffers.insert(buf[i].cstring);
  }
  // All n strings are alive together, so two equal addresses can only mean a shared buffer, which
  // would make the set smaller than n.
  EXPECT_EQ(static_cast<long>(buffers.size()), n);
}

TEST(VynBuffer, CastCopyConvertsAcrossTypesWithOffsets) {
  const long n = 6001;
  std::vector<double> src(static_cast<std::size_t>(n) + 5);
  // The fraction .75 shows that conversion to int truncates: source element i + 5 arrives as i +
  // 5, not rounded up. Destination offset 3 and source offset 5 differ so that swapping them would
  // be noticed.
  for (long i = 0; i < n + 5; ++i) src[i] = i + 0.75;
  std::vector<int> dst(static_cast<std::size_t>(n) + 3, -1);
  ASSERT_EQ(vyn::buffer_cast_copy(dst.data(), static_cast<const double*>(src.data()), 3L, 5L, n), 1);
  EXPECT_EQ(dst[2], -1);
  for (long i = 0; i < n; ++i) ASSERT_EQ(dst[3 + i], static_cast<int>(i + 5)) << i;

  std::vector<float> small(4, -1.0f);
  EXPECT_EQ(vyn::buffer_cast_copy(small.data(), static_cast<const double*>(src.data()), 0L), 1);
  EXPECT_FLOAT_EQ(small[0], -1.0f);
  EXPECT_EQ(vyn::buffer_cast_move(small.data(), static_cast<const double*>(src.data()), 4L), 1);
  EXPECT_FLOAT_EQ(small[3], 3.75f);
}

TEST(VynArrayLarge, GrowthAndCopyAboveThresholdKeepContents) {
  vynarray<vynstring> a;
  for (int i = 0; i < 9000; ++i) {
    vynstring s;
    s.sprintf(16, "s%d", i);
    ASSERT_EQ(a.append(s), vyn::vynarray_success);
  }
  vynarray<vynstring> copy(a);
  ASSERT_EQ(copy.size(), 9000);
  // The stride samples indexes up to 8973 and misses the end, so the last element is checked
  // separately below.
  for (int i = 0; i < 9000; i += 997) {
    EXPECT_EQ(std::string(copy[i].cstring), "s" + std::to_string(i));
    EXPECT_NE(copy[i].cstring, a[i].cstring);
  }
  EXPECT_STREQ(copy[8999].cstring, "s8999");
  ASSERT_EQ(copy.resize(5000), vyn::vynarray_success);
  EXPECT_STREQ(copy[4999].cstring, "s4999");
}

TEST(VynArrayLarge, CopyOfArrayOfArraysOwnsItsStrings) {
  vynarray<vynarray<vynstring>> src;
  src.resize(6000);
  for (long i = 0; i < 6000; ++i) {
    src[i].resize(2);
    src[i][0].sprintf(16, "k%ld", i);
    src[i][1].sprintf(16, "v%ld", i);
  }
  // The inner arrays are large too, so their copies go threaded as well.
  src[17].resize(7000);
  for (long j = 0; j < 7000; ++j) src[17][j] = "inner";

  vynarray<vynarray<vynstring>> copy;
  copy = src;
  ASSERT_EQ(copy.size(), 6000);
  // The stride of 599 skips index 17, whose first string is "inner" rather than "k17" by now.
  for (long i = 0; i < 6000; i += 599) {
    EXPECT_EQ(std::string(copy[i][0].cstring), "k" + std::to_string(i));
    EXPECT_NE(copy[i][0].cstring, src[i][0].cstring);
  }
  ASSERT_EQ(copy[17].size(), 7000);
  EXPECT_STREQ(copy[17][6999].cstring, "inner");
  EXPECT_NE(copy[17][6999].cstring, src[17][6999].cstring);

  copy[5999][1] = "changed";
  copy[17][0] = "changed";
  EXPECT_STREQ(src[5999][1].cstring, "v5999");
  EXPECT_STREQ(src[17][0].cstring, "inner");
}
