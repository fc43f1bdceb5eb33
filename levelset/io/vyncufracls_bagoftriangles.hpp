// bagoftriangles: the host container of a finished mesh, one flat float
// array of 9 floats per triangle (p0, p1, p2, each x, y, z), and its ASCII
// STL writer.
#pragma once

#include "vyncuarray.hpp"
#include "vyncufracls_tetrahedron.hpp"

namespace vyncuda {
namespace fractallevelset {

class bagoftriangles {
 public:
  cuarray<float> trianglebuffer;

  bagoftriangles() = default;
  ~bagoftriangles() = default;
  bagoftriangles(const bagoftriangles&) = delete;
  bagoftriangles& operator=(const bagoftriangles&) = delete;

  long ntriangles() const { return trianglebuffer.length / mt_floats_per_triangle; }

  // Writes the bag as ASCII STL (solid "levelset"), facet normals computed
  // from the vertices, numbers as "%1.6g" prints them. 1 after writing, -1
  // when the file cannot be opened or a write fails (a full disk must not
  // look like a finished file).
  int save_stl(const char* path) const;
};

}  // namespace fractallevelset
}  // namespace vyncuda
