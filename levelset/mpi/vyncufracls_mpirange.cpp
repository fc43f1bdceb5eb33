#include "vyncufracls_mpirange.hpp"

#include <algorithm>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_function_simd.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_tetrahedron.hpp"
#include "vyncufracls_threadwork.hpp"  // mt_ncubes

namespace vyncuda {
namespace fractallevelset {

namespace {

// Virtual threads handled between two put() calls.
constexpr long kChunk = 2048;

// Cubes sampled together by the batched field: a thread's usual 16.
constexpr int kBatch = 16;

// Calls visit(cube) for each cube of virtual thread t in increasing index,
// its 15 values those of mtcube::eval_function: the batched field gives
// main_function's bits for the same points, and the points come from the
// cube's own rule.
template <class Visit>
void visit_thread_cubes(const marchingtet_pars& pars, long t, long T, const Visit& visit) {
  const long N = mt_ncubes(pars);
  mtcube cubes[kBatch];
  float x[kBatch * mtcube_npoints], y[kBatch * mtcube_npoints], z[kBatch * mtcube_npoints];
  float f[kBatch * mtcube_npoints];
  for (long I = t; I < N;) {
    int k = 0;
    for (; k < kBatch && I < N; k++, I += T) {
      mtgetcube(pars, I, cubes[k]);
      for (int i = 0; i < mtcube_npoints; i++) {
        const cuvec3f p = cubes[k].get_point(i);
        x[k * mtcube_npoints + i] = p.x;
        y[k * mtcube_npoints + i] = p.y;
        z[k * mtcube_npoints + i] = p.z;
      }
    }
    main_function_batch(x, y, z, k * mtcube_npoints, pars.functionpars, f);
    for (int j = 0; j < k; j++) {
      for (int i = 0; i < mtcube_npoints; i++) cubes[j].fvals[i] = f[j * mtcube_npoints + i];
      visit(cubes[j]);
    }
  }
}

int thread_tricount(const marchingtet_pars& pars, long t, long T) {
  int count = 0;
  visit_thread_cubes(pars, t, T, [&](const mtcube& c) { count += c.count_triangles(); });
  return count;
}

void thread_meshfill(const marchingtet_pars& pars, long t, long T, float* triangles, long& position) {
  visit_thread_cubes(pars, t, T, [&](const mtcube& c) { c.fill_trianglebuffer(triangles, position); });
}

// Summed as mt_thread_areacount sums.
float thread_areacount(const marchingtet_pars& pars, long t, long T) {
  float area = 0.0f;
  visit_thread_cubes(pars, t, T, [&](const mtcube& c) { area = c.count_triarea() + area; });
  return area;
}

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
    for_threads(pool, t0, t1, [&](long t) { counts[t - t0] = thread_tricount(pars, t, T); });
    offsets.assign(t1 - t0 + 1, 0);
    for (long t = t0; t < t1; t++) offsets[t - t0 + 1] = offsets[t - t0] + counts[t - t0];
    const long n = offsets[t1 - t0];
    if (n == 0) continue;
    triangles.resize(static_cast<size_t>(n) * mt_floats_per_triangle);
    for_threads(pool, t0, t1, [&](long t) {
      long position = offsets[t - t0] * mt_floats_per_triangle;
      thread_meshfill(pars, t, T, triangles.data(), position);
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
              [&](long t) { per_thread[t - options.tbegin] = thread_areacount(pars, t, T); });
}

}  // namespace fractallevelset
}  // namespace vyncuda
