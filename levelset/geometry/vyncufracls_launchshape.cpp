#include "vyncufracls_launchshape.hpp"

#include <cstdio>

#include "vyncufracls_error.hpp"

namespace vyncuda {
namespace fractallevelset {

bool mt_check_grid(const marchingtet_pars& pars, const char* caller) {
  if (!mt_counts_valid(pars)) {
    mt_notef(mt_note_error_out, "%s error: negative cube count (%d, %d, %d)\n", caller, pars.Nx, pars.Ny, pars.Nz);
    return false;
  }
  if (!mt_grid_launchable(pars)) {
    mt_notef(mt_note_error_out, "%s error: grid of %d x %d x %d cubes needs more than %ld blocks\n", caller, pars.Nx,
             pars.Ny, pars.Nz, mt_max_blocks);
    return false;
  }
  return true;
}

}  // namespace fractallevelset
}  // namespace vyncuda
