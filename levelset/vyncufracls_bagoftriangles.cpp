/*
 * Writes the triangle buffer as an ASCII STL solid, one facet per triangle with a normal computed
 * from its corners; an empty bag gives a solid with no facets.
 */
#include "vyncufracls_bagoftriangles.hpp"

#include <cstdio>

#include "vyncufracls_tetrahedron.hpp"

namespace vyncuda {
namespace fractallevelset {

int bagoftriangles::save_stl(const char* path) const {
  FILE* fp = fopen(path, "w+");
  if (fp == nullptr) return -1;
  fputs("solid levelset\n", fp);
  const long n = ntriangles();
  for (long t = 0; t < n; t++) {
    // Triangles lie 9 floats apart, so triangle 2 starts at float 18.
    const triangle tri = mt_load_triangle(trianglebuffer.data, 9 * t);
    const cuvec3f nv = tri.normal();
    fprintf(fp, "facet normal %1.6g %1.6g %1.6g\n", nv.x, nv.y, nv.z);
    fputs("\touter loop\n", fp);
    // Six significant digits are written, so coordinates read back may differ from the buffer's.
    fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tri.p0.x, tri.p0.y, tri.p0.z);
    fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tri.p1.x, tri.p1.y, tri.p1.z);
    fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tri.p2.x, tri.p2.y, tri.p2.z);
    fputs("\tendloop\n", fp);
    fputs("endfacet\n", fp);
  }
  fputs("endsolid levelset\n", fp);
  fclose(fp);
  return 1;
}

}  // namespace fractallevelset
}  // namespace vyncuda
