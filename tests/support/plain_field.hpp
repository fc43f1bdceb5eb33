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

// One update of the map at z with the constant c.
inline vyncuda::cuvec3f plain_map(vyncuda::cuvec3f z, float r, vyncuda::cuvec3f c) {
  using namespace vyncuda::fractallevelset;
  const float theta = fm_acosf(z.y / r);
  const float phi = fm_atan2f(z.x, z.z);
  const float rho = fm_powf(r, 8.0f);
  float st, ct, sp, cp;
  fm_sincosf(8.0f * theta, &st, &ct);
  fm_sincosf(8.0f * phi, &sp, &cp);
  return vyncuda::cuvec3f(rho * st * sp, rho * ct, rho * st * cp) + c;
}

// The orbit's points z_0 = p, z_1, ... up to the escape or the limit.
inline std::vector<vyncuda::cuvec3f> plain_orbit(vyncuda::cuvec3f p, const vyncuda::fractallevelset::main_functionpars& fp) {
  std::vector<vyncuda::cuvec3f> zs{p};
  vyncuda::cuvec3f z = p;
  for (int i = 0; i < fp.fractaliter; i++) {
    const float r = vyncuda::cuvec3f_norm(z);
    if (r > fp.freezethresh) break;
    z = plain_map(z, r, p);
    zs.push_back(z);
  }
  return zs;
}

inline float plain_field(vyncuda::cuvec3f p, const vyncuda::fractallevelset::main_functionpars& fp) {
  vyncuda::cuvec3f z = p;
  for (int i = 0; i < fp.fractaliter; i++) {
    const float r = vyncuda::cuvec3f_norm(z);
    if (r > fp.freezethresh) break;
    z = plain_map(z, r, p);
  }
  return vyncuda::cuvec3f_norm(z) - fp.threshold;
}

}  // namespace vyntest
