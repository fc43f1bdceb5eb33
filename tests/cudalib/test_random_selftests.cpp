// The random-number self-tests: the printed report of vyncurand_tests1, and
// the files and lines of the timed fill tests, run on small buffers through
// the same code as the full-size entry points.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "support/capture.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "vyncu_cuda.hpp"
#include "vyncurandom1.hpp"
#include "vyncurandom1_dbuff.hpp"
#include "vyncurandom1_hbuff.hpp"
#include "vyncurandom_tests1.hpp"

namespace fs = std::filesystem;
namespace vr = vyncuda::random;
namespace lcg = vyncuda::random::lcg;
using vr::xs64ss_state;

namespace {

// True when text equals pattern with every '#' standing for a printed
// time, one or more digits, a point and three decimals.
bool matches_timed(const std::string& text, const std::string& pattern) {
  size_t t = 0;
  for (char c : pattern) {
    if (c != '#') {
      if (t >= text.size() || text[t] != c) return false;
      ++t;
      continue;
    }
    const size_t digits = t;
    while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
    if (t == digits || t >= text.size() || text[t] != '.') return false;
    ++t;
    for (int i = 0; i < 3; ++i, ++t)
      if (t >= text.size() || !std::isdigit(static_cast<unsigned char>(text[t]))) return false;
  }
  return t == text.size();
}

bool same_state(const xs64ss_state& a, const xs64ss_state& b) { return a.s[0] == b.s[0] && a.s[1] == b.s[1]; }

// One array record of a dump file: rank, extents, then 4-byte elements.
template <class T>
struct record {
  std::vector<int32_t> dims;
  std::vector<T> data;
};

// Reads the records of a dump file; fails the test on a truncated file.
template <class T>
std::vector<record<T>> read_records(const fs::path& p) {
  const std::string bytes = vyntest::slurp(p);
  std::vector<record<T>> out;
  size_t pos = 0;
  auto take = [&](void* dst, size_t n) {
    if (pos + n > bytes.size()) return false;
    std::memcpy(dst, bytes.data() + pos, n);
    pos += n;
    return true;
  };
  while (pos < bytes.size()) {
    record<T> r;
    int32_t rank = 0;
    if (!take(&rank, 4)) break;
    r.dims.resize(static_cast<size_t>(rank));
    int64_t count = 1;
    for (int32_t& d : r.dims) {
      if (!take(&d, 4)) ADD_FAILURE() << "truncated extents in " << p;
      count *= d;
    }
    r.data.resize(static_cast<size_t>(count));
    if (!take(r.data.data(), sizeof(T) * r.data.size())) ADD_FAILURE() << "truncated elements in " << p;
    out.push_back(std::move(r));
  }
  return out;
}

// Runs each test in a fresh folder "work" inside a temporary base, so that
// "../test_scripts/" and "./test_scripts/" point into the base. The global
// state is saved and restored around every test.
class SelfTestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    base_ = tmp_.path();
    fs::create_directory(base_ / "work");
    old_cwd_ = fs::current_path();
    fs::current_path(base_ / "work");
    saved_ = vr::global_randstate;
  }
  void TearDown() override {
    vr::global_randstate = saved_;
    fs::current_path(old_cwd_);
  }
  fs::path upper_scripts() {
    fs::create_directory(base_ / "test_scripts");
    return base_ / "test_scripts";
  }
  fs::path local_scripts() {
    fs::create_directory(base_ / "work" / "test_scripts");
    return base_ / "work" / "test_scripts";
  }

  vyntest::temp_dir tmp_{"vyncurand_selftest_"};  // removed once TearDown has left it
  fs::path base_;
  fs::path old_cwd_;
  xs64ss_state saved_;
};

TEST_F(SelfTestFolder, Tests1PrintsItsFixedReport) {
  EXPECT_EQ(vyntest::captured_stdout([] { vr::vyncurand_tests1(); }), vyntest::expected_output("vyncurand_tests1"));

  // It ends on the state the second statistics run reached: seed 2, then
  // 100002 normals of two draws each.
  xs64ss_state want(2u);
  for (int i = 0; i < 2 * 100002; ++i) vr::rand_next(&want);
  EXPECT_TRUE(same_state(vr::global_randstate, want));
}

