#include "vyncufracls_indexedmesher.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_function_simd.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_samplebatch.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_tetrahedron.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Lattice offsets of the cube's points in doubled coordinates, from the
// cube's own point rule on the box 0 .. 2.
struct cube_geometry {
  int off[mtcube_npoints][3];
  cube_geometry() {
    const cuvec3f L(0.0f, 0.0f, 0.0f), H(2.0f, 2.0f, 2.0f);
    for (int p = 0; p < mtcube_npoints; p++) {
      const cuvec3f q = mtcube_point(L, H, p);
      off[p][0] = static_cast<int>(q.x);
      off[p][1] = static_cast<int>(q.y);
      off[p][2] = static_cast<int>(q.z);
    }
  }
};

// One triangle of a tetrahedron case as three edges, each two cube point
// numbers (lower lattice key first).
struct case_triangle {
  unsigned char lo[3], hi[3];
};

// Per tetrahedron and inside pattern (bit k set: vertex k inside), the 0, 1
// or 2 triangles, taken from the extraction itself rather than a table of
// our own: the tetrahedron's vertices are given the distinct coordinates
// (2^k, 0, 0) and the values -1 (inside) and +1 (outside), so that every
// crossing it forms is the exact midpoint (2^a + 2^b) / 2 of its edge's
// coordinates, which names the edge, in the extraction's vertex order.
struct case_table {
  int n[mtcube_ntetrahedra][16];
  case_triangle tri[mtcube_ntetrahedra][16][2];

  explicit case_table(const cube_geometry& g) {
    const tetrahedron code(cuvec3f(1.0f, 0.0f, 0.0f), cuvec3f(2.0f, 0.0f, 0.0f), cuvec3f(4.0f, 0.0f, 0.0f),
                           cuvec3f(8.0f, 0.0f, 0.0f));
    for (int t = 0; t < mtcube_ntetrahedra; t++) {
      for (int pat = 0; pat < 16; pat++) {
        tetrahedron_feinds fe;
        for (int k = 0; k < 4; k++) {
          fe.inds[k] = mt_tetrahedron_point(t, k);
          fe.fvals[k] = ((pat >> k) & 1) ? -1.0f : 1.0f;
        }
        triangle t1, t2;
        n[t][pat] = mt_find_triangles(code, fe, t1, t2);
        for (int m = 0; m < n[t][pat]; m++) {
          const triangle& tr = m == 0 ? t1 : t2;
          const cuvec3f* ps[3] = {&tr.p0, &tr.p1, &tr.p2};
          for (int v = 0; v < 3; v++) {
            const int sum = static_cast<int>(2.0f * ps[v]->x);  // 2^a + 2^b
            int a = -1, b = -1;
            for (int k = 0; k < 4; k++)
              if ((sum >> k) & 1) (a < 0 ? a : b) = k;
            int pa = mt_tetrahedron_point(t, a), pb = mt_tetrahedron_point(t, b);
            if (lattice_less(g, pb, pa)) std::swap(pa, pb);
            tri[t][pat][m].lo[v] = static_cast<unsigned char>(pa);
            tri[t][pat][m].hi[v] = static_cast<unsigned char>(pb);
          }
        }
      }
    }
  }

  // Key order of the lattice: z first, then y, then x.
  static bool lattice_less(const cube_geometry& g, int p, int q) {
    for (int c = 2; c >= 0; c--)
      if (g.off[p][c] != g.off[q][c]) return g.off[p][c] < g.off[q][c];
    return false;
  }
};

const cube_geometry& geometry() {
  static const cube_geometry g;
  return g;
}

const case_table& cases() {
  static const case_table c(geometry());
  return c;
}

// Edge direction, the difference of the two ends in doubled coordinates
// (each -2 .. 2), as one number below 125.
inline int direction_code(int dx, int dy, int dz) { return (dx + 2) + 5 * ((dy + 2) + 5 * (dz + 2)); }

// Crossings of one slab: edge key -> vertex number, open addressing.
class edge_map {
 public:
  static constexpr uint64_t empty = ~uint64_t{0};

