// The host mesher against the GPU pipeline on the host runtime: the same
// buffer bit for bit, the same area bit for bit, whatever the thread count
// and the chunk size; its memory and evaluation count as promised.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/field_isa_test.hpp"
#include "support/files.hpp"
#include "support/host_runtime_only.hpp"
#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_marchingtets_area.hpp"
#include "vyncufracls_stlwriter.hpp"

using vyntest::slurp;

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

// Compares the host mesher with the GPU pipeline over a shared list of grid records, by bits and
// not by tolerance. gpu_buffer computes the reference mesh for a record once, and the
// parameterised tests set it against bags, small chunks, per-thread functions and streamed files;
// the area has its own reference pass. Further tests cover evaluation counts, sample memory,
// refused input and sinks that stop the run. The last parameterised suite forces each field code
// in turn and recomputes both sides under it. Standard output is captured around the calls because
// the meshers print a count line.
marchingtet_pars record(cuvec3f lo, cuvec3f hi, int nx, int ny, int nz, int iter = 64) {
  return make_marchingtet_pars(lo, hi, nx, ny, nz, iter, 2.0f, 10.0f);
}

const cuvec3f lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);

struct mesh_case {
  const char* name;
  marchingtet_pars pars;
};

// The list is static, so its elements keep their addresses, which gpu_buffer relies on. The
// records cover unequal counts, swapped corners, a single cube on an axis, zero iterations, and
// two ways to get an empty mesh: no crossing and a zero count.
const std::vector<mesh_case>& cases() {
  static const std::vector<mesh_case> c = {
      {"default32", record(lo, hi, 32, 32, 32)},
      {"perAxis", record(cuvec3f(-1.3f, -1.1f, -0.9f), cuvec3f(1.0f, 1.2f, 1.4f), 23, 17, 11)},
      {"inverted", record(hi, lo, 12, 12, 12)},
      {"oneOnAnAxis", record(lo, hi, 40, 1, 30)},
      {"sphere", record(lo, hi, 20, 20, 20, 0)},
      {"noCrossing", record(cuvec3f(2, 2, 2), cuvec3f(3, 3, 3), 10, 10, 10)},
      {"zeroCount", record(lo, hi, 0, 32, 32)},
  };
  return c;
}

// The GPU pipeline's buffer on the host runtime, computed once per record.
const std::vector<float>& gpu_buffer(const mesh_case& c) {
  static std::vector<std::vector<float>> memo(cases().size());
  static std::vector<bool> done(cases().size(), false);
  // The index comes from the element's address, so c must be a reference into cases(); a copy of a
  // record would give a meaningless index.
  const size_t k = static_cast<size_t>(&c - cases().data());
  if (!done[k]) {
    bagoftriangles bag;
    testing::internal::CaptureStdout();
    marchingtets_gpu(c.pars, &bag);
    testing::internal::GetCapturedStdout();
    // Copied out because the bag is local to this block, while the memo serves later tests.
    memo[k].assign(bag.trianglebuffer.data, bag.trianglebuffer.data + bag.trianglebuffer.length);
    done[k] = true;
  }
  return memo[k];
}

void expect_same_bits(const std::vector<float>& want, const float* got, long n) {
  ASSERT_EQ(n, static_cast<long>(want.size()));
  // An empty buffer may have a null pointer, which memcmp must not be given even for zero bytes.
  // Bytes are compared because float equality would accept -0 for 0 and reject equal NaNs.
  if (n > 0) {
    EXPECT_EQ(std::memcmp(got, want.data(), sizeof(float) * want.size()), 0);
  }
}

class CpuMesher : public ::testing::TestWithParam<size_t> {
 protected:
  const mesh_case& c() const { return cases()[GetParam()]; }
};

TEST_P(CpuMesher, BagEqualsGpuPipelineForOneTwoAndAllThreads) {
  const std::vector<float>& want = gpu_buffer(c());
  for (int threads : {1, 2, 0}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    bagoftriangles bag;
    testing::internal::CaptureStdout();
    const int status = marchingtets_cpu(c().pars, &bag, threads).code;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, mt_status_success);
    EXPECT_EQ(printed, "marchingtets_cpu: triangle count = " + std::to_string(want.size() / 9) + "\n");
    expect_same_bits(want, bag.trianglebuffer.data, bag.trianglebuffer.length);
  }
}

