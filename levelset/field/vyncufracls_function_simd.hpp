// The fractal field over many points at once, for host code that samples
// whole rows of a grid.
//
// Every value is bit for bit the one main_function returns for the same
// point and record, whatever choice of code is in force (see
// vyncufracls_fieldisa.hpp): the vector code runs the same iteration with the
// same operations in the same order, on 8 or 16 points at a time, each lane
// taking the next point as soon as its orbit is done.
#pragma once

#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_function_simdrows.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// out[i] = main_function((x[i], y[i], z[i]), fp) for i in [0, n). The
// coordinates are separate arrays (no alignment needed); out may be one of
// them. Nothing happens for n <= 0. Re-entrant: threads may call it at once
// on their own arrays.
void main_function_batch(const float* x, const float* y, const float* z, int n, const main_functionpars& fp,
                         float* out);

// The record's field values as the vector code takes them.
field_rows_pars field_rows_pars_of(const main_functionpars& fp);

}  // namespace fractallevelset
}  // namespace vyncuda
