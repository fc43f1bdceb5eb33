// Faces of an indexed mesh that cross another face of it, the way mesh
// repair tools count them: two faces with no vertex in common that touch
// anywhere (closed triangles); two faces joined at one vertex whose halves
// next to it (the segment between the midpoints of the two edges at that
// vertex) pierce the other face; faces joined along an edge never count.
// Segment-against-triangle tests from orientation signs in double
// precision, on a grid of cells about a face across.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vyntest {

namespace selfintersect_detail {

struct p3 {
  double x, y, z;
};
inline p3 sub(p3 a, p3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double orient(p3 a, p3 b, p3 c, p3 d) {
  const p3 u = sub(b, a), v = sub(c, a), w = sub(d, a);
  return u.x * (v.y * w.z - v.z * w.y) - u.y * (v.x * w.z - v.z * w.x) + u.z * (v.x * w.y - v.y * w.x);
}
inline int sign(double x) { return x > 0.0 ? 1 : x < 0.0 ? -1 : 0; }

// In the plane of abc (dropping the axis of the normal's largest part).
inline bool segment_meets_triangle_2d(p3 p, p3 q, p3 a, p3 b, p3 c) {
  const p3 n = {(b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y),
                (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z),
                (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)};
  const int drop = std::fabs(n.x) >= std::fabs(n.y) && std::fabs(n.x) >= std::fabs(n.z) ? 0
                   : std::fabs(n.y) >= std::fabs(n.z)                                  ? 1
                                                                                       : 2;
  auto u = [&](p3 r) { return drop == 0 ? r.y : r.x; };
  auto v = [&](p3 r) { return drop == 2 ? r.y : r.z; };
  auto o2 = [&](p3 r, p3 s, p3 t) { return (u(s) - u(r)) * (v(t) - v(r)) - (v(s) - v(r)) * (u(t) - u(r)); };
  auto inside = [&](p3 r) {
    const double s1 = o2(a, b, r), s2 = o2(b, c, r), s3 = o2(c, a, r);
    return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
  };
  if (inside(p) || inside(q)) return true;
  const p3 e[3][2] = {{a, b}, {b, c}, {c, a}};
  for (const auto& ed : e) {
    const double d1 = o2(p, q, ed[0]), d2 = o2(p, q, ed[1]), d3 = o2(ed[0], ed[1], p), d4 = o2(ed[0], ed[1], q);
    if (d1 == 0.0 && d2 == 0.0) {
      // On one line: they meet when their extents along it overlap.
      const bool along_u = std::fabs(u(q) - u(p)) >= std::fabs(v(q) - v(p));
      auto w = [&](p3 r) { return along_u ? u(r) : v(r); };
      if (std::max(w(p), w(q)) >= std::min(w(ed[0]), w(ed[1])) && std::max(w(ed[0]), w(ed[1])) >= std::min(w(p), w(q)))
        return true;
      continue;
    }
    if (sign(d1) * sign(d2) <= 0 && sign(d3) * sign(d4) <= 0) return true;
  }
  return false;
}

// Closed segment pq against closed triangle abc.
inline bool segment_meets_triangle(p3 p, p3 q, p3 a, p3 b, p3 c) {
  const int sp = sign(orient(a, b, c, p)), sq = sign(orient(a, b, c, q));
  if (sp == 0 && sq == 0) return segment_meets_triangle_2d(p, q, a, b, c);
  if (sp * sq > 0) return false;
  const int s1 = sign(orient(p, q, a, b)), s2 = sign(orient(p, q, b, c)), s3 = sign(orient(p, q, c, a));
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

inline bool triangles_cross(const p3* t, const p3* s) {
  for (int i = 0; i < 3; i++) {
    if (segment_meets_triangle(t[i], t[(i + 1) % 3], s[0], s[1], s[2])) return true;
    if (segment_meets_triangle(s[i], s[(i + 1) % 3], t[0], t[1], t[2])) return true;
  }
  return false;
}

// t and s joined at t[i] == s[j].
inline bool joined_at_vertex_cross(const p3* t, int i, const p3* s, int j) {
  auto mid = [](p3 a, p3 b) { return p3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; };
  const p3 tv = t[i], sv = s[j];
  const p3 t1 = mid(tv, t[(i + 1) % 3]), t2 = mid(tv, t[(i + 2) % 3]);
  const p3 s1 = mid(sv, s[(j + 1) % 3]), s2 = mid(sv, s[(j + 2) % 3]);
  // Strictly: the halves touching only at the shared vertex do not count.
  auto pierces = [](p3 p, p3 q, p3 a, p3 b, p3 c) {
    const int sp = sign(orient(a, b, c, p)), sq = sign(orient(a, b, c, q));
    if (sp * sq >= 0) return false;
    const int o1 = sign(orient(p, q, a, b)), o2 = sign(orient(p, q, b, c)), o3 = sign(orient(p, q, c, a));
    return (o1 > 0 && o2 > 0 && o3 > 0) || (o1 < 0 && o2 < 0 && o3 < 0);
  };
  return pierces(t1, t2, s[0], s[1], s[2]) || pierces(s1, s2, t[0], t[1], t[2]);
}

}  // namespace selfintersect_detail

// The faces (indices) that cross another face, sorted.
inline std::vector<long> self_intersecting_faces(const std::vector<float>& v, const std::vector<uint32_t>& f) {
  using namespace selfintersect_detail;
  const long nf = static_cast<long>(f.size() / 3);
  std::vector<long> hits;
  if (nf == 0) return hits;
  auto at = [&](uint32_t i) { return p3{v[3 * size_t{i}], v[3 * size_t{i} + 1], v[3 * size_t{i} + 2]}; };
  std::vector<std::array<double, 6>> box(static_cast<size_t>(nf));
  double lo[3] = {1e300, 1e300, 1e300}, size = 0.0;
  for (long t = 0; t < nf; t++) {
    std::array<double, 6>& b = box[static_cast<size_t>(t)];
    b = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    for (int c = 0; c < 3; c++) {
      const p3 q = at(f[3 * t + c]);
      const double x[3] = {q.x, q.y, q.z};
      for (int k = 0; k < 3; k++) {
        b[k] = std::min(b[k], x[k]);
        b[3 + k] = std::max(b[3 + k], x[k]);
      }
    }
    for (int k = 0; k < 3; k++) lo[k] = std::min(lo[k], b[k]);
    size += std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
  }
  const double h = std::max(2.0 * size / static_cast<double>(nf), 1e-30);
  std::vector<std::pair<uint64_t, long>> cells;
  auto cell = [&](double x, int k) { return static_cast<long>(std::floor((x - lo[k]) / h)); };
  for (long t = 0; t < nf; t++) {
    const std::array<double, 6>& b = box[static_cast<size_t>(t)];
    for (long z = cell(b[2], 2); z <= cell(b[5], 2); z++)
      for (long y = cell(b[1], 1); y <= cell(b[4], 1); y++)
        for (long x = cell(b[0], 0); x <= cell(b[3], 0); x++)
          cells.push_back({static_cast<uint64_t>(x) | static_cast<uint64_t>(y) << 21 | static_cast<uint64_t>(z) << 42, t});
  }
  std::sort(cells.begin(), cells.end());
  std::vector<std::pair<long, long>> pairs;
  for (size_t i = 0; i < cells.size();) {
    size_t j = i;
    while (j < cells.size() && cells[j].first == cells[i].first) j++;
    for (size_t a = i; a < j; a++)
      for (size_t b = a + 1; b < j; b++) {
        const long s = cells[a].second, t = cells[b].second;
        const std::array<double, 6>&bs = box[static_cast<size_t>(s)], &bt = box[static_cast<size_t>(t)];
        if (bs[0] > bt[3] || bt[0] > bs[3] || bs[1] > bt[4] || bt[1] > bs[4] || bs[2] > bt[5] || bt[2] > bs[5]) continue;
        pairs.push_back({std::min(s, t), std::max(s, t)});
      }
    i = j;
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const auto& pr : pairs) {
    const uint32_t* a = &f[3 * static_cast<size_t>(pr.first)];
    const uint32_t* b = &f[3 * static_cast<size_t>(pr.second)];
    int shared = 0, ia = 0, ib = 0;
    for (int p = 0; p < 3; p++)
      for (int q = 0; q < 3; q++)
        if (a[p] == b[q]) {
          shared++;
          ia = p;
          ib = q;
        }
    const p3 ta[3] = {at(a[0]), at(a[1]), at(a[2])}, tb[3] = {at(b[0]), at(b[1]), at(b[2])};
    bool cross = false;
    if (shared == 0) cross = triangles_cross(ta, tb);
    if (shared == 1) cross = joined_at_vertex_cross(ta, ia, tb, ib);
    if (shared == 3) cross = true;  // the same face twice
    if (cross) {
      hits.push_back(pr.first);
      hits.push_back(pr.second);
    }
  }
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return hits;
}

}  // namespace vyntest
