#include "vyncufracls_simplify.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <utility>

#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr uint32_t unassigned = ~uint32_t{0};
// --- Geometry: do two faces meet anywhere but where they are joined? ----
// Touching counts as meeting; the tests lean towards saying yes, which only
// costs a collapse.

struct v3 {
  double x, y, z;
};
inline v3 sub(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double norm(v3 a) { return std::sqrt(dot(a, a)); }

constexpr double rel_eps = 1e-9;

// The share of --simplify-error the accumulated error of a collapse may take.
constexpr double error_share = 0.5;

// Closed triangles with no vertex in common: separating axes (the normals,
// the edge pairs' cross products and, for the coplanar case, the in-plane
// edge normals).
bool triangles_meet(const v3* a, const v3* b) {
  const v3 ea[3] = {sub(a[1], a[0]), sub(a[2], a[1]), sub(a[0], a[2])};
  const v3 eb[3] = {sub(b[1], b[0]), sub(b[2], b[1]), sub(b[0], b[2])};
  const v3 na = cross(ea[0], ea[1]), nb = cross(eb[0], eb[1]);
  v3 axes[17];
  int n = 0;
  axes[n++] = na;
  axes[n++] = nb;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) axes[n++] = cross(ea[i], eb[j]);
  for (int i = 0; i < 3; i++) axes[n++] = cross(na, ea[i]);
  for (int j = 0; j < 3; j++) axes[n++] = cross(nb, eb[j]);
  for (int k = 0; k < n; k++) {
    const v3 ax = axes[k];
    if (ax.x == 0.0 && ax.y == 0.0 && ax.z == 0.0) continue;
    double alo = dot(ax, a[0]), ahi = alo, blo = dot(ax, b[0]), bhi = blo;
    for (int i = 1; i < 3; i++) {
      const double pa = dot(ax, a[i]), pb = dot(ax, b[i]);
      alo = std::min(alo, pa);
      ahi = std::max(ahi, pa);
      blo = std::min(blo, pb);
      bhi = std::max(bhi, pb);
    }
    const double slack = rel_eps * (std::fabs(alo) + std::fabs(ahi) + std::fabs(blo) + std::fabs(bhi));
    if (ahi + slack < blo || bhi + slack < alo) return false;
  }
  return true;
}

inline double l1(v3 a) { return std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z); }

// x within the wedge from e1 to e2 (normal n), boundary included.
inline bool in_wedge(v3 e1, v3 e2, v3 n, v3 x) {
  const double s = rel_eps * l1(n) * l1(x) * (l1(e1) + l1(e2));
  return dot(cross(e1, x), n) >= -s && dot(cross(x, e2), n) >= -s;
}

// Triangles (v, p, q) and (v, r, s) joined at v: they meet elsewhere
// exactly when their wedges at v share a direction.
bool wedges_meet(v3 v, v3 p, v3 q, v3 r, v3 s) {
  const v3 e1 = sub(p, v), e2 = sub(q, v), f1 = sub(r, v), f2 = sub(s, v);
  const v3 n1 = cross(e1, e2), n2 = cross(f1, f2);
  const v3 d = cross(n1, n2);
  if (dot(d, d) <= 1e-14 * dot(n1, n1) * dot(n2, n2)) {
    // (Nearly) one plane: the wedges overlap when an edge of one lies in
    // the other; facing apart, only when both edges of one do.
    if (dot(n1, n2) < 0.0) return in_wedge(e1, e2, n1, f1) && in_wedge(e1, e2, n1, f2);
    return in_wedge(e1, e2, n1, f1) || in_wedge(e1, e2, n1, f2) || in_wedge(f1, f2, n2, e1) ||
           in_wedge(f1, f2, n2, e2);
  }
  // The planes meet in the line along d through v: the wedges share a
  // direction when both hold d, or both hold -d.
  const double s1 = rel_eps * l1(n1) * l1(d) * (l1(e1) + l1(e2));
  const double s2 = rel_eps * l1(n2) * l1(d) * (l1(f1) + l1(f2));
  const double a1 = dot(cross(e1, d), n1), a2 = dot(cross(d, e2), n1);
  const double b1 = dot(cross(f1, d), n2), b2 = dot(cross(d, f2), n2);
  const bool plus = a1 >= -s1 && a2 >= -s1 && b1 >= -s2 && b2 >= -s2;
  const bool minus = a1 <= s1 && a2 <= s1 && b1 <= s2 && b2 <= s2;
  return plus || minus;
}

// Squared distance from p to the triangle abc (by the region of the
// closest feature).
double point_triangle2(v3 p, v3 a, v3 b, v3 c) {
  const v3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  auto d2 = [&](v3 q) {
    const v3 d = sub(p, q);
    return dot(d, d);
  };
  const double d1 = dot(ab, ap), e1 = dot(ac, ap);
  if (d1 <= 0 && e1 <= 0) return d2(a);
  const v3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return d2(b);
  const double vc = d1 * d4 - d3 * e1;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    const double t = d1 / (d1 - d3);
    return d2({a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z});
  }
  const v3 cp = sub(p, c);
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

// Triangles (a, b, c) and (b, a, d) joined along ab: they meet elsewhere
// when they lie in one plane on the same side of it (folded onto each other).
bool folded(v3 a, v3 b, v3 c, v3 d) {
  const v3 e = sub(b, a);
  const v3 n1 = cross(e, sub(c, a));
  const v3 n2 = cross(e, sub(d, a));
  const double vol = dot(n1, sub(d, a));
  if (std::fabs(vol) > 1e-7 * norm(n1) * norm(sub(d, a))) return false;
  return dot(n1, n2) > 0.0;
}

}  // namespace

struct simplify_piece {
  // In: the faces (window numbers) to simplify and the faces beside them
  // that new faces must not meet. Out: faces holds the result.
  std::vector<uint32_t> faces, obstacles;
  bool lock_extremes = false;  // lock the vertices on the piece's lowest and highest plane across the slabs
  int axis = 2;                // the slabs' axis
  double target = 0.0;         // faces to keep; 0 = no count target
  double error = 0.0;          // out: the largest error of a collapse made
  long collapses = 0;
};

