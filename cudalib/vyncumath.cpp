// Self-test of the scalar helpers: prints the library's pi.
#include "vyncumath.hpp"

#include <cstdio>

namespace vyncuda {

void test_vyncumath1() { printf("pi = %1.16f\n", pi); }

}  // namespace vyncuda
