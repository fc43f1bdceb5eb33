// One-call check of the runtime's error state.
#pragma once

#include "vynculib3.hpp"

namespace vyncuda {

// Reads and clears the runtime's last error. 0 when there was none;
// otherwise prints "<msg> :<error text>" and returns 1.
int cuda_errortrap(const char* msg);

}  // namespace vyncuda
