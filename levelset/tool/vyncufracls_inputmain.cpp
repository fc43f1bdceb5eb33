#include "vyncufracls_inputmain.hpp"

#include <cstdio>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_options.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vynstring4_class.hpp"
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#endif

namespace vyncuda {
namespace fractallevelset {

namespace {

const char* const kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]";

// Meshes into the STL writer, which formats the triangles as they come and
// never holds the whole mesh. The file is started first so that an
// unwritable folder fails before the work; a failed run leaves whatever was
// at the path as it was.
int mesh_to_stl(const marchingtet_pars& mpars, mt_backend backend, const char* path, int nthreads) {
#if defined(VYN_MPI)
  // Over several ranks every rank writes its share of the same file.
  if (mt_mpi_size() > 1) return mt_mpi_mesh_to_stl(mpars, backend, path, nthreads);
#endif
  stl_streamwriter writer(nthreads);
  if (writer.open(path) < 0) {
    printf("inputmain error: could not open %s for writing.\n", path);
    return mt_status_writefailed;
  }
  const int status = mt_mesh(mpars, backend, writer, nthreads);
  if (status >= 0) return mt_status_success;
  writer.abandon();
  if (status == mt_status_writefailed) printf("inputmain error: could not write %s.\n", path);
  return status;
}

}  // namespace

int inputmain(int argc, char** argv) {
  mt_cmdline_options options;
  if (mt_parse_cmdline_options(argc, argv, options, "inputmain", nullptr, mt_option_toolonly) < 0)
    return mt_status_usage;
  if (options.help) {
    puts(kUsage);
    mt_print_cmdline_options(mt_option_toolonly);
    return mt_status_help;
  }

  // Chosen before the input argument is looked at.
  vyn::vynstring outpath;
  if (argc > 2)
    outpath = argv[2];
  else
    outpath = "./output.stl";

  if (argc < 2) {
    puts(kUsage);
    return mt_status_usage;
  }

  inputpars ipars;
  if (parse_input(argv[1], &ipars) < 0) return mt_status_failed;

  // A negative count gives a grid outside the box and an invalid launch.
  if (ipars.Nx < 0 || ipars.Ny < 0 || ipars.Nz < 0) {
    printf("inputmain error: cube counts must not be negative (Nx = %d, Ny = %d, Nz = %d)\n", ipars.Nx, ipars.Ny,
           ipars.Nz);
    return mt_status_badcounts;
  }

  marchingtet_pars mpars;
  copy_to_marchingtet_pars(ipars, mpars);
  const mt_backend backend = mt_resolve_backend(options.choice.backend);
  return mesh_to_stl(mpars, backend, outpath.cstring, options.choice.nthreads);
}

}  // namespace fractallevelset
}  // namespace vyncuda
