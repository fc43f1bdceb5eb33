// Device buffer reductions and fills, and the device array self-tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/process.hpp"
#include "vyncuarray_dops.hpp"

using vyncuda::cuarray;
using vyncuda::dbuff_launchshape;

namespace {

// A device buffer holding a copy of v, released on scope exit.
class devbuf {
 public:
  // The element count is kept even when the allocation fails; in that case the copy is skipped, so
  // nothing is written through an unusable pointer.
  explicit devbuf(const std::vector<float>& v) : n_(static_cast<int>(v.size())) {
    if (cudaMalloc((void**)&p_, sizeof(float) * v.size()) == cudaSuccess && p_ != nullptr)
      cudaMemcpy(p_, v.data(), sizeof(float) * v.size(), cudaMemcpyHostToDevice);
  }
  // cudaFree accepts a null pointer, so an instance that never got memory can be destroyed like
  // any other.
  ~devbuf() { cudaFree(p_); }
  // Copying is disabled because two owners of one pointer would both free it.
  devbuf(const devbuf&) = delete;
  devbuf& operator=(const devbuf&) = delete;
  float* get() const { return p_; }
  int size() const { return n_; }
  // Copies back the whole allocation rather than the count a test passed to an operation, so
  // writes past that count become visible.
  std::vector<float> read() const {
    std::vector<float> out(static_cast<size_t>(n_));
    cudaMemcpy(out.data(), p_, sizeof(float) * out.size(), cudaMemcpyDeviceToHost);
    return out;
  }

