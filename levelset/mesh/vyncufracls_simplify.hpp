// Quadric simplification of an indexed mesh on its way to a sink, with
// meshoptimizer, piece by piece so that the run keeps streaming: faces are
// gathered until a piece is large enough (whole slabs of the mesher), the
// piece is simplified with its border locked (the edges it shares with the
// pieces before and after it stay as they are, so the pieces still fit),
// and what comes out is handed on, vertices renumbered in first-use order.
//
// A piece is cut into patches (columns across it, borders locked too); a
// patch whose result is not clean (an edge used other than once per
// direction inside it, a changed border, a face repeated or with a repeated
// vertex, a new edge or face that could repeat one outside) is tried again
// as two halves, recursively, and a small patch that still fails is handed
// on unsimplified, so a closed manifold input stays closed and manifold.
// Components of fewer than 64 faces are left alone.
//
// Keeps every vertex position it has been given (a face of a later piece may
// refer to any of them) and one piece of faces.
#pragma once

#include <cstdint>
#include <vector>

#include "vyncufracls_meshsink.hpp"

namespace vyncuda {
namespace fractallevelset {

struct mt_simplify_options {
  float ratio = 1.0f;   // keep about this fraction of the faces (0 .. 1]; 1 = no count target
  float error = -1.0f;  // largest deviation, relative to extent; < 0 = no error bound
  float extent = 1.0f;  // the length the error is relative to (the box's largest side, as output)
  long piece_faces = 1L << 20;  // faces gathered before a piece is simplified
  long patch_faces = 16384;     // faces per patch of a piece simplified at once
};

struct piece_state;

class simplify_meshsink : public meshsink {
 public:
  simplify_meshsink(meshsink* out, const mt_simplify_options& opt) : out_(out), opt_(opt) {}
  int put_vertices(const float* xyz, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override;
  int progress(long done, long total) override { return out_->progress(done, total); }

  long faces_in() const { return faces_in_; }
  long faces_out() const { return faces_out_; }
  // Patches handed on unsimplified because no result was clean.
  long pieces_kept() const { return pieces_kept_; }

 private:
  int flush_piece();
  void simplify_patch(const std::vector<uint32_t>& patch, const std::vector<float>& pos, size_t nvertices,
                      piece_state& st, std::vector<uint32_t>& out);

  meshsink* out_;
  mt_simplify_options opt_;
  std::vector<float> positions_;   // every input vertex
  std::vector<uint32_t> outindex_; // input vertex -> output number, or ~0
  std::vector<uint32_t> piece_;    // faces of the current piece (input numbers)
  std::vector<uint32_t> stamp_, local_;
  uint32_t piece_id_ = 0;
  long nout_ = 0;
  long faces_in_ = 0, faces_out_ = 0, pieces_kept_ = 0;
};

}  // namespace fractallevelset
}  // namespace vyncuda
