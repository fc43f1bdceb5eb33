// Host buffer fills on worker threads: single-thread fills advance the
// parent draw by draw, threaded fills split the buffer into contiguous blocks
// of derived states, and the result never depends on scheduling.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vyncu_cputhreading.hpp"
#include "vynculib3.hpp"
#include "vyncurandom1.hpp"
#include "vyncurandom1_hbuff.hpp"

namespace vr = vyncuda::random;
using vr::xs64ss_state;

namespace {

bool same_state(const xs64ss_state& a, const xs64ss_state& b) { return a.s[0] == b.s[0] && a.s[1] == b.s[1]; }

// Derives the state of worker k by adding k and taking one step. This is not the same as making k
// draws, which is what stepped does.
xs64ss_state advanced(xs64ss_state s, int k) {
  vr::rand_state_increment(k, &s);
  return s;
}

// Moves a copy of the state on by the given number of raw generator steps.
xs64ss_state stepped(xs64ss_state s, int draws) {
  for (int i = 0; i < draws; ++i) vr::rand_next(&s);
  return s;
}

// The buffer a fill with P workers must produce: block k of P from the parent
// with rand_state_increment(k), or the whole buffer from the parent itself
// when P is 1.
template <class T, class Draw>
std::vector<T> expected_blocks(const xs64ss_state& parent, long N, int P, Draw draw) {
  std::vector<T> out(static_cast<size_t>(N));
  long c = N / P;
  // With more workers than elements the quotient is 0, so blocks are one element long and the
  // later workers get nothing.
  if (c < 1) c = 1;
  for (int k = 0; k < P; ++k) {
    // With several workers, worker 0 uses a derived state too. Only a single worker draws from the
    // parent directly.
    xs64ss_state s = P == 1 ? parent : advanced(parent, k);
    const long start = k * c;
    long end = start + c < N ? start + c : N;
    // The last worker takes the remainder: for N = 10 and P = 3 the block length is 3 and worker 2
    // covers 6..9. If its start lies past N, the loop below does not run.
    if (k == P - 1) end = N;
    for (long i = start; i < end; ++i) out[static_cast<size_t>(i)] = draw(&s);
  }
  return out;
}

TEST(HbuffFill, SmallFillsRunInTheCallerAndAdvanceTheParentPerDraw) {
  const int N = 1000;
  // The expected results assume a single worker, so the test stops here if the plan for this size
  // is anything else.
  ASSERT_EQ(vyncuda::util::vyncpu_cputhreading_threadplan(N), 1);
  const xs64ss_state start(31u);
  {
    xs64ss_state p = start;
    std::vector<float> b(N);
    EXPECT_EQ(vr::hbuff_randf(b.data(), N, &p), vyncuda::vyncu_success);
    EXPECT_EQ(b, expected_blocks<float>(start, N, 1, [](xs64ss_state* s) { return vr::randf(s); }));
    EXPECT_TRUE(same_state(p, stepped(start, N)));
  }
  {
    xs64ss_state p = start;
    std::vector<double> b(N);
    vr::hbuff_rand(b.data(), N, &p);
    EXPECT_EQ(b, expected_blocks<double>(start, N, 1, [](xs64ss_state* s) { return vr::rand(s); }));
    EXPECT_TRUE(same_state(p, stepped(start, N)));
  }
  {
    xs64ss_state p = start;
    std::vector<float> b(N);
    vr::hbuff_randnf(b.data(), N, &p);
    EXPECT_EQ(b, expected_blocks<float>(start, N, 1, [](xs64ss_state* s) { return vr::randnf(s); }));
    // A normal consumes two draws per element, so the parent moves 2 * N steps here, against N for
    // the uniform fills.
    EXPECT_TRUE(same_state(p, stepped(start, 2 * N)));
  }
  {
    xs64ss_state p = start;
    std::vector<double> b(N);
    vr::hbuff_randn(b.data(), N, &p);
    EXPECT_EQ(b, expected_blocks<double>(start, N, 1, [](xs64ss_state* s) { return vr::randn(s); }));
    EXPECT_TRUE(same_state(p, stepped(start, 2 * N)));
  }
  {
    xs64ss_state p = start;
    std::vector<int> b(N);
    vr::hbuff_randint(b.data(), N, 0, 10, &p);
    EXPECT_EQ(b, expected_blocks<int>(start, N, 1, [](xs64ss_state* s) { return vr::randint(0, 10, s); }));
    EXPECT_TRUE(same_state(p, stepped(start, N)));
  }
}

// Worker k of P on a buffer of N elements must write indices start to end - 1. Equal bounds mean
// that it writes nothing.
struct block_case {
  long N;
  int P;
  int k;
  long start, end;
};

TEST(HbuffWorker, ContiguousBlocksWithTheRemainderLast) {
  const block_case cases[] = {
      {10, 3, 0, 0, 3}, {10, 3, 1, 3, 6}, {10, 3, 2, 6, 10},                   // remainder to the last worker
      {8, 4, 3, 6, 8},  {2, 4, 1, 1, 2},  {2, 4, 2, 2, 2},   {2, 4, 3, 3, 3},  // more workers than elements
      {5, 1, 0, 0, 5},
  };
  for (const block_case& c : cases) {
    // The values written lie in 100..199, so -1 marks an untouched element. The comparison below
    // then catches both gaps inside the block and writes outside it.
    std::vector<int> b(static_cast<size_t>(c.N), -1);
    xs64ss_state s(1u);
    vr::rand_threadfunc2<int>(c.k, c.P, &vr::randint, b.data(), c.N, 100, 200, &s);
    for (long i = 0; i < c.N; ++i) {
      const bool inside = i >= c.start && i < c.end;
      EXPECT_EQ(b[static_cast<size_t>(i)] != -1, inside) << "N=" << c.N << " P=" << c.P << " k=" << c.k << " i=" << i;
    }
  }
}

TEST(HbuffFill, SeveralWorkersFillEveryElementFromDerivedStates) {
  const struct {
    long N;
    // The worker count is passed in, so the split is tested whatever the thread plan would choose.
    // For 7 elements and 5 workers the block length is 1 and the last worker writes 3.
    int P;
  } cases[] = {{3001, 3}, {10007, 8}, {4096, 2}, {7, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.N) + " P=" + std::to_string(c.P));
    const xs64ss_state start(77u);
    xs64ss_state p = start;
    // Starting from NaN exposes an element that no worker wrote, since the uniforms are ordinary
    // numbers.
    std::vector<float> b(static_cast<size_t>(c.N), vyncuda::fnan);
    EXPECT_EQ(vr::hbuff_rand_threadedexec_n<float>(c.P, &vr::rand_threadfunc1<float>, &vr::randf, b.data(), c.N, &p),
              vyncuda::vyncu_success);
    for (float v : b) ASSERT_FALSE(std::isnan(v));
    EXPECT_EQ(b, expected_blocks<float>(start, c.N, c.P, [](xs64ss_state* s) { return vr::randf(s); }));
    // The parent moves by one increment of P, not by the number of draws made in the workers.
    EXPECT_TRUE(same_state(p, advanced(start, c.P)));

    xs64ss_state q = start;
    std::vector<int> r(static_cast<size_t>(c.N), -1);
    EXPECT_EQ(
        vr::hbuff_rand_threadedexec2_n<int>(c.P, &vr::rand_threadfunc2<int>, &vr::randint, r.data(), c.N, 5, 9, &q),
        vyncuda::vyncu_success);
    EXPECT_EQ(r, expected_blocks<int>(start, c.N, c.P, [](xs64ss_state* s) { return vr::randint(5, 9, s); }));
    EXPECT_TRUE(same_state(q, advanced(start, c.P)));
  }
}

