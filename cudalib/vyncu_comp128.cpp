// Self-test of cucomp128.
#include "vyncu_comp128.hpp"

#include <complex>
#include <cstdio>

namespace vyncuda {
namespace cmp {

namespace {

void print_parts(const char* fmt, const cucomp128& c) {
  const int re = 0;
  const int im = 1;
  printf(fmt, c[re], c[im]);
}

}  // namespace

void test_cucomp128_1() {
  printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
  printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
  printf("sizeof complex=%ld\n", static_cast<long>(sizeof(std::complex<double>) * 8));
  printf("sizeof cucomp128=%ld\n", static_cast<long>(sizeof(cucomp128) * 8));

  const cucomp128 a(1.0, 1.0);
  const cucomp128 b(1.0, -1.0);
  print_parts("a=%1.4f + %1.4fi\n", a);
  print_parts("b=%1.4f + %1.4fi\n", b);
  print_parts("c=a+b: c=%1.4f + %1.4fi\n", a + b);
  print_parts("c=a-b: c=%1.4f + %1.4fi\n", a - b);
  print_parts("c=a*b: c=%1.4f + %1.4fi\n", a * b);
  print_parts("c=a/b: c=%1.4f + %1.4fi\n", a / b);
  printf("abs(a)=%1.4f\n", static_cast<float>(abs(a)));
  printf("abs(a)=%1.4f pi\n", static_cast<float>(arg(a)) / pi);
}

}  // namespace cmp
}  // namespace vyncuda
