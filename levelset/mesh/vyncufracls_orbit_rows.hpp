// The orbit data of many points at once with AVX2 and FMA, for the colour
// stage. Declared here without any inline code, so that the file built for
// AVX2 shares no inline function with the generic build (the linker could
// keep an AVX2 copy for generic callers).
#pragma once

namespace vyncuda {
namespace fractallevelset {

// For each of n points: trap[i] the smallest radius of z_1 .. z_k (the
// point's own radius when it escapes before any step), step[i] the step at
// which the radius passed freezethresh (fractaliter when it never did) and
// radius[i] that radius. fractaliter >= 1. The same bits as mt_orbit's
// loop, which the generic caller finishes with mt_orbit_escape_count.
// Only on CPUs with AVX2 and FMA, when the field's choice is AVX2 or AVX-512.
// power is the map's, c (3 floats) its Julia constant, or null to add each
// point itself.
void mt_orbit_rows_avx2(const float* x, const float* y, const float* z, int n, int fractaliter, float freezethresh,
                        float power, const float* c, float* trap, int* step, float* radius);

}  // namespace fractallevelset
}  // namespace vyncuda
