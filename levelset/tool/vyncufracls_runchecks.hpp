// What the driver checks before it touches the output: whether the output
// is the input itself and how much memory the machine can give the run.
#pragma once

#include "vyncufracls_error.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// The box as a run can use it. A corner that is not a finite number gives
// no grid point that is one: refused with one line "<caller> error: ...",
// false. An axis whose lower corner lies above its upper one would mesh the
// same region with every cube mirrored, the surface wound inside out: the
// two are swapped, with a warning line, and the run meshes the box they
// span. True when the box (now) is sound.
bool mt_check_box(marchingtet_pars& pars, const char* caller);
// The same without printing: the refusal as the error, the warning of a
// swapped axis in notes (a whole line, led by caller).
mt_error mt_box_refusal(marchingtet_pars& pars, const char* caller, mt_notes& notes);

// True when both paths name one existing file (the same device and inode,
// links followed).
bool mt_same_file(const char* a, const char* b);

// The bytes of memory a run can still get: the smallest of the memory the
// system has available (MemAvailable plus free swap), the room left under
// the address-space and data-segment limits. -1 when none is known. *what,
// when given, names the bound that gave the figure.
long mt_available_memory(const char** what);
// The room left under the address-space limit alone, in bytes; -1 without one.
long mt_available_address_space();

// Under an address-space or data-segment limit, keeps the C library's
// allocator to one arena: each extra arena reserves tens of MiB of address
// space per thread, which a limit that the run's real use fits under can
// then refuse. Does nothing without such a limit.
void mt_fit_allocator_to_limits();

}  // namespace fractallevelset
}  // namespace vyncuda
