// The host mesher against the GPU pipeline, the fast STL writer against the
// printf writer, and the whole default job, for the default field
// (64 iterations, threshold 2.0, escape radius 10.0).
//
//   bench_cpu_mesher [path of the vyncufracls tool, for its peak memory]
//
// Wall times, all host threads. The GPU pipeline runs on the host runtime
// layer in the host build; in the CUDA build it runs on the device when
// there is one and is left out otherwise.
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

#include "vyncu_cuda.hpp"
#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_stlwriter.hpp"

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

long file_size(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Runs the tool on a parameter file for an n^3 default grid and returns its
// peak resident set in MB (-1 when it cannot be run).
double tool_peak_mb(const char* tool, int n, const char* stl) {
  const char* inp = "bench_cpu_mesher.inp";
  FILE* f = fopen(inp, "w");
  if (f == nullptr) return -1;
  fprintf(f, "Nx = %d\nNy = %d\nNz = %d\n", n, n, n);
  fclose(f);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(tool, tool, inp, stl, "--backend", "cpu", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  std::remove(inp);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss / 1024.0;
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
         file_size(path) / 1e6);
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
         file_size(path) / 1e6);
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

void bench_tool_memory(const char* tool) {
  printf("\n== peak memory of the streaming tool run (%s --backend cpu)\n", tool);
  for (int n : {125, 250}) {
    const char* stl = "bench_cpu_mesher_tool.stl";
    const clock_type::time_point t0 = clock_type::now();
    const double mb = tool_peak_mb(tool, n, stl);
    const double s = seconds_since(t0);
    printf("%d^3: peak resident %.1f MB, %.3f s, STL %.1f MB\n", n, mb, s, file_size(stl) / 1e6);
    std::remove(stl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  printf("bench_cpu_mesher: %u hardware threads, field code %s, load average %s; wall times, all threads\n",
         std::thread::hardware_concurrency(), field_isa_name(get_field_isa()), load_average().c_str());
  // First, while this process is still small: a child's peak resident set
  // counts the parent's from before the exec.
  if (argc > 1) bench_tool_memory(argv[1]);
  const bool with_gpu = gpu_pipeline_runs();
  bench_grid(64, with_gpu);
  bench_grid(125, with_gpu);
  bench_default_job();
  return 0;
}