  void clear() {
    if (size_ == 0) return;
    std::fill(keys_.begin(), keys_.end(), empty);
    size_ = 0;
  }
  // The number stored for key, or the value given when it is new.
  uint32_t find_or_insert(uint64_t key, uint32_t value, bool& inserted) {
    if (2 * (size_ + 1) > keys_.size()) grow();
    size_t h = slot(key);
    for (;;) {
      if (keys_[h] == key) {
        inserted = false;
        return vals_[h];
      }
      if (keys_[h] == empty) {
        keys_[h] = key;
        vals_[h] = value;
        size_++;
        inserted = true;
        return value;
      }
      h = (h + 1) & (keys_.size() - 1);
    }
  }
  bool find(uint64_t key, uint32_t& value) const {
    if (keys_.empty()) return false;
    size_t h = slot(key);
    for (;;) {
      if (keys_[h] == key) {
        value = vals_[h];
        return true;
      }
      if (keys_[h] == empty) return false;
      h = (h + 1) & (keys_.size() - 1);
    }
  }
  long bytes() const { return static_cast<long>(keys_.size() * (sizeof(uint64_t) + sizeof(uint32_t))); }
  void swap(edge_map& o) {
    keys_.swap(o.keys_);
    vals_.swap(o.vals_);
    std::swap(size_, o.size_);
  }

 private:
  size_t slot(uint64_t key) const {
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> 20) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<uint64_t> k;
    std::vector<uint32_t> v;
    k.swap(keys_);
    v.swap(vals_);
    keys_.assign(std::max<size_t>(1024, 2 * k.size()), empty);
    vals_.assign(keys_.size(), 0);
    size_ = 0;
    bool ins;
    for (size_t i = 0; i < k.size(); i++)
      if (k[i] != empty) find_or_insert(k[i], v[i], ins);
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> vals_;
  size_t size_ = 0;
};

constexpr int batch_piece = 64;

class indexed_mesher {
 public:
  indexed_mesher(const marchingtet_pars& pars, const mt_indexed_options& opt)
      : pars_(pars),
        opt_(opt),
        own_pool_(opt.pool == nullptr ? new util::workerpool(opt.nthreads) : nullptr),
        pool_(opt.pool != nullptr ? *opt.pool : *own_pool_),
        g_(geometry()),
        c_(cases()) {
    nx_ = pars.Nx;
    ny_ = pars.Ny;
    nz_ = pars.Nz;
    pad_ = opt.closed ? 1 : 0;
    wx_ = 2 * nx_ + 5;
    wy_ = 2 * ny_ + 5;
    axis(cx_, nx_, pars.xyz_min.x, pars.xyz_max.x);
    axis(cy_, ny_, pars.xyz_min.y, pars.xyz_max.y);
    axis(cz_, nz_, pars.xyz_min.z, pars.xyz_max.z);
    for (auto& p : planes_) p.assign(static_cast<size_t>(wx_ * wy_), std::numeric_limits<float>::infinity());
    plane_z_[0] = plane_z_[1] = plane_z_[2] = std::numeric_limits<long>::min();
  }

  long slabs() const { return (nx_ > 0 && ny_ > 0 && nz_ > 0) ? nz_ + 2 * pad_ : 0; }

  // The slabs [sbegin, send); range is null for the whole mesh.
  int run(meshsink& sink, long sbegin, long send, mt_indexed_range* range) {
    const long k0 = -pad_;
    range_ = range;
    for (long s = sbegin; s < send; s++) {
      const long k = k0 + s;
      for (long Z = 2 * k; Z <= 2 * k + 2; Z++) sample_plane(Z);
      bottom_ = range != nullptr && s == sbegin && s > 0;
      top_ = range != nullptr && s + 1 == send && send < slabs();
      if (pool_.stop_requested()) return mt_status_interrupted;
      int st = slab(k, sink);
      if (st < 0) return st;
      st = sink.progress(s + 1 - sbegin, send - sbegin);
      if (st < 0) return st;
    }
    if (send <= sbegin) {
      const int st = sink.progress(0, 0);
      if (st < 0) return st;
    }
    return mt_status_success;
  }

  mt_indexed_stats stats;

 private:
  // Lattice coordinates along one axis for doubled indices -2 .. 2n + 2,
  // stored at index + 2: nodes by the cubes' own expression (lo + i * d),
  // centres as the midpoint of their two nodes, as mtcube_point forms it.
  static void axis(std::vector<float>& c, long n, float lo, float hi) {
    c.assign(static_cast<size_t>(2 * n + 5), 0.0f);
    const float d = (hi - lo) / static_cast<float>(n);
    for (long i = -1; i <= n + 1; i++) c[2 * i + 2] = lo + static_cast<float>(i) * d;
    for (long i = -1; i <= n; i++) c[2 * i + 3] = (c[2 * i + 2] + c[2 * i + 4]) * 0.5f;
  }

