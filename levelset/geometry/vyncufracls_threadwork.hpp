// The work of one thread of the meshing and area passes, written once for
// the kernels and for their host counterparts.
//
// Thread t of a pass with stride S visits the cubes I = t, t + S, t + 2S, ...
// below N = Nx * Ny * Nz, building and sampling each in the one mtcube it
// owns. Both meshing passes visit the same cubes in the same order, so the
// filling pass writes exactly the triangles the counting pass counted.
#pragma once

#include "vyncu_cuda.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

__host__ __device__ inline long mt_ncubes(const marchingtet_pars& pars) {
  return static_cast<long>(pars.Nx) * pars.Ny * pars.Nz;
}

// Triangles of thread t's cubes.
__host__ __device__ inline int mt_thread_tricount(marchingtet_pars pars, long t, long S) {
  const long N = mt_ncubes(pars);
  mtcube cube;
  int count = 0;
  for (long I = t; I < N; I += S) {
    mtgetcube(pars, I, cube);
    cube.eval_function(pars.functionpars);
    count += cube.count_triangles();
  }
  return count;
}

// Writes thread t's triangles from triangles[position] on and advances position.
__host__ __device__ inline void mt_thread_meshfill(marchingtet_pars pars, long t, long S, float* triangles,
                                                   long& position) {
  const long N = mt_ncubes(pars);
  mtcube cube;
  for (long I = t; I < N; I += S) {
    mtgetcube(pars, I, cube);
    cube.eval_function(pars.functionpars);
    cube.fill_trianglebuffer(triangles, position);
  }
}

// Level-set area of thread t's cubes, added up in increasing cube index.
__host__ __device__ inline float mt_thread_areacount(marchingtet_pars pars, long t, long S) {
  const long N = mt_ncubes(pars);
  mtcube cube;
  float area = 0.0f;
  for (long I = t; I < N; I += S) {
    mtgetcube(pars, I, cube);
    cube.eval_function(pars.functionpars);
    area = cube.count_triarea() + area;
  }
  return area;
}

// The 15 field values of the last cube thread t visits, into out[0 .. 14];
// zeros when it visits none.
__host__ __device__ inline void mt_thread_debug(marchingtet_pars pars, long t, long S, float* out) {
  const long N = mt_ncubes(pars);
  mtcube cube;
  for (int k = 0; k < mtcube_npoints; k++) out[k] = 0.0f;
  for (long I = t; I < N; I += S) {
    mtgetcube(pars, I, cube);
    cube.eval_function(pars.functionpars);
    for (int k = 0; k < mtcube_npoints; k++) out[k] = cube.fvals[k];
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
