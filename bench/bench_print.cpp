// What the printing stages cost: whole tool runs on the default field at
// n^3 cubes (128 and 200 unless grids are given), per welded format, the
// plain welded run beside the same run with --keep-largest, with
// --keep-largest --base 1 --size-mm 60, and --print 60 (the same stages,
// for the formats --print picks), and, when given, the plain welded run of
// a previous build of the tool. The jobs take turns for a few rounds, so
// that a shared machine's load falls on all of them alike; the fastest
// round of each is shown with its peak resident memory and its ratio to the
// plain run of the same build.
//
//   bench_print <tool> [previous tool or -] [output folder] [rounds] [n ...]
//
// The output files are removed after each run.
#include <sys/resource.h>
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


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_print <tool> [previous tool or -] [output folder] [rounds] [n ...]\n");
    return 2;
  }
  const std::string tool = argv[1];
  const std::string prev = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
  const std::string dir = argc > 3 ? argv[3] : "/tmp";
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  std::vector<int> grids;
  for (int i = 5; i < argc; i++) grids.push_back(std::atoi(argv[i]));
  if (grids.empty()) grids = {128, 200};

  struct format {
    const char* name;
    const char* ext;
    std::vector<std::string> plain;  // the options of the plain welded run
    bool print;                      // one of --print's formats
  };
  const std::vector<format> formats = {
      {"PLY", "ply", {}, false},
      {"binary STL", "stl", {"--format", "binary-stl", "--refine", "4"}, true},
      {"3MF", "3mf", {}, true},
  };
  for (int n : grids) {
    const std::string inp = dir + "/bench_print.inp";
    FILE* f = fopen(inp.c_str(), "w");
    if (f == nullptr) return 1;
    fprintf(f, "Nx = %d\nNy = %d\nNz = %d\n", n, n, n);
    fclose(f);
    printf("default field, %d^3 cubes, best of %d rounds\n", n, rounds);
    for (const format& fm : formats) {
      struct job {
        std::string what, exe;
        std::vector<std::string> extra;
        double best = 1e30;
        long kb = 0;
        bool ok = true;
      };
      std::vector<job> jobs;
      if (!prev.empty()) jobs.push_back({"previous build, plain welded", prev, fm.plain});
      jobs.push_back({"plain welded", tool, fm.plain});
      std::vector<std::string> keep = fm.plain;
      keep.push_back("--keep-largest");
      jobs.push_back({"--keep-largest", tool, keep});
      std::vector<std::string> base = keep;
      for (const char* a : {"--base", "1", "--size-mm", "60"}) base.push_back(a);
      jobs.push_back({"--keep-largest --base 1 --size-mm 60", tool, base});
      if (fm.print) jobs.push_back({"--print 60", tool, {"--print", "60"}});
      const std::string out = dir + "/bench_print_out." + fm.ext;
      for (int r = 0; r < rounds; r++)
        for (job& j : jobs) {
          std::vector<std::string> a = {j.exe, inp, out};
          a.insert(a.end(), j.extra.begin(), j.extra.end());
          const vynbench::process_run r = vynbench::run_process(a);
          const double s = r.wall;
          const long kb = r.peak_kb;
          j.ok = r.ok && j.ok;
          if (s < j.best) {
            j.best = s;
            j.kb = kb;
          }
          unlink(out.c_str());
        }
      const double plain = jobs[prev.empty() ? 0 : 1].best;
      printf("  %s\n", fm.name);
      for (const job& j : jobs)
        printf("    %-40s %7.2f s  %5.2fx  peak %7.1f MB%s\n", j.what.c_str(), j.best, j.best / plain,
               j.kb / 1024.0, j.ok ? "" : "  (failed)");
      fflush(stdout);
    }
    unlink(inp.c_str());
  }
  return 0;
}