 private:
  float* p_ = nullptr;
  int n_;
};

const float qnan = std::numeric_limits<float>::quiet_NaN();

// A count N with the launch shape expected for it; the sum and the min/max suites share the type
// but follow different rules.
struct shape_case {
  int N;
  int nblocks;
  int nthreads;
};

// Found by gtest through argument-dependent lookup, so it must stay in the same namespace as the
// type. Failures then name N instead of dumping raw bytes.
void PrintTo(const shape_case& c, std::ostream* os) { *os << "N=" << c.N; }

class SumShape : public ::testing::TestWithParam<shape_case> {};

// Up to 100 elements the sum runs on one thread. Beyond that there are 10 blocks of floor(sqrt(N /
// 10)) threads, capped at 512: 159 gives sqrt(15.9), rounded down to 3, and 160 gives exactly 4.
// The cap is first met at 2621440 = 10 * 512 * 512.
TEST_P(SumShape, FollowsTheSquareRootRule) {
  dbuff_launchshape s = vyncuda::dbuff_sum_shape(GetParam().N);
  EXPECT_EQ(s.nblocks, GetParam().nblocks);
  EXPECT_EQ(s.nthreads, GetParam().nthreads);
}

INSTANTIATE_TEST_SUITE_P(Counts, SumShape,
                         ::testing::Values(shape_case{1, 1, 1}, shape_case{100, 1, 1}, shape_case{101, 10, 3},
                                           shape_case{159, 10, 3}, shape_case{160, 10, 4},
                                           shape_case{1000, 10, 10}, shape_case{2621440, 10, 512},
                                           shape_case{2147483647, 10, 512}));

class MinmaxShape : public ::testing::TestWithParam<shape_case> {};

// Same form as for the sum, but with 25 blocks and a single-thread limit of 25 elements: 1224 / 25
// = 48.96 gives 6 threads, 1225 / 25 = 49 gives 7. For 26 to 99 elements each block gets one
// thread.
TEST_P(MinmaxShape, FollowsTheSquareRootRule) {
  dbuff_launchshape s = vyncuda::dbuff_minmax_shape(GetParam().N);
  EXPECT_EQ(s.nblocks, GetParam().nblocks);
  EXPECT_EQ(s.nthreads, GetParam().nthreads);
}

INSTANTIATE_TEST_SUITE_P(Counts, MinmaxShape,
                         ::testing::Values(shape_case{1, 1, 1}, shape_case{25, 1, 1}, shape_case{26, 25, 1},
                                           shape_case{99, 25, 1}, shape_case{100, 25, 2},
                                           shape_case{1224, 25, 6}, shape_case{1225, 25, 7},
                                           shape_case{2147483647, 25, 512}));

// Every launched thread of min/max owns its first element, and the sum never
// launches more threads than it has elements.
TEST(DbuffShapes, NeverMoreThreadsThanElements) {
  // The margin is thin just past the single-thread limit, where min/max uses 25 threads for 26
  // elements. Thread counts grow with the square root of N, so larger counts only widen it.
  for (int N = 1; N <= 30000; ++N) {
    dbuff_launchshape s = vyncuda::dbuff_sum_shape(N);
    dbuff_launchshape m = vyncuda::dbuff_minmax_shape(N);
    ASSERT_LE(s.nblocks * s.nthreads, N) << N;
    ASSERT_LE(m.nblocks * m.nthreads, N) << N;
  }
}

// The two sides of the single-thread limit: 100 elements are added by one thread, 101 by 10 * 3 =
// 30 threads whose partial sums must be combined.
TEST(DbuffSum, HundredAndHundredAndOneOnes) {
  devbuf b100(std::vector<float>(100, 1.0f));
  devbuf b101(std::vector<float>(101, 1.0f));
  EXPECT_EQ(vyncuda::dbuff_sum(b100.get(), 100), 100.0f);
  EXPECT_EQ(vyncuda::dbuff_sum(b101.get(), 101), 101.0f);
}

// Counts where the strided runs of different threads have different lengths.
TEST(DbuffSum, EveryElementCountedOnce) {
  // With 101 elements and 30 threads, 11 threads take four elements and 19 take three; 1000
  // elements over 100 threads divide evenly. The values are whole numbers and the largest total is
  // about 2 million, below 2^24, so float addition is exact in whatever order the threads finish
  // and the results can be compared with EXPECT_EQ.
  for (int N : {1, 7, 100, 101, 131, 1000, 4099, 250000}) {
    std::vector<float> v(static_cast<size_t>(N));
    double want = 0;
    for (int i = 0; i < N; ++i) {
      v[static_cast<size_t>(i)] = static_cast<float>(i % 17);
      want += i % 17;
    }
    devbuf b(v);
    EXPECT_EQ(vyncuda::dbuff_sum(b.get(), N), static_cast<float>(want)) << N;
  }
}

// The buffer holds nonzero values, so reading even one element for a zero or negative count would
// change the result.
TEST(DbuffSum, NothingToAddGivesZero) {
  devbuf b(std::vector<float>(4, 2.0f));
  EXPECT_EQ(vyncuda::dbuff_sum(b.get(), 0), 0.0f);
  EXPECT_EQ(vyncuda::dbuff_sum(b.get(), -3), 0.0f);
  // A bare nullptr carries no element type, so the template argument is spelled out.
  EXPECT_EQ(vyncuda::dbuff_sum<float>(nullptr, 4), 0.0f);
}

// One input buffer with its expected extremes. The name becomes the suffix of the generated test
// name, so it must be unique in the suite and consist of letters and digits.
struct minmax_case {
  const char* name;
  std::vector<float> v;
  float min;  // NaN: the result must be NaN
  float max;
};

void PrintTo(const minmax_case& c, std::ostream* os) { *os << c.name; }

// Consecutive values starting at from, so the extremes are the two ends: ramp(25, -12) runs from
// -12 to 12.
std::vector<float> ramp(int n, float from) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = from + static_cast<float>(i);
  return v;
}

// Takes the vector by value, so calls can be nested to plant several special elements in one ramp.
// The index must be inside the vector.
std::vector<float> with(std::vector<float> v, size_t i, float x) {
  v[i] = x;
  return v;
}

class DbuffMinmax : public ::testing::TestWithParam<minmax_case> {};

TEST_P(DbuffMinmax, Extremes) {
  const minmax_case& c = GetParam();
  devbuf b(c.v);
  // 123 is not an expected extreme of any case, so a result that is never stored fails the
  // comparison.
  float mn = 123.0f, mx = 123.0f;
  vyncuda::dbuff_minmax(b.get(), b.size(), &mn, &mx);
  // NaN is unequal even to itself, so an expected NaN has to be tested with isnan instead of
  // EXPECT_EQ.
  if (std::isnan(c.min)) {
    EXPECT_TRUE(std::isnan(mn)) << mn;
  } else {
    EXPECT_EQ(mn, c.min);
  }
  if (std::isnan(c.max)) {
    EXPECT_TRUE(std::isnan(mx)) << mx;
  } else {
    EXPECT_EQ(mx, c.max);
  }
}

