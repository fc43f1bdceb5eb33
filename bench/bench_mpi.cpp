// Strong scaling of meshing over MPI ranks: the default box at n^3 cubes
// (n = 400 unless --n says otherwise) meshed into one file by the ranks of
// the launch, each on --threads host threads. On a cluster, as it is:
//
//   mpiexec -n 16 --map-by ppr:1:node --bind-to none bench_mpi --n 1024 --threads 64
//       --out /shared/scratch/b.stl --reference --reference-threads 64
//
// (one line).
//
// --format ascii (the default) or binary: the STL written; --welded meshes
// the welded mesh into a binary PLY instead (closed boundary, --refine K
// bisection steps, 4 by default, as the tool's default), by slabs over the
// ranks. --reference first runs the one-process run of the same build on
// rank 0 alone while the other ranks wait without spinning (the host mesher,
// or the indexed mesher for --welded, on --reference-threads threads,
// default ranks x threads: the same cores when the ranks share one machine),
// into the same folder; the line then reports the efficiency, (reference
// time x its threads) / (time x ranks x threads), and whether the two files
// hold the same bytes. --reference-seconds S with --compare FILE takes a
// reference measured before instead (by --plain --keep, whose file FILE is).
// --plain (one rank only) runs only that one-process run; --keep keeps the
// file it wrote; --samples rows makes its host mesher hold the samples as it
// does for grids whose planes exceed its budget (2048^3, say): the rate
// such grids get. --round-cubes sets a rank's cubes per round of the STL path
// (default about a million). --area also times the distributed area pass;
// --per-rank prints each rank's meshing time and share of the file.
// The file goes to --out (default /tmp/bench_mpi.stl, or .ply) and is
// removed afterwards. bench/mpi_scaling.sh runs the table of shapes.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_cpumesher.hpp"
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

// Whether two files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(size_t(1) << 24), bb(size_t(1) << 24);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    const std::streamsize na = fa.gcount(), nb = fb.gcount();
    if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
    if (na == 0) return true;
  }
}

