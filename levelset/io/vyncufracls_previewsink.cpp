#include "vyncufracls_previewsink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vyncuda {
namespace fractallevelset {

namespace {

// The viewer: 45 degrees from the -y side towards +x, 30 degrees up.
constexpr float kAzimuth = 0.785398163f;
constexpr float kElevation = 0.523598776f;
// Part of the picture left empty on every side.
constexpr float kMargin = 0.04f;
// Light from the upper left, in the viewer's frame (right, up, toward).
constexpr float kLight[3] = {-0.45f, 0.55f, 0.70f};
constexpr float kAmbient = 0.18f;
// The mesh's colour at full light.
constexpr float kBase[3] = {236.0f, 178.0f, 104.0f};
// Barycentric weight below 0 still counted as inside.
constexpr float kSlack = 1e-5f;
// Floats the drawing may lag behind the mesher before put() waits.
constexpr size_t kMaxQueuedFloats = size_t(1) << 24;

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void normalize3(float v[3]) {
  const float n = std::sqrt(dot3(v, v));
  if (n > 0.0f)
    for (int k = 0; k < 3; k++) v[k] /= n;
}

}  // namespace

preview_view::preview_view(const float lo[3], const float hi[3], int size_) : size(size_) {
  for (int k = 0; k < 3; k++) center[k] = 0.5f * (lo[k] + hi[k]);
  toward[0] = std::cos(kElevation) * std::sin(kAzimuth);
  toward[1] = -std::cos(kElevation) * std::cos(kAzimuth);
  toward[2] = std::sin(kElevation);
  // right = z x toward, up = toward x right.
  right[0] = -toward[1];
  right[1] = toward[0];
  right[2] = 0.0f;
  normalize3(right);
  up[0] = toward[1] * right[2] - toward[2] * right[1];
  up[1] = toward[2] * right[0] - toward[0] * right[2];
  up[2] = toward[0] * right[1] - toward[1] * right[0];
  normalize3(up);
  float extent = 0.0f;
  for (int c = 0; c < 8; c++) {
    const float p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    const float d[3] = {p[0] - center[0], p[1] - center[1], p[2] - center[2]};
    extent = std::max(extent, std::max(std::fabs(dot3(d, right)), std::fabs(dot3(d, up))));
  }
  scale = extent > 0.0f && std::isfinite(extent) ? 0.5f * size * (1.0f - 2.0f * kMargin) / extent : 1.0f;
}

void preview_view::project(const float p[3], float& col, float& row, float& depth) const {
  const float d[3] = {p[0] - center[0], p[1] - center[1], p[2] - center[2]};
  col = 0.5f * size + scale * dot3(d, right);
  row = 0.5f * size - scale * dot3(d, up);
  depth = dot3(d, toward);
}

preview_canvas::preview_canvas(const float lo[3], const float hi[3], int size)
    : view_(lo, hi, size),
      depth_(static_cast<size_t>(size) * size, -std::numeric_limits<float>::infinity()),
      shade_(static_cast<size_t>(size) * size, 0.0f),
      piece_(static_cast<size_t>(size) * size, std::numeric_limits<int>::max()) {
  for (int k = 0; k < 3; k++)
    light_[k] = kLight[0] * view_.right[k] + kLight[1] * view_.up[k] + kLight[2] * view_.toward[k];
  normalize3(light_);
}

void preview_canvas::draw(const float* triangles, long n) { draw(triangles, n, nullptr); }

void preview_canvas::draw(const float* triangles, long n, const unsigned char* rgb) {
  const int size = view_.size;
  if (rgb != nullptr && colour_.empty()) {
    // Pixels drawn before in the mesh's one colour keep it.
    colour_.resize(3 * depth_.size());
    for (size_t p = 0; p < depth_.size(); p++)
      for (int k = 0; k < 3; k++) colour_[3 * p + k] = static_cast<unsigned char>(kBase[k]);
  }
  for (long t = 0; t < n; t++) {
    const float* v = triangles + 9 * t;
    float x[3], y[3], z[3];
    bool finite = true;
    for (int k = 0; k < 3; k++) {
      view_.project(v + 3 * k, x[k], y[k], z[k]);
      finite = finite && std::isfinite(x[k]) && std::isfinite(y[k]) && std::isfinite(z[k]);
    }
    if (!finite) continue;
    const float area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0.0f) continue;
    // Pixel centres i + 0.5 inside the triangle's bounding box.
    const int i0 = std::max(0, static_cast<int>(std::ceil(std::min({x[0], x[1], x[2]}) - 0.5f)));
    const int i1 = std::min(size - 1, static_cast<int>(std::floor(std::max({x[0], x[1], x[2]}) - 0.5f)));
    const int j0 = std::max(0, static_cast<int>(std::ceil(std::min({y[0], y[1], y[2]}) - 0.5f)));
    const int j1 = std::min(size - 1, static_cast<int>(std::floor(std::max({y[0], y[1], y[2]}) - 0.5f)));
    if (i0 > i1 || j0 > j1) continue;
    // Two-sided flat shading: the mesher's orientation does not matter here.
    const float e1[3] = {v[3] - v[0], v[4] - v[1], v[5] - v[2]};
    const float e2[3] = {v[6] - v[0], v[7] - v[1], v[8] - v[2]};
    float nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    normalize3(nrm);
    const float shade = kAmbient + (1.0f - kAmbient) * std::min(1.0f, std::fabs(dot3(nrm, light_)));
    const float inv = 1.0f / area;
    for (int j = j0; j <= j1; j++) {
      const float py = j + 0.5f;
      for (int i = i0; i <= i1; i++) {
        const float px = i + 0.5f;
        // Barycentric weights, each of the sign of the area inside.
        const float w0 = ((x[2] - x[1]) * (py - y[1]) - (y[2] - y[1]) * (px - x[1])) * inv;
        const float w1 = ((x[0] - x[2]) * (py - y[2]) - (y[0] - y[2]) * (px - x[2])) * inv;
        const float w2 = 1.0f - w0 - w1;
        // A little slack, so that rounding leaves no hairline between two
        // triangles sharing an edge.
        if (w0 < -kSlack || w1 < -kSlack || w2 < -kSlack) continue;
        const float d = w0 * z[0] + w1 * z[1] + w2 * z[2];
        const size_t at = static_cast<size_t>(j) * size + i;
        if (d > depth_[at]) {
          depth_[at] = d;
          shade_[at] = shade;
          piece_[at] = piece_now_;
          if (!colour_.empty())
            for (int k = 0; k < 3; k++)
              colour_[3 * at + k] = rgb != nullptr ? rgb[3 * t + k] : static_cast<unsigned char>(kBase[k]);
        }
      }
    }
  }
}

