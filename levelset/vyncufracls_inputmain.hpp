// The tool's run: command line, parameter file, meshing, STL output.
#pragma once

namespace vyncuda {
namespace fractallevelset {

constexpr int inputmain_success = 1;  // the STL file was written
constexpr int inputmain_failure = -1;  // input unreadable, parameters rejected, meshing or writing failed
constexpr int inputmain_usage = -2;    // no input file named, or a bad option
constexpr int inputmain_help = 2;      // --help: usage and options printed

// argv[1] is the parameter file, argv[2] (optional) the STL path, by default
// "./output.stl"; further arguments are ignored. The options --backend
// auto|gpu|cpu, --threads N and --help may stand anywhere and do not count
// as arguments (argv is rearranged in place). Returns one of the codes above.
int inputmain(int argc, char** argv);

// The process exit status for an inputmain result: 0 success or help, 2
// usage, 1 otherwise.
int inputmain_exitstatus(int status);

}  // namespace fractallevelset
}  // namespace vyncuda