namespace {

// Edge collapses onto an end (so every vertex keeps its position), cheapest
// first by the quadric error of the faces merged into the vertex, each one
// made only if it keeps the piece a 2-manifold that meets itself nowhere:
//
// - the edge has two faces, and its ends share no neighbour but the two
//   opposite vertices, which are not joined (the link condition: no edge
//   or face doubles and nothing pinches);
// - no face turns over or loses its area;
// - no new edge joins two locked vertices and no new face has three (they
//   might repeat an edge or face beside the piece);
// - no new face meets another face of the piece or an obstacle anywhere but
//   where they are joined (a grid of cells of a few edge lengths).
class collapser {
 public:
  collapser(const simplify_piece& pc, const std::vector<float>& wpos, const std::vector<char>& wlocked,
            std::vector<float>& carried)
      : carried_(carried) {
    std::vector<uint32_t> v(pc.faces);
    v.insert(v.end(), pc.obstacles.begin(), pc.obstacles.end());
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    verts_.swap(v);
    const size_t nv = verts_.size();
    auto local = [&](uint32_t w) {
      return static_cast<uint32_t>(std::lower_bound(verts_.begin(), verts_.end(), w) - verts_.begin());
    };
    nf_ = pc.faces.size() / 3;
    const size_t nall = nf_ + pc.obstacles.size() / 3;
    f_.resize(3 * nall);
    for (size_t i = 0; i < pc.faces.size(); i++) f_[i] = local(pc.faces[i]);
    for (size_t i = 0; i < pc.obstacles.size(); i++) f_[pc.faces.size() + i] = local(pc.obstacles[i]);
    alive_.assign(nall, 1);
    p_.resize(nv);
    locked_.resize(nv);
    for (size_t i = 0; i < nv; i++) {
      const float* q = &wpos[3 * size_t{verts_[i]}];
      p_[i] = {q[0], q[1], q[2]};
      locked_[i] = wlocked[verts_[i]];
    }
    for (size_t i = pc.faces.size(); i < f_.size(); i++) locked_[f_[i]] = 1;
    if (pc.lock_extremes && nf_ > 0) {
      const auto h = [&](uint32_t v) { return pc.axis == 0 ? p_[v].x : pc.axis == 1 ? p_[v].y : p_[v].z; };
      double zlo = DBL_MAX, zhi = -DBL_MAX;
      for (size_t i = 0; i < 3 * nf_; i++) {
        zlo = std::min(zlo, h(f_[i]));
        zhi = std::max(zhi, h(f_[i]));
      }
      for (size_t i = 0; i < 3 * nf_; i++)
        if (h(f_[i]) == zlo || h(f_[i]) == zhi) locked_[f_[i]] = 1;
    }
    // Faces around each vertex (the piece's own).
    vf_.resize(nv);
    for (size_t i = 0; i < nf_; i++)
      for (int k = 0; k < 3; k++) vf_[f_[3 * i + k]].push_back(static_cast<uint32_t>(i));
    // A vertex on an open edge of the piece stays where it is.
    for (size_t i = 0; i < nv; i++)
      if (!locked_[i] && !closed_fan(static_cast<uint32_t>(i))) locked_[i] = 1;
    // Quadrics: each face's plane, weighted by its area.
    q_.assign(10 * nv, 0.0);
    w_.assign(nv, 0.0);
    // Each face's error so far: what the vertices say it was (the largest
    // error of their faces, from a piece before).
    fe_.assign(nall, 0.0);
    for (size_t i = 0; i < nf_; i++)
      for (int k = 0; k < 3; k++) {
        const double c = carried[12 * size_t{verts_[f_[3 * i + k]]} + 11];
        if (c > fe_[i]) fe_[i] = c;
      }
    double edge_sum = 0.0;
    for (size_t i = 0; i < nf_; i++) {
      const uint32_t* t = &f_[3 * i];
      const v3 n = cross(sub(p_[t[1]], p_[t[0]]), sub(p_[t[2]], p_[t[0]]));
      const double len = norm(n);
      edge_sum += norm(sub(p_[t[1]], p_[t[0]]));
      if (len == 0.0) continue;
      const double area = 0.5 * len;
      const v3 u = {n.x / len, n.y / len, n.z / len};
      const double d = -dot(u, p_[t[0]]);
      const double pl[4] = {u.x, u.y, u.z, d};
      for (int k = 0; k < 3; k++) {
        double* q = &q_[10 * size_t{t[k]}];
        int m = 0;
        for (int r = 0; r < 4; r++)
          for (int c = r; c < 4; c++) q[m++] += area * pl[r] * pl[c];
        w_[t[k]] += area;
      }
    }
    // A vertex that a piece before this one merged others into keeps their
    // planes, so the error stays measured against the input.
    for (size_t i = 0; i < nv; i++) {
      const float* c = &carried_[12 * size_t{verts_[i]}];
      if (locked_[i] || c[10] < 0.0) continue;
      std::copy(c, c + 10, &q_[10 * i]);
      w_[i] = c[10];
    }
    // The grid: cells of about a mean edge length and a half.
    // Cells per axis of about twice the faces' mean extent along it, so a
    // grid of flat cubes (a mesh long in some axes, short in another) still
    // spreads its faces over many cells.
    {
      double ext[3] = {0.0, 0.0, 0.0};
      for (size_t i = 0; i < nf_; i++) {
        const uint32_t* t = &f_[3 * i];
        ext[0] += std::max({p_[t[0]].x, p_[t[1]].x, p_[t[2]].x}) - std::min({p_[t[0]].x, p_[t[1]].x, p_[t[2]].x});
        ext[1] += std::max({p_[t[0]].y, p_[t[1]].y, p_[t[2]].y}) - std::min({p_[t[0]].y, p_[t[1]].y, p_[t[2]].y});
        ext[2] += std::max({p_[t[0]].z, p_[t[1]].z, p_[t[2]].z}) - std::min({p_[t[0]].z, p_[t[1]].z, p_[t[2]].z});
      }
      const double mean_edge = nf_ > 0 ? edge_sum / static_cast<double>(nf_) : 1.0;
      for (int k = 0; k < 3; k++)
        h_[k] = nf_ > 0 ? std::max(2.0 * ext[k] / static_cast<double>(nf_), 1e-3 * mean_edge + 1e-30) : 1.0;
    }
    lo_ = {DBL_MAX, DBL_MAX, DBL_MAX};
    for (const v3& q : p_) lo_ = {std::min(lo_.x, q.x), std::min(lo_.y, q.y), std::min(lo_.z, q.z)};
    fb_.resize(6 * nall);
    lc_.resize(6 * nall);
    nodes_.reserve(4 * nall);
    for (size_t i = 0; i < nall; i++) insert(static_cast<uint32_t>(i), true);
    seen_.assign(nall, 0);
    vmark_.assign(nv, 0);
  }

