// cumat4: 4x4 matrix of doubles, column-major, pairing with cuvec4. Its
// inverse treats determinants within 1e-7 of zero as singular.
#pragma once

#include "cumatn.hpp"
#include "cuvec4.hpp"

namespace vyncuda {

using cumat4 = cumatn<double, 4>;

}  // namespace vyncuda
