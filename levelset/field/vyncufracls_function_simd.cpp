// main_function_batch: hands the points to the code in force.

#include "vyncufracls_function_simd.hpp"

#include "vyncufracls_function.hpp"
#include "vyncufracls_function_simdrows.hpp"

namespace vyncuda {
namespace fractallevelset {

field_rows_pars field_rows_pars_of(const main_functionpars& fp) {
  field_rows_pars rp;
  rp.fractaliter = fp.fractaliter;
  rp.freezethresh = fp.freezethresh;
  rp.threshold = fp.threshold;
  rp.power = fp.power;
  rp.julia = fp.julia ? 1 : 0;
  rp.julia_x = fp.juliaconst.x;
  rp.julia_y = fp.juliaconst.y;
  rp.julia_z = fp.juliaconst.z;
  rp.distance = fp.kind == mt_field_distance ? 1 : 0;
  rp.de_epsilon = fp.de_epsilon;
  return rp;
}

void main_function_batch(const float* x, const float* y, const float* z, int n, const main_functionpars& fp,
                         float* out) {
  if (n <= 0) return;
  const field_rows_pars rp = field_rows_pars_of(fp);
  switch (field_isa_current()) {
#if defined(VYN_FIELD_X86)
    case field_isa_avx512:
      field_rows_avx512(x, y, z, n, rp, out);
      return;
    case field_isa_avx2:
      field_rows_avx2(x, y, z, n, rp, out);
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