TEST(HbuffFill, ResultDoesNotDependOnScheduling) {
  // 50003 elements over 8 workers give blocks of 6250, with 6253 for the last.
  const long N = 50003;
  const xs64ss_state start(5u);
  std::vector<double> first;
  for (int run = 0; run < 10; ++run) {
    xs64ss_state p = start;
    std::vector<double> b(static_cast<size_t>(N));
    vr::hbuff_rand_threadedexec_n<double>(8, &vr::rand_threadfunc1<double>, &vr::randn, b.data(), N, &p);
    // The first run is the reference for the other nine, and it is then compared with the values
    // computed without threads.
    if (run == 0)
      first = b;
    else
      ASSERT_EQ(b, first) << "run " << run;
  }
  EXPECT_EQ(first, expected_blocks<double>(start, N, 8, [](xs64ss_state* s) { return vr::randn(s); }));
}

TEST(HbuffFill, LargeFillsFollowTheThreadPlan) {
  const int N = 100000;
  // The plan decides P, so the checks cover both outcomes: with one worker the parent moves one
  // step per element, otherwise by an increment of P.
  const int P = vyncuda::util::vyncpu_cputhreading_threadplan(N);
  const xs64ss_state start(12u);
  xs64ss_state p = start;
  std::vector<int> b(N);
  EXPECT_EQ(vr::hbuff_randint(b.data(), N, 0, 10, &p), vyncuda::vyncu_success);
  EXPECT_EQ(b, expected_blocks<int>(start, N, P, [](xs64ss_state* s) { return vr::randint(0, 10, s); }));
  EXPECT_TRUE(same_state(p, P == 1 ? stepped(start, N) : advanced(start, P)));
}

