// One-call check of the runtime's error state.
#pragma once

#include "vynculib3.hpp"

namespace vyncuda {

// Reads and clears the runtime's last error. 0 when there was none;
// otherwise prints "<msg> :<error text>" and returns 1.
int cuda_errortrap(const char* msg);

// What a launch check found, for the caller to say or pass on: nothing is
// printed here. Both texts are the runtime's and the caller's own static
// strings, so a check costs no allocation.
struct cuda_launchresult {
  int status = vyncu_success;       // vyncu_success, or vyncu_failure
  cudaError_t error = cudaSuccess;  // the runtime's error
  const char* kernel = "";          // the name the caller gave
  const char* text = "";            // the runtime's text for the error; empty on success
  bool ok() const { return status == vyncu_success; }
};

// Waits for the launches before it and reads and clears the runtime's last
// error. Every pipeline checks its launches with it; a failure's line, as
// the caller prints it, reads "<kernel> error: <text>".
cuda_launchresult cuda_launchcheck(const char* kernel);
// The error alone, cudaSuccess when there was none.
cudaError_t cuda_launcherror();

}  // namespace vyncuda
