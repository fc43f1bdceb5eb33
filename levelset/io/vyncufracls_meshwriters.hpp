// The writers of the tool's formats besides ASCII STL, all writing through
// outputfile (a temporary file beside the target, renamed when complete):
//
//   binary STL  a triangle soup (a trianglesink): the ASCII writer's
//               triangles, in its order, with its float32 values and its
//               facet normals; an 80-byte header naming the writer.
//   PLY         indexed, binary little-endian or text; the counts of the
//               header come from scratch files kept during the run.
//   OBJ         indexed, text; vertices first, then the faces (kept in a
//               scratch file meanwhile).
//   3MF         indexed, unit millimetre: the model through lib3mf, which
//               builds the whole model in memory before it writes the
//               package, so this writer holds the mesh; the package, which
//               lib3mf writes into an unlinked scratch file, rewritten as a
//               plain ZIP that every reader opens
//               (vyncufracls_threemfpackage.hpp). An empty mesh gives a
//               package with no object and an empty build (3MF has no empty
//               mesh object).
//
// Numbers in the text formats are the shortest decimal that reads back as
// the same float32.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vyncufracls_error.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_trianglesink.hpp"

namespace vyncuda {
namespace fractallevelset {

enum mt_meshformat {
  mt_format_ascii_stl = 0,
  mt_format_binary_stl = 1,
  mt_format_ply = 2,
  mt_format_obj = 3,
  mt_format_3mf = 4,
  mt_format_glb = 5,   // glTF 2.0 binary
  mt_format_html = 6,  // the viewer page (a GLB inside)
};

// "ascii-stl", "binary-stl", "ply", "obj", "3mf", "glb", "html".
const char* mt_meshformat_name(mt_meshformat f);
// The format named s (one of the names above); false for any other text.
bool mt_meshformat_parse(const char* s, mt_meshformat& f);
// The format an output name asks for: .ply, .obj, .3mf, .glb and .html (any
// case) choose those, anything else ASCII STL.
mt_meshformat mt_meshformat_of_path(const char* path);
// PLY, OBJ, 3MF, GLB and the page: formats with shared vertices.
inline bool mt_meshformat_indexed(mt_meshformat f) {
  return f == mt_format_ply || f == mt_format_obj || f == mt_format_3mf || f == mt_format_glb ||
         f == mt_format_html;
}

// The first 80 bytes of every binary STL this tool writes.
extern const char mt_binary_stl_header[81];
// Bytes of one binary STL facet, and of the header with its count.
constexpr long stl_binary_facet_bytes = 50;
constexpr long stl_binary_head_bytes = 84;
// The n facets of triangles (9 floats each) as binary STL records, with the
// ASCII writer's normals to the bit: 50 * n bytes at out; returns the end.
char* stl_binary_format_facets(char* out, const float* triangles, long n);
// The 84 bytes before the facets: the header and the count.
void stl_binary_format_head(char* out, uint32_t ntriangles);

// The writers' bytes, for callers that write the pieces of one file
// themselves (the ranks of a distributed run): each formatter replaces the
// contents of buf with the records of n items, as the writers put them.
// PLY: the header with the counts, vertex records, face records.
std::string mt_ply_header(bool ascii, long nvertices, long nfaces);
void mt_format_ply_vertices(std::vector<char>& buf, const float* xyz, long n, bool ascii);
// The same with vertex attributes (bits of mt_vertex_attribute_bits):
// "nx ny nz" floats after the position, then "red green blue" uchar. An
// attribute the bits name but a is missing is written as 0.
std::string mt_ply_header(bool ascii, long nvertices, long nfaces, unsigned attributes);
void mt_format_ply_vertices(std::vector<char>& buf, const float* xyz, const mt_vertex_attributes& a, long n,
                            bool ascii, unsigned attributes);
void mt_format_ply_faces(std::vector<char>& buf, const uint32_t* indices, long n, bool ascii);
// OBJ: the first line, "v" lines, "f" lines (numbers from 1).
extern const char mt_obj_header[];
void mt_format_obj_vertices(std::vector<char>& buf, const float* xyz, long n);
void mt_format_obj_faces(std::vector<char>& buf, const uint32_t* indices, long n);
// With attributes: "v x y z r g b" (colour as floats in 0..1) and a "vn"
// line after each "v" line; faces "f a//a b//b c//c" when there are normals.
void mt_format_obj_vertices(std::vector<char>& buf, const float* xyz, const mt_vertex_attributes& a, long n,
                            unsigned attributes);
void mt_format_obj_faces(std::vector<char>& buf, const uint32_t* indices, long n, unsigned attributes);

// Binary STL: open(), put() in order, finish(). The triangle count of the
// header is written at finish() (the file is seekable), or taken from
// expect(); for a target that cannot seek (a FIFO) without expect(), the
// triangles wait in a scratch file.
class stl_binarywriter : public trianglesink {
 public:
  stl_binarywriter() = default;
  ~stl_binarywriter() override { abandon(); }
  // mt_status_success or mt_status_writefailed (nothing at path touched).
  int open(const char* path);
  int expect(long ntriangles) override;
  int put(const float* triangles, long ntriangles) override;
  int finish() override;
  void abandon();
  // The file's size once the facets put so far are written; any thread.
  long bytes_written() const { return bytes_written_.load(std::memory_order_relaxed); }
  // The file being written, for why it could not be started.
  const outputfile& file() const { return out_; }
  // The errno of the first failed write; 0 when none.
  int write_error() const { return error_; }
  // That failure as the tool says it (mt_write_failure); ok() when none.
  mt_error sink_error() const override { return mt_write_failure(out_, error_); }