// Small chunks make every run carry its lines across many chunk borders,
// mid-row and mid-plane.
TEST_P(CpuMesher, ChunkSizeDoesNotChangeTheBuffer) {
  const std::vector<float>& want = gpu_buffer(c());
  for (long chunk : {1L, 7L, 100L, 1000L}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    bagoftriangles bag;
    bag_trianglesink sink(&bag);
    mt_cpu_options opt;
    opt.nthreads = 3;
    opt.chunk = chunk;
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu(c().pars, sink, opt).code, mt_status_success);
    testing::internal::GetCapturedStdout();
    expect_same_bits(want, bag.trianglebuffer.data, bag.trianglebuffer.length);
  }
}

TEST_P(CpuMesher, AreaEqualsGpuAreaPass) {
  testing::internal::CaptureStdout();
  const float want = marchingtets_area_gpu(c().pars).area;
  testing::internal::GetCapturedStdout();
  for (int threads : {1, 2, 0}) {
    const float got = marchingtets_area_cpu(c().pars, threads).area;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(float)), 0) << got << " vs " << want << ", threads " << threads;
  }
  mt_cpu_options opt;
  opt.chunk = 5;
  const float small = marchingtets_area_cpu(c().pars, opt).area;
  EXPECT_EQ(std::memcmp(&small, &want, sizeof(float)), 0) << small << " vs " << want;
}

TEST_P(CpuMesher, PerThreadCompanionsFollowTheKernels) {
  const marchingtet_pars& p = c().pars;
  const mt_launchshape s = mt_get_launchshape(p);
  const std::vector<float>& want = gpu_buffer(c());
  // The -1 marks slots not yet written; a thread that the count pass missed would lower the total
  // and fail the check below.
  std::vector<int> counts(s.T, -1);
  marchingtets_cpu_tricount(0, static_cast<int>(s.T), p, counts.data());
  long total = 0;
  for (int n : counts) total += n;
  ASSERT_EQ(9 * total, static_cast<long>(want.size()));
  // Two halves of the threads, each writing from the start of its slice.
  const int half = static_cast<int>(s.T / 2);
  long first = 0;
  for (int t = 0; t < half; t++) first += counts[t];
  // The spare element gives an empty mesh a valid pointer to pass; it is dropped again before the
  // comparison.
  std::vector<float> buf(want.size() + 1);
  marchingtets_cpu_meshfill(0, half, p, buf.data());
  marchingtets_cpu_meshfill(half, static_cast<int>(s.T), p, buf.data() + 9 * first);
  buf.pop_back();
  EXPECT_EQ(buf, want);
}

// Streaming while meshing writes the file that meshing into a bag and
// saving it gives.
TEST_P(CpuMesher, StreamedStlEqualsSaveStlOfTheGpuBag) {
  const std::vector<float>& gpu = gpu_buffer(c());
  bagoftriangles bag;
  bag.trianglebuffer.resize(static_cast<int>(gpu.size()));
  std::copy(gpu.begin(), gpu.end(), bag.trianglebuffer.data);
  const std::string want_path = testing::TempDir() + "cpumesher_bag_" + std::to_string(::getpid()) + c().name + ".stl";
  const std::string got_path = testing::TempDir() + "cpumesher_stream_" + std::to_string(::getpid()) + c().name + ".stl";
  ASSERT_EQ(bag.save_stl(want_path.c_str()), 1);
  {
    stl_streamwriter writer(2);
    ASSERT_EQ(writer.open(got_path.c_str()), 1);
    mt_cpu_options opt;
    opt.chunk = 300;
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu(c().pars, writer, opt).code, mt_status_success);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(slurp(got_path) == slurp(want_path));
  std::remove(want_path.c_str());
  std::remove(got_path.c_str());
}

