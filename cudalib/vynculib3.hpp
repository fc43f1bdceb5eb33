// Library-wide constants of the GPU support library: status codes, launch
// defaults, special floating-point values and pi. They are file-local
// (internal linkage), so host and device code of every file have their own copy.
#pragma once

#include <limits>

#include "vyncu_cuda.hpp"

namespace vyncuda {

static constexpr int vyncu_defnblocks = 256;
static constexpr int vyncu_defnthreads = 512;
static constexpr int vyncu_defcputhreads = 8;

static constexpr int vyncu_success = 1;
static constexpr int vyncu_meh = 0;
static constexpr int vyncu_failure = -1;

static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
static constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
static constexpr double inf = std::numeric_limits<double>::infinity();
static constexpr float finf = std::numeric_limits<float>::infinity();

// One unit in the last place above the double nearest to pi
// (bits 0x400921FB54442D19); the self-tests print it as such.
static constexpr double pi = 3.1415926535897936;
static constexpr float pif = 3.1415927f;  // bits 0x40490FDB

}  // namespace vyncuda
