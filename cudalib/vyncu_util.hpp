// Millisecond clock of the timing printouts.
#pragma once

namespace vyncuda {
namespace util {

// Processor time of the whole process in milliseconds: the CPU time of all
// its threads, not wall time. Timings are differences of two calls.
double time_msec();

}  // namespace util
}  // namespace vyncuda
