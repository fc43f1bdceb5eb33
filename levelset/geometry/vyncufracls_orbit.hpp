// What a point's orbit says besides the field value, for colouring a mesh:
// the smallest radius the orbit reaches (an orbit trap at the origin) and a
// smooth escape count.
//
// It runs the field's own iteration (the same wrappers, the same operations
// in the same order as field_orbit_of: the map's power, its Julia constant
// when there is one), so a vertex's colour comes from the orbit of the very
// point that was meshed. It takes no cycle shortcut: the smallest radius
// needs every point of the orbit. One evaluation per vertex, once
// the vertex is placed; it belongs in the one field function eventually, so
// that the field and its orbit data are never two copies of the iteration.
#pragma once

#include "cuvec3f.hpp"
#include "vyncu_cuda.hpp"
#include "vyncufracls_fieldmath.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

struct mt_orbit_data {
  // The smallest radius of z_1 .. z_n, the orbit after the point itself
  // (the point's own radius when no step is taken).
  float trap;
  // Iterations before the radius passed the escape radius R, plus the
  // fraction 1 - log_P(ln r / ln R) from the radius r it reached (P the
  // map's power), so that the count grows continuously across the bands of
  // equal iterations; an orbit that never escapes gets fractaliter.
  float escape;
};

// The smooth count of an orbit that passed the escape radius at step i with
// radius r (r > freezethresh).
__host__ __device__ inline float mt_orbit_escape_count(int i, float r, const main_functionpars& fp) {
  // ln r / ln R > 1 here when R > 1; the fraction is kept in [0, 1].
  float frac = 0.0f;
  if (fp.freezethresh > 1.0f && fp.power > 1.0f) {
    const float q = fm_logf(r) / fm_logf(fp.freezethresh);
    frac = 1.0f - fm_logf(q) / fm_logf(fp.power);
    frac = frac < 0.0f ? 0.0f : (frac > 1.0f ? 1.0f : frac);
  }
  return static_cast<float>(i) + frac;
}

__host__ __device__ inline mt_orbit_data mt_orbit(cuvec3f p, const main_functionpars& fp) {
  const float P = fp.power;
  const cuvec3f c = fp.julia ? fp.juliaconst : p;
  cuvec3f z = p;
  float trap = 3.0e38f;
  bool stepped = false, escaped = false;
  mt_orbit_data out;
  out.escape = static_cast<float>(fp.fractaliter);
  for (int i = 0; i < fp.fractaliter; i++) {
    const float r = cuvec3f_norm(z);
    const float theta = fm_acosf(z.y / r);
    const float phi = fm_atan2f(z.x, z.z);
    if (stepped && r < trap) trap = r;
    if (r > fp.freezethresh) {
      out.escape = mt_orbit_escape_count(i, r, fp);
      escaped = true;
      break;
    }
    const float rho = fm_powf(r, P);
    float st, ct, sp, cp;
    fm_sincosf(P * theta, &st, &ct);
    fm_sincosf(P * phi, &sp, &cp);
    z = cuvec3f(rho * st * sp, rho * ct, rho * st * cp) + c;
    stepped = true;
  }
  // The last step's result has not been measured inside the loop.
  if (stepped && !escaped) {
    const float r = cuvec3f_norm(z);
    if (r < trap) trap = r;
  }
  out.trap = stepped ? trap : cuvec3f_norm(p);
  return out;
}

}  // namespace fractallevelset
}  // namespace vyncuda
