// The meshing pipeline on the host runtime: its bag must be, float for float,
// what a plain sequential loop over the cubes grouped by I mod T produces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/host_runtime_only.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_mtcube.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

marchingtet_pars record(cuvec3f lo, cuvec3f hi, int nx, int ny, int nz, int iter = 64) {
  return make_marchingtet_pars(lo, hi, nx, ny, nz, iter, 2.0f, 10.0f);
}

// Thread t visits I = t, t + T, ...; the threads' outputs follow each other.
std::vector<float> sequential_mesh(marchingtet_pars p) {
  const mt_launchshape s = mt_get_launchshape(p);
  std::vector<float> out;
  mtcube cube;
  float tmp[9 * mtcube_maxtriangles];
  for (long t = 0; t < s.T; t++)
    for (long I = t; I < s.ncubes; I += s.T) {
      mtgetcube(p, I, cube);
      cube.eval_function(p.functionpars);
      long pos = 0;
      cube.fill_trianglebuffer(tmp, pos);
      out.insert(out.end(), tmp, tmp + pos);
    }
  return out;
}

struct pipeline_case {
  const char* name;
  marchingtet_pars pars;
  int blocks;
};

void PrintTo(const pipeline_case& c, std::ostream* os) { *os << c.name; }

class Pipeline : public ::testing::TestWithParam<pipeline_case> {};

TEST_P(Pipeline, BagEqualsSequentialLoop) {
  const pipeline_case& c = GetParam();
  bagoftriangles bag;
  testing::internal::CaptureStdout();
  const int status = marchingtets_gpu(c.pars, &bag).code;
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, mt_status_success);

  const std::vector<float> want = sequential_mesh(c.pars);
  ASSERT_EQ(bag.trianglebuffer.length, static_cast<long>(want.size()));
  if (!want.empty()) {
    EXPECT_EQ(std::memcmp(bag.trianglebuffer.data, want.data(), want.size() * sizeof(float)), 0);
  }

  const std::string expect = "debug: launching marchingtets_gpu_tricount with <" + std::to_string(c.blocks) +
                             ",256>\nmarchingtets_gpu: triangle count = " + std::to_string(want.size() / 9) + "\n";
  EXPECT_EQ(printed, expect);
}

const cuvec3f lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);

INSTANTIATE_TEST_SUITE_P(
    Records, Pipeline,
    ::testing::Values(pipeline_case{"default32", record(lo, hi, 32, 32, 32), 9},
                      pipeline_case{"perAxis", record(cuvec3f(-1.3f, -1.1f, -0.9f), cuvec3f(1.0f, 1.2f, 1.4f), 23, 17, 11), 2},
                      pipeline_case{"inverted", record(hi, lo, 12, 12, 12), 1},
                      pipeline_case{"zeroCount", record(lo, hi, 0, 32, 32), 1},
                      pipeline_case{"noCrossing", record(cuvec3f(2, 2, 2), cuvec3f(3, 3, 3), 10, 10, 10), 1},
                      pipeline_case{"sphere", record(lo, hi, 20, 20, 20, 0), 3}),
    [](const ::testing::TestParamInfo<pipeline_case>& i) { return std::string(i.param.name); });

TEST(Pipeline, DefaultGridHasTrianglesAndNineBlocks) {
  bagoftriangles bag;
  testing::internal::CaptureStdout();
  marchingtets_gpu(record(lo, hi, 32, 32, 32), &bag);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(bag.ntriangles(), 1000);
  EXPECT_EQ(mt_get_launchshape(record(lo, hi, 125, 125, 125)).nblocks, 477);
}

TEST(Pipeline, MeshingTwiceReplacesTheMesh) {
  bagoftriangles bag;
  testing::internal::CaptureStdout();
  marchingtets_gpu(record(lo, hi, 16, 16, 16), &bag);
  const int first = bag.trianglebuffer.length;
  marchingtets_gpu(record(lo, hi, 8, 8, 8), &bag);
  testing::internal::GetCapturedStdout();
  const std::vector<float> want = sequential_mesh(record(lo, hi, 8, 8, 8));
  ASSERT_NE(first, static_cast<int>(want.size()));
  ASSERT_EQ(bag.trianglebuffer.length, static_cast<int>(want.size()));
  EXPECT_EQ(std::memcmp(bag.trianglebuffer.data, want.data(), want.size() * sizeof(float)), 0);
}

TEST(Pipeline, NegativeCountIsRefusedAndBagUntouched) {
  bagoftriangles bag;
  bag.trianglebuffer.resize(9);
  testing::internal::CaptureStdout();
  const mt_error e = marchingtets_gpu(record(lo, hi, -4, 8, 8), &bag);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the caller says it
  EXPECT_EQ(e.code, mt_status_badcounts);
  EXPECT_EQ(mt_error_line(e, ""), "marchingtets_gpu error: negative cube count (-4, 8, 8)\n");
  EXPECT_EQ(bag.trianglebuffer.length, 9);
}

TEST(Pipeline, GridBeyondTheLaunchLimitIsRefused) {
  bagoftriangles bag;
  testing::internal::CaptureStdout();
  const mt_error e = marchingtets_gpu(record(lo, hi, 100000, 100000, 100000), &bag);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(e.code, mt_status_badcounts);
  EXPECT_EQ(mt_error_line(e, ""),
            "marchingtets_gpu error: grid of 100000 x 100000 x 100000 cubes needs more than 8388608 blocks\n");
  EXPECT_EQ(bag.trianglebuffer.length, 0);
  EXPECT_TRUE(mt_grid_launchable(record(lo, hi, 3000, 3000, 3000)));
}

TEST(Pipeline, CleanupReleasesEveryBufferAndNullsIt) {
  int* dc = nullptr;
  long* doff = nullptr;
  float* dt = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&dc), 16);
  cudaMalloc(reinterpret_cast<void**>(&doff), 16);
  cudaMalloc(reinterpret_cast<void**>(&dt), 16);
  int* hc = new int[4];
  long* hoff = nullptr;  // a missing buffer is skipped
  marchingtets_gpu_cleanup(&dc, &hc, &dt, &doff, &hoff);
  EXPECT_EQ(dc, nullptr);
  EXPECT_EQ(hc, nullptr);
  EXPECT_EQ(dt, nullptr);
  EXPECT_EQ(doff, nullptr);
}

TEST(Pipeline, DebugKernelLeavesLastCubeValues) {
  marchingtet_pars p = record(lo, hi, 4, 4, 4);
  const mt_launchshape s = mt_get_launchshape(p);
  float* dev = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&dev), sizeof(float) * 15 * s.T);
  VYNCU_LAUNCH(marchingtets_gpu_debug, s.nblocks, s.nthreads)(p, dev);
  std::vector<float> host(15 * s.T);
  cudaMemcpy(host.data(), dev, sizeof(float) * host.size(), cudaMemcpyDeviceToHost);
  mtcube cube;
  mtgetcube(p, 63, cube);
  cube.eval_function(p.functionpars);
  for (int k = 0; k < 15; k++) {
    EXPECT_EQ(host[15 * 63 + k], cube.fvals[k]);
    EXPECT_EQ(host[15 * 64 + k], 0.0f) << "thread 64 visits no cube";
  }
  testing::internal::CaptureStdout();
  std::vector<float> two(2);
  mt_debug1(two.data(), dev, 1, 2);
  char want[128];
  snprintf(want, sizeof want, "debug buffer [0]: %1.3f\ndebug buffer [1]: %1.3f\n", host[0], host[1]);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
  cudaFree(dev);
}

}  // namespace
