#include "vyncufracls_inputmain.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_runchecks.hpp"
#include "vyncu_workerpool.hpp"
#include "vyncufracls_options.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vynstring4_class.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

const char* const kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]";

double mib(long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Why the output could not be started, on standard error after the line the
// driver has always printed.
void explain_open_failure(const stl_streamwriter& writer, const char* path, int err) {
  switch (writer.file().refusal()) {
    case outputfile_isdirectory:
      fprintf(stderr, "inputmain error: %s is a directory; nothing was written\n", path);
      break;
    case outputfile_readonly:
      fprintf(stderr, "inputmain error: %s is read-only; it is left as it is\n", path);
      break;
    default:
      fprintf(stderr, "inputmain error: %s: %s\n", path, std::strerror(err));
      break;
  }
}

// Meshes into the STL writer, which formats the triangles as they come and
// never holds the whole mesh. The file is started first so that an
// unwritable target fails before the work; a failed run leaves whatever was
// at the path as it was.
int mesh_to_stl(const marchingtet_pars& mpars, mt_backend backend, const char* path, int nthreads) {
  stl_streamwriter writer(nthreads);
  if (writer.open(path) < 0) {
    const int err = errno;
    printf("inputmain error: could not open %s for writing.\n", path);
    explain_open_failure(writer, path, err);
    return mt_status_writefailed;
  }
  const int status = mt_mesh(mpars, backend, writer, nthreads);
  if (status >= 0) return mt_status_success;
  writer.abandon();
  if (status == mt_status_writefailed) {
    printf("inputmain error: could not write %s.\n", path);
    if (writer.write_error() != 0)
      fprintf(stderr, "inputmain error: %s: %s; whatever was there is left as it was\n", path,
              std::strerror(writer.write_error()));
  }
  return status;
}

// What can be known to fail before the output is touched: a grid the passes
// cannot run, and a run that needs more memory than the machine can give.
int check_run(const marchingtet_pars& mpars, mt_backend backend, int nthreads) {
  if (!mt_check_grid(mpars, "inputmain")) return mt_status_badcounts;
  const long need = mt_mesh_memory_estimate(mpars, backend, nthreads);
  const char* bound = "";
  const long have = mt_available_memory(&bound);
  if (have >= 0 && need > have) {
    fprintf(stderr,
            "inputmain error: out of memory: a grid of %d x %d x %d cubes needs about %.1f MiB, and the %s is "
            "%.1f MiB\n",
            mpars.Nx, mpars.Ny, mpars.Nz, mib(need), bound, mib(have));
    return mt_status_nomemory;
  }
  return mt_status_success;
}

int run(int argc, char** argv, mt_cmdline_options& options) {
  mt_fit_allocator_to_limits();  // before any worker thread starts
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

  // Naming the input as the output is a mistake on the command line: the
  // run would replace the parameters with a mesh.
  if (mt_same_file(argv[1], outpath.cstring)) {
    fprintf(stderr, "inputmain error: the output %s is the input file %s; refusing to overwrite it\n",
            outpath.cstring, argv[1]);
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
  options.choice.nthreads = mt_plan_threads(options.choice.nthreads, "inputmain");
  const int checked = check_run(mpars, backend, options.choice.nthreads);
  if (checked < 0) return checked;
  return mesh_to_stl(mpars, backend, outpath.cstring, options.choice.nthreads);
}

}  // namespace

int inputmain(int argc, char** argv) {
  mt_cmdline_options options;
  // Allocation and thread start-up fail by exceptions deep inside the run;
  // the writer's destructor has dropped the unfinished file by the time they
  // arrive here.
  try {
    return run(argc, argv, options);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "inputmain error: out of memory\n");
    return mt_status_nomemory;
  } catch (const std::system_error& e) {
    const int n = util::resolve_host_threads(options.choice.nthreads);
    fprintf(stderr, "inputmain error: could not start %d threads (%s)\n", n, e.what());
    return mt_status_nomemory;
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
