// One tetrahedron of a grid cube, its vertex values, and the piece of the
// zero level set inside it (marching tetrahedra): none, one or two triangles
// whose vertices are interpolated linearly along sign-changing edges.
#pragma once

#include "cuvec3f.hpp"
#include "vyncu_cuda.hpp"

namespace vyncuda {
namespace fractallevelset {

// -1 below zero, +1 above, 0 for +0, -0 and NaN alike: a NaN sample takes
// part in the classification as if it lay exactly on the level set.
__host__ __device__ inline int isignf(float x) {
  if (x < 0.0f) return -1;
  if (x > 0.0f) return 1;
  return 0;
}

// Output triangle. The vertex order is the orientation: the facet normal is
// (p1 - p0) x (p2 - p0).
class triangle {
 public:
  cuvec3f p0, p1, p2;

  __host__ __device__ triangle() : p0(), p1(), p2() {}
  __host__ __device__ triangle(const cuvec3f& a, const cuvec3f& b, const cuvec3f& c) : p0(a), p1(b), p2(c) {}

  // Unit normal; (0, 0, 0) for a triangle of zero area.
  __host__ __device__ cuvec3f normal() const { return cuvec3f_normalize(cuvec3f_cross(p1 - p0, p2 - p0)); }
  __host__ __device__ float area() const { return 0.5f * cuvec3f_norm(cuvec3f_cross(p1 - p0, p2 - p0)); }
};

// Floats per triangle in a triangle buffer: p0, p1, p2, each x, y, z, and
// nothing else (no normal, no header, no gaps).
constexpr long mt_floats_per_triangle = 9;

// Writes t as 9 floats at buffer[position] .. buffer[position + 8].
__host__ __device__ inline void mt_store_triangle(const triangle& t, float* buffer, long position) {
  float* b = buffer + position;
  b[0] = t.p0.x;
  b[1] = t.p0.y;
  b[2] = t.p0.z;
  b[3] = t.p1.x;
  b[4] = t.p1.y;
  b[5] = t.p1.z;
  b[6] = t.p2.x;
  b[7] = t.p2.y;
  b[8] = t.p2.z;
}

// Reads the triangle stored at buffer[position] .. buffer[position + 8].
__host__ __device__ inline triangle mt_load_triangle(const float* buffer, long position) {
  const float* b = buffer + position;
  return triangle(cuvec3f(b[0], b[1], b[2]), cuvec3f(b[3], b[4], b[5]), cuvec3f(b[6], b[7], b[8]));
}

// Four vertices. The cube's tetrahedra are all positively oriented:
// (p3 - p0) . ((p1 - p0) x (p2 - p0)) > 0.
class tetrahedron {
 public:
  cuvec3f p0, p1, p2, p3;

  __host__ __device__ tetrahedron() : p0(), p1(), p2(), p3() {}
  __host__ __device__ tetrahedron(const cuvec3f& a, const cuvec3f& b, const cuvec3f& c, const cuvec3f& d)
      : p0(a), p1(b), p2(c), p3(d) {}

  // Signed volume.
  __host__ __device__ float volume() const {
    return cuvec3f_dot(p3 - p0, cuvec3f_cross(p1 - p0, p2 - p0)) * (1.0f / 6.0f);
  }
  __host__ __device__ int volume_sign() const { return isignf(volume()); }
};

// Sample-point numbers (0 to 14 of the cube) of a tetrahedron's vertices p0
// to p3, and the field values there, in the same order.
class tetrahedron_feinds {
 public:
  int inds[4];
  float fvals[4];

