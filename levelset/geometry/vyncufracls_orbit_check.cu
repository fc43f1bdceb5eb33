// Compiles the orbit data for the device, so that the CUDA build checks
// that path of vyncufracls_orbit.hpp as it does the field's. The kernel is
// never launched by the tool.

#include "vyncu_cuda.hpp"
#include "vyncufracls_orbit.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

__global__ void orbit_check_kernel(main_functionpars fp, const float* xyz, long n, float* trap, float* escape) {
  const long stride = static_cast<long>(blockDim.x) * gridDim.x;
  for (long i = static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride) {
    const mt_orbit_data d = mt_orbit(cuvec3f(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]), fp);
    trap[i] = d.trap;
    escape[i] = d.escape;
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
