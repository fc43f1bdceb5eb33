#include "vyncufracls_mpirange.hpp"

#include <algorithm>
#include <atomic>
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

// Virtual threads handled between two put() calls, and handed to a worker
// at a time.
constexpr long kChunk = 16384;
constexpr long kPiece = 16;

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

// Summed as mt_thread_areacount sums.
float thread_areacount(const marchingtet_pars& pars, long t, long T) {
  float area = 0.0f;
  visit_thread_cubes(pars, t, T, [&](const mtcube& c) { area = c.count_triarea() + area; });
  return area;
}

// Runs fn(t) for t in [t0, t1) on the pool, the threads handed out in
// pieces of kPiece from t0 on (one worker runs a piece in order) as workers
// come free, so that neither dear threads nor a worker the system has paused
// hold the others up.
template <class Fn>
void for_threads(util::workerpool& pool, long t0, long t1, const Fn& fn) {
  std::atomic<long> next(t0);
  pool.run([&](int) {
    for (;;) {
      const long a = next.fetch_add(kPiece);
      if (a >= t1) return;
      const long b = std::min(a + kPiece, t1);
      for (long t = a; t < b; t++) fn(t);
    }
  });
}

}  // namespace

int mt_range_mesh(const marchingtet_pars& pars, const mt_range_options& options, trianglesink& sink,
                  long& ntriangles) {
  ntriangles = 0;
  const long T = mt_get_launchshape(pars).T;
  util::workerpool pool(options.nthreads);
  // One pass: each piece of threads keeps its triangles in order, the
  // pieces are joined in order, so every cube is sampled once.
  std::vector<std::vector<float>> pieces;
  std::vector<float> triangles;
  for (long t0 = options.tbegin; t0 < options.tend; t0 += kChunk) {
    const long t1 = std::min(t0 + kChunk, options.tend);
    pieces.resize(static_cast<size_t>((t1 - t0 + kPiece - 1) / kPiece));
    for (std::vector<float>& p : pieces) p.clear();
    for_threads(pool, t0, t1, [&](long t) {
      std::vector<float>& out = pieces[static_cast<size_t>((t - t0) / kPiece)];
      visit_thread_cubes(pars, t, T, [&](const mtcube& c) {
        const int n = c.count_triangles();
        if (n == 0) return;
        long position = static_cast<long>(out.size());
        out.resize(out.size() + static_cast<size_t>(n) * mt_floats_per_triangle);
        c.fill_trianglebuffer(out.data(), position);
      });
    });
    size_t nfloats = 0;
    for (const std::vector<float>& p : pieces) nfloats += p.size();
    if (nfloats == 0) continue;
    triangles.resize(nfloats);
    size_t at = 0;
    for (const std::vector<float>& p : pieces) {
      std::copy(p.begin(), p.end(), triangles.begin() + static_cast<long>(at));
      at += p.size();
    }
    const long n = static_cast<long>(nfloats) / mt_floats_per_triangle;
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
