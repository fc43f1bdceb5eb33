// The vector entry points behind main_function_batch, one per instruction
// set, each in a translation unit of its own built for that set. Call one
// only after the CPU check of vyncufracls_fieldisa.cpp has passed for it.
#pragma once

namespace vyncuda {
namespace fractallevelset {

// The field's values as the vector code takes them (main_functionpars
// without the types whose headers have inline code).
struct field_rows_pars {
  int fractaliter;
  float freezethresh;
  float threshold;
  float power;
  int julia;  // nonzero: the constant is (julia_x, julia_y, julia_z)
  float julia_x, julia_y, julia_z;
  int distance;  // nonzero: the distance field, whose level is de_epsilon
  float de_epsilon;
};

// out[i] = the field at (x[i], y[i], z[i]) for i in [0, n), n >= 1.
void field_rows_avx2(const float* x, const float* y, const float* z, int n, const field_rows_pars& fp, float* out);
void field_rows_avx512(const float* x, const float* y, const float* z, int n, const field_rows_pars& fp, float* out);

}  // namespace fractallevelset
}  // namespace vyncuda