  bool in_box(long X, long Y, long Z) const {
    return X >= 0 && X <= 2 * nx_ && Y >= 0 && Y <= 2 * ny_ && Z >= 0 && Z <= 2 * nz_;
  }

  float* plane(long Z) { return planes_[static_cast<size_t>((Z + 2) % 3)].data(); }
  float value(long X, long Y, long Z) const {
    return planes_[static_cast<size_t>((Z + 2) % 3)][static_cast<size_t>((X + 2) + wx_ * (Y + 2))];
  }

  // Evaluates the samples of doubled plane Z (those of the box; the rest are
  // +inf, outside).
  void sample_plane(long Z) {
    const size_t r = static_cast<size_t>((Z + 2) % 3);
    if (plane_z_[r] == Z) return;
    plane_z_[r] = Z;
    float* P = plane(Z);
    std::fill(P, P + wx_ * wy_, std::numeric_limits<float>::infinity());
    if (Z < 0 || Z > 2 * nz_) return;
    // Rows of one x parity: a sample has not exactly one odd coordinate.
    struct row {
      long Y;
      int px;
    };
    std::vector<row> rows;
    for (long Y = 0; Y <= 2 * ny_; Y++)
      for (int px = 0; px < 2; px++) {
        const int odd = px + static_cast<int>(Y & 1) + static_cast<int>(Z & 1);
        if (odd != 1) rows.push_back(row{Y, px});
      }
    const float z = cz_[static_cast<size_t>(Z + 2)];
    std::atomic<size_t> next(0);
    std::atomic<long> evals(0);
    pool_.run([&](int) {
      float xs[batch_piece], ys[batch_piece], zs[batch_piece], out[batch_piece];
      long mine = 0;
      for (;;) {
        const size_t q = next.fetch_add(1, std::memory_order_relaxed);
        if (q >= rows.size()) break;
        const row& rw = rows[q];
        const float y = cy_[static_cast<size_t>(rw.Y + 2)];
        for (long X0 = rw.px; X0 <= 2 * nx_; X0 += 2 * batch_piece) {
          int n = 0;
          for (long X = X0; X <= 2 * nx_ && n < batch_piece; X += 2, n++) {
            xs[n] = cx_[static_cast<size_t>(X + 2)];
            ys[n] = y;
            zs[n] = z;
          }
          mt_sample_batch(xs, ys, zs, n, pars_.functionpars, out, pool_);
          for (int m = 0; m < n; m++) P[(X0 + 2 * m + 2) + wx_ * (rw.Y + 2)] = out[m];
          mine += n;
        }
      }
      evals += mine;
    });
    stats.evaluations += evals.load();
  }

  // The edges (keys, three per face) of the faces of cube row j of slab k.
  void row_edges(long j, long k, std::vector<uint64_t>& keys) const {
    keys.clear();
    const long Z0 = 2 * k, Y0 = 2 * j;
    for (long i = -pad_; i < nx_ + pad_; i++) {
      const long X0 = 2 * i;
      unsigned mask = 0;
      for (int p = 0; p < mtcube_npoints; p++)
        if (mt_inside(value(X0 + g_.off[p][0], Y0 + g_.off[p][1], Z0 + g_.off[p][2]))) mask |= 1u << p;
      if (mask == 0 || mask == (1u << mtcube_npoints) - 1) continue;
      const uint64_t base = static_cast<uint64_t>((X0 + 2) + wx_ * ((Y0 + 2) + wy_ * (Z0 + 2)));
      for (int t = 0; t < mtcube_ntetrahedra; t++) {
        int pat = 0;
        for (int v = 0; v < 4; v++) pat |= static_cast<int>((mask >> mt_tetrahedron_point(t, v)) & 1u) << v;
        for (int m = 0; m < c_.n[t][pat]; m++) {
          const case_triangle& ct = c_.tri[t][pat][m];
          for (int v = 0; v < 3; v++) {
            const int* a = g_.off[ct.lo[v]];
            const int* b = g_.off[ct.hi[v]];
            const uint64_t lo = base + static_cast<uint64_t>(a[0] + wx_ * (a[1] + wy_ * a[2]));
            keys.push_back(lo * 128 + static_cast<uint64_t>(direction_code(b[0] - a[0], b[1] - a[1], b[2] - a[2])));
          }
        }
      }
    }
  }

