// The arithmetic part of the complex self-tests, shared by both precisions:
// a = 1 + 1i and b = 1 - 1i, their sum, difference, product and quotient,
// then |a| and arg(a) / pi.
#pragma once

#include <cstdio>

#include "vyncu_comp.hpp"
#include "vynculib3.hpp"

namespace vyncuda {
namespace cmp {

template <class T>
void cucomp_print_parts(const char* fmt, const cucomp<T>& c) {
  const int re = 0;
  const int im = 1;
  printf(fmt, static_cast<double>(c[re]), static_cast<double>(c[im]));
}

template <class T>
void cucomp_arithmetic_report() {
  const cucomp<T> a(T(1), T(1));
  const cucomp<T> b(T(1), T(-1));
  cucomp_print_parts("a=%1.4f + %1.4fi\n", a);
  cucomp_print_parts("b=%1.4f + %1.4fi\n", b);
  cucomp_print_parts("c=a+b: c=%1.4f + %1.4fi\n", a + b);
  cucomp_print_parts("c=a-b: c=%1.4f + %1.4fi\n", a - b);
  cucomp_print_parts("c=a*b: c=%1.4f + %1.4fi\n", a * b);
  cucomp_print_parts("c=a/b: c=%1.4f + %1.4fi\n", a / b);
  printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
  printf("abs(a)=%1.4f pi\n", static_cast<float>(arg(a)) / pi);
}

}  // namespace cmp
}  // namespace vyncuda
