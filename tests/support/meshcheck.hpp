// A manifold checker for indexed triangle meshes: what a slicer or a
// geometry library asks of a closed solid, measured rather than assumed.
//
//   - every index names a vertex, no face repeats an index, no face is there
//     twice (in either orientation), no vertex is unused;
//   - every undirected edge is used by exactly two faces, once in each
//     direction (so the surface is closed and consistently wound), or, for
//     an open mesh, at most once in each direction;
//   - around every vertex the faces form one fan (no pinched vertices);
//   - the Euler characteristic V - E + F of a closed mesh is even and at
//     most twice the number of components (each component a closed
//     orientable surface of genus >= 0);
//   - the signed volume; no two vertices at the same position.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace vyntest {

struct manifold_report {
  long nvertices = 0, nfaces = 0, nedges = 0;
  long bad_indices = 0;        // out of range
  long degenerate_faces = 0;   // a repeated index
  long duplicate_faces = 0;    // same three vertices as another face
  long unused_vertices = 0;
  long duplicate_positions = 0;  // vertices at the position of an earlier one
  long boundary_edges = 0;     // used once
  long nonmanifold_edges = 0;  // used more than twice, or twice the same way
  long pinched_vertices = 0;   // more than one fan
  long components = 0;
  long euler = 0;              // V - E + F
  double volume = 0.0;         // signed, from the faces' winding
  long zero_area_faces = 0;    // float cross product exactly zero

  bool closed_manifold() const {
    return bad_indices == 0 && degenerate_faces == 0 && duplicate_faces == 0 && unused_vertices == 0 &&
           boundary_edges == 0 && nonmanifold_edges == 0 && pinched_vertices == 0 && euler % 2 == 0 &&
           euler <= 2 * components;
  }
  std::string str() const {
    std::ostringstream s;
    s << "V=" << nvertices << " F=" << nfaces << " E=" << nedges << " bad=" << bad_indices
      << " degenerate=" << degenerate_faces << " dupfaces=" << duplicate_faces << " unused=" << unused_vertices
      << " duppos=" << duplicate_positions << " boundary=" << boundary_edges << " nonmanifold=" << nonmanifold_edges
      << " pinched=" << pinched_vertices << " components=" << components << " euler=" << euler
      << " volume=" << volume << " zeroarea=" << zero_area_faces;
    return s.str();
  }
};

