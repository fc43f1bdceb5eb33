#include "vyncufracls_inputmain.hpp"

#include <cstdio>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vynstring4_class.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

const char* const kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]";

// The host mesher writes the STL while it meshes, never holding the whole
// mesh; the file is the one meshing into a bag and saving it gives. The
// file is opened first so that an unwritable path fails before the work.
// A failed run leaves no file behind.
int stream_stl(const marchingtet_pars& mpars, const char* path, int nthreads) {
  stl_streamwriter writer(nthreads);
  if (writer.open(path) < 0) {
    printf("inputmain error: could not open %s for writing.\n", path);
    return inputmain_failure;
  }
  mt_cpu_options options;
  options.nthreads = nthreads;
  const int status = marchingtets_cpu(mpars, writer, options);
  if (status >= 0) return inputmain_success;
  writer.finish();
  std::remove(path);
  if (status == mt_status_writefailed) printf("inputmain error: could not write %s.\n", path);
  return inputmain_failure;
}

}  // namespace

int inputmain(int argc, char** argv) {
  // --backend, --threads and --help may stand anywhere; the positional
  // arguments keep their places among themselves.
  mt_cmdline_options options;
  if (mt_parse_cmdline_options(argc, argv, options, "inputmain") < 0) return inputmain_usage;
  if (options.help) {
    puts(kUsage);
    mt_print_cmdline_options();
    return inputmain_help;
  }

  vyn::vynstring outpath;
  inputpars ipars;
  marchingtet_pars mpars;

  // Chosen before the input argument is looked at.
  if (argc > 2)
    outpath = argv[2];
  else
    outpath = "./output.stl";

  if (argc < 2) {
    puts(kUsage);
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
  mt_set_backend_choice(options.choice);
  if (mt_resolve_backend(options.choice.backend) == mt_backend_cpu)
    return stream_stl(mpars, outpath.cstring, options.choice.nthreads);

  bagoftriangles bag;
  // The mesher prints its own line for every failure. A bag from a failed
  // run may be incomplete, so it is not written.
  if (mt_backend_mesh(mpars, &bag) < 0) return inputmain_failure;

  if (bag.save_stl(outpath.cstring) < 0) {
    printf("inputmain error: could not open %s for writing.\n", outpath.cstring);
    return inputmain_failure;
  }
  return inputmain_success;
}

int inputmain_exitstatus(int status) {
  if (status == inputmain_success || status == inputmain_help) return 0;
  if (status == inputmain_usage) return 2;
  return 1;
}

}  // namespace fractallevelset
}  // namespace vyncuda
