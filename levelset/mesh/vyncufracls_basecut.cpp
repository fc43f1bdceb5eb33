#include "vyncufracls_basecut.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "vyncufracls_captriangulate.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr uint32_t below = ~uint32_t{0};

inline uint64_t edge_key(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}
inline uint64_t directed(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

// The plane's crossings for one height.
struct cut {
  float h = 0.0f;
  bool touches = false;  // a vertex lies on the plane
  long above = 0;        // vertices above it
  std::unordered_map<uint64_t, uint32_t> point_of;  // crossed edge -> crossing number
  std::vector<float> points;                         // 3 floats a crossing
  std::vector<uint32_t> loops;                       // cap edges (crossing numbers), 2 each, as the cap winds
  float lo[3], hi[3];                                // bounds of what remains
};

class cutter {
 public:
  cutter(mesh_spool& spool, int axis) : spool_(spool), axis_(axis), pos_(spool.positions()) {}

  // The crossing of the edge (a, b), one end on each side.
  uint32_t crossing(cut& c, uint32_t a, uint32_t b) {
    const auto it = c.point_of.find(edge_key(a, b));
    if (it != c.point_of.end()) return it->second;
    // From the lower end to the upper one, whichever face asks first.
    const float* p = pos_ + 3 * size_t{a};
    const float* q = pos_ + 3 * size_t{b};
    if (p[axis_] > q[axis_]) std::swap(p, q);
    const double t = (double{c.h} - p[axis_]) / (double{q[axis_]} - p[axis_]);
    const uint32_t n = static_cast<uint32_t>(c.points.size() / 3);
    for (int k = 0; k < 3; k++) {
      const float x = k == axis_ ? c.h : static_cast<float>(p[k] + t * (double{q[k]} - p[k]));
      c.points.push_back(x);
      c.lo[k] = std::min(c.lo[k], x);
      c.hi[k] = std::max(c.hi[k], x);
    }
    c.point_of.emplace(edge_key(a, b), n);
    return n;
  }

  // Visits the faces the cut leaves: emit(const uint32_t[3] of vertex or
  // (crossing | flag)) for each, after the crossings are numbered.
  template <class Emit>
  int faces(cut& c, Emit&& emit) {
    return spool_.for_faces([&](const uint32_t* f, long n) {
      for (long i = 0; i < n; i++) {
        const uint32_t* t = f + 3 * i;
        const bool b[3] = {pos_[3 * size_t{t[0]} + axis_] < c.h, pos_[3 * size_t{t[1]} + axis_] < c.h,
                           pos_[3 * size_t{t[2]} + axis_] < c.h};
        const int nb = b[0] + b[1] + b[2];
        if (nb == 3) continue;
        if (nb == 0) {
          const uint32_t out[3] = {t[0], t[1], t[2]};
          const int st = emit(out, false);
          if (st < 0) return st;
          continue;
        }
        // The corner on its own side first, the others in winding order.
        int r = 0;
        while (b[r] == b[(r + 1) % 3] || b[r] == b[(r + 2) % 3]) r++;
        const uint32_t o = t[r], n1 = t[(r + 1) % 3], n2 = t[(r + 2) % 3];
        const uint32_t p1 = crossing(c, o, n1) | flag, p2 = crossing(c, n2, o) | flag;
        int st;
        if (b[r]) {  // o alone below: the quad p1 n1 n2 p2 remains
          const uint32_t f1[3] = {p1, n1, n2}, f2[3] = {p1, n2, p2};
          st = emit(f1, true);
          if (st >= 0) st = emit(f2, true);
          if (st >= 0) push_loop(c, p1, p2);
        } else {  // o alone above
          const uint32_t f1[3] = {o, p1, p2};
          st = emit(f1, true);
          if (st >= 0) push_loop(c, p2, p1);
        }
        if (st < 0) return st;
      }
      return mt_status_success;
    });
  }

  // The crossings and the bounds of what remains at height h.
  int measure(cut& c, bool with_loops) {
    for (int k = 0; k < 3; k++) {
      c.lo[k] = FLT_MAX;
      c.hi[k] = -FLT_MAX;
    }
    c.touches = false;
    c.above = 0;
    c.point_of.clear();
    c.points.clear();
    c.loops.clear();
    loops_ = with_loops;
    const long nv = spool_.nvertices();
    for (long v = 0; v < nv; v++) {
      const float* p = pos_ + 3 * v;
      if (p[axis_] == c.h) c.touches = true;
      if (p[axis_] < c.h) continue;
      c.above++;
      for (int k = 0; k < 3; k++) {
        c.lo[k] = std::min(c.lo[k], p[k]);
        c.hi[k] = std::max(c.hi[k], p[k]);
      }
    }
    if (c.touches) return mt_status_success;
    return faces(c, [](const uint32_t*, bool) { return mt_status_success; });
  }

  static constexpr uint32_t flag = 0x80000000u;  // marks a crossing number among vertex numbers

 private:
  void push_loop(cut& c, uint32_t a, uint32_t b) {
    if (!loops_) return;
    c.loops.push_back(a & ~flag);
    c.loops.push_back(b & ~flag);
  }
  mesh_spool& spool_;
  int axis_;
  const float* pos_;
  bool loops_ = false;
};

double largest_extent(const float lo[3], const float hi[3]) {
  return std::max({double{hi[0]} - lo[0], double{hi[1]} - lo[1], double{hi[2]} - lo[2]});
}

}  // namespace

