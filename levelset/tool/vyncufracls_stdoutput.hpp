// Where the tool's own lines go. Normally the banner, the counts and the
// usage go to standard output; when a file of the run is written to the
// process's standard output itself (`vyncufracls in.inp /dev/stdout | ...`),
// those lines would land inside the file's bytes, so they go to standard
// error instead. The file is still written through its path, which leads to
// the real standard output.
#pragma once

namespace vyncuda {
namespace fractallevelset {

// Looks at the command line's outputs (the output path and --preview) and,
// when one of them is the file open on descriptor 1, sends everything the
// tool prints to standard output to standard error from then on. Called
// before the banner. True when it did.
bool mt_console_away_from_output(int argc, char** argv);

}  // namespace fractallevelset
}  // namespace vyncuda
