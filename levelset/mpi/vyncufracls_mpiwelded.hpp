// The welded (indexed) mesh over MPI ranks, the file byte for byte the one
// process's for any number of ranks: PLY (binary and ASCII), OBJ, 3MF, and
// binary and ASCII STL made of the welded faces.
//
// The work is the indexed mesher's slabs in z; rank r takes the contiguous
// slabs [bounds[r], bounds[r + 1]), the ranges chosen so that their
// estimated costs are equal (mt_mpi_split_slabs_measured), and meshes them on its own
// threads with the mesher's range form (mt_mesh_indexed_range), keeping its
// vertices and faces in memory. The vertices of one process are numbered
// slab by slab as first met; a rank's own ones follow those of the ranks
// below, so an exclusive scan of the vertex counts gives each rank its first
// number. The crossings of the plane two ranks share are met first by the
// lower rank: the upper one names them by edge key, and the lower one sends
// their numbers (and positions) once the scan is known; the faces are fixed
// up before they are written.
//
// Writing: headers from the totals (MPI_Allreduce), each rank's bytes at
// offsets from exclusive scans of the byte lengths, all ranks writing into
// one temporary file beside the target which rank 0 renames when every rank
// agrees (mt_mpi_file). Text is formatted once to count its bytes and kept
// for the write within a budget per rank. 3MF is a zip package lib3mf builds in memory: the
// mesh is gathered to rank 0, which writes it with the one-process writer.
//
// Faults: a failing rank makes every rank return the same negative status;
// rank 0 prints "mt_mpi error: rank k of n failed (reason)", and no file is
// left behind.
#pragma once

#include <vector>

#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshspool.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// nranks + 1 increasing slab numbers from 0 to mt_indexed_slabs(pars,
// closed): rank r meshes [bounds[r], bounds[r + 1]). A slab's estimated cost:
// over up to mt_mpi_slab_probes evenly spaced cubes of its layer,
// mt_mpi_cube_overhead plus the field's iteration count at the cube's centre
// (half a layer's for the closed boundary's layers beyond the box, which
// sample one plane). Integer costs, so every rank computes the same bounds;
// the probe runs on nthreads host threads (0 = every hardware thread).
constexpr long mt_mpi_slab_probes = 1024;
std::vector<long> mt_mpi_split_slabs(const marchingtet_pars& pars, bool closed, int nranks, int nthreads = 0);

// The split the welded runs take, collective: the field's estimate above
// does not see the crossings, whose placing (refinement) and numbering are
// most of a slab's cost where the surface is. So the ranks first mesh a grid
// mt_mpi_coarse_factor times coarser (or coarser still, to at most
// mt_mpi_coarse_most cubes along an axis: a few per cent of the work, shared
// over the ranks) and count its vertices into the slabs they lie in; a
// slab's cost is then its cubes', as the field estimates them, plus its
// vertices' (the coarse count grown as the bulb's vertex count grows with
// the grid), each vertex costing mt_mpi_vertex_cost(refine) mean cubes (as
// measured on the bulb). Grids whose coarse one would have fewer than
// mt_mpi_coarse_least cubes along an axis take the field's split. Every rank gets the same bounds; the file does
// not depend on them.
constexpr long mt_mpi_coarse_factor = 4;
constexpr long mt_mpi_coarse_least = 8;
constexpr long mt_mpi_coarse_most = 128;
inline double mt_mpi_vertex_cost(int refine) { return 3.0 + 1.6 * refine; }
std::vector<long> mt_mpi_split_slabs_measured(const marchingtet_pars& pars, const mt_indexed_options& options,
                                              int nranks);

// Meshes over all ranks of the session into path in format (PLY ASCII when
// ascii), the file byte for byte what mt_mesh_indexed and the format's
// writer make in one process. Collective. On success rank 0 prints the
// mesher's "marchingtets_indexed: <v> vertices, <f> faces" line on standard
// error; mt_status_success on every rank, or the same negative status on
// every rank, whatever was at path left as it was and no temporary file.
// stats, when given, gets this rank's figures.
// fit, when given, sizes the whole mesh as one process's last stage does
// (the ranks agree on its bounds), on positions meshed in box units.
int mt_mpi_mesh_welded(const marchingtet_pars& pars, const mt_indexed_options& options, mt_meshformat format,
                       bool ascii, const char* path, mt_mpi_stats* stats = nullptr,
                       const mt_fit_options* fit = nullptr);

// The same meshing over all ranks, the whole mesh handed to sink on rank 0
// (null on the others) in the calls mt_mesh_indexed makes in one process,
// then sink->finish(): so whatever the sink does with it (the simplifier,
// the preview, the writers) gives one process's result. Every rank meshes
// its slabs into memory; the crossings of the planes between ranks are
// numbered as for the file; then each rank above 0 in turn sends its share
// to rank 0, which hands it on and drops it (rank 0 holds its own share and
// one other). Collective. On success rank 0 prints the mesher's count line.
// A rank that fails to mesh is reported as mt_mpi_mesh_welded does; a
// failing sink's status is every rank's, with no line printed (its caller
// on rank 0 says why, as in one process).
int mt_mpi_mesh_welded_joined(const marchingtet_pars& pars, const mt_indexed_options& options, meshsink* sink,
                              mt_mpi_stats* stats = nullptr);

// Collective: rank 0's status on every rank.
int mt_mpi_status_of_rank0(int status);

}  // namespace fractallevelset
}  // namespace vyncuda
