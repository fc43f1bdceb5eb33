// Where triangles leave a mesher: ordered chunks in the triangle-buffer
// layout (mt_floats_per_triangle = 9 floats per triangle: p0, p1, p2, each
// x, y, z). A mesher calls
// put() with consecutive pieces of its output in output order and finish()
// once at the end; the sink decides what to do with them (the bag sink keeps
// them, the streaming STL writer formats them).
#pragma once

#include <vector>

#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_sinkbag.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_tetrahedron.hpp"

namespace vyncuda {
namespace fractallevelset {

class trianglesink {
 public:
  virtual ~trianglesink() = default;
  // The next ntriangles triangles of the output (9 * ntriangles floats).
  // mt_status_success to go on; a negative status asks the mesher to stop, and
  // the mesher returns that status.
  virtual int put(const float* triangles, long ntriangles) = 0;
  // Called once before the first put() by a mesher that knows the total
  // beforehand (the GPU pipeline counts first). mt_status_success to go on; a
  // negative status (mt_status_toolarge, mt_status_nomemory) stops the run.
  virtual int expect(long ntriangles) {
    (void)ntriangles;
    return mt_status_success;
  }
  // No more triangles follow. mt_status_success or a negative status.
  virtual int finish() = 0;
  // A put whose work the mesher shares out among its own: begin_put() takes
  // the next triangles, which stay valid and unchanged until end_put(), and
  // returns the number of pieces of work (0: the sink does not split this
  // put, and the mesher calls put() instead). put_piece(k) then does piece k
  // for each k, from any thread, in any order, several at once; end_put(),
  // from the thread that calls put(), completes it in output order and
  // returns what put() would have.
  virtual long begin_put(const float* triangles, long ntriangles) {
    (void)triangles;
    (void)ntriangles;
    return 0;
  }
  virtual void put_piece(long k) { (void)k; }
  virtual int end_put() { return mt_status_success; }
  // How far the mesher is: done of total units of work (virtual threads of
  // the launch shape), called from the thread that calls put(), in
  // increasing order, at least once at the end. A negative status asks the
  // mesher to stop (an interrupt), and the mesher returns that status.
  virtual int progress(long done, long total) {
    (void)done;
    (void)total;
    return mt_status_success;
  }
  // Why the sink refused, for the one who prints it: after a negative
  // status, the error with the sink's message and errno where it knows
  // more than the code (a writer: the file and the system's reason); ok()
  // otherwise. The calls themselves return only the code, which the mesher
  // passes on; this is how the reason crosses up to the tool.
  virtual mt_error sink_error() const { return mt_ok(); }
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
// them (after expect(), the bag is resized at once and filled in place). A
// mesh whose float count exceeds the bag's int length is refused
// (mt_status_toolarge from put) and the bag stays as it was; so it does when
// the bag's storage cannot be allocated (mt_status_nomemory from put or
// finish). The mesh sink's bag (bag_meshsink) is its twin: both are a
// sink_bag.
class bag_trianglesink : public trianglesink, public sink_bag {
 public:
  explicit bag_trianglesink(bagoftriangles* bag) : bag_(bag) {}
  int put(const float* triangles, long ntriangles) override;
  // Sizes the bag for the total at once, so put() copies straight into it.
  int expect(long ntriangles) override;
  int finish() override;
  int progress(long d, long t) override { return bag_progress(d, t); }
  long ntriangles() const { return ntriangles_; }

 private:
  bagoftriangles* bag_;
  long expected_ = -1;  // the total announced by expect(), -1 when none was
  std::vector<std::vector<float>> pieces_;
  long ntriangles_ = 0;
};

}  // namespace fractallevelset
}  // namespace vyncuda
