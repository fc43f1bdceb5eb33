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
#include "vyncufracls_error.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

// What an area pass gives: the area, or the error that kept it from being
// known (the area is then 0).
struct mt_area_result {
  float area = 0.0f;
  mt_error error;
  bool ok() const { return error.ok(); }
};

// Area of the record's zero level set inside the box, in squared box units;
// or the error: the buffers could not be allocated (mt_status_nomemory), the
// grid is refused (a negative count, or more threads than a launch holds:
// mt_status_badcounts), or the pass failed on the device
// (mt_status_runtimeerror, at once), each with its line.
mt_area_result marchingtets_area_gpu(marchingtet_pars pars);

// areas[t] = sum of count_triarea() over the cubes t, t + T, ... of the grid.
__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas);

// Releases the device areas, then the host areas, each only if non-null, and
// sets each released pointer to null.
void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas);

}  // namespace fractallevelset
}  // namespace vyncuda
