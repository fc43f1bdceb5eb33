// Where triangles leave a mesher: ordered chunks in the triangle-buffer
// layout (9 floats per triangle: p0, p1, p2, each x, y, z). A mesher calls
// put() with consecutive pieces of its output in output order and finish()
// once at the end; the sink decides what to do with them (the bag sink keeps
// them, the streaming STL writer formats them).
#pragma once

#include <vector>

#include "vyncufracls_bagoftriangles.hpp"

namespace vyncuda {
namespace fractallevelset {

// Status of a sink that could not write what it was given (a full disk, a
// closed file); beside the mesher's own mt_status_* codes.
constexpr int mt_status_writefailed = -5;

class trianglesink {
 public:
  virtual ~trianglesink() = default;
  // The next ntriangles triangles of the output (9 * ntriangles floats).
  // vyncu_success to go on; a negative status asks the mesher to stop, and
  // the mesher returns that status.
  virtual int put(const float* triangles, long ntriangles) = 0;
  // No more triangles follow. vyncu_success or a negative status.
  virtual int finish() = 0;
};

// Counts the triangles and drops them.
class counting_trianglesink : public trianglesink {
 public:
  int put(const float*, long ntriangles) override {
    ntriangles_ += ntriangles;
    return 1;
  }
  int finish() override { return 1; }
  long ntriangles() const { return ntriangles_; }

 private:
  long ntriangles_ = 0;
};

// Collects the triangles and, on finish(), replaces the bag's contents with
// them. A mesh whose float count exceeds the bag's int length is refused
// (mt_status_toolarge from put) and the bag stays as it was; so it does when
// the bag's storage cannot be allocated (mt_status_nomemory from finish).
class bag_trianglesink : public trianglesink {
 public:
  explicit bag_trianglesink(bagoftriangles* bag) : bag_(bag) {}
  int put(const float* triangles, long ntriangles) override;
  int finish() override;
  long ntriangles() const { return ntriangles_; }

 private:
  bagoftriangles* bag_;
  std::vector<std::vector<float>> pieces_;
  long ntriangles_ = 0;
};

}  // namespace fractallevelset
}  // namespace vyncuda
