// main_function_batch: hands the points to the code in force.

#include "vyncufracls_function_simd.hpp"

#include "vyncufracls_function.hpp"
#include "vyncufracls_function_simdrows.hpp"

namespace vyncuda {
namespace fractallevelset {

void main_function_batch(const float* x, const float* y, const float* z, int n, const main_functionpars& fp,
                         float* out) {
  if (n <= 0) return;
  switch (field_isa_current()) {
#if defined(VYN_FIELD_X86)
    case field_isa_avx512:
      field_rows_avx512(x, y, z, n, fp.fractaliter, fp.freezethresh, fp.threshold, out);
      return;
    case field_isa_avx2:
      field_rows_avx2(x, y, z, n, fp.fractaliter, fp.freezethresh, fp.threshold, out);
      return;
#endif
    default:
      break;
  }
  // One point at a time; main_function itself follows the choice in force.
  main_functionpars p = fp;
  for (int i = 0; i < n; i++) out[i] = main_function(cuvec3f(x[i], y[i], z[i]), p);
}

}  // namespace fractallevelset
}  // namespace vyncuda
