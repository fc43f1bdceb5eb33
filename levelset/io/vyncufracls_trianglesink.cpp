#include "vyncufracls_trianglesink.hpp"

#include <climits>
#include <cstring>
#include <new>


namespace vyncuda {
namespace fractallevelset {

int bag_trianglesink::expect(long ntriangles) {
  // The bag's length is an int: refuse a mesh it cannot hold rather than
  // truncate or wrap it.
  if (ntriangles < 0 || ntriangles > INT_MAX / mt_floats_per_triangle) return mt_status_toolarge;
  const int nfloats = static_cast<int>(mt_floats_per_triangle * ntriangles);
  bag_->trianglebuffer.resize(nfloats);
  if (bag_->trianglebuffer.length != nfloats) return mt_status_nomemory;
  expected_ = ntriangles;
  return mt_status_success;
}

int bag_trianglesink::put(const float* triangles, long ntriangles) {
  if (ntriangles <= 0) return mt_status_success;
  if (expected_ >= 0) {
    if (ntriangles > expected_ - ntriangles_) return mt_status_toolarge;
    std::memcpy(bag_->trianglebuffer.data + mt_floats_per_triangle * ntriangles_, triangles,
                sizeof(float) * mt_floats_per_triangle * ntriangles);
    ntriangles_ += ntriangles;
    return mt_status_success;
  }
  if (ntriangles > INT_MAX / mt_floats_per_triangle - ntriangles_) return mt_status_toolarge;
  // Kept as the pieces arrive and copied into the bag once at the end, so
  // the bag is allocated at its exact size and never regrown.
  try {
    pieces_.emplace_back();
  } catch (const std::bad_alloc&) {
    return mt_status_nomemory;
  }
  const int kept = append(pieces_.back(), triangles, mt_floats_per_triangle * ntriangles);
  if (kept < 0) {
    pieces_.pop_back();
    return kept;
  }
  ntriangles_ += ntriangles;
  return mt_status_success;
}

int bag_trianglesink::finish() {
  if (expected_ >= 0) return bag_finish();
  const int nfloats = static_cast<int>(mt_floats_per_triangle * ntriangles_);
  bag_->trianglebuffer.resize(nfloats);
  if (bag_->trianglebuffer.length != nfloats) return mt_status_nomemory;
  float* out = bag_->trianglebuffer.data;
  for (const std::vector<float>& p : pieces_) {
    std::memcpy(out, p.data(), sizeof(float) * p.size());
    out += p.size();
  }
  pieces_.clear();
  return bag_finish();
}

}  // namespace fractallevelset
}  // namespace vyncuda
