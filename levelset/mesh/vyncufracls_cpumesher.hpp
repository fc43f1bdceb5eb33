// The host mesher: the same triangles, in the same order, as the GPU
// pipeline gives on the host runtime (virtual thread by virtual thread of
// its launch shape, cube by cube in increasing index), but with every
// distinct sample point of the grid evaluated about once instead of 15 times
// per cube and pass.
//
// How: output order is column-major in a (j, t) matrix where cube
// I = t + j*T. The virtual threads are taken in chunks [t0, t1); a chunk
// needs the cubes of about 16 contiguous index runs [t0 + jT, t1 + jT). Each
// run keeps the sample lines (rows along x of the point lattices the cube's
// point table gives: corners, face centres, centres) it has evaluated in
// rings, so later chunks reuse them instead of evaluating them again. A
// chunk goes through five steps: its sampling tasks are built (one run per
// worker), the missing samples evaluated in pieces of a few hundred points
// gathered across lines into one call of the batched field, the triangles of
// each cube counted, the triangles written in output order, and the sink's
// work on them (the STL writer's formatting) shared out. The steps of five
// consecutive chunks run together in one parallel pass, so workers do not
// wait for a serial step between them; what stays serial between passes is
// a prefix sum over a chunk's pieces and handing the sink its result. Each
// cube's values are copied from the shared lines into an mtcube and
// triangulated by the cube's own count/fill/area code; neighbouring cubes'
// shared points are computed by the same expression, so the bits are those
// of the GPU pipeline.
//
// Working memory beyond the mesh: the sample rings and one chunk of
// triangles. The rings hold a plane of the grid per run while that fits a
// fixed budget, else only the rows in flight, and lines longer than a few
// chunks only the window of x in flight; so the memory follows the work, not
// the length of one axis.
#pragma once

#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_marchingtets_area.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_trianglesink.hpp"
#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

// Virtual threads per chunk when the options leave it open.
constexpr long mt_cpu_default_chunk = 2048;

// Figures of one host-mesher run.
struct mt_cpu_stats {
  long ncubes = 0;         // N
  long evaluations = 0;    // field evaluations
  long ntriangles = 0;     // triangles handed to the sink
  long sample_floats = 0;  // floats held by the sample rings
};

// How the host mesher holds its samples; the bytes are the same in each.
enum mt_cpu_sample_layout {
  mt_cpu_samples_auto = 0,      // the first of the three below that fits its memory budget
  mt_cpu_samples_planes = 1,    // a plane of lines per run: each point evaluated once
  mt_cpu_samples_rows = 2,      // the lines of the rows in flight, full length
  mt_cpu_samples_windowed = 3,  // the lines of the rows in flight, a window of x each
};

struct mt_cpu_options {
  int nthreads = 0;                // host threads when no pool is given; 0 = every hardware thread
  util::workerpool* pool = nullptr;  // the run's host threads; nullptr = a pool of nthreads for the call
  long chunk = 0;                  // virtual threads per chunk; 0 = mt_cpu_default_chunk
  // The virtual threads [tbegin, tend) of the launch shape to work (tend < 0
  // or beyond T: up to T). Meshing a range gives exactly that slice of the
  // full output, in order; the area gives that range's sum.
  long tbegin = 0;
  long tend = -1;
  // Or several ranges of virtual threads, increasing and disjoint:
  // [ranges[2i], ranges[2i + 1]) for i < nranges, worked one after the
  // other by one mesher that keeps its samples from each to the next (a
  // range one plane of the grid's threads after another reads the lines
  // that one left). The output is the ranges' slices joined in order, and
  // progress counts the ranges' threads done. Given, they replace
  // tbegin and tend (meshing only).
  const long* ranges = nullptr;
  long nranges = 0;
  mt_cpu_sample_layout samples = mt_cpu_samples_auto;
  mt_cpu_stats* stats = nullptr;   // filled when given
};

// Meshes the record's zero level set into *bag, replacing its contents; the
// bag is then float for float what marchingtets_gpu gives. Notes
// "marchingtets_cpu: triangle count = %ld\n"; returns success or the error
// marchingtets_gpu would (its code and its "marchingtets_cpu error: ..."
// line); on failure the bag is untouched.
mt_error marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads);

// The same triangles, handed to sink chunk by chunk in output order, then
// sink.finish(). Notes the count line at the end. A negative status from the
// sink stops the run and is returned as the error's code.
mt_error marchingtets_cpu(const marchingtet_pars& pars, trianglesink& sink, const mt_cpu_options& options);

// The triangles of the options' range of virtual threads handed to sink in
// output order, nothing else: no finish(), no count line (the caller, which
// joins ranges, owns both). *ntriangles is what was put. Success,
// mt_status_badcounts (with the grid's message) or the sink's failure code.
mt_error marchingtets_cpu_slice(const marchingtet_pars& pars, trianglesink& sink, const mt_cpu_options& options,
                                long* ntriangles);

// The area of the record's zero level set, bit for bit what
// marchingtets_area_gpu returns: each virtual thread's cubes summed in
// increasing index, the threads summed in thread order from 0. The error
// (and 0) for a grid the passes cannot run (negative count, too many
// threads), with its line.
mt_area_result marchingtets_area_cpu(marchingtet_pars pars, int nthreads);
mt_area_result marchingtets_area_cpu(const marchingtet_pars& pars, const mt_cpu_options& options);

// Each virtual thread's area for the options' range: per_thread[t - tbegin]
// = the sum over thread t's cubes in increasing index, for t in [tbegin,
// tend) (0 for threads without a cube). Summed in thread order from thread 0
// over the whole shape, they give marchingtets_area_cpu's bits.
// Success, or mt_status_badcounts for a refused grid (message as
// marchingtets_area_cpu's); a range outside the shape is empty.
mt_error marchingtets_area_cpu_partials(const marchingtet_pars& pars, const mt_cpu_options& options,
                                        float* per_thread);

// About how many bytes a run of marchingtets_cpu with these options holds at
// its peak beyond the sink's own: the sample rings, the chunk's triangles
// and bookkeeping. For checking a grid against the machine before the run;
// kept in step with the mesher's buffers.
long marchingtets_cpu_memory_estimate(const marchingtet_pars& pars, const mt_cpu_options& options);

// The kernels' per-thread work done on the host, plainly: every cube sampled
// at its 15 points, for the virtual threads tbegin .. tend - 1 of the launch
// shape. tricount sets counts[t] and areacount areas[t] for each of those t;
// meshfill writes the triangles of those threads one after the other from
// triangles[0] on, so the caller passes the start of thread tbegin's slice.
void marchingtets_cpu_tricount(int tbegin, int tend, marchingtet_pars pars, int* counts);
void marchingtets_cpu_meshfill(int tbegin, int tend, marchingtet_pars pars, float* triangles);
void marchingtets_cpu_areacount(int tbegin, int tend, marchingtet_pars pars, float* areas);

}  // namespace fractallevelset
}  // namespace vyncuda
