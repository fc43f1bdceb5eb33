// cuvec2i: two ints x, y. Plain int arithmetic: `/` truncates toward zero,
// and neither division by zero nor overflow is guarded.
#pragma once

#include "cuvecn.hpp"

namespace vyncuda {

using cuvec2i = cuvecn<int, 2>;

}  // namespace vyncuda
