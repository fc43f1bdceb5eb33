// The scalar field whose zero level set is meshed: an escape-time iteration
// of the power-8 bulb map in spherical coordinates, minus a level value.
// Negative inside the fractal solid, positive outside.
#pragma once

#include "cuvec3f.hpp"
#include "vyncu_cuda.hpp"
#include "vyncufracls_fieldmath.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// Where an orbit ends: its last point and the number of updates made.
struct field_orbit {
  cuvec3f z;
  int updates;
};

// True when a and b hold the same three bit patterns: the same point for
// the map, NaNs included (the map reads nothing but these bits and p).
__host__ __device__ inline bool field_same_point(const cuvec3f& a, const cuvec3f& b) {
  return fm_float_bits(a.x) == fm_float_bits(b.x) && fm_float_bits(a.y) == fm_float_bits(b.y) &&
         fm_float_bits(a.z) == fm_float_bits(b.z);
}

// The orbit of p under the map, fractaliter updates at most. Spherical
// coordinates take y as the polar axis: theta is measured from +y, phi in
// the z-x plane from +z towards +x. The escape test comes after the angles
// and before the update, so an escaped orbit point is returned as it is. A
// zero radius makes theta NaN and the orbit NaN; a NaN radius never leaves
// the loop. The order of every operation is fixed so that host and device
// agree wherever their library functions do.
//
// The cycle shortcut (when cycles is true) ends the same orbit with fewer
// updates. The next point depends on nothing but the bits of z (and p), so
// once z after n updates has the bits of z after m < n updates the orbit
// repeats with period d = n - m (or a divisor of it) for ever, never escaping
// (every point of the cycle has passed the escape test). The remaining N - n
// updates then end where (N - n) mod d of them end, and the loop's limit drops
// to that: the point returned is bit for bit the plain loop's. Each new point
// is compared with the two before it, which catches the cycles of length 1
// and 2 (most of them) as soon as they close, and with one saved point that
// moves to the newest point whenever its distance reaches a power of two
// (Brent's method), which catches a cycle of any length L entered after mu
// updates within about 2 max(mu, L) + L updates. A later repetition leaves
// the lowered limit as it is (fewer than d updates remain, and r mod d = r).
__host__ __device__ inline field_orbit field_orbit_of(cuvec3f p, const main_functionpars& fp, bool cycles = true) {
  cuvec3f z = p;
  cuvec3f last = p, before = p;  // z one and two updates ago
  cuvec3f saved = p;
  int since = 0;  // updates since saved
  int span = 1;   // the distance at which saved moves on
  int limit = fp.fractaliter;
  int i = 0;
  for (; i < limit; i++) {
    const float r = cuvec3f_norm(z);
    const float theta = fm_acosf(z.y / r);
    const float phi = fm_atan2f(z.x, z.z);
    if (r > fp.freezethresh) break;
    const float rho = fm_powf(r, 8.0f);
    float st, ct, sp, cp;
    fm_sincosf(8.0f * theta, &st, &ct);
    fm_sincosf(8.0f * phi, &sp, &cp);
    before = last;
    last = z;
    z = cuvec3f(rho * st * sp, rho * ct, rho * st * cp) + p;
    if (cycles) {
      since++;
      const int d = field_same_point(z, last)     ? 1
                    : field_same_point(z, before) ? 2
                    : field_same_point(z, saved)  ? since
                                                  : 0;
      if (d != 0) limit = i + 1 + (limit - (i + 1)) % d;
      if (since == span) {
        saved = z;
        since = 0;
        if (span < (1 << 30)) span *= 2;
      }
    }
  }
  field_orbit o;
  o.z = z;
  o.updates = i;
  return o;
}

// Field value at p: the final radius of the orbit minus the level. Reads
// fractaliter, freezethresh and threshold of fp; the power is fixed at 8 and
// the constant added each step is p itself.
__host__ __device__ inline float main_function(cuvec3f p, main_functionpars& fp) {
  return cuvec3f_norm(field_orbit_of(p, fp).z) - fp.threshold;
}

}  // namespace fractallevelset
}  // namespace vyncuda
