#include "vyncufracls_simplify.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include <malloc.h>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_pointtriangle.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr uint32_t unassigned = ~uint32_t{0};
// --- Geometry: do two faces meet anywhere but where they are joined? ----
// Touching counts as meeting; the tests lean towards saying yes, which only
// costs a collapse.

// Points and directions, as the distance to a triangle takes them.
using v3 = mt_point3d;
inline v3 sub(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double norm(v3 a) { return std::sqrt(dot(a, a)); }
inline double dist2(v3 a, v3 b) { const v3 d = sub(a, b); return dot(d, d); }

constexpr double rel_eps = 1e-9;

// Closed triangles with no vertex in common: separating axes (the normals,
// the edge pairs' cross products and, for the coplanar case, the in-plane
// edge normals), each made only when those before it did not separate.
inline bool separates(v3 ax, const v3* a, const v3* b) {
  if (ax.x == 0.0 && ax.y == 0.0 && ax.z == 0.0) return false;
  double alo = dot(ax, a[0]), ahi = alo, blo = dot(ax, b[0]), bhi = blo;
  for (int i = 1; i < 3; i++) {
    const double pa = dot(ax, a[i]), pb = dot(ax, b[i]);
    alo = std::min(alo, pa);
    ahi = std::max(ahi, pa);
    blo = std::min(blo, pb);
    bhi = std::max(bhi, pb);
  }
  const double slack = rel_eps * (std::fabs(alo) + std::fabs(ahi) + std::fabs(blo) + std::fabs(bhi));
  return ahi + slack < blo || bhi + slack < alo;
}

bool triangles_meet(const v3* a, const v3* b) {
  const v3 ea[3] = {sub(a[1], a[0]), sub(a[2], a[1]), sub(a[0], a[2])};
  const v3 eb[3] = {sub(b[1], b[0]), sub(b[2], b[1]), sub(b[0], b[2])};
  const v3 na = cross(ea[0], ea[1]), nb = cross(eb[0], eb[1]);
  if (separates(na, a, b) || separates(nb, a, b)) return false;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      if (separates(cross(ea[i], eb[j]), a, b)) return false;
  for (int i = 0; i < 3; i++)
    if (separates(cross(na, ea[i]), a, b)) return false;
  for (int j = 0; j < 3; j++)
    if (separates(cross(nb, eb[j]), a, b)) return false;
  return true;
}

inline double l1(v3 a) { return std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z); }

// x within the wedge from e1 to e2 (normal n), boundary included.
inline bool in_wedge(v3 e1, v3 e2, v3 n, v3 x) {
  const double s = rel_eps * l1(n) * l1(x) * (l1(e1) + l1(e2));
  return dot(cross(e1, x), n) >= -s && dot(cross(x, e2), n) >= -s;
}

// A triangle (v, p, q) seen from its corner v: the edges out of v, their
// normal and the sums the tolerances below take of them. A collapse's new
// faces are met by many faces at a corner, so each of their wedges is made
// once.
struct wedge {
  v3 e1, e2, n;
  double ln, le;  // |n|_1, |e1|_1 + |e2|_1
};
inline wedge make_wedge(const v3& v, const v3& p, const v3& q) {
  wedge w;
  w.e1 = sub(p, v);
  w.e2 = sub(q, v);
  w.n = cross(w.e1, w.e2);
  w.ln = l1(w.n);
  w.le = l1(w.e1) + l1(w.e2);
  return w;
}

// Triangles (v, p, q) (its wedge w) and (v, r, s) joined at v: they meet
// elsewhere exactly when their wedges at v share a direction.
inline bool wedges_meet(const wedge& w, const v3& v, const v3& r, const v3& s) {
  const v3& e1 = w.e1;
  const v3& e2 = w.e2;
  const v3& n1 = w.n;
  const v3 f1 = sub(r, v), f2 = sub(s, v);
  // One triangle's other corners both strictly on one side of the other's
  // plane: it meets that plane only at v.
  {
    const double t2 = rel_eps * w.ln * (l1(f1) + l1(f2));
    const double h1 = dot(n1, f1), h2 = dot(n1, f2);
    if ((h1 > t2 && h2 > t2) || (h1 < -t2 && h2 < -t2)) return false;
  }
  const v3 n2 = cross(f1, f2);
  {
    const double t1 = rel_eps * l1(n2) * w.le;
    const double g1 = dot(n2, e1), g2 = dot(n2, e2);
    if ((g1 > t1 && g2 > t1) || (g1 < -t1 && g2 < -t1)) return false;
  }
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
  const double s1 = rel_eps * w.ln * l1(d) * w.le;
  const double s2 = rel_eps * l1(n2) * l1(d) * (l1(f1) + l1(f2));
  const double a1 = dot(cross(e1, d), n1), a2 = dot(cross(d, e2), n1);
  const double b1 = dot(cross(f1, d), n2), b2 = dot(cross(d, f2), n2);
  const bool plus = a1 >= -s1 && a2 >= -s1 && b1 >= -s2 && b2 >= -s2;
  const bool minus = a1 <= s1 && a2 <= s1 && b1 <= s2 && b2 <= s2;
  return plus || minus;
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
  bool lock_extremes = false;  // lock the vertices at lo and hi along the slabs' axis (their border planes)
  int axis = 2;                // the slabs' axis
  float lo = 0.0f, hi = 0.0f;
  double target = 0.0;         // faces to keep; 0 = no count target
  double error = 0.0;          // out: the largest error of a collapse made
  long collapses = 0;
};

