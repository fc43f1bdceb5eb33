#include "vyncufracls_stlwriter.hpp"

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <fcntl.h>
#endif

#include "vyncufracls_tetrahedron.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr uint64_t pow10_table[] = {1ull,         10ull,         100ull,         1000ull,
                                    10000ull,     100000ull,     1000000ull,     10000000ull,
                                    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull};

char* put_text(char* out, const char* s, size_t n) {
  std::memcpy(out, s, n);
  return out + n;
}

// Two decimal digits of every number below 100.
struct digit_pairs {
  char d[200];
  constexpr digit_pairs() : d() {
    for (int i = 0; i < 100; i++) {
      d[2 * i] = static_cast<char>('0' + i / 10);
      d[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr digit_pairs pairs;

// Six significant digits of |v| rounded to nearest, ties to even, from the
// exact binary value: |v| = a = m / 2^sh, with 2^(e2) <= a < 2^(e2 + 1).
// Succeeds for the decimal exponents -4 to 5, where "%g" writes plain
// fixed-point; digits gets the six digits and X the decimal exponent of the
// first.
inline bool six_digits_fixed(uint32_t m, int sh, double a, int e2, uint32_t& digits, int& X) {
  // The shifts below need 1 <= sh and m * 10^(5 - X) < 2^64.
  if (sh < 1 || sh > 60) return false;
  if (a >= 1e6 || a < 5e-6) return false;
  // floor(e2 * log10(2)), give or take one (1233 / 4096 is log10(2) to
  // four digits); the exact quotient below settles it.
  X = std::max(-5, std::min(5, (e2 * 1233) >> 12));
  uint64_t P = 0, D0 = 0;
  for (int tries = 0; tries < 3; tries++) {
    if (X < -5 || X > 5) return false;
    P = static_cast<uint64_t>(m) * pow10_table[5 - X];
    D0 = P >> sh;
    if (D0 >= 1000000) {
      X++;
    } else if (D0 < 100000) {
      X--;
    } else {
      break;
    }
  }
  if (D0 < 100000 || D0 >= 1000000) return false;
  const uint64_t rem = P & ((uint64_t{1} << sh) - 1);
  const uint64_t half = uint64_t{1} << (sh - 1);
  // Added without a branch: half of all values round up.
  uint64_t D = D0 + static_cast<uint64_t>(rem > half || (rem == half && (D0 & 1)));
  if (D == 1000000) {
    D = 100000;
    X++;
  }
  if (X < -4 || X > 5) return false;
  digits = static_cast<uint32_t>(D);
  return true;
}

// The "%.6g" fixed-point form of six digits with decimal exponent X
// (-4 to 5): trailing zeros of the fraction dropped, and the point with them.
// Copies whole groups of characters and then sets the end: what lies past
// the end is scratch, within the 11 characters the longest form takes.
inline char* put_fixed(char* out, uint32_t digits, int X) {
  char d[16];
  std::memcpy(d, pairs.d + 2 * (digits / 10000), 2);
  std::memcpy(d + 2, pairs.d + 2 * (digits / 100 % 100), 2);
  std::memcpy(d + 4, pairs.d + 2 * (digits % 100), 2);
  std::memset(d + 6, '0', 10);
  int last = 5;  // last digit kept
  while (last > 0 && d[last] == '0') last--;
  if (X >= 0) {
    std::memcpy(out, d, 6);
    if (last <= X) return out + X + 1;
    out[X + 1] = '.';
    std::memcpy(out + X + 2, d + X + 1, 5);
    return out + last + 2;
  }
  std::memcpy(out, "0.000", 5);
  const int zeros = -X - 1;
  std::memcpy(out + 2 + zeros, d, 6);
  return out + 2 + zeros + last + 1;
}

inline char* put_number_line(char* out, const char* head, size_t nhead, float a, float b, float c) {
  out = put_text(out, head, nhead);
  out = stl_format_number(out, a);
  *out++ = ' ';
  out = stl_format_number(out, b);
  *out++ = ' ';
  out = stl_format_number(out, c);
  *out++ = '\n';
  return out;
}

constexpr char kFacet[] = "facet normal ";
constexpr char kOuter[] = "\touter loop\n";
constexpr char kVertex[] = "\t\tvertex ";
constexpr char kEnd[] = "\tendloop\nendfacet\n";

// Triangles formatted by one worker at a time, and formatted text written
// at most in flight: about 1 MB and 32 MB.
constexpr long block_triangles = 4096;
constexpr size_t max_queued_bytes = size_t{32} << 20;
// Bytes written between two requests to start writing them to the disk.
constexpr long writeback_bytes = 32L << 20;
// Characters of a usual facet, for sizing batches.
constexpr long usual_facet_chars = 230;

}  // namespace

char* stl_format_number(char* out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool neg = (bits >> 31) != 0;
  const uint32_t E = (bits >> 23) & 0xffu;
  const uint32_t frac = bits & 0x7fffffu;
  // The C library's spellings, whatever std::to_chars would choose.
  if (E == 0xffu) {
    if (neg) *out++ = '-';
    return frac != 0 ? put_text(out, "nan", 3) : put_text(out, "inf", 3);
  }
  if (E == 0 && frac == 0) {
    if (neg) *out++ = '-';
    *out++ = '0';
    return out;
  }
  if (E != 0) {
    uint32_t digits;
    int X;
    // A float widens to double exactly.
    const double a = std::fabs(static_cast<double>(v));
    if (six_digits_fixed(frac | 0x800000u, 150 - static_cast<int>(E), a, static_cast<int>(E) - 127, digits, X)) {
      // The sign without a branch: half of a mesh's numbers are negative.
      *out = '-';
      return put_fixed(out + static_cast<int>(neg), digits, X);
    }
  }
  // Exponent forms and denormals: std::to_chars with the general format and
  // precision 6 is "%.6g" in the C locale.
  return std::to_chars(out, out + stl_number_maxchars, static_cast<double>(v), std::chars_format::general, 6).ptr;
}

char* stl_format_facets(char* out, const float* triangles, long n) {
  for (long t = 0; t < n; t++) {
    const triangle tri = mt_load_triangle(triangles, mt_floats_per_triangle * t);
    const cuvec3f nv = tri.normal();
    out = put_number_line(out, kFacet, sizeof kFacet - 1, nv.x, nv.y, nv.z);
    out = put_text(out, kOuter, sizeof kOuter - 1);
    out = put_number_line(out, kVertex, sizeof kVertex - 1, tri.p0.x, tri.p0.y, tri.p0.z);
    out = put_number_line(out, kVertex, sizeof kVertex - 1, tri.p1.x, tri.p1.y, tri.p1.z);
    out = put_number_line(out, kVertex, sizeof kVertex - 1, tri.p2.x, tri.p2.y, tri.p2.z);
    out = put_text(out, kEnd, sizeof kEnd - 1);
  }
  return out;
}

stl_streamwriter::stl_streamwriter(int nthreads)
    : own_pool_(new util::workerpool(nthreads)), pool_(*own_pool_) {}

stl_streamwriter::stl_streamwriter(util::workerpool& pool) : pool_(pool) {}

stl_streamwriter::~stl_streamwriter() { abandon(); }

int stl_streamwriter::open(const char* path) {
  abandon();
  if (out_.open(path) < 0) return -1;
  fp_ = out_.stream();
  failed_ = false;
  error_ = 0;
  closing_ = false;
  queued_bytes_ = 0;
  bytes_written_ = 0;
  writeback_start_ = 0;
  try {
    writer_ = std::thread(&stl_streamwriter::writer_tf, this);
  } catch (...) {
    // No writer thread: nothing may look open to the destructor.
    fp_ = nullptr;
    out_.abandon();
    throw;
  }
  enqueue(text_block(stl_ascii_head, sizeof stl_ascii_head - 1));
  return 1;
}

text_block::text_block(const char* s, size_t n) : data(new char[n]), cap(n), size(n) {
  std::memcpy(data.get(), s, n);
}

void text_block::reserve(size_t n) {
  if (cap >= n) return;
  data.reset(new char[n]);
  cap = n;
}

text_block stl_streamwriter::take_buffer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.empty()) return text_block();
  text_block b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void stl_streamwriter::enqueue(text_block&& block) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Bounded text in flight: the caller waits for the disk rather than
  // holding the whole file.
  changed_.wait(lock, [this] { return queued_bytes_ < max_queued_bytes || failed_; });
  queued_bytes_ += block.size;
  queue_.push_back(std::move(block));
  changed_.notify_all();
}

void stl_streamwriter::writer_tf() {
  for (;;) {
    text_block block;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    bool ok = failed_ || fwrite(block.data.get(), 1, block.size, fp_) == block.size;
    if (ok) {
      const long written = bytes_written_.fetch_add(static_cast<long>(block.size), std::memory_order_relaxed) +
                           static_cast<long>(block.size);
      if (!failed_ && written - writeback_start_ >= writeback_bytes) {
        ok = std::fflush(fp_) == 0;
        if (ok) mt_start_writeback(fileno(fp_), writeback_start_, written);
        writeback_start_ = written;
      }
    }
    const int e = errno;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok && !failed_) error_ = e != 0 ? e : EIO;
    if (!ok) failed_ = true;
    queued_bytes_ -= block.size;
    block.size = 0;
    try {
      spare_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      // Not kept for reuse: the next block allocates its own.
    }
    changed_.notify_all();
  }
}

