#include "vyncufracls_meshwriters.hpp"

#include <cerrno>

#include <Model/COM/NMR_DLLInterfaces.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "vyncufracls_gltfwriter.hpp"
#include "vyncufracls_tetrahedron.hpp"
#include "vyncufracls_threemfpackage.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Only s is lowered before the comparison, so suffix must be given in lower case: "A.PLY" matches
// ".ply" but would not match ".PLY".
bool ends_with_nocase(const char* s, const char* suffix) {
  const size_t n = std::strlen(s), m = std::strlen(suffix);
  if (n < m) return false;
  for (size_t i = 0; i < m; i++)
    if (std::tolower(static_cast<unsigned char>(s[n - m + i])) != suffix[i]) return false;
  return true;
}

// The shortest decimal that reads back as v.
char* put_float(char* out, float v) { return std::to_chars(out, out + 32, v).ptr; }

// 24 characters hold the 20 digits of the largest 64-bit value. No terminator is written; the
// caller goes on from the returned end.
char* put_uint(char* out, unsigned long v) { return std::to_chars(out, out + 24, v).ptr; }

// Shifts rather than a memory copy fix the byte order whatever the host's is: 0x01020304 is stored
// as 04 03 02 01.
void put_le32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xffu);
  p[1] = static_cast<char>((v >> 8) & 0xffu);
  p[2] = static_cast<char>((v >> 16) & 0xffu);
  p[3] = static_cast<char>((v >> 24) & 0xffu);
}

// Goes through the bit pattern, so the value is kept exactly: 1.0f is 0x3f800000 and is stored as
// 00 00 80 3f.
void put_lef(char* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  put_le32(p, u);
}

}  // namespace

const char* mt_meshformat_name(mt_meshformat f) {
  switch (f) {
    case mt_format_binary_stl: return "binary-stl";
    case mt_format_ply: return "ply";
    case mt_format_obj: return "obj";
    case mt_format_3mf: return "3mf";
    case mt_format_glb: return "glb";
    case mt_format_html: return "html";
    default: return "ascii-stl";
  }
}

bool mt_meshformat_parse(const char* s, mt_meshformat& f) {
  for (mt_meshformat g : {mt_format_ascii_stl, mt_format_binary_stl, mt_format_ply, mt_format_obj, mt_format_3mf,
                          mt_format_glb, mt_format_html}) {
    if (std::strcmp(s, mt_meshformat_name(g)) == 0) {
      f = g;
      return true;
    }
  }
  return false;
}

mt_meshformat mt_meshformat_of_path(const char* path) {
  if (ends_with_nocase(path, ".ply")) return mt_format_ply;
  if (ends_with_nocase(path, ".obj")) return mt_format_obj;
  if (ends_with_nocase(path, ".3mf")) return mt_format_3mf;
  if (ends_with_nocase(path, ".glb")) return mt_format_glb;
  if (ends_with_nocase(path, ".html") || ends_with_nocase(path, ".htm")) return mt_format_html;
  return mt_format_ascii_stl;
}

// Padded with spaces to 80 bytes. It must not begin with "solid", which
// readers take for the ASCII form.
const char mt_binary_stl_header[81] =
    "binary STL written by vyncufracls: marching tetrahedra of the bulb field        ";

// ---------------------------------------------------------------- formatting

std::string mt_ply_header(bool ascii, long nvertices, long nfaces) { return mt_ply_header(ascii, nvertices, nfaces, 0); }

std::string mt_ply_header(bool ascii, long nvertices, long nfaces, unsigned attributes) {
  char text[640];
  std::snprintf(text, sizeof text,
                "ply\nformat %s 1.0\ncomment written by vyncufracls: marching tetrahedra of the bulb field\n"
                "element vertex %ld\nproperty float x\nproperty float y\nproperty float z\n%s%s"
                "element face %ld\nproperty list uchar int vertex_indices\nend_header\n",
                ascii ? "ascii" : "binary_little_endian", nvertices,
                (attributes & mt_attr_normals) ? "property float nx\nproperty float ny\nproperty float nz\n" : "",
                (attributes & mt_attr_color) ? "property uchar red\nproperty uchar green\nproperty uchar blue\n" : "",
                nfaces);
  return text;
}

