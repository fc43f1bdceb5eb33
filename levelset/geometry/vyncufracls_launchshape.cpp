/*
 * Vets a grid's cube counts in two steps, printing the caller's name and the counts to stdout on
 * the first failure.
 */
#include "vyncufracls_launchshape.hpp"

#include <cstdio>

namespace vyncuda {
namespace fractallevelset {

bool mt_check_grid(const marchingtet_pars& pars, const char* caller) {
  if (!mt_counts_valid(pars)) {
    printf("%s error: negative cube count (%d, %d, %d)\n", caller, pars.Nx, pars.Ny, pars.Nz);
    return false;
  }
  // Runs only on counts that passed the first test, so each refusal prints one message.
  if (!mt_grid_launchable(pars)) {
    printf("%s error: grid of %d x %d x %d cubes needs more than %ld blocks\n", caller, pars.Nx, pars.Ny, pars.Nz,
           mt_max_blocks);
    return false;
  }
  return true;
}

}  // namespace fractallevelset
}  // namespace vyncuda
