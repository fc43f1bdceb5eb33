// How the GPU pipeline and the area pass check their launches: like
// cudalib's cuda_launchcheck, but the failure's line goes through mt_note
// (the tool's console on standard output, as it always did, or the scope of
// a caller such as the Python module) instead of straight to the stream.
#pragma once

#include "vyncu_cudafunctions.hpp"
#include "vyncufracls_error.hpp"

namespace vyncuda {
namespace fractallevelset {

// vyncu_success, or vyncu_failure after "<kernel> error: <error text>".
inline int mt_launch_check(const char* kernel) {
  const cudaError_t err = cuda_launcherror();
  if (err == cudaSuccess) return vyncu_success;
  mt_notef(mt_note_error_out, "%s error: %s\n", kernel, cudaGetErrorString(err));
  return vyncu_failure;
}

}  // namespace fractallevelset
}  // namespace vyncuda