void mt_format_ply_vertices(std::vector<char>& buf, const float* xyz, const mt_vertex_attributes& a, long n,
                            bool ascii, unsigned attributes) {
  const bool nrm = (attributes & mt_attr_normals) != 0, col = (attributes & mt_attr_color) != 0;
  if (!nrm && !col) {
    mt_format_ply_vertices(buf, xyz, n, ascii);
    return;
  }
  static const float zero3[3] = {0.0f, 0.0f, 0.0f};
  static const unsigned char black[3] = {0, 0, 0};
  char* p;
  if (ascii) {
    buf.resize(static_cast<size_t>(n) * (6 * 20 + 3 * 4));
    p = buf.data();
    for (long i = 0; i < n; i++) {
      for (int k = 0; k < 3; k++) {
        if (k > 0) *p++ = ' ';
        p = put_float(p, xyz[3 * i + k]);
      }
      if (nrm) {
        const float* m = a.normals != nullptr ? a.normals + 3 * i : zero3;
        for (int k = 0; k < 3; k++) {
          *p++ = ' ';
          p = put_float(p, m[k]);
        }
      }
      if (col) {
        const unsigned char* c = a.rgb != nullptr ? a.rgb + 3 * i : black;
        for (int k = 0; k < 3; k++) {
          *p++ = ' ';
          p = put_uint(p, c[k]);
        }
      }
      *p++ = '\n';
    }
  } else {
    buf.resize(static_cast<size_t>(n) * (12 + (nrm ? 12 : 0) + (col ? 3 : 0)));
    p = buf.data();
    for (long i = 0; i < n; i++) {
      for (int k = 0; k < 3; k++, p += 4) put_lef(p, xyz[3 * i + k]);
      if (nrm) {
        const float* m = a.normals != nullptr ? a.normals + 3 * i : zero3;
        for (int k = 0; k < 3; k++, p += 4) put_lef(p, m[k]);
      }
      if (col) {
        const unsigned char* c = a.rgb != nullptr ? a.rgb + 3 * i : black;
        for (int k = 0; k < 3; k++) *p++ = static_cast<char>(c[k]);
      }
    }
  }
  buf.resize(static_cast<size_t>(p - buf.data()));
}

void mt_format_ply_vertices(std::vector<char>& buf, const float* xyz, long n, bool ascii) {
  char* p;
  if (ascii) {
    // An upper bound, cut to the real length at the end: the longest shortest-form float, such as
    // -1.17549435e-38, takes 15 characters, and its separator makes 16 of the 20 allowed.
    buf.resize(static_cast<size_t>(n) * 3 * 20);
    p = buf.data();
    for (long i = 0; i < n; i++) {
      p = put_float(p, xyz[3 * i]);
      *p++ = ' ';
      p = put_float(p, xyz[3 * i + 1]);
      *p++ = ' ';
      p = put_float(p, xyz[3 * i + 2]);
      *p++ = '\n';
    }
  } else {
    buf.resize(static_cast<size_t>(n) * 12);
    p = buf.data();
    for (long i = 0; i < 3 * n; i++, p += 4) put_lef(p, xyz[i]);
  }
  buf.resize(static_cast<size_t>(p - buf.data()));
}

void mt_format_ply_faces(std::vector<char>& buf, const uint32_t* idx, long n, bool ascii) {
  char* p;
  if (ascii) {
    // Two bytes for the leading 3 and the newline, then for each number a space and at most 10
    // digits (4294967295).
    buf.resize(static_cast<size_t>(n) * (2 + 3 * 11));
    p = buf.data();
    for (long i = 0; i < n; i++) {
      *p++ = '3';
      for (int k = 0; k < 3; k++) {
        *p++ = ' ';
        p = put_uint(p, idx[3 * i + k]);
      }
      *p++ = '\n';
    }
  } else {
    // 13 bytes a face: the list length as one uchar of value 3, not the character '3', then three
    // 4-byte numbers. n faces fill the buffer exactly.
    buf.resize(static_cast<size_t>(n) * 13);
    p = buf.data();
    for (long i = 0; i < n; i++) {
      *p++ = 3;
      for (int k = 0; k < 3; k++, p += 4) put_le32(p, idx[3 * i + k]);
    }
  }
  buf.resize(static_cast<size_t>(p - buf.data()));
}

const char mt_obj_header[] = "# written by vyncufracls: marching tetrahedra of the bulb field\n";

