// An exact test of a triangle mesh for faces that meet where they must not:
// two faces that share no vertex and touch anywhere, two that share one
// vertex and meet anywhere else, two that share an edge and overlap beyond
// it (folded onto each other in one plane), a face repeated; and faces of
// zero area. Vertices are float32; every decision is the exact sign of a
// determinant of their coordinates (evaluated in double with its error
// bound, and where that cannot decide, in exact integers with GMP), so a
// pair that does not meet is never reported, however close or flat, and a
// pair that meets always is.
//
// Also counted, not a fault in itself: "flat pairs", two faces that share
// no edge, lie exactly in one plane and whose bounding boxes overlap, the
// case where floating-point tests (MeshLab's among them) are least sure.
//
// Candidate pairs come from a uniform grid over the faces' bounding boxes;
// the grid's cells are shared out among threads.
#pragma once

#include <gmpxx.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vyntest {

namespace exact {

// The coordinates as exact integers: every float is a multiple of 2^-149.
inline mpz_class big(float x) {
  mpz_class z;
  mpz_set_d(z.get_mpz_t(), std::ldexp(static_cast<double>(x), 149));
  return z;
}

inline int sign_of(const mpz_class& z) { return sgn(z); }

// Sign of the determinant of (a - d, b - d, c - d): positive, negative or
// zero as d lies on one side of the plane through a, b, c, the other, or in it.
inline int orient3d(const float* a, const float* b, const float* c, const float* d) {
  const double adx = double{a[0]} - d[0], ady = double{a[1]} - d[1], adz = double{a[2]} - d[2];
  const double bdx = double{b[0]} - d[0], bdy = double{b[1]} - d[1], bdz = double{b[2]} - d[2];
  const double cdx = double{c[0]} - d[0], cdy = double{c[1]} - d[1], cdz = double{c[2]} - d[2];
  const double bc = bdy * cdz - bdz * cdy, ca = cdy * adz - cdz * ady, ab = ady * bdz - adz * bdy;
  const double det = adx * bc + bdx * ca + cdx * ab;
  const double perm = std::fabs(adx) * (std::fabs(bdy * cdz) + std::fabs(bdz * cdy)) +
                      std::fabs(bdx) * (std::fabs(cdy * adz) + std::fabs(cdz * ady)) +
                      std::fabs(cdx) * (std::fabs(ady * bdz) + std::fabs(adz * bdy));
  const double eps = std::ldexp(1.0, -53);
  const double bound = (7.0 + 56.0 * eps) * eps * perm;
  if (det > bound) return 1;
  if (-det > bound) return -1;
  if (perm == 0.0) return 0;
  const mpz_class Ax = big(a[0]) - big(d[0]), Ay = big(a[1]) - big(d[1]), Az = big(a[2]) - big(d[2]);
  const mpz_class Bx = big(b[0]) - big(d[0]), By = big(b[1]) - big(d[1]), Bz = big(b[2]) - big(d[2]);
  const mpz_class Cx = big(c[0]) - big(d[0]), Cy = big(c[1]) - big(d[1]), Cz = big(c[2]) - big(d[2]);
  const mpz_class e = Ax * (By * Cz - Bz * Cy) + Bx * (Cy * Az - Cz * Ay) + Cx * (Ay * Bz - Az * By);
  return sign_of(e);
}

// Sign of the cross product (b - a) x (c - a) in the plane of coordinates
// (i, j).
inline int orient2d(const float* a, const float* b, const float* c, int i, int j) {
  const double l = (double{b[i]} - a[i]) * (double{c[j]} - a[j]);
  const double r = (double{b[j]} - a[j]) * (double{c[i]} - a[i]);
  const double det = l - r;
  const double eps = std::ldexp(1.0, -53);
  const double bound = (3.0 + 16.0 * eps) * eps * (std::fabs(l) + std::fabs(r));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  if (l == 0.0 && r == 0.0) return 0;
  const mpz_class e = (big(b[i]) - big(a[i])) * (big(c[j]) - big(a[j])) - (big(b[j]) - big(a[j])) * (big(c[i]) - big(a[i]));
  return sign_of(e);
}

// The coordinate plane (i, j) onto which triangle a, b, c projects with
// nonzero area, as i * 3 + j; -1 when it has none (zero area).
inline int projection(const float* a, const float* b, const float* c) {
  if (orient2d(a, b, c, 0, 1) != 0) return 0 * 3 + 1;
  if (orient2d(a, b, c, 1, 2) != 0) return 1 * 3 + 2;
  if (orient2d(a, b, c, 2, 0) != 0) return 2 * 3 + 0;
  return -1;
}

// p on the closed segment [a, b], all three on one line.
inline bool between(const float* a, const float* b, const float* p) {
  for (int k = 0; k < 3; k++)
    if (p[k] < std::min(a[k], b[k]) || p[k] > std::max(a[k], b[k])) return false;
  return true;
}

// Closed segments [p, q] and [r, s] meet, all four in one plane, seen in the
// coordinate plane (i, j) in which that plane projects one to one.
inline bool segments_meet(const float* p, const float* q, const float* r, const float* s, int i, int j) {
  const int d1 = orient2d(r, s, p, i, j), d2 = orient2d(r, s, q, i, j);
  const int d3 = orient2d(p, q, r, i, j), d4 = orient2d(p, q, s, i, j);
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  if (d1 == 0 && between(r, s, p)) return true;
  if (d2 == 0 && between(r, s, q)) return true;
  if (d3 == 0 && between(p, q, r)) return true;
  if (d4 == 0 && between(p, q, s)) return true;
  return false;
}

// p in the closed triangle a, b, c (all in one plane, the triangle of nonzero
// area in the plane (i, j)).
inline bool in_triangle(const float* p, const float* a, const float* b, const float* c, int i, int j) {
  const int s1 = orient2d(a, b, p, i, j), s2 = orient2d(b, c, p, i, j), s3 = orient2d(c, a, p, i, j);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

// The closed segment [p, q] meets the closed triangle a, b, c (of nonzero area).
inline bool segment_meets_triangle(const float* p, const float* q, const float* a, const float* b, const float* c) {
  const int sp = orient3d(a, b, c, p), sq = orient3d(a, b, c, q);
  if (sp * sq > 0) return false;
  if (sp == 0 && sq == 0) {
    const int pr = projection(a, b, c);
    const int i = pr / 3, j = pr % 3;
    return in_triangle(p, a, b, c, i, j) || in_triangle(q, a, b, c, i, j) || segments_meet(p, q, a, b, i, j) ||
           segments_meet(p, q, b, c, i, j) || segments_meet(p, q, c, a, i, j);
  }
  // The segment meets the plane in one point; it is in the triangle when the
  // line passes on the same side of (or through) each of its edges.
  const int s1 = orient3d(p, q, a, b), s2 = orient3d(p, q, b, c), s3 = orient3d(p, q, c, a);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

// The segment from u, a corner of triangle u, b1, b2 (nonzero area), to a
// meets the triangle somewhere other than u.
inline bool leaves_corner_into(const float* u, const float* a, const float* b1, const float* b2) {
  if (orient3d(u, b1, b2, a) != 0) return false;  // it touches the plane at u only
  const int pr = projection(u, b1, b2);
  const int i = pr / 3, j = pr % 3;
  // a - u within the closed wedge that b1 - u and b2 - u span.
  const int w = orient2d(u, b1, b2, i, j);
  const int s1 = orient2d(u, b1, a, i, j), s2 = orient2d(u, a, b2, i, j);
  return s1 * w >= 0 && s2 * w >= 0;
}

}  // namespace exact

struct selfintersection_report {
  long faces = 0;
  long degenerate_faces = 0;   // zero area
  long meeting_pairs = 0;      // pairs of faces that meet where they must not
  long flat_pairs = 0;         // exactly coplanar pairs sharing no edge, boxes overlapping
  long flat_apart = 0;         // those of them that share no vertex either
  std::vector<std::pair<uint32_t, uint32_t>> examples;       // a few meeting pairs
  std::vector<std::pair<uint32_t, uint32_t>> flat_examples;  // and flat ones
  std::vector<uint32_t> degenerate_examples;

  bool clean() const { return degenerate_faces == 0 && meeting_pairs == 0; }
  std::string describe() const {
    std::string s = std::to_string(faces) + " faces: " + std::to_string(meeting_pairs) + " pairs meeting, " +
                    std::to_string(degenerate_faces) + " of zero area, " + std::to_string(flat_pairs) +
                    " flat pairs (" + std::to_string(flat_apart) + " sharing no vertex)";
    for (const auto& e : examples) s += "; faces " + std::to_string(e.first) + " and " + std::to_string(e.second);
    for (uint32_t f : degenerate_examples) s += "; face " + std::to_string(f) + " of zero area";
    return s;
  }
};

namespace exact {

enum class pair_verdict { apart, meet, flat, flat_apart };

// Faces f and g (vertex numbers fi, gi; neither of zero area) as the mesh
// has them.
inline pair_verdict classify_pair(const std::vector<float>& v, const uint32_t* fi, const uint32_t* gi) {
  const auto P = [&](uint32_t k) { return &v[3 * size_t{k}]; };
  int shared = 0, fs[3] = {-1, -1, -1};  // fs[k]: the corner of g equal to corner k of f
  for (int k = 0; k < 3; k++)
    for (int m = 0; m < 3; m++)
      if (fi[k] == gi[m]) {
        fs[k] = m;
        shared++;
      }
  if (shared == 3) return pair_verdict::meet;  // the same face twice
  const float *f0 = P(fi[0]), *f1 = P(fi[1]), *f2 = P(fi[2]);
  const float *g0 = P(gi[0]), *g1 = P(gi[1]), *g2 = P(gi[2]);
  if (shared == 2) {
    // They meet beyond the edge only when folded onto each other in one plane.
    int ka = 0;
    while (fs[ka] >= 0) ka++;
    int mb = 0;
    while (mb == fs[0] || mb == fs[1] || mb == fs[2]) mb++;
    const float* a = P(fi[ka]);
    const float* b = P(gi[mb]);
    const float* u = P(fi[(ka + 1) % 3]);
    const float* w = P(fi[(ka + 2) % 3]);
    if (orient3d(u, w, a, b) != 0) return pair_verdict::apart;
    const int pr = projection(u, w, a);
    const int i = pr / 3, j = pr % 3;
    return orient2d(u, w, a, i, j) * orient2d(u, w, b, i, j) > 0 ? pair_verdict::meet : pair_verdict::apart;
  }
  bool meet;
  if (shared == 1) {
    int k = 0;
    while (fs[k] < 0) k++;
    const int m = fs[k];
    const float* u = P(fi[k]);
    const float *a1 = P(fi[(k + 1) % 3]), *a2 = P(fi[(k + 2) % 3]);
    const float *b1 = P(gi[(m + 1) % 3]), *b2 = P(gi[(m + 2) % 3]);
    meet = segment_meets_triangle(a1, a2, u, b1, b2) || segment_meets_triangle(b1, b2, u, a1, a2) ||
           leaves_corner_into(u, a1, b1, b2) || leaves_corner_into(u, a2, b1, b2) ||
           leaves_corner_into(u, b1, a1, a2) || leaves_corner_into(u, b2, a1, a2);
  } else {
    meet = segment_meets_triangle(f0, f1, g0, g1, g2) || segment_meets_triangle(f1, f2, g0, g1, g2) ||
           segment_meets_triangle(f2, f0, g0, g1, g2) || segment_meets_triangle(g0, g1, f0, f1, f2) ||
           segment_meets_triangle(g1, g2, f0, f1, f2) || segment_meets_triangle(g2, g0, f0, f1, f2);
  }
  if (meet) return pair_verdict::meet;
  const bool flat = orient3d(f0, f1, f2, g0) == 0 && orient3d(f0, f1, f2, g1) == 0 && orient3d(f0, f1, f2, g2) == 0;
  if (!flat) return pair_verdict::apart;
  return shared == 0 ? pair_verdict::flat_apart : pair_verdict::flat;
}

}  // namespace exact

inline selfintersection_report check_self_intersections(const std::vector<float>& v, const std::vector<uint32_t>& f,
                                                        int nthreads = 0) {
  selfintersection_report rep;
  const size_t nf = f.size() / 3;
  rep.faces = static_cast<long>(nf);
  if (nf == 0) return rep;
  std::vector<float> lo(3 * nf), hi(3 * nf);
  std::vector<char> degenerate(nf, 0);
  double gl[3] = {INFINITY, INFINITY, INFINITY}, side = 0.0;
  for (size_t t = 0; t < nf; t++) {
    const float* p[3] = {&v[3 * size_t{f[3 * t]}], &v[3 * size_t{f[3 * t + 1]}], &v[3 * size_t{f[3 * t + 2]}]};
    float ext = 0.0f;
    for (int k = 0; k < 3; k++) {
      lo[3 * t + k] = std::min(p[0][k], std::min(p[1][k], p[2][k]));
      hi[3 * t + k] = std::max(p[0][k], std::max(p[1][k], p[2][k]));
      gl[k] = std::min(gl[k], double{lo[3 * t + k]});
      ext = std::max(ext, hi[3 * t + k] - lo[3 * t + k]);
    }
    side += ext;
    if (exact::projection(p[0], p[1], p[2]) < 0) {
      degenerate[t] = 1;
      rep.degenerate_faces++;
      if (rep.degenerate_examples.size() < 10) rep.degenerate_examples.push_back(static_cast<uint32_t>(t));
    }
  }
  // Cells of twice the mean largest side of a face's box.
  double h = 2.0 * side / static_cast<double>(nf);
  if (!(h > 0.0)) h = 1.0;
  const auto cell = [&](float x, int k) {
    const double c = std::floor((double{x} - gl[k]) / h);
    return static_cast<uint64_t>(std::min(std::max(c, 0.0), double{(1 << 21) - 1}));
  };
  const auto key = [](uint64_t x, uint64_t y, uint64_t z) { return x | (y << 21) | (z << 42); };
  std::vector<std::pair<uint64_t, uint32_t>> entries;
  entries.reserve(2 * nf);
  for (size_t t = 0; t < nf; t++) {
    if (degenerate[t]) continue;
    const uint64_t x0 = cell(lo[3 * t], 0), x1 = cell(hi[3 * t], 0);
    const uint64_t y0 = cell(lo[3 * t + 1], 1), y1 = cell(hi[3 * t + 1], 1);
    const uint64_t z0 = cell(lo[3 * t + 2], 2), z1 = cell(hi[3 * t + 2], 2);
    for (uint64_t z = z0; z <= z1; z++)
      for (uint64_t y = y0; y <= y1; y++)
        for (uint64_t x = x0; x <= x1; x++) entries.emplace_back(key(x, y, z), static_cast<uint32_t>(t));
  }
  std::sort(entries.begin(), entries.end());
  std::vector<size_t> starts;
  for (size_t i = 0; i < entries.size(); i++)
    if (i == 0 || entries[i].first != entries[i - 1].first) starts.push_back(i);
  starts.push_back(entries.size());

  int n = nthreads > 0 ? nthreads : static_cast<int>(std::thread::hardware_concurrency());
  n = std::max(1, std::min(n, 16));
  std::atomic<size_t> next(0);
  std::mutex mu;
  const auto work = [&] {
    long meeting = 0, flat = 0, flat_apart = 0;
    std::vector<std::pair<uint32_t, uint32_t>> mine, mine_flat;
    for (;;) {
      const size_t c = next.fetch_add(1);
      if (c + 1 >= starts.size()) break;
      const uint64_t here = entries[starts[c]].first;
      for (size_t i = starts[c]; i < starts[c + 1]; i++) {
        const uint32_t a = entries[i].second;
        for (size_t j = i + 1; j < starts[c + 1]; j++) {
          const uint32_t b = entries[j].second;
          float m[3];
          bool overlap = true;
          for (int k = 0; k < 3 && overlap; k++) {
            overlap = lo[3 * a + k] <= hi[3 * b + k] && lo[3 * b + k] <= hi[3 * a + k];
            m[k] = std::max(lo[3 * a + k], lo[3 * b + k]);
          }
          // Each pair once: in the cell of its boxes' common corner.
          if (!overlap || key(cell(m[0], 0), cell(m[1], 1), cell(m[2], 2)) != here) continue;
          const exact::pair_verdict r = exact::classify_pair(v, &f[3 * size_t{a}], &f[3 * size_t{b}]);
          if (r == exact::pair_verdict::meet) {
            meeting++;
            if (mine.size() < 10) mine.emplace_back(std::min(a, b), std::max(a, b));
          } else if (r == exact::pair_verdict::flat || r == exact::pair_verdict::flat_apart) {
            flat++;
            if (r == exact::pair_verdict::flat_apart) flat_apart++;
            if (r == exact::pair_verdict::flat_apart && mine_flat.size() < 10) mine_flat.emplace_back(std::min(a, b), std::max(a, b));
          }
        }
      }
    }
    std::lock_guard<std::mutex> lock(mu);
    rep.meeting_pairs += meeting;
    rep.flat_pairs += flat;
    rep.flat_apart += flat_apart;
    for (const auto& e : mine)
      if (rep.examples.size() < 10) rep.examples.push_back(e);
    for (const auto& e : mine_flat)
      if (rep.flat_examples.size() < 10) rep.flat_examples.push_back(e);
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < n; i++) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  std::sort(rep.examples.begin(), rep.examples.end());
  std::sort(rep.flat_examples.begin(), rep.flat_examples.end());
  return rep;
}

}  // namespace vyntest
