#include "vyncufracls_driver.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_console.hpp"
#include "vyncufracls_feedback.hpp"
#include "vyncufracls_basecut.hpp"
#include "vyncufracls_gltfwriter.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshspool.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_parts.hpp"
#include "vyncufracls_outputset.hpp"
#include "vyncufracls_pngwriter.hpp"
#include "vyncufracls_previewsink.hpp"
#include "vyncufracls_progress.hpp"
#include "vyncufracls_simplify.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vyncufracls_teesink.hpp"
#include "vyncufracls_vertexattributes.hpp"
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_mpiwelded.hpp"
#endif

namespace vyncuda {
namespace fractallevelset {

namespace {

// A preview sink behind the printing stages: the canvas is made when the
// last of them starts handing the mesh on, at its scale, so this forwards
// to whichever sink is there by then.
class deferred_meshsink : public meshsink {
 public:
  explicit deferred_meshsink(std::function<meshsink*()> get) : get_(std::move(get)) {}
  int put_vertices(const float* xyz, long n) override { return get_()->put_vertices(xyz, n); }
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override {
    return get_()->put_vertices_with(xyz, a, n);
  }
  int put_faces(const uint32_t* f, long n) override { return get_()->put_faces(f, n); }
  int finish() override { return get_()->finish(); }

