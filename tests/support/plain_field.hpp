// The field as the plain loop computes it: every one of the fractaliter
// updates made, no shortcut. The reference the field's own code must match
// bit for bit. Its library functions are the field's wrappers, so it follows
// the choice of code in force on the host as the field does.
#pragma once

#include <vector>

#include "cuvec3f.hpp"
#include "vyncufracls_fieldmath.hpp"
#include "vyncufracls_pars.hpp"

namespace vyntest {

// One update of the map of power P at z (of radius r) with the constant c.
inline vyncuda::cuvec3f plain_map(vyncuda::cuvec3f z, float r, vyncuda::cuvec3f c, float P = 8.0f) {
  using namespace vyncuda::fractallevelset;
  const float theta = fm_acosf(z.y / r);
  const float phi = fm_atan2f(z.x, z.z);
  const float rho = fm_powf(r, P);
  float st, ct, sp, cp;
  fm_sincosf(P * theta, &st, &ct);
  fm_sincosf(P * phi, &sp, &cp);
  return vyncuda::cuvec3f(rho * st * sp, rho * ct, rho * st * cp) + c;
}

// The orbit's points z_0 = p, z_1, ... up to the escape or the limit.
inline std::vector<vyncuda::cuvec3f> plain_orbit(vyncuda::cuvec3f p, const vyncuda::fractallevelset::main_functionpars& fp) {
  const vyncuda::cuvec3f c = fp.julia ? fp.juliaconst : p;
  std::vector<vyncuda::cuvec3f> zs{p};
  vyncuda::cuvec3f z = p;
  for (int i = 0; i < fp.fractaliter; i++) {
    const float r = vyncuda::cuvec3f_norm(z);
    if (r > fp.freezethresh) break;
    z = plain_map(z, r, c, fp.power);
    zs.push_back(z);
  }
  return zs;
}

// The escape-time value |z_N| - threshold, or the distance estimate
// r ln(r) 0.5 / dr - de_epsilon with dr = P r^(P-1) dr + 1 along the orbit.
inline float plain_field(vyncuda::cuvec3f p, const vyncuda::fractallevelset::main_functionpars& fp) {
  using namespace vyncuda::fractallevelset;
  const vyncuda::cuvec3f c = fp.julia ? fp.juliaconst : p;
  const float P = fp.power;
  vyncuda::cuvec3f z = p;
  float dr = 1.0f;
  for (int i = 0; i < fp.fractaliter; i++) {
    const float r = vyncuda::cuvec3f_norm(z);
    if (r > fp.freezethresh) break;
    z = plain_map(z, r, c, P);
    dr = P * fm_powf(r, P - 1.0f) * dr + 1.0f;
  }
  const float r = vyncuda::cuvec3f_norm(z);
  if (fp.kind == mt_field_distance) return r * fm_logf(r) * 0.5f / dr - fp.de_epsilon;
  return r - fp.threshold;
}

}  // namespace vyntest
