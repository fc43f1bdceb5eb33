#include "vyncufracls_inputmain.hpp"

#include <cstdio>
#include <new>
#include <system_error>

#include "vyncufracls_console.hpp"
#include "vyncufracls_driver.hpp"
#include "vyncufracls_feedback.hpp"
#include "vyncufracls_runchecks.hpp"
#include "vyncufracls_runplan.hpp"
#include "vyncufracls_scan.hpp"

namespace vyncuda {
namespace fractallevelset {

int inputmain(int argc, char** argv) {
  mt_run_plan plan;
  // Every line the layers below have to say reaches the console here.
  mt_console_notes console;
  mt_notes_scope notes(console);
  // Allocation and thread start-up fail by exceptions deep inside the run;
  // the writer's destructor has dropped the unfinished file by the time they
  // arrive here.
  try {
    mt_fit_allocator_to_limits();  // before any worker thread starts
    const int planned = mt_make_run_plan(argc, argv, plan);
    if (planned < 0 || plan.kind == mt_run_done) return planned;
    if (plan.kind == mt_run_scan) return scanmain(plan);
    return mt_drive(plan);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "inputmain error: out of memory\n");
    return mt_status_nomemory;
  } catch (const std::system_error& e) {
    fprintf(stderr, "inputmain error: could not start %d threads (%s)\n", plan.threads, e.what());
    return mt_status_nomemory;
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
