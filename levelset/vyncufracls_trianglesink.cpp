#include "vyncufracls_trianglesink.hpp"

#include <climits>
#include <cstring>
#include <new>

#include "vyncufracls_marchingtets.hpp"

namespace vyncuda {
namespace fractallevelset {

int bag_trianglesink::put(const float* triangles, long ntriangles) {
  if (ntriangles <= 0) return 1;
  if (ntriangles > INT_MAX / 9 - ntriangles_) return mt_status_toolarge;
  // Kept as the pieces arrive and copied into the bag once at the end, so
  // the bag is allocated at its exact size and never regrown.
  try {
    pieces_.emplace_back(triangles, triangles + 9 * ntriangles);
  } catch (const std::bad_alloc&) {
    return mt_status_nomemory;
  }
  ntriangles_ += ntriangles;
  return 1;
}

int bag_trianglesink::finish() {
  const int nfloats = static_cast<int>(9 * ntriangles_);
  bag_->trianglebuffer.resize(nfloats);
  if (bag_->trianglebuffer.length != nfloats) return mt_status_nomemory;
  float* out = bag_->trianglebuffer.data;
  for (const std::vector<float>& p : pieces_) {
    std::memcpy(out, p.data(), sizeof(float) * p.size());
    out += p.size();
  }
  pieces_.clear();
  return 1;
}

}  // namespace fractallevelset
}  // namespace vyncuda