  // Faces with a locked vertex.
  size_t faces_at_locked() const {
    size_t n = 0;
    for (size_t i = 0; i < nf_; i++)
      n += locked_[f_[3 * i]] || locked_[f_[3 * i + 1]] || locked_[f_[3 * i + 2]] ? 1 : 0;
    return n;
  }

  // Collapses until the piece has target faces (0: no count target) or no
  // collapse within the bound (in the vertices' units; < 0: none) is left.
  void run(double target, double bound, simplify_piece& pc) {
    version_.assign(p_.size(), 0);
    for (size_t i = 0; i < nf_; i++)
      for (int k = 0; k < 3; k++) {
        const uint32_t a = f_[3 * i + k], b = f_[3 * i + (k + 1) % 3];
        if (a < b) push(a, b, false);  // each edge once (an open edge's ends are locked)
      }
    std::make_heap(heap_.begin(), heap_.end(), later());
    size_t purge_at = 2 * heap_.size() + 1024;
    size_t faces = nf_;
    double worst = 0.0;
    while (!heap_.empty() && (target <= 0.0 || static_cast<double>(faces) > target)) {
      const entry e = heap_.front();
      std::pop_heap(heap_.begin(), heap_.end(), later());
      heap_.pop_back();
      if (version_[e.a] != e.va || version_[e.b] != e.vb) continue;
      if (heap_.size() > purge_at) {
        // Mostly stale entries by now: drop them (and keep memory to the edges).
        heap_.erase(std::remove_if(heap_.begin(), heap_.end(),
                                   [&](const entry& x) { return version_[x.a] != x.va || version_[x.b] != x.vb; }),
                    heap_.end());
        std::make_heap(heap_.begin(), heap_.end(), later());
        purge_at = std::max(purge_at, 2 * heap_.size());
      }
      double err = 0.0;
      if (!collapse(e.a, e.b, bound, err)) continue;
      worst = std::max(worst, err);
      faces -= 2;
      pc.collapses++;
    }
    pc.error = worst;
    for (size_t i = 0; i < p_.size(); i++) {
      if (locked_[i] || vf_[i].empty()) continue;
      float* c = &carried_[12 * size_t{verts_[i]}];
      for (int k = 0; k < 10; k++) c[k] = static_cast<float>(q_[10 * i + k]);
      c[10] = static_cast<float>(w_[i]);
      double e = 0.0;
      for (uint32_t f : vf_[i]) e = std::max(e, fe_[f]);
      c[11] = static_cast<float>(e);
    }
    pc.faces.clear();
    for (size_t i = 0; i < nf_; i++)
      if (alive_[i])
        for (int k = 0; k < 3; k++) pc.faces.push_back(verts_[f_[3 * i + k]]);
  }

 private:
  struct entry {
    float cost;
    uint32_t a, b, va, vb;
  };
  struct later {
    bool operator()(const entry& x, const entry& y) const { return x.cost > y.cost; }
  };

  double cost(uint32_t a, uint32_t b) const {
    // (Qa + Qb) at b.
    const double* qa = &q_[10 * size_t{a}];
    const double* qb = &q_[10 * size_t{b}];
    double q[10];
    for (int k = 0; k < 10; k++) q[k] = qa[k] + qb[k];
    const v3 v = p_[b];
    const double x = v.x, y = v.y, z = v.z;
    return std::max(0.0, q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y +
                             2 * q[5] * y * z + 2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9]);
  }
  // The edge ab as its cheaper collapse (a onto b or b onto a), unless both
  // ends are locked.
  void push(uint32_t a, uint32_t b, bool heapify = true) {
    if (locked_[a] && locked_[b]) return;
    double c = locked_[a] ? DBL_MAX : cost(a, b);
    if (!locked_[b]) {
      const double d = cost(b, a);
      if (d < c) {
        c = d;
        std::swap(a, b);
      }
    }
    heap_.push_back({static_cast<float>(std::min(c, static_cast<double>(FLT_MAX))), a, b, version_[a], version_[b]});
    if (heapify) std::push_heap(heap_.begin(), heap_.end(), later());
  }

  // The faces around v form one closed fan: every edge out of v is met once
  // in each direction, and walking from corner to corner visits them all.
  bool closed_fan(uint32_t v) {
    const std::vector<uint32_t>& l = vf_[v];
    if (l.empty()) return false;
    out_.clear();
    in_.clear();
    for (uint32_t f : l) {
      const uint32_t* t = &f_[3 * size_t{f}];
      const int k = t[0] == v ? 0 : t[1] == v ? 1 : 2;
      out_.push_back(t[(k + 1) % 3]);
      in_.push_back(t[(k + 2) % 3]);
    }
    so_ = out_;
    si_ = in_;
    std::sort(so_.begin(), so_.end());
    std::sort(si_.begin(), si_.end());
    if (so_ != si_ || std::adjacent_find(so_.begin(), so_.end()) != so_.end()) return false;
    size_t steps = 0;
    size_t c = 0;
    do {
      // The corner that starts where corner c ends.
      size_t nxt = l.size();
      for (size_t q = 0; q < l.size(); q++)
        if (in_[q] == out_[c]) {
          nxt = q;
          break;
        }
      if (nxt == l.size()) return false;
      c = nxt;
      steps++;
    } while (c != 0 && steps <= l.size());
    return steps == l.size();
  }

