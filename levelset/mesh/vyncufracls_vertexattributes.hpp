// The last stage of the welded chain before the writer: gives every vertex a
// colour (from its own point's orbit, or a coordinate, through a colour map)
// and a unit normal, and hands them on with put_vertices_with(). Earlier
// stages (simplification and the other filters) see plain vertices.
//
// Normals are area-weighted face normals: the sum over the faces around a
// vertex of (p1 - p0) x (p2 - p0), normalised. The faces are wound outward,
// so these normals point out of the solid wherever the faces do, and they
// cost a cross product per face. The field's own gradient would need six
// more full orbits per vertex near the surface, and the escape-time field
// jumps there (an orbit that escapes one step earlier is worth the escape
// radius), so its central differences point anywhere across such a jump.
//
// A vertex's normal is known only once every face around it has come, and
// the range of the colour values (unless --color-range gives it) only once
// every vertex has (the mesh's own range is that of its 1st to 99th
// percentile, so that a few far vertices do not leave the rest in one
// colour): in those cases the stage keeps the positions and values
// (16 bytes a vertex, 28 with normals) and spools the faces to an unlinked
// scratch file, then at finish() hands on every vertex with its attributes
// and then every face, in the order they came. That order is one the mesh
// sink allows, and it is the order the writers lay the file out in, so the
// bytes are those of a streaming run. With a given range and no normals
// every block goes straight through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

enum mt_color_mode {
  mt_color_none = 0,
  mt_color_trap = 1,    // the orbit's smallest radius
  mt_color_escape = 2,  // the smooth escape count
  mt_color_height = 3,  // one coordinate of the point
};

enum mt_palette {
  mt_palette_viridis = 0,
  mt_palette_magma = 1,
  mt_palette_grey = 2,
};

// "none", "trap", "escape", "height"; and back (false for any other text).
const char* mt_color_mode_name(mt_color_mode m);
bool mt_color_mode_parse(const char* s, mt_color_mode& m);
// "viridis", "magma", "grey"; and back.
const char* mt_palette_name(mt_palette p);
bool mt_palette_parse(const char* s, mt_palette& p);

// The colour of t in [0, 1] (clamped; NaN counts as 0) on the map, 3 bytes.
void mt_palette_rgb(mt_palette p, float t, unsigned char rgb[3]);

struct mt_attribute_options {
  mt_color_mode color = mt_color_none;
  int axis = 1;  // height: 0 x, 1 y, 2 z
  mt_palette palette = mt_palette_viridis;
  bool range_given = false;
  float lo = 0.0f, hi = 1.0f;  // the values mapped to the map's ends, when given
  bool normals = false;
  // The mesher's scale: the field's point of a vertex is its position / scale.
  float scale = 1.0f;
  main_functionpars field{};
  std::string scratch_folder = ".";  // where the faces wait, when they must
};

// The value a vertex is coloured by, for each of n vertices at xyz (in the
// mesher's scaled coordinates), evaluated in blocks on pool.
void mt_vertex_values(const mt_attribute_options& o, const float* xyz, long n, float* out, util::workerpool& pool);

class attribute_meshsink : public meshsink {
 public:
  attribute_meshsink(meshsink* next, const mt_attribute_options& o, util::workerpool& pool);
  int put_vertices(const float* xyz, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int progress(long done, long total) override { return next_->progress(done, total); }
  int finish() override;

  // The range the colours were mapped from (after finish() when taken from
  // the mesh); lo > hi when there was no vertex.
  float range_lo() const { return lo_; }
  float range_hi() const { return hi_; }
  // The bits of mt_vertex_attribute_bits this stage adds.
  unsigned attributes() const;
  // The scale of the positions it is given, when a stage before it scales
  // them (the printing stages' size fit); before the first vertex.
  void set_scale(float s) { o_.scale = s; }
  // Called with the range once it is known, before the first coloured
  // vertex is handed on (so a writer can state it).
  std::function<void(float lo, float hi)> on_range;

 private:
  bool holding() const { return o_.normals || (o_.color != mt_color_none && !o_.range_given); }
  void colours(const float* values, long n, std::vector<unsigned char>& rgb) const;
  void mesh_range();

  meshsink* next_;
  mt_attribute_options o_;
  util::workerpool& pool_;
  float lo_, hi_;
  std::vector<float> xyz_;       // held positions
  std::vector<float> values_;    // held values
  std::vector<float> normals_;   // accumulated face normals
  std::vector<float> block_values_;
  std::vector<unsigned char> block_rgb_;
  scratchfile faces_;
  bool faces_open_ = false;
  long nfaces_ = 0;
  long nvertices_ = 0;
};

// The welded mesh with its attributes into sink: mt_mesh_indexed through an
// attribute_meshsink on a pool of options.nthreads workers (a bag_meshsink
// keeps the colours and normals beside the vertices). For callers that
// want the arrays, such as the Python module. Success or the mesher's error.
mt_error mt_mesh_indexed_with_attributes(const marchingtet_pars& pars, const mt_indexed_options& options,
                                         const mt_attribute_options& attributes, meshsink& sink);

}  // namespace fractallevelset
}  // namespace vyncuda