namespace {

// The faces around each vertex, in one array: each vertex's list is a run
// that moves to the end, twice as long, when it fills (no allocation per
// vertex, and the lists of a piece stay close together).
class fan_lists {
 public:
  struct span {
    const uint32_t* p;
    uint32_t n;
    const uint32_t* begin() const { return p; }
    const uint32_t* end() const { return p + n; }
    bool empty() const { return n == 0; }
    size_t size() const { return n; }
  };
  void reset(size_t nv, const std::vector<uint32_t>& f, size_t nf) {
    at_.assign(nv + 1, 0);
    for (size_t i = 0; i < 3 * nf; i++) at_[f[i] + 1]++;
    cap_.resize(nv);
    len_.assign(nv, 0);
    // Room for a few more faces than each vertex starts with.
    uint32_t sum = 0;
    for (size_t v = 0; v < nv; v++) {
      cap_[v] = at_[v + 1] + 2;
      at_[v] = sum;
      sum += cap_[v];
    }
    at_.resize(nv);
    data_.resize(sum);
    for (size_t i = 0; i < nf; i++)
      for (int k = 0; k < 3; k++) push(f[3 * i + k], static_cast<uint32_t>(i));
  }
  span operator[](uint32_t v) const { return {data_.data() + at_[v], len_[v]}; }
  void push(uint32_t v, uint32_t face) {
    if (len_[v] == cap_[v]) {
      const uint32_t from = at_[v], n = len_[v];
      at_[v] = static_cast<uint32_t>(data_.size());
      cap_[v] = 2 * cap_[v] + 2;
      data_.resize(data_.size() + cap_[v]);
      std::copy(data_.begin() + from, data_.begin() + from + n, data_.begin() + at_[v]);
    }
    data_[at_[v] + len_[v]++] = face;
  }
  void remove(uint32_t v, uint32_t face) {
    uint32_t* l = data_.data() + at_[v];
    const uint32_t n = len_[v];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; i++)
      if (l[i] != face) l[k++] = l[i];
    len_[v] = k;
  }
  void clear(uint32_t v) { len_[v] = 0; }

