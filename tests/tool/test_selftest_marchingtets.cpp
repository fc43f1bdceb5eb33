// test_marchingtets through the runner on the GPU pipeline: 125^3 cubes
// meshed and measured, the mesh written to ./testout2.stl in the working
// directory. Slow on the host runtime; run in a directory of its own that is
// removed afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace {

// Runs the self-test in a temporary directory and checks its five output lines in order, then
// reads the STL file it wrote. The triangle count printed by the tool is the link between the two:
// the file must hold exactly that many facets.
TEST(SelftestMarchingtets, ThroughRunnerLeavesTheMeshItCounted) {
  const vyntest::temp_dir dir("vyncu_selftest_");
  ASSERT_FALSE(dir.path().empty());
  const vyntest::run_result r = vyntest::run_selftest_runner({"--backend", "gpu", "test_marchingtets"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::vector<std::string> lines = vyntest::lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "debug: launching marchingtets_gpu_tricount with <477,256>");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, std::regex("marchingtets_gpu: triangle count = ([0-9]+)"))) << lines[1];
  const long count = std::stol(m[1]);
  EXPECT_GT(count, 0);
  // 1953125 is 125^3, the number of cubes; the times vary, so only their form is checked.
  const std::regex timing("(marchingtets_gpu|marchingtets_area_gpu): [0-9]+\\.[0-9]{3} msec runtime 1953125 psize");
  ASSERT_TRUE(std::regex_match(lines[2], m, timing)) << lines[2];
  EXPECT_EQ(m[1], "marchingtets_gpu");
  ASSERT_TRUE(std::regex_match(lines[3], m, timing)) << lines[3];
  EXPECT_EQ(m[1], "marchingtets_area_gpu");
  ASSERT_TRUE(std::regex_match(lines[4], m, std::regex("area=([0-9]+\\.[0-9]{3}), area/4pi=([0-9]+\\.[0-9]{3})")))
      << lines[4];
  const double area = std::stod(m[1]);
  EXPECT_GT(area, 0.0);
  // Both numbers are rounded to three decimals, which puts them at most about 0.00054 apart,
  // within the tolerance.
  EXPECT_NEAR(std::stod(m[2]), 0.25 * area / 3.1415927, 1e-3);

  std::ifstream stl(dir.path() + "/testout2.stl");
  ASSERT_TRUE(stl.good());
  std::string line, last;
  ASSERT_TRUE(std::getline(stl, line));
  EXPECT_EQ(line, "solid levelset");
  long facets = 0, vertices = 0;
  while (std::getline(stl, line)) {
    if (line.compare(0, 13, "facet normal ") == 0) facets++;
    if (line.compare(0, 9, "\t\tvertex ") == 0) vertices++;
    // After the loop this holds the file's final line, so a mesh cut short is noticed.
    last = line;
  }
  EXPECT_EQ(last, "endsolid levelset");
  EXPECT_EQ(facets, count);
  // Three corners per triangle, none shared between facets.
  EXPECT_EQ(vertices, 3 * count);
}

}  // namespace