  // Boxes as cell ranges.
  void cells_of(const float* bx, long c[6]) const {
    c[0] = static_cast<long>(std::floor((bx[0] - lo_.x) / h_[0]));
    c[1] = static_cast<long>(std::floor((bx[1] - lo_.y) / h_[1]));
    c[2] = static_cast<long>(std::floor((bx[2] - lo_.z) / h_[2]));
    c[3] = static_cast<long>(std::floor((bx[3] - lo_.x) / h_[0]));
    c[4] = static_cast<long>(std::floor((bx[4] - lo_.y) / h_[1]));
    c[5] = static_cast<long>(std::floor((bx[5] - lo_.z) / h_[2]));
  }
  static uint64_t cell_key(long x, long y, long z) {
    return static_cast<uint64_t>(x & 0x1fffff) | (static_cast<uint64_t>(y & 0x1fffff) << 21) |
           (static_cast<uint64_t>(z & 0x1fffff) << 42);
  }
  void box_of(const uint32_t* t, float* bx) const {
    for (int k = 0; k < 3; k++) {
      bx[k] = FLT_MAX;
      bx[3 + k] = -FLT_MAX;
    }
    for (int i = 0; i < 3; i++) {
      const v3& q = p_[t[i]];
      const float c[3] = {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)};
      for (int k = 0; k < 3; k++) {
        bx[k] = std::min(bx[k], c[k]);
        bx[3 + k] = std::max(bx[3 + k], c[k]);
      }
    }
  }
  static bool boxes_meet(const float* a, const float* b) {
    return !(a[0] > b[3] || b[0] > a[3] || a[1] > b[4] || b[1] > a[4] || a[2] > b[5] || b[2] > a[5]);
  }
  // The grid: an open-addressed table of cells, each the head of a list of
  // faces (a face is listed in every cell its box touches; a face that
  // moved keeps its old entries, which only cost a box test).
  uint32_t& head(uint64_t key) {
    if (2 * (cells_ + 1) > keys_.size()) grow();
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (keys_.size() - 1);
    while (keys_[i] != key) {
      if (keys_[i] == ~uint64_t{0}) {
        keys_[i] = key;
        heads_[i] = ~uint32_t{0};
        cells_++;
        break;
      }
      i = (i + 1) & (keys_.size() - 1);
    }
    return heads_[i];
  }
  uint32_t find_head(uint64_t key) const {
    if (keys_.empty()) return ~uint32_t{0};
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (keys_.size() - 1);
    while (keys_[i] != key) {
      if (keys_[i] == ~uint64_t{0}) return ~uint32_t{0};
      i = (i + 1) & (keys_.size() - 1);
    }
    return heads_[i];
  }
  void grow() {
    std::vector<uint64_t> k(std::max<size_t>(1024, 2 * keys_.size()), ~uint64_t{0});
    std::vector<uint32_t> h(k.size());
    k.swap(keys_);
    h.swap(heads_);
    cells_ = 0;
    for (size_t i = 0; i < k.size(); i++)
      if (k[i] != ~uint64_t{0}) head(k[i]) = h[i];
  }
  // A face is listed in every cell of a range that covers its box: a face
  // that moved is added to the cells its old range lacks.
  void insert(uint32_t f, bool first) {
    float* bx = &fb_[6 * size_t{f}];
    box_of(&f_[3 * size_t{f}], bx);
    long c[6];
    cells_of(bx, c);
    int32_t* l = &lc_[6 * size_t{f}];
    long u[6];
    for (int k = 0; k < 3; k++) {
      u[k] = first ? c[k] : std::min<long>(c[k], l[k]);
      u[3 + k] = first ? c[3 + k] : std::max<long>(c[3 + k], l[3 + k]);
    }
    for (long z = u[2]; z <= u[5]; z++)
      for (long y = u[1]; y <= u[4]; y++)
        for (long x = u[0]; x <= u[3]; x++) {
          if (!first && x >= l[0] && x <= l[3] && y >= l[1] && y <= l[4] && z >= l[2] && z <= l[5]) continue;
          uint32_t& hd = head(cell_key(x, y, z));
          nodes_.push_back({f, hd});
          hd = static_cast<uint32_t>(nodes_.size() - 1);
        }
    for (int k = 0; k < 6; k++) l[k] = static_cast<int32_t>(u[k]);
  }

  // Does any of the n new faces (newf_, boxes nb) meet a live face other
  // than those in skip, or one another, anywhere but where they are joined?
  bool fan_meets(size_t n, const float* nb, const std::vector<uint32_t>& skip) {
    float u[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (size_t i = 0; i < n; i++)
      for (int k = 0; k < 3; k++) {
        u[k] = std::min(u[k], nb[6 * i + k]);
        u[3 + k] = std::max(u[3 + k], nb[6 * i + 3 + k]);
      }
    long c[6];
    cells_of(u, c);
    stamp_++;
    for (uint32_t s : skip) seen_[s] = stamp_;
    v3 a[3];
    for (long z = c[2]; z <= c[5]; z++)
      for (long y = c[1]; y <= c[4]; y++)
        for (long x = c[0]; x <= c[3]; x++) {
          for (uint32_t nd = find_head(cell_key(x, y, z)); nd != ~uint32_t{0}; nd = nodes_[nd].next) {
            const uint32_t g = nodes_[nd].face;
            if (seen_[g] == stamp_) continue;
            seen_[g] = stamp_;
            if (!alive_[g] || !boxes_meet(u, &fb_[6 * size_t{g}])) continue;
            for (size_t i = 0; i < n; i++) {
              if (!boxes_meet(&nb[6 * i], &fb_[6 * size_t{g}])) continue;
              const uint32_t* t = &newf_[3 * i];
              a[0] = p_[t[0]], a[1] = p_[t[1]], a[2] = p_[t[2]];
              if (meets_face(t, a, &f_[3 * size_t{g}])) return true;
            }
          }
        }
    for (size_t i = 0; i < n; i++)
      for (size_t j = i + 1; j < n; j++) {
        if (!boxes_meet(&nb[6 * i], &nb[6 * j])) continue;
        const uint32_t* t = &newf_[3 * i];
        a[0] = p_[t[0]], a[1] = p_[t[1]], a[2] = p_[t[2]];
        if (meets_face(t, a, &newf_[3 * j])) return true;
      }
    return false;
  }
  bool meets_face(const uint32_t* nt, const v3* a, const uint32_t* g) const {
    const v3 b[3] = {p_[g[0]], p_[g[1]], p_[g[2]]};
    int shared = 0, fi[3], gj[3];
    for (int p = 0; p < 3; p++)
      for (int q = 0; q < 3; q++)
        if (nt[p] == g[q]) {
          fi[shared] = p;
          gj[shared] = q;
          shared++;
        }
    if (shared == 0) return triangles_meet(a, b);
    if (shared == 1) {
      const int p = fi[0], q = gj[0];
      return wedges_meet(a[p], a[(p + 1) % 3], a[(p + 2) % 3], b[(q + 1) % 3], b[(q + 2) % 3]);
    }
    if (shared == 2) return folded(a[fi[0]], a[fi[1]], a[3 - fi[0] - fi[1]], b[3 - gj[0] - gj[1]]);
    return true;
  }


  // a onto b, if it may be.
  // err: how far the input surface under a's faces may now lie from the
  // faces that take their place: the largest such distance of a's faces
  // so far, and the distance from a to the new faces (a thin spike removed
  // costs its length). The moved faces take it on.
  bool collapse(uint32_t a, uint32_t b, double bound, double& err) {
    // The two faces on ab and their opposite vertices.
    uint32_t on_edge[2], opp[2];
    int ne = 0;
    for (uint32_t f : vf_[a]) {
      const uint32_t* t = &f_[3 * size_t{f}];
      if (t[0] != b && t[1] != b && t[2] != b) continue;
      if (ne == 2) return false;
      on_edge[ne] = f;
      opp[ne] = t[0] != a && t[0] != b ? t[0] : t[1] != a && t[1] != b ? t[1] : t[2];
      ne++;
    }
    if (ne != 2 || opp[0] == opp[1]) return false;
    // Link condition: mark b's neighbours (mark_), then look at a's
    // (mark_ + 1 once seen).
    mark_ += 2;
    for (uint32_t f : vf_[b])
      for (int k = 0; k < 3; k++) vmark_[f_[3 * size_t{f} + k]] = mark_;
    nb_a_.clear();
    int common = 0;
    for (uint32_t f : vf_[a])
      for (int k = 0; k < 3; k++) {
        const uint32_t x = f_[3 * size_t{f} + k];
        if (x == a || x == b || vmark_[x] == mark_ + 1) continue;
        const bool shared = vmark_[x] == mark_;
        vmark_[x] = mark_ + 1;
        if (shared) {
          if (x != opp[0] && x != opp[1]) return false;
          common++;
        } else {
          nb_a_.push_back(x);  // a's neighbours b does not have: the new edges
        }
      }
    if (common != 2) return false;
    // Nor a face on the two opposite vertices with each end (a tetrahedron
    // would fold into two faces back to back).
    {
      bool with_a = false, with_b = false;
      for (uint32_t f : vf_[opp[0]]) {
        const uint32_t* t = &f_[3 * size_t{f}];
        if (t[0] != opp[1] && t[1] != opp[1] && t[2] != opp[1]) continue;
        const uint32_t third = t[0] ^ t[1] ^ t[2] ^ opp[0] ^ opp[1];
        with_a |= third == a;
        with_b |= third == b;
      }
      if (with_a && with_b) return false;
    }
    // New edges between locked vertices.
    if (locked_[b])
      for (uint32_t x : nb_a_)
        if (locked_[x]) return false;
    // The faces that move, as they would be.
    moved_.clear();
    for (uint32_t f : vf_[a]) {
      if (f == on_edge[0] || f == on_edge[1]) continue;
      moved_.push_back(f);
    }
    newf_.resize(3 * moved_.size());
    for (size_t i = 0; i < moved_.size(); i++) {
      const uint32_t* t = &f_[3 * size_t{moved_[i]}];
      uint32_t* n = &newf_[3 * i];
      for (int k = 0; k < 3; k++) n[k] = t[k] == a ? b : t[k];
      if (locked_[n[0]] && locked_[n[1]] && locked_[n[2]]) return false;
      const v3 o = cross(sub(p_[t[1]], p_[t[0]]), sub(p_[t[2]], p_[t[0]]));
      const v3 m = cross(sub(p_[n[1]], p_[n[0]]), sub(p_[n[2]], p_[n[0]]));
      // A face turns over, unless it had no area to turn (unrefined meshes).
      if (dot(o, m) <= 0.0 && dot(o, o) > 0.0) return false;
      // Zero area as a float reader computes it.
      const float ux = static_cast<float>(p_[n[1]].x) - static_cast<float>(p_[n[0]].x);
      const float uy = static_cast<float>(p_[n[1]].y) - static_cast<float>(p_[n[0]].y);
      const float uz = static_cast<float>(p_[n[1]].z) - static_cast<float>(p_[n[0]].z);
      const float wx = static_cast<float>(p_[n[2]].x) - static_cast<float>(p_[n[0]].x);
      const float wy = static_cast<float>(p_[n[2]].y) - static_cast<float>(p_[n[0]].y);
      const float wz = static_cast<float>(p_[n[2]].z) - static_cast<float>(p_[n[0]].z);
      if (uy * wz - uz * wy == 0.0f && uz * wx - ux * wz == 0.0f && ux * wy - uy * wx == 0.0f) return false;
    }
    {
      double d2 = DBL_MAX;
      for (size_t i = 0; i < moved_.size(); i++) {
        const uint32_t* n = &newf_[3 * i];
        d2 = std::min(d2, point_triangle2(p_[a], p_[n[0]], p_[n[1]], p_[n[2]]));
      }
      double before = 0.0;
      for (uint32_t f : vf_[a]) before = std::max(before, fe_[f]);
      err = before + std::sqrt(d2);
      if (bound >= 0.0 && err > bound) return false;
    }
    // Geometry (last, as the dearest): against everything but the faces
    // that move or go, and the moved faces among themselves.
    skip_.assign(vf_[a].begin(), vf_[a].end());
    nbox_.resize(6 * moved_.size());
    for (size_t i = 0; i < moved_.size(); i++) box_of(&newf_[3 * i], &nbox_[6 * i]);
    if (fan_meets(moved_.size(), nbox_.data(), skip_)) return false;
    // Done: a goes, its faces move to b.
    alive_[on_edge[0]] = alive_[on_edge[1]] = 0;
    for (int k = 0; k < 2; k++) {
      const uint32_t* t = &f_[3 * size_t{on_edge[k]}];
      for (int c = 0; c < 3; c++) {
        std::vector<uint32_t>& l = vf_[t[c]];
        if (t[c] != a) l.erase(std::remove(l.begin(), l.end(), on_edge[k]), l.end());
      }
    }
    for (size_t i = 0; i < moved_.size(); i++) {
      uint32_t* t = &f_[3 * size_t{moved_[i]}];
      for (int k = 0; k < 3; k++) t[k] = newf_[3 * i + k];
      vf_[b].push_back(moved_[i]);
      insert(moved_[i], false);
    }
    vf_[a].clear();
    for (int k = 0; k < 10; k++) q_[10 * size_t{b} + k] += q_[10 * size_t{a} + k];
    w_[b] += w_[a];
    for (uint32_t f : moved_) fe_[f] = err;
    version_[a]++;
    version_[b]++;
    // The edges at b cost anew.
    mark_ += 2;
    vmark_[b] = mark_;
    for (uint32_t f : vf_[b])
      for (int k = 0; k < 3; k++) {
        const uint32_t x = f_[3 * size_t{f} + k];
        if (vmark_[x] == mark_) continue;
        vmark_[x] = mark_;
        push(b, x);
      }
    return true;
  }

  std::vector<float>& carried_;
  std::vector<uint32_t> verts_;
  size_t nf_ = 0;
  std::vector<uint32_t> f_;
  std::vector<char> alive_;
  std::vector<v3> p_;
  std::vector<char> locked_;
  std::vector<std::vector<uint32_t>> vf_;
  std::vector<double> q_, w_, fe_;
  std::vector<uint32_t> version_;
  std::vector<entry> heap_;
  double h_[3] = {1.0, 1.0, 1.0};
  v3 lo_{0, 0, 0};
  struct node {
    uint32_t face, next;
  };
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> heads_;
  size_t cells_ = 0;
  std::vector<node> nodes_;
  std::vector<float> fb_, nbox_;
  std::vector<int32_t> lc_;
  std::vector<uint32_t> seen_;
  uint32_t stamp_ = 0;
  std::vector<uint32_t> nb_a_, moved_, newf_, skip_, out_, in_, so_, si_;
  std::vector<uint32_t> vmark_;
  uint32_t mark_ = 0;
};

