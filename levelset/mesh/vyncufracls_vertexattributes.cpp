#include "vyncufracls_vertexattributes.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cuvec3f.hpp"
#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_orbit.hpp"
#include "vyncufracls_orbit_rows.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Nine stops of each map, at 0, 1/8, ..., 1, interpolated linearly between.
// viridis and magma are perceptually uniform; the grey ramp stays off black
// and white so that shading still shows at either end.
const unsigned char kViridis[9][3] = {{68, 1, 84},    {70, 50, 126},  {59, 82, 139},  {44, 114, 142}, {33, 145, 140},
                                      {40, 174, 128}, {94, 201, 98},  {173, 220, 48}, {253, 231, 37}};
const unsigned char kMagma[9][3] = {{0, 0, 4},       {28, 16, 68},   {79, 18, 123},   {129, 37, 129}, {181, 54, 122},
                                    {229, 80, 100},  {251, 135, 97}, {254, 194, 135}, {252, 253, 191}};

// Vertices a worker takes at a time.
constexpr long kBlock = 256;
// Vertices (and faces) handed on per call at finish().
constexpr long kEmit = 65536;

}  // namespace

const char* mt_color_mode_name(mt_color_mode m) {
  switch (m) {
    case mt_color_trap: return "trap";
    case mt_color_escape: return "escape";
    case mt_color_height: return "height";
    default: return "none";
  }
}

bool mt_color_mode_parse(const char* s, mt_color_mode& m) {
  for (mt_color_mode c : {mt_color_none, mt_color_trap, mt_color_escape, mt_color_height}) {
    if (std::strcmp(s, mt_color_mode_name(c)) == 0) {
      m = c;
      return true;
    }
  }
  return false;
}

const char* mt_palette_name(mt_palette p) {
  switch (p) {
    case mt_palette_magma: return "magma";
    case mt_palette_grey: return "grey";
    default: return "viridis";
  }
}

bool mt_palette_parse(const char* s, mt_palette& p) {
  for (mt_palette c : {mt_palette_viridis, mt_palette_magma, mt_palette_grey}) {
    if (std::strcmp(s, mt_palette_name(c)) == 0) {
      p = c;
      return true;
    }
  }
  return false;
}

void mt_palette_rgb(mt_palette p, float t, unsigned char rgb[3]) {
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  if (p == mt_palette_grey) {
    const unsigned char g = static_cast<unsigned char>(24.0f + 216.0f * t + 0.5f);
    rgb[0] = rgb[1] = rgb[2] = g;
    return;
  }
  const unsigned char(*table)[3] = p == mt_palette_magma ? kMagma : kViridis;
  const float x = t * 8.0f;
  const int i = std::min(7, static_cast<int>(x));
  const float f = x - static_cast<float>(i);
  for (int k = 0; k < 3; k++) {
    const float a = table[i][k], b = table[i + 1][k];
    rgb[k] = static_cast<unsigned char>(a + (b - a) * f + 0.5f);
  }
}