 private:
  std::vector<uint32_t> at_, len_, cap_, data_;
};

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
    // The vertices used, in window order (local numbers follow it), through
    // a map over the range of window numbers they span, which this thread
    // keeps from part to part and leaves unassigned again: far cheaper than
    // sorting every corner.
    static thread_local std::vector<uint32_t> range_map;
    uint32_t wlo = unassigned, whi = 0;
    for (const std::vector<uint32_t>* s : {&pc.faces, &pc.obstacles})
      for (uint32_t w : *s) {
        wlo = std::min(wlo, w);
        whi = std::max(whi, w);
      }
    if (wlo <= whi && range_map.size() < size_t{whi - wlo} + 1) range_map.resize(size_t{whi - wlo} + 1, unassigned);
    verts_.clear();
    for (const std::vector<uint32_t>* s : {&pc.faces, &pc.obstacles})
      for (uint32_t w : *s)
        if (range_map[w - wlo] == unassigned) {
          range_map[w - wlo] = 0;
          verts_.push_back(w);
        }
    std::sort(verts_.begin(), verts_.end());
    const size_t nv = verts_.size();
    for (size_t i = 0; i < nv; i++) range_map[verts_[i] - wlo] = static_cast<uint32_t>(i);
    nf_ = pc.faces.size() / 3;
    const size_t nall = nf_ + pc.obstacles.size() / 3;
    f_.resize(3 * nall);
    for (size_t i = 0; i < pc.faces.size(); i++) f_[i] = range_map[pc.faces[i] - wlo];
    for (size_t i = 0; i < pc.obstacles.size(); i++) f_[pc.faces.size() + i] = range_map[pc.obstacles[i] - wlo];
    for (uint32_t w : verts_) range_map[w - wlo] = unassigned;
    alive_.assign(nall, 1);
    p_.resize(nv);
    locked_.resize(nv);
    for (size_t i = 0; i < nv; i++) {
      const float* q = &wpos[3 * size_t{verts_[i]}];
      p_[i] = {q[0], q[1], q[2]};
      locked_[i] = wlocked[verts_[i]];
    }
    for (size_t i = pc.faces.size(); i < f_.size(); i++) locked_[f_[i]] = 1;
    if (pc.lock_extremes)
      for (size_t i = 0; i < 3 * nf_; i++) {
        const v3 q = p_[f_[i]];
        const float h = static_cast<float>(pc.axis == 0 ? q.x : pc.axis == 1 ? q.y : q.z);
        if (h == pc.lo || h == pc.hi) locked_[f_[i]] = 1;
      }
    // Faces around each vertex (the piece's own).
    vf_.reset(nv, f_, nf_);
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
    // The grid (see rebuild), over the piece and its obstacles.
    lo_ = {DBL_MAX, DBL_MAX, DBL_MAX};
    for (const v3 q : p_) lo_ = {std::min(lo_.x, q.x), std::min(lo_.y, q.y), std::min(lo_.z, q.z)};
    min_h_ = 1e-3 * (nf_ > 0 ? edge_sum / static_cast<double>(nf_) : 1.0) + 1e-30;
    fr_.resize(nall);
    lc_.resize(6 * nall);
    for (size_t i = 0; i < nall; i++) box_of(&f_[3 * i], fr_[i].b);
    live_ = nall;
    rebuild();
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
    given_up_.assign(p_.size(), 0);
    for (size_t i = 0; i < nf_; i++)
      for (int k = 0; k < 3; k++) {
        const uint32_t a = f_[3 * i + k], b = f_[3 * i + (k + 1) % 3];
        if (a < b) push(a, b, false);  // each edge once (an open edge's ends are locked)
      }
    make_heap();
    size_t purge_at = 2 * heap_.size() + 1024;
    size_t faces = nf_;
    double worst = 0.0;
    while (!heap_.empty() && (target <= 0.0 || static_cast<double>(faces) > target)) {
      const entry e = pop();
      if (version_[e.a] != e.va || version_[e.b] != e.vb) {
        // An end changed since: the collapse costs no less than it did
        // (quadrics only grow, vertices stay where they are), so it is
        // costed anew and waits its turn again, unless an end is gone.
        if (!vf_[e.a].empty() && !vf_[e.b].empty()) push(e.a, e.b);
        continue;
      }
      if (heap_.size() > purge_at) {
        // Many entries of vertices gone by now: drop them.
        heap_.erase(std::remove_if(heap_.begin(), heap_.end(),
                                   [&](const entry& x) { return vf_[x.a].empty() || vf_[x.b].empty(); }),
                    heap_.end());
        make_heap();
        purge_at = std::max(purge_at, 2 * heap_.size());
      }
      // Most faces listed gone or moved: list the live ones anew.
      if (2 * live_ < built_live_ || extra_nodes_.size() > items_.size()) rebuild();
      double err = 0.0;
      if (!collapse(e.a, e.b, bound, err)) {
        given_up_[e.a] = given_up_[e.b] = 1;
        continue;
      }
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
  // A collapse waiting: a onto b at this cost, made when a and b had these
  // versions. 16 bytes, in a 4-ary heap (half the levels of a binary one,
  // and a node's children side by side). An edge has one entry, costed
  // anew when it comes up stale, rather than one per change of its ends.
  struct entry {
    float cost;
    uint32_t a, b;
    uint16_t va, vb;
  };
  void sift_up(size_t i) {
    const entry e = heap_[i];
    while (i > 0) {
      const size_t up = (i - 1) / 4;
      if (!(e.cost < heap_[up].cost)) break;
      heap_[i] = heap_[up];
      i = up;
    }
    heap_[i] = e;
  }
  void sift_down(size_t i, entry e) {
    const size_t n = heap_.size();
    for (;;) {
      const size_t c0 = 4 * i + 1;
      if (c0 >= n) break;
      size_t best = c0;
      const size_t ce = std::min(n, c0 + 4);
      for (size_t c = c0 + 1; c < ce; c++)
        if (heap_[c].cost < heap_[best].cost) best = c;
      if (!(heap_[best].cost < e.cost)) break;
      heap_[i] = heap_[best];
      i = best;
    }
    heap_[i] = e;
  }
  void make_heap() {
    for (size_t i = heap_.size() / 4 + 1; i-- > 0;)
      if (i < heap_.size()) sift_down(i, heap_[i]);
  }
  entry pop() {
    const entry top = heap_.front();
    const entry last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) sift_down(0, last);
    return top;
  }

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
    if (heapify) sift_up(heap_.size() - 1);
  }

  // The faces around v form one closed fan: every edge out of v is met once
  // in each direction, and walking from corner to corner visits them all.
  bool closed_fan(uint32_t v) {
    const fan_lists::span l = vf_[v];
    if (l.empty()) return false;
    // Each corner's edges out of v and into it, on the stack for the usual
    // small fans.
    uint32_t small_out[32], small_in[32];
    const size_t n = l.size();
    uint32_t* out = small_out;
    uint32_t* in = small_in;
    if (n > 32) {
      out_.resize(n);
      in_.resize(n);
      out = out_.data();
      in = in_.data();
    }
    for (size_t q = 0; q < n; q++) {
      const uint32_t* t = &f_[3 * size_t{l.p[q]}];
      const int k = t[0] == v ? 0 : t[1] == v ? 1 : 2;
      out[q] = t[(k + 1) % 3];
      in[q] = t[(k + 2) % 3];
    }
    // The outs distinct, and each one an in exactly once (so the two agree
    // as sets): then the corners chain into cycles, and one cycle through
    // all of them is one closed fan.
    for (size_t q = 0; q < n; q++) {
      size_t ins = 0;
      for (size_t r = 0; r < n; r++) {
        if (r > q && out[r] == out[q]) return false;
        ins += in[r] == out[q] ? 1 : 0;
      }
      if (ins != 1) return false;
    }
    size_t steps = 0;
    size_t c = 0;
    do {
      // The corner that starts where corner c ends.
      size_t nxt = n;
      for (size_t q = 0; q < n; q++)
        if (in[q] == out[c]) {
          nxt = q;
          break;
        }
      if (nxt == n) return false;
      c = nxt;
      steps++;
    } while (c != 0 && steps <= n);
    return steps == n;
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
      const fpoint& q = p_[t[i]];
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
  // The grid: an open-addressed table of cells, each listing the faces whose
  // box touches it. The lists are rebuilt in one array (cell by cell) from
  // the live faces now and then; in between, a face that moved is added to
  // the cells its old range lacks, in a list per cell beside the array (its
  // old entries stay, which only costs a box test). A rebuild drops the
  // faces gone and sizes the cells anew, as faces grow while they merge.
  size_t slot(uint64_t key) {
    if (2 * (cells_ + 1) > keys_.size()) grow();
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (keys_.size() - 1);
    while (keys_[i] != key) {
      if (keys_[i] == ~uint64_t{0}) {
        keys_[i] = key;
        start_[i] = count_[i] = 0;
        extra_[i] = ~uint32_t{0};
        cells_++;
        break;
      }
      i = (i + 1) & (keys_.size() - 1);
    }
    return i;
  }
  size_t find_slot(uint64_t key) const {
    if (keys_.empty()) return ~size_t{0};
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (keys_.size() - 1);
    while (keys_[i] != key) {
      if (keys_[i] == ~uint64_t{0}) return ~size_t{0};
      i = (i + 1) & (keys_.size() - 1);
    }
    return i;
  }
  void grow() {
    std::vector<uint64_t> k(std::max<size_t>(1024, 2 * keys_.size()), ~uint64_t{0});
    std::vector<uint32_t> st(k.size()), ct(k.size()), ex(k.size());
    k.swap(keys_);
    st.swap(start_);
    ct.swap(count_);
    ex.swap(extra_);
    cells_ = 0;
    for (size_t i = 0; i < k.size(); i++)
      if (k[i] != ~uint64_t{0}) {
        const size_t j = slot(k[i]);
        start_[j] = st[i];
        count_[j] = ct[i];
        extra_[j] = ex[i];
      }
  }
  // Cells per axis of about twice the live faces' mean extent along it, so
  // a grid of flat cubes (a mesh long in some axes, short in another) still
  // spreads its faces over many cells.
  void rebuild() {
    const size_t nall = alive_.size();
    double ext[3] = {0.0, 0.0, 0.0};
    size_t live = 0;
    for (size_t i = 0; i < nall; i++) {
      if (!alive_[i]) continue;
      live++;
      for (int k = 0; k < 3; k++) ext[k] += fr_[i].b[3 + k] - fr_[i].b[k];
    }
    for (int k = 0; k < 3; k++) h_[k] = live > 0 ? std::max(2.0 * ext[k] / static_cast<double>(live), min_h_) : 1.0;
    std::fill(keys_.begin(), keys_.end(), ~uint64_t{0});
    cells_ = 0;
    extra_nodes_.clear();
    // Count, place, fill; the fill takes the slots the count found, in the
    // same order, unless the table grew meanwhile (which moves them).
    size_t entries = 0;
    const size_t table = keys_.size();
    slots_.clear();
    for (int pass = 0; pass < 2; pass++) {
      const bool again = pass == 1 && keys_.size() == table;
      size_t at = 0;
      for (size_t i = 0; i < nall; i++) {
        if (!alive_[i]) continue;
        long c[6];
        if (pass == 0) {
          cells_of(fr_[i].b, c);
          for (int k = 0; k < 6; k++) lc_[6 * i + k] = static_cast<int32_t>(c[k]);
        } else {
          for (int k = 0; k < 6; k++) c[k] = lc_[6 * i + k];
        }
        for (long z = c[2]; z <= c[5]; z++)
          for (long y = c[1]; y <= c[4]; y++)
            for (long x = c[0]; x <= c[3]; x++) {
              if (pass == 0) {
                const size_t j = slot(cell_key(x, y, z));
                count_[j]++;
                slots_.push_back(static_cast<uint32_t>(j));
              } else {
                const size_t j = again ? slots_[at++] : find_slot(cell_key(x, y, z));
                items_[start_[j] + count_[j]++] = static_cast<uint32_t>(i);
              }
            }
      }
      if (pass == 0) {
        for (size_t j = 0; j < keys_.size(); j++)
          if (keys_[j] != ~uint64_t{0}) {
            start_[j] = static_cast<uint32_t>(entries);
            entries += count_[j];
            count_[j] = 0;
          }
        items_.resize(entries);
      }
    }
    built_live_ = live;
  }
  // A face that moved is listed in the cells of its new box that its old
  // range lacks, and its range grows to cover both.
  void moved(uint32_t f) {
    float* bx = fr_[f].b;
    box_of(&f_[3 * size_t{f}], bx);
    long c[6];
    cells_of(bx, c);
    int32_t* l = &lc_[6 * size_t{f}];
    long u[6];
    for (int k = 0; k < 3; k++) {
      u[k] = std::min<long>(c[k], l[k]);
      u[3 + k] = std::max<long>(c[3 + k], l[3 + k]);
    }
    for (long z = u[2]; z <= u[5]; z++)
      for (long y = u[1]; y <= u[4]; y++)
        for (long x = u[0]; x <= u[3]; x++) {
          if (x >= l[0] && x <= l[3] && y >= l[1] && y <= l[4] && z >= l[2] && z <= l[5]) continue;
          const size_t j = slot(cell_key(x, y, z));
          extra_nodes_.push_back({f, extra_[j]});
          extra_[j] = static_cast<uint32_t>(extra_nodes_.size() - 1);
        }
    for (int k = 0; k < 6; k++) l[k] = static_cast<int32_t>(u[k]);
  }
  // A face gone: its box meets nothing.
  void gone(uint32_t f) {
    alive_[f] = 0;
    live_--;
    float* bx = fr_[f].b;
    for (int k = 0; k < 3; k++) {
      bx[k] = FLT_MAX;
      bx[3 + k] = -FLT_MAX;
    }
  }
  // A candidate face g of a query: not seen yet, its box in the query's.
  // True when one of the n new faces meets it.
  bool test_candidate(uint32_t g, size_t n, const float* nb, const float* u) {
    face_rec& r = fr_[g];
    if (r.seen == stamp_) return false;
    r.seen = stamp_;
    if (!boxes_meet(u, r.b)) return false;
    const uint32_t* gt = &f_[3 * size_t{g}];
    v3 b[3];
    bool loaded = false;
    for (size_t i = 0; i < n; i++) {
      if (!boxes_meet(&nb[6 * i], r.b)) continue;
      if (!loaded) {
        b[0] = p_[gt[0]], b[1] = p_[gt[1]], b[2] = p_[gt[2]];
        loaded = true;
      }
      if (meets_face(&newf_[3 * i], &newp_[3 * i], gt, b, &neww_[3 * i])) return true;
    }
    return false;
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
    newp_.resize(3 * n);
    for (size_t i = 0; i < 3 * n; i++) newp_[i] = p_[newf_[i]];
    neww_.resize(3 * n);
    for (size_t i = 0; i < n; i++)
      for (int k = 0; k < 3; k++)
        neww_[3 * i + k] = make_wedge(newp_[3 * i + k], newp_[3 * i + (k + 1) % 3], newp_[3 * i + (k + 2) % 3]);
    long c[6];
    cells_of(u, c);
    stamp_++;
    for (uint32_t sk : skip) fr_[sk].seen = stamp_;
    for (long z = c[2]; z <= c[5]; z++)
      for (long y = c[1]; y <= c[4]; y++)
        for (long x = c[0]; x <= c[3]; x++) {
          const size_t j = find_slot(cell_key(x, y, z));
          if (j == ~size_t{0}) continue;
          const uint32_t* it = items_.data() + start_[j];
          for (uint32_t q = 0; q < count_[j]; q++)
            if (test_candidate(it[q], n, nb, u)) return true;
          for (uint32_t nd = extra_[j]; nd != ~uint32_t{0}; nd = extra_nodes_[nd].next)
            if (test_candidate(extra_nodes_[nd].face, n, nb, u)) return true;
        }
    for (size_t i = 0; i < n; i++)
      for (size_t j = i + 1; j < n; j++) {
        if (!boxes_meet(&nb[6 * i], &nb[6 * j])) continue;
        if (meets_face(&newf_[3 * i], &newp_[3 * i], &newf_[3 * j], &newp_[3 * j])) return true;
      }
    return false;
  }
  // Face nt (corners a, and its wedges at them when made) against face g
  // (corners b).
  static bool meets_face(const uint32_t* nt, const v3* a, const uint32_t* g, const v3* b,
                         const wedge* wa = nullptr) {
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
      if (wa != nullptr) return wedges_meet(wa[p], a[p], b[(q + 1) % 3], b[(q + 2) % 3]);
      return wedges_meet(make_wedge(a[p], a[(p + 1) % 3], a[(p + 2) % 3]), a[p], b[(q + 1) % 3], b[(q + 2) % 3]);
    }
    if (shared == 2) return folded(a[fi[0]], a[fi[1]], a[3 - fi[0] - fi[1]], b[3 - gj[0] - gj[1]]);
    return true;
  }


  // a onto b, if it may be.
  // err: the largest error of the moved faces as they would be, each how
  // far the input surface it stands for may lie from it and it from that
  // surface (a thin spike removed costs its length).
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
      // Each face carries how far the input surface it stands for may lie
      // from it, and it from that surface. A point of a moved face lies, by
      // its weight on a, within the distance from a to that face as moved
      // (the distance to a triangle is convex and the other corners stay);
      // a point of the face as moved lies within the distance from b to the
      // face as it was, or |ab|. A point of one of the two faces that go
      // lies as near the moved face beside it on the opposite vertex. So
      // each moved face adds those distances to what it carried (rather than
      // the distance from a to the nearest new face, which misses the faces
      // that swing furthest, and adds up collapse after collapse).
      const double ab = std::sqrt(dist2(p_[a], p_[b]));
      err = 0.0;
      nerr_.resize(moved_.size());
      for (size_t i = 0; i < moved_.size(); i++) {
        const uint32_t* n = &newf_[3 * i];
        const uint32_t* t = &f_[3 * size_t{moved_[i]}];
        const double da = std::sqrt(mt_point_triangle_distance2(p_[a], p_[n[0]], p_[n[1]], p_[n[2]]));
        const double db = std::min(ab, std::sqrt(mt_point_triangle_distance2(p_[b], p_[t[0]], p_[t[1]], p_[t[2]])));
        double e = fe_[moved_[i]] + std::max(da, db);
        for (int k = 0; k < 2; k++)
          if (n[0] == opp[k] || n[1] == opp[k] || n[2] == opp[k]) e = std::max(e, fe_[on_edge[k]] + da);
        if (bound >= 0.0 && e > bound) return false;
        nerr_[i] = e;
        err = std::max(err, e);
      }
    }
    // Geometry (last, as the dearest): against everything but the faces
    // that move or go, and the moved faces among themselves.
    skip_.assign(vf_[a].begin(), vf_[a].end());
    nbox_.resize(6 * moved_.size());
    for (size_t i = 0; i < moved_.size(); i++) box_of(&newf_[3 * i], &nbox_[6 * i]);
    if (fan_meets(moved_.size(), nbox_.data(), skip_)) return false;
    // Done: a goes, its faces move to b.
    gone(on_edge[0]);
    gone(on_edge[1]);
    for (int k = 0; k < 2; k++) {
      const uint32_t* t = &f_[3 * size_t{on_edge[k]}];
      for (int c = 0; c < 3; c++)
        if (t[c] != a) vf_.remove(t[c], on_edge[k]);
    }
    for (size_t i = 0; i < moved_.size(); i++) {
      uint32_t* t = &f_[3 * size_t{moved_[i]}];
      for (int k = 0; k < 3; k++) t[k] = newf_[3 * i + k];
      vf_.push(b, moved_[i]);
      moved(moved_[i]);
    }
    vf_.clear(a);
    for (int k = 0; k < 10; k++) q_[10 * size_t{b} + k] += q_[10 * size_t{a} + k];
    w_[b] += w_[a];
    for (size_t i = 0; i < moved_.size(); i++) fe_[moved_[i]] = nerr_[i];
    version_[a]++;
    version_[b]++;
    // The edges at b: those new (they were a's) wait from now; those that
    // waited already are costed anew as they come up; those given up on
    // (a collapse refused, at either end) get another chance.
    mark_ += 2;
    for (uint32_t x : nb_a_) vmark_[x] = mark_;
    vmark_[b] = mark_ + 1;
    for (uint32_t f : vf_[b])
      for (int k = 0; k < 3; k++) {
        const uint32_t x = f_[3 * size_t{f} + k];
        if (vmark_[x] == mark_ + 1) continue;
        const bool fresh = vmark_[x] == mark_;
        vmark_[x] = mark_ + 1;
        if (fresh || given_up_[b] || given_up_[x]) push(b, x);
      }
    given_up_[b] = 0;
    return true;
  }

  std::vector<float>& carried_;
  std::vector<uint32_t> verts_;
  size_t nf_ = 0;
  std::vector<uint32_t> f_;
  std::vector<char> alive_;
  // Positions as the floats they are (half the bytes to fetch; exact as
  // doubles).
  struct fpoint {
    float x, y, z;
    operator v3() const { return {x, y, z}; }
  };
  std::vector<fpoint> p_;
  std::vector<char> locked_;
  fan_lists vf_;
  std::vector<double> q_, w_, fe_;
  // Bumped when a vertex changes; an entry made before is stale (16 bits:
  // an entry taken for current by a wrap is still checked in full).
  std::vector<uint16_t> version_;
  // A collapse at the vertex was refused, and its entry dropped.
  std::vector<char> given_up_;
  std::vector<entry> heap_;
  double h_[3] = {1.0, 1.0, 1.0};
  v3 lo_{0, 0, 0};
  double min_h_ = 1e-30;
  struct node {
    uint32_t face, next;
  };
  // Per face: its box (empty once gone) and the query that saw it last.
  struct face_rec {
    float b[6];
    uint32_t seen = 0, unused = 0;
  };
  std::vector<face_rec> fr_;
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> start_, count_, extra_, items_;
  size_t cells_ = 0;
  std::vector<node> extra_nodes_;
  size_t live_ = 0, built_live_ = 0;
  std::vector<float> nbox_;
  std::vector<int32_t> lc_;
  std::vector<uint32_t> slots_;  // a rebuild's cells, face by face
  uint32_t stamp_ = 0;
  std::vector<uint32_t> nb_a_, moved_, newf_, skip_, out_, in_;
  std::vector<v3> newp_;      // the new faces' corners, in a query
  std::vector<wedge> neww_;   // and their wedges
  std::vector<double> nerr_;  // the moved faces' errors, as they would be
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

