// The area scan measures with the area pass and prints its line format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "vyncufracls_areaselftest.hpp"
#include "support/area_pass.hpp"
#include "vyncufracls_marchingtets_area.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

using vyntest::area_quiet;
using vyntest::record;

const cuvec3f lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);

TEST(Hausdorff, OneMeasurementOnTheScanBox) {
  float runtime = -1.0f, area = 0.0f, scaled = 0.0f;
  testing::internal::CaptureStdout();
  hausdorff_test1a(16, 20, runtime, area, scaled);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const float want = area_quiet(record(lo, hi, 20, 20, 20, 16));
  EXPECT_GT(want, 0.0f);
  EXPECT_EQ(area, want);
  const float d = 2.4f / 20.0f;
  EXPECT_EQ(scaled, area / d / d);
  EXPECT_GE(runtime, 0.0f);
}

// A cut-down scan: two iteration counts, three grids each.
TEST(Hausdorff, ScanPrintsOneLinePerRunAndAnEmptyLinePerGroup) {
  const int iterations[] = {4, 8};
  testing::internal::CaptureStdout();
  hausdorff_scan(iterations, 2, 4, 3);
  const std::string out = testing::internal::GetCapturedStdout();

  std::istringstream lines(out);
  std::string line;
  for (int it : iterations) {
    for (int n = 4; n <= 16; n *= 2) {
      ASSERT_TRUE(std::getline(lines, line));
      int pit = 0, pn = 0;
      double prt = 0, parea = 0, pscaled = 0;
      char tail = 0;
      ASSERT_EQ(sscanf(line.c_str(), "%d,%d,%lf,%lf,%lf%c", &pit, &pn, &prt, &parea, &pscaled, &tail), 5) << line;
      EXPECT_EQ(pit, it);
      EXPECT_EQ(pn, n);
      EXPECT_GE(prt, 0.0);
      // Runtimes vary; area and scaled area are the same on every run.
      float runtime, area, scaled;
      hausdorff_test1a(it, n, runtime, area, scaled);
      char rest[128];
      snprintf(rest, sizeof rest, ",%1.6g,%1.6g", static_cast<double>(area), static_cast<double>(scaled));
      EXPECT_EQ(line.substr(line.size() - std::strlen(rest)), rest) << line;
      char rt[64];
      snprintf(rt, sizeof rt, "%1.6g", prt);
      EXPECT_EQ(line.find(std::to_string(it) + "," + std::to_string(n) + "," + rt + ","), 0u) << line;
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "");
  }
  EXPECT_FALSE(std::getline(lines, line)) << "unexpected: " << line;
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
