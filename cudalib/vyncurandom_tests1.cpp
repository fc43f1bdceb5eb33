/*
 * Prints sample draws and running statistics of the generators, and times whole-buffer fills whose
 * results are dumped to files. The sample and statistics tests reseed the global state before each
 * batch, so they do not depend on earlier draws. The sized fills take the global state as they
 * find it and go through one template that fills on the host, or on the device with a copy back.
 * The dpr32 test keeps a seed of its own, passes it from the uniform to the normal fill and writes
 * both arrays to one file.
 */
#include "vyncurandom_tests1.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "vyncu_cuda.hpp"
#include "vyncu_util.hpp"
#include "vyncuarray.hpp"
#include "vyncuarray_dops.hpp"
#include "vynculib3.hpp"
#include "vyncurandom1.hpp"
#include "vyncurandom1_dbuff.hpp"
#include "vyncurandom1_hbuff.hpp"

namespace vyncuda {
namespace random {

void vyncurand_tests1() {
  puts("Random number generator basic function test:");
  rand_seed(1);
  puts("from seed 1...");
  for (int j = 0; j < 10; ++j) printf("randui32[%d] = %u\n", j, randui32(nullptr));
  // Rewinds the global state, so the floats start from the same state as the integers above.
  rand_seed(1);
  puts("from seed 1...");
  for (int j = 0; j < 10; ++j) printf("randf[%d] = %1.3f\n", j, randf(nullptr));
  rand_seed(0);
  puts("from seed 0...");
  // The double variate, under the same label as the floats above.
  for (int j = 0; j < 10; ++j) printf("randf[%d] = %1.3f\n", j, rand(nullptr));
  // Both statistics functions reseed for themselves, so the draws above do not affect their
  // figures.
  vyncurand_tests1_randstat1();
  vyncurand_tests1_randstat2();
}

namespace {

// Running statistics of n normal variates after two that only seed the
// extremes and the step sizes; all arithmetic in the variate's precision.
template <class T>
struct normal_stats {
  T min, max, mean, stdev, mindelta, maxdelta;
};

// Makes n + 2 draws. The first sets the starting extremes and the second the starting step; only
// the n that follow enter sum and sumsq, which is why both are divided by n.
template <class T, class Draw>
normal_stats<T> collect_stats(int n, Draw draw) {
  const T x0 = draw();
  T min = x0;
  T max = x0;
  const T x1 = draw();
  T prev = x1;
  T mindelta = std::fabs(x1 - x0);
  T maxdelta = mindelta;
  T sum = 0;
  T sumsq = 0;
  for (int i = 0; i < n; ++i) {
    const T x = draw();
    // The step is taken from the previous draw, so prev may be replaced only after this line; the
    // first pass measures from x1.
    const T d = std::fabs(x - prev);
    prev = x;
    sum += x;
    sumsq = x * x + sumsq;
    if (x > max) max = x;
    if (x < min) min = x;
    if (d > maxdelta) maxdelta = d;
    if (d < mindelta) mindelta = d;
  }
  const T count = static_cast<T>(n);
  const T mean = sum / count;
  // Population variance from the two running sums, so no sample is stored: draws 1 and 3 give sum
  // 4, sumsq 10 and (10 - 16 / 2) / 2 = 1.
  const T variance = (sumsq - sum * sum / count) / count;
  return {min, max, mean, std::sqrt(variance), mindelta, maxdelta};
}

// Serves as the number of draws and as the N that print_stats prints; the two agree only while
// callers pass this constant to collect_stats.
constexpr int stat_count = 100000;

}  // namespace

namespace {

// The statistics block of one generator, every number with `digits`
// significant digits.
template <class T>
void print_stats(const char* name, const normal_stats<T>& s, int digits) {
  printf("Statistics for %s N=%d\n", name, stat_count);
  // The * takes its precision from the argument list, so digits must stay an int placed just
  // before the value.
  printf("\tmin: %1.*g\n", digits, static_cast<double>(s.min));
  printf("\tmax: %1.*g\n", digits, static_cast<double>(s.max));
  printf("\tmean: %1.*g\n", digits, static_cast<double>(s.mean));
  printf("\tstdev: %1.*g\n", digits, static_cast<double>(s.stdev));
  printf("\tmindelta: %1.*g\n", digits, static_cast<double>(s.mindelta));
  printf("\tmaxdelta: %1.*g\n", digits, static_cast<double>(s.maxdelta));
}

}  // namespace

void vyncurand_tests1_randstat1() {
  rand_seed(2);
  printf("from seed %u...\n", 2u);
  print_stats("randnf()", collect_stats<float>(stat_count, [] { return randnf(nullptr); }), 3);
}

void vyncurand_tests1_randstat2() {
  rand_seed(2);
  printf("from seed %u...\n", 2u);
  print_stats("randn()", collect_stats<double>(stat_count, [] { return randn(nullptr); }), 6);
}

namespace {

// One timed fill of a side x side array from the global state, dumped to
// path. fill(buffer, N) runs on a device buffer when on_device is set (the
// time then covers state setup, transfer and kernel, not the copy back).
template <class T, class Fill>
void timed_fill_dump(const char* path, int side, bool on_device, const char* label, Fill fill) {
  // The product is an int, so side may be at most 46340 (46340 * 46340 = 2147395600).
  const int N = side * side;
  FILE* fp = fopen(path, "w+b");
  cuarray<T> host;
  host.resize(N);
  cuarray<int> shape;
  shape.resize(2);
  // The elements are written only if resize really provided both of them.
  if (shape.length == 2) {
    shape.data[0] = side;
    shape.data[1] = side;
  }
  T* dev = nullptr;
  if (on_device) cudaMalloc((void**)&dev, sizeof(T) * static_cast<size_t>(N));

  // Allocation and fopen are already done, so the measured span holds the fill alone; the end time
  // is read as a printf argument, after fill has returned.
  const double t0 = util::time_msec();
  fill(on_device ? dev : host.data, N);
  printf("%s execution time: %1.3f msec\n", label, util::time_msec() - t0);

  // The dump is made from the host array, so a device fill must be copied back first. A missing
  // buffer on either side skips the copy.
  if (on_device && dev != nullptr && host.data != nullptr)
    cudaMemcpy(host.data, dev, sizeof(T) * static_cast<size_t>(N), cudaMemcpyDeviceToHost);
  fwrite_ndarray(fp, &shape, &host);
  if (fp == nullptr) printf("vyncurand_tests2_1 error: could not write %s", path);

  if (dev != nullptr) cudaFree(dev);
  if (fp != nullptr) fclose(fp);
}

// 4096 * 4096 = 16777216 elements, or 64 MiB of 4-byte values.
constexpr int tests2_side = 4096;

}  // namespace

void vyncurand_tests2_sized(int part, int side) {
  switch (part) {
    // Odd parts fill on the host and even parts on the device. The lambdas pass a null state,
    // which selects the global one; other part numbers do nothing.
    case 1:
      timed_fill_dump<float>("../test_scripts/randf_array.bin", side, false, "hbuff_randf",
                             [](float* b, int n) { hbuff_randf(b, n, nullptr); });
      break;
    case 2:
      timed_fill_dump<float>("../test_scripts/randf_array2.bin", side, true, "dbuff_randf",
                             [](float* b, int n) { dbuff_randf(b, n, nullptr); });
      break;
    case 3:
      // The upper bound is exclusive, so the values run from 0 to 9.
      timed_fill_dump<int>("../test_scripts/randint_array.bin", side, false, "hbuff_randint",
                           [](int* b, int n) { hbuff_randint(b, n, 0, 10, nullptr); });
      break;
    case 4:
      timed_fill_dump<int>("../test_scripts/randint_array2.bin", side, true, "dbuff_randint",
                           [](int* b, int n) { dbuff_randint(b, n, 0, 10, nullptr); });
      break;
    default:
      break;
  }
}

void vyncurand_tests2_1() { vyncurand_tests2_sized(1, tests2_side); }
void vyncurand_tests2_2() { vyncurand_tests2_sized(2, tests2_side); }
void vyncurand_tests2_3() { vyncurand_tests2_sized(3, tests2_side); }
void vyncurand_tests2_4() { vyncurand_tests2_sized(4, tests2_side); }

// The order decides the contents: each fill starts from the global state the one before it left
// behind.
void vyncurand_tests2() {
  vyncurand_tests2_1();
  vyncurand_tests2_2();
  vyncurand_tests2_3();
  vyncurand_tests2_4();
}

}  // namespace random

namespace {

// Processor-time ticks (1000000 per second) to milliseconds.
double ticks_msec(clock_t from, clock_t to) { return static_cast<double>(to - from) / 1000000.0 * 1000.0; }

// One timed fill into the device buffer, copied back and appended to fp.
template <class Fill>
void dpr32_timed_record(FILE* fp, const char* label, int side, float* dev, cuarray<float>* host,
                        const cuarray<int>* shape, int* seed, Fill fill) {
  const int N = side * side;
  // clock() counts processor time, not elapsed time; 2500 ticks print as 2.500 msec.
  const clock_t t0 = clock();
  fill(dev, N, seed);
  const clock_t t1 = clock();
  if (dev != nullptr && host->data != nullptr)
    cudaMemcpy(host->data, dev, sizeof(float) * static_cast<size_t>(N), cudaMemcpyDeviceToHost);
  const clock_t t2 = clock();
  printf("%s exec time: %1.3f msec\n", label, ticks_msec(t0, t1));
  printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, ticks_msec(t1, t2));
  // Writes at the current file position, so successive calls leave their arrays one after the
  // other.
  fwrite_ndarray(fp, shape, host);
}

// 5000 * 5000 = 25000000 floats, or 100000000 bytes on the device and as many on the host.
constexpr int dpr32_side = 5000;

}  // namespace

