#include "vyncufracls_simplify.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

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

bool has(const std::vector<uint64_t>& sorted, uint64_t e) { return std::binary_search(sorted.begin(), sorted.end(), e); }

// out is a clean replacement of in: no face with a repeated vertex, no face
// twice (in either orientation), every directed edge once, every edge
// inside used in both directions, and the border of in kept exactly.
bool clean_patch(const std::vector<uint32_t>& in, const std::vector<uint32_t>& out) {
  std::vector<std::array<uint32_t, 3>> tri;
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
    if (!has(ein, directed(static_cast<uint32_t>(e & 0xffffffffu), static_cast<uint32_t>(e >> 32))))
      border.push_back(e);
  for (uint64_t e : eout) {
    const uint64_t r = directed(static_cast<uint32_t>(e & 0xffffffffu), static_cast<uint32_t>(e >> 32));
    if (has(eout, r)) {
      if (has(border, e)) return false;
    } else if (!has(border, e)) {
      return false;
    }
  }
  for (uint64_t e : border)
    if (!has(eout, e)) return false;
  return true;
}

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

  std::vector<uint32_t> out(in.size());
  size_t target = in.size();
  if (opt_.ratio < 1.0f) target = static_cast<size_t>(std::floor(static_cast<double>(in.size() / 3) * opt_.ratio)) * 3;
  // meshoptimizer measures the error against the extent of the vertices it is given.
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (size_t i = 0; i < pos.size(); i++) {
    lo[i % 3] = std::min(lo[i % 3], pos[i]);
    hi[i % 3] = std::max(hi[i % 3], pos[i]);
  }
  const float piece_extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  float err = FLT_MAX;
  if (opt_.error >= 0.0f && piece_extent > 0.0f) err = opt_.error * opt_.extent / piece_extent;
  size_t nout = in.size();
  if (target < in.size() || opt_.error >= 0.0f) {
    nout = meshopt_simplify(out.data(), in.data(), in.size(), pos.data(), global.size(), 3 * sizeof(float), target,
                            err, meshopt_SimplifyLockBorder, nullptr);
    out.resize(nout);
    if (!clean_patch(in, out)) {
      out = in;
      pieces_kept_++;
    }
  } else {
    out = in;
  }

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
