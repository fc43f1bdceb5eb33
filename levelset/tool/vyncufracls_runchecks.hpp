// What the driver checks before it touches the output: whether the output
// is the input itself and how much memory the machine can give the run.
#pragma once

namespace vyncuda {
namespace fractallevelset {

// True when both paths name one existing file (the same device and inode,
// links followed).
bool mt_same_file(const char* a, const char* b);

// The bytes of memory a run can still get: the smallest of the memory the
// system has available (MemAvailable plus free swap), the room left under
// the address-space and data-segment limits. -1 when none is known. *what,
// when given, names the bound that gave the figure.
long mt_available_memory(const char** what);

// Under an address-space or data-segment limit, keeps the C library's
// allocator to one arena: each extra arena reserves tens of MiB of address
// space per thread, which a limit that the run's real use fits under can
// then refuse. Does nothing without such a limit.
void mt_fit_allocator_to_limits();

}  // namespace fractallevelset
}  // namespace vyncuda
