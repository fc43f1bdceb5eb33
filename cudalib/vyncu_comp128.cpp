// Self-test of cucomp128.
#include "vyncu_comp128.hpp"

#include <complex>
#include <cstdio>

#include "vyncu_comp_report.hpp"

namespace vyncuda {
namespace cmp {

void test_cucomp128_1() {
  printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
  printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
  printf("sizeof complex=%ld\n", static_cast<long>(sizeof(std::complex<double>) * 8));
  // Prints 128, the same as std::complex<double> above: the class holds just its two double parts,
  // so no padding or hidden member widens an array of them.
  printf("sizeof cucomp128=%ld\n", static_cast<long>(sizeof(cucomp128) * 8));
  cucomp_arithmetic_report<double>();
}

}  // namespace cmp
}  // namespace vyncuda