// The planted positions decide which thread meets them. In the large case 25 * 63 = 1575 threads
// run, so the minimum at 77777 belongs to thread 602 and the maximum at 4 to thread 4, and the
// result depends on combining runs. With 26 elements, index 3 is where thread 3 starts.
INSTANTIATE_TEST_SUITE_P(
    Buffers, DbuffMinmax,
    ::testing::Values(
        // One thread walks all 25; the extremes sit at both ends.
        minmax_case{"OneThread25", ramp(25, -12.0f), -12.0f, 12.0f},
        // 25 threads for 26 elements: element 25 is the second of thread 0.
        minmax_case{"TwentyFiveThreads26", with(ramp(26, 0.0f), 25, 1000.0f), 0.0f, 1000.0f},
        minmax_case{"MinInLastStride", with(ramp(26, 0.0f), 25, -5.0f), -5.0f, 24.0f},
        minmax_case{"Large", with(with(ramp(100000, 0.0f), 77777, -3.0f), 4, 1e9f), -3.0f, 1e9f},
        // Strict comparisons: a NaN later in a run, or starting any run but the
        // first, never displaces an extreme ...
        minmax_case{"NanInsideARun", with(ramp(10, 1.0f), 5, qnan), 1.0f, 10.0f},
        minmax_case{"NanStartsAnotherThread", with(ramp(26, 1.0f), 3, qnan), 1.0f, 26.0f},
        // ... but a NaN at element 0 is both results.
        minmax_case{"NanAtZeroOneThread", with(ramp(10, 1.0f), 0, qnan), qnan, qnan},
        minmax_case{"NanAtZeroManyThreads", with(ramp(26, 1.0f), 0, qnan), qnan, qnan}),
    [](const ::testing::TestParamInfo<minmax_case>& i) { return std::string(i.param.name); });

// The outputs start at 9, which shows that zeros are actually stored for empty input instead of
// the variables being left untouched.
TEST(DbuffMinmaxEmpty, ZeroCountOrNullBufferStoresZeros) {
  devbuf b(std::vector<float>{4.0f, 5.0f});
  float mn = 9.0f, mx = 9.0f;
  vyncuda::dbuff_minmax(b.get(), 0, &mn, &mx);
  EXPECT_EQ(mn, 0.0f);
  EXPECT_EQ(mx, 0.0f);
  mn = mx = 9.0f;
  vyncuda::dbuff_minmax<float>(nullptr, 2, &mn, &mx);
  EXPECT_EQ(mn, 0.0f);
  EXPECT_EQ(mx, 0.0f);
}

// A null result pointer means that extreme is not wanted. 40 elements take the many-thread path,
// and passing two nulls must simply return.
TEST(DbuffMinmaxEmpty, EachResultIsOptional) {
  devbuf b(ramp(40, 2.0f));
  float mn = 0.0f, mx = 0.0f;
  vyncuda::dbuff_minmax<float>(b.get(), 40, &mn, nullptr);
  vyncuda::dbuff_minmax<float>(b.get(), 40, nullptr, &mx);
  vyncuda::dbuff_minmax<float>(b.get(), 40, nullptr, nullptr);
  EXPECT_EQ(mn, 2.0f);
  EXPECT_EQ(mx, 41.0f);
}

TEST(DbuffSetall, FillsExactlyTheFirstNWithTheCallersShape) {
  // The shapes cover one thread, 21 threads that do not divide 1000 evenly, and 32768 threads, far
  // more than there are elements, so that many threads have nothing to write.
  for (dbuff_launchshape s : {dbuff_launchshape{1, 1}, dbuff_launchshape{3, 7}, dbuff_launchshape{64, 512}}) {
    // Allocated anew for each shape, so values left by an earlier fill cannot hide a missed
    // element. The five extra elements catch writes past the count.
    devbuf b(std::vector<float>(1005, -1.0f));
    vyncuda::dbuff_setall(b.get(), 1000, 2.5f, s.nblocks, s.nthreads);
    std::vector<float> got = b.read();
    for (int i = 0; i < 1005; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i < 1000 ? 2.5f : -1.0f) << i;
  }
}

