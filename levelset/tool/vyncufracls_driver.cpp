#include "vyncufracls_driver.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_console.hpp"
#include "vyncufracls_feedback.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_outputfile.hpp"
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
  meshsink& mesh() { return simplifier_ ? static_cast<meshsink&>(*simplifier_) : *mobserver_; }

  // After the mesher has failed: the output and the preview stay as they were.
  void abandon() {
    if (indexed_) indexed_->abandon();
    if (ascii_) ascii_->abandon();
    if (binary_) binary_->abandon();
    previewfile_.abandon();
  }
  // Why the writer's write failed, where it knows: the indexed writers say
  // it themselves, the STL writers keep the errno.
  mt_error write_failure() const {
    if (indexed_) return indexed_->error();
    const int err = ascii_ ? ascii_->write_error() : binary_ ? binary_->write_error() : 0;
    if (err == 0) return mt_ok();
    return mt_error(mt_status_writefailed,
                    plan_.output + ": " + std::strerror(err) + "; whatever was there is left as it was", err);
  }
  const simplify_meshsink* simplifier() const { return simplifier_.get(); }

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
      if (preview_faces_) mtee_.add(preview_faces_.get());
      mobserver_.reset(new observer_meshsink(mtee_, reporter_));
      if (plan_.simplify) simplifier_.reset(new simplify_meshsink(mobserver_.get(), plan_.simplify_options));
    } else {
      ttee_.add(triangles);
      if (canvas_) ttee_.add(canvas_.get());
      tobserver_.reset(new observer_trianglesink(ttee_, reporter_));
    }
  }

  trianglesink* soup_writer() {
    return ascii_ ? static_cast<trianglesink*>(ascii_.get()) : static_cast<trianglesink*>(binary_.get());
  }

  // The picture of the triangles in the grid's box as the mesher scales it.
  int open_preview() {
    if (previewfile_.open(plan_.preview.c_str()) < 0) return mt_status_writefailed;
    const marchingtet_pars& p = plan_.pars;
    float lo[3] = {p.xyz_min.x, p.xyz_min.y, p.xyz_min.z};
    float hi[3] = {p.xyz_max.x, p.xyz_max.y, p.xyz_max.z};
    if (plan_.welded) {
      // The welded mesh is scaled, and a scale may turn the box over.
      const float s = plan_.indexed.scale;
      for (int k = 0; k < 3; k++) {
        const float a = lo[k] * s, b = hi[k] * s;
        lo[k] = std::min(a, b);
        hi[k] = std::max(a, b);
      }
    }
    canvas_.reset(new preview_trianglesink(lo, hi, plan_.preview_size));
    if (plan_.welded) preview_faces_.reset(new soup_meshsink(canvas_.get()));
    return mt_status_success;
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
};

#if defined(VYN_MPI)
// The ranks strategy: every rank meshes its share of the launch order (the
// soup formats) or of the slabs (the welded ones) into the one shared file.
int drive_ranks(const mt_run_plan& plan) {
  if (plan.welded) {
    mt_indexed_options io = plan.indexed;
    io.nthreads = plan.threads;
    return mt_mpi_mesh_welded(plan.pars, io, plan.format, plan.ascii_ply, plan.output.c_str());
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
      mt_print_error(chain.write_failure(), "inputmain");
    } else if (status == mt_status_runtimeerror) {
      fprintf(stderr, "inputmain error: %s was not written; whatever was there is left as it was\n",
              plan.output.c_str());
    }
    return status;
  }
  if (const simplify_meshsink* simp = chain.simplifier())
    fprintf(stderr, "inputmain: simplified %ld triangles to %ld\n", simp->faces_in(), simp->faces_out());
  const int pictured = chain.write_preview(outs);
  if (pictured < 0) return pictured;
  if (reporter.mode() != progress_off)
    fputs(mt_summary_text("inputmain", chain.summary(reporter.elapsed())).c_str(), stderr);
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