void mt_vertex_values(const mt_attribute_options& o, const float* xyz, long n, float* out, util::workerpool& pool) {
  if (n <= 0 || o.color == mt_color_none) return;
  const float inv = o.scale != 0.0f ? 1.0f / o.scale : 1.0f;
  if (o.color == mt_color_height) {
    for (long v = 0; v < n; v++) out[v] = xyz[3 * v + o.axis] * inv;
    return;
  }
  // Each vertex's orbit is independent: workers take blocks in turn, and
  // the values do not depend on which worker computed them. With AVX2 (the
  // field's own choice) 16 orbits run at once, with the scalar loop's bits.
  const field_isa isa = field_isa_current();
  const bool lanes = (isa == field_isa_avx2 || isa == field_isa_avx512) && o.field.fractaliter >= 1;
  std::atomic<long> next{0};
  pool.run([&](int) {
    float x[kBlock], y[kBlock], z[kBlock], trap[kBlock], radius[kBlock];
    int step[kBlock];
    for (;;) {
      const long b = next.fetch_add(kBlock);
      if (b >= n) return;
      const long e = std::min(n, b + kBlock);
      if (lanes) {
        const int m = static_cast<int>(e - b);
        for (int k = 0; k < m; k++) {
          x[k] = xyz[3 * (b + k)] * inv;
          y[k] = xyz[3 * (b + k) + 1] * inv;
          z[k] = xyz[3 * (b + k) + 2] * inv;
        }
#if defined(VYN_FIELD_X86)
        const float c[3] = {o.field.juliaconst.x, o.field.juliaconst.y, o.field.juliaconst.z};
        mt_orbit_rows_avx2(x, y, z, m, o.field.fractaliter, o.field.freezethresh, o.field.power,
                           o.field.julia ? c : nullptr, trap, step, radius);
#endif
        for (int k = 0; k < m; k++) {
          if (o.color == mt_color_trap)
            out[b + k] = trap[k];
          else
            out[b + k] = step[k] < o.field.fractaliter ? mt_orbit_escape_count(step[k], radius[k], o.field)
                                                       : static_cast<float>(o.field.fractaliter);
        }
        continue;
      }
      for (long v = b; v < e; v++) {
        const cuvec3f p(xyz[3 * v] * inv, xyz[3 * v + 1] * inv, xyz[3 * v + 2] * inv);
        const mt_orbit_data d = mt_orbit(p, o.field);
        out[v] = o.color == mt_color_trap ? d.trap : d.escape;
      }
    }
  });
}

attribute_meshsink::attribute_meshsink(meshsink* next, const mt_attribute_options& o, util::workerpool& pool)
    : next_(next), o_(o), pool_(pool), lo_(o.lo), hi_(o.hi) {
  if (!o_.range_given) {
    lo_ = 1.0f;
    hi_ = 0.0f;
  }
}

unsigned attribute_meshsink::attributes() const {
  return (o_.color != mt_color_none ? mt_attr_color : 0u) | (o_.normals ? mt_attr_normals : 0u);
}

void attribute_meshsink::colours(const float* values, long n, std::vector<unsigned char>& rgb) const {
  rgb.resize(static_cast<size_t>(3 * n));
  const float width = hi_ - lo_;
  for (long v = 0; v < n; v++) {
    // An empty range (every value the same) gives the map's middle.
    const float t = width > 0.0f ? (values[v] - lo_) / width : 0.5f;
    mt_palette_rgb(o_.palette, t, &rgb[3 * v]);
  }
}

int attribute_meshsink::put_vertices(const float* xyz, long n) {
  if (nvertices_ == 0 && !holding() && o_.color != mt_color_none && on_range) on_range(lo_, hi_);
  if (n <= 0) return mt_status_success;
  block_values_.resize(static_cast<size_t>(n));
  mt_vertex_values(o_, xyz, n, block_values_.data(), pool_);
  nvertices_ += n;
  if (!holding()) {
    if (o_.color == mt_color_none) return next_->put_vertices(xyz, n);
    colours(block_values_.data(), n, block_rgb_);
    mt_vertex_attributes a;
    a.rgb = block_rgb_.data();
    return next_->put_vertices_with(xyz, a, n);
  }
  xyz_.insert(xyz_.end(), xyz, xyz + 3 * n);
  if (o_.color != mt_color_none) values_.insert(values_.end(), block_values_.begin(), block_values_.end());
  if (o_.normals) normals_.resize(xyz_.size(), 0.0f);
  return mt_status_success;
}

int attribute_meshsink::put_faces(const uint32_t* idx, long n) {
  if (n <= 0) return mt_status_success;
  if (!holding()) return next_->put_faces(idx, n);
  if (!faces_open_) {
    if (faces_.open(o_.scratch_folder) < 0) return mt_status_writefailed;
    faces_open_ = true;
  }
  if (o_.normals) {
    for (long f = 0; f < n; f++) {
      const uint32_t* t = idx + 3 * f;
      const float* a = &xyz_[3 * size_t{t[0]}];
      const float* b = &xyz_[3 * size_t{t[1]}];
      const float* c = &xyz_[3 * size_t{t[2]}];
      const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      // Twice the face's area along its normal: the area weighting.
      const float w[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
      for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) normals_[3 * size_t{t[k]} + j] += w[j];
    }
  }
  nfaces_ += n;
  return faces_.write(idx, sizeof(uint32_t) * 3 * static_cast<size_t>(n)) ? mt_status_success
                                                                            : mt_status_writefailed;
}

