// Time and peak memory of the output formats at n^3 cubes of the default
// field (200 and 400 unless grids are given), side by side:
//   - the indexed mesher alone into a sink that drops the mesh (its own
//     working memory: planes and edge maps), refine 0 and the default 4;
//   - whole tool runs (wall time and peak resident memory of the process):
//     ASCII STL, binary STL, binary PLY with refine 0 and with the default,
//     3MF, and, when given, the ASCII STL, PLY and 3MF of a previous build
//     of the tool.
// So what writing binary STL or PLY adds to meshing is the tool's time for
// that format less the mesher's (or the ASCII STL run's) time.
//
//   bench_formats <tool> [previous tool or -] [output folder] [n ...]
//
// The output files are removed after each run.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_process.hpp"
#include "vyncufracls_indexedmesher.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

struct null_meshsink : meshsink {
  long nv = 0, nf = 0;
  int put_vertices(const float*, long n) override {
    nv += n;
    return mt_status_success;
  }
  int put_faces(const uint32_t*, long n) override {
    nf += n;
    return mt_status_success;
  }
  int finish() override { return mt_status_success; }
};



}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_formats <tool> [previous tool or -] [output folder] [n ...]\n");
    return 2;
  }
  const std::string tool = argv[1];
  const std::string prev = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
  const std::string dir = argc > 3 ? argv[3] : "/tmp";
  std::vector<int> grids;
  for (int i = 4; i < argc; i++) grids.push_back(std::atoi(argv[i]));
  if (grids.empty()) grids = {200, 400};

  for (int n : grids) {
    printf("default field, %d^3 cubes\n", n);
    for (int K : {0, 4}) {
      null_meshsink sink;
      mt_indexed_stats st;
      mt_indexed_options o;
      o.refine = K;
      o.stats = &st;
      const auto t0 = std::chrono::steady_clock::now();
      mt_mesh_indexed(make_default_box_pars(n, 64), o, sink);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      printf("  indexed mesher alone, refine %2d: %8.2f s, window %7.1f MB, %ld vertices, %ld faces\n", K, s,
             st.window_bytes / 1048576.0, st.nvertices, st.nfaces);
    }
    const std::string inp = dir + "/bench_formats.inp";
    FILE* f = fopen(inp.c_str(), "w");
    if (f == nullptr) return 1;
    fprintf(f, "Nx = %d\nNy = %d\nNz = %d\n", n, n, n);
    fclose(f);
    struct job {
      const char* what;
      std::string exe, out;
      std::vector<std::string> extra;
    };
    std::vector<job> jobs;
    if (!prev.empty()) jobs.push_back({"previous build, ASCII STL", prev, dir + "/bench_formats_prev.stl", {}});
    jobs.push_back({"ASCII STL", tool, dir + "/bench_formats_a.stl", {}});
    jobs.push_back({"binary STL", tool, dir + "/bench_formats_b.stl", {"--format", "binary-stl"}});
    jobs.push_back({"PLY, refine 0", tool, dir + "/bench_formats_0.ply", {"--refine", "0"}});
    jobs.push_back({"PLY, default (refine 4)", tool, dir + "/bench_formats_4.ply", {}});
    if (!prev.empty()) jobs.push_back({"previous build, PLY default", prev, dir + "/bench_formats_prev.ply", {}});
    jobs.push_back({"3MF", tool, dir + "/bench_formats.3mf", {}});
    if (!prev.empty()) jobs.push_back({"previous build, 3MF", prev, dir + "/bench_formats_prev.3mf", {}});
    for (const job& j : jobs) {
      std::vector<std::string> a = {j.exe, inp, j.out};
      a.insert(a.end(), j.extra.begin(), j.extra.end());
      const vynbench::process_run r = vynbench::run_process(a);
      const double s = r.wall;
      const long kb = r.peak_kb;
      const bool ok = r.ok;
      printf("  tool, %-28s %8.2f s, peak %7.1f MB, file %8.1f MB%s\n", j.what, s, kb / 1024.0,
             vynbench::file_size(j.out) / 1048576.0, ok ? "" : "  (failed)");
      fflush(stdout);
      unlink(j.out.c_str());
    }
    unlink(inp.c_str());
  }
  return 0;
}
