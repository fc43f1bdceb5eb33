// --threads N as the process really runs it: N workers (the main thread is
// one of them) in the one pool every stage shares, plus the thread of a
// writer that has one (the ASCII STL writer's, which only writes), on every
// path: soup and welded, STL and the indexed formats, simplified or not,
// and the area scan, whose runs share one pool.
// The threads are counted from /proc/PID/task while the run is going.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"

namespace {

constexpr int kWorkers = 3;

// Entries of /proc/PID/task: the process's threads now; -1 once it is gone.
int thread_count(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

struct ThreadCase {
  const char* name;
  std::vector<std::string> args;  // after the parameter file
  int writer_threads;             // the writer's own: 1 for the ASCII STL writer
  int n;                          // cubes a side: enough to keep the threads busy a while
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ThreadCountTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCountTest, NWorkersPlusTheWritersThread) {
  const ThreadCase& c = GetParam();
  const vyntest::temp_dir dir("vyn_threads_");
  ASSERT_FALSE(dir.path().empty());
  {
    const std::string n = std::to_string(c.n);
    std::ofstream(dir.path() + "/grid.inp") << "Nx = " + n + "\nNy = " + n + "\nNz = " + n + "\n";
  }
  std::vector<std::string> args = {"grid.inp"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("--threads");
  args.push_back(std::to_string(kWorkers));
  const pid_t pid = vyntest::start_program(vyntest::tool_path(), args, dir.path());
  ASSERT_GT(pid, 0);
  int most = 0;
  int status = -1;
  for (;;) {
    const int n = thread_count(pid);
    if (n > most) most = n;
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      break;
    }
    usleep(2000);
  }
  EXPECT_EQ(status, 0);
  // The pool's threads are up from the start of the meshing to its end, so
  // the peak is the run's thread count.
  EXPECT_EQ(most, kWorkers + c.writer_threads);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ThreadCountTest,
    ::testing::Values(ThreadCase{"SoupAsciiStl", {"out.stl", "--backend", "cpu"}, 1, 112},
                      ThreadCase{"SoupAsciiStlHostRuntime", {"out.stl", "--backend", "gpu"}, 1, 48},
                      ThreadCase{"SoupBinaryStl", {"out.stl", "--format", "binary-stl", "--backend", "cpu"}, 0, 112},
                      ThreadCase{"WeldedAsciiStl", {"out.stl", "--boundary", "closed"}, 1, 96},
                      ThreadCase{"WeldedBinaryStl", {"out.stl", "--format", "binary-stl", "--refine", "2"}, 0, 96},
                      ThreadCase{"WeldedPly", {"out.ply"}, 0, 96}, ThreadCase{"WeldedObj", {"out.obj"}, 0, 96},
                      ThreadCase{"SimplifiedPly", {"out.ply", "--simplify", "0.5"}, 0, 48},
                      ThreadCase{"AreaScan", {"--scan", "s", "--scan-sizes", "96,112", "--scan-iterations", "64"}, 0, 8}),
    [](const ::testing::TestParamInfo<ThreadCase>& i) { return std::string(i.param.name); });

}  // namespace