void simplify_one(simplify_piece& pc, const std::vector<float>& pos, const std::vector<char>& locked,
                  std::vector<float>& carried, double error_abs) {
  collapser c(pc, pos, locked, carried);
  double target = pc.target;
  if (pc.lock_extremes && target > 0.0) {
    // Pass 1: the faces at the locked border cannot go, and making up for
    // them all inside would thin the inside below the rest; half of them
    // are left to the second pass, which has them inside.
    const double share = target / std::max<double>(1.0, static_cast<double>(pc.faces.size() / 3));
    target += 0.5 * (1.0 - share) * static_cast<double>(c.faces_at_locked());
  }
  c.run(target, error_abs, pc);
}

// Every vertex of the faces of each set: shared[v] when two sets (or one
// set and something handed on) use it.
void mark_shared(const std::vector<const std::vector<uint32_t>*>& sets, std::vector<char>& shared,
                 const std::vector<uint32_t>& outindex) {
  const size_t n = outindex.size();
  std::vector<int> tag(n, -1);
  shared.assign(n, 0);
  for (size_t v = 0; v < n; v++)
    if (outindex[v] != unassigned) shared[v] = 1;
  for (size_t s = 0; s < sets.size(); s++)
    for (uint32_t v : *sets[s]) {
      if (tag[v] == -1)
        tag[v] = static_cast<int>(s);
      else if (tag[v] != static_cast<int>(s))
        shared[v] = 1;
    }
}

