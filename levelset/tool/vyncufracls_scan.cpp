#include "vyncufracls_scan.hpp"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_outputset.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_runchecks.hpp"
#include "vyncufracls_scanreport.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// While the files are written, an interrupt is held back and delivered
// once they are complete; at any other time it ends the process at once
// (the run in progress is lost, the files hold every run before it).
std::atomic<int> g_writing{0};
std::atomic<int> g_pending{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void die_of(int sig) {
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void on_interrupt(int sig) {
  if (g_writing.load() != 0) {
    g_pending.store(sig);
    return;
  }
  die_of(sig);
}

// Installs the handler for the signals that are not ignored (a scan started
// with nohup keeps ignoring SIGHUP).
void hold_interrupts_while_writing() {
  for (int sig : kSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

int save(const std::string& prefix, const scan_setup& setup, const std::vector<scan_run>& runs) {
  g_writing.store(1);
  std::string failed;
  const int status = scan_save(prefix, setup, runs, &failed);
  g_writing.store(0);
  if (const int sig = g_pending.load()) die_of(sig);
  if (status < 0) fprintf(stderr, "scanmain error: could not write %s.\n", failed.c_str());
  return status;
}

// Whether the three files can be started, before the first run: each one's
// temporary file made and dropped again, so an unwritable prefix fails at
// once while the files of an earlier scan stay as they are until this one
// has a run to show.
int probe(const std::string& prefix, outputset& outs) {
  g_writing.store(1);
  std::string failed;
  for (const char* ext : {".csv", ".json", ".svg"}) {
    outputfile out;
    if (out.open((prefix + ext).c_str()) < 0) {
      failed = prefix + ext;
      break;
    }
  }
  outs.abandon();
  g_writing.store(0);
  if (const int sig = g_pending.load()) die_of(sig);
  if (failed.empty()) return mt_status_success;
  fprintf(stderr, "scanmain error: could not write %s.\n", failed.c_str());
  return mt_status_writefailed;
}

}  // namespace

int scanmain(int argc, char** argv, const mt_cmdline_options& options) {
  if (argc > 2) {
    fprintf(stderr, "scanmain error: --scan takes at most one parameter file, not also '%s'\n", argv[2]);
    return mt_status_usage;
  }
  scan_setup setup;
  setup.iterations = options.scan_iterations.empty() ? std::vector<int>{32, 64, 128, 256} : options.scan_iterations;
  setup.sizes = options.scan_sizes.empty() ? std::vector<int>{32, 64, 128, 256, 512} : options.scan_sizes;
  // The three files are checked against the parameter file and each other
  // before anything is touched, and after every run they are put in place
  // together (outputset), so the files always agree with each other.
  outputset outs;
  if (argc > 1) outs.add_input(argv[1], "the input file");
  for (const char* ext : {".csv", ".json", ".svg"}) outs.add_output(options.scan_prefix + ext, "the scan's file");
  if (outs.check() < 0) {
    fprintf(stderr, "scanmain error: %s; refusing to overwrite it\n", outs.conflict().c_str());
    return mt_status_usage;
  }
  if (argc > 1) {
    inputpars ipars;
    if (parse_input(argv[1], &ipars) < 0) return mt_status_failed;
    copy_to_marchingtet_pars(ipars, setup.base);
    if (!mt_check_box(setup.base, "scanmain")) return mt_status_failed;
  } else {
    setup.base = make_default_box_pars(setup.sizes.front(), setup.iterations.front());
  }
  const mt_backend backend = mt_resolve_backend(options.choice.backend);
  setup.backend = mt_backend_name(backend);

  hold_interrupts_while_writing();
  std::vector<scan_run> runs;
  int status = probe(options.scan_prefix, outs);
  if (status < 0) return status;

  const int total = static_cast<int>(setup.iterations.size() * setup.sizes.size());
  for (int it : setup.iterations) {
    for (int n : setup.sizes) {
      fprintf(stderr, "scanmain: run %d of %d: %d iterations, %d cubes a side\n", static_cast<int>(runs.size()) + 1,
              total, it, n);
      const scan_run r = scan_measure(setup.base, it, n, backend, options.choice.nthreads);
      printf("%d,%d,%1.6g,%1.6g,%1.6g\n", r.iterations, r.n, static_cast<double>(r.runtime),
             static_cast<double>(r.area), static_cast<double>(r.scaledarea));
      fflush(stdout);
      runs.push_back(r);
      status = save(options.scan_prefix, setup, runs);
      if (status < 0) return status;
    }
    printf("\n");
    fflush(stdout);
  }

  for (const scan_fit& f : scan_fits(runs)) {
    if (std::isnan(f.slope))
      fprintf(stderr, "scanmain: %d iterations: no fit, fewer than two sizes with a surface\n", f.iterations);
    else if (std::isnan(f.slope_stderr))
      fprintf(stderr, "scanmain: %d iterations: D = %.4g from %d sizes, no standard error\n", f.iterations, f.slope,
              f.npoints);
    else
      fprintf(stderr, "scanmain: %d iterations: D = %.4g, standard error %.2g, from %d sizes\n", f.iterations,
              f.slope, f.slope_stderr, f.npoints);
  }
  fprintf(stderr, "scanmain: wrote %s.csv, %s.json and %s.svg\n", options.scan_prefix.c_str(),
          options.scan_prefix.c_str(), options.scan_prefix.c_str());
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
