#include "vyncufracls_inputmain.hpp"

#include <cstdio>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_options.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vynmathutil25_threading.hpp"
#include "vynstring4_class.hpp"
#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

const char* const kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]";

// Meshes into the STL writer, which formats the triangles as they come and
// never holds the whole mesh. The file is started first so that an
// unwritable folder fails before the work; a failed run leaves whatever was
// at the path as it was.
int mesh_to_stl(const marchingtet_pars& mpars, mt_backend backend, const char* path, util::workerpool& pool) {
  stl_streamwriter writer(pool);
  if (writer.open(path) < 0) {
    printf("inputmain error: could not open %s for writing.\n", path);
    return mt_status_writefailed;
  }
  const int status = mt_mesh(mpars, backend, writer, pool);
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
  // --threads bounds the text library's threaded copies too, from the first.
  vyn::set_threaded_execute_limit(util::resolve_host_threads(options.choice.nthreads));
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
  // The run's threads, --threads of them: the STL writer's own thread,
  // which only writes, and one pool for the rest (the mesher, the writer's
  // formatting and the host runtime's launches). With a single thread the
  // pool is the calling thread and the writer's thread comes on top.
  const int nthreads = util::resolve_host_threads(options.choice.nthreads);
  util::workerpool pool(nthreads > 1 ? nthreads - 1 : 1);
  return mesh_to_stl(mpars, backend, outpath.cstring, pool);
}

}  // namespace fractallevelset
}  // namespace vyncuda
