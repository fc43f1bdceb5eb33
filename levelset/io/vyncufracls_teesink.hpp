// One mesher, several sinks: a trianglesink (or a meshsink) that hands every
// call to each of its sinks in turn (the writer first, then whatever watches
// beside it). The first negative status a sink returns is the tee's; the
// later sinks of that call are skipped, so a failed write stops the run as
// it would alone.
#pragma once

#include <vector>

#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_trianglesink.hpp"

namespace vyncuda {
namespace fractallevelset {

// What both tees share: the sinks in order, a call handed to each until one
// fails, and a finish that reaches every sink, so none is left with a
// thread or a file open (the first failure is returned).
template <class Sink>
class sink_fanout {
 public:
  void add(Sink* sink) { sinks_.push_back(sink); }

 protected:
  sink_fanout() = default;
  explicit sink_fanout(std::vector<Sink*> sinks) : sinks_(std::move(sinks)) {}

  template <class F>
  int each(F f) {
    for (Sink* s : sinks_) {
      const int st = f(s);
      if (st < 0) return st;
    }
    return mt_status_success;
  }
  // The first sink, in order (the writer first), that knows why it refused.
  mt_error first_error() const {
    for (const Sink* s : sinks_) {
      mt_error e = s->sink_error();
      if (!e.ok()) return e;
    }
    return mt_ok();
  }
  int finish_all() {
    int status = mt_status_success;
    for (Sink* s : sinks_) {
      const int st = s->finish();
      if (st < 0 && status >= 0) status = st;
    }
    return status;
  }

  std::vector<Sink*> sinks_;
};

class tee_trianglesink : public trianglesink, public sink_fanout<trianglesink> {
 public:
  tee_trianglesink() = default;
  explicit tee_trianglesink(std::vector<trianglesink*> sinks) : sink_fanout(std::move(sinks)) {}

  int put(const float* triangles, long ntriangles) override {
    return each([&](trianglesink* s) { return s->put(triangles, ntriangles); });
  }
  int expect(long ntriangles) override {
    return each([&](trianglesink* s) { return s->expect(ntriangles); });
  }
  // The first sink (the writer) may split its put among the mesher's
  // workers; the others take the triangles whole before it starts.
  long begin_put(const float* triangles, long ntriangles) override {
    if (sinks_.empty()) return 0;
    const long pieces = sinks_[0]->begin_put(triangles, ntriangles);
    if (pieces <= 0) return pieces;
    rest_status_ = mt_status_success;
    for (size_t i = 1; i < sinks_.size() && rest_status_ >= 0; i++) rest_status_ = sinks_[i]->put(triangles, ntriangles);
    return pieces;
  }
  void put_piece(long k) override { sinks_[0]->put_piece(k); }
  int end_put() override {
    const int status = sinks_[0]->end_put();
    return status < 0 ? status : rest_status_;
  }
  int progress(long done, long total) override {
    return each([&](trianglesink* s) { return s->progress(done, total); });
  }
  int finish() override { return finish_all(); }
  mt_error sink_error() const override { return first_error(); }

 private:
  int rest_status_ = mt_status_success;  // the other sinks' put of the split put in progress
};

// The same for an indexed mesh: every sink sees the same vertices and faces
// in the same order, so the vertex numbers mean the same to each.
class tee_meshsink : public meshsink, public sink_fanout<meshsink> {
 public:
  tee_meshsink() = default;
  explicit tee_meshsink(std::vector<meshsink*> sinks) : sink_fanout(std::move(sinks)) {}

  int put_vertices(const float* xyz, long n) override {
    return each([&](meshsink* s) { return s->put_vertices(xyz, n); });
  }
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& attributes, long n) override {
    return each([&](meshsink* s) { return s->put_vertices_with(xyz, attributes, n); });
  }
  int put_faces(const uint32_t* indices, long n) override {
    return each([&](meshsink* s) { return s->put_faces(indices, n); });
  }
  int progress(long done, long total) override {
    return each([&](meshsink* s) { return s->progress(done, total); });
  }
  int finish() override { return finish_all(); }
  mt_error sink_error() const override { return first_error(); }
};

}  // namespace fractallevelset
}  // namespace vyncuda
