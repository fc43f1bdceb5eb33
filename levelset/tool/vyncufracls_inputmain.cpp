#include "vyncufracls_inputmain.hpp"

#include <cstdio>
#include <memory>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_feedback.hpp"
#include "vyncufracls_options.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_pngwriter.hpp"
#include "vyncufracls_previewsink.hpp"
#include "vyncufracls_progress.hpp"
#include "vyncufracls_scan.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vyncufracls_teesink.hpp"
#include "vynstring4_class.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

const char* const kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]";

// Meshes into the STL writer, which formats the triangles as they come and
// never holds the whole mesh. The file is started first so that an
// unwritable folder fails before the work; a failed run leaves whatever was
// at the path as it was. The preview, when asked for, is drawn beside the
// writer from the same triangles. Progress and the summary go to standard
// error where progress shows (a terminal, or --progress) unless --quiet.
int mesh_to_stl(const marchingtet_pars& mpars, mt_backend backend, const char* path,
                const mt_cmdline_options& options) {
  const int nthreads = options.choice.nthreads;
  progress_reporter reporter(progress_mode_for(fileno(stderr), options.progress, options.quiet), "inputmain");
  stl_streamwriter writer(nthreads);
  if (writer.open(path) < 0) {
    printf("inputmain error: could not open %s for writing.\n", path);
    return mt_status_writefailed;
  }
  tee_trianglesink sinks;
  sinks.add(&writer);
  outputfile previewfile;
  std::unique_ptr<preview_trianglesink> preview;
  if (!options.preview.empty()) {
    if (previewfile.open(options.preview.c_str()) < 0) {
      fprintf(stderr, "inputmain error: could not open %s for writing.\n", options.preview.c_str());
      writer.abandon();
      return mt_status_writefailed;
    }
    const float lo[3] = {mpars.xyz_min.x, mpars.xyz_min.y, mpars.xyz_min.z};
    const float hi[3] = {mpars.xyz_max.x, mpars.xyz_max.y, mpars.xyz_max.z};
    preview.reset(new preview_trianglesink(lo, hi, options.preview_size));
    sinks.add(preview.get());
  }
  reporter.set_bytes_source([&writer] { return writer.bytes_written(); });
  observer_trianglesink observer(sinks, reporter);
  const int status = mt_mesh(mpars, backend, observer, nthreads);
  reporter.stop();
  if (status < 0) {
    writer.abandon();
    if (status == mt_status_writefailed) printf("inputmain error: could not write %s.\n", path);
    return status;
  }
  if (preview) {
    const std::vector<unsigned char> rgb = preview->canvas().rgb();
    if (png_write_rgb(previewfile, rgb.data(), options.preview_size, options.preview_size) < 0) {
      fprintf(stderr, "inputmain error: could not write %s.\n", options.preview.c_str());
      return mt_status_writefailed;
    }
  }
  if (reporter.mode() != progress_off) {
    mt_run_summary s = mt_summarize(observer, path, backend, nthreads, reporter.elapsed());
    s.preview = options.preview;
    s.preview_size = options.preview_size;
    fputs(mt_summary_text("inputmain", s).c_str(), stderr);
  }
  return mt_status_success;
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
  if (options.version) {
    fputs(mt_version_text().c_str(), stderr);
    return mt_status_help;
  }
  if (options.scan) return scanmain(argc, argv, options);
  if (!options.scan_iterations.empty() || !options.scan_sizes.empty()) {
    fputs("inputmain error: --scan-iterations and --scan-sizes need --scan PREFIX\n", stderr);
    return mt_status_usage;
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
  return mesh_to_stl(mpars, backend, outpath.cstring, options);
}

}  // namespace fractallevelset
}  // namespace vyncuda
