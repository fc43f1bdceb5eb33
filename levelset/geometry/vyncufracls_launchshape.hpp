// The launch shape of the meshing and area passes, derived from the cube
// count alone: blocks of 256 threads, each thread visiting about 16 cubes in
// a grid-stride loop. Written once here; every pass and every host
// counterpart that reproduces a pass's order takes it from this function.
#pragma once

#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

constexpr int mt_threads_per_block = 256;

// Blocks of a launch over N cubes, about 16 cubes per thread: the one
// place the formula is written.
constexpr long mt_block_count(long N) { return (N / mt_threads_per_block + 1) / 16 + 1; }

struct mt_launchshape {
  long ncubes;   // N = Nx * Ny * Nz, a 64-bit product
  int nblocks;   // B = (N / 256 + 1) / 16 + 1
  int nthreads;  // threads per block, 256
  long T;        // launched threads, 256 * B: also the stride of the loop
};

inline mt_launchshape mt_get_launchshape(const marchingtet_pars& pars) {
  mt_launchshape s;
  s.ncubes = static_cast<long>(pars.Nx) * static_cast<long>(pars.Ny) * static_cast<long>(pars.Nz);
  s.nblocks = static_cast<int>(mt_block_count(s.ncubes));
  s.nthreads = mt_threads_per_block;
  s.T = static_cast<long>(s.nblocks) * s.nthreads;
  return s;
}

// Counts below zero give no meaningful grid; the pipelines refuse them.
inline bool mt_counts_valid(const marchingtet_pars& pars) { return pars.Nx >= 0 && pars.Ny >= 0 && pars.Nz >= 0; }

// The thread index of a pass is a 32-bit unsigned and the block count an
// int, so a launch holds at most 2^31 threads: 8388608 blocks of 256.
constexpr long mt_max_blocks = 2147483648L / mt_threads_per_block;

// Whether the grid's launch shape is launchable at all. Checked before the
// shape is used, since B no longer fits an int beyond that.
inline bool mt_grid_launchable(const marchingtet_pars& pars) {
  const long N = static_cast<long>(pars.Nx) * static_cast<long>(pars.Ny) * static_cast<long>(pars.Nz);
  return mt_block_count(N) <= mt_max_blocks;
}

struct mt_error;  // vyncufracls_error.hpp

// The refusal of a grid the passes cannot run (mt_status_badcounts, its line
// on standard output with the caller as who); success for a grid they can run.
mt_error mt_grid_error(const marchingtet_pars& pars, const char* caller);

// The same for callers that pass on a bare status: notes the refusal's line
// and returns false; true for a grid the passes can run.
bool mt_check_grid(const marchingtet_pars& pars, const char* caller);

}  // namespace fractallevelset
}  // namespace vyncuda
