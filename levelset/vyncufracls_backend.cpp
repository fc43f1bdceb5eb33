/*
 * Turns a requested backend and thread count into a call of the GPU pipeline or the host mesher.
 * The command-line parser fills a choice, the setter stores it in one variable, and the mesh, area
 * and name functions resolve it anew at each call, so a printed name agrees with what runs. The
 * choice has to be set before meshing; until then the default holds.
 */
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

bool parse_backend(const char* s, mt_backend& b) {
  if (std::strcmp(s, "auto") == 0) {
    b = mt_backend_auto;
  } else if (std::strcmp(s, "gpu") == 0) {
    b = mt_backend_gpu;
  } else if (std::strcmp(s, "cpu") == 0) {
    b = mt_backend_cpu;
  } else {
    return false;
  }
  return true;
}

// The first character must be a digit because strtol would also take leading blanks and a sign. A
// tail as in "8x" leaves end short of the terminator and is refused; a number too big for long
// comes back as LONG_MAX and fails the 4096 limit. n is written only on success.
bool parse_threads(const char* s, int& n) {
  if (*s < '0' || *s > '9') return false;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (*end != '\0' || v < 0 || v > 4096) return false;
  n = static_cast<int>(v);
  return true;
}

// Whether the GPU pipeline has somewhere to run.
bool device_usable() {
#if defined(VYN_CUDA)
  // The device count is asked for once and the answer kept, so later calls neither query again nor
  // repeat the message.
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
  // applied starts at 0, so a first request for 0 leaves the pool as it is.
  if (n != applied) {
    hostrt::set_host_threads(n);
    applied = n;
  }
#else
  (void)n;
#endif
}

// Compares whole arguments: a listed "--x" does not match "--x=1".
bool listed(const char* a, const char* const* flags) {
  for (; flags != nullptr && *flags != nullptr; flags++)
    if (std::strcmp(a, *flags) == 0) return true;
  return false;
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

int mt_parse_cmdline_options(int& argc, char** argv, mt_cmdline_options& out, const char* caller,
                             const char* const* own_flags) {
  // Works on a copy, so an error return leaves out untouched, and options that are not given keep
  // the values the caller passed in.
  mt_cmdline_options opt = out;
  std::vector<char*> kept;
  kept.push_back(argv[0]);
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    // Kept as they stand: everything after "--", a lone "-", and the caller's own flags, which are
    // tested before the built-in options and so win over one of the same name.
    if (options_end || a[0] != '-' || a[1] == '\0' || listed(a, own_flags)) {
      kept.push_back(argv[i]);
      continue;
    }
    if (std::strcmp(a, "--") == 0) {
      options_end = true;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      opt.help = true;
    } else if (std::strcmp(a, "--backend") == 0 || std::strncmp(a, "--backend=", 10) == 0) {
      // "--backend" has 9 characters, so a[9] is either '=' or the terminator. In the second case
      // the value is the next argument, and ++i keeps the loop from reading it again. "--threads"
      // has the same length, so the same index serves there.
      const char* v = a[9] == '=' ? a + 10 : (i + 1 < argc ? argv[++i] : nullptr);
      if (v == nullptr || !parse_backend(v, opt.choice.backend)) {
        printf("%s error: --backend takes auto, gpu or cpu, not '%s'\n", caller, v != nullptr ? v : "");
        return -1;
      }
    } else if (std::strcmp(a, "--threads") == 0 || std::strncmp(a, "--threads=", 10) == 0) {
      const char* v = a[9] == '=' ? a + 10 : (i + 1 < argc ? argv[++i] : nullptr);
      if (v == nullptr || !parse_threads(v, opt.choice.nthreads)) {
        printf("%s error: --threads takes a count from 0 (every hardware thread) to 4096, not '%s'\n", caller,
               v != nullptr ? v : "");
        return -1;
      }
    } else {
      printf("%s error: unknown option %s\n", caller, a);
      return -1;
    }
  }
  // With "tool --threads 4 in.inp", kept holds tool and in.inp: they move to argv[0] and argv[1],
  // argv[2] becomes null and argc drops from 4 to 2.
  for (size_t k = 0; k < kept.size(); k++) argv[k] = kept[k];
  // Terminated as main's argv is, writing only inside the caller's array.
  if (static_cast<int>(kept.size()) < argc) argv[kept.size()] = nullptr;
  argc = static_cast<int>(kept.size());
  out = opt;
  return 1;
}

void mt_print_cmdline_options() {
  puts("options, anywhere on the command line:");
  puts("  --backend auto|gpu|cpu  the mesher: gpu is the GPU pipeline, cpu the host mesher; auto (the");
  puts("                          default) takes the GPU pipeline when the build has CUDA and a device");
  puts("                          is present, the host mesher otherwise");
  puts("  --threads N             host threads, 0 (the default) for every hardware thread");
  puts("  --help                  print this help");
}

void mt_set_backend_choice(const mt_backend_choice& c) { g_choice = c; }

mt_backend_choice mt_get_backend_choice() { return g_choice; }

mt_backend mt_resolve_backend(mt_backend requested) {
  // Answered before device_usable, so an explicit cpu request never touches the CUDA runtime.
  if (requested == mt_backend_cpu) return mt_backend_cpu;
#if !defined(VYN_CUDA)
  // Without CUDA, auto means the host mesher; gpu asks for the pipeline on
  // the host runtime layer.
  if (requested == mt_backend_auto) return mt_backend_cpu;
#endif
  return device_usable() ? mt_backend_gpu : mt_backend_cpu;
}

int mt_backend_mesh(const marchingtet_pars& pars, bagoftriangles* bag) {
  if (mt_resolve_backend(g_choice.backend) == mt_backend_gpu) {
    // The pipeline takes no thread count as an argument, so it is set beforehand; the host mesher
    // receives it in the call.
    set_gpu_threads(g_choice.nthreads);
    return marchingtets_gpu(pars, bag);
  }
  return marchingtets_cpu(pars, bag, g_choice.nthreads);
}

float mt_backend_area(const marchingtet_pars& pars) {
  if (mt_resolve_backend(g_choice.backend) == mt_backend_gpu) {
    set_gpu_threads(g_choice.nthreads);
    return marchingtets_area_gpu(pars);
  }
  return marchingtets_area_cpu(pars, g_choice.nthreads);
}

const char* mt_backend_mesher_name() {
  return mt_resolve_backend(g_choice.backend) == mt_backend_gpu ? "marchingtets_gpu" : "marchingtets_cpu";
}

const char* mt_backend_area_name() {
  return mt_resolve_backend(g_choice.backend) == mt_backend_gpu ? "marchingtets_area_gpu" : "marchingtets_area_cpu";
}

}  // namespace fractallevelset
}  // namespace vyncuda