// Each way of holding the samples, with chunks that carry lines across
// rows, planes and (windowed) line windows.
TEST_P(CpuMesher, EverySampleLayoutGivesTheSameBufferAndArea) {
  const std::vector<float>& want = gpu_buffer(c());
  testing::internal::CaptureStdout();
  const float want_area = marchingtets_area_gpu(c().pars).area;
  testing::internal::GetCapturedStdout();
  for (mt_cpu_sample_layout layout : {mt_cpu_samples_planes, mt_cpu_samples_rows, mt_cpu_samples_windowed})
    for (long chunk : {1L, 7L, 1000L}) {
      SCOPED_TRACE("layout " + std::to_string(layout) + ", chunk " + std::to_string(chunk));
      bagoftriangles bag;
      bag_trianglesink sink(&bag);
      mt_cpu_options opt;
      opt.nthreads = 3;
      opt.chunk = chunk;
      opt.samples = layout;
      testing::internal::CaptureStdout();
      EXPECT_EQ(marchingtets_cpu(c().pars, sink, opt).code, mt_status_success);
      testing::internal::GetCapturedStdout();
      expect_same_bits(want, bag.trianglebuffer.data, bag.trianglebuffer.length);
      const float area = marchingtets_area_cpu(c().pars, opt).area;
      EXPECT_EQ(std::memcmp(&area, &want_area, sizeof(float)), 0) << area << " vs " << want_area;
    }
}

// Ranges of virtual threads that tile the launch shape (one of them past
// the last thread with a cube) give slices that concatenate to the whole
// output, and partial areas that sum in thread order to the area's bits.
TEST_P(CpuMesher, RangesTileTheOutputAndTheArea) {
  const marchingtet_pars& p = c().pars;
  const mt_launchshape s = mt_get_launchshape(p);
  const std::vector<float>& want = gpu_buffer(c());
  const long cuts[] = {0, s.T / 3, s.T / 3 + 1, std::min(s.T, s.ncubes + 5), s.T};
  std::vector<float> got;
  std::vector<float> partials(static_cast<size_t>(s.T), -1.0f);
  for (size_t r = 0; r + 1 < sizeof cuts / sizeof cuts[0]; r++) {
    SCOPED_TRACE("range " + std::to_string(cuts[r]) + " .. " + std::to_string(cuts[r + 1]));
    bagoftriangles bag;
    bag_trianglesink sink(&bag);
    mt_cpu_options opt;
    opt.nthreads = 2;
    opt.chunk = 9;
    opt.tbegin = cuts[r];
    opt.tend = cuts[r + 1];
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu(p, sink, opt).code, mt_status_success);
    testing::internal::GetCapturedStdout();
    got.insert(got.end(), bag.trianglebuffer.data, bag.trianglebuffer.data + bag.trianglebuffer.length);
    EXPECT_EQ(marchingtets_area_cpu_partials(p, opt, partials.data() + cuts[r]).code, mt_status_success);
  }
  EXPECT_EQ(got, want);
  std::vector<float> kernel(static_cast<size_t>(s.T));
  marchingtets_cpu_areacount(0, static_cast<int>(s.T), p, kernel.data());
  EXPECT_EQ(std::memcmp(partials.data(), kernel.data(), sizeof(float) * kernel.size()), 0);
  float sum = 0.0f;
  for (float a : partials) sum = sum + a;
  const float area = marchingtets_area_cpu(p, 0).area;
  EXPECT_EQ(std::memcmp(&sum, &area, sizeof(float)), 0) << sum << " vs " << area;
}

// Bands of every period of planes, as the ranks take them: [k L + a, k L +
// b) for each period k of L threads, clipped to the shape.
std::vector<long> bands(long L, long a, long b, long T) {
  std::vector<long> r;
  for (long base = 0; base < T; base += L) {
    r.push_back(std::min(T, base + a));
    r.push_back(std::min(T, base + b));
  }
  return r;
}

// A sink that keeps the triangles and the last progress it was told.
class progress_bag : public trianglesink {
 public:
  int put(const float* t, long n) override {
    got.insert(got.end(), t, t + mt_floats_per_triangle * n);
    return mt_status_success;
  }
  int progress(long d, long total) override {
    EXPECT_GE(d, done);
    done = d;
    last_total = total;
    return mt_status_success;
  }
  int finish() override { return mt_status_success; }
  std::vector<float> got;
  long done = 0, last_total = -1;
};

