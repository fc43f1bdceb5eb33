// glTF 2.0 binary (.glb) and the viewer page that embeds one.
//
// GLB: one mesh of one primitive: POSITION (float, with min and max),
// optional NORMAL (float) and COLOR_0 (unsigned bytes, normalised, RGBA with
// opaque alpha: a 4-byte element, as vertex attributes must be aligned to 4),
// and 32-bit indices. glTF's unit is the metre; the tool's coordinates are
// taken as millimetres, as in 3MF, so positions are written times 0.001 and
// --size-mm gives a model of that size. The JSON chunk states every count,
// length and bound, so the writer streams: each attribute goes to an
// unlinked scratch file as it comes (the memory is a block's buffer), and
// finish() writes the header, the JSON and the scratch files in turn. An
// empty mesh gives a file with an empty scene.
//
// Viewer page: one HTML file that opens offline: three.js with its GLTFLoader
// and OrbitControls (Debian's libjs-three, read from the system at run
// time) inlined, the GLB embedded in base64, orbit controls, the vertex
// colours, a scale bar in millimetres and the run's parameters. The page
// holds the model in memory twice over in the browser (the base64 text and
// the decoded buffers), so it refuses models above mt_viewer_max_glb_bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_outputfile.hpp"

namespace vyncuda {
namespace fractallevelset {

// Where the page's scripts are read from.
extern const char mt_three_js_dir[];
// True when every script the page inlines is readable; else false with the
// first missing path.
bool mt_viewer_scripts_found(std::string* missing = nullptr);

// The largest model a page embeds: 64 MiB of GLB, about 85 MiB of page.
constexpr long mt_viewer_max_glb_bytes = 64L << 20;

// The GLB's parts as they come, and the file at the end.
class glb_builder {
 public:
  // mt_status_success or mt_status_writefailed (scratch files in folder).
  int open(const std::string& folder, unsigned attributes);
  int put_vertices(const float* xyz, const mt_vertex_attributes& a, long n);
  int put_faces(const uint32_t* indices, long n);
  // The size of the GLB if it were finished now.
  long glb_bytes() const;
  // The bytes of the attributes and indices put so far, faces or not.
  long payload_bytes() const;
  // Writes the whole GLB to out; false on a failed read or write.
  bool write_to(std::FILE* out);
  long nvertices() const { return nvertices_; }
  long nfaces() const { return nfaces_; }

 private:
  std::string json() const;

  unsigned attributes_ = 0;
  scratchfile positions_, normals_, colours_, indices_;
  long nvertices_ = 0, nfaces_ = 0;
  float lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
  std::vector<char> buf_;
  bool failed_ = false;
};

class glb_meshwriter : public indexed_meshwriter {
 public:
  ~glb_meshwriter() override { abandon(); }
  int open(const char* path) override;
  unsigned carries() const override { return mt_attr_color | mt_attr_normals; }
  int put_vertices(const float* xyz, long n) override;
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override;
  void abandon() override;

 private:
  glb_builder glb_;  // the file is the base's out_
  bool failed_ = false;
};

// The viewer page. finish() returns mt_status_toolarge, writing nothing,
// when the model passes mt_viewer_max_glb_bytes (the run stops at the first
// block that passes it).
class html_meshwriter : public indexed_meshwriter {
 public:
  ~html_meshwriter() override { abandon(); }
  // Lines of the run's parameters the page shows (name, value), before open().
  void set_parameters(std::vector<std::pair<std::string, std::string>> p) { parameters_ = std::move(p); }
  const std::vector<std::pair<std::string, std::string>>& parameters() const { return parameters_; }
  int open(const char* path) override;
  unsigned carries() const override { return mt_attr_color | mt_attr_normals; }
  int put_vertices(const float* xyz, long n) override;
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override;
  void abandon() override;
  // The model's size when it was refused as too large; 0 otherwise.
  long refused_bytes() const { return refused_bytes_; }

 private:
  int check_size();

  glb_builder glb_;  // the file is the base's out_
  std::vector<std::pair<std::string, std::string>> parameters_;
  bool failed_ = false;
  long refused_bytes_ = 0;
};

// The page around the GLB read from glb (from its current position to its
// end); false on a failed read or write, or when a script is missing.
bool mt_write_viewer_page(std::FILE* out, std::FILE* glb,
                          const std::vector<std::pair<std::string, std::string>>& parameters);

}  // namespace fractallevelset
}  // namespace vyncuda