// Cuts faces at planes across axis (coordinate = const) into parts, the
// planes at the given fractions of the faces (by their centres) and each
// strictly between two vertices' coordinates, so that no vertex lies on
// one: a part's faces then keep to their side of its planes whatever
// collapses do, and parts side by side cannot cross. Faces across a plane
// stay as they are (straddle); a part's obstacles are those of them, and of
// extra, that reach into its range.
void split_across(int axis, const std::vector<uint32_t>& faces, const std::vector<double>& fractions,
                  const std::vector<uint32_t>& extra, const std::vector<float>& pos,
                  std::vector<simplify_piece>& parts, std::vector<uint32_t>& straddle) {
  const size_t nf = faces.size() / 3;
  const size_t ax = static_cast<size_t>(axis);
  auto xof = [&](uint32_t v) { return pos[3 * size_t{v} + ax]; };
  std::vector<float> cuts;
  if (nf > 0 && !fractions.empty()) {
    std::vector<float> centres(nf);
    for (size_t i = 0; i < nf; i++) {
      const float a = xof(faces[3 * i]), b = xof(faces[3 * i + 1]), c = xof(faces[3 * i + 2]);
      centres[i] = std::min({a, b, c}) + 0.5f * (std::max({a, b, c}) - std::min({a, b, c}));
    }
    // The centres at the fractions (selected, not sorted), then for each
    // the vertices' x on either side of it.
    std::vector<float> at, below, above;
    for (double fr : fractions) {
      const size_t k = std::min(nf - 1, static_cast<size_t>(fr * static_cast<double>(nf)));
      std::nth_element(centres.begin(), centres.begin() + static_cast<long>(k), centres.end());
      at.push_back(centres[k]);
    }
    std::sort(at.begin(), at.end());
    // The least and largest x between each two of them (m: at[m - 1] <= x
    // < at[m]), then for each the largest below it and the least above.
    const size_t nat = at.size();
    std::vector<float> lo(nat + 1, FLT_MAX), hi(nat + 1, -FLT_MAX);
    for (uint32_t v : faces) {
      const float x = xof(v);
      const size_t m = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), x) - at.begin());
      lo[m] = std::min(lo[m], x);
      hi[m] = std::max(hi[m], x);
    }
    below.assign(nat, -FLT_MAX);
    above.assign(nat, FLT_MAX);
    std::vector<char> any_below(nat, 0), any_above(nat, 0);
    {
      float b = -FLT_MAX;
      bool any = false;
      for (size_t j = 0; j < nat; j++) {
        if (lo[j] <= hi[j]) {
          b = std::max(b, hi[j]);
          any = true;
        }
        below[j] = b;
        any_below[j] = any;
      }
      float a = FLT_MAX;
      any = false;
      for (size_t j = nat; j-- > 0;) {
        if (lo[j + 1] <= hi[j + 1]) {
          a = std::min(a, lo[j + 1]);
          any = true;
        }
        above[j] = a;
        any_above[j] = any;
      }
    }
    for (size_t j = 0; j < nat; j++) {
      if (!any_below[j] || !any_above[j]) continue;
      const float cut = static_cast<float>(0.5 * (static_cast<double>(below[j]) + static_cast<double>(above[j])));
      if (!(cut > below[j] && cut < above[j])) continue;  // no float between them
      if (!cuts.empty() && !(cut > cuts.back())) continue;
      cuts.push_back(cut);
    }
  }
  const size_t first = parts.size();
  parts.resize(first + cuts.size() + 1);
  auto side = [&](float x) { return static_cast<size_t>(std::upper_bound(cuts.begin(), cuts.end(), x) - cuts.begin()); };
  auto range = [&](const uint32_t* t, size_t& lo, size_t& hi) {
    const float a = xof(t[0]), b = xof(t[1]), c = xof(t[2]);
    lo = side(std::min({a, b, c}));
    hi = side(std::max({a, b, c}));
  };
  for (size_t i = 0; i < nf; i++) {
    size_t lo, hi;
    range(&faces[3 * i], lo, hi);
    std::vector<uint32_t>& to = lo == hi ? parts[first + lo].faces : straddle;
    to.insert(to.end(), &faces[3 * i], &faces[3 * i] + 3);
  }
  for (const std::vector<uint32_t>* s : {static_cast<const std::vector<uint32_t>*>(&straddle), &extra})
    for (size_t i = 0; i < s->size(); i += 3) {
      size_t lo, hi;
      range(&(*s)[i], lo, hi);
      for (size_t j = lo; j <= hi; j++) parts[first + j].obstacles.insert(parts[first + j].obstacles.end(), &(*s)[i], &(*s)[i] + 3);
    }
}

