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

// Watches the triangles on their way to the next sink (the writer, or a tee
// of the writer and the preview): counts them, keeps their bounding box and
// keeps the progress line up to date. Every call is passed on and its
// status returned. The line starts with the mesher's first call to the
// sink, after any line the mesher prints first, and is stopped (erased on a
// terminal) when the sink is finished or refuses, before the mesher prints
// its count or its error.
class observer_trianglesink : public trianglesink {
 public:
  observer_trianglesink(trianglesink& next, progress_reporter& reporter);

  int put(const float* triangles, long ntriangles) override;
  long begin_put(const float* triangles, long ntriangles) override;
  void put_piece(long k) override;
  int end_put() override;
  int expect(long ntriangles) override;
  int progress(long done, long total) override;
  int finish() override;

  long ntriangles() const { return ntriangles_; }
  // False until a triangle with finite corners came past.
  bool has_bounds() const { return has_bounds_; }
  const float* lo() const { return lo_; }
  const float* hi() const { return hi_; }

 private:
  // A bounding box: has is false until a finite corner came past.
  struct bounds {
    bool has = false;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    void add(const float* triangles, long ntriangles);
    void add(const bounds& b);
  };

  int passed(int status);
  void observe(const float* triangles, long ntriangles);

  trianglesink& next_;
  long pending_ = 0;  // triangles of the split put in progress
  const float* pending_triangles_ = nullptr;
  // The split put's box, a share of its triangles per piece, so that the
  // workers doing the pieces measure it; merged in order by end_put().
  std::vector<bounds> pending_bounds_;
  progress_reporter& reporter_;
  long ntriangles_ = 0;
  long expected_ = -1;
  bool meshed_ = false;  // the mesher has reported all of its work
  bool has_bounds_ = false;
  float lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
};

// The same watch over an indexed mesh on its way to the next sink (the
// writer, or a tee of the writer and the preview): counts the vertices and
// the faces, keeps the vertices' bounding box, shows the faces on the
// progress line and passes every call on, with the start and the stop of
// the line as observer_trianglesink has them.
class observer_meshsink : public meshsink {
 public:
  observer_meshsink(meshsink& next, progress_reporter& reporter);

  int put_vertices(const float* xyz, long n) override;
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& attributes, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int progress(long done, long total) override;
  int finish() override;

  long nvertices() const { return nvertices_; }
  long nfaces() const { return nfaces_; }
  bool has_bounds() const { return has_bounds_; }
  const float* lo() const { return lo_; }
  const float* hi() const { return hi_; }

 private:
  int passed(int status);
  void bound(const float* xyz, long n);

  meshsink& next_;
  progress_reporter& reporter_;
  long nvertices_ = 0, nfaces_ = 0;
  bool has_bounds_ = false;
  float lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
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

// The summary of a run that wrote path, from what the observer saw: the
// file's size as it is on disk now, the resolved backend, the field's
// instruction set and the host threads nthreads stands for.
mt_run_summary mt_summarize(const observer_trianglesink& seen, const char* path, mt_backend backend, int nthreads,
                            double seconds);
// The same for an indexed mesh: faces as triangles, and the vertices.
mt_run_summary mt_summarize(const observer_meshsink& seen, const char* path, mt_backend backend, int nthreads,
                            double seconds);

// The summary's lines, each beginning "<caller>: " and ending in a newline.
std::string mt_summary_text(const char* caller, const mt_run_summary& s);

// The --version text: tool version, build, field instruction set, SLEEF
// and compiler, one "<name>: value" line each after the first.
std::string mt_version_text();

}  // namespace fractallevelset
}  // namespace vyncuda
