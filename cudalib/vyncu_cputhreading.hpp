// How many host threads a buffer operation of n elements uses.
#pragma once

namespace vyncuda {
namespace util {

// 1 up to 1024 elements; otherwise one thread per 1024 elements, leaving two
// hardware threads free, clamped to 1 ... vyncu_defcputhreads.
int vyncpu_cputhreading_threadplan(int n);

// The same rule with the hardware thread count given (0 when unknown).
int vyncpu_cputhreading_threadplan(int n, unsigned hardware_threads);

}  // namespace util
}  // namespace vyncuda