std::vector<preview_pixel> preview_canvas::pixels() const {
  std::vector<preview_pixel> out(depth_.size());
  for (size_t p = 0; p < out.size(); p++) out[p] = preview_pixel{depth_[p], shade_[p], piece_[p]};
  return out;
}

void preview_canvas::set_pixels(const std::vector<preview_pixel>& pixels) {
  const size_t n = std::min(pixels.size(), depth_.size());
  for (size_t p = 0; p < n; p++) {
    depth_[p] = pixels[p].depth;
    shade_[p] = pixels[p].shade;
    piece_[p] = pixels[p].piece;
  }
}

std::vector<unsigned char> preview_canvas::rgb() const {
  const int size = view_.size;
  const float none = -std::numeric_limits<float>::infinity();
  float light[3] = {kLight[0], kLight[1], kLight[2]};
  normalize3(light);
  // The slope of the depth along one axis at a pixel, from its drawn
  // neighbours a (before) and b (after); false when neither is drawn.
  auto slope = [none](float before, float here, float after, float& out) {
    if (before > none && after > none) {
      out = 0.5f * (after - before);
    } else if (after > none) {
      out = after - here;
    } else if (before > none) {
      out = here - before;
    } else {
      return false;
    }
    return true;
  };
  std::vector<unsigned char> out(static_cast<size_t>(3) * size * size);
  for (int j = 0; j < size; j++) {
    for (int i = 0; i < size; i++) {
      const size_t p = static_cast<size_t>(j) * size + i;
      unsigned char* px = &out[3 * p];
      const float d = depth_[p];
      if (!(d > none)) {
        for (int k = 0; k < 3; k++) px[k] = preview_background[k];
        continue;
      }
      // A mesh of triangles smaller than a pixel has facet normals that
      // flicker from pixel to pixel: the surface's normal is taken from the
      // z-buffer instead (in the viewer's frame, depth per pixel times the
      // scale), and the facet's own light only where a pixel stands alone.
      float sx = 0.0f, sy = 0.0f;
      const bool hx = slope(i > 0 ? depth_[p - 1] : none, d, i + 1 < size ? depth_[p + 1] : none, sx);
      const bool hy = slope(j > 0 ? depth_[p - size] : none, d, j + 1 < size ? depth_[p + size] : none, sy);
      float shade = shade_[p];
      if (hx && hy) {
        // Rows grow downward, so up is minus the row direction.
        float n[3] = {-sx * view_.scale, sy * view_.scale, 1.0f};
        normalize3(n);
        shade = kAmbient + (1.0f - kAmbient) * std::max(0.0f, dot3(n, light));
      }
      if (colour_.empty()) {
        for (int k = 0; k < 3; k++) px[k] = static_cast<unsigned char>(kBase[k] * shade + 0.5f);
      } else {
        for (int k = 0; k < 3; k++)
          px[k] = static_cast<unsigned char>(std::min(255.0f, colour_[3 * p + k] * shade + 0.5f));
      }
    }
  }
  return out;
}

