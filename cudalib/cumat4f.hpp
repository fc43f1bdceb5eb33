// cumat4f: 4x4 matrix of floats, column-major, pairing with cuvec4f. Its
// inverse treats determinants within 1e-7 of zero as singular.
#pragma once

#include "cumatn.hpp"
#include "cuvec4f.hpp"

namespace vyncuda {

using cumat4f = cumatn<float, 4>;

}  // namespace vyncuda