TEST(HbuffFill, NullParentUsesTheGlobalState) {
  // Saved here and put back in the last line, because the fill changes the global state.
  const xs64ss_state keep = vr::global_randstate;
  vr::rand_seed(9);
  const xs64ss_state start(9u);
  std::vector<float> b(600);
  vr::hbuff_randnf(b.data(), 600, nullptr);
  EXPECT_EQ(b, expected_blocks<float>(start, 600, 1, [](xs64ss_state* s) { return vr::randnf(s); }));
  // 600 normals at two draws each are 1200 steps.
  EXPECT_TRUE(same_state(vr::global_randstate, stepped(start, 1200)));
  vr::global_randstate = keep;
}

TEST(HbuffFill, NullBufferOrNegativeCountIsRejectedUntouched) {
  xs64ss_state p(3u);
  const xs64ss_state start = p;
  std::vector<float> b(4, 2.0f);
  EXPECT_EQ(vr::hbuff_randf(nullptr, 4, &p), vyncuda::vyncu_failure);
  EXPECT_EQ(vr::hbuff_randf(b.data(), -1, &p), vyncuda::vyncu_failure);
  EXPECT_EQ(vr::hbuff_randint(nullptr, 5000, 0, 3, &p), vyncuda::vyncu_failure);
  // The executor that takes a worker count must reject a negative element count itself, as this
  // call does not pass through hbuff_randf.
  EXPECT_EQ(vr::hbuff_rand_threadedexec_n<float>(4, &vr::rand_threadfunc1<float>, &vr::randf, b.data(), -8, &p),
            vyncuda::vyncu_failure);
  EXPECT_TRUE(same_state(p, start));
  EXPECT_EQ(b, std::vector<float>(4, 2.0f));

  // An empty fill writes nothing and, in the calling thread, draws nothing.
  EXPECT_EQ(vr::hbuff_randf(b.data(), 0, &p), vyncuda::vyncu_success);
  // With one worker the parent moves only by the draws made, so zero elements leave it unchanged.
  // A device fill of zero elements, by contrast, still advances its parent.
  EXPECT_TRUE(same_state(p, start));
}

}  // namespace