  __host__ __device__ tetrahedron_feinds() : inds{0, 0, 0, 0}, fvals{0.0f, 0.0f, 0.0f, 0.0f} {}
};

// Point where the linear interpolation of the values along the edge from
// vertex a to vertex b is zero. The base vertex a fixes the rounding, so
// X(a, b) and X(b, a) may differ in the last bit. Exactly pa when fa = 0 and
// pb when fb = 0. Only formed when the two values differ, so d != 0.
__host__ __device__ inline cuvec3f mt_crossing(const cuvec3f& pa, float fa, const cuvec3f& pb, float fb) {
  const float d = fb - fa;
  const float wa = fa / d + 1.0f;
  const float wb = (-fa) / d;
  return cuvec3f(pa.x * wa + pb.x * wb, pa.y * wa + pb.y * wb, pa.z * wa + pb.z * wb);
}

// Which of the twelve extraction cases the four vertex signs fall into.
// Cases 1 to 4: three vertices exactly on the level set, the face through
// them is the triangle. Cases 5 to 11 (all with s0 != 0) name the vertices
// that lie strictly on the far side of p0. Case 12: nothing.
// Tested in this order; the first match decides.
__host__ __device__ inline int mt_classify(int s0, int s1, int s2, int s3) {
  if (s0 == 0 && s1 == 0 && s2 == 0 && s3 != 0) return 1;
  if (s0 == 0 && s1 == 0 && s3 == 0 && s2 != 0) return 2;
  if (s0 == 0 && s2 == 0 && s3 == 0 && s1 != 0) return 3;
  if (s1 == 0 && s2 == 0 && s3 == 0 && s0 != 0) return 4;
  // An edge from p0 strictly changes sign; false for all three when s0 = 0.
  const bool c1 = s0 != 0 && s1 == -s0;
  const bool c2 = s0 != 0 && s2 == -s0;
  const bool c3 = s0 != 0 && s3 == -s0;
  if (c1 && c2 && c3) return 5;
  if (!c1 && c2 && c3) return 6;
  if (c1 && !c2 && c3) return 7;
  if (!c1 && !c2 && c3) return 8;
  if (c1 && c2 && !c3) return 9;
  if (!c1 && c2 && !c3) return 10;
  if (c1 && !c2 && !c3) return 11;
  return 12;
}

// Triangles produced by each case; indexed by case number 1 to 12.
__host__ __device__ inline int mt_case_triangles(int c) {
  switch (c) {
    case 6:
    case 7:
    case 9:
      return 2;
    case 12:
      return 0;
    default:
      return 1;
  }
}

__host__ __device__ inline int mt_classify(const tetrahedron_feinds& fe) {
  return mt_classify(isignf(fe.fvals[0]), isignf(fe.fvals[1]), isignf(fe.fvals[2]), isignf(fe.fvals[3]));
}

// Number of triangles mt_find_triangles produces for the same values. Needs
// only the signs, so the counting pass does no interpolation.
__host__ __device__ inline int mt_count_triangles(const tetrahedron_feinds& fe) {
  return mt_case_triangles(mt_classify(fe));
}

// Extracts the level set inside tet from the vertex values of fe. Returns 0,
// 1 or 2 and writes t1 (result 1 or 2) and t2 (result 2); nothing is written
// for 0. Triangles of the crossing cases face increasing field value for a
// positively oriented tetrahedron; a vertex with value 0 may collapse
// crossing points onto itself, and such degenerate triangles are emitted too.
__host__ __device__ inline int mt_find_triangles(const tetrahedron& tet, const tetrahedron_feinds& fe, triangle& t1,
                                                 triangle& t2) {
  const float f0 = fe.fvals[0], f1 = fe.fvals[1], f2 = fe.fvals[2], f3 = fe.fvals[3];
  const int s0 = isignf(f0), s1 = isignf(f1), s2 = isignf(f2), s3 = isignf(f3);
  const int c = mt_classify(s0, s1, s2, s3);
  const cuvec3f& p0 = tet.p0;
  const cuvec3f& p1 = tet.p1;
  const cuvec3f& p2 = tet.p2;
  const cuvec3f& p3 = tet.p3;

  switch (c) {
    case 1:
      t1 = (s3 > 0) ? triangle(p1, p0, p2) : triangle(p0, p1, p2);
      return 1;
    case 2:
      t1 = (s2 > 0) ? triangle(p0, p1, p3) : triangle(p1, p0, p3);
      return 1;
    case 3:
      t1 = (s1 > 0) ? triangle(p2, p0, p3) : triangle(p0, p2, p3);
      return 1;
    case 4:
      t1 = triangle(p2, p1, p3);
      return 1;
    case 12:
      return 0;
    default:
      break;
  }

  // Crossing cases: the vertex orders below are those for s0 = -1; for
  // s0 = +1 the first two vertices of every triangle are exchanged so that
  // the normal still points towards increasing field value.
  const bool flip = s0 > 0;
  cuvec3f a, b, d;  // t1 = (a, b, d)
  cuvec3f e, g, h;  // t2 = (e, g, h) when there are two
  int n = 1;
  switch (c) {
    case 5:
      a = mt_crossing(p0, f0, p1, f1);
      b = mt_crossing(p0, f0, p2, f2);
      d = mt_crossing(p0, f0, p3, f3);
      break;
    case 6: {
      const cuvec3f x02 = mt_crossing(p0, f0, p2, f2);
      const cuvec3f x31 = mt_crossing(p3, f3, p1, f1);
      a = x02;
      b = mt_crossing(p0, f0, p3, f3);
      d = x31;
      e = mt_crossing(p1, f1, p2, f2);
      g = x02;
      h = x31;
      n = 2;
      break;
    }
    case 7: {
      const cuvec3f x01 = mt_crossing(p0, f0, p1, f1);
      const cuvec3f x32 = mt_crossing(p3, f3, p2, f2);
      a = x01;
      b = x32;
      d = mt_crossing(p0, f0, p3, f3);
      e = mt_crossing(p1, f1, p2, f2);
      g = x32;
      h = x01;
      n = 2;
      break;
    }
    case 8:
      a = mt_crossing(p3, f3, p0, f0);
      b = mt_crossing(p3, f3, p1, f1);
      d = mt_crossing(p3, f3, p2, f2);
      break;
    case 9: {
      const cuvec3f x02 = mt_crossing(p0, f0, p2, f2);
      const cuvec3f x31 = mt_crossing(p3, f3, p1, f1);
      a = mt_crossing(p0, f0, p1, f1);
      b = x02;
      d = x31;
      e = x31;
      g = x02;
      h = mt_crossing(p3, f3, p2, f2);
      n = 2;
      break;
    }
    case 10:
      a = mt_crossing(p2, f2, p1, f1);
      b = mt_crossing(p2, f2, p0, f0);
      d = mt_crossing(p2, f2, p3, f3);
      break;
    default:  // 11
      a = mt_crossing(p1, f1, p0, f0);
      b = mt_crossing(p1, f1, p2, f2);
      d = mt_crossing(p1, f1, p3, f3);
      break;
  }
  t1 = flip ? triangle(b, a, d) : triangle(a, b, d);
  if (n == 2) t2 = flip ? triangle(g, e, h) : triangle(e, g, h);
  return n;
}

}  // namespace fractallevelset
}  // namespace vyncuda
