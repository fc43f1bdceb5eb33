// What the tool tells a person about a run, on standard error: the progress
// line while it meshes and writes, the summary at the end, and --version.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_progress.hpp"
#include "vyncufracls_trianglesink.hpp"

namespace vyncuda {
namespace fractallevelset {

// What both observers share: the watch over a mesh on its way to the next
// sink (the writer, or a tee of the writer and the preview). It counts the
// triangles (faces) and, for an indexed mesh, the vertices, keeps the
// bounding box of the points that came past and keeps the progress line up
// to date. The line starts with the mesher's first call to the sink, after
// any line the mesher prints first, and is stopped (erased on a terminal)
// when the sink is finished or refuses, before the mesher prints its count
// or its error. The summary reads it (mt_summarize).
class sink_watch {
 public:
  long ntriangles() const { return ntriangles_; }
  // -1 for a triangle soup, which has no vertices of its own.
  long nvertices() const { return nvertices_; }
  // False until a point with finite coordinates came past.
  bool has_bounds() const { return box_.has; }
  const float* lo() const { return box_.lo; }
  const float* hi() const { return box_.hi; }

 protected:
  // A bounding box: has is false until a finite point came past. Strict
  // comparisons: of equal values (+0 and -0) the first one seen stays, so
  // boxes of consecutive pieces merged in order are the box of the whole.
  struct bounds {
    bool has = false;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    void add(const float* xyz, long npoints);
    void add(const bounds& b);
  };

  sink_watch(progress_reporter& reporter, bool indexed);
  // Passes a status on; a refusal stops the line.
  int passed(int status);
  // The mesher's progress; at the end, what is left is the writer's work.
  void advance(long done, long total, bool set_work);
  void finished() { reporter_.stop(); }

  progress_reporter& reporter_;
  long ntriangles_ = 0;
  long nvertices_ = -1;
  bounds box_;
};

// The watch over triangles: every call is passed on to next and its status
// returned; a split put stays split (the mesher's workers format the text,
// and each measures its piece's box).
class observer_trianglesink : public trianglesink, public sink_watch {
 public:
  observer_trianglesink(trianglesink& next, progress_reporter& reporter);

  int put(const float* triangles, long ntriangles) override;
  long begin_put(const float* triangles, long ntriangles) override;
  void put_piece(long k) override;
  int end_put() override;
  int expect(long ntriangles) override;
  int progress(long done, long total) override;
  int finish() override;
  mt_error sink_error() const override { return next_.sink_error(); }

 private:
  trianglesink& next_;
  long pending_ = 0;  // triangles of the split put in progress
  const float* pending_triangles_ = nullptr;
  // The split put's box, a share of its triangles per piece, merged in
  // order by end_put().
  std::vector<bounds> pending_bounds_;
  long expected_ = -1;
  bool meshed_ = false;  // the mesher has reported all of its work
};

// The same watch over an indexed mesh: the vertices' box, the faces on the
// progress line.
class observer_meshsink : public meshsink, public sink_watch {
 public:
  observer_meshsink(meshsink& next, progress_reporter& reporter);

  int put_vertices(const float* xyz, long n) override;
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& attributes, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int progress(long done, long total) override;
  int finish() override;
  mt_error sink_error() const override { return next_.sink_error(); }

  long nfaces() const { return ntriangles_; }

 private:
  meshsink& next_;
};

// The figures of a finished run.
struct mt_run_summary {
  long ntriangles = 0;
  long nvertices = -1;  // for indexed formats; -1 leaves it out
  bool has_bounds = false;
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  std::string path;
  long bytes = -1;  // the file's size; -1 when it cannot be read
  double seconds = 0.0;
  const char* backend = "";
  const char* isa = "";
  int nthreads = 0;
  std::string preview;  // the preview's path, empty when none
  int preview_size = 0;
};

// The summary of a run that wrote path, from what the observer saw (faces
// count as triangles; the vertices of an indexed mesh): the file's size as
// it is on disk now, the resolved backend, the field's instruction set and
// the host threads nthreads stands for.
mt_run_summary mt_summarize(const sink_watch& seen, const char* path, mt_backend backend, int nthreads,
                            double seconds);

// The summary's lines, each beginning "<caller>: " and ending in a newline.
std::string mt_summary_text(const char* caller, const mt_run_summary& s);

// The --version text: tool version, build, field instruction set, SLEEF
// and compiler, one "<name>: value" line each after the first.
std::string mt_version_text();

}  // namespace fractallevelset
}  // namespace vyncuda
