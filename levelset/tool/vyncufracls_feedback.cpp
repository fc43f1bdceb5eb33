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
// Must be a string literal, since mt_version_text() joins it to its neighbours at compile time.
#define VYN_TOOL_VERSION "unknown"
#endif

namespace vyncuda {
namespace fractallevelset {

sink_watch::sink_watch(progress_reporter& reporter, bool indexed)
    : reporter_(reporter), nvertices_(indexed ? 0 : -1) {
  reporter_.set_phase("meshing");
  reporter_.set_count(0);
}

int sink_watch::passed(int status) {
  if (status < 0) reporter_.stop();
  return status;
}

void sink_watch::advance(long done, long total, bool set_work) {
  reporter_.start();
  if (set_work) reporter_.set_work(done, total);
  if (done >= total) {
    reporter_.set_work(1, 1);
    // What is left is the writer draining (a simplification before it).
    reporter_.set_phase("writing");
  }
}

void sink_watch::bounds::add(const float* xyz, long npoints) {
  for (long t = 0; t < npoints; t++) {
    const float* p = xyz + 3 * t;
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
    for (int k = 0; k < 3; k++) {
      if (!has || p[k] < lo[k]) lo[k] = p[k];
      if (!has || p[k] > hi[k]) hi[k] = p[k];
    }
    has = true;
  }
}

void sink_watch::bounds::add(const bounds& b) {
  if (!b.has) return;
  for (int k = 0; k < 3; k++) {
    if (!has || b.lo[k] < lo[k]) lo[k] = b.lo[k];
    if (!has || b.hi[k] > hi[k]) hi[k] = b.hi[k];
  }
  has = true;
}

observer_trianglesink::observer_trianglesink(trianglesink& next, progress_reporter& reporter)
    : sink_watch(reporter, false), next_(next) {}

int observer_trianglesink::put(const float* triangles, long ntriangles) {
  reporter_.start();
  box_.add(triangles, 3 * ntriangles);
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
  // A result of zero or less leaves no pending state. Otherwise only the pointer is kept, so the
  // triangles must stay in place until end_put().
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
  pending_bounds_[static_cast<size_t>(k)].add(pending_triangles_ + mt_floats_per_triangle * a, 3 * (b - a));
}

int observer_trianglesink::end_put() {
  for (const bounds& b : pending_bounds_) box_.add(b);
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
  // From here on the triangles handed over move the bar, and progress() no longer passes on the
  // mesher's own figures.
  expected_ = ntriangles;
  return passed(next_.expect(ntriangles));
}

int observer_trianglesink::progress(long done, long total) {
  advance(done, total, expected_ < 0);
  if (done >= total) meshed_ = true;
  return passed(next_.progress(done, total));
}

int observer_trianglesink::finish() {
  const int status = next_.finish();
  finished();
  return status;
}

observer_meshsink::observer_meshsink(meshsink& next, progress_reporter& reporter)
    : sink_watch(reporter, true), next_(next) {}

int observer_meshsink::put_vertices(const float* xyz, long n) {
  reporter_.start();
  box_.add(xyz, n);
  const int status = next_.put_vertices(xyz, n);
  if (status >= 0 && n > 0) nvertices_ += n;
  return passed(status);
}

int observer_meshsink::put_vertices_with(const float* xyz, const mt_vertex_attributes& attributes, long n) {
  reporter_.start();
  box_.add(xyz, n);
  const int status = next_.put_vertices_with(xyz, attributes, n);
  if (status >= 0 && n > 0) nvertices_ += n;
  return passed(status);
}

int observer_meshsink::put_faces(const uint32_t* indices, long n) {
  reporter_.start();
  const int status = next_.put_faces(indices, n);
  if (status >= 0 && n > 0) ntriangles_ += n;
  reporter_.set_count(ntriangles_);
  return passed(status);
}

int observer_meshsink::progress(long done, long total) {
  advance(done, total, true);
  return passed(next_.progress(done, total));
}

int observer_meshsink::finish() {
  const int status = next_.finish();
  finished();
  return status;
}

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats into a fixed buffer, so a result is cut after 511 characters.
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Divides by 1000 until the value is below 1000 or the unit is TB: 1234567 becomes "1.23 MB",
// while 999 stays "999 bytes". Also used for rates, hence the double.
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

mt_run_summary mt_summarize(const sink_watch& seen, const char* path, mt_backend backend, int nthreads,
                            double seconds) {
  mt_run_summary s;
  s.ntriangles = seen.ntriangles();
  s.nvertices = seen.nvertices();
  s.has_bounds = seen.has_bounds();
  for (int k = 0; k < 3; k++) {
    s.lo[k] = seen.lo()[k];
    s.hi[k] = seen.hi()[k];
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

// Figures that are unknown are left out: a negative vertex count or size, a missing box, an empty
// preview path.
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
  // Guards the divisions below. With 1000000 triangles in 2.5 s the rate reads 400000 triangles/s.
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
  // CUDART_VERSION packs major times 1000 plus minor times 10: 12040 gives 12 and 40 / 10 = 4,
  // printed as 12.4.
  text += format("build: CUDA (runtime %d.%d)\n", CUDART_VERSION / 1000, CUDART_VERSION % 1000 / 10);
#else
  text += "build: host (GPU kernels on the host runtime layer)\n";
#endif
  const field_isa isa = field_isa_current();
  text += format("field: %s, %d lanes, chosen on this machine\n", field_isa_name(isa), field_isa_lanes(isa));
#if defined(SLEEF_VERSION_MAJOR)
  // These macros come from sleef.h, which is included only when VYN_FIELD_SLEEF is defined.
  text += format("sleef: %d.%d.%d\n", SLEEF_VERSION_MAJOR, SLEEF_VERSION_MINOR, SLEEF_VERSION_PATCHLEVEL);
#else
  text += "sleef: none (the C library's functions)\n";
#endif
#if defined(__clang__)
  // Clang is tested first because it defines __GNUC__ as well.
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
