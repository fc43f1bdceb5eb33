#include "vyncufracls_simplify.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr uint32_t unassigned = ~uint32_t{0};

inline uint64_t directed(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

std::vector<uint64_t> directed_edges(const std::vector<uint32_t>& f) {
  std::vector<uint64_t> e;
  e.reserve(f.size());
  for (size_t i = 0; i < f.size(); i += 3)
    for (int k = 0; k < 3; k++) e.push_back(directed(f[i + k], f[i + (k + 1) % 3]));
  std::sort(e.begin(), e.end());
  return e;
}

inline uint64_t reversed(uint64_t e) { return (e << 32) | (e >> 32); }

bool has(const std::vector<uint64_t>& sorted, uint64_t e) { return std::binary_search(sorted.begin(), sorted.end(), e); }

inline uint64_t undirected(uint32_t a, uint32_t b) { return a < b ? directed(a, b) : directed(b, a); }

inline uint64_t face_key(std::array<uint32_t, 3> t) {  // t sorted; piece numbers stay below 2^21
  return static_cast<uint64_t>(t[0]) | (static_cast<uint64_t>(t[1]) << 21) | (static_cast<uint64_t>(t[2]) << 42);
}

}  // namespace

// The piece as it stands while its patches are replaced one after the
// other: its undirected edges with their face counts, its faces, and which
// vertices lie on the piece's own border (shared with other pieces).
struct piece_state {
  std::unordered_map<uint64_t, int> edges;
  std::unordered_set<uint64_t> faces;
  std::vector<char> border;

  void add(const std::vector<uint32_t>& f, int sign) {
    for (size_t i = 0; i < f.size(); i += 3) {
      for (int k = 0; k < 3; k++) {
        const uint64_t e = undirected(f[i + k], f[i + (k + 1) % 3]);
        if ((edges[e] += sign) == 0) edges.erase(e);
      }
      std::array<uint32_t, 3> t = {f[i], f[i + 1], f[i + 2]};
      std::sort(t.begin(), t.end());
      if (sign > 0)
        faces.insert(face_key(t));
      else
        faces.erase(face_key(t));
    }
  }
};

