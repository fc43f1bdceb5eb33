#include "vyncufracls_backend.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vyncu_cuda.hpp"
#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_marchingtets_area.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

mt_backend_choice g_choice;

// Whether the GPU pipeline has somewhere to run.
bool device_usable() {
#if defined(VYN_CUDA)
  static std::once_flag once;
  static bool usable = false;
  std::call_once(once, [] {
    int n = 0;
    const cudaError_t err = cudaGetDeviceCount(&n);
    usable = err == cudaSuccess && n > 0;
    if (!usable)
      mt_notef(mt_note_out, "mt_resolve_backend: no usable CUDA device (%s); meshing with the host mesher\n",
               err != cudaSuccess ? cudaGetErrorString(err) : "none found");
  });
  return usable;
#else
  return true;  // the host runtime layer
#endif
}

// The GPU pipeline's kernels run on the run's pool where they run on host
// threads.
#if !defined(VYN_CUDA)
using gpu_threads = hostrt::use_pool;
#else
struct gpu_threads {
  explicit gpu_threads(util::workerpool&) {}
};
#endif

}  // namespace

const char* mt_backend_name(mt_backend b) {
  switch (b) {
    case mt_backend_gpu:
      return "gpu";
    case mt_backend_cpu:
      return "cpu";
    default:
      return "auto";
  }
}

void mt_set_backend_choice(const mt_backend_choice& c) { g_choice = c; }

mt_backend_choice mt_get_backend_choice() { return g_choice; }

mt_backend mt_resolve_backend(mt_backend requested) {
  // Decided before the device check, so a cpu request neither queries CUDA nor prints the fallback
  // line.
  if (requested == mt_backend_cpu) return mt_backend_cpu;
#if !defined(VYN_CUDA)
  // Without CUDA, auto means the host mesher; gpu asks for the pipeline on
  // the host runtime layer.
  if (requested == mt_backend_auto) return mt_backend_cpu;
#endif
  return device_usable() ? mt_backend_gpu : mt_backend_cpu;
}

mt_error mt_mesh(const marchingtet_pars& pars, mt_backend resolved, trianglesink& sink, util::workerpool& pool) {
  if (resolved == mt_backend_gpu) {
    gpu_threads threads(pool);
    return marchingtets_gpu(pars, sink);
  }
  mt_cpu_options options;
  options.pool = &pool;
  return marchingtets_cpu(pars, sink, options);
}


long mt_mesh_memory_estimate(const marchingtet_pars& pars, mt_backend resolved, int nthreads) {
  if (resolved == mt_backend_gpu) {
    // 0 means there is no estimate for this grid, not that it needs no memory; the host mesher's
    // estimate does the same.
    if (!mt_counts_valid(pars) || !mt_grid_launchable(pars)) return 0;
    // With a 4-byte int and an 8-byte long, T = 1000 gives 12000 bytes, or 24000 in the host
    // build, plus the staging buffer.
    const long T = mt_get_launchshape(pars).T;
    // Per-thread counts and offsets on the host, the copy-back staging.
    long bytes = T * static_cast<long>(sizeof(int) + sizeof(long)) +
                 mt_gpu_copyback_triangles * mt_floats_per_triangle * static_cast<long>(sizeof(float));
#if !defined(VYN_CUDA)
    bytes += T * static_cast<long>(sizeof(int) + sizeof(long));  // the "device" copies live on the host too
#endif
    return bytes;
  }
  mt_cpu_options options;
  options.nthreads = nthreads;
  return marchingtets_cpu_memory_estimate(pars, options);
}

mt_area_result mt_area(const marchingtet_pars& pars, mt_backend resolved, util::workerpool& pool) {
  if (resolved == mt_backend_gpu) {
    gpu_threads threads(pool);
    return marchingtets_area_gpu(pars);
  }
  mt_cpu_options options;
  options.pool = &pool;
  return marchingtets_area_cpu(pars, options);
}

mt_error mt_mesh(const marchingtet_pars& pars, mt_backend resolved, trianglesink& sink, int nthreads) {
  util::workerpool pool(nthreads);
  return mt_mesh(pars, resolved, sink, pool);
}

mt_area_result mt_area(const marchingtet_pars& pars, mt_backend resolved, int nthreads) {
  util::workerpool pool(nthreads);
  return mt_area(pars, resolved, pool);
}

mt_error mt_backend_mesh(const marchingtet_pars& pars, bagoftriangles* bag) {
  bag_trianglesink sink(bag);
  return mt_mesh(pars, mt_resolve_backend(g_choice.backend), sink, g_choice.nthreads);
}

mt_area_result mt_backend_area(const marchingtet_pars& pars) {
  return mt_area(pars, mt_resolve_backend(g_choice.backend), g_choice.nthreads);
}

const char* mt_backend_mesher_name() {
  return mt_resolve_backend(g_choice.backend) == mt_backend_gpu ? "marchingtets_gpu" : "marchingtets_cpu";
}

const char* mt_backend_area_name() {
  return mt_resolve_backend(g_choice.backend) == mt_backend_gpu ? "marchingtets_area_gpu" : "marchingtets_area_cpu";
}

}  // namespace fractallevelset
}  // namespace vyncuda
