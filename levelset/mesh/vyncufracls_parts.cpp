#include "vyncufracls_parts.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr uint32_t dropped = ~uint32_t{0};

// Six times the signed volume of the tetrahedron of the origin and the face.
double volume6(const float* a, const float* b, const float* c) {
  const double ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2], cx = c[0], cy = c[1], cz = c[2];
  return ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
}

// Twice the signed area of (p, q, r) in the (y, z) plane.
double orient_yz(const float* p, const float* q, const float* r) {
  return (double{q[1]} - p[1]) * (double{r[2]} - p[2]) - (double{q[2]} - p[2]) * (double{r[1]} - p[1]);
}

// A point inside a face, away from its edges and corners: rays from it
// seldom meet another face's edge exactly.
struct probe {
  float p[3];
  uint32_t body;
  long crossings = 0;
};

}  // namespace

uint32_t part_meshsink::root(uint32_t x) {
  while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
  return x;
}

int part_meshsink::put_vertices(const float* xyz, long n) {
  const uint32_t first = static_cast<uint32_t>(parent_.size());
  parent_.resize(parent_.size() + static_cast<size_t>(n));
  for (long i = 0; i < n; i++) parent_[first + i] = first + static_cast<uint32_t>(i);
  return spooled_meshsink::put_vertices(xyz, n);
}

int part_meshsink::put_faces(const uint32_t* f, long n) {
  // Each root is the body's lowest vertex number, so every vertex's parent
  // comes before it and process() can number the bodies in one pass.
  for (long i = 0; i < n; i++)
    for (int k = 1; k < 3; k++) {
      const uint32_t a = root(f[3 * i]), b = root(f[3 * i + k]);
      if (a < b)
        parent_[b] = a;
      else if (b < a)
        parent_[a] = b;
    }
  return spooled_meshsink::put_faces(f, n);
}