namespace {

// Number of fans (runs of faces joined edge to edge around it) at each
// vertex of f, as (vertex, fans) sorted by vertex.
std::vector<std::pair<uint32_t, int>> fans(const std::vector<uint32_t>& f) {
  std::vector<std::array<uint32_t, 3>> c;  // (vertex, from, to) per corner
  for (size_t i = 0; i < f.size(); i += 3)
    for (int k = 0; k < 3; k++) c.push_back({f[i + k], f[i + (k + 1) % 3], f[i + (k + 2) % 3]});
  std::sort(c.begin(), c.end());
  std::vector<std::pair<uint32_t, int>> r;
  std::vector<int> parent;
  for (size_t i = 0; i < c.size();) {
    size_t j = i;
    while (j < c.size() && c[j][0] == c[i][0]) j++;
    const size_t n = j - i;
    parent.resize(n);
    for (size_t a = 0; a < n; a++) parent[a] = static_cast<int>(a);
    auto root = [&](int x) {
      while (parent[x] != x) x = parent[x] = parent[parent[x]];
      return x;
    };
    int count = static_cast<int>(n);
    for (size_t a = 0; a < n; a++)
      for (size_t b = 0; b < n; b++)
        if (a != b && c[i + a][2] == c[i + b][1]) {
          const int ra = root(static_cast<int>(a)), rb = root(static_cast<int>(b));
          if (ra != rb) {
            parent[ra] = rb;
            count--;
          }
        }
    r.push_back({c[i][0], count});
    i = j;
  }
  return r;
}

// out is a clean replacement of in: no face with a repeated vertex, no face
// twice (in either orientation), every directed edge once, every edge
// inside used in both directions, and the border of in kept exactly. The
// border's vertices are shared with faces elsewhere, so no new edge may join
// two of them and no new face may have all three on it: either could
// repeat an edge or a face of the mesh outside.
bool clean_patch(const std::vector<uint32_t>& in, const std::vector<uint32_t>& out, const piece_state& st,
                 const std::vector<float>& pos) {
  std::vector<std::array<uint32_t, 3>> tri, tri_in;
  for (size_t i = 0; i < in.size(); i += 3) {
    std::array<uint32_t, 3> t = {in[i], in[i + 1], in[i + 2]};
    std::sort(t.begin(), t.end());
    tri_in.push_back(t);
  }
  std::sort(tri_in.begin(), tri_in.end());
  for (size_t i = 0; i < out.size(); i += 3) {
    std::array<uint32_t, 3> t = {out[i], out[i + 1], out[i + 2]};
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return false;
    std::sort(t.begin(), t.end());
    tri.push_back(t);
  }
  std::sort(tri.begin(), tri.end());
  if (std::adjacent_find(tri.begin(), tri.end()) != tri.end()) return false;
  const std::vector<uint64_t> ein = directed_edges(in), eout = directed_edges(out);
  if (std::adjacent_find(eout.begin(), eout.end()) != eout.end()) return false;
  std::vector<uint64_t> border;
  for (uint64_t e : ein)
    if (!has(ein, reversed(e))) {
      border.push_back(e);
    }
  auto on_border = [&](uint32_t v) { return st.border[v] != 0; };
  for (uint64_t e : eout) {
    if (has(eout, reversed(e))) {
      if (has(border, e)) return false;
      const uint32_t a = static_cast<uint32_t>(e >> 32), b = static_cast<uint32_t>(e & 0xffffffffu);
      if (!has(ein, e) && ((on_border(a) && on_border(b)) || st.edges.count(undirected(a, b)) != 0)) return false;
    } else if (!has(border, e)) {
      return false;
    }
  }
  for (uint64_t e : border)
    if (!has(eout, e)) return false;
  // No vertex splits into more fans than it had (a pinch), and no new face
  // has zero area.
  const std::vector<std::pair<uint32_t, int>> fin = fans(in), fout = fans(out);
  for (const auto& vf : fout) {
    const auto it = std::lower_bound(fin.begin(), fin.end(), std::make_pair(vf.first, 0));
    if (it == fin.end() || it->first != vf.first || vf.second > it->second) return false;
  }
  for (size_t i = 0; i < out.size(); i += 3) {
    const float* a = &pos[3 * size_t{out[i]}];
    const float* b = &pos[3 * size_t{out[i + 1]}];
    const float* c = &pos[3 * size_t{out[i + 2]}];
    const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const float wx = c[0] - a[0], wy = c[1] - a[1], wz = c[2] - a[2];
    if (uy * wz - uz * wy == 0.0f && uz * wx - ux * wz == 0.0f && ux * wy - uy * wx == 0.0f) return false;
  }
  for (const auto& t : tri)
    if (!std::binary_search(tri_in.begin(), tri_in.end(), t) &&
        ((on_border(t[0]) && on_border(t[1]) && on_border(t[2])) || st.faces.count(face_key(t)) != 0))
      return false;
  return true;
}

// A thin tube that the simplifier collapses ends as two faces on the same
// three vertices, back to back, sharing every edge. Such a pair encloses
// nothing: drop it (the checks below still judge what remains).
void drop_folded_pairs(std::vector<uint32_t>& f) {
  const size_t nf = f.size() / 3;
  std::vector<std::pair<std::array<uint32_t, 3>, size_t>> key(nf);
  for (size_t i = 0; i < nf; i++) {
    std::array<uint32_t, 3> t = {f[3 * i], f[3 * i + 1], f[3 * i + 2]};
    std::sort(t.begin(), t.end());
    key[i] = {t, i};
  }
  std::sort(key.begin(), key.end());
  std::vector<char> drop(nf, 0);
  for (size_t i = 0; i < nf;) {
    size_t j = i;
    while (j < nf && key[j].first == key[i].first) j++;
    if (j - i == 2) {
      const size_t a = key[i].second, b = key[i + 1].second;
      // Opposite orientations: b is a read backwards.
      bool opposite = false;
      for (int r = 0; r < 3; r++)
        if (f[3 * b] == f[3 * a + r] && f[3 * b + 1] == f[3 * a + (r + 2) % 3] && f[3 * b + 2] == f[3 * a + (r + 1) % 3])
          opposite = true;
      if (opposite) drop[a] = drop[b] = 1;
    }
    i = j;
  }
  size_t w = 0;
  for (size_t i = 0; i < nf; i++)
    if (!drop[i])
      for (int k = 0; k < 3; k++) f[w++] = f[3 * i + k];
  f.resize(w);
}

// Components smaller than this are handed on as they are: there is nothing
// to gain, and a few faces simplified tend to fold onto each other.
constexpr size_t min_component_faces = 64;
// Patches that fail are halved down to about this size, then kept.
constexpr size_t min_patch_faces = 48;

}  // namespace

