// Device buffer fills, run on the host runtime: launch shapes, the element
// rule (element i is the floor(i / T)-th draw of thread i mod T's derived
// state), the parent advance, and the linear congruential fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyncu_cuda.hpp"
#include "vynculib3.hpp"
#include "vyncurandom1.hpp"
#include "vyncurandom1_dbuff.hpp"

namespace vr = vyncuda::random;
namespace lcg = vyncuda::random::lcg;
using vr::xs64ss_state;

namespace {

// A device buffer of n elements, read back into a host vector.
template <class T>
class device_buffer {
 public:
  // At least one element is allocated even for n = 0, so get() gives a real pointer and an empty
  // fill is not mistaken for one with a null buffer. The count kept in n_ stays n, so read() then
  // returns an empty vector.
  explicit device_buffer(int n) : n_(n) {
    EXPECT_EQ(cudaMalloc((void**)&p_, sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)), cudaSuccess);
  }
  ~device_buffer() { cudaFree(p_); }
  // The destructor frees the memory, so a copy would free the same pointer twice.
  device_buffer(const device_buffer&) = delete;
  device_buffer& operator=(const device_buffer&) = delete;
  T* get() { return p_; }
  // Copies v.size() elements without checking them against n_, so v must not be longer than the
  // buffer.
  void set(const std::vector<T>& v) { cudaMemcpy(p_, v.data(), sizeof(T) * v.size(), cudaMemcpyHostToDevice); }
  std::vector<T> read() {
    std::vector<T> out(static_cast<size_t>(n_));
    cudaMemcpy(out.data(), p_, sizeof(T) * out.size(), cudaMemcpyDeviceToHost);
    return out;
  }

 private:
  int n_;
  T* p_ = nullptr;
};

bool same_state(const xs64ss_state& a, const xs64ss_state& b) { return a.s[0] == b.s[0] && a.s[1] == b.s[1]; }

// Takes the state by value, so the caller's copy stays as it was.
xs64ss_state advanced(xs64ss_state s, int k) {
  vr::rand_state_increment(k, &s);
  return s;
}

// What a fill of N elements must hold, from a direct loop on the host.
template <class T, class Draw>
std::vector<T> expected_fill(const xs64ss_state& parent, int N, Draw draw) {
  // One block of 128 threads, plus another for each full 131072 elements. N = 300001 gives 3
  // blocks and 384 threads, so element 385 is the second draw of thread 1.
  const int threads = 128 * (N / 131072 + 1);
  std::vector<T> out(static_cast<size_t>(N));
  for (int t = 0; t < threads; ++t) {
    // Thread 0 also goes through the increment, which takes a step even for k = 0, so it does not
    // draw from the parent state itself.
    xs64ss_state s = advanced(parent, t);
    for (int i = t; i < N; i += threads) out[static_cast<size_t>(i)] = draw(&s);
  }
  return out;
}

// An element count and the number of blocks a fill of that size must launch.
struct shape_case {
  int N;
  int nblocks;
};

TEST(DbuffShape, OneBlockPer131072ElementsPlusOne) {
  const shape_case cases[] = {{0, 1}, {1, 1}, {131071, 1}, {131072, 2}, {262143, 2}, {262144, 3}};
  for (const shape_case& c : cases) {
    EXPECT_EQ(vr::dbuff_rand_nblocks(c.N), c.nblocks) << c.N;
    // The parent advance shows the thread count the fill really used.
    device_buffer<float> buf(c.N);
    xs64ss_state parent(21u);
    const xs64ss_state start = parent;
    EXPECT_EQ(vr::dbuff_randf(buf.get(), c.N, &parent), vyncuda::vyncu_success);
    // The parent moves by a single increment of T, the total thread count, whatever the number of
    // elements. Even N = 0 reports success and moves it by 128.
    EXPECT_TRUE(same_state(parent, advanced(start, 128 * c.nblocks))) << c.N;
  }
}