inline manifold_report check_manifold(const std::vector<float>& v, const std::vector<uint32_t>& f) {
  manifold_report r;
  r.nvertices = static_cast<long>(v.size() / 3);
  r.nfaces = static_cast<long>(f.size() / 3);
  const uint32_t nv = static_cast<uint32_t>(r.nvertices);
  std::vector<char> used(nv, 0);
  std::vector<std::array<uint32_t, 3>> sorted;
  std::vector<uint64_t> directed;
  std::vector<std::array<uint32_t, 3>> link;  // (vertex, from, to) of each face corner
  // Components by union-find over the vertices of each face.
  std::vector<uint32_t> parent(nv);
  std::iota(parent.begin(), parent.end(), 0u);
  auto root = [&](uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (long i = 0; i < r.nfaces; i++) {
    const uint32_t a = f[3 * i], b = f[3 * i + 1], c = f[3 * i + 2];
    if (a >= nv || b >= nv || c >= nv) {
      r.bad_indices++;
      continue;
    }
    if (a == b || b == c || a == c) {
      r.degenerate_faces++;
      continue;
    }
    used[a] = used[b] = used[c] = 1;
    std::array<uint32_t, 3> s = {a, b, c};
    std::sort(s.begin(), s.end());
    sorted.push_back(s);
    const uint32_t t[3] = {a, b, c};
    for (int k = 0; k < 3; k++) {
      directed.push_back((static_cast<uint64_t>(t[k]) << 32) | t[(k + 1) % 3]);
      link.push_back({t[k], t[(k + 1) % 3], t[(k + 2) % 3]});
    }
    parent[root(a)] = root(b);
    parent[root(b)] = root(c);
    // Signed volume of the tetrahedron from the origin.
    const double ax = v[3 * a], ay = v[3 * a + 1], az = v[3 * a + 2];
    const double bx = v[3 * b], by = v[3 * b + 1], bz = v[3 * b + 2];
    const double cx = v[3 * c], cy = v[3 * c + 1], cz = v[3 * c + 2];
    r.volume += (ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)) / 6.0;
    const float ux = v[3 * b] - v[3 * a], uy = v[3 * b + 1] - v[3 * a + 1], uz = v[3 * b + 2] - v[3 * a + 2];
    const float wx = v[3 * c] - v[3 * a], wy = v[3 * c + 1] - v[3 * a + 1], wz = v[3 * c + 2] - v[3 * a + 2];
    const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
    if (nx == 0.0f && ny == 0.0f && nz == 0.0f) r.zero_area_faces++;
  }
  for (uint32_t i = 0; i < nv; i++) r.unused_vertices += used[i] ? 0 : 1;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); i++) r.duplicate_faces += sorted[i] == sorted[i - 1] ? 1 : 0;

  std::sort(directed.begin(), directed.end());
  for (size_t i = 0; i < directed.size(); i++) {
    const uint64_t e = directed[i];
    const uint32_t a = static_cast<uint32_t>(e >> 32), b = static_cast<uint32_t>(e & 0xffffffffu);
    if (i > 0 && directed[i - 1] == e) {
      r.nonmanifold_edges++;  // the same direction twice
      continue;
    }
    const uint64_t rev = (static_cast<uint64_t>(b) << 32) | a;
    const auto lo = std::lower_bound(directed.begin(), directed.end(), rev);
    const auto hi = std::upper_bound(directed.begin(), directed.end(), rev);
    const long nrev = static_cast<long>(hi - lo);
    if (nrev == 0) {
      r.boundary_edges++;
      r.nedges++;
    } else if (a < b) {
      r.nedges++;
    }
  }

  // Fans: at each vertex, follow from -> to around it; one cycle (or one
  // chain at a boundary) per vertex.
  std::sort(link.begin(), link.end());
  for (size_t i = 0; i < link.size();) {
    size_t j = i;
    while (j < link.size() && link[j][0] == link[i][0]) j++;
    // The corners of vertex link[i][0] are link[i .. j).
    const size_t n = j - i;
    std::vector<char> seen(n, 0);
    long fans = 0;
    for (size_t s = 0; s < n; s++) {
      if (seen[s]) continue;
      fans++;
      // Walk forward from corner s: the next corner starts where this one ends.
      size_t c = s;
      while (!seen[c]) {
        seen[c] = 1;
        const uint32_t to = link[i + c][2];
        size_t nxt = n;
        for (size_t q = 0; q < n; q++)
          if (!seen[q] && link[i + q][1] == to) {
            nxt = q;
            break;
          }
        if (nxt == n) break;
        c = nxt;
      }
    }
    // A closed fan that was entered mid-chain at a boundary counts twice;
    // only closed meshes are judged on this.
    if (fans > 1 && r.boundary_edges == 0) r.pinched_vertices++;
    i = j;
  }

  std::vector<char> isroot(nv, 0);
  for (uint32_t i = 0; i < nv; i++)
    if (used[i]) isroot[root(i)] = 1;
  for (uint32_t i = 0; i < nv; i++) r.components += isroot[i];
  r.euler = (r.nvertices - r.unused_vertices) - r.nedges + static_cast<long>(sorted.size());

  std::vector<std::array<float, 3>> pos(nv);
  for (uint32_t i = 0; i < nv; i++) pos[i] = {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
  std::sort(pos.begin(), pos.end());
  for (size_t i = 1; i < pos.size(); i++) r.duplicate_positions += pos[i] == pos[i - 1] ? 1 : 0;
  return r;
}

}  // namespace vyntest
