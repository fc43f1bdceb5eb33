// The area scan command (--scan PREFIX): the area of the zero level set
// measured over a list of iteration counts and grid sizes, printed one line
// per run as the area scan prints it, with the CSV, JSON and SVG files of
// vyncufracls_scanreport rewritten after every run.
#pragma once

#include "vyncufracls_runplan.hpp"
#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

// argv[1], if present, is the parameter file whose box, threshold and escape
// radius the scan uses; without it the scan's own box (-1.2)^3 .. (1.2)^3,
// threshold 2.0 and escape radius 10.0. The options give the prefix, the
// lists (defaults 32,64,128,256 iterations and 32,64,128,256,512 cubes a
// side) and the backend. Progress goes to standard error. An interrupt
// (SIGINT, SIGTERM, SIGHUP) that comes while the files are being written
// waits until they are complete, so the files always hold the complete
// runs. Returns an mt_status_* code.
int scanmain(const mt_run_plan& plan);

}  // namespace fractallevelset
}  // namespace vyncuda
