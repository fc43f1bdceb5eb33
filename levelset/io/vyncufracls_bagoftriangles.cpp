/*
 * Passes the flat array to the STL writer; a trailing remainder under nine floats is not counted.
 */
#include "vyncufracls_bagoftriangles.hpp"

#include "vyncufracls_stlwriter.hpp"

namespace vyncuda {
namespace fractallevelset {

int bagoftriangles::save_stl(const char* path) const {
  return stl_write_triangles(path, trianglebuffer.data, ntriangles());
}

}  // namespace fractallevelset
}  // namespace vyncuda