// Several ranges meshed by one mesher, which keeps its samples from one to
// the next, give the ranges' slices joined in order, with every way of
// holding the samples and chunks that cross rows and planes; progress
// counts the ranges' threads.
TEST_P(CpuMesher, SeveralRangesGiveTheirSlicesJoined) {
  const marchingtet_pars& p = c().pars;
  const mt_launchshape s = mt_get_launchshape(p);
  const long plane = static_cast<long>(p.Nx) * p.Ny;
  const long L = plane > 0 && plane <= s.T ? plane : std::max(1L, s.T / 3);
  const std::vector<std::vector<long>> sets = {bands(L, 0, L, s.T), bands(L, L / 3, 2 * L / 3 + 1, s.T),
                                               bands(L, 1, L / 4, s.T), {0, s.T}};
  for (size_t set = 0; set < sets.size(); set++) {
    const std::vector<long>& ranges = sets[set];
    std::vector<float> want;
    long threads = 0;
    for (size_t i = 0; i < ranges.size(); i += 2) {
      progress_bag sink;
      mt_cpu_options one;
      one.tbegin = ranges[i];
      one.tend = ranges[i + 1];
      long n = 0;
      ASSERT_EQ(marchingtets_cpu_slice(p, sink, one, &n).code, mt_status_success);
      want.insert(want.end(), sink.got.begin(), sink.got.end());
      threads += std::max(0L, std::min(ranges[i + 1], std::min(s.T, s.ncubes)) - ranges[i]);
    }
    for (mt_cpu_sample_layout layout : {mt_cpu_samples_planes, mt_cpu_samples_rows, mt_cpu_samples_windowed})
      for (long chunk : {1L, 7L, 1000L}) {
        SCOPED_TRACE("set " + std::to_string(set) + ", layout " + std::to_string(layout) + ", chunk " +
                     std::to_string(chunk));
        progress_bag sink;
        mt_cpu_options opt;
        opt.nthreads = 3;
        opt.chunk = chunk;
        opt.samples = layout;
        opt.ranges = ranges.data();
        opt.nranges = static_cast<long>(ranges.size() / 2);
        long n = 0;
        ASSERT_EQ(marchingtets_cpu_slice(p, sink, opt, &n).code, mt_status_success);
        EXPECT_EQ(n * mt_floats_per_triangle, static_cast<long>(sink.got.size()));
        expect_same_bits(want, sink.got.data(), static_cast<long>(sink.got.size()));
        EXPECT_EQ(sink.done, threads);
        EXPECT_EQ(sink.last_total, threads);
      }
  }
}

// The range counts the records in cases(). A record added there needs a larger upper bound here,
// or the CpuMesher tests will not run it.
INSTANTIATE_TEST_SUITE_P(Records, CpuMesher, ::testing::Range<size_t>(0, 7),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].name); });

TEST(CpuMesherFigures, EvaluatesEachSampleAboutOnce) {
  mt_cpu_stats stats;
  mt_cpu_options opt;
  opt.stats = &stats;
  counting_trianglesink sink;
  testing::internal::CaptureStdout();
  // With 110592 cubes, the limit of 6 per cube allows fewer than 663552 evaluations. Evaluating
  // the samples of each cube afresh, without sharing corners and faces between neighbours, would
  // exceed it.
  marchingtets_cpu(record(lo, hi, 48, 48, 48), sink, opt);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(stats.ncubes, 48L * 48 * 48);
  // 49^3 corners + 48^3 centres + 3 * 48^2 * 49 face centres is 5.06 per cube.
  EXPECT_LT(static_cast<double>(stats.evaluations) / stats.ncubes, 6.0);
  EXPECT_EQ(stats.ntriangles, sink.ntriangles());
}

// A band of every period of planes, meshed as one run of ranges, reads the
// lines it sampled for the band one plane below: each sample about once, as
// for the whole grid; meshed range by range, each range samples its planes
// afresh.
TEST(CpuMesherFigures, BandsOfEveryPlaneEvaluateEachSampleAboutOnce) {
  const marchingtet_pars p = record(lo, hi, 48, 48, 48);
  const mt_launchshape s = mt_get_launchshape(p);
  const std::vector<long> ranges = bands(48L * 48, 48L * 48 / 4, 48L * 48 * 3 / 4, s.T);
  mt_cpu_stats stats;
  mt_cpu_options opt;
  opt.stats = &stats;
  opt.ranges = ranges.data();
  opt.nranges = static_cast<long>(ranges.size() / 2);
  counting_trianglesink sink;
  long n = 0;
  ASSERT_EQ(marchingtets_cpu_slice(p, sink, opt, &n).code, mt_status_success);
  long cubes = 0, separate = 0;
  for (size_t i = 0; i < ranges.size(); i += 2) {
    mt_cpu_stats one_stats;
    mt_cpu_options one;
    one.stats = &one_stats;
    one.tbegin = ranges[i];
    one.tend = ranges[i + 1];
    counting_trianglesink one_sink;
    ASSERT_EQ(marchingtets_cpu_slice(p, one_sink, one, &n).code, mt_status_success);
    separate += one_stats.evaluations;
    for (long t = ranges[i]; t < ranges[i + 1]; t++)
      for (long I = t; I < s.ncubes; I += s.T) cubes++;
  }
  // Half the grid's cubes; the band's edges add a line of samples per plane.
  EXPECT_LT(static_cast<double>(stats.evaluations) / cubes, 6.0);
  EXPECT_GT(static_cast<double>(separate) / cubes, 6.5);
}