TEST(DbuffSetall, NothingForNullBufferOrEmptyCount) {
  devbuf b(std::vector<float>(3, -1.0f));
  vyncuda::dbuff_setall(b.get(), 0, 2.0f, 1, 1);
  vyncuda::dbuff_setall(b.get(), -1, 2.0f, 1, 1);
  vyncuda::dbuff_setall<float>(nullptr, 3, 2.0f, 1, 1);
  EXPECT_EQ(b.read(), std::vector<float>(3, -1.0f));
}

// Zero blocks and a negative thread count are both refused by the launch. Each call prints its own
// line on stdout and the buffer keeps its values.
TEST(DbuffSetall, UnlaunchableShapeIsReported) {
  devbuf b(std::vector<float>(3, -1.0f));
  std::string out = vyntest::captured_stdout([&] {
    vyncuda::dbuff_setall(b.get(), 3, 2.0f, 0, 32);
    vyncuda::dbuff_setall(b.get(), 3, 2.0f, 1, -4);
  });
  EXPECT_EQ(out,
            "vyncu::dbuff_setall error: invalid configuration argument\n"
            "vyncu::dbuff_setall error: invalid configuration argument\n");
  EXPECT_EQ(b.read(), std::vector<float>(3, -1.0f));
  // cudaGetLastError returns the pending error and clears it, so success here shows that no error
  // is left for the next operation to report as its own.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error is consumed by the report";
}

// A runtime error pending when a reduction checks is printed with the
// operation's name, and the operation still delivers what the device made.
TEST(DbuffErrors, ReportedAndTheResultStillDelivered) {
  devbuf b(ramp(200, 1.0f));
  // The failed call leaves the current device as it was, so the buffer stays usable and the sum is
  // still 1 + 2 + ... + 200 = 20100.
  cudaSetDevice(99);  // records an error on this thread
  float sum = 0;
  std::string out = vyntest::captured_stdout([&] { sum = vyncuda::dbuff_sum(b.get(), 200); });
  EXPECT_EQ(out, "vyncu::dbuff_sum error: invalid device ordinal\n");
  EXPECT_EQ(sum, 20100.0f);

  // The sum's report used up the first error, so a new one is recorded for min/max to find.
  cudaSetDevice(99);
  float mn = 0, mx = 0;
  out = vyntest::captured_stdout([&] { vyncuda::dbuff_minmax(b.get(), 200, &mn, &mx); });
  EXPECT_EQ(out, "vyncu::dbuff_minmax error: invalid device ordinal\n");
  EXPECT_EQ(mn, 1.0f);
  EXPECT_EQ(mx, 200.0f);
}

TEST(TestCuarraySum, SumsTheHostArrayOnTheDevice) {
  cuarray<float> a;
  a.resize(3);
  a.data[0] = 1.5f;
  a.data[1] = -4.0f;
  a.data[2] = 0.25f;
  float sum = 1;
  // This text is part of the expected output even when the sum is right, and the empty array
  // prints it too. The values are exact in binary, so 1.5 - 4 + 0.25 compares equal to -2.25.
  EXPECT_EQ(vyntest::captured_stdout([&] { sum = vyncuda::test_cuarray_sum(&a); }), "error: res=1\n");
  EXPECT_EQ(sum, -2.25f);
  EXPECT_EQ(a.length, 3) << "the host array is left alone";
}

TEST(TestCuarraySum, EmptyArrayGivesZero) {
  cuarray<float> a;
  float sum = 1;
  EXPECT_EQ(vyntest::captured_stdout([&] { sum = vyncuda::test_cuarray_sum(&a); }), "error: res=1\n");
  EXPECT_EQ(sum, 0.0f);
}

TEST(TestCuarray, PrintsLengthAndSum) {
  EXPECT_EQ(vyntest::captured_stdout([] { vyncuda::test_cuarray(); }), vyntest::expected_output("test_cuarray"));
}

// Holds the runner to the same expected text as the direct call above, and to exit status 0 as
// well; its error output is shown if the status differs.
TEST(TestCuarray, ThroughTheRunner) {
  if (!vyntest::selftest_runner_built()) GTEST_SKIP() << "self-test runner not built";
  const vyntest::run_result r = vyntest::run_selftest_runner({"test_cuarray"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, vyntest::expected_output("test_cuarray"));
}

}  // namespace