 private:
  std::function<meshsink*()> get_;
};

double mib(long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The run's parameters as the viewer page lists them.
std::vector<std::pair<std::string, std::string>> page_parameters(const mt_run_plan& plan) {
  const marchingtet_pars& p = plan.pars;
  const mt_attribute_options& a = plan.attribute_options;
  char b[160];
  std::vector<std::pair<std::string, std::string>> out;
  std::snprintf(b, sizeof b, "(%g, %g, %g) to (%g, %g, %g)", p.xyz_min.x, p.xyz_min.y, p.xyz_min.z, p.xyz_max.x,
                p.xyz_max.y, p.xyz_max.z);
  out.emplace_back("box", b);
  std::snprintf(b, sizeof b, "%d x %d x %d", p.Nx, p.Ny, p.Nz);
  out.emplace_back("cubes", b);
  std::snprintf(b, sizeof b, "%d", p.functionpars.fractaliter);
  out.emplace_back("iterations", b);
  std::snprintf(b, sizeof b, "%g", p.functionpars.threshold);
  out.emplace_back("threshold", b);
  std::snprintf(b, sizeof b, "%g", p.functionpars.freezethresh);
  out.emplace_back("escape radius", b);
  if (plan.fit && plan.fit_options.size > 0.0f)
    std::snprintf(b, sizeof b, "%g mm (the largest extent)", plan.fit_options.size * plan.fit_options.factor);
  else
    std::snprintf(b, sizeof b, "%g mm (the box's largest side)", plan.largest_side * plan.indexed.scale);
  out.emplace_back("size", b);
  std::string c = mt_color_mode_name(a.color);
  if (a.color == mt_color_height) c += std::string(" along ") + static_cast<char>('x' + a.axis);
  if (a.color != mt_color_none) c += std::string(", ") + mt_palette_name(a.palette);
  out.emplace_back("colour", c);
  out.emplace_back("normals", a.normals ? "area-weighted" : "none (flat shading)");
  return out;
}

// The line a page too large to open gets.
void explain_page_refusal(const std::string& path, long bytes) {
  fprintf(stderr,
          "inputmain error: %s would embed a %.1f MiB model; a page embeds at most %.0f MiB (a coarser grid or "
          "--simplify makes it smaller); nothing was written\n",
          path.c_str(), mib(bytes), mib(mt_viewer_max_glb_bytes));
}

// The run's chain of sinks, built once by open() in the order the mesh
// flows through it; the mesher is handed its head: triangles() for the
// soup meshers, mesh() for the welded one.
class sink_chain {
 public:
  sink_chain(const mt_run_plan& plan, util::workerpool& pool, progress_reporter& reporter)
      : plan_(plan), pool_(pool), reporter_(reporter) {}

  // Opens the writer and then the preview, so that an unwritable target
  // fails before any work, and links the stages. Prints why it could not;
  // mt_status_success or mt_status_writefailed, with nothing written.
  int open() {
    const char* path = plan_.output.c_str();
    if (open_writer(path) < 0) {
      const int err = errno;
      printf("inputmain error: could not open %s for writing.\n", path);
      mt_print_error(mt_output_refusal(path, err), "inputmain");
      return mt_status_writefailed;
    }
    if (!plan_.viewer.empty()) {
      page_.reset(new html_meshwriter());
      page_->set_attributes(plan_.attributes);
      page_->set_parameters(page_parameters(plan_));
      if (page_->open(plan_.viewer.c_str()) < 0) {
        const int err = errno;
        fprintf(stderr, "inputmain error: could not open %s for writing.\n", plan_.viewer.c_str());
        mt_print_error(mt_output_refusal(plan_.viewer.c_str(), err), "inputmain");
        abandon();
        return mt_status_writefailed;
      }
    }
    if (!plan_.preview.empty() && open_preview() < 0) {
      fprintf(stderr, "inputmain error: could not open %s for writing.\n", plan_.preview.c_str());
      abandon();
      return mt_status_writefailed;
    }
    // Only the STL writers know their size as they go.
    if (ascii_) reporter_.set_bytes_source([this] { return ascii_->bytes_written(); });
    if (binary_) reporter_.set_bytes_source([this] { return binary_->bytes_written(); });
    link(indexed_ ? static_cast<meshsink*>(indexed_.get()) : soup_.get(), soup_writer());
    return mt_status_success;
  }

  // The caller's own end of the chain in place of the writer and the
  // preview (the Python module's arrays), behind the same stages.
  void open_into(trianglesink* triangles, meshsink* mesh) { link(mesh, triangles); }

  trianglesink& triangles() { return *tobserver_; }
  meshsink& mesh() { return *head_; }

  // After the mesher has failed: the output and the preview stay as they were.
  void abandon() {
    if (indexed_) indexed_->abandon();
    if (ascii_) ascii_->abandon();
    if (binary_) binary_->abandon();
    if (page_) page_->abandon();
    previewfile_.abandon();
  }
  // A page (the output or the one beside it) that refused a model too large
  // to open: says so in one line; false when there was none.
  bool explain_page_refusal() const {
    for (const html_meshwriter* w : {output_page(), page_.get()}) {
      if (w == nullptr || w->refused_bytes() <= 0) continue;
      fractallevelset::explain_page_refusal(w == page_.get() ? plan_.viewer : plan_.output, w->refused_bytes());
      return true;
    }
    return false;
  }
  // Why the writer's write failed, where it knows: its file and the
  // system's reason, as the writer's sink says it.
  mt_error write_failure() const {
    if (indexed_) return indexed_->sink_error();
    if (ascii_) return ascii_->sink_error();
    if (binary_) return binary_->sink_error();
    return mt_ok();
  }
  const simplify_meshsink* simplifier() const { return simplifier_.get(); }

  // What the printing stages did, on standard error.
  void report_printing() const {
    if (parts_)
      fprintf(stderr, "inputmain: kept %ld of %ld bodies (%.2f%% of the volume), %ld of %ld cavities\n",
              parts_->bodies_kept(), parts_->bodies(), 100.0 * parts_->volume_kept(), parts_->cavities_kept(),
              parts_->cavities());
    if (base_) {
      const bool mm = plan_.fit_options.size > 0.0f;
      fprintf(stderr, "inputmain: base cut %.4g %s above the lowest point along %c, capped with %ld triangles\n",
              base_->cut_height() * (mm ? last_->applied_scale() / plan_.fit_options.factor : 1.0f),
              mm ? "mm" : "box units", "xyz"[plan_.base_options.axis], base_->cap_faces());
    }
    if (parts_after_base_ && parts_after_base_->bodies_kept() != parts_after_base_->bodies())
      fprintf(stderr, "inputmain: the cut left %ld bodies; kept %ld\n", parts_after_base_->bodies(),
              parts_after_base_->bodies_kept());
  }
  // Why the base could not be cut, after the mesher failed; empty otherwise.
  std::string base_error() const { return base_ ? base_->error() : std::string(); }

  // After the mesh is complete: the picture, the run's last file, with
  // which both are put in place (outs), or neither. Prints why it could not.
  int write_preview(const outputset& outs) {
    if (!canvas_ && !preview_colours_) return mt_status_success;
    const std::vector<unsigned char> rgb = canvas_ ? canvas_->canvas().rgb() : preview_colours_->canvas().rgb();
    if (png_write_rgb(previewfile_, rgb.data(), plan_.preview_size, plan_.preview_size) < 0) {
      const int err = errno;
      fprintf(stderr, "inputmain error: could not write %s.\n", plan_.preview.c_str());
      // The rename that failed, when it was not the picture's own write.
      if (!outs.failed().empty())
        fprintf(stderr, "inputmain error: %s: %s; whatever was there is left as it was\n", outs.failed().c_str(),
                std::strerror(err));
      for (const std::string& p : outs.put_back_failed())
        fprintf(stderr, "inputmain error: %s is already the new file and could not be put back\n", p.c_str());
      return mt_status_writefailed;
    }
    return mt_status_success;
  }

  // The preview alone, for the ranks' run: the canvas, and the picture's
  // file where with_file (rank 0). mt_status_success, or
  // mt_status_writefailed with errno set.
  int open_preview_canvas(bool with_file) {
    const int opened = with_file ? previewfile_.open(plan_.preview.c_str()) : 0;
    const int err = errno;
    make_canvas(1.0f);
    errno = err;
    return opened < 0 ? mt_status_writefailed : mt_status_success;
  }
  preview_trianglesink* canvas() { return canvas_.get(); }
  outputfile& preview_file() { return previewfile_; }

  mt_run_summary summary(double seconds) const {
    const char* path = plan_.output.c_str();
    const sink_watch& seen = plan_.welded ? static_cast<const sink_watch&>(*mobserver_) : *tobserver_;
    mt_run_summary s = mt_summarize(seen, path, plan_.backend, plan_.threads, seconds);
    s.preview = plan_.preview;
    s.preview_size = plan_.preview_size;
    return s;
  }

 private:
  // The format's writer: an STL writer (fed the welded mesh's faces as
  // triangles when welded) or an indexed writer. 1, or negative with errno
  // set.
  int open_writer(const char* path) {
    if (plan_.welded && mt_meshformat_indexed(plan_.format)) {
      indexed_ = mt_make_indexed_writer(plan_.format, plan_.ascii_ply);
      indexed_->set_attributes(plan_.attributes);
      if (html_meshwriter* page = output_page()) page->set_parameters(page_parameters(plan_));
      return indexed_->open(path);
    }
    int opened;
    if (plan_.format == mt_format_binary_stl) {
      binary_.reset(new stl_binarywriter());
      opened = binary_->open(path);
    } else {
      ascii_.reset(new stl_streamwriter(pool_));
      opened = ascii_->open(path);
    }
    if (plan_.welded) soup_.reset(new soup_meshsink(soup_writer()));
    return opened;
  }
  // The stages in front of the chain's end: mesh for a welded plan,
  // triangles for a soup one.
  void link(meshsink* mesh, trianglesink* triangles) {
    if (plan_.welded) {
      mtee_.add(mesh);
      if (page_) mtee_.add(page_.get());
      mobserver_.reset(new observer_meshsink(mtee_, reporter_));
      meshsink* next = mobserver_.get();
      // Colours and normals last, just before the writers, so that every
      // filter before them (the simplifier, the printing stages) passes
      // plain vertices.
      if (plan_.attributes != 0) {
        attributes_.reset(new attribute_meshsink(next, plan_.attribute_options, pool_));
        attributes_->on_range = [this](float lo, float hi) { state_range(lo, hi); };
        next = attributes_.get();
      }
      next = open_printing(next);
      if (last_ == nullptr) {
        if (preview_faces_) mtee_.add(preview_faces_.get());
        if (preview_colours_) mtee_.add(preview_colours_.get());
      } else {
        // The printing stages scale on the way out: the colours' field
        // points and the preview's box follow their scale.
        last_->on_begin = [this](float s) {
          if (attributes_) attributes_->set_scale(s);
          if (canvas_ || preview_colours_) make_canvas(s);
        };
        if (preview_faces_) {
          later_faces_.reset(new deferred_meshsink([this] { return static_cast<meshsink*>(preview_faces_.get()); }));
          mtee_.add(later_faces_.get());
        }
        if (preview_colours_) {
          later_colours_.reset(
              new deferred_meshsink([this] { return static_cast<meshsink*>(preview_colours_.get()); }));
          mtee_.add(later_colours_.get());
        }
      }
      if (plan_.simplify) {
        // Rounds are simplified beside the mesher, on a pool the size of
        // the run's that works in the turns the mesher leaves.
        mt_simplify_options so = plan_.simplify_options;
        so.pool = &pool_;
        simplifier_.reset(new simplify_meshsink(next, so));
      }
      head_ = simplifier_ ? static_cast<meshsink*>(simplifier_.get()) : next;
    } else {
      ttee_.add(triangles);
      if (canvas_) ttee_.add(canvas_.get());
      tobserver_.reset(new observer_trianglesink(ttee_, reporter_));
    }
  }

  trianglesink* soup_writer() {
    return ascii_ ? static_cast<trianglesink*>(ascii_.get()) : static_cast<trianglesink*>(binary_.get());
  }

  // The printing stages in front of out (see mt_run_plan), the fit on the
  // way out of the last of them; returns the sink they take the mesh at.
  // Their scratch files go beside the target.
  meshsink* open_printing(meshsink* out) {
    if (!plan_.fit) return out;
    const std::string folder = mt_folder_of(plan_.output);
    meshsink* sink = out;
    if (plan_.base) {
      if (plan_.filter_parts) {
        parts_after_base_.reset(new part_meshsink(sink, plan_.parts, folder));
        sink = last_ = parts_after_base_.get();
      }
      base_.reset(new base_meshsink(sink, plan_.base_options, folder));
      sink = base_.get();
      if (last_ == nullptr) last_ = base_.get();
    }
    if (plan_.filter_parts) {
      parts_.reset(new part_meshsink(sink, plan_.parts, folder));
      sink = parts_.get();
      if (last_ == nullptr) last_ = parts_.get();
    }
    if (last_ == nullptr) {
      fit_only_.reset(new spooled_meshsink(sink, folder));
      sink = last_ = fit_only_.get();
    }
    last_->set_fit(plan_.fit_options);
    return sink;
  }

  // The picture of the triangles in the grid's box as the mesher scales it.
  int open_preview() {
    if (previewfile_.open(plan_.preview.c_str()) < 0) return mt_status_writefailed;
    make_canvas(plan_.welded ? plan_.indexed.scale : 1.0f);
    return mt_status_success;
  }
  // The canvas of the box scaled by s (the welded mesh's scale).
  void make_canvas(float s) {
    const marchingtet_pars& p = plan_.pars;
    float lo[3] = {p.xyz_min.x, p.xyz_min.y, p.xyz_min.z};
    float hi[3] = {p.xyz_max.x, p.xyz_max.y, p.xyz_max.z};
    if (plan_.welded) {
      // The welded mesh is scaled, and a scale may turn the box over.
      for (int k = 0; k < 3; k++) {
        const float a = lo[k] * s, b = hi[k] * s;
        lo[k] = std::min(a, b);
        hi[k] = std::max(a, b);
      }
    }
    if (plan_.welded && (plan_.attributes & mt_attr_color)) {
      // In the mesh's colours, from the faces and their vertices' colours.
      preview_colours_.reset(new colour_preview_meshsink(lo, hi, plan_.preview_size));
      return;
    }
    canvas_.reset(new preview_trianglesink(lo, hi, plan_.preview_size));
    if (plan_.welded) preview_faces_.reset(new soup_meshsink(canvas_.get()));
  }

  // The output's writer when the output is the page.
  html_meshwriter* output_page() const {
    return plan_.format == mt_format_html ? static_cast<html_meshwriter*>(indexed_.get()) : nullptr;
  }
  // The colour range, once the stage knows it, among the pages' parameters.
  void state_range(float lo, float hi) {
    char b[96];
    if (lo > hi)
      std::snprintf(b, sizeof b, "none (no vertex)");
    else
      std::snprintf(b, sizeof b, "%g to %g%s", lo, hi, plan_.color_range_given ? "" : " (the mesh's own)");
    for (html_meshwriter* w : {output_page(), page_.get()}) {
      if (w == nullptr) continue;
      std::vector<std::pair<std::string, std::string>> p = w->parameters();
      p.emplace_back("colour range", b);
      w->set_parameters(p);
    }
  }

  const mt_run_plan& plan_;
  util::workerpool& pool_;
  progress_reporter& reporter_;
  // The writer: one of these.
  std::unique_ptr<stl_streamwriter> ascii_;
  std::unique_ptr<stl_binarywriter> binary_;
  std::unique_ptr<indexed_meshwriter> indexed_;
  std::unique_ptr<soup_meshsink> soup_;  // the welded mesh's faces for an STL writer
  // The preview.
  outputfile previewfile_;
  std::unique_ptr<preview_trianglesink> canvas_;
  std::unique_ptr<soup_meshsink> preview_faces_;  // the welded mesh's faces for the canvas
  std::unique_ptr<colour_preview_meshsink> preview_colours_;  // instead of the two above, with colours
  // The page beside the output (--viewer).
  std::unique_ptr<html_meshwriter> page_;
  // The links.
  tee_trianglesink ttee_;
  tee_meshsink mtee_;
  std::unique_ptr<observer_trianglesink> tobserver_;
  std::unique_ptr<observer_meshsink> mobserver_;
  std::unique_ptr<simplify_meshsink> simplifier_;
  std::unique_ptr<attribute_meshsink> attributes_;
  // The printing stages; last_ is the one next to the writer.
  std::unique_ptr<part_meshsink> parts_, parts_after_base_;
  std::unique_ptr<base_meshsink> base_;
  std::unique_ptr<spooled_meshsink> fit_only_;
  spooled_meshsink* last_ = nullptr;
  std::unique_ptr<deferred_meshsink> later_faces_, later_colours_;
  meshsink* head_ = nullptr;  // where the welded mesh enters
};

#if defined(VYN_MPI)
bool ranks_join(const mt_run_plan& plan);
int drive_ranks_joined(const mt_run_plan& plan, const outputset& outs);

// The ranks strategy: every rank meshes its share of the launch order (the
// soup formats) or of the slabs (the welded ones) into the one shared file.
int drive_ranks(const mt_run_plan& plan, const outputset& outs) {
  if (plan.welded) {
    if (ranks_join(plan)) return drive_ranks_joined(plan, outs);
    mt_indexed_options io = plan.indexed;
    io.nthreads = plan.threads;
    return mt_mpi_mesh_welded(plan.pars, io, plan.format, plan.ascii_ply, plan.output.c_str(), nullptr,
                              plan.fit ? &plan.fit_options : nullptr);
  }
  // The run's pool and the chain's preview: every rank draws its pieces,
  // rank 0 alone holds the picture's file.
  util::workerpool pool(plan.threads);
  progress_reporter reporter(progress_off, plan.caller);
  sink_chain chain(plan, pool, reporter);
  mt_mpi_stl_options mo;
  mo.nthreads = plan.threads;
  mo.pool = &pool;
  mo.format = plan.format;
  if (!plan.preview.empty()) {
    const bool rank0 = mt_mpi_rank() == 0;
    if (chain.open_preview_canvas(rank0) < 0)
      mo.preview_refusal = "could not open " + plan.preview + " for writing: " + std::strerror(errno);
    mo.preview_sink = chain.canvas();
    mo.preview_file = rank0 ? &chain.preview_file() : nullptr;
    mo.preview = plan.preview;
    mo.preview_size = plan.preview_size;
  }
  return mt_mpi_mesh_to_stl(plan.pars, plan.backend, plan.output.c_str(), mo);
}
#endif

// The simplifier's two lines, once the mesh is through: the counts and the
// bound reached, in the mesh's units and in cells (the grid's coarsest
// spacing). As notes, so that a caller collecting them gets them.
void report_simplification(const mt_run_plan& plan, const sink_chain& chain) {
  const simplify_meshsink* simp = chain.simplifier();
  if (simp == nullptr) return;
  mt_notef(mt_note_err, "%s: simplified %ld triangles to %ld\n", plan.caller, simp->faces_in(), simp->faces_out());
  const cuvec3f side = plan.pars.xyz_max - plan.pars.xyz_min;
  const double cell = std::max({plan.pars.Nx > 0 ? std::fabs(side.x) / plan.pars.Nx : 0.0,
                                plan.pars.Ny > 0 ? std::fabs(side.y) / plan.pars.Ny : 0.0,
                                plan.pars.Nz > 0 ? std::fabs(side.z) / plan.pars.Nz : 0.0}) *
                      plan.indexed.scale;
  mt_notef(mt_note_err, "%s: simplification error at most %.3g (%.2f cells)\n", plan.caller, simp->error_reached(),
           cell > 0.0 ? simp->error_reached() / cell : 0.0);
}

// The plan's mesher on the run's pool, into the chain's head.
mt_error run_mesher(const mt_run_plan& plan, util::workerpool& pool, sink_chain& chain) {
  if (plan.welded) {
    mt_indexed_options io = plan.indexed;
    io.pool = &pool;
    return mt_mesh_indexed(plan.pars, io, chain.mesh());
  }
  return mt_mesh(plan.pars, plan.backend, chain.triangles(), pool);
}

// After the mesher, with its outcome: on failure the chain is abandoned and
// the reason said; on success the stages' lines, the preview and the summary.
int conclude(const mt_run_plan& plan, sink_chain& chain, const progress_reporter& reporter, const outputset& outs,
             const mt_error& meshed) {
  const int status = meshed.code;
  if (status < 0) {
    // The mesher's own line first (a refused grid, a failed allocation or
    // launch), on the stream it has always gone to.
    mt_print_error(meshed, "inputmain");
    chain.abandon();
    if (status == mt_status_writefailed) {
      const char* path = plan.output.c_str();
      printf("inputmain error: could not write %s.\n", path);
      mt_print_error(chain.write_failure(), "inputmain");
    } else if (!chain.base_error().empty()) {
      fprintf(stderr, "inputmain error: --base: %s; nothing was written\n", chain.base_error().c_str());
    } else if (status == mt_status_toolarge && chain.explain_page_refusal()) {
      // said
    } else if (status == mt_status_runtimeerror) {
      fprintf(stderr, "inputmain error: %s was not written; whatever was there is left as it was\n",
              plan.output.c_str());
    }
    return status;
  }
  report_simplification(plan, chain);
  chain.report_printing();
  const int pictured = chain.write_preview(outs);
  if (pictured < 0) return pictured;
  if (reporter.mode() != progress_off)
    fputs(mt_summary_text("inputmain", chain.summary(reporter.elapsed())).c_str(), stderr);
  return mt_status_success;
}

#if defined(VYN_MPI)
// Over ranks, the welded mesh that a stage of the chain needs whole (the
// simplifier, the preview, colours and normals, the page and GLB, the
// printing stages): the ranks mesh their slabs and rank 0 hands the joined
// mesh to the chain one process builds, so every file is the one process's.
// Only rank 0 opens the chain; its status is every rank's.
bool ranks_join(const mt_run_plan& plan) {
  return plan.simplify || !plan.preview.empty() || plan.attributes != 0 || !plan.viewer.empty() ||
         plan.format == mt_format_glb || plan.format == mt_format_html || plan.filter_parts || plan.base;
}

int drive_ranks_joined(const mt_run_plan& plan, const outputset& outs) {
  util::workerpool pool(plan.threads);
  progress_reporter reporter(progress_off, plan.caller);
  sink_chain chain(plan, pool, reporter);
  const bool first = mt_mpi_rank() == 0;
  int status = mt_mpi_status_of_rank0(first ? chain.open() : mt_status_success);
  if (status < 0) return status;
  mt_indexed_options io = plan.indexed;
  io.pool = &pool;
  status = mt_mpi_mesh_welded_joined(plan.pars, io, first ? &chain.mesh() : nullptr);
  if (first) status = conclude(plan, chain, reporter, outs, mt_error::of(status));
  return mt_mpi_status_of_rank0(status);
}
#endif

}  // namespace

mt_error mt_drive_into(const mt_run_plan& plan, util::workerpool& pool, trianglesink* triangles, meshsink* mesh) {
  progress_reporter reporter(progress_off, plan.caller);
  sink_chain chain(plan, pool, reporter);
  chain.open_into(triangles, mesh);
  const mt_error meshed = run_mesher(plan, pool, chain);
  if (meshed.ok()) report_simplification(plan, chain);
  return meshed;
}

int mt_drive(const mt_run_plan& plan) {
  // The run's files, held together while it runs: the writers' files join
  // the set when they open, and the last one complete puts all in place.
  outputset outs;
  mt_run_files(plan, outs);
#if defined(VYN_MPI)
  if (plan.ranks > 1) {
    // A target every rank can see is refused is refused as one process
    // refuses it, with the same lines, before any rank opens anything.
    const mt_error refused = mt_output_precheck(plan.output.c_str());
    if (!refused.ok()) {
      printf("inputmain error: could not open %s for writing.\n", plan.output.c_str());
      return mt_print_error(refused, "inputmain");
    }
    return drive_ranks(plan, outs);
  }
#endif
  util::workerpool pool(plan.threads);
  progress_reporter reporter(plan.progress, plan.caller);
  sink_chain chain(plan, pool, reporter);
  const int opened = chain.open();
  if (opened < 0) return opened;

  const mt_error meshed = run_mesher(plan, pool, chain);
  reporter.stop();
  return conclude(plan, chain, reporter, outs, meshed);
}

}  // namespace fractallevelset
}  // namespace vyncuda