TEST(DbuffFill, SingleElementIsTheFirstDrawOfThreadZero) {
  device_buffer<float> buf(1);
  xs64ss_state parent(4u);
  // An increment of 0 still steps the state, so the expected value is the parent's second draw,
  // not its first.
  xs64ss_state t0 = advanced(parent, 0);
  const float want = vr::randf(&t0);
  vr::dbuff_randf(buf.get(), 1, &parent);
  EXPECT_EQ(buf.read()[0], want);
}

template <class T, class Fill, class Draw>
void check_element_rule(int N, Fill fill, Draw draw) {
  device_buffer<T> buf(N);
  xs64ss_state parent(1234u);
  // The expected values must be computed first, because the fill advances the parent.
  const std::vector<T> want = expected_fill<T>(parent, N, draw);
  EXPECT_EQ(fill(buf.get(), N, &parent), vyncuda::vyncu_success);
  const std::vector<T> got = buf.read();
  int bad = 0;
  // Stops after five mismatches, so a broken fill does not print hundreds of thousands of lines.
  for (int i = 0; i < N && bad < 5; ++i)
    if (!(got[static_cast<size_t>(i)] == want[static_cast<size_t>(i)])) {
      ADD_FAILURE() << "element " << i << ": " << got[static_cast<size_t>(i)] << " != " << want[static_cast<size_t>(i)];
      ++bad;
    }
}

TEST(DbuffFill, EveryVariateFollowsTheElementRule) {
  // The sizes give 1, 2 and 3 blocks, that is 128, 256 and 384 threads. The last is not a multiple
  // of its thread count, so some threads write one element more than others.
  const int sizes[] = {131071, 131072, 300001};
  for (int N : sizes) {
    SCOPED_TRACE("N=" + std::to_string(N));
    check_element_rule<float>(
        N, [](float* b, int n, xs64ss_state* s) { return vr::dbuff_randf(b, n, s); },
        [](xs64ss_state* s) { return vr::randf(s); });
    check_element_rule<double>(
        N, [](double* b, int n, xs64ss_state* s) { return vr::dbuff_rand(b, n, s); },
        [](xs64ss_state* s) { return vr::rand(s); });
    // A normal takes two raw draws, so the draw of the element rule means one variate here, not
    // one generator step.
    check_element_rule<float>(
        N, [](float* b, int n, xs64ss_state* s) { return vr::dbuff_randnf(b, n, s); },
        [](xs64ss_state* s) { return vr::randnf(s); });
    check_element_rule<double>(
        N, [](double* b, int n, xs64ss_state* s) { return vr::dbuff_randn(b, n, s); },
        [](xs64ss_state* s) { return vr::randn(s); });
    check_element_rule<int>(
        N, [](int* b, int n, xs64ss_state* s) { return vr::dbuff_randint(b, n, -3, 40, s); },
        [](xs64ss_state* s) { return vr::randint(-3, 40, s); });
  }
}

TEST(DbuffFill, RandintZeroToTenGivesOnlyZeroToNine) {
  const int N = 200000;
  device_buffer<int> buf(N);
  xs64ss_state parent(6u);
  vr::dbuff_randint(buf.get(), N, 0, 10, &parent);
  std::vector<int> count(10, 0);
  for (int v : buf.read()) {
    ASSERT_GE(v, 0);
    // The range check has to come before the count, since v is used as an index.
    ASSERT_LT(v, 10);
    ++count[static_cast<size_t>(v)];
  }
  for (int c : count) EXPECT_GT(c, 0);
}

TEST(DbuffFill, ConsecutiveFillsDifferAndRestoringTheParentRepeats) {
  const int N = 5000;
  device_buffer<float> buf(N);
  xs64ss_state parent(99u);
  // The parent is all the state a fill depends on: each fill moves it on, so the next one differs,
  // and putting the saved value back reproduces the first.
  const xs64ss_state saved = parent;
  vr::dbuff_randf(buf.get(), N, &parent);
  const std::vector<float> first = buf.read();
  vr::dbuff_randf(buf.get(), N, &parent);
  const std::vector<float> second = buf.read();
  EXPECT_NE(first, second);
  parent = saved;
  vr::dbuff_randf(buf.get(), N, &parent);
  EXPECT_EQ(buf.read(), first);
}

