// Strong scaling of meshing over MPI ranks: the default box at n^3 cubes
// (n = 400 unless --n says otherwise) meshed into one ASCII STL file by the
// ranks of the launch, each on --threads host threads. Launch it once per
// shape with ranks x threads = cores, e.g. on 15 cores:
//
//   mpiexec -n 1  bench_mpi --threads 15
//   mpiexec -n 3  bench_mpi --threads 5
//   mpiexec -n 5  bench_mpi --threads 3
//   mpiexec -n 15 bench_mpi --threads 1
//
// and divide the one-process time by each time for the parallel efficiency.
// --round-cubes sets a rank's cubes per round of the STL path (default
// about a million). --plain (one rank only) meshes with the host mesher of a single process
// instead, for the per-core rate of the fastest path; --area also times the
// distributed area pass. --welded meshes the welded mesh into a binary PLY
// instead (closed boundary, --refine K bisection steps, 4 by default, as
// the tool's default), by slabs over the ranks, or with --plain by the
// indexed mesher of one process. The file goes to --out (default
// /tmp/bench_mpi.stl, or .ply) and is removed afterwards.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_mpiwelded.hpp"
#include "vyncufracls_stlwriter.hpp"

using namespace vyncuda::fractallevelset;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  mt_mpi_session session(&argc, &argv);
  int n = 400, threads = 0, iterations = 64;
  bool plain = false, area = false, welded = false;
  int refine = 4;
  long round_cubes = 0;
  std::string out;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--n" && i + 1 < argc) n = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--iterations" && i + 1 < argc) iterations = std::atoi(argv[++i]);
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--round-cubes" && i + 1 < argc) round_cubes = std::atol(argv[++i]);
    else if (a == "--plain") plain = true;
    else if (a == "--area") area = true;
    else if (a == "--welded") welded = true;
    else if (a == "--refine" && i + 1 < argc) refine = std::atoi(argv[++i]);
    else {
      if (mt_mpi_rank() == 0)
        puts("useage: bench_mpi [--n N] [--threads T] [--iterations I] [--out PATH] [--round-cubes C] [--plain] "
             "[--area] [--welded [--refine K]]");
      return 2;
    }
  }
  if (out.empty()) out = welded ? "/tmp/bench_mpi.ply" : "/tmp/bench_mpi.stl";
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  const int nthreads = vyncuda::util::resolve_host_threads(threads);
  const marchingtet_pars pars = make_default_box_pars(n, iterations);
  const double cubes = static_cast<double>(n) * n * n;
  const int cores = size * nthreads;

  mt_indexed_options io;
  io.nthreads = nthreads;
  io.closed = true;
  io.refine = refine;
  if (plain) {
    if (size != 1) {
      if (rank == 0) puts("bench_mpi error: --plain runs in one process");
      return 2;
    }
    const double t0 = now();
    if (welded) {
      ply_meshwriter writer(false);
      int status = writer.open(out.c_str());
      if (status >= 0) status = mt_mesh_indexed(pars, io, writer).code;
      const double t = now() - t0;
      unlink(out.c_str());
      printf("bench_mpi: plain indexed mesher into PLY, 1 process x %d threads, %d^3, refine %d: %.2f s, %.3g "
             "cubes/s per core%s\n",
             nthreads, n, refine, t, cubes / t / nthreads, status >= 0 ? "" : " (FAILED)");
      return status >= 0 ? 0 : 1;
    }
    stl_streamwriter writer(nthreads);
    int status = writer.open(out.c_str());
    if (status >= 0) status = mt_mesh(pars, mt_backend_cpu, writer, nthreads).code;
    const double t = now() - t0;
    unlink(out.c_str());
    printf("bench_mpi: plain host mesher, 1 process x %d threads, %d^3: %.2f s, %.3g cubes/s per core%s\n",
           nthreads, n, t, cubes / t / nthreads, status >= 0 ? "" : " (FAILED)");
    return status >= 0 ? 0 : 1;
  }

  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = now();
  mt_mpi_stats stats;
  mt_mpi_stl_options mo;
  mo.nthreads = nthreads;
  mo.stats = &stats;
  mo.cubes_per_round = round_cubes;
  const int status = welded ? mt_mpi_mesh_welded(pars, io, mt_format_ply, false, out.c_str(), &stats)
                            : mt_mpi_mesh_to_stl(pars, mt_backend_cpu, out.c_str(), mo);
  const double t = now() - t0;
  double mesh_max = 0.0, mesh_sum = 0.0, write_max = 0.0;
  MPI_Reduce(&stats.mesh_seconds, &mesh_max, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  MPI_Reduce(&stats.mesh_seconds, &mesh_sum, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
  MPI_Reduce(&stats.write_seconds, &write_max, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    unlink(out.c_str());
    printf("bench_mpi: %s%d ranks x %d threads = %d cores, %d^3: %.2f s, %.3g cubes/s per core; "
           "rank meshing max %.2f s, mean %.2f s (imbalance %.3f); writing max %.2f s%s\n",
           welded ? "welded PLY, " : "", size, nthreads, cores, n, t, cubes / t / cores, mesh_max, mesh_sum / size,
           mesh_max / std::max(mesh_sum / size, 1e-9), write_max, status >= 0 ? "" : " (FAILED)");
  }
  if (area) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double a0 = now();
    const float A = mt_mpi_area(pars, mt_backend_cpu, nthreads);
    const double ta = now() - a0;
    if (rank == 0)
      printf("bench_mpi: area over %d ranks x %d threads, %d^3: %.2f s, area %a\n", size, nthreads, n, ta,
             static_cast<double>(A));
  }
  return status >= 0 ? 0 : 1;
}
