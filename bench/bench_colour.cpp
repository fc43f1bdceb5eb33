// What colours and normals cost: whole tool runs on n^3 cubes of the default
// field (200 unless given), binary PLY, side by side, each run `repeats`
// times (3 unless given), wall and processor time (the best run of each),
// peak resident memory and file size:
//   - the previous build's plain PLY, when given, and this build's;
//   - --color trap, --color escape, --color height (the orbit's two values
//     and a coordinate), --color-range given (the stage streams), --normals,
//     --color trap --normals, and GLB with both.
// The ratios are against this build's plain PLY.
//
//   bench_colour <tool> [previous tool or -] [output folder] [n] [repeats] [--threads N]
//
// The output files are removed after each run.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_process.hpp"
namespace {

struct figures {
  double wall = 1e30, cpu = 1e30;
  long peak_kb = 0, bytes = -1;
  bool ok = true;
};



}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string threads;
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) == "--threads" && i + 1 < argc) {
      threads = argv[++i];
      continue;
    }
    args.push_back(argv[i]);
  }
  if (args.empty()) {
    fprintf(stderr, "usage: bench_colour <tool> [previous tool or -] [output folder] [n] [repeats] [--threads N]\n");
    return 2;
  }
  const std::string tool = args[0];
  const std::string prev = args.size() > 1 && args[1] != "-" ? args[1] : "";
  const std::string dir = args.size() > 2 ? args[2] : "/tmp";
  const int n = args.size() > 3 ? std::atoi(args[3].c_str()) : 200;
  const int repeats = args.size() > 4 ? std::max(1, std::atoi(args[4].c_str())) : 3;

  const std::string inp = dir + "/bench_colour.inp";
  FILE* f = fopen(inp.c_str(), "w");
  if (f == nullptr) return 1;
  fprintf(f, "Nx = %d\nNy = %d\nNz = %d\n", n, n, n);
  fclose(f);

  struct job {
    const char* what;
    std::string exe, out;
    std::vector<std::string> extra;
    figures fig;
  };
  std::vector<job> jobs;
  if (!prev.empty()) jobs.push_back({"previous build, PLY", prev, dir + "/bench_colour_prev.ply", {}, {}});
  jobs.push_back({"PLY", tool, dir + "/bench_colour.ply", {}, {}});
  jobs.push_back({"PLY --color trap", tool, dir + "/bench_colour_t.ply", {"--color", "trap"}, {}});
  jobs.push_back({"PLY --color escape", tool, dir + "/bench_colour_e.ply", {"--color", "escape"}, {}});
  jobs.push_back({"PLY --color height", tool, dir + "/bench_colour_h.ply", {"--color", "height"}, {}});
  jobs.push_back(
      {"PLY --color trap, range given", tool, dir + "/bench_colour_r.ply", {"--color", "trap", "--color-range", "0.2,0.8"}, {}});
  jobs.push_back({"PLY --normals", tool, dir + "/bench_colour_n.ply", {"--normals"}, {}});
  jobs.push_back({"PLY --color trap --normals", tool, dir + "/bench_colour_tn.ply", {"--color", "trap", "--normals"}, {}});
  jobs.push_back({"GLB --color trap --normals", tool, dir + "/bench_colour_tn.glb", {"--color", "trap", "--normals"}, {}});

  printf("default field, %d^3 cubes, best of %d runs%s%s\n", n, repeats, threads.empty() ? "" : ", --threads ",
         threads.c_str());
  // Round robin, so that a change in the machine's load falls on every job alike.
  for (int r = 0; r < repeats; r++) {
    for (job& j : jobs) {
      std::vector<std::string> a = {j.exe, inp, j.out, "--quiet"};
      a.insert(a.end(), j.extra.begin(), j.extra.end());
      if (!threads.empty()) a.insert(a.end(), {"--threads", threads});
      const vynbench::process_run r = vynbench::run_process(a);
      j.fig.ok = r.ok && j.fig.ok;
      j.fig.wall = std::min(j.fig.wall, r.wall);
      j.fig.cpu = std::min(j.fig.cpu, r.cpu);
      j.fig.peak_kb = std::max(j.fig.peak_kb, r.peak_kb);
      j.fig.bytes = vynbench::file_size(j.out);
      unlink(j.out.c_str());
    }
  }
  const figures& base = jobs[prev.empty() ? 0 : 1].fig;
  printf("  %-32s %9s %9s %9s %9s %10s %10s\n", "run", "wall s", "x plain", "cpu s", "x plain", "peak MB", "file MB");
  for (const job& j : jobs) {
    printf("  %-32s %9.2f %9.2f %9.2f %9.2f %10.1f %10.1f%s\n", j.what, j.fig.wall, j.fig.wall / base.wall, j.fig.cpu,
           j.fig.cpu / base.cpu, j.fig.peak_kb / 1024.0, j.fig.bytes / 1048576.0, j.fig.ok ? "" : "  (failed)");
  }
  unlink(inp.c_str());
  return 0;
}
