// What each path of a run holds at its peak, about, so that the check
// before a run refuses what cannot fit and lets through what can. One
// function per path; the run plan calls the one for the path it takes
// (mt_run_memory_estimate). Each is resident memory, within a factor of
// two of the measured peak on grids thin along any axis and on cubes
// (tests/tool/test_memory_estimates.cpp); the threads' stacks are address
// space on top, counted against an address-space limit.
//
// What grows with what:
// - every path: the program itself, about 9 MiB;
// - the soup host mesher: its samples and chunks in flight (its own
//   estimate, of which the passes in flight hold about twice), the ASCII
//   writer's blocks of text;
// - the GPU pipeline on the host runtime: its per-thread counts twice (host
//   and "device") and the copy-back staging twice;
// - the indexed mesher: two slabs' crossings, so the cubes of one slab
//   (the two sides across the longest axis, along which the slabs run)
//   times the share the surface passes through, and a batch of small slabs;
// - what holds the whole mesh, by the surface's size (from the share of cut
//   cubes): the welded STL and the simplifier keep every vertex, the
//   simplifier a piece of up to a million faces with meshoptimizer's tables,
//   3MF every vertex and face in lib3mf's model.
#pragma once

#include "vyncufracls_backend.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// The share of the grid's cubes that the surface passes through: the field
// at the 15 sample points of up to 2048 cubes spread evenly over the grid,
// with at most 256 iterations (tens of milliseconds at most); at least one
// cube in 2048.
double mt_surface_share(const marchingtet_pars& pars);

// The soup meshers' path (ASCII or binary STL) on the resolved backend.
long mt_memory_soup(const marchingtet_pars& pars, mt_backend resolved, mt_meshformat format, int threads);

// The welded path: the indexed mesher into the format's writer (an STL
// format: the welded STL; ascii_ply: text PLY), through the simplifier when
// simplify (whose round of pieces grows with the threads, as for
// resolve_host_threads).
long mt_memory_welded(const marchingtet_pars& pars, mt_meshformat format, bool simplify, bool ascii_ply,
                      int threads = 0);

// The address space of the run's threads' stacks: threads workers and the
// writer's own thread, each the size a new thread's stack gets.
long mt_memory_thread_stacks(int threads);

}  // namespace fractallevelset
}  // namespace vyncuda
