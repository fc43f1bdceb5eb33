// The memory a run is estimated to need, against what the run really takes
// at its peak (the tool as a process, its peak resident size from wait4):
// every path (the soup meshers, the indexed mesher's formats, the welded
// STL, the simplifier) on grids thin along each axis and on a cube, scaled
// down to be quick. The estimate must be within a factor of two of the
// peak, so the check before a run neither refuses what fits nor lets
// through what cannot.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/sanitizer.hpp"
#include "vyncufracls_runplan.hpp"

using namespace vyncuda::fractallevelset;

namespace {

struct Grid {
  const char* name;
  int nx, ny, nz;
};

struct PathCase {
  const char* name;
  const char* output;
  std::vector<std::string> extra;
};

// Thin along each axis, flat in each plane, and a cube: the shapes where
// one axis's size decides the working memory.
const Grid kGrids[] = {
    {"ThinX", 60000, 1, 1}, {"ThinY", 1, 60000, 1}, {"ThinZ", 1, 1, 60000},
    {"FlatXY", 300, 300, 1}, {"FlatYZ", 1, 300, 300}, {"Cube", 96, 96, 96},
};

const PathCase kPaths[] = {
    {"AsciiStl", "o.stl", {}},
    {"BinaryStl", "o.stl", {"--format", "binary-stl"}},
    {"GpuPipeline", "o.stl", {"--backend", "gpu"}},
    {"Ply", "o.ply", {}},
    {"Obj", "o.obj", {}},
    {"ThreeMf", "o.3mf", {}},
    // Binary: the ASCII writer's text in flight depends on how fast its
    // thread gets the disk, which a loaded machine varies by tens of MB.
    {"WeldedStl", "o.stl", {"--refine", "4", "--format", "binary-stl"}},
    {"Simplified", "o.ply", {"--simplify", "0.5"}},
};

struct MemoryCase {
  Grid grid;
  PathCase path;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.grid.name << "_" << c.path.name; }

std::vector<MemoryCase> all_cases() {
  std::vector<MemoryCase> v;
  for (const Grid& g : kGrids)
    for (const PathCase& p : kPaths) v.push_back({g, p});
  return v;
}

// The plan's estimate for the command line, as the tool makes it.
long planned_need(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"vyncufracls"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr || chdir(dir.c_str()) != 0) return -1;
  mt_run_plan plan;
  int argc = static_cast<int>(all.size());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int planned = mt_make_run_plan(argc, argv.data(), plan);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (chdir(cwd) != 0) return -1;
  return planned < 0 ? -1 : plan.memory_need;
}

// The tool's peak resident size in bytes, run in dir; -1 when it failed.
long measured_peak(const std::string& dir, const std::vector<std::string>& args) {
  const vyntest::temp_dir streams("vyn_memory_streams_");
  const pid_t pid = vyntest::start_program_logged(vyntest::tool_path(), args, dir, streams.path() + "/out",
                                                  streams.path() + "/err");
  if (pid <= 0) return -1;
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss * 1024L;
}

class MemoryEstimateTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryEstimateTest, EstimateIsWithinTwiceThePeak) {
  if (vyntest::kAddressSanitizer) GTEST_SKIP() << "an AddressSanitizer build has a memory of its own";
  const MemoryCase& c = GetParam();
  const vyntest::temp_dir dir("vyn_memory_");
  ASSERT_FALSE(dir.path().empty());
  // The default field with few iterations: the surface and its vertices as
  // in any run, the time short.
  std::ofstream(dir.path() + "/g.inp") << "Nx = " << c.grid.nx << "\nNy = " << c.grid.ny << "\nNz = " << c.grid.nz
                                       << "\nfractaliter = 16\nthreshold = 2\nfreezethresh = 10\n";
  std::vector<std::string> args = {"g.inp", c.path.output, "--threads", "4"};
  args.insert(args.end(), c.path.extra.begin(), c.path.extra.end());
  const long need = planned_need(dir.path(), args);
  const long peak = measured_peak(dir.path(), args);
  ASSERT_GT(need, 0);
  ASSERT_GT(peak, 0);
  std::printf("%s %s: estimate %.1f MiB, peak %.1f MiB (%.2f)\n", c.grid.name, c.path.name, need / 1048576.0,
              peak / 1048576.0, static_cast<double>(need) / static_cast<double>(peak));
  EXPECT_LE(need, 2 * peak);
  EXPECT_GE(2 * need, peak);
}

INSTANTIATE_TEST_SUITE_P(Paths, MemoryEstimateTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<MemoryCase>& i) {
                           return std::string(i.param.grid.name) + "_" + i.param.path.name;
                         });

}  // namespace

namespace {

// Under an address-space limit the threads' stacks count: a run either fits
// with all its threads or is refused before any work with the one line that
// names them, never started only to fail at its threads.
TEST(MemoryThreadStacks, AddressSpaceLimitCountsTheStacks) {
  if (vyntest::kAddressSanitizer) GTEST_SKIP() << "an AddressSanitizer build cannot start under an address-space limit";
  const vyntest::temp_dir dir("vyn_memory_");
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() + "/s.inp") << "Nx = 16\nNy = 16\nNz = 16\n";
  for (const long kib : {60000L, 90000L, 120000L, 150000L, 180000L, 240000L, 400000L}) {
    const std::string cmd = "ulimit -v " + std::to_string(kib) + " && exec " +
                            vyntest::shell_quoted(vyntest::tool_path()) + " s.inp /dev/null --threads 12";
    const vyntest::run_result r = vyntest::run_program("/bin/sh", {"-c", cmd}, dir.path());
    SCOPED_TRACE(kib);
    if (r.status == 0) continue;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(" threads, and the room under the address-space limit is"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("could not start"), std::string::npos) << r.err;
  }
}

}  // namespace