int colour_preview_meshsink::put_vertices(const float* xyz, long n) {
  return put_vertices_with(xyz, mt_vertex_attributes(), n);
}

int colour_preview_meshsink::put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) {
  xyz_.insert(xyz_.end(), xyz, xyz + 3 * n);
  if (a.rgb != nullptr) {
    rgb_.insert(rgb_.end(), a.rgb, a.rgb + 3 * n);
  } else {
    for (long v = 0; v < n; v++)
      for (int k = 0; k < 3; k++) rgb_.push_back(static_cast<unsigned char>(kBase[k]));
  }
  return mt_status_success;
}

int colour_preview_meshsink::put_faces(const uint32_t* idx, long n) {
  tri_.resize(static_cast<size_t>(9 * n));
  tri_rgb_.resize(static_cast<size_t>(3 * n));
  for (long f = 0; f < n; f++) {
    int sum[3] = {0, 0, 0};
    for (int c = 0; c < 3; c++) {
      const size_t v = idx[3 * f + c];
      for (int k = 0; k < 3; k++) {
        tri_[9 * f + 3 * c + k] = xyz_[3 * v + k];
        sum[k] += rgb_[3 * v + k];
      }
    }
    for (int k = 0; k < 3; k++) tri_rgb_[3 * f + k] = static_cast<unsigned char>((sum[k] + 1) / 3);
  }
  canvas_.draw(tri_.data(), n, tri_rgb_.data());
  return mt_status_success;
}

preview_trianglesink::preview_trianglesink(const float lo[3], const float hi[3], int size)
    : canvas_(lo, hi, size) {
  drawer_ = std::thread(&preview_trianglesink::draw_tf, this);
}

preview_trianglesink::~preview_trianglesink() { stop(); }

void preview_trianglesink::draw_tf() {
  for (;;) {
    std::vector<float> block;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    canvas_.draw(block.data(), static_cast<long>(block.size() / 9));
    std::lock_guard<std::mutex> lock(mutex_);
    queued_floats_ -= block.size();
    block.clear();
    spare_.push_back(std::move(block));
    changed_.notify_all();
  }
}

int preview_trianglesink::put(const float* triangles, long ntriangles) {
  if (ntriangles <= 0) return mt_status_success;
  const size_t nfloats = static_cast<size_t>(9) * ntriangles;
  std::vector<float> block;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closing_) return mt_status_success;
    // Bounded: the mesher waits rather than the copies piling up.
    changed_.wait(lock, [this] { return queued_floats_ < kMaxQueuedFloats; });
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  block.assign(triangles, triangles + nfloats);
  std::lock_guard<std::mutex> lock(mutex_);
  queued_floats_ += nfloats;
  queue_.push_back(std::move(block));
  changed_.notify_all();
  return mt_status_success;
}

void preview_trianglesink::set_piece(int piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queued_floats_ == 0 || closing_; });
  canvas_.set_piece(piece);
}

int preview_trianglesink::finish() {
  stop();
  return mt_status_success;
}

void preview_trianglesink::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  if (drawer_.joinable()) drawer_.join();
}

}  // namespace fractallevelset
}  // namespace vyncuda
