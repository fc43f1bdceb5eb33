// One mesher, several sinks: a trianglesink that hands every call to each
// of its sinks in turn (the writer first, then whatever watches beside it).
// The first negative status a sink returns is the tee's; the later sinks of
// that call are skipped, so a failed write stops the run as it would alone.
#pragma once

#include <vector>

#include "vyncufracls_trianglesink.hpp"

namespace vyncuda {
namespace fractallevelset {

class tee_trianglesink : public trianglesink {
 public:
  tee_trianglesink() = default;
  explicit tee_trianglesink(std::vector<trianglesink*> sinks) : sinks_(std::move(sinks)) {}
  void add(trianglesink* sink) { sinks_.push_back(sink); }

  int put(const float* triangles, long ntriangles) override {
    return each([&](trianglesink* s) { return s->put(triangles, ntriangles); });
  }
  int expect(long ntriangles) override {
    return each([&](trianglesink* s) { return s->expect(ntriangles); });
  }
  int progress(long done, long total) override {
    return each([&](trianglesink* s) { return s->progress(done, total); });
  }
  // Every sink is finished, even after one has failed, so none is left
  // with a thread or a file open; the first failure is returned.
  int finish() override {
    int status = mt_status_success;
    for (trianglesink* s : sinks_) {
      const int st = s->finish();
      if (st < 0 && status >= 0) status = st;
    }
    return status;
  }

 private:
  template <class F>
  int each(F f) {
    for (trianglesink* s : sinks_) {
      const int st = f(s);
      if (st < 0) return st;
    }
    return mt_status_success;
  }

  std::vector<trianglesink*> sinks_;
};

}  // namespace fractallevelset
}  // namespace vyncuda