 private:
  bool write(const void* p, size_t n);
  std::atomic<long> bytes_written_{0};
  int error_ = 0;
  outputfile out_;
  scratchfile spool_;
  bool seekable_ = false;
  bool spooling_ = false;
  bool failed_ = false;
  long expected_ = -1;
  long count_ = 0;
  std::vector<char> buf_;
};

// Indexed writers share this: open(path), the meshsink calls, finish()
// commits (or abandon()).
class indexed_meshwriter : public meshsink {
 public:
  ~indexed_meshwriter() override = default;
  virtual int open(const char* path) = 0;
  virtual void abandon() = 0;
  // The file being written, for why open() refused it.
  const outputfile& file() const { return out_; }
  // Why the first call that returned mt_status_writefailed failed, in a
  // few words (the system's reason for a failed write, or the library's);
  // empty when there was no such call.
  const std::string& failure() const { return failure_; }
  // The same as the tool says it: "<path>: <reason>; whatever was there is
  // left as it was", with the errno of the failed call; ok() when none failed.
  mt_error error() const;
  mt_error sink_error() const override { return error(); }
  // The vertex attributes this writer can write (mt_vertex_attribute_bits).
  virtual unsigned carries() const { return 0; }
  // Asks for those of them the file is to hold; before open().
  void set_attributes(unsigned bits) { attributes_ = bits & carries(); }
  unsigned attributes() const { return attributes_; }

 protected:
  // Each returns mt_status_writefailed, keeping the first reason given.
  int fail_errno(int err);
  int fail(const std::string& why);
  // Commits the file, or abandons it when a write failed before.
  int commit(bool failed);
  outputfile out_;
  std::string failure_;
  int failure_errno_ = 0;
  unsigned attributes_ = 0;
};

// PLY, binary little-endian unless ascii.
class ply_meshwriter : public indexed_meshwriter {
 public:
  explicit ply_meshwriter(bool ascii) : ascii_(ascii) {}
  ~ply_meshwriter() override { abandon(); }
  int open(const char* path) override;
  unsigned carries() const override { return mt_attr_color | mt_attr_normals; }
  int put_vertices(const float* xyz, long n) override;
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override;
  void abandon() override;

 private:
  bool ascii_;
  scratchfile vspool_, fspool_;
  long nvertices_ = 0, nfaces_ = 0;
  bool failed_ = false;
  std::vector<char> buf_;
};

class obj_meshwriter : public indexed_meshwriter {
 public:
  ~obj_meshwriter() override { abandon(); }
  int open(const char* path) override;
  unsigned carries() const override { return mt_attr_color | mt_attr_normals; }
  int put_vertices(const float* xyz, long n) override;
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override;
  void abandon() override;

 private:
  scratchfile fspool_;
  long nvertices_ = 0;
  bool failed_ = false;
  std::vector<char> buf_;
};

class threemf_meshwriter : public indexed_meshwriter {
 public:
  ~threemf_meshwriter() override { abandon(); }
  int open(const char* path) override;
  // Colours as a colour group of per-vertex triangle colours.
  unsigned carries() const override { return mt_attr_color; }
  int put_vertices(const float* xyz, long n) override;
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override;
  void abandon() override;

 private:
  int write_package(std::FILE* package);
  std::vector<float> vertices_;
  std::vector<uint32_t> faces_;
  std::vector<unsigned char> rgb_;
};

// The writer of an indexed format (PLY, OBJ, 3MF, GLB, the page); null for
// the STL formats.
std::unique_ptr<indexed_meshwriter> mt_make_indexed_writer(mt_meshformat f, bool ascii);

// Turns an indexed mesh back into a triangle soup for a trianglesink (the
// STL writers), face by face in order. Keeps every vertex, since a face may
// refer to any vertex put before it.
class soup_meshsink : public meshsink {
 public:
  explicit soup_meshsink(trianglesink* out) : out_(out) {}
  int put_vertices(const float* xyz, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override { return out_->finish(); }
  int progress(long done, long total) override { return out_->progress(done, total); }
  mt_error sink_error() const override { return out_->sink_error(); }

 private:
  trianglesink* out_;
  std::vector<float> vertices_;
  std::vector<float> buf_;
};

}  // namespace fractallevelset
}  // namespace vyncuda
