#include "vyncufracls_meshspool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace vyncuda {
namespace fractallevelset {

float mt_fit_scale(const float lo[3], const float hi[3], const mt_fit_options& fit) {
  double s = 1.0;
  if (fit.size > 0.0f) {
    const double e = std::max({double{hi[0]} - lo[0], double{hi[1]} - lo[1], double{hi[2]} - lo[2]});
    if (e > 0.0) s = double{fit.size} / e;
  }
  return static_cast<float>(s * fit.factor);
}

void mt_bounds(const float* xyz, long n, float lo[3], float hi[3]) {
  for (int k = 0; k < 3; k++) {
    lo[k] = FLT_MAX;
    hi[k] = -FLT_MAX;
  }
  for (long i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) {
      const float x = xyz[3 * i + k];
      lo[k] = std::min(lo[k], x);
      hi[k] = std::max(hi[k], x);
    }
}

mesh_spool::~mesh_spool() { release(); }

void mesh_spool::release() {
  if (map_ != nullptr) munmap(map_, mapped_bytes_);
  map_ = nullptr;
  positions_ = nullptr;
  std::vector<float>().swap(copy_);
  vfile_.reset();
  ffile_.reset();
}

int mesh_spool::open(const std::string& folder) {
  vfile_.reset(new scratchfile());
  ffile_.reset(new scratchfile());
  if (vfile_->open(folder) < 0 || ffile_->open(folder) < 0) return mt_status_writefailed;
  return mt_status_success;
}

int mesh_spool::add_vertices(const float* xyz, long n) {
  if (n <= 0) return mt_status_success;
  if (!vfile_ || !vfile_->write(xyz, sizeof(float) * 3 * static_cast<size_t>(n))) return mt_status_writefailed;
  nvertices_ += n;
  return mt_status_success;
}

int mesh_spool::add_faces(const uint32_t* indices, long n) {
  if (n <= 0) return mt_status_success;
  if (!ffile_ || !ffile_->write(indices, sizeof(uint32_t) * 3 * static_cast<size_t>(n))) return mt_status_writefailed;
  nfaces_ += n;
  return mt_status_success;
}

int mesh_spool::seal() {
  if (!vfile_ || !ffile_) return mt_status_writefailed;
  std::FILE* v = vfile_->stream();
  std::FILE* f = ffile_->stream();
  if (v == nullptr || f == nullptr || std::fflush(v) != 0 || std::fflush(f) != 0) return mt_status_writefailed;
  const size_t bytes = sizeof(float) * 3 * static_cast<size_t>(nvertices_);
  if (bytes == 0) return mt_status_success;
  void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fileno(v), 0);
  if (p != MAP_FAILED) {
    map_ = p;
    mapped_bytes_ = bytes;
    positions_ = static_cast<const float*>(p);
    return mt_status_success;
  }
  // A file that cannot be mapped: its positions read into memory.
  copy_.resize(3 * static_cast<size_t>(nvertices_));
  if (pread(fileno(v), copy_.data(), bytes, 0) != static_cast<ssize_t>(bytes)) return mt_status_writefailed;
  positions_ = copy_.data();
  return mt_status_success;
}

bool mesh_spool::read_faces(long first, uint32_t* out, long n) {
  const size_t bytes = sizeof(uint32_t) * 3 * static_cast<size_t>(n);
  const off_t at = static_cast<off_t>(sizeof(uint32_t) * 3) * first;
  size_t got = 0;
  while (got < bytes) {
    const ssize_t r = pread(fileno(ffile_->stream()), reinterpret_cast<char*>(out) + got, bytes - got,
                            at + static_cast<off_t>(got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

int spooled_meshsink::put_vertices(const float* xyz, long n) {
  if (!opened_) {
    opened_ = true;
    open_status_ = spool_.open(folder_);
  }
  if (open_status_ < 0) return open_status_;
  return spool_.add_vertices(xyz, n);
}

int spooled_meshsink::put_faces(const uint32_t* indices, long n) {
  if (!opened_) {
    opened_ = true;
    open_status_ = spool_.open(folder_);
  }
  if (open_status_ < 0) return open_status_;
  return spool_.add_faces(indices, n);
}

int spooled_meshsink::finish() {
  if (!opened_) {
    opened_ = true;
    open_status_ = spool_.open(folder_);
  }
  if (open_status_ < 0) return open_status_;
  int st = spool_.seal();
  if (st < 0) return st;
  st = process();
  spool_.release();
  release();
  if (st < 0) return st;
  return out_->finish();
}

int spooled_meshsink::process() {
  float lo[3], hi[3];
  mt_bounds(spool_.positions(), spool_.nvertices(), lo, hi);
  begin_emit(lo, hi);
  const long block = 1L << 16;
  for (long i = 0; i < spool_.nvertices(); i += block) {
    const int st = emit_vertices(spool_.positions() + 3 * i, std::min(block, spool_.nvertices() - i));
    if (st < 0) return st;
  }
  return spool_.for_faces([this](const uint32_t* f, long n) { return emit_faces(f, n); });
}

void spooled_meshsink::begin_emit(const float lo[3], const float hi[3]) {
  scale_ = fit_.active() ? mt_fit_scale(lo, hi, fit_) : 1.0f;
  if (on_begin) on_begin(scale_);
}

int spooled_meshsink::emit_vertices(const float* xyz, long n) {
  if (scale_ == 1.0f) return out_->put_vertices(xyz, n);
  buf_.resize(3 * static_cast<size_t>(n));
  for (size_t i = 0; i < buf_.size(); i++) buf_[i] = xyz[i] * scale_;
  return out_->put_vertices(buf_.data(), n);
}

}  // namespace fractallevelset
}  // namespace vyncuda
