// The vector entry points behind main_function_batch, one per instruction
// set, each in a translation unit of its own built for that set. Call one
// only after the CPU check of vyncufracls_fieldisa.cpp has passed for it.
#pragma once

namespace vyncuda {
namespace fractallevelset {

// out[i] = the field at (x[i], y[i], z[i]) for i in [0, n), n >= 1.
void field_rows_avx2(const float* x, const float* y, const float* z, int n, int fractaliter, float freezethresh,
                     float threshold, float* out);
void field_rows_avx512(const float* x, const float* y, const float* z, int n, int fractaliter, float freezethresh,
                       float threshold, float* out);

}  // namespace fractallevelset
}  // namespace vyncuda