void mt_format_obj_vertices(std::vector<char>& buf, const float* xyz, long n) {
  buf.resize(static_cast<size_t>(n) * (3 + 3 * 20));
  char* p = buf.data();
  for (long i = 0; i < n; i++) {
    *p++ = 'v';
    for (int k = 0; k < 3; k++) {
      *p++ = ' ';
      p = put_float(p, xyz[3 * i + k]);
    }
    *p++ = '\n';
  }
  buf.resize(static_cast<size_t>(p - buf.data()));
}

void mt_format_obj_vertices(std::vector<char>& buf, const float* xyz, const mt_vertex_attributes& a, long n,
                            unsigned attributes) {
  const bool nrm = (attributes & mt_attr_normals) != 0, col = (attributes & mt_attr_color) != 0;
  if (!nrm && !col) {
    mt_format_obj_vertices(buf, xyz, n);
    return;
  }
  static const float zero3[3] = {0.0f, 0.0f, 0.0f};
  static const unsigned char black[3] = {0, 0, 0};
  buf.resize(static_cast<size_t>(n) * (3 + 6 * 20 + 4 + 3 * 20));
  char* p = buf.data();
  for (long i = 0; i < n; i++) {
    *p++ = 'v';
    for (int k = 0; k < 3; k++) {
      *p++ = ' ';
      p = put_float(p, xyz[3 * i + k]);
    }
    if (col) {
      const unsigned char* c = a.rgb != nullptr ? a.rgb + 3 * i : black;
      for (int k = 0; k < 3; k++) {
        *p++ = ' ';
        p = put_float(p, static_cast<float>(c[k]) / 255.0f);
      }
    }
    *p++ = '\n';
    if (nrm) {
      const float* m = a.normals != nullptr ? a.normals + 3 * i : zero3;
      *p++ = 'v';
      *p++ = 'n';
      for (int k = 0; k < 3; k++) {
        *p++ = ' ';
        p = put_float(p, m[k]);
      }
      *p++ = '\n';
    }
  }
  buf.resize(static_cast<size_t>(p - buf.data()));
}

void mt_format_obj_faces(std::vector<char>& buf, const uint32_t* idx, long n, unsigned attributes) {
  if ((attributes & mt_attr_normals) == 0) {
    mt_format_obj_faces(buf, idx, n);
    return;
  }
  buf.resize(static_cast<size_t>(n) * (2 + 3 * 26));
  char* p = buf.data();
  for (long i = 0; i < n; i++) {
    *p++ = 'f';
    for (int k = 0; k < 3; k++) {
      const unsigned long v = static_cast<unsigned long>(idx[3 * i + k]) + 1;  // OBJ counts from 1
      *p++ = ' ';
      p = put_uint(p, v);
      *p++ = '/';
      *p++ = '/';
      p = put_uint(p, v);  // the vertex's own normal has its number
    }
    *p++ = '\n';
  }
  buf.resize(static_cast<size_t>(p - buf.data()));
}

void mt_format_obj_faces(std::vector<char>& buf, const uint32_t* idx, long n) {
  // Each number has 12 bytes, for a space and up to 10 digits; adding 1 to the largest index,
  // 4294967295, still leaves 10 digits.
  buf.resize(static_cast<size_t>(n) * (2 + 3 * 12));
  char* p = buf.data();
  for (long i = 0; i < n; i++) {
    *p++ = 'f';
    for (int k = 0; k < 3; k++) {
      *p++ = ' ';
      // Widened before the addition, so with a 64-bit long the index 4294967295 becomes 4294967296
      // instead of wrapping to 0.
      p = put_uint(p, static_cast<unsigned long>(idx[3 * i + k]) + 1);  // OBJ counts from 1
    }
    *p++ = '\n';
  }
  buf.resize(static_cast<size_t>(p - buf.data()));
}

// ---------------------------------------------------------------- binary STL

char* stl_binary_format_facets(char* out, const float* triangles, long n) {
  char* p = out;
  for (long t = 0; t < n; t++, p += stl_binary_facet_bytes) {
    const triangle tri = mt_load_triangle(triangles, 9 * t);
    // The ASCII writer's normal, to the bit.
    const cuvec3f nv = tri.normal();
    // Record layout: normal in bytes 0 to 11, the nine corner coordinates in 12 to 47 (the last, k
    // = 8, starts at 44), and a zero attribute count in 48 and 49.
    put_lef(p + 0, nv.x);
    put_lef(p + 4, nv.y);
    put_lef(p + 8, nv.z);
    for (int k = 0; k < 9; k++) put_lef(p + 12 + 4 * k, triangles[9 * t + k]);
    p[48] = 0;
    p[49] = 0;
  }
  return p;
}