  void decode(uint64_t key, long& X, long& Y, long& Z, int& dx, int& dy, int& dz) const {
    const long lo = static_cast<long>(key / 128);
    const int d = static_cast<int>(key % 128);
    X = lo % wx_ - 2;
    Y = (lo / wx_) % wy_ - 2;
    Z = lo / (wx_ * wy_) - 2;
    dx = d % 5 - 2;
    dy = (d / 5) % 5 - 2;
    dz = d / 25 - 2;
  }

  cuvec3f point(long X, long Y, long Z) const {
    return cuvec3f(cx_[static_cast<size_t>(X + 2)], cy_[static_cast<size_t>(Y + 2)], cz_[static_cast<size_t>(Z + 2)]);
  }

  int slab(long k, meshsink& sink) {
    const long j0 = -pad_, j1 = ny_ + pad_;
    const long nrows = j1 - j0;
    rowkeys_.resize(static_cast<size_t>(nrows));
    std::atomic<long> next(0);
    pool_.run([&](int) {
      for (;;) {
        const long r = next.fetch_add(1, std::memory_order_relaxed);
        if (r >= nrows) break;
        row_edges(j0 + r, k, rowkeys_[static_cast<size_t>(r)]);
      }
    });

    // Numbering, in output order. An edge of the plane shared with the slab
    // below (both ends at Z = 2k) was numbered there.
    newkeys_.clear();
    faces_.clear();
    const long Z0 = 2 * k;
    if (bottom_) number_bottom_plane(Z0);
    for (const std::vector<uint64_t>& keys : rowkeys_) {
      for (uint64_t key : keys) {
        long X, Y, Z;
        int dx, dy, dz;
        decode(key, X, Y, Z, dx, dy, dz);
        uint32_t idx;
        if (!(Z == Z0 && dz == 0 && below_.find(key, idx))) {
          bool inserted;
          idx = here_.find_or_insert(key, static_cast<uint32_t>(nvertices_ + static_cast<long>(newkeys_.size())),
                                     inserted);
          if (inserted) newkeys_.push_back(key);
        }
        faces_.push_back(idx);
      }
    }
    stats.window_bytes = std::max(stats.window_bytes, here_.bytes() + below_.bytes() +
                                                          static_cast<long>(3 * planes_[0].size() * sizeof(float)));
    if (nvertices_ + static_cast<long>(newkeys_.size()) > 0xffffffffL) return mt_status_toolarge;

    place_vertices();
    if (top_) keep_top_plane(Z0 + 2);
    nvertices_ += static_cast<long>(newkeys_.size());
    stats.nvertices = nvertices_ - first_own_;
    stats.nfaces += static_cast<long>(faces_.size() / 3);
    here_.swap(below_);
    here_.clear();
    if (!newkeys_.empty()) {
      const int st = sink.put_vertices(positions_.data(), static_cast<long>(newkeys_.size()));
      if (st < 0) return st;
    }
    if (!faces_.empty()) {
      const int st = sink.put_faces(faces_.data(), static_cast<long>(faces_.size() / 3));
      if (st < 0) return st;
    }
    return mt_status_success;
  }

