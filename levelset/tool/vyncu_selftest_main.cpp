// vyncu_selftest: runs self-test entry points by name.
#include <cstdio>
#include <cstring>

#include "vyncu_selftest_registry.hpp"
#include "vyncufracls_options.hpp"
#include "vyncu_workerpool.hpp"
#include "vynmathutil25_threading.hpp"
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#endif

using vyncuda::fractallevelset::selftest_entry;
using vyncuda::fractallevelset::selftest_table;

namespace {

const selftest_entry* find(const char* name) {
  std::size_t n = 0;
  const selftest_entry* t = selftest_table(&n);
  for (std::size_t i = 0; i < n; ++i)
    if (std::strcmp(t[i].name, name) == 0) return &t[i];
  return nullptr;
}

void usage() {
  puts("useage: vyncu_selftest --list | NAME [NAME ...]");
  puts("  --list   print the name of every self-test entry point, one per line");
  puts("  NAME     run the named self-tests in the order given");
  puts("Runtimes the self-tests print are processor time of the whole process,");
  puts("summed over all threads, not wall time.");
  vyncuda::fractallevelset::mt_print_cmdline_options();
}

}  // namespace

int main(int argc, char** argv) {
#if defined(VYN_MPI)
  // Over several ranks the area scan runs distributed; rank 0 prints.
  vyncuda::fractallevelset::mt_mpi_session mpi(&argc, &argv);
#endif
  // --backend and --threads choose the mesher of test_marchingtets and the
  // area scan; like --help they may stand anywhere.
  vyncuda::fractallevelset::mt_cmdline_options options;
  static const char* const own[] = {"--list", nullptr};
  if (vyncuda::fractallevelset::mt_parse_cmdline_options(argc, argv, options, "vyncu_selftest", own) < 0) return 2;
  if (argc < 2 || options.help) {
    usage();
    return options.help ? 0 : 2;
  }
  vyncuda::fractallevelset::mt_set_backend_choice(options.choice);
  vyn::set_threaded_execute_limit(vyncuda::util::resolve_host_threads(options.choice.nthreads));
  if (std::strcmp(argv[1], "--list") == 0) {
    std::size_t n = 0;
    const selftest_entry* t = selftest_table(&n);
    for (std::size_t i = 0; i < n; ++i) puts(t[i].name);
    return 0;
  }
  // Check every name before running anything.
  for (int i = 1; i < argc; ++i) {
    if (find(argv[i]) == nullptr) {
      printf("vyncu_selftest error: unknown self-test %s\n", argv[i]);
      return 2;
    }
  }
  for (int i = 1; i < argc; ++i) {
    find(argv[i])->run();
    fflush(stdout);
  }
  return 0;
}