int simplify_meshsink::put_vertices(const float* xyz, long n) {
  positions_.insert(positions_.end(), xyz, xyz + 3 * n);
  outindex_.resize(positions_.size() / 3, unassigned);
  stamp_.resize(positions_.size() / 3, 0);
  local_.resize(positions_.size() / 3, 0);
  return mt_status_success;
}

int simplify_meshsink::put_faces(const uint32_t* indices, long n) {
  piece_.insert(piece_.end(), indices, indices + 3 * n);
  faces_in_ += n;
  if (static_cast<long>(piece_.size() / 3) >= opt_.piece_faces) return flush_piece();
  return mt_status_success;
}

int simplify_meshsink::finish() {
  const int st = flush_piece();
  if (st < 0) return st;
  return out_->finish();
}

// Simplifies one patch into out. A result that is not clean is retried on
// the patch's two halves (split across its longest side at the median),
// each with its own border locked, down to small patches, which are kept.
void simplify_meshsink::simplify_patch(const std::vector<uint32_t>& c, const std::vector<float>& pos,
                                       size_t nvertices, piece_state& st, std::vector<uint32_t>& out) {
  (void)nvertices;
  const size_t cf = c.size() / 3;
  const size_t target = opt_.ratio < 1.0f ? static_cast<size_t>(std::floor(cf * double{opt_.ratio})) * 3 : 0;
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (uint32_t v : c)
    for (int k = 0; k < 3; k++) {
      lo[k] = std::min(lo[k], pos[3 * size_t{v} + k]);
      hi[k] = std::max(hi[k], pos[3 * size_t{v} + k]);
    }
  // meshoptimizer measures the error against the extent of the vertices it
  // is given, ours is relative to the box.
  const float ext = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  float err = FLT_MAX;
  if (opt_.error >= 0.0f && ext > 0.0f) err = opt_.error * opt_.extent / ext;
  // meshoptimizer's work grows with the vertex count it is given: give it
  // the patch's own vertices only.
  std::vector<uint32_t> verts(c.begin(), c.end());
  std::sort(verts.begin(), verts.end());
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
  std::vector<float> lpos(3 * verts.size());
  for (size_t i = 0; i < verts.size(); i++)
    for (int k = 0; k < 3; k++) lpos[3 * i + k] = pos[3 * size_t{verts[i]} + k];
  std::vector<uint32_t> lc(c.size());
  for (size_t i = 0; i < c.size(); i++)
    lc[i] = static_cast<uint32_t>(std::lower_bound(verts.begin(), verts.end(), c[i]) - verts.begin());
  std::vector<uint32_t> dest(c.size());
  const size_t n = meshopt_simplify(dest.data(), lc.data(), lc.size(), lpos.data(), verts.size(), 3 * sizeof(float),
                                    target, err, meshopt_SimplifyLockBorder, nullptr);
  dest.resize(n);
  for (uint32_t& v : dest) v = verts[v];
  drop_folded_pairs(dest);
  if (n < c.size() && clean_patch(c, dest, st, pos)) {
    st.add(c, -1);
    st.add(dest, +1);
    out.insert(out.end(), dest.begin(), dest.end());
    return;
  }
  if (n == c.size() || cf < 2 * min_patch_faces) {
    if (n < c.size()) pieces_kept_++;
    out.insert(out.end(), c.begin(), c.end());
    return;
  }
  int axis = 0;
  for (int k = 1; k < 3; k++)
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  std::vector<std::pair<float, size_t>> key(cf);
  for (size_t f = 0; f < cf; f++) key[f] = {pos[3 * size_t{c[3 * f]} + axis], f};
  std::nth_element(key.begin(), key.begin() + cf / 2, key.end());
  std::vector<uint32_t> half[2];
  for (size_t q = 0; q < cf; q++) {
    const size_t f = key[q].second;
    half[q < cf / 2 ? 0 : 1].insert(half[q < cf / 2 ? 0 : 1].end(), &c[3 * f], &c[3 * f] + 3);
  }
  simplify_patch(half[0], pos, nvertices, st, out);
  simplify_patch(half[1], pos, nvertices, st, out);
}