// fn(0) .. fn(n - 1) on the pool, side by side (each writes only its own).
void each_on_pool(util::workerpool* pool, size_t n, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next(0);
  auto work = [&](int) {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= n) break;
      fn(i);
      if (pool != nullptr) pool->yield_turn();
    }
  };
  if (pool != nullptr && n > 1)
    pool->run(work);
  else
    work(0);
}

// A plane across axis through the middle of the faces' vertices (the
// median, selected), strictly between two vertices' coordinates; -DBL_MAX
// when they all lie in one plane.
double middle_plane(int axis, const std::vector<uint32_t>& f, const std::vector<float>& pos) {
  if (f.empty()) return -DBL_MAX;
  const size_t ax = static_cast<size_t>(axis);
  std::vector<float> zs(f.size());
  for (size_t i = 0; i < f.size(); i++) zs[i] = pos[3 * size_t{f[i]} + ax];
  const size_t m = zs.size() / 2;
  std::nth_element(zs.begin(), zs.begin() + static_cast<long>(m), zs.end());
  const float c = zs[m];
  float below = -FLT_MAX, above = FLT_MAX;
  bool any_below = false, any_above = false;
  for (float z : zs) {
    if (z < c) {
      below = std::max(below, z);
      any_below = true;
    } else if (z > c) {
      above = std::min(above, z);
      any_above = true;
    }
  }
  if (any_below) return 0.5 * (static_cast<double>(below) + static_cast<double>(c));
  if (any_above) return 0.5 * (static_cast<double>(c) + static_cast<double>(above));
  return -DBL_MAX;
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
    opt_.part_faces = static_cast<long>(static_cast<double>(opt_.part_faces) * grow);
  }
}
simplify_meshsink::~simplify_meshsink() {
  if (!side_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(side_mutex_);
    side_cv_.wait(lock, [this] { return !side_job_; });
    side_quit_ = true;
    side_cv_.notify_all();
  }
  side_.join();
}

