// cucomp64: complex numbers with float parts (8 bytes), for host and device
// code. The operators and functions are those of cucomp<T>, with the
// single-precision maths functions.
#pragma once

#include "vyncu_comp.hpp"

namespace vyncuda {
namespace cmp {

using cucomp64 = cucomp<float>;

// Prints the type sizes in bits and a few results for a = 1 + 1i, b = 1 - 1i.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace vyncuda
