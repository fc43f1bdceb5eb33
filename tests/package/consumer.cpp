// Meshes a small grid through the installed library into a triangle sink of
// its own and checks what arrives: the triangle count the host mesher gives
// for this record, every vertex inside the box, finish() once after the last
// put(), and progress that ends at its total.
#include <cstdio>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_trianglesink.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

// The host mesher's triangle count for the default box at 24 cubes per axis
// and 8 iterations (the GPU pipeline gives the same, and so does the tool).
const long kTriangles = 37924;

class checking_sink : public trianglesink {
 public:
  explicit checking_sink(const marchingtet_pars& p) : p_(p) {}
  int put(const float* t, long n) override {
    if (finished_) ++faults_;
    for (long i = 0; i < 9 * n; i++) {
      const int axis = static_cast<int>(i % 3);
      const float lo = axis == 0 ? p_.xyz_min.x : axis == 1 ? p_.xyz_min.y : p_.xyz_min.z;
      const float hi = axis == 0 ? p_.xyz_max.x : axis == 1 ? p_.xyz_max.y : p_.xyz_max.z;
      if (!(t[i] >= lo && t[i] <= hi)) ++faults_;
    }
    ntriangles_ += n;
    return mt_status_success;
  }
  int finish() override {
    if (finished_) ++faults_;
    finished_ = true;
    return mt_status_success;
  }
  int progress(long done, long total) override {
    if (done < last_done_ || done > total) ++faults_;
    last_done_ = done;
    last_total_ = total;
    return mt_status_success;
  }

  long ntriangles_ = 0;
  long faults_ = 0;
  bool finished_ = false;
  long last_done_ = 0, last_total_ = -1;

 private:
  marchingtet_pars p_;
};

}  // namespace

int main() {
  const marchingtet_pars p = make_default_box_pars(24, 8);
  checking_sink sink(p);
  const int status = mt_mesh(p, mt_resolve_backend(mt_backend_cpu), sink, 2).code;
  std::printf("consumer: status %d, %ld triangles, %ld faults\n", status, sink.ntriangles_, sink.faults_);
  const bool ok = status == mt_status_success && sink.ntriangles_ == kTriangles && sink.faults_ == 0 &&
                  sink.finished_ && sink.last_total_ > 0 && sink.last_done_ == sink.last_total_;
  if (!ok) std::fprintf(stderr, "consumer error: expected %ld triangles, a finish and full progress\n", kTriangles);
  return ok ? 0 : 1;
}
