// Self-test of cucomp64.
#include "vyncu_comp64.hpp"

#include <cstdio>

namespace vyncuda {
namespace cmp {

namespace {

void print_parts(const char* fmt, const cucomp64& c) {
  const int re = 0;
  const int im = 1;
  printf(fmt, c[re], c[im]);
}

}  // namespace

void test_cucomp64_1() {
  printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
  printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
  printf("sizeof complex64=%ld\n", static_cast<long>(sizeof(cucomp64) * 8));

  const cucomp64 a(1.0f, 1.0f);
  const cucomp64 b(1.0f, -1.0f);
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
