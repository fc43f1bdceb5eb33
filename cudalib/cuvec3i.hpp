// cuvec3i: three ints x, y, z. Plain int arithmetic: `/` truncates toward
// zero, and neither division by zero nor overflow is guarded.
#pragma once

#include "cuvecn.hpp"

namespace vyncuda {

using cuvec3i = cuvecn<int, 3>;

}  // namespace vyncuda
