// The one status vocabulary of the tool's layers: every mesher, sink,
// writer and the driver return these. Success is positive, failures are
// negative and say what went wrong; the values of success and of a failed
// allocation are cudalib's vyncu_success and vyncu_failure, so a support
// library result can be passed on as it is.
#pragma once

#include "vynculib3.hpp"

namespace vyncuda {
namespace fractallevelset {

constexpr int mt_status_success = vyncu_success;   // done
constexpr int mt_status_nomemory = vyncu_failure;  // a buffer could not be allocated; outputs untouched
constexpr int mt_status_runtimeerror = -2;         // the runtime reported an error
constexpr int mt_status_toolarge = -3;             // more triangles than the destination can hold; untouched
constexpr int mt_status_badcounts = -4;            // a negative cube count or an unlaunchable grid; untouched
constexpr int mt_status_writefailed = -5;          // a sink could not write (a full disk, a closed file)
constexpr int mt_status_usage = -6;                // the command line was not understood
constexpr int mt_status_failed = -7;               // input unreadable or parameters rejected
constexpr int mt_status_interrupted = -8;          // stopped on request (an interrupt); outputs untouched
constexpr int mt_status_help = 2;                  // --help or --version printed; nothing else done

// The process exit status for a run's status: 0 for success or help, 2 for
// a usage error, 1 for every other failure.
inline int mt_exitstatus(int status) {
  if (status == mt_status_success || status == mt_status_help) return 0;
  if (status == mt_status_usage) return 2;
  return 1;
}

}  // namespace fractallevelset
}  // namespace vyncuda
