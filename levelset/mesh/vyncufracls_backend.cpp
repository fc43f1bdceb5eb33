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
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_marchingtets_area.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

mt_backend_choice g_choice;
mt_area_hook g_area_hook = nullptr;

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
      printf("mt_resolve_backend: no usable CUDA device (%s); meshing with the host mesher\n",
             err != cudaSuccess ? cudaGetErrorString(err) : "none found");
  });
  return usable;
#else
  return true;  // the host runtime layer
#endif
}

// Applies the thread count to the GPU pipeline where it runs on host threads.
void set_gpu_threads(int n) {
#if !defined(VYN_CUDA)
  // Setting the count rebuilds the pool: only when it changes.
  static int applied = 0;
  if (n != applied) {
    hostrt::set_host_threads(n);
    applied = n;
  }
#else
  (void)n;
#endif
}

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
  if (requested == mt_backend_cpu) return mt_backend_cpu;
#if !defined(VYN_CUDA)
  // Without CUDA, auto means the host mesher; gpu asks for the pipeline on
  // the host runtime layer.
  if (requested == mt_backend_auto) return mt_backend_cpu;
#endif
  return device_usable() ? mt_backend_gpu : mt_backend_cpu;
}

int mt_mesh(const marchingtet_pars& pars, mt_backend resolved, trianglesink& sink, int nthreads) {
  if (resolved == mt_backend_gpu) {
    set_gpu_threads(nthreads);
    return marchingtets_gpu(pars, sink);
  }
  mt_cpu_options options;
  options.nthreads = nthreads;
  return marchingtets_cpu(pars, sink, options);
}

void mt_set_area_hook(mt_area_hook hook) { g_area_hook = hook; }

float mt_area(const marchingtet_pars& pars, mt_backend resolved, int nthreads) {
  if (g_area_hook != nullptr) return g_area_hook(pars, resolved, nthreads);
  if (resolved == mt_backend_gpu) {
    set_gpu_threads(nthreads);
    return marchingtets_area_gpu(pars);
  }
  return marchingtets_area_cpu(pars, nthreads);
}

int mt_backend_mesh(const marchingtet_pars& pars, bagoftriangles* bag) {
  bag_trianglesink sink(bag);
  return mt_mesh(pars, mt_resolve_backend(g_choice.backend), sink, g_choice.nthreads);
}

float mt_backend_area(const marchingtet_pars& pars) {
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
