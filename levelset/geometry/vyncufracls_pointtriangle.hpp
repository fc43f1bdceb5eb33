// The squared distance from a point to a triangle, in double precision: the
// simplifier bounds how far a collapse moves the surface with it, and the
// simplifier's benchmark measures the deviation between two meshes with it.
#pragma once

namespace vyncuda {
namespace fractallevelset {

struct mt_point3d {
  double x, y, z;
};

// Squared distance from p to the triangle abc, found by the region of the
// triangle's closest feature (a corner, an edge or the inside); a triangle
// without area gives the distance to its nearest corner or edge.
inline double mt_point_triangle_distance2(mt_point3d p, mt_point3d a, mt_point3d b, mt_point3d c) {
  auto sub = [](mt_point3d u, mt_point3d v) { return mt_point3d{u.x - v.x, u.y - v.y, u.z - v.z}; };
  auto dot = [](mt_point3d u, mt_point3d v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
  auto d2 = [&](mt_point3d q) {
    const mt_point3d d = sub(p, q);
    return dot(d, d);
  };
  const mt_point3d ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), e1 = dot(ac, ap);
  if (d1 <= 0 && e1 <= 0) return d2(a);
  const mt_point3d bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return d2(b);
  const double vc = d1 * d4 - d3 * e1;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    const double t = d1 / (d1 - d3);
    return d2({a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z});
  }
  const mt_point3d cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return d2(c);
  const double vb = d5 * e1 - d1 * d6;
  if (vb <= 0 && e1 >= 0 && d6 <= 0) {
    const double t = e1 / (e1 - d6);
    return d2({a.x + t * ac.x, a.y + t * ac.y, a.z + t * ac.z});
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return d2({b.x + t * (c.x - b.x), b.y + t * (c.y - b.y), b.z + t * (c.z - b.z)});
  }
  const double den = 1.0 / (va + vb + vc);
  const double v = vb * den, w = vc * den;
  return d2({a.x + ab.x * v + ac.x * w, a.y + ab.y * v + ac.y * w, a.z + ab.z * v + ac.z * w});
}

}  // namespace fractallevelset
}  // namespace vyncuda