void stl_binary_format_head(char* out, uint32_t ntriangles) {
  // The array has 81 characters with its terminator; just the 80 of text belong in the file, so
  // the count lands at offset 80.
  std::memcpy(out, mt_binary_stl_header, 80);
  put_le32(out + 80, ntriangles);
}

int stl_binarywriter::open(const char* path) {
  abandon();
  if (out_.open(path) < 0) return mt_status_writefailed;
  failed_ = false;
  spooling_ = false;
  expected_ = -1;
  count_ = 0;
  // Moving by zero changes nothing in a regular file but fails on a pipe or FIFO. The answer
  // decides how the count reaches the header in expect(), put() and finish().
  seekable_ = std::fseek(out_.stream(), 0, SEEK_CUR) == 0;
  char head[stl_binary_head_bytes];
  stl_binary_format_head(head, 0);
  // A seekable file gets a count now and the true one at finish(); a stream
  // gets it once it is known.
  if (!write(head, seekable_ ? 84 : 80)) return mt_status_writefailed;
  return mt_status_success;
}

// Once a write has failed, later ones are refused, so no bytes follow a gap. spooling_ picks the
// destination, and error_ keeps the first errno even if others follow.
bool stl_binarywriter::write(const void* p, size_t n) {
  if (failed_) return false;
  const bool ok = spooling_ ? spool_.write(p, n) : std::fwrite(p, 1, n, out_.stream()) == n;
  if (!ok) {
    failed_ = true;
    if (error_ == 0) error_ = errno;
  }
  return ok;
}

int stl_binarywriter::expect(long ntriangles) {
  // The count field has 32 bits, so 4294967295 triangles are the most a header can state.
  if (ntriangles < 0 || ntriangles > 0xffffffffL) return mt_status_toolarge;
  // The announcement counts only before the first facets and only once; a later call changes
  // nothing and still reports success.
  if (count_ != 0 || spooling_ || expected_ >= 0) return mt_status_success;
  expected_ = ntriangles;
  // open() sent just the 80 header bytes to a stream, so these four complete the head and the
  // facets can follow directly. In a seekable file the number is merely kept for the check in
  // finish().
  if (!seekable_) {
    char n[4];
    put_le32(n, static_cast<uint32_t>(ntriangles));
    if (!write(n, 4)) return mt_status_writefailed;
  }
  return mt_status_success;
}

int stl_binarywriter::put(const float* triangles, long ntriangles) {
  if (!out_.is_open() || failed_) return mt_status_writefailed;
  if (count_ == 0 && !seekable_ && expected_ < 0 && !spooling_) {
    // Nowhere to put the count later: keep the facets aside until it is known.
    if (spool_.open(mt_scratch_folder_for(out_)) < 0) return mt_status_writefailed;
    spooling_ = true;
  }
  buf_.resize(static_cast<size_t>(stl_binary_facet_bytes * ntriangles));
  stl_binary_format_facets(buf_.data(), triangles, ntriangles);
  count_ += ntriangles;
  bytes_written_.store(84 + 50 * count_, std::memory_order_relaxed);
  if (count_ > 0xffffffffL) return mt_status_toolarge;
  return write(buf_.data(), buf_.size()) ? mt_status_success : mt_status_writefailed;
}