void attribute_meshsink::mesh_range() {
  // The 1st to the 99th percentile of the finite values: a few vertices in
  // thin spikes reach far beyond the rest, and the full range would leave
  // the bulk of the mesh in one colour. When those two are equal, the full
  // range.
  std::vector<float> v;
  v.reserve(values_.size());
  for (float x : values_)
    if (std::isfinite(x)) v.push_back(x);
  if (v.empty()) return;
  const auto lo = std::minmax_element(v.begin(), v.end());
  const float full_lo = *lo.first, full_hi = *lo.second;
  const size_t a = v.size() / 100, b = v.size() - 1 - v.size() / 100;
  std::nth_element(v.begin(), v.begin() + a, v.end());
  lo_ = v[a];
  std::nth_element(v.begin(), v.begin() + b, v.end());
  hi_ = v[b];
  if (!(hi_ > lo_)) {
    lo_ = full_lo;
    hi_ = full_hi;
  }
}

int attribute_meshsink::finish() {
  if (holding()) {
    if (o_.color != mt_color_none && !o_.range_given) mesh_range();
    const long nv = static_cast<long>(xyz_.size() / 3);
    if (o_.normals) {
      for (long v = 0; v < nv; v++) {
        float* m = &normals_[3 * v];
        const double len = std::sqrt(double{m[0]} * m[0] + double{m[1]} * m[1] + double{m[2]} * m[2]);
        if (len > 0.0 && std::isfinite(len)) {
          for (int k = 0; k < 3; k++) m[k] = static_cast<float>(m[k] / len);
        } else {
          // Only faces of no area meet here: any unit vector will do.
          m[0] = 0.0f;
          m[1] = 1.0f;
          m[2] = 0.0f;
        }
      }
    }
    if (o_.color != mt_color_none && on_range) on_range(lo_, hi_);
    for (long b = 0; b < nv; b += kEmit) {
      const long n = std::min(kEmit, nv - b);
      mt_vertex_attributes a;
      if (o_.color != mt_color_none) {
        colours(&values_[b], n, block_rgb_);
        a.rgb = block_rgb_.data();
      }
      if (o_.normals) a.normals = &normals_[3 * b];
      const int st = next_->put_vertices_with(&xyz_[3 * b], a, n);
      if (st < 0) return st;
    }
    std::vector<float>().swap(xyz_);
    std::vector<float>().swap(values_);
    std::vector<float>().swap(normals_);
    if (nfaces_ > 0) {
      std::FILE* fp = faces_.stream();
      if (std::fflush(fp) != 0 || std::fseek(fp, 0, SEEK_SET) != 0) return mt_status_writefailed;
      std::vector<uint32_t> buf(static_cast<size_t>(3 * kEmit));
      for (long done = 0; done < nfaces_;) {
        const long n = std::min(kEmit, nfaces_ - done);
        if (std::fread(buf.data(), sizeof(uint32_t) * 3, static_cast<size_t>(n), fp) != static_cast<size_t>(n))
          return mt_status_writefailed;
        const int st = next_->put_faces(buf.data(), n);
        if (st < 0) return st;
        done += n;
      }
    }
  }
  return next_->finish();
}

mt_error mt_mesh_indexed_with_attributes(const marchingtet_pars& pars, const mt_indexed_options& options,
                                         const mt_attribute_options& attributes, meshsink& sink) {
  if (attributes.color == mt_color_none && !attributes.normals) return mt_mesh_indexed(pars, options, sink);
  util::workerpool pool(options.nthreads);
  mt_attribute_options a = attributes;
  a.scale = options.scale;
  a.field = pars.functionpars;
  attribute_meshsink stage(&sink, a, pool);
  return mt_mesh_indexed(pars, options, stage);
}

}  // namespace fractallevelset
}  // namespace vyncuda
