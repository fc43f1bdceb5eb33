#include "vyncufracls_inputmain.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_basecut.hpp"
#include "vyncufracls_feedback.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_runchecks.hpp"
#include "vyncu_workerpool.hpp"
#include "vyncufracls_options.hpp"
#include "vyncufracls_parts.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_pngwriter.hpp"
#include "vyncufracls_previewsink.hpp"
#include "vyncufracls_progress.hpp"
#include "vyncufracls_scan.hpp"
#include "vyncufracls_simplify.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vyncufracls_teesink.hpp"
#include "vynmathutil25_threading.hpp"
#include "vynstring4_class.hpp"
#include "vyncu_workerpool.hpp"
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_mpiwelded.hpp"
#endif

namespace vyncuda {
namespace fractallevelset {

namespace {

const char* const kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]";

double mib(long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Why the output could not be started, on standard error after the line the
// driver has always printed.
void explain_open_failure(const outputfile* file, const char* path, int err) {
  switch (file != nullptr ? file->refusal() : outputfile_ok) {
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

// Meshes into an STL writer (ASCII or binary), which writes the triangles as
// they come and never holds the whole mesh. The file is started first so that an
// unwritable target fails before the work; a failed run leaves whatever was
// at the path as it was. The preview, when asked for, is drawn beside the
// writer from the same triangles. Progress and the summary go to standard
// error where progress shows (a terminal, or --progress) unless --quiet.
template <class Writer>
int mesh_to_soup(const marchingtet_pars& mpars, mt_backend backend, Writer& writer, const char* path,
                 const mt_cmdline_options& options, util::workerpool& pool) {
  const int nthreads = util::resolve_host_threads(options.choice.nthreads);
  progress_reporter reporter(progress_mode_for(fileno(stderr), options.progress, options.quiet), "inputmain");
  if (writer.open(path) < 0) {
    const int err = errno;
    printf("inputmain error: could not open %s for writing.\n", path);
    explain_open_failure(&writer.file(), path, err);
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
  const int status = mt_mesh(mpars, backend, observer, pool);
  reporter.stop();
  if (status < 0) {
    writer.abandon();
    if (status == mt_status_writefailed) {
      printf("inputmain error: could not write %s.\n", path);
      if (writer.write_error() != 0)
        fprintf(stderr, "inputmain error: %s: %s; whatever was there is left as it was\n", path,
                std::strerror(writer.write_error()));
    }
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

// The soup of the soup meshers as binary STL: the ASCII file's triangles.

// Default bisection steps of the indexed formats, chosen by measurement
// (bench_refine, default field at 125^3 and 200^3): from 4 steps on there is
// no float32 zero-area face and the smallest angles are as good as they get
// (more steps only add time: 1.5 times the unrefined run at 4, 2.3 at 8),
// and a vertex is within 1/16 of its edge of the true crossing; at 16 steps
// zero-area faces come back (neighbouring vertices within float spacing).
constexpr int default_indexed_refine = 4;

// The preview of a welded run: its file, opened before the work, and the
// faces drawn as triangles in the grid's box as the mesher scales it (a soup
// of the faces, which keeps the vertex positions the faces refer to).
struct welded_preview {
  outputfile file;
  std::unique_ptr<preview_trianglesink> canvas;
  std::unique_ptr<soup_meshsink> faces;

  int open(const marchingtet_pars& mpars, float scale, const mt_cmdline_options& o) {
    if (file.open(o.preview.c_str()) < 0) {
      fprintf(stderr, "inputmain error: could not open %s for writing.\n", o.preview.c_str());
      return mt_status_writefailed;
    }
    make_canvas(mpars, scale, o);
    return mt_status_success;
  }
  void make_canvas(const marchingtet_pars& mpars, float scale, const mt_cmdline_options& o) {
    const float a[3] = {mpars.xyz_min.x * scale, mpars.xyz_min.y * scale, mpars.xyz_min.z * scale};
    const float b[3] = {mpars.xyz_max.x * scale, mpars.xyz_max.y * scale, mpars.xyz_max.z * scale};
    const float lo[3] = {std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
    const float hi[3] = {std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])};
    canvas.reset(new preview_trianglesink(lo, hi, o.preview_size));
    faces.reset(new soup_meshsink(canvas.get()));
  }
  // After the run's sink is finished.
  int write(const mt_cmdline_options& o) {
    const std::vector<unsigned char> rgb = canvas->canvas().rgb();
    if (png_write_rgb(file, rgb.data(), o.preview_size, o.preview_size) < 0) {
      fprintf(stderr, "inputmain error: could not write %s.\n", o.preview.c_str());
      return mt_status_writefailed;
    }
    return mt_status_success;
  }
};

// What the command line asks of the welded mesher: the boundary (closed by
// default for the indexed formats), the bisection steps and the scale, which
// --size-mm fits to the box's largest side (given back in largest when asked).
mt_indexed_options indexed_options_for(const marchingtet_pars& mpars, const mt_cmdline_options& o,
                                       mt_meshformat format, float* largest = nullptr) {
  mt_indexed_options io;
  io.nthreads = o.choice.nthreads;
  io.closed = o.boundary >= 0 ? o.boundary == 1 : mt_meshformat_indexed(format);
  io.refine = o.refine >= 0 ? o.refine : default_indexed_refine;
  const cuvec3f side = mpars.xyz_max - mpars.xyz_min;
  const float l = std::max(std::fabs(side.x), std::max(std::fabs(side.y), std::fabs(side.z)));
  io.scale = o.scale;
  if (o.size_mm > 0.0f && l > 0.0f) io.scale = (o.size_mm / l) * o.scale;
  if (largest != nullptr) *largest = l;
  return io;
}

// The preview behind the printing stages, whose scale is known only when
// the last of them starts handing the mesh on: the canvas is made then.
class deferred_preview : public meshsink {
 public:
  deferred_preview(welded_preview& p, const marchingtet_pars& m, const mt_cmdline_options& o,
                   const spooled_meshsink& last)
      : p_(p), m_(m), o_(o), last_(last) {}
  int put_vertices(const float* xyz, long n) override { return make().put_vertices(xyz, n); }
  int put_faces(const uint32_t* f, long n) override { return make().put_faces(f, n); }
  int finish() override { return make().finish(); }

 private:
  meshsink& make() {
    if (!p_.faces) p_.make_canvas(m_, last_.applied_scale(), o_);
    return *p_.faces;
  }
  welded_preview& p_;
  const marchingtet_pars& m_;
  const mt_cmdline_options& o_;
  const spooled_meshsink& last_;
};

// The stages that make the mesh printable, between the mesher (and the
// simplifier) and the writer, in this order: the part filter (so that the
// lowest point is the kept body's, not a speck's), the base cut, the part
// filter again (a cut may leave a piece that only the dropped bottom held),
// and the size fit on the way out of the last of them, so that the size is
// that of what is written. Nothing moves a vertex after the cut and the fit:
// the base stays flat and the size exact.
struct printing_stages {
  std::unique_ptr<part_meshsink> parts, parts_after_base;
  std::unique_ptr<base_meshsink> base;
  std::unique_ptr<spooled_meshsink> fit_only;
  spooled_meshsink* last = nullptr;  // the one next to the writer

  // Whether any stage runs: the mesher then works in box units.
  static bool wanted(const mt_cmdline_options& o) {
    return o.keep_largest || o.min_part >= 0.0f || o.base > 0.0f || o.size_mm > 0.0f;
  }
  // The stages in front of out, returning the sink the mesher feeds.
  meshsink* build(meshsink* out, const mt_cmdline_options& o, const std::string& folder) {
    if (!wanted(o)) return out;
    mt_part_options po;
    po.keep_largest = o.keep_largest;
    po.min_part = o.min_part;
    const bool filter = o.keep_largest || o.min_part >= 0.0f;
    meshsink* sink = out;
    if (o.base > 0.0f) {
      if (filter) {
        parts_after_base.reset(new part_meshsink(sink, po, folder));
        sink = last = parts_after_base.get();
      }
      mt_base_options bo;
      bo.axis = o.build_axis;
      bo.height = o.base;
      bo.size = o.size_mm;
      base.reset(new base_meshsink(sink, bo, folder));
      sink = base.get();
      if (last == nullptr) last = base.get();
    }
    if (filter) {
      parts.reset(new part_meshsink(sink, po, folder));
      sink = parts.get();
      if (last == nullptr) last = parts.get();
    }
    if (last == nullptr) {
      fit_only.reset(new spooled_meshsink(sink, folder));
      sink = last = fit_only.get();
    }
    mt_fit_options fit;
    fit.size = o.size_mm;
    fit.factor = o.scale;
    last->set_fit(fit);
    return sink;
  }
  // What they did, on standard error.
  void report(const mt_cmdline_options& o) const {
    if (parts)
      fprintf(stderr, "inputmain: kept %ld of %ld bodies (%.2f%% of the volume), %ld of %ld cavities\n",
              parts->bodies_kept(), parts->bodies(), 100.0 * parts->volume_kept(), parts->cavities_kept(),
              parts->cavities());
    if (base)
      fprintf(stderr, "inputmain: base cut %.4g %s above the lowest point along %c, capped with %ld triangles\n",
              base->cut_height() * (o.size_mm > 0.0f ? last->applied_scale() / o.scale : 1.0f),
              o.size_mm > 0.0f ? "mm" : "box units", "xyz"[o.build_axis], base->cap_faces());
    if (parts_after_base && parts_after_base->bodies_kept() != parts_after_base->bodies())
      fprintf(stderr, "inputmain: the cut left %ld bodies; kept %ld\n", parts_after_base->bodies(),
              parts_after_base->bodies_kept());
  }
};

// The welded mesh of the indexed host mesher, written as the format asks:
// an indexed writer, or an STL writer fed face by face. Progress, the
// summary and the preview as mesh_to_soup has them, watching the faces just
// before the writer, after any simplification, so they show what is written.
int mesh_indexed(const marchingtet_pars& mpars, const mt_cmdline_options& o, mt_meshformat format, const char* path) {
  const bool indexed = mt_meshformat_indexed(format);
  float largest = 0.0f;
  mt_indexed_options io = indexed_options_for(mpars, o, format, &largest);
  // The printing stages size what they hand on; the mesher works in box units.
  if (printing_stages::wanted(o)) io.scale = 1.0f;

  std::unique_ptr<indexed_meshwriter> iw;
  std::unique_ptr<stl_streamwriter> asw;
  std::unique_ptr<stl_binarywriter> bsw;
  std::unique_ptr<soup_meshsink> soup;
  meshsink* sink = nullptr;
  int opened;
  if (indexed) {
    iw = mt_make_indexed_writer(format, o.ascii);
    opened = iw->open(path);
    sink = iw.get();
  } else if (format == mt_format_binary_stl) {
    bsw.reset(new stl_binarywriter());
    opened = bsw->open(path);
    soup.reset(new soup_meshsink(bsw.get()));
    sink = soup.get();
  } else {
    asw.reset(new stl_streamwriter(o.choice.nthreads));
    opened = asw->open(path);
    soup.reset(new soup_meshsink(asw.get()));
    sink = soup.get();
  }
  if (opened < 0) {
    const int err = errno;
    printf("inputmain error: could not open %s for writing.\n", path);
    explain_open_failure(nullptr, path, err);
    return mt_status_writefailed;
  }
  const auto abandon = [&] {
    if (iw) iw->abandon();
    if (asw) asw->abandon();
    if (bsw) bsw->abandon();
  };
  tee_meshsink sinks;
  sinks.add(sink);
  welded_preview preview;
  printing_stages stages;
  if (!o.preview.empty()) {
    if (preview.open(mpars, io.scale, o) < 0) {
      abandon();
      return mt_status_writefailed;
    }
    if (!printing_stages::wanted(o)) sinks.add(preview.faces.get());
  }
  progress_reporter reporter(progress_mode_for(fileno(stderr), o.progress, o.quiet), "inputmain");
  // Only the STL writers know their size as they go.
  if (asw) reporter.set_bytes_source([&asw] { return asw->bytes_written(); });
  if (bsw) reporter.set_bytes_source([&bsw] { return bsw->bytes_written(); });
  observer_meshsink observer(sinks, reporter);
  sink = stages.build(&observer, o, mt_folder_of(path));
  std::unique_ptr<deferred_preview> later_preview;
  if (!o.preview.empty() && stages.last != nullptr) {
    preview.canvas.reset();
    preview.faces.reset();
    later_preview.reset(new deferred_preview(preview, mpars, o, *stages.last));
    sinks.add(later_preview.get());
  }
  std::unique_ptr<simplify_meshsink> simp;
  if (o.simplify > 0.0f || o.simplify_error >= 0.0f) {
    mt_simplify_options so;
    so.ratio = o.simplify > 0.0f ? o.simplify : 1.0f;
    so.error = o.simplify_error;
    so.extent = largest * io.scale;
    simp.reset(new simplify_meshsink(sink, so));
    sink = simp.get();
  }
  const int status = mt_mesh_indexed(mpars, io, *sink);
  reporter.stop();
  if (status >= 0) {
    if (simp)
      fprintf(stderr, "inputmain: simplified %ld triangles to %ld\n", simp->faces_in(), simp->faces_out());
    stages.report(o);
    if (preview.canvas && preview.write(o) < 0) return mt_status_writefailed;
    if (reporter.mode() != progress_off) {
      mt_run_summary s = mt_summarize(observer, path, mt_backend_cpu, o.choice.nthreads, reporter.elapsed());
      s.preview = o.preview;
      s.preview_size = o.preview_size;
      fputs(mt_summary_text("inputmain", s).c_str(), stderr);
    }
    return mt_status_success;
  }
  abandon();
  if (status == mt_status_writefailed) printf("inputmain error: could not write %s.\n", path);
  if (stages.base && !stages.base->error().empty())
    fprintf(stderr, "inputmain error: --base: %s; nothing was written\n", stages.base->error().c_str());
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
  // --threads bounds the text library's threaded copies too, from the first.
  vyn::set_threaded_execute_limit(util::resolve_host_threads(options.choice.nthreads));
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
  // The STL formats come from the soup meshers unless an option of the
  // welded mesh asks otherwise; PLY, OBJ and 3MF always are welded.
  // --print S: the largest body on a 1 mm base, S millimetres, as 3MF for a
  // .3mf name and binary STL otherwise (or as --format says).
  if (options.print_mm > 0.0f) {
    options.keep_largest = true;
    if (!(options.base > 0.0f)) options.base = 1.0f;
    options.size_mm = options.print_mm;
    if (!options.format_given) {
      options.format = mt_meshformat_of_path(outpath.cstring) == mt_format_3mf ? mt_format_3mf : mt_format_binary_stl;
      options.format_given = true;
    }
  }
  const mt_meshformat format = options.format_given ? options.format : mt_meshformat_of_path(outpath.cstring);
  const bool welded = mt_meshformat_indexed(format) || options.boundary >= 0 || options.refine >= 0 ||
                      options.simplify > 0.0f || options.simplify_error >= 0.0f || options.size_mm > 0.0f ||
                      options.scale_given || options.keep_largest || options.min_part >= 0.0f ||
                      options.base > 0.0f;
  if (options.ascii && format != mt_format_ply) fprintf(stderr, "inputmain warning: --ascii applies to PLY only\n");
  options.choice.nthreads = mt_plan_threads(options.choice.nthreads, "inputmain");
  const int checked = check_run(mpars, welded ? mt_backend_cpu : backend, options.choice.nthreads);
  if (checked < 0) return checked;
  // The welding needs each crossing's edge, which the GPU pipeline does not
  // return: the welded mesh is always made by the host mesher.
  if (welded && backend == mt_backend_gpu)
    fprintf(stderr, "inputmain: %s is welded on the host mesher; --backend gpu does not apply to it\n",
            mt_meshformat_name(format));
#if defined(VYN_MPI)
  // Over several ranks every rank meshes its share of the launch order and
  // writes it into the same file; the other outputs need one process yet.
  // The welded formats run over the ranks by slabs, with the options
  // mesh_indexed gives the mesher.
  if (mt_mpi_size() > 1) {
    if (welded) {
      // The welded preview and simplification need the whole mesh yet.
      if (!options.preview.empty()) return mt_mpi_single_process_only("inputmain", "--preview");
      if (options.simplify > 0.0f || options.simplify_error >= 0.0f)
        return mt_mpi_single_process_only("inputmain", "--simplify");
      if (options.keep_largest || options.min_part >= 0.0f)
        return mt_mpi_single_process_only("inputmain", options.keep_largest ? "--keep-largest" : "--min-part");
      if (options.base > 0.0f) return mt_mpi_single_process_only("inputmain", "--base");
      mt_indexed_options io = indexed_options_for(mpars, options, format);
      if (options.size_mm <= 0.0f)
        return mt_mpi_mesh_welded(mpars, io, format, options.ascii, outpath.cstring);
      // Sized as one process sizes it: the whole mesh's largest extent.
      io.scale = 1.0f;
      mt_fit_options fit;
      fit.size = options.size_mm;
      fit.factor = options.scale;
      return mt_mpi_mesh_welded(mpars, io, format, options.ascii, outpath.cstring, nullptr, &fit);
    }
    mt_mpi_stl_options mo;
    mo.nthreads = options.choice.nthreads;
    mo.format = format;
    mo.preview = options.preview;
    mo.preview_size = options.preview_size;
    return mt_mpi_mesh_to_stl(mpars, backend, outpath.cstring, mo);
  }
#endif
  if (!welded) {
    // The run's threads: one pool of --threads workers for all the work
    // (the mesher, the writer's formatting and the host runtime's launches),
    // and the STL writer's own thread on top, which only hands text to the
    // file and mostly waits on it; counting it among the workers left one
    // core in every --threads idle for most of the run.
    const int nthreads = util::resolve_host_threads(options.choice.nthreads);
    util::workerpool pool(nthreads);
    if (format == mt_format_binary_stl) {
      stl_binarywriter writer;
      return mesh_to_soup(mpars, backend, writer, outpath.cstring, options, pool);
    }
    stl_streamwriter writer(pool);
    return mesh_to_soup(mpars, backend, writer, outpath.cstring, options, pool);
  }
  return mesh_indexed(mpars, options, format, outpath.cstring);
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