int base_meshsink::process() {
  const long nv = spool_.nvertices();
  const float* pos = spool_.positions();
  const int ax = opt_.axis;
  if (nv == 0 || !(opt_.height > 0.0f)) return spooled_meshsink::process();
  if (nv >= static_cast<long>(cutter::flag)) {
    error_ = "too many vertices to cut";
    return mt_status_toolarge;
  }
  float lo[3], hi[3];
  mt_bounds(pos, nv, lo, hi);
  const double low = lo[ax], top = hi[ax];
  cutter cu(spool_, ax);
  cut c;
  // The height in the mesh's units: H, or H in units of the sized object,
  // whose extent is that of what the cut leaves.
  double h = opt_.height;
  if (opt_.size > 0.0f) {
    double extent = largest_extent(lo, hi);
    for (int round = 0; round < 4 && extent > 0.0; round++) {
      h = double{opt_.height} * extent / opt_.size;
      c.h = static_cast<float>(low + h);
      if (!(c.h < top)) break;
      const int st = cu.measure(c, false);
      if (st < 0) return st;
      const double e = largest_extent(c.lo, c.hi);
      if (e == extent) break;
      extent = e;
    }
  }
  if (!(low + h < top)) {
    error_ = "the base is at or above the top of the solid";
    return mt_status_failed;
  }
  // Cut and cap, moving the plane up a little until the cap closes cleanly.
  const double step = (top - low) * 1e-6;
  std::vector<uint32_t> cap;
  bool done = false;
  for (int attempt = 0; attempt < 16 && !done; attempt++) {
    c.h = static_cast<float>(low + h + attempt * step);
    int st = cu.measure(c, true);
    if (st < 0) return st;
    for (int nudge = 0; c.touches && nudge < 64; nudge++) {
      c.h = std::nextafter(c.h, FLT_MAX);
      st = cu.measure(c, true);
      if (st < 0) return st;
    }
    if (c.touches) continue;
    const size_t np = c.points.size() / 3;
    std::vector<double> uv(2 * np);
    const int u = (ax + 1) % 3, v = (ax + 2) % 3;
    for (size_t i = 0; i < np; i++) {
      uv[2 * i] = c.points[3 * i + u];
      uv[2 * i + 1] = c.points[3 * i + v];
    }
    if (!mt_triangulate_loops(uv, c.loops, cap)) continue;
    // Wound to face down the axis: clockwise in (u, v). Every loop edge must
    // be a border edge of the cap in its direction, and no other.
    for (size_t i = 0; i < cap.size(); i += 3) std::swap(cap[i + 1], cap[i + 2]);
    std::vector<uint64_t> edges;
    for (size_t i = 0; i < cap.size(); i += 3)
      for (int k = 0; k < 3; k++) edges.push_back(directed(cap[i + k], cap[i + (k + 1) % 3]));
    std::sort(edges.begin(), edges.end());
    const auto has = [&](uint64_t e) { return std::binary_search(edges.begin(), edges.end(), e); };
    long border = 0;
    for (uint64_t e : edges) border += has((e << 32) | (e >> 32)) ? 0 : 1;
    bool ok = border == static_cast<long>(c.loops.size() / 2);
    for (size_t i = 0; ok && i < c.loops.size(); i += 2)
      ok = has(directed(c.loops[i], c.loops[i + 1])) && !has(directed(c.loops[i + 1], c.loops[i]));
    done = ok;
  }
  if (!done) {
    error_ = "the cut's outline could not be closed with a flat cap";
    return mt_status_failed;
  }
  cut_height_ = double{c.h} - low;
  cap_faces_ = static_cast<long>(cap.size() / 3);
  loop_edges_ = static_cast<long>(c.loops.size() / 2);

  // What remains: the vertices above the plane in their order, then the
  // crossings; the cut faces in their order, then the cap.
  std::vector<uint32_t> number(static_cast<size_t>(nv), below);
  uint32_t next = 0;
  for (long i = 0; i < nv; i++)
    if (pos[3 * i + ax] >= c.h) number[i] = next++;
  const uint32_t first_crossing = next;
  float olo[3], ohi[3];
  for (int k = 0; k < 3; k++) {
    olo[k] = c.lo[k];
    ohi[k] = c.hi[k];
  }
  begin_emit(olo, ohi);
  std::vector<float> block;
  for (long i = 0; i < nv;) {
    block.clear();
    for (; i < nv && block.size() < 3 * size_t{mesh_spool::block_faces}; i++)
      if (number[i] != below) block.insert(block.end(), pos + 3 * i, pos + 3 * i + 3);
    if (!block.empty()) {
      const int st = emit_vertices(block.data(), static_cast<long>(block.size() / 3));
      if (st < 0) return st;
    }
  }
  for (size_t i = 0; i < c.points.size(); i += 3 * size_t{mesh_spool::block_faces}) {
    const size_t n = std::min(c.points.size() - i, 3 * size_t{mesh_spool::block_faces});
    const int st = emit_vertices(c.points.data() + i, static_cast<long>(n / 3));
    if (st < 0) return st;
  }
  std::vector<uint32_t> faces;
  const auto flush = [&]() {
    const int st = faces.empty() ? mt_status_success : emit_faces(faces.data(), static_cast<long>(faces.size() / 3));
    faces.clear();
    return st;
  };
  int st = cu.faces(c, [&](const uint32_t* t, bool) {
    for (int k = 0; k < 3; k++)
      faces.push_back(t[k] & cutter::flag ? first_crossing + (t[k] & ~cutter::flag) : number[t[k]]);
    return faces.size() >= 3 * size_t{mesh_spool::block_faces} ? flush() : mt_status_success;
  });
  if (st < 0) return st;
  for (uint32_t x : cap) faces.push_back(first_crossing + x);
  return flush();
}

}  // namespace fractallevelset
}  // namespace vyncuda