TEST(DbuffFill, NullParentUsesAndAdvancesTheGlobalState) {
  // The global state is saved here and restored in the last line. The checks between are EXPECTs,
  // which do not leave the test early, so the restore is reached.
  const xs64ss_state keep = vr::global_randstate;
  vr::rand_seed(3);
  const int N = 1000;
  device_buffer<double> buf(N);
  xs64ss_state mirror(3u);
  const std::vector<double> want = expected_fill<double>(mirror, N, [](xs64ss_state* s) { return vr::rand(s); });
  vr::dbuff_rand(buf.get(), N, nullptr);
  EXPECT_EQ(buf.read(), want);
  // 1000 elements fit in one block, so the global state moves by an increment of 128.
  EXPECT_TRUE(same_state(vr::global_randstate, advanced(mirror, 128)));
  vr::global_randstate = keep;
}

TEST(DbuffFill, NegativeCountOrNullBufferIsRejectedUntouched) {
  device_buffer<float> buf(4);
  buf.set({1.0f, 2.0f, 3.0f, 4.0f});
  xs64ss_state parent(8u);
  const xs64ss_state start = parent;
  EXPECT_EQ(vr::dbuff_randf(buf.get(), -1, &parent), vyncuda::vyncu_failure);
  // The smallest int is written as -2147483647 - 1 because 2147483648 is not an int literal.
  EXPECT_EQ(vr::dbuff_randf(buf.get(), -2147483647 - 1, &parent), vyncuda::vyncu_failure);
  EXPECT_EQ(vr::dbuff_randf(nullptr, 4, &parent), vyncuda::vyncu_failure);
  int* none = nullptr;
  EXPECT_EQ(vr::dbuff_randint(none, 4, 0, 5, &parent), vyncuda::vyncu_failure);
  // Rejection has to come before the parent is advanced and before a launch, so the state, the
  // buffer and the runtime's error status all stay as they were.
  EXPECT_TRUE(same_state(parent, start));
  // The parentheses keep the commas of the braced list from being read as separators of macro
  // arguments.
  EXPECT_EQ(buf.read(), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// ---- linear congruential fills ------------------------------------------

// Thread seeds chained from the caller's seed, and the buffer they give.
std::vector<int> chained_seeds(int seed, int M) {
  std::vector<int> out;
  int s = seed;
  for (int j = 0; j < M; ++j) {
    // Each seed builds on the previous one, so thread j's seed cannot be computed without those
    // before it. The last one is also what the fill hands back to the caller.
    s = s + j + 1;
    lcg::dpr32_nextseed(&s);
    out.push_back(s);
  }
  return out;
}

template <class Draw>
std::vector<float> expected_dpr32(int seed, int N, int M, Draw draw) {
  std::vector<int> seeds = chained_seeds(seed, M);
  std::vector<float> out(static_cast<size_t>(N));
  // Each thread keeps its own seed across its elements, so element i is variate floor(i / M) of
  // thread i mod M.
  for (int t = 0; t < M; ++t)
    for (int i = t; i < N; i += M) out[static_cast<size_t>(i)] = draw(&seeds[static_cast<size_t>(t)]);
  return out;
}

// 15 + 0 + 1 = 16, and 25137 * 16 + 1 = 402193.
TEST(Dpr32Fill, FirstThreadSeedFromFifteen) { EXPECT_EQ(chained_seeds(15, 1)[0], 402193); }

TEST(Dpr32Fill, UniformAndNormalFollowTheThreadSeeds) {
  // 200 is 9 * 21 + 11, so threads 0 to 10 write ten elements and the other ten write nine.
  const int nblocks = 3, nthreads = 7, M = 21, N = 200;
  device_buffer<float> buf(N);
  int seed = 15;
  vyncuda::dbuff_rand_dpr32(buf.get(), N, &seed, nblocks, nthreads);
  EXPECT_EQ(buf.read(), expected_dpr32(15, N, M, [](int* s) { return lcg::dpr32_randf(s); }));
  EXPECT_EQ(seed, chained_seeds(15, M).back());

  // The second fill starts from the seed the first one left and overwrites it, so the value is
  // kept for the expected results.
  const int next = seed;
  vyncuda::dbuff_rand_dpr32n(buf.get(), N, &seed, nblocks, nthreads);
  EXPECT_EQ(buf.read(), expected_dpr32(next, N, M, [](int* s) { return lcg::dpr32_randnf(s); }));
  EXPECT_EQ(seed, chained_seeds(next, M).back());
}

TEST(Dpr32Fill, NullSeedStartsFromOne) {
  const int N = 50;
  device_buffer<float> buf(N);
  vyncuda::dbuff_rand_dpr32(buf.get(), N, nullptr, 2, 4);
  // 2 blocks of 4 threads give the 8 chained seeds.
  EXPECT_EQ(buf.read(), expected_dpr32(1, N, 8, [](int* s) { return lcg::dpr32_randf(s); }));
}

TEST(Dpr32Fill, NothingHappensForAnEmptyOrMissingBuffer) {
  device_buffer<float> buf(2);
  buf.set({5.0f, 6.0f});
  int seed = 77;
  vyncuda::dbuff_rand_dpr32(buf.get(), 0, &seed, 2, 4);
  vyncuda::dbuff_rand_dpr32n(buf.get(), -4, &seed, 2, 4);
  vyncuda::dbuff_rand_dpr32(nullptr, 2, &seed, 2, 4);
  // An early return must leave the caller's seed alone, not just the buffer.
  EXPECT_EQ(seed, 77);
  EXPECT_EQ(buf.read(), (std::vector<float>{5.0f, 6.0f}));
}

TEST(Dpr32Fill, UnusableLaunchShapeIsReportedAndChangesNothing) {
  device_buffer<float> buf(2);
  buf.set({5.0f, 6.0f});
  int seed = 77;
  testing::internal::CaptureStdout();
  vyncuda::dbuff_rand_dpr32(buf.get(), 2, &seed, 0, 4);
  // 65536 * 65536 is 2^32, which does not fit a 32-bit thread count and would wrap to 0 there.
  vyncuda::dbuff_rand_dpr32(buf.get(), 2, &seed, 65536, 65536);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "vyncu::dbuff_rand_dpr32 error: invalid launch shape 0 x 4\n"
            "vyncu::dbuff_rand_dpr32 error: invalid launch shape 65536 x 65536\n");
  EXPECT_EQ(seed, 77);
  EXPECT_EQ(buf.read(), (std::vector<float>{5.0f, 6.0f}));
}

TEST(Dpr32Fill, RuntimeRejectionOfTheLaunchIsPrinted) {
  device_buffer<float> buf(4);
  int seed = 3;
  testing::internal::CaptureStdout();
  // The shape passes the function's own check, so the launch itself fails and the message carries
  // the runtime's text.
  vyncuda::dbuff_rand_dpr32(buf.get(), 4, &seed, 1, 2048);  // too many threads per block
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("vyncu::dbuff_rand_dpr32 error: ") + cudaGetErrorString(cudaErrorInvalidConfiguration) + "\n");
  // Reading the error in the runtime also clears it, so the fill must have consumed it before
  // returning.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(Dpr64Fill, HasNoEffect) {
  device_buffer<float> buf(3);
  buf.set({1.0f, 2.0f, 3.0f});
  long seed = 42;
  vyncuda::dbuff_rand_dpr64(buf.get(), 3, &seed, 1, 3);
  // The arguments are valid, with three threads for three elements, and still neither the seed nor
  // the buffer changes.
  EXPECT_EQ(seed, 42);
  EXPECT_EQ(buf.read(), (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

}  // namespace
