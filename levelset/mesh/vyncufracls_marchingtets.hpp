// The GPU meshing pipeline: a counting pass, an exclusive prefix sum on the
// host that gives every GPU thread its slice of the output, and a filling
// pass in which every thread writes its triangles into that slice.
//
// Output order: thread by thread (t = 0 .. T-1), within a thread cube by cube
// in increasing index (t, t + T, t + 2T, ...), within a cube in the order of
// mtcube::fill_trianglebuffer. The same record always gives the same bytes.
#pragma once

#include "vyncu_cuda.hpp"
#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_trianglesink.hpp"

namespace vyncuda {
namespace fractallevelset {

// Meshes the zero level set of the record's field into *bag, replacing its
// contents. Notes the launch line and the triangle count; returns success
// or the error (a refused grid, a failed allocation, a failed launch: each
// with its "marchingtets_gpu..." line, which the caller says).
mt_error marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag);

// The same triangles handed to sink: sink.expect(total) once the count is
// known, then the device buffer copied back and put() in pieces of
// mt_gpu_copyback_triangles, then sink.finish(). A negative status from the
// sink stops the run and is returned as the error's code (the sink knows
// why). A failed launch stops the run before anything reaches the sink.
mt_error marchingtets_gpu(const marchingtet_pars& pars, trianglesink& sink);

// Triangles per piece copied back from the device to the sink.
constexpr long mt_gpu_copyback_triangles = 1L << 18;

__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles);

// Copies the per-thread counts to the host, turns them into per-thread float
// offsets (exclusive prefix sum times mt_floats_per_triangle, in thread
// order, 64-bit), sends the
// offsets to the device and returns the total triangle count.
long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets, long* devoffsets, int nblocks,
                                    int nthreads);

// Releases every non-null buffer (device counts, host counts, device offsets,
// host offsets, device triangles) and sets each released pointer to null.
void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devtriangles, long** devoffsets,
                              long** hostoffsets);

// Debugging aids, not used by the pipeline: each thread leaves the 15 field
// values of the last cube it visits in out[15t] .. out[15t + 14]; mt_debug1
// copies nblocks * nthreads floats back and prints them one per line.
__global__ void marchingtets_gpu_debug(marchingtet_pars pars, float* out);
void mt_debug1(float* host, float* device, int nblocks, int nthreads);

}  // namespace fractallevelset
}  // namespace vyncuda
