// The tool against a previous build of it, side by side on the same grids,
// then the host mesher against the GPU pipeline, the fast STL writer against
// the printf writer, and the whole default job in process, for the default
// field (64 iterations, threshold 2.0, escape radius 10.0).
//
//   bench_cpu_mesher NEW_TOOL [PREVIOUS_TOOL] [--big] [--threads N]
//
// Each tool meshes 125^3 and 200^3 (and 400^3 with --big) to an ASCII STL
// file and to /dev/null with --backend cpu; the bench prints wall time,
// processor time, the utilisation (processor time / (wall time x threads)),
// peak memory and the speed-up, and checks that the two files are
// identical; then the area pass of both (a one-run area scan of 200^3,
// and 400^3 with --big), the areas compared. Then the peak
// memory of 10^6 x 1 x 1, 100^3 (the same cube count) and, with --big,
// 400^3, written to /dev/null. Wall times, all host threads unless --threads
// says otherwise. The GPU pipeline runs on the host runtime layer in the host
// build; in the CUDA build it runs on the device when there is one and is
// left out otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_process.hpp"
#include "vyncu_cuda.hpp"
#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vyncu_workerpool.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

marchingtet_pars default_record(int n) { return make_default_box_pars(n, 64); }

bool gpu_pipeline_runs() {
#if defined(VYN_CUDA)
  int n = 0;
  return cudaGetDeviceCount(&n) == cudaSuccess && n > 0;
#else
  hostrt::set_host_threads(0);
  return true;
#endif
}

// Runs fn with stdout sent to /dev/null (the meshers print their lines).
template <class F>
double quietly(F fn) {
  fflush(stdout);
  const int saved = dup(1);
  FILE* null = fopen("/dev/null", "w");
  dup2(fileno(null), 1);
  const clock_type::time_point t0 = clock_type::now();
  fn();
  const double s = seconds_since(t0);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fclose(null);
  return s;
}

// One run of a tool: wall and processor seconds, peak resident MB; ok when
// it exited with 0.
struct tool_run {
  bool ok = false;
  double wall = 0, cpu = 0, peak_mb = 0;
};

// The tool with these arguments and --backend cpu --threads N, standard
// output and error to /dev/null.
tool_run run_tool_args(const char* tool, std::vector<std::string> args, int threads) {
  args.insert(args.begin(), tool);
  args.insert(args.end(), {"--backend", "cpu", "--threads", std::to_string(threads)});
  const vynbench::process_run p = vynbench::run_process(args);
  tool_run r;
  r.ok = p.ok;
  r.wall = p.wall;
  r.cpu = p.cpu;
  r.peak_mb = p.peak_kb / 1024.0;
  return r;
}

tool_run run_tool(const char* tool, const char* inp, const char* out, int threads) {
  return run_tool_args(tool, {inp, out}, threads);
}

bool write_grid(const char* inp, long nx, long ny, long nz) {
  FILE* f = fopen(inp, "w");
  if (f == nullptr) return false;
  fprintf(f, "Nx = %ld\nNy = %ld\nNz = %ld\n", nx, ny, nz);
  return fclose(f) == 0;
}

