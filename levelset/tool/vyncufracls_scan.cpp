#include "vyncufracls_scan.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_console.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_outputset.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_scanreport.hpp"
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_mpiwelded.hpp"
#endif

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

// Over several ranks every rank runs every area pass, and rank 0 alone
// writes the files (its runtimes); the others take its outcome, so that all
// stop together when a file cannot be written.
#if defined(VYN_MPI)
bool g_over_ranks = false;
#endif

// f's status on rank 0, on every rank.
template <class F>
int on_rank0(F f) {
#if defined(VYN_MPI)
  if (g_over_ranks) return mt_mpi_status_of_rank0(mt_mpi_rank() == 0 ? f() : mt_status_success);
#endif
  return f();
}

// The default action must be restored first, or raise would lead back to on_interrupt. Raised
// inside the handler, the signal stays blocked until the handler returns and then ends the
// process, so the parent sees a death by that signal.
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

int save_files(const std::string& prefix, const scan_setup& setup, const std::vector<scan_run>& runs) {
  g_writing.store(1);
  std::string failed;
  const int status = scan_save(prefix, setup, runs, &failed);
  g_writing.store(0);
  if (const int sig = g_pending.load()) die_of(sig);
  if (status < 0) fprintf(stderr, "scanmain error: could not write %s.\n", failed.c_str());
  return status;
}

int save(const std::string& prefix, const scan_setup& setup, const std::vector<scan_run>& runs) {
  return on_rank0([&] { return save_files(prefix, setup, runs); });
}

// Whether the three files can be started, before the first run: each one's
// temporary file made and dropped again, so an unwritable prefix fails at
// once while the files of an earlier scan stay as they are until this one
// has a run to show.
int probe_files(const std::string& prefix, outputset& outs) {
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

int probe(const std::string& prefix, outputset& outs) {
  return on_rank0([&] { return probe_files(prefix, outs); });
}

// A power's text in file names and lines: the shortest that reads back.
std::string num_text(float v) {
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The runs of one field, every iteration count on every size, into
// prefix.csv, .json and .svg after every run; the fits go to *fits when
// given. what names the series in the progress lines; failed is the first
// failed area pass's status, set by area.
int scan_series(const std::string& prefix, const scan_setup& setup, const scan_area_pass& area, const int& failed,
                const std::string& what, std::vector<scan_fit>* fits) {
  std::vector<scan_run> runs;
  int status = mt_status_success;
  const int total = static_cast<int>(setup.iterations.size() * setup.sizes.size());
  for (int it : setup.iterations) {
    for (int n : setup.sizes) {
      fprintf(stderr, "scanmain: run %d of %d: %s%d iterations, %d cubes a side\n", static_cast<int>(runs.size()) + 1,
              total, what.c_str(), it, n);
      const scan_run r = scan_measure(setup.base, it, n, area);
      // A failed pass has no area: the scan stops, and the files keep the
      // runs before it.
      if (failed < 0) {
        fprintf(stderr,
                "scanmain error: the area pass failed at %d iterations, %d cubes a side; the files hold the runs "
                "before it\n",
                it, n);
        return failed;
      }
      printf("%d,%d,%1.6g,%1.6g,%1.6g\n", r.iterations, r.n, static_cast<double>(r.runtime),
             static_cast<double>(r.area), static_cast<double>(r.scaledarea));
      fflush(stdout);
      runs.push_back(r);
      status = save(prefix, setup, runs);
      if (status < 0) return status;
    }
    printf("\n");
    fflush(stdout);
  }

  for (const scan_fit& f : scan_fits(runs)) {
    if (std::isnan(f.slope))
      fprintf(stderr, "scanmain: %s%d iterations: no fit, fewer than two sizes with a surface\n", what.c_str(),
              f.iterations);
    else if (std::isnan(f.slope_stderr))
      fprintf(stderr, "scanmain: %s%d iterations: D = %.4g from %d sizes, no standard error\n", what.c_str(),
              f.iterations, f.slope, f.npoints);
    else
      fprintf(stderr, "scanmain: %s%d iterations: D = %.4g, standard error %.2g, from %d sizes\n", what.c_str(),
              f.iterations, f.slope, f.slope_stderr, f.npoints);
  }
  fprintf(stderr, "scanmain: wrote %s.csv, %s.json and %s.svg\n", prefix.c_str(), prefix.c_str(), prefix.c_str());
  if (fits != nullptr) *fits = scan_fits(runs);
  return mt_status_success;
}

}  // namespace

int scanmain(const mt_run_plan& plan) {
  scan_setup setup;
  setup.iterations = plan.scan_iterations;
  setup.sizes = plan.scan_sizes;
  setup.base = plan.pars;
  setup.backend = mt_backend_name(plan.backend);
  // One pool for every run of the scan; over several ranks the ranks'
  // ordered area sum instead.
  std::unique_ptr<util::workerpool> pool;
  int failed = mt_status_success;  // the first failed area pass
  scan_area_pass area;
#if defined(VYN_MPI)
  g_over_ranks = plan.ranks > 1;
  if (plan.ranks > 1)
    area = [&](const marchingtet_pars& p) {
      // A failure stops the scan as it does in one process; a failed rank's
      // line has been noted by the ranks' agreement already.
      const mt_area_result a = mt_mpi_area(p, plan.backend, plan.threads);
      if (!a.ok()) {
        if (!a.error.message.empty()) mt_print_error(a.error, "scanmain");
        if (failed >= 0) failed = a.error.code;
      }
      return a.area;
    };
#endif
  if (!area) {
    pool.reset(new util::workerpool(plan.threads));
    area = [&](const marchingtet_pars& p) {
      const mt_area_result a = mt_area(p, plan.backend, *pool);
      if (!a.ok()) {
        mt_print_error(a.error, "scanmain");
        if (failed >= 0) failed = a.error.code;
      }
      return a.area;
    };
  }
  // The three files, checked by the plan, are put in place together after
  // every run, so they always agree with each other.
  outputset outs;
  mt_run_files(plan, outs);
  hold_interrupts_while_writing();
  if (plan.scan_powers.empty()) {
    const int status = probe(plan.scan_prefix, outs);
    if (status < 0) return status;
    return scan_series(plan.scan_prefix, setup, area, failed, "", nullptr);
  }

  // Over powers: each power's own three files, PREFIX-pP.*, and after each
  // power the summary of D per power, PREFIX.*.
  std::vector<scan_power_result> results;
  for (float power : plan.scan_powers) {
    scan_setup one = setup;
    one.base.functionpars.power = power;
    const std::string tag = num_text(power);
    outputset none;
    int status = probe(plan.scan_prefix + "-p" + tag, none);
    if (status < 0) return status;
    scan_power_result r;
    r.power = power;
    status = scan_series(plan.scan_prefix + "-p" + tag, one, area, failed, "power " + tag + ", ", &r.fits);
    if (status < 0) return status;
    results.push_back(r);
    const int saved = on_rank0([&] {
      g_writing.store(1);
      std::string failed_path;
      const int st = scan_save_powers(plan.scan_prefix, setup, results, &failed_path);
      g_writing.store(0);
      if (const int sig = g_pending.load()) die_of(sig);
      if (st < 0) fprintf(stderr, "scanmain error: could not write %s.\n", failed_path.c_str());
      return st;
    });
    if (saved < 0) return saved;
  }
  fprintf(stderr, "scanmain: wrote %s.csv, %s.json and %s.svg (D per power)\n", plan.scan_prefix.c_str(),
          plan.scan_prefix.c_str(), plan.scan_prefix.c_str());
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