TEST(CpuMesherFigures, SampleMemoryDoesNotGrowWithTheGridDepth) {
  auto floats = [](int nz) {
    mt_cpu_stats stats;
    mt_cpu_options opt;
    opt.stats = &stats;
    // The box from 2 to 3 has no crossing, and only the count along z changes, so the two figures
    // differ only if sample storage follows the depth. Storing the whole grid would roughly double
    // it.
    marchingtets_area_cpu(record(cuvec3f(2, 2, 2), cuvec3f(3, 3, 3), 20, 20, nz), opt);
    return stats.sample_floats;
  };
  EXPECT_EQ(floats(2000), floats(4000));
}

// A long thin grid holds a window of each line, not lines of the grid's
// length: the same cube count as 100^3 in about the same memory.
TEST(CpuMesherFigures, SampleMemoryDoesNotGrowWithTheGridLength) {
  auto floats = [](int nx, int ny, int nz) {
    mt_cpu_stats stats;
    mt_cpu_options opt;
    opt.stats = &stats;
    marchingtets_area_cpu(record(cuvec3f(2, 2, 2), cuvec3f(3, 3, 3), nx, ny, nz), opt);
    return stats.sample_floats;
  };
  const long cube = floats(100, 100, 100);
  EXPECT_LT(floats(1000000, 1, 1), 2 * cube + (4L << 20));
  EXPECT_EQ(floats(1000000, 1, 1), floats(4000000, 1, 1));
  EXPECT_LT(floats(1, 1000000, 1), 2 * cube + (4L << 20));
}

TEST(CpuMesherFigures, NegativeCountIsRefusedAndBagUntouched) {
  bagoftriangles bag;
  bag.trianglebuffer.resize(9);
  testing::internal::CaptureStdout();
  const mt_error meshed = marchingtets_cpu(record(lo, hi, 4, -8, 8), &bag, 0);
  const mt_area_result area = marchingtets_area_cpu(record(lo, hi, 4, -8, 8), 0);
  // Returned with their lines for the caller to say; not printed here.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(meshed.code, mt_status_badcounts);
  EXPECT_EQ(mt_error_line(meshed, ""), "marchingtets_cpu error: negative cube count (4, -8, 8)\n");
  EXPECT_EQ(area.area, 0.0f);
  EXPECT_EQ(area.error.code, mt_status_badcounts);
  EXPECT_EQ(mt_error_line(area.error, ""), "marchingtets_area_cpu error: negative cube count (4, -8, 8)\n");
  EXPECT_EQ(bag.trianglebuffer.length, 9);
}