int stl_streamwriter::put(const float* triangles, long ntriangles) {
  if (fp_ == nullptr) return mt_status_writefailed;
  const long nblocks = (ntriangles + block_triangles - 1) / block_triangles;
  // Formatted a batch of blocks at a time so that the text in flight stays
  // bounded however many triangles one call brings.
  const long batch = std::max<long>(1, static_cast<long>(max_queued_bytes / 4 / (block_triangles * usual_facet_chars)));
  std::vector<text_block> out;
  for (long b0 = 0; b0 < nblocks; b0 += batch) {
    const long b1 = std::min(nblocks, b0 + batch);
    out.clear();
    for (long b = b0; b < b1; b++) out.push_back(take_buffer());
    std::atomic<long> next(b0);
    pool_.run([&](int) {
      for (;;) {
        const long b = next.fetch_add(1, std::memory_order_relaxed);
        if (b >= b1) break;
        const long t0 = b * block_triangles;
        const long n = std::min(block_triangles, ntriangles - t0);
        text_block& buf = out[b - b0];
        buf.reserve(static_cast<size_t>(block_triangles * stl_facet_maxchars));
        char* end = stl_format_facets(buf.data.get(), triangles + mt_floats_per_triangle * t0, n);
        buf.size = static_cast<size_t>(end - buf.data.get());
      }
    });
    for (text_block& buf : out) enqueue(std::move(buf));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_ ? mt_status_writefailed : 1;
}

long stl_streamwriter::begin_put(const float* triangles, long ntriangles) {
  // A put bigger than the text allowed in flight goes through put(), which
  // formats it a batch at a time.
  if (fp_ == nullptr || ntriangles <= 0 || ntriangles * usual_facet_chars > static_cast<long>(max_queued_bytes)) return 0;
  const long nblocks = (ntriangles + block_triangles - 1) / block_triangles;
  pending_triangles_ = triangles;
  pending_n_ = ntriangles;
  pending_.clear();
  for (long b = 0; b < nblocks; b++) pending_.push_back(take_buffer());
  return nblocks;
}

void stl_streamwriter::put_piece(long b) {
  const long t0 = b * block_triangles;
  const long n = std::min(block_triangles, pending_n_ - t0);
  text_block& buf = pending_[static_cast<size_t>(b)];
  buf.reserve(static_cast<size_t>(block_triangles * stl_facet_maxchars));
  char* end = stl_format_facets(buf.data.get(), pending_triangles_ + mt_floats_per_triangle * t0, n);
  buf.size = static_cast<size_t>(end - buf.data.get());
}

int stl_streamwriter::end_put() {
  for (text_block& buf : pending_) enqueue(std::move(buf));
  pending_.clear();
  pending_triangles_ = nullptr;
  pending_n_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_ ? mt_status_writefailed : 1;
}

void stl_streamwriter::stop_writer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  fp_ = nullptr;
  spare_.clear();
}