void test_dbuff_rand_dpr32_sized(int side) {
  const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
  puts("Tests of dbuff_rand_dpr32...");
  // Opened before anything is allocated, so the early return has no device buffer to free.
  FILE* fp = fopen(path, "w+");
  if (fp == nullptr) {
    printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  const int N = side * side;
  cuarray<float> host;
  host.resize(N);
  cuarray<int> shape;
  shape.resize(2);
  if (shape.length == 2) {
    shape.data[0] = side;
    shape.data[1] = side;
  }
  float* dev = nullptr;
  cudaMalloc((void**)&dev, sizeof(float) * static_cast<size_t>(N));
  // Must outlive both fills: the first writes its last thread's seed back here, and the second
  // goes on from that value instead of 15.
  int seed = 15;

  // Both records reuse dev and host, so the first has to be in the file before the second fill
  // overwrites them.
  dpr32_timed_record(fp, "dbuff_rand_dpr32", side, dev, &host, &shape, &seed,
                     [](float* b, int n, int* s) { dbuff_rand_dpr32(b, n, s, vyncu_defnblocks, vyncu_defnthreads); });
  dpr32_timed_record(fp, "dbuff_rand_dpr32n", side, dev, &host, &shape, &seed,
                     [](float* b, int n, int* s) { dbuff_rand_dpr32n(b, n, s, vyncu_defnblocks, vyncu_defnthreads); });

  fclose(fp);
  if (dev != nullptr) cudaFree(dev);
}

void test_dbuff_rand_dpr32() { test_dbuff_rand_dpr32_sized(dpr32_side); }

}  // namespace vyncuda