int stl_binarywriter::finish() {
  if (!out_.is_open()) return mt_status_writefailed;
  if (expected_ >= 0 && expected_ != count_) failed_ = true;
  char n[4];
  put_le32(n, static_cast<uint32_t>(count_));
  std::FILE* fp = out_.stream();
  if (!failed_) {
    if (spooling_) {
      // The header went out before spooling began; now the count, then the facets.
      failed_ = std::fwrite(n, 1, 4, fp) != 4;
      failed_ = failed_ || !spool_.copy_to(fp);
    } else if (seekable_) {
      failed_ = std::fseek(fp, 80, SEEK_SET) != 0 || std::fwrite(n, 1, 4, fp) != 4;
    } else if (expected_ < 0) {
      failed_ = std::fwrite(n, 1, 4, fp) != 4;  // nothing was put
    }
    if (failed_ && error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
  if (failed_) {
    out_.abandon();
    return mt_status_writefailed;
  }
  if (out_.commit() < 0) {
    if (error_ == 0) error_ = errno;
    return mt_status_writefailed;
  }
  return mt_status_success;
}

void stl_binarywriter::abandon() { out_.abandon(); }

// ---------------------------------------------------------------- indexed

int indexed_meshwriter::fail_errno(int err) {
  if (failure_.empty()) {
    failure_errno_ = err != 0 ? err : EIO;
    failure_ = std::strerror(failure_errno_);
  }
  return mt_status_writefailed;
}

mt_error indexed_meshwriter::error() const {
  if (failure_.empty()) return mt_ok();
  return mt_error(mt_status_writefailed, out_.target() + ": " + failure_ + "; whatever was there is left as it was",
                  failure_errno_);
}

int indexed_meshwriter::fail(const std::string& why) {
  if (failure_.empty()) failure_ = why;
  return mt_status_writefailed;
}

int indexed_meshwriter::commit(bool failed) {
  if (failed) {
    out_.abandon();
    return mt_status_writefailed;
  }
  if (out_.commit() < 0) return fail_errno(errno);
  return mt_status_success;
}

// ---------------------------------------------------------------- PLY

int ply_meshwriter::open(const char* path) {
  abandon();
  nvertices_ = nfaces_ = 0;
  failed_ = false;
  failure_.clear();
  failure_errno_ = 0;
  if (out_.open(path) < 0) return fail_errno(errno);
  const std::string folder = mt_scratch_folder_for(out_);
  if (vspool_.open(folder) < 0 || fspool_.open(folder) < 0) {
    const int e = errno;
    out_.abandon();
    return fail_errno(e);
  }
  return mt_status_success;
}

int ply_meshwriter::put_vertices(const float* xyz, long n) { return put_vertices_with(xyz, mt_vertex_attributes(), n); }

int ply_meshwriter::put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) {
  if (failed_ || !out_.is_open()) return mt_status_writefailed;
  mt_format_ply_vertices(buf_, xyz, a, n, ascii_, attributes_);
  nvertices_ += n;
  failed_ = !vspool_.write(buf_.data(), buf_.size());
  return failed_ ? fail_errno(errno) : mt_status_success;
}

int ply_meshwriter::put_faces(const uint32_t* idx, long n) {
  if (failed_ || !out_.is_open()) return mt_status_writefailed;
  mt_format_ply_faces(buf_, idx, n, ascii_);
  nfaces_ += n;
  failed_ = !fspool_.write(buf_.data(), buf_.size());
  return failed_ ? fail_errno(errno) : mt_status_success;
}

int ply_meshwriter::finish() {
  if (!out_.is_open()) return mt_status_writefailed;
  std::FILE* fp = out_.stream();
  if (!failed_) {
    const std::string head = mt_ply_header(ascii_, nvertices_, nfaces_, attributes_);
    failed_ = std::fwrite(head.data(), 1, head.size(), fp) != head.size();
    failed_ = failed_ || !vspool_.copy_to(fp) || !fspool_.copy_to(fp);
    if (failed_) fail_errno(errno);
  }
  return commit(failed_);
}

void ply_meshwriter::abandon() { out_.abandon(); }

// ---------------------------------------------------------------- OBJ

int obj_meshwriter::open(const char* path) {
  abandon();
  nvertices_ = 0;
  failed_ = false;
  failure_.clear();
  failure_errno_ = 0;
  if (out_.open(path) < 0) return fail_errno(errno);
  if (fspool_.open(mt_scratch_folder_for(out_)) < 0) {
    const int e = errno;
    out_.abandon();
    return fail_errno(e);
  }
  failed_ = std::fputs(mt_obj_header, out_.stream()) < 0;
  return failed_ ? fail_errno(errno) : mt_status_success;
}

int obj_meshwriter::put_vertices(const float* xyz, long n) { return put_vertices_with(xyz, mt_vertex_attributes(), n); }

int obj_meshwriter::put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) {
  if (failed_ || !out_.is_open()) return mt_status_writefailed;
  mt_format_obj_vertices(buf_, xyz, a, n, attributes_);
  nvertices_ += n;
  failed_ = std::fwrite(buf_.data(), 1, buf_.size(), out_.stream()) != buf_.size();
  return failed_ ? fail_errno(errno) : mt_status_success;
}

