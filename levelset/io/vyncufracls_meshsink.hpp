// Where an indexed mesh leaves a mesher: blocks of vertices and blocks of
// faces in a streaming order. Vertices are numbered from 0 in the order they
// are put; a face (three vertex numbers, counter-clockwise seen from
// outside) refers only to vertices put before it. A mesher calls
// put_vertices() and put_faces() any number of times, in any interleaving
// that keeps that rule, then finish() once.
//
// The writers of formats whose header states the counts (PLY) keep what
// they are given in unlinked scratch files and write the header at
// finish(), so a mesher never has to count first.
//
// Vertices may carry attributes (a colour, a unit normal) beside their
// positions: put_vertices_with() hands them on. A sink that carries none
// keeps the default, which passes the positions alone, so the filters of the
// chain before the stage that adds them (simplification and the like) and
// sinks that only watch need not know of them. Which writer carries what:
// PLY (colour and normals), OBJ (both), glTF (both), 3MF (colour);
// the binary and ASCII STL neither.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vyncufracls_error.hpp"
#include "vyncufracls_outputpaths.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_sinkbag.hpp"
#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

// Per-vertex attributes beside the positions of put_vertices_with(); either
// may be null.
struct mt_vertex_attributes {
  const unsigned char* rgb = nullptr;  // 3 bytes (sRGB red, green, blue) per vertex
  const float* normals = nullptr;      // 3 floats per vertex, unit length
};

// Which attributes a writer is asked to write (bits).
enum mt_vertex_attribute_bits : unsigned {
  mt_attr_color = 1u,
  mt_attr_normals = 2u,
};

class meshsink {
 public:
  virtual ~meshsink() = default;
  // The next n vertices, 3 floats (x, y, z) each. mt_status_success to go
  // on; a negative status asks the mesher to stop, and it returns that.
  virtual int put_vertices(const float* xyz, long n) = 0;
  // The same with attributes; the default drops them.
  virtual int put_vertices_with(const float* xyz, const mt_vertex_attributes& attributes, long n) {
    (void)attributes;
    return put_vertices(xyz, n);
  }
  // The next n faces, 3 vertex numbers each. As put_vertices().
  virtual int put_faces(const uint32_t* indices, long n) = 0;
  // No more vertices or faces follow. mt_status_success or a negative status.
  virtual int finish() = 0;
  // How far the mesher is, with the meaning trianglesink::progress has: done
  // of total units, from the thread that puts, in increasing order, at least
  // once at the end; a negative status stops the mesher.
  virtual int progress(long done, long total) {
    (void)done;
    (void)total;
    return mt_status_success;
  }
  // Why the sink refused, as trianglesink::sink_error() says.
  virtual mt_error sink_error() const { return mt_ok(); }
};

// Keeps the whole mesh in memory; for tests and for callers that need it
// at once. The bag of the triangle sink (bag_trianglesink) is its twin: both
// are a sink_bag. A block that cannot be kept is refused with
// mt_status_nomemory, and the mesher stops.
class bag_meshsink : public meshsink, public sink_bag {
 public:
  int put_vertices(const float* xyz, long n) override { return append(vertices, xyz, 3 * n); }
  // Keeps the attributes too, each from the first block that has it.
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override {
    if (a.rgb != nullptr) {
      const int kept = append(rgb, a.rgb, 3 * n);
      if (kept < 0) return kept;
    }
    if (a.normals != nullptr) {
      const int kept = append(normals, a.normals, 3 * n);
      if (kept < 0) return kept;
    }
    return put_vertices(xyz, n);
  }
  int put_faces(const uint32_t* indices, long n) override { return append(faces, indices, 3 * n); }
  int finish() override { return bag_finish(); }
  int progress(long d, long t) override { return bag_progress(d, t); }
  long nvertices() const { return static_cast<long>(vertices.size() / 3); }
  long nfaces() const { return static_cast<long>(faces.size() / 3); }

  std::vector<float> vertices;  // 3 per vertex
  std::vector<uint32_t> faces;  // 3 per face
  std::vector<unsigned char> rgb;  // 3 per vertex, when the vertices came with colours
  std::vector<float> normals;      // 3 per vertex, when they came with normals
};

// A scratch file nobody else can see: created in a given folder (the
// target's, so the data stays on the disk it is going to) or, failing that,
// in the system's temporary folder, and unlinked at once, so it vanishes
// with the process however the run ends.
class scratchfile {
 public:
  scratchfile() = default;
  ~scratchfile();
  scratchfile(const scratchfile&) = delete;
  scratchfile& operator=(const scratchfile&) = delete;

  // mt_status_success or mt_status_writefailed.
  int open(const std::string& folder);
  bool write(const void* data, size_t nbytes);
  // Appends everything written so far to out. False on a failed read or write.
  bool copy_to(std::FILE* out);
  std::FILE* stream() const { return fp_; }

 private:
  std::FILE* fp_ = nullptr;
};

// The system's temporary folder: $TMPDIR when it names a folder, else /tmp.
std::string mt_temporary_folder();

// Where a writer keeps its scratch files for the open file out: beside the
// file it replaces (the data stays on the disk it is going to), or, when
// out is written in place (a device, a FIFO, /dev/stdout), the temporary
// folder: /dev is no place for a mesh's worth of scratch data.
std::string mt_scratch_folder_for(const outputfile& out);

}  // namespace fractallevelset
}  // namespace vyncuda
