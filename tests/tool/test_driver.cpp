// The vyncufracls executable, run in a fresh directory: console lines, exit
// status and the STL file written (or not) for each way of calling it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"

using vyntest::exists;
using vyntest::slurp;

namespace {

// expect_meshing_console has its own copy of this line with the dot escaped for the regex; a
// change to the banner has to be made in both places.
const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";
const std::string kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]\n";
// A small grid through the surface: 8 cubes per axis in the default box.
const std::string kSmall = "Nx = 8\nNy = 8\nNz = 8\n";

using ToolRun = vyntest::run_result;

// Unlike a fixture with a ready input file, this one starts each test with an empty directory.
// Tests write what they need, so listing() can be compared with the exact set of files expected.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Runs the tool in the run directory; its output goes outside it, so the
  // directory holds only what the tool wrote.
  ToolRun run(const std::vector<std::string>& args) {
    // Each element reaches the tool as one argument, without splitting at blanks.
    return vyntest::run_program(vyntest::tool_path(), args, dir_.path());
  }

  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }

  // Replaces a file that already exists. Binary mode keeps the bytes as given, and the stream
  // closes on return, so a run started afterwards sees the full text.
  void write(const std::string& name, const std::string& text) {
    std::ofstream out(in_dir(name), std::ios::binary);
    out << text;
  }

  // Names in the run directory, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    // directory_iterator gives names in no fixed order, so expected lists in the tests have to be
    // written in sorted order.
    std::sort(names.begin(), names.end());
    return names;
  }

  vyntest::temp_dir dir_{"vyn_driver_"};
};

// Checks the console of a successful run: banner, then the GPU pipeline's
// launch line and triangle count, or the host mesher's count line. Returns
// the count.
long expect_meshing_console(const ToolRun& r, int nblocks) {
  // The launch line belongs to the GPU alternative alone, so nblocks is not checked when the host
  // mesher ran. The alternatives are in non-capturing groups, which leaves the count as group 1.
  const std::regex lines(
      "VYN Cuda Fractal Levelset Tests\\.\n"
      "(?:debug: launching marchingtets_gpu_tricount with <" +
      std::to_string(nblocks) +
      ",256>\n"
      "marchingtets_gpu|marchingtets_cpu): triangle count = ([0-9]+)\n");
  std::smatch m;
  // An ASSERT cannot be used in a function that returns a value. After a mismatch m is empty, and
  // the return below gives -1 instead of reading a missing group.
  EXPECT_TRUE(std::regex_match(r.out, m, lines)) << r.out;
  return m.size() > 1 ? std::stol(m[1]) : -1;
}

// Counts the opening line of each facet; the search goes on one character past the last hit, so no
// hit is counted twice.
long count_facets(const std::string& stl) {
  long n = 0;
  for (std::size_t p = stl.find("facet normal"); p != std::string::npos; p = stl.find("facet normal", p + 1)) ++n;
  return n;
}

void expect_stl(const std::string& stl, long triangles) {
  EXPECT_EQ(stl.rfind("solid levelset\n", 0), 0u);
  const std::string end = "endsolid levelset\n";
  // Guards the subtraction below: with a text shorter than the 18 characters of end, the unsigned
  // difference would wrap and substr would throw. The ASSERT leaves this helper only, not the
  // calling test.
  ASSERT_GE(stl.size(), end.size());
  EXPECT_EQ(stl.substr(stl.size() - end.size()), end);
  EXPECT_EQ(count_facets(stl), triangles);
}

}  // namespace

TEST_F(DriverTest, NoArgumentPrintsUsageOnly) {
  const ToolRun r = run({});
  EXPECT_EQ(r.out, kBanner + kUsage);
  EXPECT_EQ(r.err, "");
  // Status 2 marks a wrong command line; runs that fail on a file or a value end with 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(listing().empty());
}

