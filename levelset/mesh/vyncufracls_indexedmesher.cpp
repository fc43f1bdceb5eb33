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
  // Each entry is 0, 1 or 2. Added to a cube's doubled corner (2i, 2j, 2k) it gives the point's
  // lattice position, so neighbouring cubes reach a shared point at the same indices.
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
  // Only the first n[t][pat] entries of tri[t][pat] are set, so readers must loop up to n.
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
            // With vertices 0 and 2 on opposite sides the crossing is at (1 + 4) / 2 = 2.5, so sum
            // is 5, and its set bits 0 and 2 give a and b back. All values are exact in float, so
            // the cast loses nothing.
            const int sum = static_cast<int>(2.0f * ps[v]->x);  // 2^a + 2^b
            int a = -1, b = -1;
            for (int k = 0; k < 4; k++)
              if ((sum >> k) & 1) (a < 0 ? a : b) = k;
            int pa = mt_tetrahedron_point(t, a), pb = mt_tetrahedron_point(t, b);
            // Every user of an edge must list its ends in the same order, or the edge would get
            // two keys and two vertices. Swapping the ends leaves the triangle's vertex order
            // alone.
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

// Built on first use and kept until the program ends, so the references each mesher holds stay
// valid.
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
// Crossings of one slab: edge key -> vertex number, open addressing. Its
// slots in use are listed, so clearing a nearly empty table (the slabs of a
// grid thin across its slab axis hold a few crossings each) costs what it
// holds, not its size.
class edge_map {
 public:
  // No real key can equal this marker: the low seven bits of a key hold a direction code of at
  // most 124, while here they are 127.
  static constexpr uint64_t empty = ~uint64_t{0};