int stl_streamwriter::finish() {
  if (fp_ == nullptr) return mt_status_writefailed;
  enqueue(text_block(stl_ascii_tail, sizeof stl_ascii_tail - 1));
  stop_writer();
  if (failed_) {
    out_.abandon();
    return mt_status_writefailed;
  }
  if (out_.commit() < 0) {
    error_ = errno;
    return mt_status_writefailed;
  }
  return mt_status_success;
}

void stl_streamwriter::abandon() {
  if (fp_ == nullptr) return;
  {
    // Whatever is still queued is dropped, not written.
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
  }
  stop_writer();
  out_.abandon();
}

namespace {

int write_all(stl_streamwriter& w, const char* path, const float* triangles, long n) {
  if (w.open(path) < 0) return -1;
  const int st = w.put(triangles, n);
  const int fin = w.finish();
  return (st < 0 || fin < 0) ? -1 : 1;
}

}  // namespace

int stl_write_triangles(const char* path, const float* triangles, long n, int nthreads) {
  // A small mesh is not worth starting threads for.
  if (n < 2 * block_triangles) nthreads = 1;
  stl_streamwriter w(nthreads);
  return write_all(w, path, triangles, n);
}

int stl_write_triangles(const char* path, const float* triangles, long n, util::workerpool& pool) {
  stl_streamwriter w(pool);
  return write_all(w, path, triangles, n);
}

int stl_write_triangles_printf(const char* path, const float* triangles, long n) {
  FILE* fp = fopen(path, "w+");
  if (fp == nullptr) return -1;
  fputs(stl_ascii_head, fp);
  for (long t = 0; t < n; t++) {
    const triangle tri = mt_load_triangle(triangles, mt_floats_per_triangle * t);
    const cuvec3f nv = tri.normal();
    fprintf(fp, "facet normal %1.6g %1.6g %1.6g\n", nv.x, nv.y, nv.z);
    fputs("\touter loop\n", fp);
    fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tri.p0.x, tri.p0.y, tri.p0.z);
    fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tri.p1.x, tri.p1.y, tri.p1.z);
    fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tri.p2.x, tri.p2.y, tri.p2.z);
    fputs("\tendloop\n", fp);
    fputs("endfacet\n", fp);
  }
  fputs(stl_ascii_tail, fp);
  const bool ok = !ferror(fp);
  return (fclose(fp) == 0 && ok) ? 1 : -1;
}

}  // namespace fractallevelset
}  // namespace vyncuda
