// The base cut of the welded sink chain (--base H): the solid is cut by a
// plane H above its lowest point along the build axis, everything below is
// dropped, and the cut is closed by a flat cap in that plane, so that the
// print stands on a face instead of on a point or a few spikes.
//
// The cap is part of the same closed manifold: every face the plane crosses
// is split where its edges cross (one new vertex per crossed edge, shared by
// both faces of the edge), the crossings form closed loops in the plane, and
// the cap is the region inside them, triangulated on the loops' own points
// (mt_triangulate_loops), wound to face down the build axis. Should the
// plane pass through a vertex, or the loops touch or cross (as a mesh with
// crossing faces can make them), the plane is moved up by a millionth of the
// solid's height and the cut made again.
//
// H is in the mesh's units, or, with a size (the object's largest extent it
// will be given downstream), in the units of that sized object; the cut
// changes the extent, so the height is found by a few rounds of cutting and
// measuring (each round only computes the crossings).
#pragma once

#include <cstdint>
#include <string>

#include "vyncufracls_meshspool.hpp"

namespace vyncuda {
namespace fractallevelset {

struct mt_base_options {
  int axis = 2;          // 0 x, 1 y, 2 z: the build direction, up
  float height = 1.0f;   // above the lowest point
  float size = -1.0f;    // > 0: height is in units of the object scaled to this largest extent
};

class base_meshsink : public spooled_meshsink {
 public:
  base_meshsink(meshsink* out, const mt_base_options& opt, const std::string& folder)
      : spooled_meshsink(out, folder), opt_(opt) {}

  // After finish(): the cut's height above the lowest point in the mesh's
  // units (before any fit), the cap's faces and its loops' edges; why the
  // cut failed when finish() returned mt_status_failed.
  double cut_height() const { return cut_height_; }
  long cap_faces() const { return cap_faces_; }
  long loop_edges() const { return loop_edges_; }
  const std::string& error() const { return error_; }

 protected:
  int process() override;

 private:
  mt_base_options opt_;
  double cut_height_ = 0.0;
  long cap_faces_ = 0, loop_edges_ = 0;
  std::string error_;
};

}  // namespace fractallevelset
}  // namespace vyncuda