// Rounds and pieces are cut as if for this many workers, whatever the pool
// holds: the cut decides which collapses are tried, so a pool sized by the
// machine would make the simplified mesh depend on the machine. The pool
// still takes the pieces in turn (three per assumed worker).
constexpr long round_workers = 8;

}  // namespace

simplify_meshsink::simplify_meshsink(meshsink* out, const mt_simplify_options& opt) : out_(out), opt_(opt) {
  // Below a tenth the faces grow so large that many cross a piece's middle
  // (and stay): thicker pieces keep that share down.
  if (opt_.ratio > 0.0f && opt_.ratio < 0.1f) {
    const double grow = 0.1 / static_cast<double>(opt_.ratio);
    opt_.piece_faces = static_cast<long>(static_cast<double>(opt_.piece_faces) * grow);
    opt_.min_piece_slabs = static_cast<long>(std::ceil(static_cast<double>(opt_.min_piece_slabs) * grow));
  }
}
simplify_meshsink::~simplify_meshsink() = default;

int simplify_meshsink::put_vertices(const float* xyz, long n) {
  if (passthrough()) return out_->put_vertices(xyz, n);
  pos_.insert(pos_.end(), xyz, xyz + 3 * n);
  outindex_.resize(pos_.size() / 3, unassigned);
  quad_.resize(12 * outindex_.size(), -1.0f);
  return mt_status_success;
}

