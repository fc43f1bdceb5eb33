#include "vyncufracls_inputmain.hpp"

#include <cstdio>

#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vynstring4_class.hpp"

namespace vyncuda {
namespace fractallevelset {

int inputmain(int argc, char** argv) {
  vyn::vynstring outpath;
  inputpars ipars;
  marchingtet_pars mpars;

  // Chosen before the input argument is looked at.
  if (argc > 2)
    outpath = argv[2];
  else
    outpath = "./output.stl";

  if (argc < 2) {
    puts("useage: (execname) [inputfile.inp] [optional outputfile.stl]");
    return inputmain_usage;
  }

  if (parse_input(argv[1], &ipars) < 0) return inputmain_failure;

  // A negative count gives a grid outside the box and an invalid launch.
  if (ipars.Nx < 0 || ipars.Ny < 0 || ipars.Nz < 0) {
    printf("inputmain error: cube counts must not be negative (Nx = %d, Ny = %d, Nz = %d)\n", ipars.Nx, ipars.Ny,
           ipars.Nz);
    return inputmain_failure;
  }

  copy_to_marchingtet_pars(ipars, mpars);
  bagoftriangles bag;
  // The mesher prints its own line for every failure. A bag from a failed
  // run may be incomplete, so it is not written.
  if (marchingtets_gpu(mpars, &bag) < 0) return inputmain_failure;

  if (bag.save_stl(outpath.cstring) < 0) {
    printf("inputmain error: could not open %s for writing.\n", outpath.cstring);
    return inputmain_failure;
  }
  return inputmain_success;
}

int inputmain_exitstatus(int status) {
  if (status == inputmain_success) return 0;
  if (status == inputmain_usage) return 2;
  return 1;
}

}  // namespace fractallevelset
}  // namespace vyncuda