// A sink that refuses stops the run with its status; the count line is not
// printed for an incomplete mesh.
TEST(CpuMesherFigures, SinkStatusStopsTheRun) {
  struct refusing : trianglesink {
    int calls = 0;
    int put(const float*, long) override { return ++calls == 2 ? -7 : 1; }
    int finish() override { return 1; }
  } sink;
  mt_cpu_options opt;
  opt.chunk = 50;
  testing::internal::CaptureStdout();
  EXPECT_EQ(marchingtets_cpu(record(lo, hi, 24, 24, 24), sink, opt).code, -7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(sink.calls, 2);
}

// A sink that lets the mesher share out its puts gets every triangle in
// order, hears progress up to the whole range, and stops the run with a
// negative status from end_put() or progress().
struct splitting_sink : trianglesink {
  std::vector<float> got;
  const float* pending = nullptr;
  long pending_n = 0;
  std::atomic<long> pieces_done{0};
  int end_puts = 0, stop_at_end_put = -1, stop_at_progress = -1;
  std::vector<long> progress_done;
  int put(const float* t, long n) override {
    got.insert(got.end(), t, t + mt_floats_per_triangle * n);
    return 1;
  }
  long begin_put(const float* t, long n) override {
    pending = t;
    pending_n = n;
    pieces_done = 0;
    return 3;
  }
  void put_piece(long) override { pieces_done++; }
  int end_put() override {
    EXPECT_EQ(pieces_done.load(), 3);
    if (++end_puts == stop_at_end_put) return -9;
    return put(pending, pending_n);
  }
  int progress(long done, long total) override {
    progress_done.push_back(done);
    EXPECT_EQ(total, progress_total);
    return static_cast<int>(progress_done.size()) == stop_at_progress ? -8 : 1;
  }
  int finish() override { return 1; }
  long progress_total = 0;
};

TEST(CpuMesherFigures, SplitPutsArriveInOrderAndMayStopTheRun) {
  const mesh_case& c = cases()[0];
  const std::vector<float>& want = gpu_buffer(c);
  const long T = mt_get_launchshape(c.pars).T;
  mt_cpu_options opt;
  opt.chunk = 100;
  opt.nthreads = 3;
  {
    splitting_sink sink;
    sink.progress_total = std::min(T, 32L * 32 * 32);
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu(c.pars, sink, opt).code, mt_status_success);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sink.got, want);
    ASSERT_FALSE(sink.progress_done.empty());
    EXPECT_TRUE(std::is_sorted(sink.progress_done.begin(), sink.progress_done.end()));
    EXPECT_EQ(sink.progress_done.back(), sink.progress_total);
  }
  {
    splitting_sink sink;
    sink.progress_total = std::min(T, 32L * 32 * 32);
    sink.stop_at_end_put = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu(c.pars, sink, opt).code, -9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sink.end_puts, 2);
  }
  {
    splitting_sink sink;
    sink.progress_total = std::min(T, 32L * 32 * 32);
    sink.stop_at_progress = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu(c.pars, sink, opt).code, -8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sink.progress_done.size(), 3u);
  }
}

// Every choice of field code, forced in turn: the host mesher samples
// through the batched field, the GPU pipeline through the scalar one; both
// must still agree bit for bit.
class CpuMesherFieldIsa : public vyntest::FieldIsaTest<field_isa> {};

TEST_P(CpuMesherFieldIsa, BufferAndAreaEqualGpuPipelineForOneTwoAndAllThreads) {
  for (const mesh_case& c : cases()) {
    SCOPED_TRACE(c.name);
    bagoftriangles want;
    testing::internal::CaptureStdout();
    marchingtets_gpu(c.pars, &want);
    const float want_area = marchingtets_area_gpu(c.pars).area;
    testing::internal::GetCapturedStdout();
    for (int threads : {1, 2, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      bagoftriangles bag;
      testing::internal::CaptureStdout();
      marchingtets_cpu(c.pars, &bag, threads);
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(bag.trianglebuffer.length, want.trianglebuffer.length);
      if (bag.trianglebuffer.length > 0) {
        EXPECT_EQ(std::memcmp(bag.trianglebuffer.data, want.trianglebuffer.data,
                              sizeof(float) * static_cast<size_t>(bag.trianglebuffer.length)),
                  0);
      }
      const float area = marchingtets_area_cpu(c.pars, threads).area;
      EXPECT_EQ(std::memcmp(&area, &want_area, sizeof(float)), 0) << area << " vs " << want_area;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, CpuMesherFieldIsa,
                         ::testing::Values(field_isa_nofma, field_isa_scalar, field_isa_avx2, field_isa_avx512),
                         [](const ::testing::TestParamInfo<field_isa>& i) {
                           return std::string(field_isa_name(i.param));
                         });

// The bag's length is an int: a mesh beyond it is refused, not wrapped.
TEST(CpuMesherFigures, BagSinkRefusesMoreThanTheBagCanHold) {
  bagoftriangles bag;
  bag.trianglebuffer.resize(9);
  bag_trianglesink sink(&bag);
  const float one[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  EXPECT_EQ(sink.put(one, 1), 1);
  // INT_MAX / 9 is 238609294 triangles, or 2147483646 floats. That fits an int alone, but not with
  // the nine floats already accepted. The array holds a single triangle, so the sink must refuse
  // before it reads the data.
  EXPECT_EQ(sink.put(one, INT_MAX / 9), mt_status_toolarge);
  EXPECT_EQ(sink.finish(), 1);
  // A length of 9 also rules out appending the accepted triangle to the bag's earlier nine floats,
  // which would give 18.
  EXPECT_EQ(bag.trianglebuffer.length, 9);
}


}  // namespace
