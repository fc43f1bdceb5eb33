// The scalar field whose zero level set is meshed: an escape-time iteration
// of the bulb map in spherical coordinates (power 8 by default, any power,
// optionally with a Julia constant), and from its orbit the final radius
// minus a level value or a distance estimate minus a small length.
// Negative inside the fractal solid, positive outside.
#pragma once

#include "cuvec3f.hpp"
#include "vyncu_cuda.hpp"
#include "vyncufracls_fieldmath.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// Where an orbit ends: its last point, the derivative that the distance
// field carries along it (1 for the escape-time field) and the number of
// updates made.
struct field_orbit {
  cuvec3f z;
  float dr;
  int updates;
};

// True when a and b hold the same three bit patterns: the same point for
// the map, NaNs included (the map reads nothing but these bits and its
// constant).
__host__ __device__ inline bool field_same_point(const cuvec3f& a, const cuvec3f& b) {
  return fm_float_bits(a.x) == fm_float_bits(b.x) && fm_float_bits(a.y) == fm_float_bits(b.y) &&
         fm_float_bits(a.z) == fm_float_bits(b.z);
}

// The orbit of p under the map z -> z^P + c, fractaliter updates at most,
// with P = fp.power and c the sample point p, or fp.juliaconst for a Julia
// set (the orbit still starts at p). Spherical coordinates take y as the
// polar axis: theta is measured from +y, phi in the z-x plane from +z
// towards +x; the map raises the radius to P and multiplies both angles by
// P. The escape test comes after the angles and before the update, so an
// escaped orbit point is returned as it is. A zero radius makes theta NaN
// and the orbit NaN; a NaN radius never leaves the loop. The order of every
// operation is fixed so that host and device agree wherever their library
// functions do; with P = 8 every operation is the power-8 bulb's.
//
// For the distance field the derivative dr = P r^(P-1) dr + 1 (dr = 1 at
// the start) is carried along, r being the radius before each update.
//
// The cycle shortcut (when cycles is true) ends the same orbit with fewer
// updates. The next state depends on nothing but the bits of z and dr (and
// the constant), so once the state after n updates has the bits of the state
// after m < n updates the orbit repeats with period d = n - m (or a divisor
// of it) for ever, never escaping (every point of the cycle has passed the
// escape test). The remaining N - n updates then end where (N - n) mod d of
// them end, and the loop's limit drops to that: the state returned is bit
// for bit the plain loop's. For the escape-time field dr stays 1 and only z
// counts; for the distance field z may cycle while dr still grows or shrinks
// along the cycle, and the shortcut waits until dr repeats too (it settles on
// a fixed point, or on infinity, after some more turns) or never fires. Each
// new state is compared with the two before it, which catches the cycles of
// length 1 and 2 (most of them) as soon as they close, and with one saved
// state that moves to the newest one whenever its distance reaches a power
// of two (Brent's method), which catches a cycle of any length L entered
// after mu updates within about 2 max(mu, L) + L updates. A later repetition
// leaves the lowered limit as it is (fewer than d updates remain, and
// r mod d = r).
__host__ __device__ inline field_orbit field_orbit_of(cuvec3f p, const main_functionpars& fp, bool cycles = true) {
  const float P = fp.power;
  const float Pm1 = P - 1.0f;
  const bool distance = fp.kind == mt_field_distance;
  const cuvec3f c = fp.julia ? fp.juliaconst : p;
  cuvec3f z = p;
  float dr = 1.0f;
  cuvec3f last = p, before = p;  // z one and two updates ago
  float lastdr = 1.0f, beforedr = 1.0f;
  cuvec3f saved = p;
  float saveddr = 1.0f;
  int since = 0;  // updates since saved
  int span = 1;   // the distance at which saved moves on
  int limit = fp.fractaliter;
  int i = 0;
  for (; i < limit; i++) {
    const float r = cuvec3f_norm(z);
    const float theta = fm_acosf(z.y / r);
    const float phi = fm_atan2f(z.x, z.z);
    if (r > fp.freezethresh) break;
    const float rho = fm_powf(r, P);
    float st, ct, sp, cp;
    fm_sincosf(P * theta, &st, &ct);
    fm_sincosf(P * phi, &sp, &cp);
    before = last;
    last = z;
    beforedr = lastdr;
    lastdr = dr;
    z = cuvec3f(rho * st * sp, rho * ct, rho * st * cp) + c;
    if (distance) dr = P * fm_powf(r, Pm1) * dr + 1.0f;
    if (cycles) {
      since++;
      const uint32_t b = fm_float_bits(dr);
      const int d = field_same_point(z, last) && b == fm_float_bits(lastdr)       ? 1
                    : field_same_point(z, before) && b == fm_float_bits(beforedr) ? 2
                    : field_same_point(z, saved) && b == fm_float_bits(saveddr)   ? since
                                                                                  : 0;
      if (d != 0) limit = i + 1 + (limit - (i + 1)) % d;
      if (since == span) {
        saved = z;
        saveddr = dr;
        since = 0;
        if (span < (1 << 30)) span *= 2;
      }
    }
  }
  field_orbit o;
  o.z = z;
  o.dr = dr;
  o.updates = i;
  return o;
}

// The field's value at the end of an orbit: the final radius minus the
// level, or the distance estimate 0.5 ln(r) r / dr minus de_epsilon. A NaN
// distance is returned as the one quiet NaN: along a NaN orbit dr takes the
// NaNs of the library's powf, whose payloads the vector widths need not
// share.
__host__ __device__ inline float field_value(const field_orbit& o, const main_functionpars& fp) {
  const float r = cuvec3f_norm(o.z);
  if (fp.kind == mt_field_distance) {
    const float v = r * fm_logf(r) * 0.5f / o.dr - fp.de_epsilon;
    return v != v ? fm_quiet_nan() : v;
  }
  return r - fp.threshold;
}

// Field value at p. Negative inside the solid, positive outside.
__host__ __device__ inline float main_function(cuvec3f p, main_functionpars& fp) {
  return field_value(field_orbit_of(p, fp), fp);
}

}  // namespace fractallevelset
}  // namespace vyncuda
