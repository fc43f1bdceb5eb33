/*
 * Sizes thread counts by integer division and clamping; the one-argument form only supplies the
 * machine's hardware count.
 */
#include "vyncu_cputhreading.hpp"

#include <thread>

#include "vynculib3.hpp"

namespace vyncuda {
namespace util {

int vyncpu_cputhreading_threadplan(int n, unsigned hardware_threads) {
  if (n <= 1024) return 1;
  int k = n / 1024;
  int h = static_cast<int>(hardware_threads);
  // h = 8, k = 10 gives 6; h = 0 gives -2, raised to 1 below.
  if (k >= h - 1) k = h - 2;
  if (k < 1) k = 1;
  if (k > vyncu_defcputhreads) k = vyncu_defcputhreads;
  return k;
}

int vyncpu_cputhreading_threadplan(int n) {
  return vyncpu_cputhreading_threadplan(n, std::thread::hardware_concurrency());
}

}  // namespace util
}  // namespace vyncuda
