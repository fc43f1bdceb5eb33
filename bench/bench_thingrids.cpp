// Time and peak memory of the welded formats on grids thin along each axis
// and flat across each pair (the default field), side by side with a
// previous build of the tool when given: where the slabs of the indexed
// mesher hold one cube each, or the whole mesh, the cost of a slab and the
// memory of one show.
//
//   bench_thingrids <tool> [previous tool or -] [output folder] [n] [flat n] [threads]
//
// n (default 400000) is the long side of the thin grids, flat n (default
// 1000) the two sides of the flat ones. The output files are removed after
// each run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.hpp"

namespace {

struct grid {
  std::string name;
  long nx, ny, nz;
};

struct format {
  const char* name;
  const char* file;
  std::vector<std::string> extra;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_thingrids <tool> [previous tool or -] [output folder] [n] [flat n] [threads]\n");
    return 2;
  }
  const std::string tool = argv[1];
  const std::string prev = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
  const std::string dir = argc > 3 ? argv[3] : "/tmp";
  const long n = argc > 4 ? std::atol(argv[4]) : 400000;
  const long f = argc > 5 ? std::atol(argv[5]) : 1000;
  const std::string threads = argc > 6 ? argv[6] : "2";
  const std::string ln = std::to_string(n), lf = std::to_string(f);
  const std::vector<grid> grids = {
      {"1 x 1 x " + ln, 1, 1, n},       {ln + " x 1 x 1", n, 1, 1},       {"1 x " + ln + " x 1", 1, n, 1},
      {lf + " x " + lf + " x 1", f, f, 1}, {"1 x " + lf + " x " + lf, 1, f, f}, {lf + " x 1 x " + lf, f, 1, f},
  };
  const std::vector<format> formats = {
      {"PLY", "o.ply", {}},
      {"OBJ", "o.obj", {}},
      {"3MF", "o.3mf", {}},
      {"welded binary STL --refine 4", "o.stl", {"--refine", "4", "--format", "binary-stl"}},
  };
  std::vector<std::pair<std::string, std::string>> tools = {{"this build", tool}};
  if (!prev.empty()) tools.push_back({"previous build", prev});
  const std::string inp = dir + "/bench_thingrids.inp";
  printf("| grid | format | build | time | peak memory | file |\n|---|---|---|---|---|---|\n");
  for (const grid& g : grids) {
    std::ofstream(inp) << "Nx = " << g.nx << "\nNy = " << g.ny << "\nNz = " << g.nz << "\n";
    for (const format& fm : formats) {
      for (const auto& t : tools) {
        const std::string out = dir + "/bench_thingrids_" + fm.file;
        std::vector<std::string> a = {t.second, inp, out, "--threads", threads};
        a.insert(a.end(), fm.extra.begin(), fm.extra.end());
        const vynbench::process_run r = vynbench::run_process(a);
        const long size = vynbench::file_size(out);
        std::remove(out.c_str());
        if (!r.ok) {
          printf("| %s | %s | %s | failed | | |\n", g.name.c_str(), fm.name, t.first.c_str());
          continue;
        }
        printf("| %s | %s | %s | %.1f s | %.0f MB | %.0f MB |\n", g.name.c_str(), fm.name, t.first.c_str(), r.wall,
               r.peak_kb / 1024.0, size / 1e6);
        fflush(stdout);
      }
    }
  }
  std::remove(inp.c_str());
  return 0;
}
