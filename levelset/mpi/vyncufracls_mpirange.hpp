// One rank's slice of a run: the virtual threads [tbegin, tend) of the launch
// shape. Meshing a slice gives exactly that slice of the full output (the
// output is thread by thread, so a range of threads is a contiguous piece of
// it), and the per-thread area sums of a slice are those of the full pass.
//
// These are the only two calls the distributed layer makes into a mesher:
// the host mesher's own slices, each sample evaluated once per slice.
#pragma once

#include "vyncu_workerpool.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_trianglesink.hpp"

namespace vyncuda {
namespace fractallevelset {

struct mt_range_options {
  int nthreads = 0;  // host threads when no pool is given; 0 = every hardware thread
  util::workerpool* pool = nullptr;  // the rank's threads, kept over several slices
  long tbegin = 0;   // first virtual thread of the slice
  long tend = 0;     // one past the last
  // Or several ranges [ranges[2i], ranges[2i + 1]), increasing, meshed by
  // one mesher that keeps its samples from one to the next (the output is
  // the ranges' slices in order; progress counts their threads).
  const long* ranges = nullptr;
  long nranges = 0;
};

// Hands the slice's triangles to sink in output order (put() only: no
// expect(), no finish(), no lines printed); ntriangles gets their number.
// mt_status_success, or the sink's negative status.
int mt_range_mesh(const marchingtet_pars& pars, const mt_range_options& options, trianglesink& sink,
                  long& ntriangles);

// per_thread[t - tbegin] = the area of thread t's cubes, summed in
// increasing cube index, for every t of the slice.
void mt_range_area_partials(const marchingtet_pars& pars, const mt_range_options& options, float* per_thread);

}  // namespace fractallevelset
}  // namespace vyncuda