// Waits for every rank without keeping a core busy, so that the reference
// run on rank 0 has the machine's cores to itself.
void quiet_barrier() {
  MPI_Request request;
  MPI_Ibarrier(MPI_COMM_WORLD, &request);
  int done = 0;
  for (;;) {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// How the one-process run holds its samples: as the host mesher chooses, or
// as --samples says (rows: the layout of grids whose planes exceed the
// budget, such as 2048^3, on a grid that fits one).
mt_cpu_sample_layout g_samples = mt_cpu_samples_auto;

// The host mesher of one process into sink.
int host_mesh(const marchingtet_pars& pars, trianglesink& sink, int nthreads) {
  if (g_samples == mt_cpu_samples_auto) return mt_mesh(pars, mt_backend_cpu, sink, nthreads).code;
  mt_cpu_options o;
  o.nthreads = nthreads;
  o.samples = g_samples;
  return marchingtets_cpu(pars, sink, o).code;
}

// The one-process run of this build into path: seconds, negative on failure.
double one_process(const marchingtet_pars& pars, bool welded, mt_meshformat format, mt_indexed_options io,
                   int nthreads, const std::string& path) {
  const double t0 = now();
  int status;
  if (welded) {
    io.nthreads = nthreads;
    ply_meshwriter writer(false);
    status = writer.open(path.c_str());
    if (status >= 0) status = mt_mesh_indexed(pars, io, writer).code;
  } else if (format == mt_format_binary_stl) {
    stl_binarywriter writer;
    status = writer.open(path.c_str());
    if (status >= 0) status = host_mesh(pars, writer, nthreads);
  } else {
    stl_streamwriter writer(nthreads);
    status = writer.open(path.c_str());
    if (status >= 0) status = host_mesh(pars, writer, nthreads);
  }
  const double t = now() - t0;
  return status >= 0 ? t : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  mt_mpi_session session(&argc, &argv);
  int n = 400, threads = 0, iterations = 64, ref_threads = 0;
  bool plain = false, area = false, welded = false, reference = false, keep = false, per_rank = false;
  int refine = 4;
  long round_cubes = 0;
  double ref_seconds = 0.0;
  mt_meshformat format = mt_format_ascii_stl;
  std::string out, compare;
  mt_mpi_file::route route = mt_mpi_file::route::automatic;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--n" && i + 1 < argc) n = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--iterations" && i + 1 < argc) iterations = std::atoi(argv[++i]);
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--round-cubes" && i + 1 < argc) round_cubes = std::atol(argv[++i]);
    else if (a == "--format" && i + 1 < argc && (std::strcmp(argv[i + 1], "ascii") == 0 || std::strcmp(argv[i + 1], "binary") == 0))
      format = std::strcmp(argv[++i], "binary") == 0 ? mt_format_binary_stl : mt_format_ascii_stl;
    else if (a == "--route" && i + 1 < argc && std::strcmp(argv[i + 1], "mpiio") == 0) route = mt_mpi_file::route::mpiio, i++;
    else if (a == "--route" && i + 1 < argc && std::strcmp(argv[i + 1], "pwrite") == 0) route = mt_mpi_file::route::pwrite, i++;
    else if (a == "--route" && i + 1 < argc && std::strcmp(argv[i + 1], "mapped") == 0) route = mt_mpi_file::route::mapped, i++;
    else if (a == "--route" && i + 1 < argc && std::strcmp(argv[i + 1], "auto") == 0) i++;
    else if (a == "--plain") plain = true;
    else if (a == "--keep") keep = true;
    else if (a == "--area") area = true;
    else if (a == "--per-rank") per_rank = true;
    else if (a == "--samples" && i + 1 < argc && std::strcmp(argv[i + 1], "rows") == 0) {
      g_samples = mt_cpu_samples_rows;
      i++;
    }
    else if (a == "--welded") welded = true;
    else if (a == "--refine" && i + 1 < argc) refine = std::atoi(argv[++i]);
    else if (a == "--reference") reference = true;
    else if (a == "--reference-threads" && i + 1 < argc) ref_threads = std::atoi(argv[++i]);
    else if (a == "--reference-seconds" && i + 1 < argc) ref_seconds = std::atof(argv[++i]);
    else if (a == "--compare" && i + 1 < argc) compare = argv[++i];
    else {
      if (mt_mpi_rank() == 0)
        puts("useage: bench_mpi [--n N] [--threads T] [--iterations I] [--out PATH] [--format ascii|binary] "
             "[--round-cubes C] [--route auto|mpiio|pwrite|mapped] [--welded [--refine K]] [--reference [--reference-threads K]] "
             "[--reference-seconds S --compare FILE] [--plain [--keep] [--samples rows]] [--area] [--per-rank]");
      return 2;
    }
  }
  if (out.empty()) out = welded ? "/tmp/bench_mpi.ply" : "/tmp/bench_mpi.stl";
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  const int nthreads = vyncuda::util::resolve_host_threads(threads);
  const marchingtet_pars pars = make_default_box_pars(n, iterations);
  const double cubes = static_cast<double>(n) * n * n;
  const int cores = size * nthreads;
  if (ref_threads <= 0) ref_threads = plain ? nthreads : cores;
  const char* what = welded ? "welded PLY" : format == mt_format_binary_stl ? "binary STL" : "ASCII STL";

  mt_indexed_options io;
  io.nthreads = nthreads;
  io.closed = true;
  io.refine = refine;
  if (plain) {
    if (size != 1) {
      if (rank == 0) puts("bench_mpi error: --plain runs in one process");
      return 2;
    }
    const double t = one_process(pars, welded, format, io, nthreads, out);
    if (!keep) unlink(out.c_str());
    printf("bench_mpi: one process x %d threads, %s, %d^3%s: %.2f s, %.3g cubes/s per core%s\n", nthreads, what, n,
           welded ? (", refine " + std::to_string(refine)).c_str() : "", t, cubes / std::max(t, 1e-9) / nthreads,
           t >= 0.0 ? "" : " (FAILED)");
    return t >= 0.0 ? 0 : 1;
  }

  // The reference, on rank 0 while the others wait.
  int ref_ok = 1;
  if (reference) {
    compare = out + ".one";
    if (rank == 0) {
      ref_seconds = one_process(pars, welded, format, io, ref_threads, compare);
      ref_ok = ref_seconds >= 0.0;
    }
    quiet_barrier();
  }

  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = now();
  mt_mpi_stats stats;
  mt_mpi_stl_options mo;
  mo.nthreads = nthreads;
  mo.format = format;
  mo.stats = &stats;
  mo.cubes_per_round = round_cubes;
  mo.route = route;
  const int status = welded ? mt_mpi_mesh_welded(pars, io, mt_format_ply, false, out.c_str(), &stats)
                            : mt_mpi_mesh_to_stl(pars, mt_backend_cpu, out.c_str(), mo);
  const double t = now() - t0;
  double mesh_max = 0.0, mesh_sum = 0.0, write_max = 0.0;
  std::vector<double> meshing(static_cast<size_t>(size));
  MPI_Gather(&stats.mesh_seconds, 1, MPI_DOUBLE, meshing.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  std::vector<long> shares(static_cast<size_t>(size));
  MPI_Gather(&stats.bytes, 1, MPI_LONG, shares.data(), 1, MPI_LONG, 0, MPI_COMM_WORLD);
  MPI_Reduce(&stats.mesh_seconds, &mesh_max, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  MPI_Reduce(&stats.mesh_seconds, &mesh_sum, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
  MPI_Reduce(&stats.write_seconds, &write_max, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  bool same = true;
  if (rank == 0) {
    std::string against;
    if (!compare.empty() && ref_seconds > 0.0 && ref_ok) {
      same = status >= 0 && same_bytes(out, compare);
      char line[200];
      std::snprintf(line, sizeof line, "; efficiency %.2f against one process (%.2f s on %d threads), bytes %s",
                    ref_seconds * ref_threads / (t * cores), ref_seconds, ref_threads, same ? "same" : "DIFFERENT");
      against = line;
    } else if (reference) {
      against = "; the one-process reference FAILED";
      same = false;
    }
    unlink(out.c_str());
    if (reference) unlink(compare.c_str());
    printf("bench_mpi: %s, %d ranks x %d threads = %d cores, %d^3: %.2f s, %.3g cubes/s per core; "
           "rank meshing max %.2f s, mean %.2f s (imbalance %.3f); writing max %.2f s%s%s%s\n",
           what, size, nthreads, cores, n, t, cubes / t / cores, mesh_max, mesh_sum / size,
           mesh_max / std::max(mesh_sum / size, 1e-9), write_max, *stats.route != '\0' ? (std::string(" (") + stats.route + ")").c_str() : "",
           against.c_str(), status >= 0 ? "" : " (FAILED)");
    if (per_rank) {
      printf("bench_mpi: meshing per rank:");
      for (double m : meshing) printf(" %.2f", m);
      printf(" s\nbench_mpi: share of the file per rank:");
      for (long b : shares) printf(" %.1f", b / 1048576.0);
      printf(" MB\n");
    }
    fflush(stdout);
  }
  if (area) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double a0 = now();
    const float A = mt_mpi_area(pars, mt_backend_cpu, nthreads).area;
    const double ta = now() - a0;
    if (rank == 0)
      printf("bench_mpi: area over %d ranks x %d threads, %d^3: %.2f s, area %a\n", size, nthreads, n, ta,
             static_cast<double>(A));
  }
  return status >= 0 && same ? 0 : 1;
}