int simplify_meshsink::put_faces(const uint32_t* indices, long n) {
  faces_in_ += n;
  if (passthrough()) {
    faces_out_ += n;
    return out_->put_faces(indices, n);
  }
  if (n <= 0) return mt_status_success;
  // Faces in window numbers; a face that refers to a vertex already let go
  // would break the rule pieces rely on (see the header).
  const size_t at = raw_.size();
  raw_.resize(at + 3 * static_cast<size_t>(n));
  for (size_t i = 0; i < 3 * static_cast<size_t>(n); i++) {
    const long v = static_cast<long>(indices[i]) - base_;
    if (v < 0 || v >= static_cast<long>(outindex_.size())) return mt_status_failed;
    raw_[at + i] = static_cast<uint32_t>(v);
  }
  slab_starts_.push_back(at);
  // A round takes a few pieces per worker, once the slab after them is
  // here to tell which of their vertices it shares.
  const long want_faces = round_workers * opt_.piece_faces;
  const long want_slabs = round_workers * opt_.min_piece_slabs + 1;
  if (static_cast<long>(raw_.size() / 3 - n) >= want_faces && static_cast<long>(slab_starts_.size()) >= want_slabs)
    return run_round(false);
  return mt_status_success;
}

int simplify_meshsink::finish() {
  if (!passthrough()) {
    const int st = run_round(true);
    if (st < 0) return st;
  }
  // The errors carry from pass 1 into pass 2, so the larger is the whole
  // run's, given in the terms of the bound asked.
  error_reached_ = std::max(err1_, err2_) / error_share;
  return out_->finish();
}

// Hands faces (window numbers) on, their new vertices first, numbered in
// the order of first use.
int simplify_meshsink::emit(const std::vector<uint32_t>& faces) {
  if (faces.empty()) return mt_status_success;
  std::vector<float> newpos;
  std::vector<uint32_t> out(faces.size());
  for (size_t i = 0; i < faces.size(); i++) {
    const uint32_t v = faces[i];
    if (outindex_[v] == unassigned) {
      outindex_[v] = static_cast<uint32_t>(nout_++);
      newpos.insert(newpos.end(), &pos_[3 * size_t{v}], &pos_[3 * size_t{v}] + 3);
    }
    out[i] = outindex_[v];
  }
  faces_out_ += static_cast<long>(faces.size() / 3);
  if (!newpos.empty()) {
    const int st = out_->put_vertices(newpos.data(), static_cast<long>(newpos.size() / 3));
    if (st < 0) return st;
  }
  return out_->put_faces(out.data(), static_cast<long>(out.size() / 3));
}

// Drops the vertices no face still waiting uses (those below the smallest
// number any of them uses), renumbering what is kept.
void simplify_meshsink::retire_vertices() {
  uint32_t low = static_cast<uint32_t>(outindex_.size());
  for (const std::vector<uint32_t>* s : {&held_, &held_cut_, &raw_})
    for (uint32_t v : *s) low = std::min(low, v);
  if (low == 0) return;
  for (std::vector<uint32_t>* s : {&held_, &held_cut_, &raw_})
    for (uint32_t& v : *s) v -= low;
  pos_.erase(pos_.begin(), pos_.begin() + 3 * static_cast<long>(low));
  outindex_.erase(outindex_.begin(), outindex_.begin() + static_cast<long>(low));
  quad_.erase(quad_.begin(), quad_.begin() + 12 * static_cast<long>(low));
  base_ += low;
}

