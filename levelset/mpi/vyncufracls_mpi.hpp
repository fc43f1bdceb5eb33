// Meshing and the area pass over MPI ranks, with the bytes and the bits of
// one process.
//
// The work is the launch shape's virtual threads in launch order. Because
// the output and the area sums go thread by thread, a range of threads is a
// contiguous piece of the STL file and a contiguous run of the area's
// summation:
//
// - STL (ASCII and binary): the threads go in periods of a whole number of
//   the grid's planes, each period cut at the same places into bands of
//   equal cost summed over the periods, one (or a few) per rank; round q is
//   every rank's q-th band. A rank's one host mesher meshes all its bands
//   one after the other on a thread of its own, reading the samples of the
//   band a plane below instead of sampling them again, and formats them
//   into memory; the rank's MPI thread takes the rounds' pieces in order,
//   one gather of their sizes gives every rank its offset, and the piece is
//   written there (by the rank itself when every rank shares this machine,
//   with MPI-IO otherwise: mt_mpi_file::route), into one temporary file
//   beside the target (created by rank 0), while the mesher goes on. Rank 0 renames the file
//   over the target once every rank reports success, and removes it
//   otherwise. So every byte is written once, and a rank holds a bounded
//   amount of finished text and the round it meshes.
// - Area: rank r takes the contiguous range [bounds[r], bounds[r + 1]) of
//   equal estimated cost (mt_mpi_split) and sums its threads' cubes per
//   thread; the running total
//   passes from rank to rank in rank order, each adding its threads in
//   thread order, so the additions are exactly those of one process.
//
// Every collective step ends in an agreement on the status: a rank that
// fails makes every rank return the same negative status, and rank 0 prints
// "mt_mpi error: rank k of n failed (reason)".
#pragma once

#include <string>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_mpifile.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_previewsink.hpp"

namespace vyncuda {
namespace fractallevelset {

// The process's part in a run over ranks: MPI is started here and finished
// in the destructor. With more than one rank, only rank 0 keeps its standard
// output and standard error, mt_area runs distributed (the area scan with it), and a write
// beyond the file size limit fails as a write instead of killing the rank.
// One rank changes nothing.
class mt_mpi_session {
 public:
  mt_mpi_session(int* argc, char*** argv);
  ~mt_mpi_session();
  mt_mpi_session(const mt_mpi_session&) = delete;
  mt_mpi_session& operator=(const mt_mpi_session&) = delete;
};

int mt_mpi_rank();
int mt_mpi_size();

// nranks + 1 increasing thread indices from 0 to the launch shape's T: rank
// r's range is [bounds[r], bounds[r + 1]). Estimated cost of a virtual thread:
// over its cubes, mt_mpi_cube_overhead plus the field's iteration count at
// the cube's centre, probed at up to mt_mpi_probe_threads evenly spaced
// threads and taken as constant between them. Integer costs, so every rank
// computes the same bounds.
constexpr long mt_mpi_cube_overhead = 4;
constexpr long mt_mpi_probe_threads = 4096;
// The probe runs on nthreads host threads (0 = every hardware thread).
// mt_mpi_thread_cost is the estimate of one virtual thread.
long mt_mpi_thread_cost(const marchingtet_pars& pars, long t);
// The updates the field makes at p (main_function's orbit, with the cycle
// shortcut): the cost the splits over ranks are balanced by.
long mt_mpi_field_iterations(cuvec3f p, const main_functionpars& fp);
std::vector<long> mt_mpi_split(const marchingtet_pars& pars, int nranks, int nthreads = 0);

// Figures of one rank's part in mt_mpi_mesh_to_stl, filled when given.
struct mt_mpi_stats {
  double mesh_seconds = 0.0;   // meshing and formatting this rank's pieces into memory
  double write_seconds = 0.0;  // the writes (beside the meshing but for the last), sync and close
  long bytes = 0;              // this rank's share of the file
  const char* route = "";      // how it went into the file: "MPI-IO", "pwrite" or "mapped"
};

struct mt_mpi_stl_options {
  int nthreads = 0;                          // host threads per rank; 0 = every hardware thread
  mt_meshformat format = mt_format_ascii_stl;  // or mt_format_binary_stl
  long cubes_per_round = 0;                  // a rank's cubes per round; 0 = about a million
  mt_mpi_stats* stats = nullptr;             // this rank's figures, when given
  util::workerpool* pool = nullptr;          // the rank's threads; null = a pool of nthreads for the call
  // How the ranks write the file (mt_mpi_file::route): chosen by where
  // they run, unless one route is asked for.
  mt_mpi_file::route route = mt_mpi_file::route::automatic;
  // The caller's preview canvas, when given: every rank draws its pieces
  // into its own, and the canvases combine on rank 0 into the very picture
  // one process draws, preview_size pixels square, written as a PNG into
  // preview_file (rank 0's, named preview, opened by the caller before the
  // work) before the mesh is put in place. preview_refusal, when not empty
  // on rank 0, says why that file could not be opened: every rank then stops
  // with it before any work.
  preview_trianglesink* preview_sink = nullptr;
  outputfile* preview_file = nullptr;
  std::string preview, preview_refusal;
  int preview_size = 0;
};

// Meshes over all ranks of the session into an STL file at path, the file
// byte for byte the one process's file. Collective. Rank 0 prints the
// mesher's count line, or the error line. mt_status_success on every rank,
// or the same negative status on every rank with whatever was at path left
// as it was and no temporary file.
int mt_mpi_mesh_to_stl(const marchingtet_pars& pars, mt_backend resolved, const char* path,
                       const mt_mpi_stl_options& options);

// The area over all ranks, the bits of marchingtets_area_cpu; every rank gets
// it. Collective. A grid the passes cannot run gives the error one process
// gives (with its line); a rank that fails makes every rank fail with the
// same code, its line already noted on rank 0 (the error's message is then
// empty).
mt_area_result mt_mpi_area(const marchingtet_pars& pars, mt_backend resolved, int nthreads);

}  // namespace fractallevelset
}  // namespace vyncuda