int simplify_meshsink::put_vertices(const float* xyz, long n) {
  if (passthrough()) return out_->put_vertices(xyz, n);
  if (round_out_) {
    // The side thread reads the window: these join it when the round ends.
    pending_pos_.insert(pending_pos_.end(), xyz, xyz + 3 * n);
    return mt_status_success;
  }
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
    if (v < 0 || v >= static_cast<long>(outindex_.size() + pending_pos_.size() / 3)) return mt_status_failed;
    raw_[at + i] = static_cast<uint32_t>(v);
  }
  slab_starts_.push_back(at);
  // A round takes a piece's faces per worker, and at least two pieces of
  // slabs (their parts side by side keep the pool busy), once the slab after
  // them is here to tell which of their vertices it shares.
  const long want_faces = round_workers * opt_.piece_faces;
  const long want_slabs = 2 * opt_.min_piece_slabs + 1;
  if (static_cast<long>(raw_.size() / 3 - n) >= want_faces && static_cast<long>(slab_starts_.size()) >= want_slabs)
    return run_round(false);
  return mt_status_success;
}

int simplify_meshsink::finish() {
  if (!passthrough()) {
    // (run_round ends the round still on the side thread first.)
    const int st = run_round(true);
    if (st < 0) return st;
  }
  // The errors carry from pass 1 into pass 2, so the larger is the whole
  // run's.
  error_reached_ = std::max(err1_, err2_);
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

// A round: the one before it ended first (so that what it handed on is
// known), then its slabs cut into pieces here; simplified on the side
// thread while the mesher goes on, or here when it is the last or there is
// no pool to share the work with.
int simplify_meshsink::run_round(bool last) {
  int st = wait_round();
  if (st < 0) return st;
  start_round(last);
  if (!last && opt_.pool != nullptr && opt_.pool->size() > 1) {
    if (!side_.joinable()) {
      side_pool_.reset(new util::workerpool(opt_.pool->size(), *opt_.pool));
      side_ = std::thread([this] { side_loop(); });
    }
    std::lock_guard<std::mutex> lock(side_mutex_);
    side_job_ = true;
    round_out_ = true;
    side_cv_.notify_all();
    return mt_status_success;
  }
  simplify_round(opt_.pool);
  return end_round();
}

// The side thread: a round at a time, as run_round hands them over.
void simplify_meshsink::side_loop() {
  std::unique_lock<std::mutex> lock(side_mutex_);
  for (;;) {
    side_cv_.wait(lock, [this] { return side_quit_ || side_job_; });
    if (side_quit_) return;
    lock.unlock();
    std::exception_ptr failed;
    try {
      simplify_round(side_pool_.get());
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    side_error_ = failed;
    side_job_ = false;
    side_cv_.notify_all();
  }
}

// Waits for the round on the side thread, if any, and ends it: what it
// made is handed on, and the vertices put meanwhile join the window.
int simplify_meshsink::wait_round() {
  if (!round_out_) return mt_status_success;
  {
    std::unique_lock<std::mutex> lock(side_mutex_);
    side_cv_.wait(lock, [this] { return !side_job_; });
  }
  round_out_ = false;
  if (side_error_) {
    const std::exception_ptr e = side_error_;
    side_error_ = nullptr;
    std::rethrow_exception(e);
  }
  // The round's vertices let go first, so the window never holds them and
  // the next round's at once.
  const int st = end_round();
  pos_.insert(pos_.end(), pending_pos_.begin(), pending_pos_.end());
  std::vector<float>().swap(pending_pos_);
  outindex_.resize(pos_.size() / 3, unassigned);
  quad_.resize(12 * outindex_.size(), -1.0f);
  return st;
}

// Hands on what the round made, in order, and lets go of the vertices no
// face still waiting uses.
int simplify_meshsink::end_round() {
  for (const std::vector<uint32_t>& f : round_faces_) {
    const int st = emit(f);
    if (st < 0) return st;
  }
  std::vector<std::vector<uint32_t>>().swap(round_faces_);
  orig_done_ += round_orig_;
  round_orig_ = 0.0;
  retire_vertices();
  // The parts' scratch, freed on many threads (two pools' worth), back to
  // the system: each thread's free lists would otherwise keep it.
  malloc_trim(0);
  return mt_status_success;
}

// The round's slabs in pieces of whole slabs, the newest slab kept for the
// next round (its faces' vertices stay locked) unless this is the last.
void simplify_meshsink::start_round(bool last) {
  round_last_ = last;
  const size_t nslabs = last ? slab_starts_.size() : slab_starts_.size() - 1;
  const size_t end = last ? raw_.size() : slab_starts_.back();
  std::vector<uint32_t> next_raw(raw_.begin() + static_cast<long>(end), raw_.end());

  // Pieces of whole slabs, about equal in faces, while they stay thick
  // enough (min_piece_slabs) and not too small.
  const size_t total = end / 3;
  const long by_faces = static_cast<long>(total / static_cast<size_t>(std::max(1L, opt_.piece_faces)));
  const long most = std::min(static_cast<long>(nslabs) / std::max(1L, opt_.min_piece_slabs),
                             static_cast<long>(total / static_cast<size_t>(std::max(1L, opt_.piece_faces / 8))));
  const long npieces = std::max(1L, std::min(std::max(3 * round_workers, by_faces), most));
  std::vector<std::vector<uint32_t>> p1faces;
  {
    size_t s = 0;
    for (long i = 0; i < npieces && s < nslabs; i++) {
      const size_t goal = (i + 1) * total / static_cast<size_t>(npieces);
      size_t e = s + 1;
      while (e < nslabs && slab_starts_[e] / 3 < goal) e++;
      if (i == npieces - 1) e = nslabs;
      const size_t fb = slab_starts_[s], fe = e < nslabs ? slab_starts_[e] : end;
      p1faces.emplace_back(raw_.begin() + static_cast<long>(fb), raw_.begin() + static_cast<long>(fe));
      s = e;
    }
  }
  slab_starts_.clear();
  if (!next_raw.empty()) slab_starts_.push_back(0);
  raw_.swap(next_raw);
  std::vector<uint32_t>().swap(next_raw);
  round_pieces_.swap(p1faces);
  round_next_ = raw_;
}

// Simplifies the pieces start_round cut (both passes, on pool) into
// round_faces_, in the order they are to be handed on. Touches only what
// the mesher leaves alone while a round is out: the window as it was, the
// carried quadrics, what is held between rounds.
void simplify_meshsink::simplify_round(util::workerpool* pool) {
  const bool last = round_last_;
  std::vector<std::vector<uint32_t>> p1faces;
  p1faces.swap(round_pieces_);
  // The slabs' axis, and the one the parts are cut across (x for slabs in
  // z, y for slabs in x).
  const size_t ax = static_cast<size_t>(opt_.slab_axis);
  const int across = opt_.slab_axis == 0 ? 1 : 0;
  // Each piece goes to the pool in parts side by side of about this many
  // faces, so that a round of few, thick pieces still keeps every worker
  // busy, and a worker's part stays small.
  const double part_faces = static_cast<double>(std::max(1L, opt_.part_faces));
  auto fractions = [&](size_t nf, bool shifted) {
    const long k = std::max(1L, std::lround(static_cast<double>(nf) / part_faces));
    std::vector<double> fr;
    for (long j = shifted ? 0 : 1; j < k; j++) fr.push_back((static_cast<double>(j) + (shifted ? 0.5 : 0.0)) / static_cast<double>(k));
    if (shifted && k == 1) fr.clear();
    return fr;
  };

  const double ratio = opt_.ratio < 1.0f ? static_cast<double>(opt_.ratio) : 0.0;
  // The error each collapse adds bounds the distance of every point of
  // what it changes both ways, so collapses may take the whole bound asked.
  const double error_abs = opt_.error >= 0.0f ? static_cast<double>(opt_.error) * opt_.extent : -1.0;
  std::vector<double> orig(p1faces.size());
  // Pass 1: each piece in parts, with its border planes locked.
  std::vector<simplify_piece> p1;
  std::vector<size_t> p1_first(p1faces.size() + 1, 0);
  std::vector<std::vector<uint32_t>> straddle1(p1faces.size());
  {
    std::vector<std::vector<simplify_piece>> split(p1faces.size());
    each_on_pool(pool, p1faces.size(), [&](size_t i) {
      const std::vector<uint32_t>& f = p1faces[i];
      orig[i] = static_cast<double>(f.size() / 3);
      float lo = FLT_MAX, hi = -FLT_MAX;
      for (uint32_t v : f) {
        lo = std::min(lo, pos_[3 * size_t{v} + ax]);
        hi = std::max(hi, pos_[3 * size_t{v} + ax]);
      }
      split_across(across, f, fractions(f.size() / 3, false), std::vector<uint32_t>(), pos_, split[i], straddle1[i]);
      for (simplify_piece& pc : split[i]) {
        pc.lock_extremes = true;
        pc.axis = opt_.slab_axis;
        pc.lo = lo;
        pc.hi = hi;
        pc.target = ratio * static_cast<double>(pc.faces.size() / 3);
      }
      std::vector<uint32_t>().swap(p1faces[i]);
    });
    for (size_t i = 0; i < split.size(); i++) {
      p1_first[i] = p1.size();
      for (simplify_piece& pc : split[i]) p1.push_back(std::move(pc));
    }
    p1_first[p1faces.size()] = p1.size();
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
    sets.push_back(&round_next_);
    mark_shared(sets, locked, outindex_);
    // The largest parts first, so the small ones fill in at the end.
    std::vector<size_t> order(pcs.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return pcs[x].faces.size() > pcs[y].faces.size(); });
    std::atomic<size_t> next(0);
    auto work = [&](int) {
      for (;;) {
        const size_t i = next.fetch_add(1);
        if (i >= pcs.size()) break;
        simplify_one(pcs[order[i]], pos_, locked, quad_, error_abs);
        // Beside the mesher, the mesher's workers come first.
        if (pool != nullptr) pool->yield_turn();
      }
    };
    if (pool != nullptr)
      pool->run(work);
    else
      work(0);
    double e = 0.0;
    for (const simplify_piece& pc : pcs) {
      e = std::max(e, pc.error);
      collapses_ += pc.collapses;
    }
    return e;
  };

  err1_ = std::max(err1_, run(p1));

  // Each piece whole again (its parts and the faces across their planes),
  // cut at a plane through its middle, between two vertex heights, so no
  // vertex lies on it.
  std::vector<std::vector<uint32_t>> lower(p1faces.size()), upper(p1faces.size()), cut(p1faces.size());
  std::vector<double> orig_l(p1faces.size()), orig_u(p1faces.size()), orig_c(p1faces.size());
  each_on_pool(pool, p1faces.size(), [&](size_t i) {
    std::vector<uint32_t> f;
    for (size_t j = p1_first[i]; j < p1_first[i + 1]; j++) {
      f.insert(f.end(), p1[j].faces.begin(), p1[j].faces.end());
      std::vector<uint32_t>().swap(p1[j].faces);
      std::vector<uint32_t>().swap(p1[j].obstacles);
    }
    f.insert(f.end(), straddle1[i].begin(), straddle1[i].end());
    std::vector<uint32_t>().swap(straddle1[i]);
    const double zc = middle_plane(opt_.slab_axis, f, pos_);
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
  });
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
      std::vector<uint32_t>().swap(lower[i]);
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
  if (!last) {
    held_.swap(upper.back());
    held_orig_ = orig_u.back();
  }
  // Each piece of pass 2 in parts too, the planes halfway between
  // those of pass 1 (as far as the faces go), so the faces pass 1 left
  // across its planes are inside a part now. The faces across these planes
  // stay: each part's target leaves room for them.
  std::vector<simplify_piece> parts;
  std::vector<size_t> p2_first(p2.size() + 1, 0);
  std::vector<std::vector<uint32_t>> straddle2(p2.size());
  {
    std::vector<std::vector<simplify_piece>> split(p2.size());
    each_on_pool(pool, p2.size(), [&](size_t i) {
      const double nf = static_cast<double>(p2[i].faces.size() / 3);
      split_across(across, p2[i].faces, fractions(p2[i].faces.size() / 3, true), p2[i].obstacles, pos_, split[i],
                     straddle2[i]);
      const double room = p2[i].target - static_cast<double>(straddle2[i].size() / 3);
      for (simplify_piece& pc : split[i]) {
        const double share = nf > 0.0 ? static_cast<double>(pc.faces.size() / 3) / nf : 0.0;
        pc.target = room * share;
        if (ratio > 0.0 && pc.target < 1.0) pc.target = 1.0;
      }
      std::vector<uint32_t>().swap(p2[i].faces);
      std::vector<uint32_t>().swap(p2[i].obstacles);
    });
    for (size_t i = 0; i < split.size(); i++) {
      p2_first[i] = parts.size();
      for (simplify_piece& pc : split[i]) parts.push_back(std::move(pc));
    }
    p2_first[p2.size()] = parts.size();
  }
  err2_ = std::max(err2_, run(parts));

  // What to hand on, in order: each piece of pass 2 (its parts, the faces
  // across their planes), then the faces across the cut above it.
  round_faces_.clear();
  for (size_t i = 0; i < p2.size(); i++) {
    for (size_t j = p2_first[i]; j < p2_first[i + 1]; j++) round_faces_.push_back(std::move(parts[j].faces));
    round_faces_.push_back(std::move(straddle2[i]));
    round_orig_ += orig2[i];
    if (i < cut.size()) round_faces_.push_back(cut[i]);
  }
  held_cut_ = last || cut.empty() ? std::vector<uint32_t>() : cut.back();
  if (last) {
    held_.clear();
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
