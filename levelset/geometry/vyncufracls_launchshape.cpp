#include "vyncufracls_launchshape.hpp"

#include <cstdio>

#include "vyncufracls_error.hpp"

namespace vyncuda {
namespace fractallevelset {

mt_error mt_grid_error(const marchingtet_pars& pars, const char* caller) {
  char text[160];
  if (!mt_counts_valid(pars)) {
    std::snprintf(text, sizeof text, "negative cube count (%d, %d, %d)", pars.Nx, pars.Ny, pars.Nz);
    return mt_stdout_error(mt_status_badcounts, text, caller);
  }
  if (!mt_grid_launchable(pars)) {
    std::snprintf(text, sizeof text, "grid of %d x %d x %d cubes needs more than %ld blocks", pars.Nx, pars.Ny,
                  pars.Nz, mt_max_blocks);
    return mt_stdout_error(mt_status_badcounts, text, caller);
  }
  return mt_ok();
}

bool mt_check_grid(const marchingtet_pars& pars, const char* caller) {
  const mt_error e = mt_grid_error(pars, caller);
  mt_note_error_line(e, caller);
  return e.ok();
}

}  // namespace fractallevelset
}  // namespace vyncuda
