#include "vyncufracls_driver.hpp"

#include <algorithm>
#include <cerrno>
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
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_mpiwelded.hpp"
#endif

namespace vyncuda {
namespace fractallevelset {

namespace {

// The welded preview behind the printing stages, whose scale is known only
// when the last of them starts handing the mesh on: the canvas is made then.
class deferred_meshsink : public meshsink {
 public:
  explicit deferred_meshsink(std::function<meshsink&()> make) : make_(std::move(make)) {}
  int put_vertices(const float* xyz, long n) override { return make_().put_vertices(xyz, n); }
  int put_faces(const uint32_t* f, long n) override { return make_().put_faces(f, n); }
  int finish() override { return make_().finish(); }

 private:
  std::function<meshsink&()> make_;
};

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
    previewfile_.abandon();
  }
  // The errno of the writer's failed write, where the writer keeps it; 0 otherwise.
  int write_error() const {
    if (ascii_) return ascii_->write_error();
    if (binary_) return binary_->write_error();
    return 0;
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
    if (!canvas_) return mt_status_success;
    const std::vector<unsigned char> rgb = canvas_->canvas().rgb();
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
      mobserver_.reset(new observer_meshsink(mtee_, reporter_));
      head_ = open_printing(mobserver_.get());
      if (preview_faces_) {
        if (last_ == nullptr) {
          mtee_.add(preview_faces_.get());
        } else {
          later_preview_.reset(new deferred_meshsink([this]() -> meshsink& {
            if (!preview_made_) make_canvas(last_->applied_scale());
            preview_made_ = true;
            return *preview_faces_;
          }));
          mtee_.add(later_preview_.get());
        }
      }
      if (plan_.simplify) {
        simplifier_.reset(new simplify_meshsink(head_, plan_.simplify_options));
        head_ = simplifier_.get();
      }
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
    canvas_.reset(new preview_trianglesink(lo, hi, plan_.preview_size));
    if (plan_.welded) preview_faces_.reset(new soup_meshsink(canvas_.get()));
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
  // The links.
  tee_trianglesink ttee_;
  tee_meshsink mtee_;
  std::unique_ptr<observer_trianglesink> tobserver_;
  std::unique_ptr<observer_meshsink> mobserver_;
  std::unique_ptr<simplify_meshsink> simplifier_;
  // The printing stages; last_ is the one next to the writer, head_ where
  // the mesher hands the mesh in.
  std::unique_ptr<part_meshsink> parts_, parts_after_base_;
  std::unique_ptr<base_meshsink> base_;
  std::unique_ptr<spooled_meshsink> fit_only_;
  spooled_meshsink* last_ = nullptr;
  std::unique_ptr<deferred_meshsink> later_preview_;
  bool preview_made_ = false;
  meshsink* head_ = nullptr;
};

#if defined(VYN_MPI)
// The ranks strategy: every rank meshes its share of the launch order (the
// soup formats) or of the slabs (the welded ones) into the one shared file.
int drive_ranks(const mt_run_plan& plan) {
  if (plan.welded) {
    mt_indexed_options io = plan.indexed;
    io.nthreads = plan.threads;
    return mt_mpi_mesh_welded(plan.pars, io, plan.format, plan.ascii_ply, plan.output.c_str(), nullptr,
                              plan.fit ? &plan.fit_options : nullptr);
  }
  mt_mpi_stl_options mo;
  mo.nthreads = plan.threads;
  mo.format = plan.format;
  mo.preview = plan.preview;
  mo.preview_size = plan.preview_size;
  return mt_mpi_mesh_to_stl(plan.pars, plan.backend, plan.output.c_str(), mo);
}
#endif

// The plan's mesher on the run's pool, into the chain's head.
int run_mesher(const mt_run_plan& plan, util::workerpool& pool, sink_chain& chain) {
  if (plan.welded) {
    mt_indexed_options io = plan.indexed;
    io.pool = &pool;
    return mt_mesh_indexed(plan.pars, io, chain.mesh());
  }
  return mt_mesh(plan.pars, plan.backend, chain.triangles(), pool);
}

}  // namespace

int mt_drive_into(const mt_run_plan& plan, util::workerpool& pool, trianglesink* triangles, meshsink* mesh) {
  progress_reporter reporter(progress_off, plan.caller);
  sink_chain chain(plan, pool, reporter);
  chain.open_into(triangles, mesh);
  return run_mesher(plan, pool, chain);
}

int mt_drive(const mt_run_plan& plan) {
  // The run's files, held together while it runs: the writers' files join
  // the set when they open, and the last one complete puts all in place.
  outputset outs;
  mt_run_files(plan, outs);
#if defined(VYN_MPI)
  if (plan.ranks > 1) return drive_ranks(plan);
#endif
  util::workerpool pool(plan.threads);
  progress_reporter reporter(plan.progress, plan.caller);
  sink_chain chain(plan, pool, reporter);
  const int opened = chain.open();
  if (opened < 0) return opened;

  const int status = run_mesher(plan, pool, chain);
  reporter.stop();
  if (status < 0) {
    chain.abandon();
    if (status == mt_status_writefailed) {
      const char* path = plan.output.c_str();
      printf("inputmain error: could not write %s.\n", path);
      if (chain.write_error() != 0)
        fprintf(stderr, "inputmain error: %s: %s; whatever was there is left as it was\n", path,
                std::strerror(chain.write_error()));
    } else if (!chain.base_error().empty()) {
      fprintf(stderr, "inputmain error: --base: %s; nothing was written\n", chain.base_error().c_str());
    } else if (status == mt_status_runtimeerror) {
      fprintf(stderr, "inputmain error: %s was not written; whatever was there is left as it was\n",
              plan.output.c_str());
    }
    return status;
  }
  if (const simplify_meshsink* simp = chain.simplifier())
    fprintf(stderr, "inputmain: simplified %ld triangles to %ld\n", simp->faces_in(), simp->faces_out());
  chain.report_printing();
  const int pictured = chain.write_preview(outs);
  if (pictured < 0) return pictured;
  if (reporter.mode() != progress_off)
    fputs(mt_summary_text("inputmain", chain.summary(reporter.elapsed())).c_str(), stderr);
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
