// The tool's 3MF as other programs read it: assimp (assimp-utils' `assimp
// info`, which could not open lib3mf's own container) and PrusaSlicer
// (`prusa-slicer --info`), each run on the file when it is installed (CI
// installs both) and skipped otherwise, and lib3mf, always: the same face
// count as the tool reports, one mesh, manifold.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/read3mf.hpp"

namespace {

bool on_path(const std::string& program) {
  return vyntest::run_program("/bin/sh", {"-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

// The number after "key" (and any spaces, colons or equals signs) in text; -1 without one.
long number_after(const std::string& text, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(key + "[ :=]*([0-9]+)"))) return -1;
  return std::stol(m[1].str());
}

class ThreeMfReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vyntest::temp_dir("vyn_3mfreaders_");
    const vyntest::run_result r =
        vyntest::run_program(vyntest::tool_path(), {std::string(VYN_TEST_DATA) + "/../../examples/mandelbulb.inp",
                                                    "m.3mf"},
                             dir_->path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    faces_ = number_after(r.err, "vertices, ");
    ASSERT_GT(faces_, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file() { return dir_->path() + "/m.3mf"; }

  static vyntest::temp_dir* dir_;
  static long faces_;
};

vyntest::temp_dir* ThreeMfReaders::dir_ = nullptr;
long ThreeMfReaders::faces_ = 0;

TEST_F(ThreeMfReaders, Lib3mfReadsOneManifoldMesh) {
  vyntest::threemf_file t;
  std::string why;
  ASSERT_TRUE(vyntest::read_3mf(file(), t, &why)) << why;
  EXPECT_EQ(t.objects, 1);
  EXPECT_TRUE(t.manifold_and_oriented);
  EXPECT_EQ(static_cast<long>(t.mesh.faces.size() / 3), faces_);
}

TEST_F(ThreeMfReaders, AssimpOpensIt) {
  if (!on_path("assimp")) GTEST_SKIP() << "assimp (Debian's assimp-utils) is not installed";
  const vyntest::run_result r = vyntest::run_program("assimp", {"info", file()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(number_after(r.out, "Meshes:"), 1) << r.out;
  EXPECT_EQ(number_after(r.out, "Faces:"), faces_) << r.out;
}

TEST_F(ThreeMfReaders, PrusaSlicerReadsItAsManifold) {
  if (!on_path("prusa-slicer")) GTEST_SKIP() << "prusa-slicer is not installed";
  const vyntest::run_result r = vyntest::run_program("prusa-slicer", {"--info", file()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("manifold = yes"), std::string::npos) << r.out;
  EXPECT_EQ(number_after(r.out, "number_of_facets"), faces_) << r.out;
}

}  // namespace
