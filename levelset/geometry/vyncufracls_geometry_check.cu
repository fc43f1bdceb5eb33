// Compiles the per-cube geometry for the device, so that the CUDA build
// checks every __host__ __device__ path of the geometry headers (field,
// cube, tetrahedron extraction) even before a pipeline uses all of them.
// The kernel is never launched by the tool.

#include "vyncu_cuda.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// Per cube: count, fill at the cube's own 432-float slot, and area.
__global__ void mtcube_geometry_check_kernel(marchingtet_pars pars, long ncubes, int* counts, float* buffer,
                                             float* areas) {
  const long stride = static_cast<long>(blockDim.x) * gridDim.x;
  for (long I = static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x; I < ncubes; I += stride) {
    mtcube cube;
    mtgetcube(pars, I, cube);
    cube.eval_function(pars.functionpars);
    counts[I] = cube.count_triangles();
    long position = I * mtcube_maxtriangles * mt_floats_per_triangle;
    cube.fill_trianglebuffer(buffer, position);
    areas[I] = cube.count_triarea();
    const tetrahedron tet = cube.get_tetrahedron(0);
    if (tet.volume_sign() < 0) {
      triangle t1, t2;
      const int n = mt_find_triangles(tet, cube.get_feinds(0), t1, t2);
      if (n > 0) areas[I] += t1.normal().x;
    }
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
