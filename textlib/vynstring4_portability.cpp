#include "vynstring4_portability.hpp"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace vyn {

int vynstrcpy_s(char* dst, int N, const char* src) {
  if (dst == nullptr) return -2;
  if (src == nullptr) return -1;
  if (N < 1) return 0;
  // j ends at the length of src, or at N - 1 when src does not fit.
  int j = 0;
  while (j < N - 1 && src[j] != 0) {
    dst[j] = src[j];
    ++j;
  }
  // A src that fits reports its length; a cut one the index of its last
  // copied byte, N - 2 (0 when N is 1).
  const int result = (j < N - 1 || N == 1) ? j : N - 2;
  for (int k = j; k < N; ++k) dst[k] = 0;
  return result;
}

int vynsprintf_s(char* buf, int N, const char* fmt, ...) {
  if (buf == nullptr) return -1;
  if (fmt == nullptr) {
    if (N > 0) buf[0] = 0;
    return -2;
  }
  va_list ap;
  va_start(ap, fmt);
  const int r = vsnprintf(buf, N > 0 ? static_cast<std::size_t>(N) : 0, fmt, ap);
  va_end(ap);
  if (N > 0) buf[N - 1] = 0;
  return r;
}

double vynstrtonum(const char* s) {
  double value = std::numeric_limits<double>::quiet_NaN();
  if (s == nullptr) return value;
  const int r = sscanf(s, "%lf", &value);
  if (r == 0) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

}  // namespace vyn
