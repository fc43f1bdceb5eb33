// Quadric simplification of an indexed mesh on its way to a sink, in
// pieces of whole slabs so that the run keeps streaming and the pieces go to
// the run's worker pool side by side.
//
// The mesher hands the mesh over slab by slab (along opt.slab_axis), and a slab's faces use
// only its own vertices and those of the plane it shares with the slab
// below. So a piece of consecutive slabs shares vertices only with its two
// neighbours, and every vertex keeps its position (edges collapse onto one
// of their ends), so a piece's faces stay between its two planes whatever
// is done to them, and pieces side by side cannot cross each other.
//
// Each piece goes to the pool in parts side by side, cut by planes across
// another axis, each strictly between two vertices' coordinates: a part's
// faces keep to their side of its planes just as a piece's keep between its
// slabs, and the faces across a plane stay as they are (the parts beside
// it must not meet them). So a round of few thick pieces still keeps every
// worker busy, and what one worker holds stays small.
//
// Two passes, so that no piece border stays as dense as the input:
// - pass 1 simplifies each piece with the vertices it shares locked;
// - its result is cut at a plane through the piece's middle (faces wholly
//   below, wholly above, and the few that cross it, which stay as they are),
//   and pass 2 simplifies the upper half of each piece together with the
//   lower half of the next one, across the border pass 1 had to keep, in
//   parts whose planes lie halfway between those of pass 1.
// Each pass aims at the fraction of the input faces its piece stands for, so
// the whole keeps the asked fraction; an error bound applies to every
// collapse of both passes.
//
// Each collapse (an edge onto one of its ends, cheapest first by the
// quadric error of the faces merged into the vertex) is made only if it
// keeps the piece a 2-manifold that meets itself nowhere: the link
// condition (no edge or face doubles, nothing pinches), no face turned over
// or of zero area, no new edge between two locked vertices and no new face
// on three (they might repeat one beside the piece), and no new face that
// meets another face of the piece or of its neighbours anywhere but where
// they are joined. With an error bound, each face carries how far the input
// surface under it may lie from it and it from that surface (a collapse adds
// to each face it moves the farthest any point of it moves off the face it
// was, and of the face it was off it), and no collapse takes a face past
// the bound, so the bound holds both ways however many collapses add up. So a closed, consistently wound 2-manifold without
// self-intersections stays one. (meshoptimizer, which did this before,
// checks none of it: about one collapse in a hundred left a doubled face, a
// non-manifold edge or a crossing on these meshes.)
//
// A round is simplified on a thread of its own, with a pool of its own, while
// the mesher meshes the slabs of the next one; the next waits for it, and
// what it made is handed on from the mesher's thread, in order, when it is
// done. The cut into rounds, pieces and parts depends on the input alone,
// so the mesh is the same whichever pool (or none) runs it.
//
// Memory: the faces of one round (two pieces at least) as numbers and those
// of the next as they come, the upper half of the last piece, the vertices
// they use, and a part per worker as it is simplified; what is handed on is
// gone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vyncufracls_meshsink.hpp"

namespace vyncuda {
namespace util {
class workerpool;
}
namespace fractallevelset {

struct mt_simplify_options {
  float ratio = 1.0f;   // keep about this fraction of the faces (0 .. 1]; 1 = no count target
  float error = -1.0f;  // largest deviation, relative to extent; < 0 = no error bound
  float extent = 1.0f;  // the length the error is relative to (the box's largest side, as output)
  long piece_faces = 1L << 16;  // faces gathered (in whole slabs) before a piece is cut
  long min_piece_slabs = 4;     // and at least this many slabs
  long part_faces = 1L << 14;   // a piece goes to the pool in parts side by side of about this many faces
  // Its size is that of the pool a round runs on, beside the mesher (null or
  // a single worker: rounds run on the calling thread, between slabs).
  util::workerpool* pool = nullptr;
  int slab_axis = 2;  // the axis the mesher's slabs run along (0 = x, 1 = y, 2 = z)
};

struct simplify_piece;

class simplify_meshsink : public meshsink {
 public:
  simplify_meshsink(meshsink* out, const mt_simplify_options& opt);
  ~simplify_meshsink() override;
  int put_vertices(const float* xyz, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override;
  int progress(long done, long total) override { return out_->progress(done, total); }

  // True when the options leave the mesh as it is (no count target, no error bound).
  bool passthrough() const { return !(opt_.ratio < 1.0f) && opt_.error < 0.0f; }
  long faces_in() const { return faces_in_; }
  long faces_out() const { return faces_out_; }
  // The deviation bound the collapses made reached, in the units of the
  // vertices and in the terms of opt.error: how far the input surface under
  // a face may lie from it, accumulated over the collapses that made it.
  double error_reached() const { return error_reached_; }
  long collapses() const { return collapses_; }

 private:
  int run_round(bool last);
  void start_round(bool last);
  void simplify_round(util::workerpool* pool);
  int wait_round();
  int end_round();
  void side_loop();
  int emit(const std::vector<uint32_t>& faces);
  void retire_vertices();

  meshsink* out_;
  mt_simplify_options opt_;
  // Input vertices base_ .. base_ + size - 1 (those a piece may still use).
  long base_ = 0;
  std::vector<float> pos_;
  std::vector<uint32_t> outindex_;  // input vertex - base_ -> output number, or ~0
  std::vector<float> quad_;         // per vertex: the quadric merged into it (10) and its weight, < 0: none
  long nout_ = 0;
  // Slabs not yet simplified: their faces (input numbers) and where each
  // slab starts in them.
  std::vector<uint32_t> raw_;
  std::vector<size_t> slab_starts_;
  long raw_vertex_start_ = 0;  // first vertex put after the last round's slabs
  // The upper half of the last piece simplified in pass 1, waiting for the
  // next piece; the faces across its lower cut, already handed on; the input
  // faces it stands for.
  std::vector<uint32_t> held_, held_cut_;
  double held_orig_ = 0.0;
  double orig_done_ = 0.0;  // input faces accounted for by what was handed on
  long faces_in_ = 0, faces_out_ = 0, collapses_ = 0;
  double err1_ = 0.0, err2_ = 0.0, error_reached_ = 0.0;
  // The round between start_round and end_round: its pieces of slabs, the
  // faces of the slab kept for the next round (whose vertices stay
  // locked), and what it makes to hand on with the input faces it stands for.
  bool round_last_ = false;
  std::vector<std::vector<uint32_t>> round_pieces_;
  std::vector<uint32_t> round_next_;
  std::vector<std::vector<uint32_t>> round_faces_;
  double round_orig_ = 0.0;
  // A round goes to a thread of its own, with a pool of its own as large as
  // the run's, so that the mesher meshes the next slabs meanwhile (the run's
  // pool serves one caller at a time). It works in the turns the mesher's
  // workers leave and gives them back between parts when the mesher wants
  // them, so the run keeps to the threads it was given (but for the part
  // each of its workers is on) and the mesher never waits for it. Only one
  // round is out at a time: the next waits for it, and so does finish. The vertices put meanwhile wait
  // beside the window (round_out_ is the mesher's side's own flag).
  bool round_out_ = false;
  std::vector<float> pending_pos_;
  std::unique_ptr<util::workerpool> side_pool_;
  std::thread side_;
  std::mutex side_mutex_;
  std::condition_variable side_cv_;
  bool side_job_ = false, side_quit_ = false;
  std::exception_ptr side_error_;
};

}  // namespace fractallevelset
}  // namespace vyncuda
