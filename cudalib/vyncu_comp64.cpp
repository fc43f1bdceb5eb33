// Self-test of cucomp64.
#include "vyncu_comp64.hpp"

#include <cstdio>

#include "vyncu_comp_report.hpp"

namespace vyncuda {
namespace cmp {

void test_cucomp64_1() {
  printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
  printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
  // Two float parts and nothing else, so this prints 64; the cast to long matches %ld, because
  // sizeof yields a size_t.
  printf("sizeof complex64=%ld\n", static_cast<long>(sizeof(cucomp64) * 8));
  cucomp_arithmetic_report<float>();
}

}  // namespace cmp
}  // namespace vyncuda
