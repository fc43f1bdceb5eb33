#include "vyncufracls_feedback.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>

#if defined(VYN_FIELD_SLEEF)
#include <sleef.h>
#endif

#include "vyncu_workerpool.hpp"
#include "vyncufracls_version.hpp"
#include "vyncufracls_fieldisa.hpp"

#if defined(VYN_CUDA)
#include "vyncu_cuda.hpp"
#endif

#ifndef VYN_TOOL_VERSION
#define VYN_TOOL_VERSION "unknown"
#endif

namespace vyncuda {
namespace fractallevelset {

observer_trianglesink::observer_trianglesink(trianglesink& next, progress_reporter& reporter)
    : next_(next), reporter_(reporter) {
  reporter_.set_phase("meshing");
  reporter_.set_count(0);
}

int observer_trianglesink::passed(int status) {
  if (status < 0) reporter_.stop();
  return status;
}

// Strict comparisons: of equal values (+0 and -0) the first one seen stays,
// so boxes of consecutive pieces merged in order are the box of the whole.
void observer_trianglesink::bounds::add(const float* triangles, long ntriangles) {
  for (long t = 0; t < 3 * ntriangles; t++) {
    const float* p = triangles + 3 * t;
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
    for (int k = 0; k < 3; k++) {
      if (!has || p[k] < lo[k]) lo[k] = p[k];
      if (!has || p[k] > hi[k]) hi[k] = p[k];
    }
    has = true;
  }
}

void observer_trianglesink::bounds::add(const bounds& b) {
  if (!b.has) return;
  for (int k = 0; k < 3; k++) {
    if (!has || b.lo[k] < lo[k]) lo[k] = b.lo[k];
    if (!has || b.hi[k] > hi[k]) hi[k] = b.hi[k];
  }
  has = true;
}

void observer_trianglesink::observe(const float* triangles, long ntriangles) {
  reporter_.start();
  bounds b;
  b.has = has_bounds_;
  std::copy(lo_, lo_ + 3, b.lo);
  std::copy(hi_, hi_ + 3, b.hi);
  b.add(triangles, ntriangles);
  has_bounds_ = b.has;
  std::copy(b.lo, b.lo + 3, lo_);
  std::copy(b.hi, b.hi + 3, hi_);
}

int observer_trianglesink::put(const float* triangles, long ntriangles) {
  observe(triangles, ntriangles);
  const int status = next_.put(triangles, ntriangles);
  if (status >= 0 && ntriangles > 0) ntriangles_ += ntriangles;
  reporter_.set_count(ntriangles_);
  // A mesher that counted first (the GPU pipeline) hands its triangles over
  // after the work is done: the share handed over is the progress then.
  if (expected_ > 0 && !meshed_) reporter_.set_work(ntriangles_, expected_);
  return passed(status);
}

// The writer's split put stays split: the mesher's workers format the text.
long observer_trianglesink::begin_put(const float* triangles, long ntriangles) {
  const long pieces = next_.begin_put(triangles, ntriangles);
  if (pieces > 0) {
    reporter_.start();
    pending_ = ntriangles;
    pending_triangles_ = triangles;
    pending_bounds_.assign(static_cast<size_t>(pieces), bounds());
  }
  return pieces;
}

void observer_trianglesink::put_piece(long k) {
  next_.put_piece(k);
  const long npieces = static_cast<long>(pending_bounds_.size());
  const long a = pending_ * k / npieces, b = pending_ * (k + 1) / npieces;
  pending_bounds_[static_cast<size_t>(k)].add(pending_triangles_ + mt_floats_per_triangle * a, b - a);
}

int observer_trianglesink::end_put() {
  bounds whole;
  whole.has = has_bounds_;
  std::copy(lo_, lo_ + 3, whole.lo);
  std::copy(hi_, hi_ + 3, whole.hi);
  for (const bounds& b : pending_bounds_) whole.add(b);
  has_bounds_ = whole.has;
  std::copy(whole.lo, whole.lo + 3, lo_);
  std::copy(whole.hi, whole.hi + 3, hi_);
  pending_bounds_.clear();
  pending_triangles_ = nullptr;
  const int status = next_.end_put();
  if (status >= 0) ntriangles_ += pending_;
  pending_ = 0;
  reporter_.set_count(ntriangles_);
  if (expected_ > 0 && !meshed_) reporter_.set_work(ntriangles_, expected_);
  return passed(status);
}

int observer_trianglesink::expect(long ntriangles) {
  reporter_.start();
  expected_ = ntriangles;
  return passed(next_.expect(ntriangles));
}

int observer_trianglesink::progress(long done, long total) {
  reporter_.start();
  if (expected_ < 0) reporter_.set_work(done, total);
  if (done >= total) {
    meshed_ = true;
    reporter_.set_work(1, 1);
    // What is left is the writer draining.
    reporter_.set_phase("writing");
  }
  return passed(next_.progress(done, total));
}

int observer_trianglesink::finish() {
  const int status = next_.finish();
  reporter_.stop();
  return status;
}

observer_meshsink::observer_meshsink(meshsink& next, progress_reporter& reporter)
    : next_(next), reporter_(reporter) {
  reporter_.set_phase("meshing");
  reporter_.set_count(0);
}

int observer_meshsink::passed(int status) {
  if (status < 0) reporter_.stop();
  return status;
}

int observer_meshsink::put_vertices(const float* xyz, long n) {
  reporter_.start();
  for (long v = 0; v < n; v++) {
    const float* p = xyz + 3 * v;
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
    for (int k = 0; k < 3; k++) {
      if (!has_bounds_ || p[k] < lo_[k]) lo_[k] = p[k];
      if (!has_bounds_ || p[k] > hi_[k]) hi_[k] = p[k];
    }
    has_bounds_ = true;
  }
  const int status = next_.put_vertices(xyz, n);
  if (status >= 0 && n > 0) nvertices_ += n;
  return passed(status);
}

int observer_meshsink::put_faces(const uint32_t* indices, long n) {
  reporter_.start();
  const int status = next_.put_faces(indices, n);
  if (status >= 0 && n > 0) nfaces_ += n;
  reporter_.set_count(nfaces_);
  return passed(status);
}

int observer_meshsink::progress(long done, long total) {
  reporter_.start();
  reporter_.set_work(done, total);
  if (done >= total) {
    reporter_.set_work(1, 1);
    // What is left is the writer finishing (a simplification before it).
    reporter_.set_phase("writing");
  }
  return passed(next_.progress(done, total));
}

int observer_meshsink::finish() {
  const int status = next_.finish();
  reporter_.stop();
  return status;
}

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string human_size(double bytes) {
  static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000.0 && u < 4) {
    bytes /= 1000.0;
    u++;
  }
  return u == 0 ? format("%.0f bytes", bytes) : format("%.2f %s", bytes, units[u]);
}

}  // namespace