int obj_meshwriter::put_faces(const uint32_t* idx, long n) {
  if (failed_ || !out_.is_open()) return mt_status_writefailed;
  mt_format_obj_faces(buf_, idx, n, attributes_);
  failed_ = !fspool_.write(buf_.data(), buf_.size());
  return failed_ ? fail_errno(errno) : mt_status_success;
}

int obj_meshwriter::finish() {
  if (!out_.is_open()) return mt_status_writefailed;
  if (!failed_) {
    failed_ = !fspool_.copy_to(out_.stream());
    if (failed_) fail_errno(errno);
  }
  return commit(failed_);
}

void obj_meshwriter::abandon() { out_.abandon(); }

// ---------------------------------------------------------------- 3MF

namespace {

// Where lib3mf's package goes: a scratch file, and the first error its
// writes or seeks met. lib3mf is never told of a failure: from some of its
// paths a failed callback ends in an exception that nothing catches (the
// process aborts), so the writer lets it finish and looks afterwards.
struct package_sink {
  std::FILE* fp;
  int error = 0;
};

unsigned int write_cb(unsigned char* data, unsigned int n, void* user) {
  package_sink* s = static_cast<package_sink*>(user);
  if (s->error == 0 && std::fwrite(data, 1, n, s->fp) != n) s->error = errno != 0 ? errno : EIO;
  return 0;
}

unsigned int seek_cb(unsigned long long pos, void* user) {
  package_sink* s = static_cast<package_sink*>(user);
  if (s->error == 0 && fseeko(s->fp, static_cast<off_t>(pos), SEEK_SET) != 0) s->error = errno != 0 ? errno : EIO;
  return 0;
}

// Releases a lib3mf object when it goes out of scope.
struct lib3mf_ref {
  // Filled by lib3mf through its address; it stays null when the creating call failed or was
  // skipped, and then nothing is released.
  NMR::PLib3MFBase* p = nullptr;
  ~lib3mf_ref() {
    if (p != nullptr) NMR::lib3mf_release(p);
  }
};

// lib3mf's own words for the last failure of object p.
std::string lib3mf_reason(NMR::PLib3MFBase* p) {
  DWORD code = 0;
  LPCSTR text = nullptr;
  if (p != nullptr && NMR::lib3mf_getlasterror(p, &code, &text) == LIB3MF_OK && text != nullptr && *text != '\0')
    return std::string("lib3mf: ") + text;
  return "lib3mf could not write the model";
}

}  // namespace

int threemf_meshwriter::open(const char* path) {
  abandon();
  vertices_.clear();
  faces_.clear();
  rgb_.clear();
  failure_.clear();
  failure_errno_ = 0;
  return out_.open(path) < 0 ? fail_errno(errno) : mt_status_success;
}

int threemf_meshwriter::put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) {
  if ((attributes_ & mt_attr_color) != 0) {
    if (a.rgb != nullptr)
      rgb_.insert(rgb_.end(), a.rgb, a.rgb + 3 * n);
    else
      rgb_.resize(rgb_.size() + 3 * static_cast<size_t>(n), 0);
  }
  return put_vertices(xyz, n);
}

int threemf_meshwriter::put_vertices(const float* xyz, long n) {
  if (!out_.is_open()) return mt_status_writefailed;
  // A plain block among coloured ones keeps the colours in step.
  if ((attributes_ & mt_attr_color) != 0 && rgb_.size() < vertices_.size() + 3 * static_cast<size_t>(n))
    rgb_.resize(vertices_.size() + 3 * static_cast<size_t>(n), 0);
  if (static_cast<long>(vertices_.size() / 3) + n > 0x7fffffffL) return mt_status_toolarge;
  vertices_.insert(vertices_.end(), xyz, xyz + 3 * n);
  return mt_status_success;
}

int threemf_meshwriter::put_faces(const uint32_t* idx, long n) {
  if (!out_.is_open()) return mt_status_writefailed;
  if (static_cast<long>(faces_.size() / 3) + n > 0x7fffffffL) return mt_status_toolarge;
  faces_.insert(faces_.end(), idx, idx + 3 * n);
  return mt_status_success;
}

namespace {

// 64 bits of a mixing hash over the words of data, seeded.
uint64_t mix_hash(const void* data, size_t nbytes, uint64_t h) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  auto mix = [](uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
  };
  size_t i = 0;
  for (; i + 8 <= nbytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix(h ^ w) + 0x9e3779b97f4a7c15ULL;
  }
  uint64_t tail = 0;
  if (nbytes > i) std::memcpy(&tail, p + i, nbytes - i);
  return mix(h ^ tail ^ (static_cast<uint64_t>(nbytes) << 3));
}