  void clear() {
    if (size_ == 0) return;
    if (4 * used_.size() < keys_.size()) {
      for (size_t h : used_) keys_[h] = empty;
    } else {
      std::fill(keys_.begin(), keys_.end(), empty);
    }
    used_.clear();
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
        used_.push_back(h);
        size_++;
        inserted = true;
        return value;
      }
      h = (h + 1) & (keys_.size() - 1);
    }
  }
  bool find(uint64_t key, uint32_t& value) const {
    if (size_ == 0) return false;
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
  long bytes() const {
    return static_cast<long>(keys_.size() * (sizeof(uint64_t) + sizeof(uint32_t)) + used_.capacity() * sizeof(size_t));
  }
  void swap(edge_map& o) {
    keys_.swap(o.keys_);
    vals_.swap(o.vals_);
    used_.swap(o.used_);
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
    used_.clear();
    size_ = 0;
    bool ins;
    for (size_t i = 0; i < k.size(); i++)
      if (k[i] != empty) find_or_insert(k[i], v[i], ins);
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> vals_;
  std::vector<size_t> used_;
  size_t size_ = 0;
};

// Most points passed to one call of the batched field, and the size of the workers' stack arrays.
constexpr int batch_piece = 64;

// The slabs one batch takes together: enough for about this many cubes, so
// that a slab of a few cubes costs a few cubes' work and not a round of the
// pool; a slab of this many cubes or more is a batch of its own.
constexpr long batch_cubes = 1L << 11;

// The axis the slabs run along: the grid's longest, z when z is one of the
// longest (so cubes and grids flat in z keep the order they always had),
// else x before y.
int slab_axis_of(const marchingtet_pars& p, int forced) {
  if (forced >= 0 && forced <= 2) return forced;
  if (p.Nz >= p.Nx && p.Nz >= p.Ny) return 2;
  return p.Nx >= p.Ny ? 0 : 1;
}

// The mesher works in a frame (U, V, W) of the doubled lattice with W along
// the slab axis and U, V the other two in their order (x, y when W is z).
// Only the order in which cubes are taken and the keys of the lattice are
// in that frame: each cube's points, its tetrahedra, the lower end of every
// edge (by the key order z, y, x of the grid's own frame) and so every
// position are those of the grid's frame, so the mesh is the same set of
// triangles, each with its vertices in the same order, whichever axis the
// slabs run along.
class indexed_mesher {
 public:
  indexed_mesher(const marchingtet_pars& pars, const mt_indexed_options& opt)
      : pars_(pars),
        opt_(opt),
        own_pool_(opt.pool == nullptr ? new util::workerpool(opt.nthreads) : nullptr),
        pool_(opt.pool != nullptr ? *opt.pool : *own_pool_),
        g_(geometry()),
        c_(cases()) {
    const long n[3] = {pars.Nx, pars.Ny, pars.Nz};
    w_ = slab_axis_of(pars, opt.slab_axis);
    u_ = w_ == 0 ? 1 : 0;
    v_ = w_ == 2 ? 1 : 2;
    nu_ = n[u_];
    nv_ = n[v_];
    nw_ = n[w_];
    empty_ = n[0] <= 0 || n[1] <= 0 || n[2] <= 0;
    pad_ = opt.closed ? 1 : 0;
    wu_ = 2 * nu_ + 5;
    wv_ = 2 * nv_ + 5;
    axis(c_axis_[0], n[0], pars.xyz_min.x, pars.xyz_max.x);
    axis(c_axis_[1], n[1], pars.xyz_min.y, pars.xyz_max.y);
    axis(c_axis_[2], n[2], pars.xyz_min.z, pars.xyz_max.z);
    for (int p = 0; p < mtcube_npoints; p++) {
      poff_[p][0] = g_.off[p][u_];
      poff_[p][1] = g_.off[p][v_];
      poff_[p][2] = g_.off[p][w_];
    }
    nrows_ = nv_ + 2 * pad_;
    const long slab_cubes = std::max(1L, (nu_ + 2 * pad_) * nrows_);
    batch_ = empty_ ? 1 : std::max(1L, batch_cubes / slab_cubes);
    nplanes_ = 2 * batch_ + 1;
    plane_size_ = static_cast<size_t>(wu_ * wv_);
    if (!empty_) ring_.assign(static_cast<size_t>(nplanes_) * plane_size_, std::numeric_limits<float>::infinity());
    plane_w_.assign(static_cast<size_t>(nplanes_), std::numeric_limits<long>::min());
  }

  long slabs() const { return empty_ ? 0 : nw_ + 2 * pad_; }

  // The slabs [sbegin, send); range is null for the whole mesh.
  int run(meshsink& sink, long sbegin, long send, mt_indexed_range* range) {
    const long k0 = -pad_;
    range_ = range;
    for (long s0 = sbegin; s0 < send; s0 += batch_) {
      const long s1 = std::min(send, s0 + batch_);
      if (pool_.stop_requested()) return mt_status_interrupted;
      sample_planes(2 * (k0 + s0), 2 * (k0 + s1));
      if (pool_.stop_requested()) return mt_status_interrupted;
      int st = batch(k0 + s0, k0 + s1, range != nullptr && s0 == sbegin && s0 > 0,
                     range != nullptr && s1 == send && send < slabs(), sink, s0 - sbegin, send - sbegin);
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
    if (n <= 0) {
      c.clear();
      return;
    }
    c.assign(static_cast<size_t>(2 * n + 5), 0.0f);
    const float d = (hi - lo) / static_cast<float>(n);
    for (long i = -1; i <= n + 1; i++) c[2 * i + 2] = lo + static_cast<float>(i) * d;
    for (long i = -1; i <= n; i++) c[2 * i + 3] = (c[2 * i + 2] + c[2 * i + 4]) * 0.5f;
  }

  bool in_box(long U, long V, long W) const {
    return U >= 0 && U <= 2 * nu_ && V >= 0 && V <= 2 * nv_ && W >= 0 && W <= 2 * nw_;
  }

  float* plane(long W) { return ring_.data() + static_cast<size_t>((W + 2) % nplanes_) * plane_size_; }
  const float* plane(long W) const {
    return ring_.data() + static_cast<size_t>((W + 2) % nplanes_) * plane_size_;
  }
  float value(long U, long V, long W) const { return plane(W)[static_cast<size_t>((U + 2) + wu_ * (V + 2))]; }

  // The grid-frame point of lattice point (U, V, W).
  cuvec3f point(long U, long V, long W) const {
    long o[3];
    o[u_] = U;
    o[v_] = V;
    o[w_] = W;
    return cuvec3f(c_axis_[0][static_cast<size_t>(o[0] + 2)], c_axis_[1][static_cast<size_t>(o[1] + 2)],
                   c_axis_[2][static_cast<size_t>(o[2] + 2)]);
  }

  // Evaluates the samples of the doubled planes W0 .. W1 not yet held, all
  // in one round of the pool (those of the box; the rest are +inf, outside).
  void sample_planes(long W0, long W1) {
    jobs_.clear();
    for (long W = W0; W <= W1; W++) {
      const size_t r = static_cast<size_t>((W + 2) % nplanes_);
      if (plane_w_[r] == W) continue;
      plane_w_[r] = W;
      float* P = plane(W);
      std::fill(P, P + plane_size_, std::numeric_limits<float>::infinity());
      if (W < 0 || W > 2 * nw_) continue;
      // Rows of one U parity: a sample has not exactly one odd coordinate.
      for (long V = 0; V <= 2 * nv_; V++)
        for (int pu = 0; pu < 2; pu++) {
          const int odd = pu + static_cast<int>(V & 1) + static_cast<int>(W & 1);
          if (odd != 1) jobs_.push_back(row_job{W, V, pu});
        }
    }
    if (jobs_.empty()) return;
    std::atomic<size_t> next(0);
    std::atomic<long> evals(0);
    pool_.run([&](int) {
      float xs[batch_piece], ys[batch_piece], zs[batch_piece], out[batch_piece];
      long mine = 0;
      for (;;) {
        const size_t q = next.fetch_add(1, std::memory_order_relaxed);
        if (q >= jobs_.size()) break;
        const row_job& rw = jobs_[q];
        float* P = plane(rw.W);
        for (long U0 = rw.pu; U0 <= 2 * nu_; U0 += 2 * batch_piece) {
          int n = 0;
          for (long U = U0; U <= 2 * nu_ && n < batch_piece; U += 2, n++) {
            const cuvec3f p = point(U, rw.V, rw.W);
            xs[n] = p.x;
            ys[n] = p.y;
            zs[n] = p.z;
          }
          mt_sample_batch(xs, ys, zs, n, pars_.functionpars, out, pool_);
          for (int m = 0; m < n; m++) P[(U0 + 2 * m + 2) + wu_ * (rw.V + 2)] = out[m];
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
    const long W0 = 2 * k, V0 = 2 * j;
    const float* pl[3] = {plane(W0), plane(W0 + 1), plane(W0 + 2)};
    for (long i = -pad_; i < nu_ + pad_; i++) {
      const long U0 = 2 * i;
      const size_t at = static_cast<size_t>((U0 + 2) + wu_ * (V0 + 2));
      unsigned mask = 0;
      for (int p = 0; p < mtcube_npoints; p++)
        if (mt_inside(pl[poff_[p][2]][at + static_cast<size_t>(poff_[p][0] + wu_ * poff_[p][1])])) mask |= 1u << p;
      if (mask == 0 || mask == (1u << mtcube_npoints) - 1) continue;
      const uint64_t base = static_cast<uint64_t>((U0 + 2) + wu_ * ((V0 + 2) + wv_ * (W0 + 2)));
      for (int t = 0; t < mtcube_ntetrahedra; t++) {
        int pat = 0;
        for (int v = 0; v < 4; v++) pat |= static_cast<int>((mask >> mt_tetrahedron_point(t, v)) & 1u) << v;
        for (int m = 0; m < c_.n[t][pat]; m++) {
          const case_triangle& ct = c_.tri[t][pat][m];
          for (int v = 0; v < 3; v++) {
            // From the lower end in the grid's frame (the case table's
            // order) to the upper one, whichever way that runs along W.
            const int* a = poff_[ct.lo[v]];
            const int* b = poff_[ct.hi[v]];
            const uint64_t lo = base + static_cast<uint64_t>(a[0] + wu_ * (a[1] + wv_ * a[2]));
            keys.push_back(lo * 128 + static_cast<uint64_t>(direction_code(b[0] - a[0], b[1] - a[1], b[2] - a[2])));
          }
        }
      }
    }
  }

  void decode(uint64_t key, long& U, long& V, long& W, int& du, int& dv, int& dw) const {
    const long lo = static_cast<long>(key / 128);
    const int d = static_cast<int>(key % 128);
    U = lo % wu_ - 2;
    V = (lo / wu_) % wv_ - 2;
    W = lo / (wu_ * wv_) - 2;
    du = d % 5 - 2;
    dv = (d / 5) % 5 - 2;
    dw = d / 25 - 2;
  }

  // The slabs k0 .. k1 - 1 (planes sampled): their faces' edges in one
  // round of the pool, the numbering slab by slab in output order, the new
  // crossings placed in one round, then each slab handed on in turn.
  int batch(long k0, long k1, bool bottom, bool top, meshsink& sink, long done, long total) {
    const long nslabs = k1 - k0;
    const long nrows = nrows_ * nslabs;
    if (static_cast<long>(rowkeys_.size()) < nrows) rowkeys_.resize(static_cast<size_t>(nrows));
    std::atomic<long> next(0);
    pool_.run([&](int) {
      for (;;) {
        const long r = next.fetch_add(1, std::memory_order_relaxed);
        if (r >= nrows) break;
        row_edges(-pad_ + r % nrows_, k0 + r / nrows_, rowkeys_[static_cast<size_t>(r)]);
      }
    });

    newkeys_.clear();
    faces_.clear();
    slab_ends_.clear();
    if (bottom) number_bottom_plane(2 * k0);
    const long first = nvertices_;
    for (long s = 0; s < nslabs; s++) {
      // An edge of the plane shared with the slab below (both ends at
      // W = 2k) was numbered there.
      const long W0 = 2 * (k0 + s);
      for (long r = s * nrows_; r < (s + 1) * nrows_; r++) {
        for (uint64_t key : rowkeys_[static_cast<size_t>(r)]) {
          long U, V, W;
          int du, dv, dw;
          decode(key, U, V, W, du, dv, dw);
          uint32_t idx;
          if (!(W == W0 && dw == 0 && below_.find(key, idx))) {
            const long number = first + static_cast<long>(newkeys_.size());
            if (number >= 0xffffffffL) return mt_status_toolarge;
            bool inserted;
            idx = here_.find_or_insert(key, static_cast<uint32_t>(number), inserted);
            if (inserted) newkeys_.push_back(key);
          }
          faces_.push_back(idx);
        }
      }
      slab_ends_.push_back(slab_end{newkeys_.size(), faces_.size()});
      stats.window_bytes = std::max(stats.window_bytes, window_bytes());
      here_.swap(below_);
      here_.clear();
    }
    place_vertices();
    nvertices_ = first + static_cast<long>(newkeys_.size());
    stats.nvertices = nvertices_ - first_own_;
    stats.nfaces += static_cast<long>(faces_.size() / 3);
    if (top) {
      const size_t from = nslabs > 1 ? slab_ends_[static_cast<size_t>(nslabs - 2)].vertices : 0;
      keep_top_plane(2 * k1, from, first);
    }
    size_t v0 = 0, f0 = 0;
    for (long s = 0; s < nslabs; s++) {
      const slab_end& e = slab_ends_[static_cast<size_t>(s)];
      if (e.vertices > v0) {
        const int st = sink.put_vertices(positions_.data() + 3 * v0, static_cast<long>(e.vertices - v0));
        if (st < 0) return st;
      }
      if (e.faces > f0) {
        const int st = sink.put_faces(faces_.data() + f0, static_cast<long>((e.faces - f0) / 3));
        if (st < 0) return st;
      }
      v0 = e.vertices;
      f0 = e.faces;
      const int st = sink.progress(done + s + 1, total);
      if (st < 0) return st;
    }
    return mt_status_success;
  }

  long window_bytes() const {
    return here_.bytes() + below_.bytes() + static_cast<long>(ring_.size() * sizeof(float));
  }

  // A range's first slab: the crossings of its bottom plane take the
  // numbers 0 .. nb - 1 in key order, as if the slab below had met them.
  void number_bottom_plane(long W0) {
    std::vector<uint64_t>& keys = range_->bottom_keys;
    keys.clear();
    for (long r = 0; r < nrows_; r++) {
      for (uint64_t key : rowkeys_[static_cast<size_t>(r)]) {
        long U, V, W;
        int du, dv, dw;
        decode(key, U, V, W, du, dv, dw);
        if (W == W0 && dw == 0) keys.push_back(key);
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    below_.clear();
    bool inserted;
    for (size_t i = 0; i < keys.size(); i++) below_.find_or_insert(keys[i], static_cast<uint32_t>(i), inserted);
    nvertices_ = first_own_ = static_cast<long>(keys.size());
  }

  // A range's last slab: its new crossings of the top plane (those from
  // newkeys_[from] on, numbered from first), for the range above.
  void keep_top_plane(long Wtop, size_t from, long first) {
    std::vector<size_t> mine;
    for (size_t i = from; i < newkeys_.size(); i++) {
      long U, V, W;
      int du, dv, dw;
      decode(newkeys_[i], U, V, W, du, dv, dw);
      if (W == Wtop && dw == 0) mine.push_back(i);
    }
    std::sort(mine.begin(), mine.end(), [&](size_t a, size_t b) { return newkeys_[a] < newkeys_[b]; });
    range_->top_keys.clear();
    range_->top_numbers.clear();
    range_->top_positions.clear();
    for (size_t i : mine) {
      range_->top_keys.push_back(newkeys_[i]);
      range_->top_numbers.push_back(static_cast<uint32_t>(first + static_cast<long>(i)));
      range_->top_positions.insert(range_->top_positions.end(), &positions_[3 * i], &positions_[3 * i + 3]);
    }
  }

  // Positions of the batch's new crossings, in parallel.
  void place_vertices() {
    const long n = static_cast<long>(newkeys_.size());
    positions_.resize(static_cast<size_t>(3 * n));
    if (n == 0) return;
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
          long U, V, W;
          int du, dv, dw;
          decode(newkeys_[static_cast<size_t>(p0 + q)], U, V, W, du, dv, dw);
          a[q] = point(U, V, W);
          b[q] = point(U + du, V + dv, W + dw);
          fa[q] = value(U, V, W);
          fb[q] = value(U + du, V + dv, W + dw);
          lo_in[q] = mt_inside(fa[q]);
          ta[q] = 0.0f;
          tb[q] = 1.0f;
          refine[q] = in_box(U, V, W) && in_box(U + du, V + dv, W + dw);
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

  struct row_job {
    long W, V;
    int pu;
  };
  struct slab_end {
    size_t vertices, faces;  // in newkeys_ and faces_
  };

  marchingtet_pars pars_;
  mt_indexed_options opt_;
  std::unique_ptr<util::workerpool> own_pool_;  // when the caller gave none
  util::workerpool& pool_;
  const cube_geometry& g_;
  const case_table& c_;
  int u_ = 0, v_ = 1, w_ = 2;  // the grid's axes along U, V and W
  long nu_ = 0, nv_ = 0, nw_ = 0, pad_ = 0, wu_ = 0, wv_ = 0;
  bool empty_ = true;
  int poff_[mtcube_npoints][3];  // the cube's points in (U, V, W)
  std::vector<float> c_axis_[3];  // lattice coordinates per grid axis
  long nrows_ = 0;                // cube rows of a slab
  long batch_ = 1;                // slabs per batch
  long nplanes_ = 3;              // planes in the ring: a batch's and the one below
  size_t plane_size_ = 0;
  std::vector<float> ring_;
  std::vector<long> plane_w_;  // the plane each slot of the ring holds
  std::vector<row_job> jobs_;
  std::vector<std::vector<uint64_t>> rowkeys_;
  std::vector<uint64_t> newkeys_;
  std::vector<uint32_t> faces_;
  std::vector<slab_end> slab_ends_;
  std::vector<float> positions_;
  edge_map here_, below_;
  long nvertices_ = 0;
  long first_own_ = 0;  // range numbers below it are the bottom plane's
  mt_indexed_range* range_ = nullptr;
};

}  // namespace

namespace {

// What the indexed mesher refuses before it starts, with its line (on
// standard error, where its lines go); success when it can run.
mt_error indexed_refusal(const marchingtet_pars& pars, const mt_indexed_options& options) {
  if (pars.Nx < 0 || pars.Ny < 0 || pars.Nz < 0)
    return mt_error(mt_status_badcounts,
                    "negative cube count (" + std::to_string(pars.Nx) + ", " + std::to_string(pars.Ny) + ", " +
                        std::to_string(pars.Nz) + ")",
                    0, "marchingtets_indexed");
  if (options.refine < 0 || options.refine > mt_max_refine) return mt_error::of(mt_status_usage);
  return mt_ok();
}

}  // namespace

mt_error mt_mesh_indexed(const marchingtet_pars& pars, const mt_indexed_options& options, meshsink& sink) {
  const mt_error refused = indexed_refusal(pars, options);
  if (!refused.ok()) return refused;
  indexed_mesher m(pars, options);
  int status = m.run(sink, 0, m.slabs(), nullptr);
  if (status >= 0) status = sink.finish();
  if (options.stats != nullptr) *options.stats = m.stats;
  if (status == mt_status_toolarge)
    return mt_error(status, "more than 4294967295 vertices, the limit of 32-bit indices", 0, "marchingtets_indexed");
  if (status < 0) return mt_error::of(status);
  mt_notef(mt_note_err, "marchingtets_indexed: %ld vertices, %ld faces\n", m.stats.nvertices, m.stats.nfaces);
  return mt_ok();
}

int mt_indexed_slab_axis(const marchingtet_pars& pars, int slab_axis) { return slab_axis_of(pars, slab_axis); }

long mt_indexed_slabs(const marchingtet_pars& pars, bool closed, int slab_axis) {
  if (pars.Nx <= 0 || pars.Ny <= 0 || pars.Nz <= 0) return 0;
  const int n[3] = {pars.Nx, pars.Ny, pars.Nz};
  return static_cast<long>(n[slab_axis_of(pars, slab_axis)]) + (closed ? 2 : 0);
}

mt_error mt_mesh_indexed_range(const marchingtet_pars& pars, const mt_indexed_options& options,
                               mt_indexed_range& range, meshsink& sink) {
  range.bottom_keys.clear();
  range.top_keys.clear();
  range.top_numbers.clear();
  range.top_positions.clear();
  const mt_error refused = indexed_refusal(pars, options);
  if (!refused.ok()) return refused;
  const long n = mt_indexed_slabs(pars, options.closed, options.slab_axis);
  if (range.sbegin < 0 || range.send > n || range.sbegin > range.send) return mt_error::of(mt_status_usage);
  indexed_mesher m(pars, options);
  const int status = m.run(sink, range.sbegin, range.send, &range);
  if (options.stats != nullptr) *options.stats = m.stats;
  return mt_error::of(status);
}

}  // namespace fractallevelset
}  // namespace vyncuda
