// The tool's run: command line, parameter file, meshing, output.
//
// The data path of a run, top to bottom: the options are taken out of argv
// (vyncufracls_options), the parameter file is read into a record
// (parse_input, copy_to_marchingtet_pars), the backend is resolved once
// (mt_resolve_backend), the writer is opened as the run's one trianglesink,
// and mt_mesh hands it the triangles in output order.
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