// The package's three UUIDs (object, build item, build), each of version 5
// form, from a hash of the vertices and faces and the role.
struct content_uuids {
  content_uuids(const std::vector<float>& v, const std::vector<uint32_t>& f) {
    const uint64_t hv = mix_hash(v.data(), v.size() * sizeof(float), 0x243f6a8885a308d3ULL);
    // Seeded with the vertex hash, so hf depends on both arrays. The hashes see raw bits and
    // order: 0.0 and -0.0, or the same faces reordered, are different input.
    const uint64_t hf = mix_hash(f.data(), f.size() * sizeof(uint32_t), hv);
    make(hv, hf, 1, object);
    make(hv, hf, 2, item);
    make(hv, hf, 3, build);
  }
  static void make(uint64_t a, uint64_t b, uint64_t role, char* out) {
    // The role seeds the first half and the first half seeds the second, so the three identifiers
    // of one mesh come from different seeds.
    uint64_t hi = mix_hash(&a, 8, role), lo = mix_hash(&b, 8, hi);
    // Replaces the top digit of the third group: low bits 0xabcd become 0x5bcd.
    hi = (hi & ~0xf000ULL) | 0x5000ULL;                   // version 5: name-based
    // Forces the top two bits to 10, so the fourth group starts with 8, 9, a or b: 0xffff becomes
    // 0xbfff.
    lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // the RFC 4122 variant
    // 32 digits and 4 hyphens make 36 characters, which with the terminator fill the 37 bytes of
    // each array.
    std::snprintf(out, 37, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xffff), static_cast<unsigned>(hi & 0xffff),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xffffffffffffULL));
  }
  char object[37], item[37], build[37];
};

}  // namespace

// lib3mf's package of the mesh into package (a scratch file).
int threemf_meshwriter::write_package(std::FILE* package) {
  using namespace NMR;
  static_assert(sizeof(MODELMESHVERTEX) == 3 * sizeof(float), "packed vertex");
  static_assert(sizeof(MODELMESHTRIANGLE) == 3 * sizeof(uint32_t), "packed triangle");
  // Name-based UUIDs from the mesh itself: lib3mf would draw fresh random
  // ones, and the same mesh would never give the same file twice.
  const content_uuids ids(vertices_, faces_);
  lib3mf_ref model, mesh, item, writer;
  if (lib3mf_createmodel(&model.p) != LIB3MF_OK) return fail("lib3mf could not make a model");
  if (lib3mf_model_setunit(model.p, MODELUNIT_MILLIMETER) != LIB3MF_OK) return fail(lib3mf_reason(model.p));
  // 3MF has no empty mesh object: an empty mesh is a model without one.
  if (!faces_.empty()) {
    if (lib3mf_model_addmeshobject(model.p, &mesh.p) != LIB3MF_OK ||
        lib3mf_object_setnameutf8(mesh.p, "levelset") != LIB3MF_OK)
      return fail(lib3mf_reason(model.p));
    if (lib3mf_meshobject_setgeometry(mesh.p, reinterpret_cast<MODELMESHVERTEX*>(vertices_.data()),
                                      static_cast<DWORD>(vertices_.size() / 3),
                                      reinterpret_cast<MODELMESHTRIANGLE*>(faces_.data()),
                                      static_cast<DWORD>(faces_.size() / 3)) != LIB3MF_OK)
      return fail(lib3mf_reason(mesh.p));
    if ((attributes_ & mt_attr_color) != 0) {
      // Each triangle's three corners take their vertices' colours: the
      // colour group a colour printer's slicer reads.
      std::vector<MODELMESH_TRIANGLECOLOR_SRGB> colours(faces_.size() / 3);
      for (size_t f = 0; f < colours.size(); f++) {
        for (int k = 0; k < 3; k++) {
          const unsigned char* c = &rgb_[3 * size_t{faces_[3 * f + k]}];
          colours[f].m_Colors[k] = MODELMESHCOLOR_SRGB{c[0], c[1], c[2], 255};
        }
      }
      lib3mf_ref handler, fallback;
      if (lib3mf_meshobject_createpropertyhandler(mesh.p, &handler.p) != LIB3MF_OK ||
          lib3mf_propertyhandler_setgradientcolorarray(handler.p, colours.data()) != LIB3MF_OK)
        return fail(lib3mf_reason(mesh.p));
      // An object with triangle colours needs a default one (the first
      // vertex's), which no triangle here falls back to.
      if (lib3mf_object_createdefaultpropertyhandler(mesh.p, &fallback.p) != LIB3MF_OK ||
          lib3mf_defaultpropertyhandler_setcolorrgb(fallback.p, rgb_[0], rgb_[1], rgb_[2]) != LIB3MF_OK)
        return fail(lib3mf_reason(mesh.p));
    }
    // The model has its own copy now.
    std::vector<float>().swap(vertices_);
    std::vector<uint32_t>().swap(faces_);
    std::vector<unsigned char>().swap(rgb_);
    if (lib3mf_object_setuuidutf8(mesh.p, ids.object) != LIB3MF_OK ||
        lib3mf_model_addbuilditem(model.p, mesh.p, nullptr, &item.p) != LIB3MF_OK ||
        lib3mf_builditem_setuuidutf8(item.p, ids.item) != LIB3MF_OK)
      return fail(lib3mf_reason(model.p));
  }
  if (lib3mf_model_setbuilduuidutf8(model.p, ids.build) != LIB3MF_OK ||
      lib3mf_model_querywriter(model.p, "3mf", &writer.p) != LIB3MF_OK)
    return fail(lib3mf_reason(model.p));
  package_sink sink{package};
  if (lib3mf_writer_writetocallback(writer.p, reinterpret_cast<void*>(&write_cb), reinterpret_cast<void*>(&seek_cb),
                                    &sink) != LIB3MF_OK)
    return sink.error != 0 ? fail_errno(sink.error) : fail(lib3mf_reason(writer.p));
  if (sink.error != 0) return fail_errno(sink.error);
  if (std::fflush(package) != 0) return fail_errno(errno);
  return mt_status_success;
}

