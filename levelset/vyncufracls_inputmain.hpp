// The tool's run: command line, parameter file, meshing, STL output.
#pragma once

namespace vyncuda {
namespace fractallevelset {

constexpr int inputmain_success = 1;  // the STL file was written
constexpr int inputmain_failure = -1;  // input unreadable, parameters rejected, meshing or writing failed
constexpr int inputmain_usage = -2;    // no input file named

// argv[1] is the parameter file, argv[2] (optional) the STL path, by default
// "./output.stl"; further arguments are ignored. Returns one of the codes above.
int inputmain(int argc, char** argv);

// The process exit status for an inputmain result: 0 success, 2 usage, 1 otherwise.
int inputmain_exitstatus(int status);

}  // namespace fractallevelset
}  // namespace vyncuda
