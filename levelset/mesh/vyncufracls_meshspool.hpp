// The stages of the welded sink chain that can only act once the whole mesh
// is known (which parts to keep, where the lowest point is, how large the
// object is) keep what they are given in two unlinked scratch files beside
// the target, not in memory: the vertices (12 bytes each), read back through
// a read-only mapping, and the faces (12 bytes each), read back in blocks.
// Their own memory is then a few bytes a vertex at most, whatever the mesh.
//
// spooled_meshsink is the common part: it spools, and at finish() calls
// process(), which hands the result on through emit_*(). Every stage can
// also fit the size on the way out (the object's largest extent made a
// given length, then a plain factor), so the last stage of the chain does
// it without another spool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vyncufracls_meshsink.hpp"

namespace vyncuda {
namespace fractallevelset {

// How the written object is sized: its largest extent made size (when
// size > 0), then every coordinate multiplied by factor.
struct mt_fit_options {
  float size = -1.0f;
  float factor = 1.0f;
  bool active() const { return size > 0.0f || factor != 1.0f; }
};

// The factor that fit applies to a mesh whose bounds are lo .. hi. The same
// float for the same bounds wherever it is computed (one process or ranks).
float mt_fit_scale(const float lo[3], const float hi[3], const mt_fit_options& fit);

// A mesh kept in scratch files: vertices and faces appended, then, after
// seal(), the positions mapped and the faces read back in order.
class mesh_spool {
 public:
  mesh_spool() = default;
  ~mesh_spool();
  mesh_spool(const mesh_spool&) = delete;
  mesh_spool& operator=(const mesh_spool&) = delete;

  // mt_status_success or mt_status_writefailed.
  int open(const std::string& folder);
  int add_vertices(const float* xyz, long n);
  int add_faces(const uint32_t* indices, long n);
  // Ends the writing and maps the positions. mt_status_* code.
  int seal();
  long nvertices() const { return nvertices_; }
  long nfaces() const { return nfaces_; }
  // After seal(): 3 floats a vertex.
  const float* positions() const { return positions_; }
  // After seal(): calls f(const uint32_t* faces, long n) for blocks of
  // faces in order; stops at the first negative return. mt_status_* code.
  template <class F>
  int for_faces(F&& f) {
    std::vector<uint32_t> block;
    long done = 0;
    while (done < nfaces_) {
      const long n = std::min(nfaces_ - done, block_faces);
      block.resize(static_cast<size_t>(3 * n));
      if (!read_faces(done, block.data(), n)) return mt_status_writefailed;
      const int st = f(static_cast<const uint32_t*>(block.data()), n);
      if (st < 0) return st;
      done += n;
    }
    return mt_status_success;
  }

  // Unmaps and closes the files (the counts stay), once what was spooled
  // has been handed on, so that stages further down do not hold it too.
  void release();

  static constexpr long block_faces = 1L << 16;

 private:
  bool read_faces(long first, uint32_t* out, long n);
  std::unique_ptr<scratchfile> vfile_, ffile_;
  long nvertices_ = 0, nfaces_ = 0;
  const float* positions_ = nullptr;
  size_t mapped_bytes_ = 0;
  void* map_ = nullptr;
  std::vector<float> copy_;  // where the file could not be mapped
};

// Spools the mesh and hands it on at finish() through process().
class spooled_meshsink : public meshsink {
 public:
  spooled_meshsink(meshsink* out, const std::string& folder) : out_(out), folder_(folder) {}
  int put_vertices(const float* xyz, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override;
  int progress(long done, long total) override { return out_->progress(done, total); }
  // The size fit applied to what this stage hands on.
  void set_fit(const mt_fit_options& fit) { fit_ = fit; }
  // The factor the fit applied (1 before finish() or without a fit).
  float applied_scale() const { return scale_; }
  // Called with that factor just before the first vertex is handed on.
  std::function<void(float scale)> on_begin;

 protected:
  // Hands the spooled mesh on: by default all of it.
  virtual int process();
  // Drops what process() kept (the spool is released after it).
  virtual void release() {}
  // Starts handing on a mesh whose bounds are lo .. hi (fixes the fit's factor).
  void begin_emit(const float lo[3], const float hi[3]);
  int emit_vertices(const float* xyz, long n);
  int emit_faces(const uint32_t* indices, long n) { return out_->put_faces(indices, n); }

  mesh_spool spool_;
  meshsink* out_;

 private:
  std::string folder_;
  bool opened_ = false;
  int open_status_ = 0;
  mt_fit_options fit_;
  float scale_ = 1.0f;
  std::vector<float> buf_;
};

// Bounds of the first n positions (3 floats each), into lo and hi.
void mt_bounds(const float* xyz, long n, float lo[3], float hi[3]);

}  // namespace fractallevelset
}  // namespace vyncuda
