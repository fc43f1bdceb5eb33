// How the GPU pipeline and the area pass check their launches: cudalib's
// cuda_launchcheck, its finding as the run's error (mt_status_runtimeerror,
// "<kernel> error: <error text>" on standard output, where it has always
// gone), which the mesher returns and the tool prints.
#pragma once

#include "vyncu_cudafunctions.hpp"
#include "vyncufracls_error.hpp"

namespace vyncuda {
namespace fractallevelset {

// Success, or the failed launch's error.
inline mt_error mt_launch_error(const char* kernel) {
  const cuda_launchresult r = cuda_launchcheck(kernel);
  if (r.ok()) return mt_ok();
  return mt_stdout_error(mt_status_runtimeerror, r.text, r.kernel);
}

}  // namespace fractallevelset
}  // namespace vyncuda