TEST_F(DriverTest, OneArgumentWritesOutputStlInCurrentDirectory) {
  write("small.inp", kSmall);
  const ToolRun r = run({"small.inp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const long n = expect_meshing_console(r, 1);
  EXPECT_GT(n, 0);
  expect_stl(slurp(in_dir("output.stl")), n);
  // The full listing also shows that no scratch file stays behind.
  EXPECT_EQ(listing(), (std::vector<std::string>{"output.stl", "small.inp"}));
}

TEST_F(DriverTest, TwoArgumentsWriteToTheSecondOverwritingIt) {
  write("small.inp", kSmall);
  // If the tool wrote over the old bytes without truncating, the file would still end in 'o' and
  // expect_stl would fail on its last 18 characters.
  write("mesh.stl", std::string(100000, 'o'));  // longer than the mesh
  const ToolRun r = run({"small.inp", "mesh.stl"});
  EXPECT_EQ(r.status, 0);
  const long n = expect_meshing_console(r, 1);
  expect_stl(slurp(in_dir("mesh.stl")), n);
  EXPECT_FALSE(exists(in_dir("output.stl")));
}

// A third name (a second output, a preview path without its option) is a
// mistake said at once, before any work, rather than ignored.
TEST_F(DriverTest, ThreeArgumentsAreRefusedBeforeAnyWork) {
  write("small.inp", kSmall);
  const ToolRun r = run({"small.inp", "mesh.stl", "extra.stl"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "inputmain error: one parameter file and one output path at most, not also 'extra.stl'\n");
  EXPECT_EQ(listing(), (std::vector<std::string>{"small.inp"}));
}

TEST_F(DriverTest, SameRecordSameFile) {
  write("small.inp", kSmall);
  ASSERT_EQ(run({"small.inp", "a.stl"}).status, 0);
  ASSERT_EQ(run({"small.inp", "b.stl"}).status, 0);
  EXPECT_EQ(slurp(in_dir("a.stl")), slurp(in_dir("b.stl")));
}

TEST_F(DriverTest, MissingInputFileFailsWithoutWriting) {
  const ToolRun r = run({"absent.inp"});
  EXPECT_EQ(r.out, kBanner + "readtextfile: could not open absent.inp for reading.\n"
                             "parse_input error: could not open absent.inp for reading.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(listing().empty());
}

TEST_F(DriverTest, DirectoryAsInputFileFailsWithoutWriting) {
  // On Linux a directory can be opened for reading and only the read fails, so this case is
  // separate from a missing file, though the tool must report both alike.
  ASSERT_EQ(::mkdir(in_dir("params.inp").c_str(), 0755), 0);
  const ToolRun r = run({"params.inp"});
  EXPECT_EQ(r.out, kBanner + "readtextfile: could not open params.inp for reading.\n"
                             "parse_input error: could not open params.inp for reading.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listing(), std::vector<std::string>{"params.inp"});
}

TEST_F(DriverTest, UnwritableOutputPathIsReported) {
  write("small.inp", kSmall);
  const ToolRun r = run({"small.inp", "nodir/mesh.stl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "inputmain error: nodir/mesh.stl: No such file or directory\n");
  const std::string tail = "inputmain error: could not open nodir/mesh.stl for writing.\n";
  // Keeps both subtractions of tail.size() from wrapping when the output is shorter than expected.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The host mesher streams the file and so finds out before meshing.
  const std::string head = r.out.substr(0, r.out.size() - tail.size());
  // The GPU pipeline meshes before it opens the file, so its head holds the launch and count lines
  // as well. The head is wrapped as a run's standard output so the same check can read it.
  if (head != kBanner) expect_meshing_console(ToolRun{0, head, ""}, 1);
  EXPECT_EQ(listing(), std::vector<std::string>{"small.inp"});
}

TEST_F(DriverTest, NoRecognisedKeyMeshesTheDefaultGrid) {
  // None of these lines may set Nx: an unknown key, a key in the wrong case and a commented line.
  // If one did, the grid would have 8 cubes along x instead of 32 and the files would differ.
  write("nothing.inp", "resolution = 8\nnx = 8\n# Nx = 8\n");
  write("defaults.inp",
        "xyz_min = -1.2 -1.2 -1.2\nxyz_max = 1.2 1.2 1.2\nNx = 32\nNy = 32\nNz = 32\n"
        "fractaliter = 64\nthreshold = 2.0\nfreezethresh = 10.0\n");
  const ToolRun r = run({"nothing.inp", "nothing.stl"});
  EXPECT_EQ(r.status, 0);
  const long n = expect_meshing_console(r, 9);  // 32768 cubes
  EXPECT_GT(n, 0);
  ASSERT_EQ(run({"defaults.inp", "defaults.stl"}).status, 0);
  EXPECT_EQ(slurp(in_dir("nothing.stl")), slurp(in_dir("defaults.stl")));
}

TEST_F(DriverTest, StoredOnlyKeysLeaveTheSurfaceUnchanged) {
  write("small.inp", kSmall);
  // The extra keys follow the same small grid, so any difference between the two files could only
  // come from them.
  write("noise.inp", kSmall +
                         "nblockdiv = 3\nnthreads = 17\noperatingmode = 5\nverbosity = 9\nscale = 4\n"
                         "exponent = 3\nisjulia = 1\njuliac = 0.3 0.2 0.1\n");
  ASSERT_EQ(run({"small.inp", "a.stl"}).status, 0);
  ASSERT_EQ(run({"noise.inp", "b.stl"}).status, 0);
  EXPECT_EQ(slurp(in_dir("a.stl")), slurp(in_dir("b.stl")));
}

TEST_F(DriverTest, BoxWithoutCrossingWritesAnEmptySolid) {
  // The corner nearest the origin is 5 * sqrt(3), about 8.66, away from it, far outside the
  // default box that ends at 1.2, so no cube meets the surface. That is a success with zero
  // triangles, not an error.
  write("far.inp", "xyz_min = 5 5 5\nxyz_max = 6 6 6\nNx = 4\nNy = 4\nNz = 4\n");
  const ToolRun r = run({"far.inp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(expect_meshing_console(r, 1), 0);
  EXPECT_EQ(slurp(in_dir("output.stl")), "solid levelset\nendsolid levelset\n");
}

TEST_F(DriverTest, ZeroCubeCountWritesAnEmptySolid) {
  // One zero makes the product 0 * 8 * 8 = 0 cubes. The GPU launch line is still expected to show
  // one block.
  write("zero.inp", "Nx = 0\nNy = 8\nNz = 8\n");
  const ToolRun r = run({"zero.inp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(expect_meshing_console(r, 1), 0);
  EXPECT_EQ(slurp(in_dir("output.stl")), "solid levelset\nendsolid levelset\n");
}

TEST_F(DriverTest, NegativeCubeCountIsRejectedBeforeMeshing) {
  write("neg.inp", "Nx = 8\nNy = -2\nNz = 8\n");
  // An old result under the default output name: finding it unchanged shows that the tool stopped
  // before opening its output.
  write("output.stl", "previous run\n");
  const ToolRun r = run({"neg.inp"});
  EXPECT_EQ(r.out, kBanner + "inputmain error: cube counts must not be negative (Nx = 8, Ny = -2, Nz = 8)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(in_dir("output.stl")), "previous run\n");
}

TEST_F(DriverTest, RejectedIntValueEndsTheRunBeforeTheOutput) {
  write("bad.inp", "Nx = eight\nNx = 8\nNy = 8\nNz = 8\n");
  write("output.stl", "previous run\n");
  const ToolRun r = run({"bad.inp"});
  EXPECT_EQ(r.status, 1);
  // The parse error goes to standard error, so standard output ends after the banner.
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err,
            "parse_input error: line 1: Nx = 'eight' is not a number; Nx needs a whole number from -2147483648 to "
            "2147483647\n");
  EXPECT_EQ(slurp(in_dir("output.stl")), "previous run\n");
  EXPECT_EQ(listing(), (std::vector<std::string>{"bad.inp", "output.stl"}));
}

TEST_F(DriverTest, BinaryInputFileDoesNotCrash) {
  std::string bytes;
  // 16 * 256 = 4096 bytes, with each byte value 16 times, including NUL and line feed, so the
  // noise is itself broken into lines.
  for (int rep = 0; rep < 16; ++rep)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  // The added line feed ends the last noise line; without it "Nx = 8" would be joined to the bytes
  // before it.
  write("binary.inp", bytes + "\n" + kSmall);  // the lines after the noise still count
  const ToolRun r = run({"binary.inp"});
  EXPECT_EQ(r.status, 0);
  const long n = expect_meshing_console(r, 1);
  expect_stl(slurp(in_dir("output.stl")), n);
}
