// cuvec4i: four ints x, y, z, w. Plain int arithmetic: `/` truncates toward
// zero, and neither division by zero nor overflow is guarded.
#pragma once

#include "cuvecn.hpp"

namespace vyncuda {

using cuvec4i = cuvecn<int, 4>;

}  // namespace vyncuda