int threemf_meshwriter::finish() {
  if (!out_.is_open()) return mt_status_writefailed;
  int status;
  try {
    scratchfile package;
    status = package.open(mt_scratch_folder_for(out_)) < 0 ? fail_errno(errno) : mt_status_success;
    if (status >= 0) status = write_package(package.stream());
    std::vector<float>().swap(vertices_);
    std::vector<uint32_t>().swap(faces_);
    std::vector<unsigned char>().swap(rgb_);
    std::string why;
    if (status >= 0 && mt_3mf_write_plain_package(package.stream(), out_.stream(), why) < 0) status = fail(why);
  } catch (const std::bad_alloc&) {
    out_.abandon();
    throw;
  } catch (const std::exception& e) {
    status = fail(std::string("lib3mf: ") + e.what());
  }
  return commit(status < 0);
}

void threemf_meshwriter::abandon() { out_.abandon(); }

std::unique_ptr<indexed_meshwriter> mt_make_indexed_writer(mt_meshformat f, bool ascii) {
  switch (f) {
    case mt_format_ply: return std::unique_ptr<indexed_meshwriter>(new ply_meshwriter(ascii));
    case mt_format_obj: return std::unique_ptr<indexed_meshwriter>(new obj_meshwriter());
    case mt_format_3mf: return std::unique_ptr<indexed_meshwriter>(new threemf_meshwriter());
    case mt_format_glb: return std::unique_ptr<indexed_meshwriter>(new glb_meshwriter());
    case mt_format_html: return std::unique_ptr<indexed_meshwriter>(new html_meshwriter());
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- soup

int soup_meshsink::put_vertices(const float* xyz, long n) {
  vertices_.insert(vertices_.end(), xyz, xyz + 3 * n);
  return mt_status_success;
}

int soup_meshsink::put_faces(const uint32_t* idx, long n) {
  buf_.resize(static_cast<size_t>(9 * n));
  // Corner k of face f goes to floats 9f + 3k onward: vertex number 5 is read from float 15, 12
  // bytes long. The index is widened to size_t so that tripling a large one does not wrap at 32
  // bits. It is not range-checked, so the vertex must already have been put.
  for (long f = 0; f < n; f++)
    for (int k = 0; k < 3; k++) std::memcpy(&buf_[9 * f + 3 * k], &vertices_[3 * size_t{idx[3 * f + k]}], 12);
  // The sink's status goes back unchanged, so its request to stop reaches the mesher.
  return out_->put(buf_.data(), n);
}

}  // namespace fractallevelset
}  // namespace vyncuda