int simplify_meshsink::run_round(bool last) {
  // The slabs of this round: all but the newest, which stays for the next
  // round, unless this is the last.
  const size_t nslabs = last ? slab_starts_.size() : slab_starts_.size() - 1;
  const size_t end = last ? raw_.size() : slab_starts_.back();
  std::vector<uint32_t> next_raw(raw_.begin() + static_cast<long>(end), raw_.end());

  // Pieces of whole slabs, about equal in faces, while they stay thick
  // enough (min_piece_slabs) and not too small.
  const size_t total = end / 3;
  const long by_faces = static_cast<long>(total / static_cast<size_t>(std::max(1L, opt_.piece_faces)));
  const long most = std::min(static_cast<long>(nslabs) / std::max(1L, opt_.min_piece_slabs),
                             static_cast<long>(total / static_cast<size_t>(std::max(1L, opt_.piece_faces / 8))));
  // A few pieces per worker, taken in turn, even out pieces that take longer.
  const long npieces = std::max(1L, std::min(std::max(3 * round_workers, by_faces), most));
  std::vector<simplify_piece> p1;
  {
    size_t s = 0;
    for (long i = 0; i < npieces && s < nslabs; i++) {
      const size_t goal = (i + 1) * total / static_cast<size_t>(npieces);
      size_t e = s + 1;
      while (e < nslabs && slab_starts_[e] / 3 < goal) e++;
      if (i == npieces - 1) e = nslabs;
      const size_t fb = slab_starts_[s], fe = e < nslabs ? slab_starts_[e] : end;
      simplify_piece pc;
      pc.faces.assign(raw_.begin() + static_cast<long>(fb), raw_.begin() + static_cast<long>(fe));
      pc.lock_extremes = true;
      pc.axis = opt_.slab_axis;
      p1.push_back(std::move(pc));
      s = e;
    }
  }
  raw_.clear();
  slab_starts_.clear();
  if (!next_raw.empty()) slab_starts_.push_back(0);
  raw_.swap(next_raw);

  const double ratio = opt_.ratio < 1.0f ? static_cast<double>(opt_.ratio) : 0.0;
  // The error each collapse adds is measured from one point of what it
  // removes; points between run further, so collapses are held to a share
  // of the bound asked.
  const double error_abs = opt_.error >= 0.0f ? error_share * static_cast<double>(opt_.error) * opt_.extent : -1.0;
  std::vector<double> orig(p1.size());
  for (size_t i = 0; i < p1.size(); i++) {
    orig[i] = static_cast<double>(p1[i].faces.size() / 3);
    p1[i].target = ratio * orig[i];
  }

  auto run = [&](std::vector<simplify_piece>& pcs) {
    std::vector<char> locked;
    std::vector<const std::vector<uint32_t>*> sets;
    for (const simplify_piece& pc : pcs) {
      sets.push_back(&pc.faces);
      sets.push_back(&pc.obstacles);  // faces beside a piece are not its own
    }
    sets.push_back(&held_);
    sets.push_back(&held_cut_);
    sets.push_back(&raw_);
    mark_shared(sets, locked, outindex_);
    std::atomic<size_t> next(0);
    auto work = [&](int) {
      for (;;) {
        const size_t i = next.fetch_add(1);
        if (i >= pcs.size()) break;
        simplify_one(pcs[i], pos_, locked, quad_, error_abs);
      }
    };
    if (opt_.pool != nullptr)
      opt_.pool->run(work);
    else
      work(0);
    double e = 0.0;
    for (const simplify_piece& pc : pcs) {
      e = std::max(e, pc.error);
      collapses_ += pc.collapses;
    }
    return e;
  };

  // Pass 1: obstacles are empty, so the sets are the pieces, what is
  // held and the next slab.
  err1_ = std::max(err1_, run(p1));

  // Cut each result at a plane through its middle, between two vertex
  // heights, so no vertex lies on it.
  std::vector<std::vector<uint32_t>> lower(p1.size()), upper(p1.size()), cut(p1.size());
  std::vector<double> orig_l(p1.size()), orig_u(p1.size()), orig_c(p1.size());
  for (size_t i = 0; i < p1.size(); i++) {
    const std::vector<uint32_t>& f = p1[i].faces;
    std::vector<float> zs;
    zs.reserve(f.size());
    const size_t ax = static_cast<size_t>(opt_.slab_axis);
    for (uint32_t v : f) zs.push_back(pos_[3 * size_t{v} + ax]);
    std::sort(zs.begin(), zs.end());
    zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
    double zc = -DBL_MAX;
    if (zs.size() >= 2) {
      const size_t m = zs.size() / 2;
      zc = 0.5 * (static_cast<double>(zs[m - 1]) + static_cast<double>(zs[m]));
    }
    for (size_t q = 0; q < f.size(); q += 3) {
      int below = 0;
      for (int k = 0; k < 3; k++) below += static_cast<double>(pos_[3 * size_t{f[q + k]} + ax]) < zc ? 1 : 0;
      std::vector<uint32_t>& to = below == 3 ? lower[i] : below == 0 ? upper[i] : cut[i];
      to.insert(to.end(), &f[q], &f[q] + 3);
    }
    const double nr = std::max<double>(1.0, static_cast<double>(f.size() / 3));
    orig_l[i] = orig[i] * static_cast<double>(lower[i].size() / 3) / nr;
    orig_u[i] = orig[i] * static_cast<double>(upper[i].size() / 3) / nr;
    orig_c[i] = orig[i] - orig_l[i] - orig_u[i];
  }
  p1.clear();

  // Pass 2: the held half with the first lower half, each upper half with
  // the next lower half, and with the last round the last upper half alone.
  std::vector<simplify_piece> p2;
  std::vector<double> orig2;
  for (size_t i = 0; i <= lower.size(); i++) {
    if (i == lower.size() && !last) break;
    simplify_piece pc;
    double o = 0.0;
    if (i == 0) {
      pc.faces.swap(held_);
      o += held_orig_;
      held_orig_ = 0.0;
      pc.obstacles = held_cut_;
    } else {
      pc.faces.swap(upper[i - 1]);
      o += orig_u[i - 1];
      pc.obstacles = cut[i - 1];
    }
    if (i < lower.size()) {
      pc.faces.insert(pc.faces.end(), lower[i].begin(), lower[i].end());
      o += orig_l[i];
      pc.obstacles.insert(pc.obstacles.end(), cut[i].begin(), cut[i].end());
      // The faces across the cut above stay: charge them to this piece.
      o += orig_c[i];
    }
    pc.target = ratio * o - (i < cut.size() ? static_cast<double>(cut[i].size() / 3) : 0.0);
    orig2.push_back(o);
    p2.push_back(std::move(pc));
  }
  if (ratio > 0.0 && !p2.empty()) {
    // Keep the whole on course: what was handed on so far against its
    // share, spread over this round's pieces.
    double sum = 0.0;
    for (double o : orig2) sum += o;
    const double behind = ratio * orig_done_ - static_cast<double>(faces_out_);
    for (size_t i = 0; i < p2.size(); i++) p2[i].target += sum > 0.0 ? behind * orig2[i] / sum : 0.0;
  }
  for (simplify_piece& pc : p2)
    if (ratio > 0.0 && pc.target < 1.0) pc.target = 1.0;
  if (!last) {
    held_.swap(upper.back());
    held_orig_ = orig_u.back();
  }
  err2_ = std::max(err2_, run(p2));

  for (size_t i = 0; i < p2.size(); i++) {
    int st = emit(p2[i].faces);
    if (st < 0) return st;
    orig_done_ += orig2[i];
    if (i < cut.size()) {
      st = emit(cut[i]);
      if (st < 0) return st;
    }
  }
  held_cut_ = last || cut.empty() ? std::vector<uint32_t>() : cut.back();
  if (last) {
    held_.clear();
  }
  retire_vertices();
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
