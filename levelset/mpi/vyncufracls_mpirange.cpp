#include "vyncufracls_mpirange.hpp"

#include "vyncufracls_cpumesher.hpp"

namespace vyncuda {
namespace fractallevelset {

// The host mesher's own ranges: each cube sampled at its distinct points
// once, the slice of the one-process output in order.
int mt_range_mesh(const marchingtet_pars& pars, const mt_range_options& options, trianglesink& sink,
                  long& ntriangles) {
  mt_cpu_options o;
  o.nthreads = options.nthreads;
  o.pool = options.pool;
  o.tbegin = options.tbegin;
  o.tend = options.tend;
  o.ranges = options.ranges;
  o.nranges = options.nranges;
  const mt_error e = marchingtets_cpu_slice(pars, sink, o, &ntriangles);
  mt_note_error_line(e, "marchingtets_cpu");
  return e.code;
}

void mt_range_area_partials(const marchingtet_pars& pars, const mt_range_options& options, float* per_thread) {
  mt_cpu_options o;
  o.nthreads = options.nthreads;
  o.pool = options.pool;
  o.tbegin = options.tbegin;
  o.tend = options.tend;
  marchingtets_area_cpu_partials(pars, o, per_thread);
}

}  // namespace fractallevelset
}  // namespace vyncuda
