// Wall time of the GPU meshing pipeline on the host runtime layer with one
// host thread and with all of them, and of the STL writer.
//
//   bench_gpu_pipeline_host [n=64]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "vyncufracls_marchingtets.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

marchingtet_pars default_record(int n) { return make_default_box_pars(n, 64); }

// Seconds for one pipeline run into bag. The thread count is set before the clock starts, so
// changing it is not timed, and it stays in force after the return.
double time_mesh(const marchingtet_pars& p, int threads, bagoftriangles& bag) {
  hostrt::set_host_threads(threads);
  auto t0 = std::chrono::steady_clock::now();
  marchingtets_gpu(p, &bag);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 64;
  const marchingtet_pars p = default_record(n);
  const unsigned cores = std::thread::hardware_concurrency();

  bagoftriangles bag;
  const double t1 = time_mesh(p, 1, bag);
  // A count of 0 asks for all host threads.
  const double tall = time_mesh(p, 0, bag);
  hostrt::set_host_threads(0);

  const std::string path = "bench_gpu_pipeline_host.stl";
  auto t0 = std::chrono::steady_clock::now();
  bag.save_stl(path.c_str());
  const double tw = seconds_since(t0);
  // Zeroed, so a failed stat prints 0.0 MB. The size must be read before the file is removed.
  struct stat st {};
  stat(path.c_str(), &st);
  std::remove(path.c_str());

  // The field settings here are fixed text, so they must be kept in step with default_record.
  printf("\ngrid %d^3, 64 iterations, threshold 2.0, escape radius 10.0, %u hardware threads\n", n, cores);
  printf("marchingtets_gpu on the host runtime, 1 thread:    %8.3f s\n", t1);
  // Speed-up is t1 / tall, then divided by the hardware threads for efficiency: 8 s against 1.25 s
  // on 8 threads prints 6.40 and 0.80.
  printf("marchingtets_gpu on the host runtime, %2u threads:  %8.3f s  (speed-up %.2f, %.2f x cores)\n", cores, tall,
         t1 / tall, t1 / tall / cores);
  printf("triangles: %ld\n", bag.ntriangles());
  printf("save_stl: %.3f s, %.1f MB\n", tw, st.st_size / 1e6);
  return 0;
}