int simplify_meshsink::flush_piece() {
  if (piece_.empty()) return mt_status_success;
  piece_id_++;
  // The piece's own vertex table, in first-use order.
  std::vector<uint32_t> global;
  std::vector<uint32_t> in(piece_.size());
  std::vector<float> pos;
  for (size_t i = 0; i < piece_.size(); i++) {
    const uint32_t v = piece_[i];
    if (stamp_[v] != piece_id_) {
      stamp_[v] = piece_id_;
      local_[v] = static_cast<uint32_t>(global.size());
      global.push_back(v);
      pos.insert(pos.end(), &positions_[3 * size_t{v}], &positions_[3 * size_t{v}] + 3);
    }
    in[i] = local_[v];
  }

  // Components of the piece (faces joined through shared vertices), each
  // simplified on its own, so that a component that does not come out clean
  // costs only itself.
  const size_t nf = in.size() / 3;
  std::vector<uint32_t> parent(global.size());
  for (size_t i = 0; i < parent.size(); i++) parent[i] = static_cast<uint32_t>(i);
  auto root = [&](uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (size_t f = 0; f < nf; f++) {
    parent[root(in[3 * f])] = root(in[3 * f + 1]);
    parent[root(in[3 * f + 1])] = root(in[3 * f + 2]);
  }
  // Faces of small components stay as they are; the others are binned by
  // the position of their first vertex into columns of about patch_faces
  // faces across the piece, and each column is simplified as one patch.
  std::vector<long> comp_faces(global.size(), 0);
  for (size_t f = 0; f < nf; f++) comp_faces[root(in[3 * f])]++;
  std::vector<uint32_t> out;
  out.reserve(in.size());
  std::vector<size_t> big;
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (size_t f = 0; f < nf; f++) {
    if (comp_faces[root(in[3 * f])] < static_cast<long>(min_component_faces)) {
      out.insert(out.end(), &in[3 * f], &in[3 * f] + 3);
      continue;
    }
    big.push_back(f);
    const float* p = &pos[3 * size_t{in[3 * f]}];
    for (int k = 0; k < 3; k++) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  const int nb = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(big.size()) /
                                                                  static_cast<double>(opt_.patch_faces)))));
  std::vector<std::vector<uint32_t>> patches(static_cast<size_t>(nb) * nb);
  for (size_t f : big) {
    const float* p = &pos[3 * size_t{in[3 * f]}];
    int b[2];
    for (int k = 0; k < 2; k++) {
      const float w = hi[k] - lo[k];
      b[k] = w > 0.0f ? std::min(nb - 1, static_cast<int>((p[k] - lo[k]) / w * nb)) : 0;
    }
    std::vector<uint32_t>& pt = patches[static_cast<size_t>(b[0] + nb * b[1])];
    pt.insert(pt.end(), &in[3 * f], &in[3 * f] + 3);
  }

  piece_state st;
  st.add(in, +1);
  st.border.assign(global.size(), 0);
  {
    const std::vector<uint64_t> e = directed_edges(in);
    for (uint64_t d : e)
      if (!has(e, reversed(d))) st.border[d >> 32] = st.border[d & 0xffffffffu] = 1;
  }
  for (const std::vector<uint32_t>& c : patches)
    if (!c.empty()) simplify_patch(c, pos, global.size(), st, out);

  // Output numbers in first-use order; new vertices go out before the faces.
  std::vector<float> newpos;
  std::vector<uint32_t> faces(out.size());
  for (size_t i = 0; i < out.size(); i++) {
    const uint32_t v = global[out[i]];
    if (outindex_[v] == unassigned) {
      outindex_[v] = static_cast<uint32_t>(nout_++);
      newpos.insert(newpos.end(), &positions_[3 * size_t{v}], &positions_[3 * size_t{v}] + 3);
    }
    faces[i] = outindex_[v];
  }
  piece_.clear();
  faces_out_ += static_cast<long>(faces.size() / 3);
  if (!newpos.empty()) {
    const int st = out_->put_vertices(newpos.data(), static_cast<long>(newpos.size() / 3));
    if (st < 0) return st;
  }
  if (!faces.empty()) return out_->put_faces(faces.data(), static_cast<long>(faces.size() / 3));
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