  // A range's first slab: the crossings of its bottom plane take the
  // numbers 0 .. nb - 1 in key order, as if the slab below had met them.
  void number_bottom_plane(long Z0) {
    std::vector<uint64_t>& keys = range_->bottom_keys;
    keys.clear();
    for (const std::vector<uint64_t>& row : rowkeys_) {
      for (uint64_t key : row) {
        long X, Y, Z;
        int dx, dy, dz;
        decode(key, X, Y, Z, dx, dy, dz);
        if (Z == Z0 && dz == 0) keys.push_back(key);
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    below_.clear();
    bool inserted;
    for (size_t i = 0; i < keys.size(); i++) below_.find_or_insert(keys[i], static_cast<uint32_t>(i), inserted);
    nvertices_ = first_own_ = static_cast<long>(keys.size());
  }

  // A range's last slab: its new crossings of the top plane, for the range above.
  void keep_top_plane(long Ztop) {
    std::vector<size_t> mine;
    for (size_t i = 0; i < newkeys_.size(); i++) {
      long X, Y, Z;
      int dx, dy, dz;
      decode(newkeys_[i], X, Y, Z, dx, dy, dz);
      if (Z == Ztop && dz == 0) mine.push_back(i);
    }
    std::sort(mine.begin(), mine.end(), [&](size_t a, size_t b) { return newkeys_[a] < newkeys_[b]; });
    range_->top_keys.clear();
    range_->top_numbers.clear();
    range_->top_positions.clear();
    for (size_t i : mine) {
      range_->top_keys.push_back(newkeys_[i]);
      range_->top_numbers.push_back(static_cast<uint32_t>(nvertices_ + static_cast<long>(i)));
      range_->top_positions.insert(range_->top_positions.end(), &positions_[3 * i], &positions_[3 * i + 3]);
    }
  }

  // Positions of the slab's new crossings, in parallel.
  void place_vertices() {
    const long n = static_cast<long>(newkeys_.size());
    positions_.resize(static_cast<size_t>(3 * n));
    const size_t first = opt_.origins != nullptr ? opt_.origins->size() : 0;
    if (opt_.origins != nullptr) opt_.origins->resize(first + static_cast<size_t>(n));
    std::atomic<long> next(0);
    std::atomic<long> extra(0);
    const int K = opt_.refine;
    pool_.run([&](int) {
      // Per vertex of a piece: the edge, its ends' sides and the bracket.
      cuvec3f a[batch_piece], b[batch_piece];
      float ta[batch_piece], tb[batch_piece], fa[batch_piece], fb[batch_piece];
      bool lo_in[batch_piece], refine[batch_piece];
      float xs[batch_piece], ys[batch_piece], zs[batch_piece], out[batch_piece];
      int which[batch_piece];
      long mine = 0;
      for (;;) {
        const long p0 = next.fetch_add(batch_piece, std::memory_order_relaxed);
        if (p0 >= n) break;
        const int m = static_cast<int>(std::min<long>(batch_piece, n - p0));
        for (int q = 0; q < m; q++) {
          long X, Y, Z;
          int dx, dy, dz;
          decode(newkeys_[static_cast<size_t>(p0 + q)], X, Y, Z, dx, dy, dz);
          a[q] = point(X, Y, Z);
          b[q] = point(X + dx, Y + dy, Z + dz);
          fa[q] = value(X, Y, Z);
          fb[q] = value(X + dx, Y + dy, Z + dz);
          lo_in[q] = mt_inside(fa[q]);
          ta[q] = 0.0f;
          tb[q] = 1.0f;
          refine[q] = in_box(X, Y, Z) && in_box(X + dx, Y + dy, Z + dz);
        }
        for (int step = 0; step < K; step++) {
          int nb = 0;
          for (int q = 0; q < m; q++) {
            if (!refine[q]) continue;
            const float t = (ta[q] + tb[q]) * 0.5f;
            const cuvec3f p = along(a[q], b[q], t);
            xs[nb] = p.x;
            ys[nb] = p.y;
            zs[nb] = p.z;
            which[nb++] = q;
          }
          if (nb == 0) break;
          mt_sample_batch(xs, ys, zs, nb, pars_.functionpars, out, pool_);
          mine += nb;
          for (int r = 0; r < nb; r++) {
            const int q = which[r];
            const float t = (ta[q] + tb[q]) * 0.5f;
            if (mt_inside(out[r]) == lo_in[q]) {
              ta[q] = t;
              fa[q] = out[r];
            } else {
              tb[q] = t;
              fb[q] = out[r];
            }
          }
        }
        for (int q = 0; q < m; q++) {
          cuvec3f p;
          if (!refine[q] || std::isnan(fa[q]) || std::isnan(fb[q])) {
            // Edges leaving the box, and the origin's NaN: half way.
            p = along(a[q], b[q], (ta[q] + tb[q]) * 0.5f);
          } else if (K == 0) {
            p = mt_crossing(a[q], fa[q], b[q], fb[q]);
          } else {
            p = along(a[q], b[q], ta[q] + (tb[q] - ta[q]) * interval_fraction(fa[q], fb[q]));
          }
          float* o = &positions_[static_cast<size_t>(3 * (p0 + q))];
          o[0] = p.x * opt_.scale;
          o[1] = p.y * opt_.scale;
          o[2] = p.z * opt_.scale;
          if (opt_.origins != nullptr) {
            mt_vertex_origin& og = (*opt_.origins)[first + static_cast<size_t>(p0 + q)];
            og.a = a[q];
            og.b = b[q];
            og.ta = ta[q];
            og.tb = tb[q];
          }
        }
      }
      extra += mine;
    });
    stats.refine_evaluations += extra.load();
  }

  // Where in its last interval a refined vertex goes, from the values at
  // the interval's ends (one inside, one outside, neither NaN): the linear
  // interpolation of f / (1 + |f|), mapped onto the interval's middle half.
  //
  // The escape-time field's values outside, where the orbit has escaped,
  // are orders of magnitude beyond those inside, so interpolating the values
  // themselves puts nearly every vertex at an end of the interval; held to
  // the middle half, nearly all of them sat on a quarter point, a position
  // fixed by the bisection alone. Around an edge of the lattice whose two
  // ends are on one side, those vertices then lie exactly in one plane, and
  // the two sliver triangles that neighbouring tetrahedra make there are
  // exactly coplanar: they do not meet, but readers that test faces in
  // floating point (MeshLab's self-intersection test) report them as
  // crossing. The bounded form follows the values at both ends, so the
  // vertices move with the field. The middle half keeps neighbouring
  // vertices off one point.
  static float interval_fraction(float fa, float fb) {
    const auto bounded = [](float f) { return std::isinf(f) ? std::copysign(1.0f, f) : f / (1.0f + std::fabs(f)); };
    const float ha = bounded(fa), hb = bounded(fb);
    float s = 0.25f + 0.5f * (ha / (ha - hb));
    if (!(s >= 0.25f)) s = 0.25f;
    if (s > 0.75f) s = 0.75f;
    return s;
  }

  static cuvec3f along(const cuvec3f& a, const cuvec3f& b, float t) {
    return cuvec3f(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
  }

  marchingtet_pars pars_;
  mt_indexed_options opt_;
  std::unique_ptr<util::workerpool> own_pool_;  // when the caller gave none
  util::workerpool& pool_;
  const cube_geometry& g_;
  const case_table& c_;
  long nx_ = 0, ny_ = 0, nz_ = 0, pad_ = 0, wx_ = 0, wy_ = 0;
  std::vector<float> cx_, cy_, cz_;
  std::vector<float> planes_[3];
  long plane_z_[3];
  std::vector<std::vector<uint64_t>> rowkeys_;
  std::vector<uint64_t> newkeys_;
  std::vector<uint32_t> faces_;
  std::vector<float> positions_;
  edge_map here_, below_;
  long nvertices_ = 0;
  long first_own_ = 0;  // range numbers below it are the bottom plane's
  mt_indexed_range* range_ = nullptr;
  bool bottom_ = false, top_ = false;
};

}  // namespace

int mt_mesh_indexed(const marchingtet_pars& pars, const mt_indexed_options& options, meshsink& sink) {
  if (pars.Nx < 0 || pars.Ny < 0 || pars.Nz < 0) {
    mt_notef(mt_note_error, "marchingtets_indexed error: negative cube count (%d, %d, %d)\n", pars.Nx, pars.Ny,
             pars.Nz);
    return mt_status_badcounts;
  }
  if (options.refine < 0 || options.refine > mt_max_refine) return mt_status_usage;
  indexed_mesher m(pars, options);
  int status = m.run(sink, 0, m.slabs(), nullptr);
  if (status >= 0) status = sink.finish();
  if (options.stats != nullptr) *options.stats = m.stats;
  if (status == mt_status_toolarge) {
    mt_notef(mt_note_error, "marchingtets_indexed error: more than %lu vertices, the limit of 32-bit indices\n",
             0xffffffffUL);
    return status;
  }
  if (status < 0) return status;
  mt_notef(mt_note_err, "marchingtets_indexed: %ld vertices, %ld faces\n", m.stats.nvertices, m.stats.nfaces);
  return mt_status_success;
}

long mt_indexed_slabs(const marchingtet_pars& pars, bool closed) {
  if (pars.Nx <= 0 || pars.Ny <= 0 || pars.Nz <= 0) return 0;
  return static_cast<long>(pars.Nz) + (closed ? 2 : 0);
}

int mt_mesh_indexed_range(const marchingtet_pars& pars, const mt_indexed_options& options, mt_indexed_range& range,
                          meshsink& sink) {
  range.bottom_keys.clear();
  range.top_keys.clear();
  range.top_numbers.clear();
  range.top_positions.clear();
  if (pars.Nx < 0 || pars.Ny < 0 || pars.Nz < 0) return mt_status_badcounts;
  if (options.refine < 0 || options.refine > mt_max_refine) return mt_status_usage;
  const long n = mt_indexed_slabs(pars, options.closed);
  if (range.sbegin < 0 || range.send > n || range.sbegin > range.send) return mt_status_usage;
  indexed_mesher m(pars, options);
  const int status = m.run(sink, range.sbegin, range.send, &range);
  if (options.stats != nullptr) *options.stats = m.stats;
  return status;
}

}  // namespace fractallevelset
}  // namespace vyncuda
