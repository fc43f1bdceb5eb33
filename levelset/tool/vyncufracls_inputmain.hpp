// The tool's run: command line, parameter file, meshing, output.
//
// A run, top to bottom: the command line and the parameter file are
// resolved once into a plan (mt_make_run_plan, vyncufracls_runplan.hpp),
// which the one driver executes (mt_drive, vyncufracls_driver.hpp), or the
// area scan (scanmain).
#pragma once

#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

// argv[1] is the parameter file, argv[2] (optional) the STL path, by default
// "./output.stl"; further arguments are ignored. The options (see --help)
// may stand anywhere and do not count as arguments (argv is rearranged in
// place). Returns mt_status_success when the file was written,
// mt_status_help after --help, mt_status_usage for a bad command line and
// another negative mt_status_* code for every other failure; mt_exitstatus
// turns it into the process exit status.
int inputmain(int argc, char** argv);

}  // namespace fractallevelset
}  // namespace vyncuda
