// A preview picture of a mesh, drawn from the triangles as they stream past:
// an orthographic three-quarter view of the grid's box (from the front
// right, above), a z-buffer, and one directional light on the surface whose
// normals are read from the z-buffer once all is drawn (the facets' own
// normals where a pixel has no drawn neighbours).
//
// The view is fitted to the box before the first triangle arrives, so the
// picture needs no second pass and never holds the mesh; the sink copies
// each put() and draws on a thread of its own, beside the mesher.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_trianglesink.hpp"

namespace vyncuda {
namespace fractallevelset {

// The colour of pixels no triangle covers. No shade of the mesh equals it.
constexpr unsigned char preview_background[3] = {28, 32, 40};

// Where a point of space lands in a size x size picture.
struct preview_view {
  // Fitted so that the box [lo, hi] fills the picture but for a margin.
  preview_view(const float lo[3], const float hi[3], int size);
  // Picture coordinates (col to the right, row downward, pixel (i, j)
  // covering [i, i + 1) x [j, j + 1)) and depth (larger is nearer).
  void project(const float p[3], float& col, float& row, float& depth) const;

  int size;
  float center[3];
  float right[3], up[3], toward[3];  // toward points at the viewer
  float scale;                       // pixels per unit of length
};

// One pixel of a canvas: the depth and the light of the nearest facet drawn
// there, and the piece of the drawing that facet came from.
struct preview_pixel {
  float depth;
  float shade;
  int piece;
};

// True when pixel a shows rather than b in a picture of pieces drawn in
// order: nearer, or as near and from an earlier piece (within a piece the
// first facet drawn at a depth stays). So canvases of pieces drawn apart
// combine, pixel by pixel, into the very picture of one drawing.
inline bool preview_pixel_over(const preview_pixel& a, const preview_pixel& b) {
  return a.depth > b.depth || (a.depth == b.depth && a.piece < b.piece);
}

// Draws triangles into a z-buffer and shades them.
class preview_canvas {
 public:
  preview_canvas(const float lo[3], const float hi[3], int size);
  // Draws n triangles (9 floats each); triangles with a coordinate that is
  // not finite are left out.
  void draw(const float* triangles, long n);
  // The same in colours, 3 bytes per triangle (null: the mesh's one colour).
  // Once a coloured triangle is drawn, the picture shows each pixel's colour
  // shaded by the light.
  void draw(const float* triangles, long n, const unsigned char* rgb);
  // The picture, 3 bytes a pixel, rows top to bottom.
  std::vector<unsigned char> rgb() const;
  const preview_view& view() const { return view_; }

  // The piece the triangles drawn from now on belong to (0 at first).
  void set_piece(int piece) { piece_now_ = piece; }
  // Every pixel, rows top to bottom; and the same put back (size x size of
  // them), e.g. after combining canvases with preview_pixel_over.
  std::vector<preview_pixel> pixels() const;
  void set_pixels(const std::vector<preview_pixel>& pixels);

 private:
  preview_view view_;
  float light_[3];
  std::vector<float> depth_;  // -infinity where nothing was drawn
  std::vector<float> shade_;  // light on the nearest facet, in [0, 1]
  std::vector<int> piece_;    // the piece of that facet
  std::vector<unsigned char> colour_;  // its colour, 3 bytes a pixel; empty until one is drawn
  int piece_now_ = 0;
};

// A meshsink that draws a welded mesh with its vertex colours (each face in
// the mean of its corners' colours) into a canvas, as the faces come.
class colour_preview_meshsink : public meshsink {
 public:
  colour_preview_meshsink(const float lo[3], const float hi[3], int size) : canvas_(lo, hi, size) {}
  int put_vertices(const float* xyz, long n) override;
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override;
  int put_faces(const uint32_t* indices, long n) override;
  int finish() override { return mt_status_success; }
  const preview_canvas& canvas() const { return canvas_; }

 private:
  preview_canvas canvas_;
  std::vector<float> xyz_;
  std::vector<unsigned char> rgb_;
  std::vector<float> tri_;
  std::vector<unsigned char> tri_rgb_;
};

// A trianglesink drawing into a canvas on a thread of its own. put() copies
// the triangles and returns at once unless the drawing has fallen far
// behind; finish() waits for the drawing.
class preview_trianglesink : public trianglesink {
 public:
  preview_trianglesink(const float lo[3], const float hi[3], int size);
  ~preview_trianglesink() override;
  preview_trianglesink(const preview_trianglesink&) = delete;
  preview_trianglesink& operator=(const preview_trianglesink&) = delete;

  int put(const float* triangles, long ntriangles) override;
  int finish() override;
  // Waits until everything put so far is drawn, then draws what follows as
  // the given piece (preview_canvas::set_piece).
  void set_piece(int piece);
  // After finish().
  const preview_canvas& canvas() const { return canvas_; }
  preview_canvas& canvas() { return canvas_; }

 private:
  void draw_tf();
  void stop();

  preview_canvas canvas_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> queue_;
  std::vector<std::vector<float>> spare_;
  size_t queued_floats_ = 0;
  bool closing_ = false;
  std::thread drawer_;  // last: started once everything it uses exists
};

}  // namespace fractallevelset
}  // namespace vyncuda