int part_meshsink::process() {
  const long nv = spool_.nvertices();
  const float* pos = spool_.positions();
  // parent_ becomes each vertex's body number, in order of their lowest vertex.
  uint32_t nbodies = 0;
  for (long v = 0; v < nv; v++)
    parent_[v] = parent_[v] == static_cast<uint32_t>(v) ? nbodies++ : parent_[parent_[v]];
  std::vector<double> volume(nbodies, 0.0);
  std::vector<probe> probes;
  std::vector<uint32_t> first_face(nbodies, dropped);
  long face = 0;
  int st = spool_.for_faces([&](const uint32_t* f, long n) {
    for (long i = 0; i < n; i++, face++) {
      const uint32_t b = parent_[f[3 * i]];
      const float *p = pos + 3 * size_t{f[3 * i]}, *q = pos + 3 * size_t{f[3 * i + 1]},
                  *r = pos + 3 * size_t{f[3 * i + 2]};
      volume[b] += volume6(p, q, r);
      if (first_face[b] == dropped) {
        first_face[b] = 0;
        probe pr;
        for (int k = 0; k < 3; k++) pr.p[k] = static_cast<float>((double{p[k]} + q[k] + r[k]) / 3.0);
        pr.body = b;
        probes.push_back(pr);
      }
    }
    return mt_status_success;
  });
  if (st < 0) return st;
  double largest = 0.0, total = 0.0;
  uint32_t largest_body = dropped;
  for (uint32_t b = 0; b < nbodies; b++) {
    if (volume[b] > 0.0) {
      bodies_++;
      total += volume[b];
    }
    if (volume[b] > largest) {
      largest = volume[b];
      largest_body = b;
    }
  }
  // keep[b]: 1 kept, 0 dropped.
  std::vector<char> keep(nbodies, 0);
  double kept_volume = 0.0;
  for (uint32_t b = 0; b < nbodies; b++) {
    if (!(volume[b] > 0.0)) continue;
    bool k = true;
    if (opt_.keep_largest) k = b == largest_body;
    if (opt_.min_part >= 0.0f && volume[b] < double{opt_.min_part} * largest) k = false;
    keep[b] = k ? 1 : 0;
    if (k) {
      kept_++;
      kept_volume += volume[b];
    }
  }
  volume_kept_ = total > 0.0 ? kept_volume / total : 0.0;
  // Cavity walls: kept when a ray from them (along +x) crosses the kept
  // bodies' surfaces an odd number of times.
  std::vector<probe> cavities;
  for (const probe& pr : probes) {
    if (!(volume[pr.body] < 0.0)) continue;
    cavities_++;
    if (!opt_.keep_largest && -volume[pr.body] >= double{std::max(opt_.min_part, 0.0f)} * largest)
      cavities.push_back(pr);
  }
  if (!cavities.empty()) {
    std::sort(cavities.begin(), cavities.end(), [](const probe& a, const probe& b) { return a.p[1] < b.p[1]; });
    st = spool_.for_faces([&](const uint32_t* f, long n) {
      for (long i = 0; i < n; i++) {
        if (!keep[parent_[f[3 * i]]]) continue;
        const float *p = pos + 3 * size_t{f[3 * i]}, *q = pos + 3 * size_t{f[3 * i + 1]},
                    *r = pos + 3 * size_t{f[3 * i + 2]};
        const float ylo = std::min({p[1], q[1], r[1]}), yhi = std::max({p[1], q[1], r[1]});
        const float zlo = std::min({p[2], q[2], r[2]}), zhi = std::max({p[2], q[2], r[2]});
        const float xhi = std::max({p[0], q[0], r[0]});
        auto it = std::lower_bound(cavities.begin(), cavities.end(), ylo,
                                   [](const probe& a, float y) { return a.p[1] < y; });
        for (; it != cavities.end() && it->p[1] <= yhi; ++it) {
          const float* c = it->p;
          if (c[2] < zlo || c[2] > zhi || c[0] > xhi) continue;
          const double d0 = orient_yz(p, q, c), d1 = orient_yz(q, r, c), d2 = orient_yz(r, p, c);
          if (!((d0 > 0 && d1 > 0 && d2 > 0) || (d0 < 0 && d1 < 0 && d2 < 0))) continue;
          // Where the ray meets the face's plane, by barycentric weights.
          const double w = d0 + d1 + d2;
          const double x = (d1 * p[0] + d2 * q[0] + d0 * r[0]) / w;
          if (x > c[0]) it->crossings++;
        }
      }
      return mt_status_success;
    });
    if (st < 0) return st;
    for (const probe& c : cavities)
      if (c.crossings % 2 == 1) {
        keep[c.body] = 1;
        cavities_kept_++;
      }
  }
  // Kept vertices renumbered in order; the bounds of what is handed on.
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  uint32_t next = 0;
  for (long v = 0; v < nv; v++) {
    if (!keep[parent_[v]]) {
      parent_[v] = dropped;
      continue;
    }
    parent_[v] = next++;
    for (int k = 0; k < 3; k++) {
      lo[k] = std::min(lo[k], pos[3 * v + k]);
      hi[k] = std::max(hi[k], pos[3 * v + k]);
    }
  }
  begin_emit(lo, hi);
  std::vector<float> block;
  for (long v = 0; v < nv;) {
    block.clear();
    for (; v < nv && block.size() < 3 * size_t{mesh_spool::block_faces}; v++)
      if (parent_[v] != dropped) block.insert(block.end(), pos + 3 * v, pos + 3 * v + 3);
    if (!block.empty()) {
      st = emit_vertices(block.data(), static_cast<long>(block.size() / 3));
      if (st < 0) return st;
    }
  }
  std::vector<uint32_t> faces;
  return spool_.for_faces([&](const uint32_t* f, long n) {
    faces.clear();
    for (long i = 0; i < n; i++) {
      if (parent_[f[3 * i]] == dropped) continue;
      for (int k = 0; k < 3; k++) faces.push_back(parent_[f[3 * i + k]]);
    }
    return faces.empty() ? mt_status_success : emit_faces(faces.data(), static_cast<long>(faces.size() / 3));
  });
}

}  // namespace fractallevelset
}  // namespace vyncuda