namespace {

// What both observers share: the run's figures but for the counts.
mt_run_summary summarize(bool has_bounds, const float* lo, const float* hi, const char* path, mt_backend backend,
                         int nthreads, double seconds) {
  mt_run_summary s;
  s.has_bounds = has_bounds;
  for (int k = 0; k < 3; k++) {
    s.lo[k] = lo[k];
    s.hi[k] = hi[k];
  }
  s.path = path;
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) s.bytes = static_cast<long>(st.st_size);
  s.seconds = seconds;
  s.backend = mt_backend_name(backend);
  s.isa = field_isa_name(field_isa_current());
#if defined(VYN_CUDA)
  // The GPU pipeline evaluates the field on the device.
  if (backend == mt_backend_gpu) s.isa = "device";
#endif
  s.nthreads = util::resolve_host_threads(nthreads);
  return s;
}

}  // namespace

mt_run_summary mt_summarize(const observer_trianglesink& seen, const char* path, mt_backend backend, int nthreads,
                            double seconds) {
  mt_run_summary s = summarize(seen.has_bounds(), seen.lo(), seen.hi(), path, backend, nthreads, seconds);
  s.ntriangles = seen.ntriangles();
  return s;
}

mt_run_summary mt_summarize(const observer_meshsink& seen, const char* path, mt_backend backend, int nthreads,
                            double seconds) {
  mt_run_summary s = summarize(seen.has_bounds(), seen.lo(), seen.hi(), path, backend, nthreads, seconds);
  s.ntriangles = seen.nfaces();
  s.nvertices = seen.nvertices();
  return s;
}

std::string mt_summary_text(const char* caller, const mt_run_summary& s) {
  std::string text = format("%s: %ld triangles", caller, s.ntriangles);
  if (s.nvertices >= 0) text += format(", %ld vertices", s.nvertices);
  if (s.has_bounds)
    text += format(", bounding box (%g, %g, %g) to (%g, %g, %g)", s.lo[0], s.lo[1], s.lo[2], s.hi[0], s.hi[1],
                   s.hi[2]);
  text += "\n";
  text += format("%s: wrote %s", caller, s.path.c_str());
  if (s.bytes >= 0) text += format(", %s (%ld bytes)", human_size(static_cast<double>(s.bytes)).c_str(), s.bytes);
  text += format(" in %.2f s", s.seconds);
  if (s.seconds > 0.0) {
    text += format(", %.0f triangles/s", s.ntriangles / s.seconds);
    if (s.bytes >= 0) text += format(", %s/s", human_size(s.bytes / s.seconds).c_str());
  }
  text += "\n";
  if (!s.preview.empty())
    text += format("%s: preview %s, %d x %d\n", caller, s.preview.c_str(), s.preview_size, s.preview_size);
  text += format("%s: backend %s, field %s, %d threads\n", caller, s.backend, s.isa, s.nthreads);
  return text;
}

std::string mt_version_text() {
  std::string text = "vyncufracls " VYN_TOOL_VERSION "\n";
#if defined(VYN_CUDA)
  text += format("build: CUDA (runtime %d.%d)\n", CUDART_VERSION / 1000, CUDART_VERSION % 1000 / 10);
#else
  text += "build: host (GPU kernels on the host runtime layer)\n";
#endif
  const field_isa isa = field_isa_current();
  text += format("field: %s, %d lanes, chosen on this machine\n", field_isa_name(isa), field_isa_lanes(isa));
#if defined(SLEEF_VERSION_MAJOR)
  text += format("sleef: %d.%d.%d\n", SLEEF_VERSION_MAJOR, SLEEF_VERSION_MINOR, SLEEF_VERSION_PATCHLEVEL);
#else
  text += "sleef: none (the C library's functions)\n";
#endif
#if defined(__clang__)
  text += "compiler: clang " __clang_version__ "\n";
#elif defined(__GNUC__)
  text += format("compiler: GCC %d.%d.%d\n", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  text += "compiler: unknown\n";
#endif
  return text;
}

}  // namespace fractallevelset
}  // namespace vyncuda