bool same_files(const char* a, const char* b) {
  FILE* fa = fopen(a, "rb");
  FILE* fb = fopen(b, "rb");
  bool same = fa != nullptr && fb != nullptr;
  static char ba[1 << 20], bb[1 << 20];
  while (same) {
    const size_t na = fread(ba, 1, sizeof ba, fa);
    const size_t nb = fread(bb, 1, sizeof bb, fb);
    if (na != nb || std::memcmp(ba, bb, na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa != nullptr) fclose(fa);
  if (fb != nullptr) fclose(fb);
  return same;
}

void print_run(const char* label, const tool_run& r, int threads) {
  if (!r.ok) {
    printf("  %-9s failed\n", label);
    return;
  }
  printf("  %-9s %8.3f s wall  %8.3f s processor  utilisation %5.1f %%  peak %7.1f MB\n", label, r.wall, r.cpu,
         100.0 * r.cpu / (r.wall * threads), r.peak_mb);
}

// Both tools on an n^3 default grid, one after the other, the files compared.
void compare_tools(const char* tool, const char* previous, int n, int threads) {
  const char* inp = "bench_cpu_mesher_cmp.inp";
  const char* out_new = "bench_cpu_mesher_new.stl";
  const char* out_old = "bench_cpu_mesher_previous.stl";
  if (!write_grid(inp, n, n, n)) return;
  // To a file, for the files and the whole run (a build that makes its file
  // durable before renaming it pays for the flush to disk here); then to
  // /dev/null, for meshing and formatting alone.
  for (bool to_file : {true, false}) {
    printf("\n== %d^3 grid, ASCII STL to %s, %d threads\n", n, to_file ? "a file" : "/dev/null", threads);
    tool_run old_run;
    if (previous != nullptr) {
      old_run = run_tool(previous, inp, to_file ? out_old : "/dev/null", threads);
      print_run("previous", old_run, threads);
    }
    const tool_run new_run = run_tool(tool, inp, to_file ? out_new : "/dev/null", threads);
    print_run("new", new_run, threads);
    if (previous == nullptr || !old_run.ok || !new_run.ok) continue;
    printf("  speed-up %.2f x", old_run.wall / new_run.wall);
    if (to_file)
      printf(", files %s (%.1f MB)", same_files(out_new, out_old) ? "identical" : "DIFFER", vynbench::file_size(out_new) / 1e6);
    printf("\n");
  }
  std::remove(inp);
  std::remove(out_new);
  std::remove(out_old);
}

// The area column of the one run of a scan's CSV ("" when there is none):
// written in the shortest form that reads back to the same bits, so equal
// text is equal bits.
std::string scan_area(const std::string& prefix) {
  FILE* f = fopen((prefix + ".csv").c_str(), "r");
  if (f == nullptr) return "";
  char line[512];
  std::string area;
  if (fgets(line, sizeof line, f) != nullptr && fgets(line, sizeof line, f) != nullptr) {
    // iterations,n,cube_edge,area,...: the fourth field.
    const std::string row = line;
    size_t p = 0;
    for (int k = 0; k < 3 && p != std::string::npos; k++) {
      p = row.find(',', p);
      if (p != std::string::npos) p++;
    }
    if (p != std::string::npos) area = row.substr(p, row.find(',', p) - p);
  }
  fclose(f);
  return area;
}

void remove_scan(const std::string& prefix) {
  for (const char* ext : {".csv", ".json", ".svg"}) std::remove((prefix + ext).c_str());
}

// The area pass of both tools on an n^3 default grid (a one-run area scan,
// 64 iterations), the areas compared. A build without the scan says so.
void compare_area(const char* tool, const char* previous, int n, int threads) {
  const std::string size = std::to_string(n);
  printf("\n== %d^3 grid, area pass (--scan, 64 iterations), %d threads\n", n, threads);
  const std::string pnew = "bench_cpu_mesher_area_new", pold = "bench_cpu_mesher_area_previous";
  auto scan = [&](const char* t, const std::string& prefix) {
    return run_tool_args(t, {"--scan", prefix, "--scan-iterations", "64", "--scan-sizes", size}, threads);
  };
  tool_run old_run;
  if (previous != nullptr) {
    old_run = scan(previous, pold);
    if (old_run.ok)
      print_run("previous", old_run, threads);
    else
      printf("  previous  no area scan in that build\n");
  }
  const tool_run new_run = scan(tool, pnew);
  print_run("new", new_run, threads);
  if (previous != nullptr && old_run.ok && new_run.ok) {
    const std::string a = scan_area(pnew), b = scan_area(pold);
    printf("  speed-up %.2f x, area %s (%s)\n", old_run.wall / new_run.wall, !a.empty() && a == b ? "identical" : "DIFFERS",
           a.c_str());
  }
  remove_scan(pnew);
  remove_scan(pold);
}

void tool_memory(const char* tool, const char* previous, bool big, int threads) {
  printf("\n== peak memory, output to /dev/null, %d threads\n", threads);
  struct grid {
    long nx, ny, nz;
  };
  std::vector<grid> grids = {{1000000, 1, 1}, {100, 100, 100}};
  if (big) grids.push_back({400, 400, 400});
  const char* inp = "bench_cpu_mesher_mem.inp";
  for (const grid& g : grids) {
    if (!write_grid(inp, g.nx, g.ny, g.nz)) return;
    printf("%ld x %ld x %ld:", g.nx, g.ny, g.nz);
    if (previous != nullptr) {
      const tool_run r = run_tool(previous, inp, "/dev/null", threads);
      if (r.ok)
        printf("  previous %8.1f MB (%.3f s)", r.peak_mb, r.wall);
      else
        printf("  previous failed");
    }
    const tool_run r = run_tool(tool, inp, "/dev/null", threads);
    if (r.ok)
      printf("  new %8.1f MB (%.3f s)\n", r.peak_mb, r.wall);
    else
      printf("  new failed\n");
  }
  std::remove(inp);
}

void bench_grid(int n, bool with_gpu) {
  const marchingtet_pars p = default_record(n);
  const double ncubes = static_cast<double>(n) * n * n;
  printf("\n== %d^3 grid (%.0f cubes)\n", n, ncubes);

  double tgpu = 0;
  long gpu_tris = -1;
  if (with_gpu) {
    bagoftriangles bag;
    tgpu = quietly([&] { marchingtets_gpu(p, &bag); });
    gpu_tris = bag.ntriangles();
  }
  bagoftriangles bag;
  mt_cpu_stats stats;
  mt_cpu_options opt;
  opt.stats = &stats;
  const double tcpu = quietly([&] {
    bag_trianglesink sink(&bag);
    marchingtets_cpu(p, sink, opt);
  });
  if (with_gpu) {
    printf("marchingtets_gpu (host runtime)  %8.3f s   30.00 field evaluations per cube (15 per pass, 2 passes)\n",
           tgpu);
  } else {
    printf("marchingtets_gpu                 (no device: not measured)\n");
  }
  printf("marchingtets_cpu                 %8.3f s   %5.2f field evaluations per cube\n", tcpu,
         stats.evaluations / ncubes);
  if (with_gpu) printf("speed-up of the host mesher      %8.2f x\n", tgpu / tcpu);
  printf("triangles %ld%s, sample rings %.1f MB\n", bag.ntriangles(),
         (gpu_tris < 0 || gpu_tris == bag.ntriangles()) ? "" : " (GPU pipeline differs!)",
         stats.sample_floats * 4.0 / 1e6);

  const char* path = "bench_cpu_mesher.stl";
  const double tp = quietly([&] { stl_write_triangles_printf(path, bag.trianglebuffer.data, bag.ntriangles()); });
  const double tf = quietly([&] { stl_write_triangles(path, bag.trianglebuffer.data, bag.ntriangles()); });
  printf("STL write, printf writer         %8.3f s\n", tp);
  printf("STL write, fast writer           %8.3f s   (%.2f x faster), %.1f MB\n", tf, tp / tf,
         vynbench::file_size(path) / 1e6);
  std::remove(path);
}

void bench_default_job() {
  const marchingtet_pars p = default_record(125);
  const char* path = "bench_cpu_mesher_job.stl";
  printf("\n== whole default job: 125^3, 64 iterations, ASCII STL on disk, streamed\n");
  const double tmesh = quietly([&] {
    counting_trianglesink sink;
    marchingtets_cpu(p, sink, mt_cpu_options());
  });
  const double tjob = quietly([&] {
    stl_streamwriter w;
    if (w.open(path) < 0) return;
    marchingtets_cpu(p, w, mt_cpu_options());
  });
  printf("meshing alone (triangles dropped) %7.3f s\n", tmesh);
  printf("meshing and writing the STL       %7.3f s   (writing adds %.3f s), %.1f MB\n", tjob, tjob - tmesh,
         vynbench::file_size(path) / 1e6);
  std::remove(path);
}

std::string load_average() {
  FILE* f = fopen("/proc/loadavg", "r");
  char buf[128] = "?";
  if (f != nullptr) {
    if (fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
    fclose(f);
  }
  std::string s = buf;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tool = nullptr;
  const char* previous = nullptr;
  bool big = false;
  int threads = 0;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--big") == 0) {
      big = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (tool == nullptr) {
      tool = argv[i];
    } else if (previous == nullptr) {
      previous = argv[i];
    }
  }
  threads = util::resolve_host_threads(threads);
  printf("bench_cpu_mesher: %u hardware threads, field code %s, load average %s; wall times\n",
         std::thread::hardware_concurrency(), field_isa_name(get_field_isa()), load_average().c_str());
  // First, while this process is still small: a child's peak resident set
  // counts the parent's from before the exec.
  if (tool != nullptr) {
    for (int n : {125, 200}) compare_tools(tool, previous, n, threads);
    if (big) compare_tools(tool, previous, 400, threads);
    compare_area(tool, previous, 200, threads);
    if (big) compare_area(tool, previous, 400, threads);
    tool_memory(tool, previous, big, threads);
  }
  const bool with_gpu = gpu_pipeline_runs();
  bench_grid(64, with_gpu);
  bench_grid(125, with_gpu);
  bench_default_job();
  printf("\nload average at the end %s\n", load_average().c_str());
  return 0;
}
