#include "vyncufracls_mpirange.hpp"

#include <algorithm>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_tetrahedron.hpp"
#include "vyncufracls_threadwork.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Virtual threads handled between two put() calls.
constexpr long kChunk = 2048;

// Runs fn(t) for t in [t0, t1) on the pool, in interleaved small pieces so
// that expensive and cheap threads spread over the workers.
template <class Fn>
void for_threads(util::workerpool& pool, long t0, long t1, const Fn& fn) {
  const int nw = pool.size();
  pool.run([&](int w) {
    for (long t = t0 + w; t < t1; t += nw) fn(t);
  });
}

}  // namespace

int mt_range_mesh(const marchingtet_pars& pars, const mt_range_options& options, trianglesink& sink,
                  long& ntriangles) {
  ntriangles = 0;
  const long T = mt_get_launchshape(pars).T;
  util::workerpool pool(options.nthreads);
  std::vector<int> counts;
  std::vector<long> offsets;
  std::vector<float> triangles;
  for (long t0 = options.tbegin; t0 < options.tend; t0 += kChunk) {
    const long t1 = std::min(t0 + kChunk, options.tend);
    counts.assign(t1 - t0, 0);
    for_threads(pool, t0, t1, [&](long t) { counts[t - t0] = mt_thread_tricount(pars, t, T); });
    offsets.assign(t1 - t0 + 1, 0);
    for (long t = t0; t < t1; t++) offsets[t - t0 + 1] = offsets[t - t0] + counts[t - t0];
    const long n = offsets[t1 - t0];
    if (n == 0) continue;
    triangles.resize(static_cast<size_t>(n) * mt_floats_per_triangle);
    for_threads(pool, t0, t1, [&](long t) {
      long position = offsets[t - t0] * mt_floats_per_triangle;
      mt_thread_meshfill(pars, t, T, triangles.data(), position);
    });
    const int status = sink.put(triangles.data(), n);
    if (status < 0) return status;
    ntriangles += n;
  }
  return mt_status_success;
}

void mt_range_area_partials(const marchingtet_pars& pars, const mt_range_options& options, float* per_thread) {
  const long T = mt_get_launchshape(pars).T;
  util::workerpool pool(options.nthreads);
  for_threads(pool, options.tbegin, options.tend,
              [&](long t) { per_thread[t - options.tbegin] = mt_thread_areacount(pars, t, T); });
}

}  // namespace fractallevelset
}  // namespace vyncuda
