// The flat cap that closes a plane cut of a closed surface: the region of
// the plane inside the cut's loops, triangulated with no point but the
// loops' own, so that the cap meets the cut surface edge to edge.
#pragma once

#include <cstdint>
#include <vector>

namespace vyncuda {
namespace fractallevelset {

// uv: 2 coordinates a point; edges: 2 point numbers an edge, the loops'
// edges in any order. Fills triangles (3 point numbers each, counter-clockwise
// in (u, v)) of the region inside an odd number of loops (a cavity's
// outline inside an outline is a hole, an island in it is inside again).
// False when that region cannot be triangulated on the points alone: two
// points at one place, a loop edge through another point, loops that cross.
bool mt_triangulate_loops(const std::vector<double>& uv, const std::vector<uint32_t>& edges,
                          std::vector<uint32_t>& triangles);

}  // namespace fractallevelset
}  // namespace vyncuda
