// The area pass must measure the same surface the meshing pipeline stores
// and give the same bits on every run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "support/area_pass.hpp"
#include "vyncufracls_marchingtets_area.hpp"
#include "vyncufracls_tetrahedron.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

using vyntest::area_quiet;
using vyntest::record;

const cuvec3f lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);

TEST(AreaPass, ZeroCubesGiveZeroFromOneBlock) {
  const marchingtet_pars p = record(lo, hi, 0, 32, 32);
  const mt_launchshape s = mt_get_launchshape(p);
  ASSERT_EQ(s.nblocks, 1);
  ASSERT_EQ(s.T, 256);

  // Every launched thread clears its slot, also when it visits no cube.
  std::vector<float> host(256, std::numeric_limits<float>::quiet_NaN());
  float* dev = nullptr;
  cudaMalloc((void**)&dev, sizeof(float) * host.size());
  cudaMemcpy(dev, host.data(), sizeof(float) * host.size(), cudaMemcpyHostToDevice);
  VYNCU_LAUNCH(marchingtets_gpu_areacount, s.nblocks, s.nthreads)(p, dev);
  cudaDeviceSynchronize();
  cudaMemcpy(host.data(), dev, sizeof(float) * host.size(), cudaMemcpyDeviceToHost);
  cudaFree(dev);
  for (float a : host) EXPECT_EQ(a, 0.0f);

  std::string printed;
  EXPECT_EQ(area_quiet(p, &printed), 0.0f);
  EXPECT_EQ(printed, "");
}

TEST(AreaPass, BoxWithoutCrossingGivesZero) {
  std::string printed;
  EXPECT_EQ(area_quiet(record(cuvec3f(2, 2, 2), cuvec3f(3, 3, 3), 10, 10, 10), &printed), 0.0f);
  EXPECT_EQ(printed, "");
}

TEST(AreaPass, NegativeCountIsRefused) {
  std::string printed;
  EXPECT_EQ(area_quiet(record(lo, hi, 8, -3, 8), &printed), 0.0f);
  EXPECT_EQ(printed, "marchingtets_area_gpu error: negative cube count (8, -3, 8)\n");
}

// A grid whose launch shape does not fit a launch is refused with a line by
// both area passes, before any buffer is sized from it.
struct area_pass {
  const char* name;
  mt_area_result (*area)(const marchingtet_pars&);
};
void PrintTo(const area_pass& c, std::ostream* os) { *os << c.name; }

class AreaPassGrid : public ::testing::TestWithParam<area_pass> {};

TEST_P(AreaPassGrid, RefusesAGridBeyondTheLaunchLimit) {
  testing::internal::CaptureStdout();
  const mt_area_result a = GetParam().area(make_default_box_pars(200000, 64));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // returned, for the caller to say
  EXPECT_EQ(a.area, 0.0f);
  EXPECT_EQ(a.error.code, mt_status_badcounts);
  EXPECT_EQ(mt_error_line(a.error, ""), std::string(GetParam().name) +
                                           " error: grid of 200000 x 200000 x 200000 cubes needs more than 8388608 "
                                           "blocks\n");
}

INSTANTIATE_TEST_SUITE_P(
    Passes, AreaPassGrid,
    ::testing::Values(area_pass{"marchingtets_area_gpu", [](const marchingtet_pars& p) { return marchingtets_area_gpu(p); }},
                      area_pass{"marchingtets_area_cpu",
                                [](const marchingtet_pars& p) { return marchingtets_area_cpu(p, 1); }}),
    [](const ::testing::TestParamInfo<area_pass>& i) { return std::string(i.param.name); });

TEST(AreaPass, CleanupReleasesAndNullsOnlyWhatIsThere) {
  float* dev = nullptr;
  cudaMalloc((void**)&dev, 64);
  float* host = new float[16];
  marchingtets_area_gpu_cleanup(&host, &dev);
  EXPECT_EQ(host, nullptr);
  EXPECT_EQ(dev, nullptr);
  marchingtets_area_gpu_cleanup(&host, &dev);  // both null: nothing to do
  EXPECT_EQ(host, nullptr);
  EXPECT_EQ(dev, nullptr);
}

struct area_case {
  const char* name;
  marchingtet_pars pars;
};

void PrintTo(const area_case& c, std::ostream* os) { *os << c.name; }

class AreaOfMesh : public ::testing::TestWithParam<area_case> {};

// The pass sums in a different order than the sum over the mesh here, so the
// two agree to single-precision rounding only (a few 1e-7 relative here;
// an average surface cube of these records weighs over 1e-4).
TEST_P(AreaOfMesh, EqualsSumOfMeshTriangleAreas) {
  const marchingtet_pars& p = GetParam().pars;
  bagoftriangles bag;
  testing::internal::CaptureStdout();
  marchingtets_gpu(p, &bag);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(bag.ntriangles(), 100);

  double want = 0.0;
  for (long t = 0; t < bag.ntriangles(); t++) want += mt_load_triangle(bag.trianglebuffer.data, 9 * t).area();

  std::string printed;
  const float got = area_quiet(p, &printed);
  EXPECT_EQ(printed, "");
  EXPECT_NEAR(got, want, 1e-5 * want) << "rel " << (got - want) / want;
}

INSTANTIATE_TEST_SUITE_P(
    Records, AreaOfMesh,
    ::testing::Values(area_case{"default32", record(lo, hi, 32, 32, 32)},
                      area_case{"perAxis", record(cuvec3f(-1.3f, -1.1f, -0.9f), cuvec3f(1.0f, 1.2f, 1.4f), 23, 17, 11)},
                      area_case{"inverted", record(hi, lo, 12, 12, 12)},
                      area_case{"fewIterations", record(lo, hi, 40, 40, 40, 4)}),
    [](const ::testing::TestParamInfo<area_case>& i) { return std::string(i.param.name); });

// No iterations make the field |p| - threshold: the unit sphere, whose
// inscribed mesh falls a little short of 4 pi.
TEST(AreaPass, UnitSphereIsNearFourPi) {
  const float a = area_quiet(record(cuvec3f(-1.3f, -1.3f, -1.3f), cuvec3f(1.3f, 1.3f, 1.3f), 30, 30, 30, 0, 1.0f));
  const double four_pi = 4.0 * 3.14159265358979;
  EXPECT_LT(a, four_pi);
  EXPECT_GT(a, 0.99 * four_pi);
}

TEST(AreaPass, TwoRunsGiveTheSameBits) {
  const marchingtet_pars p = record(lo, hi, 48, 48, 48);
  const float a = area_quiet(p);
  const float b = area_quiet(p);
  EXPECT_GT(a, 0.0f);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
