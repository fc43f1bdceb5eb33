// The batched field as the host meshers call it on a run's pool, so that a
// request to stop (workerpool::request_stop) ends the sampling at once: the
// vector lanes hear it every thousand updates (field_stop_scope), the
// one-point-at-a-time field of CPUs without AVX2 between pieces of a call
// kept small at high iteration counts, and no evaluation starts after it.
// Each point's value does not depend on the points beside it in a call, so
// the pieces give the bits of one call.
#pragma once

#include <algorithm>
#include <limits>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_fieldstop.hpp"
#include "vyncufracls_function_simd.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// Points times iteration count one call of the one-point-at-a-time field
// may cost at most: at about twenty nanoseconds an update, a sixth of a
// second. Only counts above 16384 iterations cut the meshers' calls of a
// few hundred points at all.
constexpr long mt_sample_piece_iterations = 1L << 23;

// main_function_batch(x, y, z, n, fp, out) in pieces, asking pool between
// them whether to go on (and letting the batched field's lanes ask it too);
// once stopped, out is NaN from the piece that heard it on.
inline void mt_sample_batch(const float* x, const float* y, const float* z, int n, const main_functionpars& fp,
                            float* out, const util::workerpool& pool) {
  // Cutting a call of the lanes would cost their refilling, and they hear
  // the request themselves.
  const long iterations = std::max(1, fp.fractaliter);
  const bool lanes = field_isa_lanes(get_field_isa()) > 1;
  const long fit = lanes ? n : std::max(1L, mt_sample_piece_iterations / iterations);
  const int piece = static_cast<int>(std::min<long>(std::max(n, 1), fit));
  const field_stop_scope hear(&pool);
  for (int a = 0; a < n; a += piece) {
    if (!pool.stop_requested()) main_function_batch(x + a, y + a, z + a, std::min(piece, n - a), fp, out + a);
    if (pool.stop_requested()) {
      std::fill(out + a, out + n, std::numeric_limits<float>::quiet_NaN());
      return;
    }
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
