// Which mesher runs: the GPU pipeline (on the device in the CUDA build, on
// the host runtime layer in the host build) or the host mesher; and the
// command-line options that choose it, shared by the tool and the self-test
// runner.
#pragma once

#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

enum mt_backend {
  mt_backend_auto = 0,  // the GPU pipeline when the build has CUDA and a device is present, else the host mesher
  mt_backend_gpu = 1,   // the GPU pipeline
  mt_backend_cpu = 2,   // the host mesher
};

struct mt_backend_choice {
  mt_backend backend = mt_backend_auto;
  int nthreads = 0;  // host threads; 0 = every hardware thread
};

// "auto", "gpu", "cpu".
const char* mt_backend_name(mt_backend b);

// What the options of one command line said.
struct mt_cmdline_options {
  mt_backend_choice choice;
  bool help = false;
};

// Takes the options out of argv wherever they stand: "--backend auto|gpu|cpu"
// (or --backend=...), "--threads N" (or --threads=N, N >= 0), "--help" or
// "-h"; "--" ends the options. argv keeps the program name and the other
// arguments in their order, argc their number; so do the caller's own flags
// listed in own_flags (null-terminated, may be null). 1, or -1 after
// printing "<caller> error: ..." for a bad or unknown option (argv then
// unchanged).
int mt_parse_cmdline_options(int& argc, char** argv, mt_cmdline_options& out, const char* caller,
                             const char* const* own_flags = nullptr);

// Prints the option lines that follow a usage line.
void mt_print_cmdline_options();

// The choice the self-tests mesh with; the runner sets it from its command
// line. Defaults to auto with every hardware thread.
void mt_set_backend_choice(const mt_backend_choice& c);
mt_backend_choice mt_get_backend_choice();

// The mesher a request runs on: cpu stays cpu; gpu and auto run the GPU
// pipeline in the host build, and in the CUDA build when a device is
// present. auto in the host build is the host mesher. A CUDA build without a
// usable device prints one line saying so (once per process) and gives cpu.
mt_backend mt_resolve_backend(mt_backend requested);

// Meshes into *bag / measures the area with the self-tests' choice; the
// results are those of marchingtets_gpu / marchingtets_area_gpu.
int mt_backend_mesh(const marchingtet_pars& pars, bagoftriangles* bag);
float mt_backend_area(const marchingtet_pars& pars);
// "marchingtets_gpu" or "marchingtets_cpu": who mesh() runs now.
const char* mt_backend_mesher_name();
// "marchingtets_area_gpu" or "marchingtets_area_cpu".
const char* mt_backend_area_name();

}  // namespace fractallevelset
}  // namespace vyncuda
