// The area scan's data: one measured run has the area pass's bits, the fit
// finds a known slope and its error, and the files say what the runs were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_areaselftest.hpp"
#include "vyncufracls_scanreport.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

// A synthetic run whose scaled area is c * n^D exactly (up to float).
scan_run synthetic(int iterations, int n, double c, double D) {
  scan_run r;
  r.iterations = iterations;
  r.n = n;
  // 2.4 is the side of the default box, -1.2 to 1.2.
  r.edge = 2.4f / static_cast<float>(n);
  r.scaledarea = static_cast<float>(c * std::pow(static_cast<double>(n), D));
  // The inverse of scaledarea = area / edge / edge, so that the two areas of a run agree.
  r.area = r.scaledarea * r.edge * r.edge;
  return r;
}

// Tells apart floats that == takes as equal, such as the two zeros, and makes the comparison exact
// to the last bit.
unsigned bits(float f) {
  unsigned u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// --- measuring one run -----------------------------------------------------

struct measure_case {
  int iterations;
  int n;
  bool file_box;  // a box other than the scan's own, with its own threshold and radius
};
void PrintTo(const measure_case& c, std::ostream* os) { *os << c.iterations << " iterations, " << c.n << " cubes a side" << (c.file_box ? ", own box" : ""); }

class ScanMeasure : public ::testing::TestWithParam<measure_case> {};

TEST_P(ScanMeasure, AreaIsTheAreaPassBitsOnEitherBackend) {
  const measure_case c = GetParam();
  const marchingtet_pars base = c.file_box ? make_marchingtet_pars(cuvec3f(-1.0f, -0.9f, -1.1f),
                                                                    cuvec3f(1.3f, 1.0f, 0.8f), 7, 9, 11, 3, 1.5f, 6.0f)
                                            : make_default_box_pars(8, 8);
  const marchingtet_pars want_pars = scan_run_pars(base, c.iterations, c.n);
  EXPECT_EQ(want_pars.Nx, c.n);
  EXPECT_EQ(want_pars.Ny, c.n);
  EXPECT_EQ(want_pars.Nz, c.n);
  EXPECT_EQ(want_pars.functionpars.fractaliter, c.iterations);
  EXPECT_EQ(want_pars.functionpars.threshold, base.functionpars.threshold);
  EXPECT_EQ(want_pars.functionpars.freezethresh, base.functionpars.freezethresh);
  EXPECT_EQ(want_pars.xyz_min.y, base.xyz_min.y);
  EXPECT_EQ(want_pars.xyz_max.z, base.xyz_max.z);

  const float want = mt_area(want_pars, mt_backend_cpu, 2).area;
  ASSERT_GT(want, 0.0f);
  for (mt_backend b : {mt_backend_cpu, mt_backend_gpu}) {
    const scan_run r = scan_measure(base, c.iterations, c.n, b, 3);
    EXPECT_EQ(bits(r.area), bits(want)) << mt_backend_name(b);
    EXPECT_EQ(r.iterations, c.iterations);
    EXPECT_EQ(r.n, c.n);
    const float d = (base.xyz_max.x - base.xyz_min.x) / static_cast<float>(c.n);
    EXPECT_EQ(bits(r.edge), bits(d));
    EXPECT_EQ(bits(r.scaledarea), bits(r.area / d / d));
    EXPECT_GE(r.processor_ms, 0.0);
    EXPECT_GE(r.wall_ms, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ScanMeasure,
                         ::testing::Values(measure_case{16, 20, false}, measure_case{32, 13, false},
                                           measure_case{8, 24, true}));

// On the scan's own box a run is what the area scan's one measurement gives.
TEST(ScanMeasure, DefaultBoxRunEqualsTheScansOneMeasurement) {
  float runtime = 0, area = 0, scaled = 0;
  // The measurement prints to standard output; the text is caught and dropped to keep it out of
  // the test's log.
  testing::internal::CaptureStdout();
  hausdorff_test1a(24, 18, runtime, area, scaled);
  testing::internal::GetCapturedStdout();
  // The older entry takes no backend argument, so the run compared with it is given the process's
  // current choice, resolved to an actual backend.
  const mt_backend backend = mt_resolve_backend(mt_get_backend_choice().backend);
  // The 1, 1 of the base are placeholders, replaced by the 24 iterations and the grid of 18.
  const scan_run r = scan_measure(make_default_box_pars(1, 1), 24, 18, backend, 0);
  EXPECT_EQ(bits(r.area), bits(area));
  EXPECT_EQ(bits(r.scaledarea), bits(scaled));
}

// --- the fit ----------------------------------------------------------------

struct fit_case {
  const char* what;
  std::vector<int> sizes;
  // The exponent, which is also the slope of log scaledarea against log n.
  double D;
};
void PrintTo(const fit_case& c, std::ostream* os) { *os << c.what; }

class ScanFit : public ::testing::TestWithParam<fit_case> {};

TEST_P(ScanFit, ExactPowerLawGivesItsExponentWithNoError) {
  const fit_case c = GetParam();
  std::vector<scan_run> runs;
  for (int n : c.sizes) runs.push_back(synthetic(7, n, 3.25, c.D));
  // Its exponent is 1 and its factor 1, so letting it into the fit would visibly move the slope
  // and the intercept.
  runs.push_back(synthetic(9, 10, 1.0, 1.0));  // another count: ignored
  const scan_fit f = scan_fit_iterations(runs, 7);
  EXPECT_EQ(f.iterations, 7);
  EXPECT_EQ(f.npoints, static_cast<int>(c.sizes.size()));
  // The tolerances leave room for scaledarea being stored as a float, which makes even an exact
  // power law slightly uneven.
  EXPECT_NEAR(f.slope, c.D, 1e-6);
  // The logarithms are natural, so the intercept is that of the factor c.
  EXPECT_NEAR(f.intercept, std::log(3.25), 1e-5);
  EXPECT_NEAR(f.slope_stderr, 0.0, 1e-5);
  // Each pair of neighbouring sizes gives one local slope, so k different sizes give k - 1.
  ASSERT_EQ(f.local.size(), c.sizes.size() - 1);
  for (const scan_local_slope& l : f.local) {
    // Neighbours are taken by size, not by order of measurement: 90, 15, 40, 7 must give 7 to 15,
    // 15 to 40 and 40 to 90.
    EXPECT_LT(l.n_from, l.n_to);
    EXPECT_NEAR(l.slope, c.D, 1e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, ScanFit,
                         ::testing::Values(fit_case{"doubling", {32, 64, 128, 256, 512}, 2.37},
                                           fit_case{"smooth", {10, 20, 40}, 2.0},
                                           fit_case{"unordered", {90, 15, 40, 7}, 2.61}),
                         [](const ::testing::TestParamInfo<fit_case>& i) { return std::string(i.param.what); });

// Three points off a line, with the slope and its error worked out by hand.
TEST(ScanFit, KnownResidualsGiveTheTextbookStandardError) {
  // n = 1, 10, 100 and scaledarea = 10^y with y = 0.1, 2.5, 4.1; in units of
  // ln 10, x = 0, 1, 2: xbar = 1, ybar = 6.7/3, Sxx = 2, Sxy = 4, slope 2,
  // intercept 0.2333, residuals -0.1333, 0.2667, -0.1333, SSR = 0.32/3,
  // standard error sqrt(SSR / (3 - 2) / Sxx) (the unit cancels).
  const double y[] = {0.1, 2.5, 4.1};
  std::vector<scan_run> runs;
  for (int i = 0; i < 3; i++) {
    scan_run r;
    r.iterations = 4;
    // Rounded, because a cast would turn a power that came out just below 10 into 9.
    r.n = static_cast<int>(std::lround(std::pow(10.0, i)));
    // Only scaledarea is filled in, not area or edge: the fit has to work from it alone.
    r.scaledarea = static_cast<float>(std::exp(y[i] * std::log(10.0)));
    runs.push_back(r);
  }
  const scan_fit f = scan_fit_iterations(runs, 4);
  EXPECT_NEAR(f.slope, 2.0, 1e-6);
  EXPECT_NEAR(f.slope_stderr, std::sqrt(0.32 / 3.0 / 2.0), 1e-6);
  ASSERT_EQ(f.local.size(), 2u);
  // Between neighbours the slope is the plain difference in y, as x grows by 1: 2.5 - 0.1, then
  // 4.1 - 2.5.
  EXPECT_NEAR(f.local[0].slope, 2.4, 1e-6);
  EXPECT_NEAR(f.local[1].slope, 1.6, 1e-6);
}

TEST(ScanFit, TooFewPointsAndEmptyRunsGiveNoNumbers) {
  std::vector<scan_run> runs = {synthetic(5, 16, 1.0, 2.0)};
  scan_fit f = scan_fit_iterations(runs, 5);
  // One point fixes no line. NaN says so, where a 0 could be read as a measured slope.
  EXPECT_TRUE(std::isnan(f.slope));
  EXPECT_TRUE(std::isnan(f.slope_stderr));
  EXPECT_TRUE(f.local.empty());

  // Two sizes: a slope, no error.
  runs.push_back(synthetic(5, 32, 1.0, 2.0));
  f = scan_fit_iterations(runs, 5);
  EXPECT_NEAR(f.slope, 2.0, 1e-6);
  // A line through two points leaves no residual and 2 - 2 = 0 degrees of freedom, so the error
  // would be 0 / 0.
  EXPECT_TRUE(std::isnan(f.slope_stderr));

  // A run without surface (area 0) cannot be fitted and is left out; the
  // same size twice counts once among the local slopes.
  scan_run empty = synthetic(5, 64, 1.0, 2.0);
  // The logarithm of 0 is minus infinity and would spoil the sums of the fit.
  empty.area = empty.scaledarea = 0.0f;
  runs.push_back(empty);
  runs.push_back(synthetic(5, 32, 1.0, 2.0));
  f = scan_fit_iterations(runs, 5);
  // Of the four runs the sizes 16, 32 and 32 remain. The repeated one counts as a point, but a
  // local slope between equal sizes would divide by log 1 = 0.
  EXPECT_EQ(f.npoints, 3);
  EXPECT_EQ(f.local.size(), 1u);
  EXPECT_NEAR(f.slope, 2.0, 1e-6);
}

TEST(ScanFit, OneFitPerIterationCountInOrderOfFirstAppearance) {
  std::vector<scan_run> runs;
  // The counts 64 and 16 come twice, with the same data, so they must merge into one fit each. The
  // sizes depend on the count (32 and 64 for 64, 8 and 16 for 16), and so does the exponent, 2 +
  // it / 64. A fit that took in runs of another count would miss its slope.
  for (int it : {64, 16, 64, 32, 16})
    for (int n : {8, 16}) runs.push_back(synthetic(it, n * (it / 16), 2.0, 2.0 + it / 64.0));
  const std::vector<scan_fit> fits = scan_fits(runs);
  ASSERT_EQ(fits.size(), 3u);
  EXPECT_EQ(fits[0].iterations, 64);
  EXPECT_EQ(fits[1].iterations, 16);
  EXPECT_EQ(fits[2].iterations, 32);
  EXPECT_NEAR(fits[0].slope, 3.0, 1e-5);
  EXPECT_NEAR(fits[2].slope, 2.5, 1e-5);
}

// --- the files --------------------------------------------------------------

scan_setup small_setup() {
  scan_setup s;
  // Only the box, the threshold and the radius of this base matter; the grid and the iterations of
  // a scan come from the two lists.
  s.base = make_default_box_pars(1, 1);
  s.iterations = {16, 32};
  s.sizes = {16, 32, 64};
  s.backend = "cpu";
  return s;
}

TEST(ScanFiles, CsvRowsReadBackToTheSameBits) {
  std::vector<scan_run> runs;
  // Measured rather than synthetic runs, so that the areas are arbitrary floats and not values
  // that happen to be short in decimal.
  for (int it : {16, 32})
    for (int n : {16, 32, 64}) runs.push_back(scan_measure(make_default_box_pars(1, 1), it, n, mt_backend_cpu, 0));
  const std::string csv = scan_csv(runs);
  std::istringstream in(csv);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "iterations,n,cube_edge,area,scaledarea,processor_ms,wall_ms");
  for (const scan_run& r : runs) {
    ASSERT_TRUE(std::getline(in, line));
    int it = 0, n = 0;
    float edge = 0, area = 0, scaled = 0;
    double cpu = -1, wall = -1;
    char tail = 0;
    // The result must be exactly 7: fewer means a field is missing or malformed, and 8 means
    // something follows the last field, caught by tail.
    ASSERT_EQ(sscanf(line.c_str(), "%d,%d,%f,%f,%f,%lf,%lf%c", &it, &n, &edge, &area, &scaled, &cpu, &wall, &tail), 7)
        << line;
    EXPECT_EQ(it, r.iterations);
    EXPECT_EQ(n, r.n);
    // Equal bits after the way through text need enough digits; nine significant ones are always
    // enough for a float.
    EXPECT_EQ(bits(edge), bits(r.edge));
    EXPECT_EQ(bits(area), bits(r.area)) << line;
    EXPECT_EQ(bits(scaled), bits(r.scaledarea)) << line;
    // The times need not survive exactly: one part in 100000, plus a thousandth of a millisecond
    // for values near zero.
    EXPECT_NEAR(cpu, r.processor_ms, 1e-5 * r.processor_ms + 1e-3);
    EXPECT_NEAR(wall, r.wall_ms, 1e-5 * r.wall_ms + 1e-3);
  }
  // One line for each run and nothing after them.
  EXPECT_FALSE(std::getline(in, line));
}

TEST(ScanFiles, JsonAndSvgCarryTheFitsAndTheSetup) {
  std::vector<scan_run> runs;
  for (int it : {16, 32})
    for (int n : {16, 32, 64}) runs.push_back(synthetic(it, n, 1.5, 2.0 + it / 100.0));
  const scan_setup setup = small_setup();
  const std::string json = scan_json(setup, runs);
  EXPECT_NE(json.find("\"box\": {\"min\": [-1.2, -1.2, -1.2], \"max\": [1.2, 1.2, 1.2]}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"threshold\": 2,"), std::string::npos);
  EXPECT_NE(json.find("\"escape_radius\": 10,"), std::string::npos);
  EXPECT_NE(json.find("\"iterations\": [16, 32],"), std::string::npos);
  EXPECT_NE(json.find("\"sizes\": [16, 32, 64],"), std::string::npos);
  // The slope is matched only up to 2.3, because float rounding may print 2.32 as 2.3199 or 2.3200
  // and more digits.
  EXPECT_NE(json.find("{\"iterations\": 32, \"points\": 3, \"slope\": 2.3"), std::string::npos) << json;

  const std::string svg = scan_svg(setup, runs);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  size_t markers = 0;
  // Each search starts one past the last match, so every marker is counted once.
  for (size_t p = svg.find("class=\"marker\""); p != std::string::npos; p = svg.find("class=\"marker\"", p + 1))
    markers++;
  EXPECT_EQ(markers, runs.size());
  // The slope is 2 + 16 / 100 = 2.16 to two decimals. The text is matched up to the plus-minus
  // sign, as the error after it is mere rounding.
  EXPECT_NE(svg.find("16 iterations: D = 2.16 \u00b1 "), std::string::npos) << svg;
  EXPECT_NE(svg.find("32 iterations: D = 2.32 \u00b1 "), std::string::npos);
  EXPECT_NE(svg.find("box (-1.2, -1.2, -1.2) to (1.2, 1.2, 1.2), threshold 2, escape radius 10; host mesher area "
                     "pass"),
            std::string::npos);
  // A number that could not be computed would be written as nan, which no coordinate may be.
  EXPECT_EQ(svg.find("nan"), std::string::npos);
}

TEST(ScanFiles, NoRunsYetStillGivesValidFiles) {
  const scan_setup setup = small_setup();
  // The header stands even without rows, so a reader of the file finds its columns.
  EXPECT_EQ(scan_csv({}), "iterations,n,cube_edge,area,scaledarea,processor_ms,wall_ms\n");
  const std::string json = scan_json(setup, {});
  EXPECT_NE(json.find("\"runs\": [],\n  \"fits\": []\n}"), std::string::npos) << json;
  const std::string svg = scan_svg(setup, {});
  // Axis limits taken as the least and greatest of no values would be infinite, and scaling by
  // them gives nan; the next check looks for inf too.
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  EXPECT_NE(svg.find(">16</text>"), std::string::npos) << svg;  // the sizes asked for as x ticks
}

TEST(ScanFiles, SaveWritesAllThreeAndReportsAnUnwritablePrefix) {
  const vyntest::temp_dir dir("vyn_scanreport_");
  ASSERT_FALSE(dir.path().empty());
  const scan_setup setup = small_setup();
  const std::vector<scan_run> runs = {synthetic(16, 16, 1, 2), synthetic(16, 32, 1, 2)};
  // The argument is a prefix to which each file's extension is added. The last parameter may be
  // left out when the caller does not want the failing name.
  EXPECT_EQ(scan_save(dir.path() + "/s", setup, runs), mt_status_success);
  EXPECT_EQ(vyntest::slurp(dir.path() + "/s.csv"), scan_csv(runs));
  EXPECT_EQ(vyntest::slurp(dir.path() + "/s.json"), scan_json(setup, runs));
  EXPECT_EQ(vyntest::slurp(dir.path() + "/s.svg"), scan_svg(setup, runs));

  std::string failed;
  // A missing folder is not created. The name reported is the CSV's, so that file is tried first
  // and its failure is the one handed back.
  EXPECT_EQ(scan_save(dir.path() + "/missing/s", setup, runs, &failed), mt_status_writefailed);
  EXPECT_EQ(failed, dir.path() + "/missing/s.csv");
}

}  // namespace
