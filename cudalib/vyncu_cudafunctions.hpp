// One-call check of the runtime's error state.
#pragma once

#include "vynculib3.hpp"

namespace vyncuda {

// Reads and clears the runtime's last error. 0 when there was none;
// otherwise prints "<msg> :<error text>" and returns 1.
int cuda_errortrap(const char* msg);

// Waits for the launches before it and reads and clears the runtime's last
// error. vyncu_success when there was none; otherwise prints
// "<kernel> error: <error text>" and returns vyncu_failure. Every pipeline
// checks its launches with it.
int cuda_launchcheck(const char* kernel);
// The same without a word: the error, cudaSuccess when there was none,
// for callers whose lines go elsewhere than standard output.
cudaError_t cuda_launcherror();

}  // namespace vyncuda