TEST(Tests1, ThroughTheRunner) {
  if (!vyntest::selftest_runner_built()) GTEST_SKIP() << "self-test runner not built";
  const vyntest::run_result r = vyntest::run_selftest_runner({"vyncurand_tests1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, vyntest::expected_output("vyncurand_tests1"));
}

TEST(RandomSelfTests, RegisteredWithTheRunner) {
  if (!vyntest::selftest_runner_built()) GTEST_SKIP() << "self-test runner not built";
  const vyntest::run_result r = vyntest::run_selftest_runner({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* name : {"vyncurand_tests1", "vyncurand_tests2", "test_dbuff_rand_dpr32"})
    EXPECT_NE(r.out.find(std::string(name) + "\n"), std::string::npos) << name;
}

struct fill_part {
  int part;
  const char* file;
  const char* label;
  bool integers;
};

const fill_part parts[] = {
    {1, "randf_array.bin", "hbuff_randf", false},
    {2, "randf_array2.bin", "dbuff_randf", false},
    {3, "randint_array.bin", "hbuff_randint", true},
    {4, "randint_array2.bin", "dbuff_randint", true},
};

// The buffer part p must dump, filled from a copy of the given parent.
template <class T>
std::vector<T> expected_part(int part, int N, xs64ss_state parent) {
  std::vector<T> host(static_cast<size_t>(N));
  T* dev = nullptr;
  const bool device = part == 2 || part == 4;
  if (device) cudaMalloc((void**)&dev, sizeof(T) * host.size());
  if constexpr (std::is_same_v<T, float>) {
    if (device)
      vr::dbuff_randf(dev, N, &parent);
    else
      vr::hbuff_randf(host.data(), N, &parent);
  } else {
    if (device)
      vr::dbuff_randint(dev, N, 0, 10, &parent);
    else
      vr::hbuff_randint(host.data(), N, 0, 10, &parent);
  }
  if (device) {
    cudaMemcpy(host.data(), dev, sizeof(T) * host.size(), cudaMemcpyDeviceToHost);
    cudaFree(dev);
  }
  return host;
}

TEST_F(SelfTestFolder, Tests2PartsDumpOneSquareRecordEach) {
  const fs::path dir = upper_scripts();
  const int side = 48;
  for (const fill_part& p : parts) {
    SCOPED_TRACE(p.file);
    vr::rand_seed(7u + static_cast<unsigned>(p.part));
    const xs64ss_state start = vr::global_randstate;
    testing::internal::CaptureStdout();
    vr::vyncurand_tests2_sized(p.part, side);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(matches_timed(out, std::string(p.label) + " execution time: # msec\n")) << out;
    EXPECT_FALSE(same_state(vr::global_randstate, start));  // the fill drew from the global state

    EXPECT_EQ(fs::file_size(dir / p.file), 12u + 4u * side * side);
    if (p.integers) {
      const auto recs = read_records<int>(dir / p.file);
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].dims, (std::vector<int32_t>{side, side}));
      for (int v : recs[0].data) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 9);
      }
      EXPECT_EQ(recs[0].data, expected_part<int>(p.part, side * side, start));
    } else {
      const auto recs = read_records<float>(dir / p.file);
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].dims, (std::vector<int32_t>{side, side}));
      EXPECT_EQ(recs[0].data, expected_part<float>(p.part, side * side, start));
    }
  }
}

TEST_F(SelfTestFolder, Tests2WithoutTheFolderStillFillsAndSaysSo) {
  for (const fill_part& p : parts) {
    SCOPED_TRACE(p.file);
    const xs64ss_state start = vr::global_randstate;
    testing::internal::CaptureStdout();
    vr::vyncurand_tests2_sized(p.part, 8);
    const std::string out = testing::internal::GetCapturedStdout();
    // The timing line, the dump's own complaint, then the test's error line,
    // which has no newline of its own.
    EXPECT_TRUE(matches_timed(out, std::string(p.label) +
                                       " execution time: # msec\n"
                                       "fwrite_ndarray: fp=NULL\n"
                                       "vyncurand_tests2_1 error: could not write ../test_scripts/" +
                                       p.file))
        << out;
    EXPECT_FALSE(same_state(vr::global_randstate, start));
  }
  EXPECT_FALSE(fs::exists(base_ / "test_scripts"));
}

// The two records test_dbuff_rand_dpr32 must write for side x side floats.
std::vector<float> expected_dpr32(int N, int seed, bool normal, int* seed_after) {
  const int M = 256 * 512;
  std::vector<int> seeds(M);
  int s = seed;
  for (int j = 0; j < M; ++j) {
    s = s + j + 1;
    lcg::dpr32_nextseed(&s);
    seeds[static_cast<size_t>(j)] = s;
  }
  *seed_after = s;
  std::vector<float> out(static_cast<size_t>(N));
  for (int t = 0; t < M && t < N; ++t)
    for (int i = t; i < N; i += M)
      out[static_cast<size_t>(i)] =
          normal ? lcg::dpr32_randnf(&seeds[static_cast<size_t>(t)]) : lcg::dpr32_randf(&seeds[static_cast<size_t>(t)]);
  return out;
}

TEST_F(SelfTestFolder, Dpr32TestAppendsTwoRecords) {
  const fs::path dir = local_scripts();
  const int side = 400;  // 160000 elements: more than one per thread for some threads
  testing::internal::CaptureStdout();
  vyncuda::test_dbuff_rand_dpr32_sized(side);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(matches_timed(out,
                            "Tests of dbuff_rand_dpr32...\n"
                            "dbuff_rand_dpr32 exec time: # msec\n"
                            "copy (400,400) to host time: # msec\n"
                            "dbuff_rand_dpr32n exec time: # msec\n"
                            "copy (400,400) to host time: # msec\n"))
      << out;

  const auto recs = read_records<float>(dir / "test_dbuff_rand_dpr32.bin");
  ASSERT_EQ(recs.size(), 2u);
  int after_first = 0;
  int after_second = 0;
  const std::vector<float> first = expected_dpr32(side * side, 15, false, &after_first);
  const std::vector<float> second = expected_dpr32(side * side, after_first, true, &after_second);
  EXPECT_EQ(recs[0].dims, (std::vector<int32_t>{side, side}));
  EXPECT_EQ(recs[1].dims, (std::vector<int32_t>{side, side}));
  EXPECT_EQ(recs[0].data, first);
  EXPECT_EQ(recs[1].data, second);
  // Element 0 comes from the first thread's seed, one step of 15 + 1.
  int first_seed = 402193;
  EXPECT_EQ(recs[0].data[0], lcg::dpr32_randf(&first_seed));
}

TEST_F(SelfTestFolder, Dpr32TestWithoutTheFolderComputesNothing) {
  testing::internal::CaptureStdout();
  vyncuda::test_dbuff_rand_dpr32();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Tests of dbuff_rand_dpr32...\n"
            "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
}

}  // namespace
