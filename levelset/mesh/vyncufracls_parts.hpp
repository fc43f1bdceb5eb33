// The part filter of the welded sink chain: --keep-largest writes only the
// connected body of the largest volume, --min-part V drops every body under
// V times the largest one's volume. The default field at 64 iterations has
// thousands of specks beside the bulb, each a closed surface of its own,
// which a slicer takes as separate objects.
//
// The bodies are found while the mesh streams in: a union-find over the
// vertex numbers (4 bytes a vertex), joined by every face. The mesh itself
// waits in scratch files (spooled_meshsink); at finish() each body's signed
// volume is summed from its faces, the bodies to keep are chosen and the
// kept vertices and faces are handed on, renumbered in their order.
//
// A body is a connected closed surface of positive volume. A surface of
// negative volume is the wall of a cavity (the default field has hundreds
// of sealed bubbles inside the bulb, which a slicer counts as parts of their
// own). --keep-largest writes one closed surface: the cavities are filled.
// With --min-part a cavity is kept when it is no smaller than the bodies
// kept (V times the largest) and lies inside a kept body (a ray from it
// crosses the kept surfaces an odd number of times).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vyncufracls_meshspool.hpp"

namespace vyncuda {
namespace fractallevelset {

struct mt_part_options {
  bool keep_largest = false;  // only the largest body
  float min_part = -1.0f;     // drop bodies under this fraction of the largest's volume (< 0: none)
};

class part_meshsink : public spooled_meshsink {
 public:
  part_meshsink(meshsink* out, const mt_part_options& opt, const std::string& folder)
      : spooled_meshsink(out, folder), opt_(opt) {}
  int put_vertices(const float* xyz, long n) override;
  int put_faces(const uint32_t* indices, long n) override;

  // After finish(): the bodies found and kept (cavity walls not counted),
  // and the fraction of the positive volume kept.
  long bodies() const { return bodies_; }
  long bodies_kept() const { return kept_; }
  double volume_kept() const { return volume_kept_; }
  // The cavity walls found and kept.
  long cavities() const { return cavities_; }
  long cavities_kept() const { return cavities_kept_; }

 protected:
  int process() override;
  void release() override { std::vector<uint32_t>().swap(parent_); }

 private:
  uint32_t root(uint32_t x);
  mt_part_options opt_;
  std::vector<uint32_t> parent_;
  long bodies_ = 0, kept_ = 0, cavities_ = 0, cavities_kept_ = 0;
  double volume_kept_ = 0.0;
};

}  // namespace fractallevelset
}  // namespace vyncuda
