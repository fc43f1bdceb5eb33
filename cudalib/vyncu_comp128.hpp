// cucomp128: complex numbers with double parts (16 bytes), for host and
// device code. The operators and functions are those of cucomp<T>.
#pragma once

#include "vyncu_comp.hpp"

namespace vyncuda {
namespace cmp {

using cucomp128 = cucomp<double>;

// Prints the type sizes in bits and a few results for a = 1 + 1i, b = 1 - 1i.
void test_cucomp128_1();

}  // namespace cmp
}  // namespace vyncuda
