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

// Field value at p. Reads fractaliter, freezethresh and threshold of fp; the
// power is fixed at 8 and the constant added each step is p itself.
//
// Spherical coordinates take y as the polar axis: theta is measured from +y,
// phi in the z-x plane from +z towards +x. The escape test comes after the
// angles and before the update, so an escaped orbit point is returned as it
// is. A zero radius makes theta NaN and the result NaN; a NaN radius never
// leaves the loop. The order of every operation is fixed so that host and
// device agree wherever their library functions do.
__host__ __device__ inline float main_function(cuvec3f p, main_functionpars& fp) {
  cuvec3f z = p;
  for (int i = 0; i < fp.fractaliter; i++) {
    const float r = cuvec3f_norm(z);
    const float theta = fm_acosf(z.y / r);
    const float phi = fm_atan2f(z.x, z.z);
    if (r > fp.freezethresh) break;
    const float rho = fm_powf(r, 8.0f);
    float st, ct, sp, cp;
    fm_sincosf(8.0f * theta, &st, &ct);
    fm_sincosf(8.0f * phi, &sp, &cp);
    z = cuvec3f(rho * st * sp, rho * ct, rho * st * cp) + p;
  }
  return cuvec3f_norm(z) - fp.threshold;
}

}  // namespace fractallevelset
}  // namespace vyncuda
