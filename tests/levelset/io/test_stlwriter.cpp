// The ASCII STL writer, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "vyncufracls_bagoftriangles.hpp"

using vyntest::slurp;

using vyncuda::fractallevelset::bagoftriangles;

namespace {

// Named per process: two builds' suites may run at once on one machine.
std::string temp_path(const char* name) { return testing::TempDir() + std::to_string(::getpid()) + "_" + name; }

void fill(bagoftriangles& bag, const std::vector<float>& v) {
  // The size is in floats, not triangles, so a case can leave the last triangle incomplete.
  bag.trianglebuffer.resize(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); i++) bag.trianglebuffer.data[i] = v[i];
}

const char* const kFacetXY =
    "facet normal 0 0 1\n"
    "\touter loop\n"
    "\t\tvertex 0 0 0\n"
    "\t\tvertex 1 0 0\n"
    "\t\tvertex 0 1 0\n"
    "\tendloop\n"
    "endfacet\n";

struct stl_case {
  const char* name;
  std::vector<float> floats;
  std::string body;
};

// GoogleTest finds this overload by argument lookup and shows the case name instead of a dump of
// the struct's bytes.
void PrintTo(const stl_case& c, std::ostream* os) { *os << c.name; }

class StlWriter : public ::testing::TestWithParam<stl_case> {};

TEST_P(StlWriter, WritesExactBytes) {
  const stl_case& c = GetParam();
  bagoftriangles bag;
  fill(bag, c.floats);
  const std::string path = temp_path((std::string("stl_") + c.name + ".stl").c_str());
  ASSERT_EQ(bag.save_stl(path.c_str()), 1);
  EXPECT_EQ(slurp(path), "solid levelset\n" + c.body + "endsolid levelset\n");
  std::remove(path.c_str());
}

// Nine floats make a facet: 8 give none, and 20 give two with the trailing 7, 7 ignored. Two equal
// corners give the normal 0 0 0. In the orientation case the edges (0,2,0) and (2,0,0) have the
// cross product (0,0,-4), written at unit length as 0 0 -1.
INSTANTIATE_TEST_SUITE_P(
    Bags, StlWriter,
    ::testing::Values(
        stl_case{"empty", {}, ""},
        stl_case{"eightFloats", {0, 0, 0, 1, 0, 0, 0, 1}, ""},
        stl_case{"twentyFloats", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 7, 7}, std::string(kFacetXY) + kFacetXY},
        stl_case{"degenerate",
                 {0.5f, -0.25f, 1e-5f, 0.5f, -0.25f, 1e-5f, 2, 3, 123456789.0f},
                 "facet normal 0 0 0\n\touter loop\n\t\tvertex 0.5 -0.25 1e-05\n\t\tvertex 0.5 -0.25 1e-05\n"
                 "\t\tvertex 2 3 1.23457e+08\n\tendloop\nendfacet\n"},
        stl_case{"orientation",
                 {0, 0, 0, 0, 2, 0, 2, 0, 0},
                 "facet normal 0 0 -1\n\touter loop\n\t\tvertex 0 0 0\n\t\tvertex 0 2 0\n\t\tvertex 2 0 0\n"
                 "\tendloop\nendfacet\n"}),
    [](const ::testing::TestParamInfo<stl_case>& i) { return std::string(i.param.name); });

TEST(StlWriterFile, OverwritesAnExistingFile) {
  const std::string path = temp_path("stl_overwrite.stl");
  {
    // The inner scope closes the stream, so the 10000 bytes are on file before save_stl opens it.
    // The new text has only 33 bytes; without truncation a tail of x would remain.
    std::ofstream f(path);
    f << std::string(10000, 'x');
  }
  bagoftriangles bag;
  ASSERT_EQ(bag.save_stl(path.c_str()), 1);
  EXPECT_EQ(slurp(path), "solid levelset\nendsolid levelset\n");
  std::remove(path.c_str());
}

TEST(StlWriterFile, UnopenablePathFailsSilently) {
  bagoftriangles bag;
  testing::internal::CaptureStdout();
  EXPECT_EQ(bag.save_stl("/nonexistent-dir/sub/out.stl"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
