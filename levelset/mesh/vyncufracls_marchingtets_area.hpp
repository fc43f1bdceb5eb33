// The area pass: one pass over the grid in which every GPU thread adds up the
// areas of the level-set triangles of the cubes it visits, then a sum on the
// host. No triangle is stored, so the memory is T floats (about N / 16)
// whatever the size of the surface.
//
// Summation order: each thread sums its cubes in increasing index, the host
// sums the threads in increasing thread index from 0, all in single
// precision. The result therefore depends only on the parameter record.
#pragma once

#include "vyncu_cuda.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

// Area of the record's zero level set inside the box, in squared box units;
// 0 when the buffers cannot be allocated or the grid is refused (a negative
// count, or more threads than a launch holds), with a message, and 0 at once
// when the pass fails on the device. *status, when given, gets
// mt_status_success or what failed (mt_status_nomemory, mt_status_badcounts,
// mt_status_runtimeerror).
float marchingtets_area_gpu(marchingtet_pars pars, int* status = nullptr);

// areas[t] = sum of count_triarea() over the cubes t, t + T, ... of the grid.
__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas);

// Releases the device areas, then the host areas, each only if non-null, and
// sets each released pointer to null.
void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas);

}  // namespace fractallevelset
}  // namespace vyncuda
