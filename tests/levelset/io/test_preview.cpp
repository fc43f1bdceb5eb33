// The preview picture: the PNG writer read back by libpng, the z-buffer, and
// the object where the view puts it (drawn pixels inside the projection of
// its bounding box, background everywhere else).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/png.hpp"
#include "vyncufracls_pngwriter.hpp"
#include "vyncufracls_previewsink.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_teesink.hpp"

using namespace vyncuda::fractallevelset;
using vyntest::exists;

namespace {

bool is_background(const unsigned char* p) {
  return p[0] == preview_background[0] && p[1] == preview_background[1] && p[2] == preview_background[2];
}

// The 12 triangles of the closed box [lo, hi].
std::vector<float> box_triangles(const float lo[3], const float hi[3]) {
  auto corner = [&](int c, float* p) {
    p[0] = (c & 1) ? hi[0] : lo[0];
    p[1] = (c & 2) ? hi[1] : lo[1];
    p[2] = (c & 4) ? hi[2] : lo[2];
  };
  // Each face as two triangles of corner numbers.
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  std::vector<float> t;
  for (const auto& f : faces) {
    const int idx[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
    for (int k = 0; k < 6; k++) {
      float p[3];
      corner(idx[k], p);
      t.insert(t.end(), p, p + 3);
    }
  }
  return t;
}

// n overlapping triangles winding around the axis: each from the centre
// above to two points on a widening spiral.
std::vector<float> spiral_triangles(int n, float turn, float r0) {
  std::vector<float> t;
  for (int i = 0; i < n; i++) {
    const float a = turn * i, r = r0 + 0.002f * i;
    const float tri[9] = {r * std::cos(a), r * std::sin(a), 0.3f * std::sin(3 * a), 0, 0, 0.5f,
                          r * std::cos(a + 0.2f), r * std::sin(a + 0.2f), -0.2f};
    t.insert(t.end(), tri, tri + 9);
  }
  return t;
}

// The pixel rectangle [c0, c1] x [r0, r1] the box [lo, hi] projects into.
struct rect {
  float c0, c1, r0, r1;
};
rect projected(const preview_view& v, const float lo[3], const float hi[3]) {
  rect r{std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
         -std::numeric_limits<float>::max()};
  for (int c = 0; c < 8; c++) {
    const float p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    float col, row, depth;
    v.project(p, col, row, depth);
    r.c0 = std::min(r.c0, col);
    r.c1 = std::max(r.c1, col);
    r.r0 = std::min(r.r0, row);
    r.r1 = std::max(r.r1, row);
  }
  return r;
}

TEST(PngWriter, PictureReadsBackWithItsSizeAndPixels) {
  const vyntest::temp_dir dir("vyn_png_");
  const int w = 37, h = 20;
  std::vector<unsigned char> rgb(3 * w * h);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<unsigned char>(i * 7 + i / 3);
  const std::string path = dir.path() + "/p.png";
  ASSERT_EQ(png_write_rgb(path.c_str(), rgb.data(), w, h), mt_status_success);
  const vyntest::png_picture pic = vyntest::read_png(path);
  ASSERT_TRUE(pic.ok);
  EXPECT_EQ(pic.width, w);
  EXPECT_EQ(pic.height, h);
  EXPECT_EQ(pic.rgb, rgb);
}

TEST(PngWriter, UnwritableFolderFailsAndLeavesNothing) {
  const vyntest::temp_dir dir("vyn_png_");
  const unsigned char rgb[3] = {1, 2, 3};
  const std::string path = dir.path() + "/absent/p.png";
  EXPECT_EQ(png_write_rgb(path.c_str(), rgb, 1, 1), mt_status_writefailed);
  EXPECT_FALSE(exists(path));
}

// A box inside the grid's box: where the view puts it, for several sizes
// and boxes of different shapes.
struct view_case {
  const char* name;
  int size;
  float grid_lo[3], grid_hi[3];
  float lo[3], hi[3];
};
void PrintTo(const view_case& c, std::ostream* os) { *os << c.name; }

class PreviewPlacement : public ::testing::TestWithParam<view_case> {};

TEST_P(PreviewPlacement, DrawnPixelsFillTheProjectedBoxAndNothingElse) {
  const view_case& c = GetParam();
  preview_trianglesink sink(c.grid_lo, c.grid_hi, c.size);
  const std::vector<float> t = box_triangles(c.lo, c.hi);
  // In two puts, as a mesher hands them over.
  ASSERT_EQ(sink.put(t.data(), 5), mt_status_success);
  ASSERT_EQ(sink.put(t.data() + 45, 7), mt_status_success);
  ASSERT_EQ(sink.finish(), mt_status_success);

  const vyntest::temp_dir dir("vyn_preview_");
  const std::string path = dir.path() + "/p.png";
  const std::vector<unsigned char> rgb = sink.canvas().rgb();
  ASSERT_EQ(png_write_rgb(path.c_str(), rgb.data(), c.size, c.size), mt_status_success);
  const vyntest::png_picture pic = vyntest::read_png(path);
  ASSERT_TRUE(pic.ok);
  ASSERT_EQ(pic.width, c.size);
  ASSERT_EQ(pic.height, c.size);

  const rect r = projected(sink.canvas().view(), c.lo, c.hi);
  long inside = 0, drawn_inside = 0, drawn_outside = 0;
  for (int y = 0; y < c.size; y++) {
    for (int x = 0; x < c.size; x++) {
      const bool in = x + 0.5f >= r.c0 && x + 0.5f <= r.c1 && y + 0.5f >= r.r0 && y + 0.5f <= r.r1;
      const bool drawn = !is_background(pic.at(x, y));
      inside += in;
      drawn_inside += in && drawn;
      drawn_outside += !in && drawn;
    }
  }
  EXPECT_EQ(drawn_outside, 0);
  ASSERT_GT(inside, 0);
  // A box's outline is a hexagon filling most of its rectangle.
  EXPECT_GT(drawn_inside, inside / 2);
  // The middle of the box is covered.
  const float mid[3] = {0.5f * (c.lo[0] + c.hi[0]), 0.5f * (c.lo[1] + c.hi[1]), 0.5f * (c.lo[2] + c.hi[2])};
  float col, row, depth;
  sink.canvas().view().project(mid, col, row, depth);
  EXPECT_FALSE(is_background(pic.at(static_cast<int>(col), static_cast<int>(row))));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, PreviewPlacement,
    ::testing::Values(view_case{"whole_grid", 64, {-1, -1, -1}, {1, 1, 1}, {-1, -1, -1}, {1, 1, 1}},
                      view_case{"corner", 200, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {0.2f, 0.3f, 0.1f},
                                {1.1f, 1.0f, 0.9f}},
                      view_case{"flat_grid", 101, {0, 0, 0}, {4, 2, 0.5f}, {1, 0.5f, 0}, {3, 1.5f, 0.25f}},
                      view_case{"small_picture", 16, {-1, -1, -1}, {1, 1, 1}, {-0.5f, -0.5f, -0.5f},
                                {0.5f, 0.5f, 0.5f}}),
    [](const ::testing::TestParamInfo<view_case>& i) { return std::string(i.param.name); });

// The nearer of two overlapping triangles shows, whichever comes first.
TEST(PreviewCanvas, NearerTriangleWinsInEitherOrder) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  preview_canvas probe(lo, hi, 64);
  const preview_view& v = probe.view();
  // In the viewer's frame (right, up, toward): two big triangles across the
  // view, tilted differently so they catch different light, every point of
  // the near one nearer than every point of the far one.
  auto at = [&](float r, float u, float d, std::vector<float>& out) {
    for (int k = 0; k < 3; k++) out.push_back(v.center[k] + r * v.right[k] + u * v.up[k] + d * v.toward[k]);
  };
  std::vector<float> near_tri, far_tri;
  at(-0.8f, -0.8f, 0.2f, near_tri);
  at(0.8f, -0.8f, 0.4f, near_tri);
  at(0.0f, 0.8f, 0.3f, near_tri);
  at(-0.8f, 0.8f, -0.6f, far_tri);
  at(0.8f, 0.6f, -0.3f, far_tri);
  at(0.0f, -0.8f, -0.5f, far_tri);
  preview_canvas near_only(lo, hi, 64), near_first(lo, hi, 64), far_first(lo, hi, 64);
  near_only.draw(near_tri.data(), 1);
  near_first.draw(near_tri.data(), 1);
  near_first.draw(far_tri.data(), 1);
  far_first.draw(far_tri.data(), 1);
  far_first.draw(near_tri.data(), 1);
  const std::vector<unsigned char> a = near_first.rgb(), b = far_first.rgb(), n = near_only.rgb();
  EXPECT_EQ(a, b);
  // Inside the near triangle (away from its edge, where the light depends
  // on the neighbours), it is what shows.
  long compared = 0;
  for (int y = 1; y < 63; y++) {
    for (int x = 1; x < 63; x++) {
      const size_t p = 3 * (static_cast<size_t>(y) * 64 + x);
      if (is_background(&n[p]) || is_background(&n[p - 3]) || is_background(&n[p + 3]) ||
          is_background(&n[p - 3 * 64]) || is_background(&n[p + 3 * 64]))
        continue;
      compared++;
      EXPECT_TRUE(n[p] == a[p] && n[p + 1] == a[p + 1] && n[p + 2] == a[p + 2]) << x << ", " << y;
    }
  }
  EXPECT_GT(compared, 200);
  // The far one shows where the near one is not, and in another shade, so
  // the order test above sees the z-buffer at work.
  EXPECT_NE(a, n);
  preview_canvas far_only(lo, hi, 64);
  far_only.draw(far_tri.data(), 1);
  const size_t mid = 3 * (32 * 64 + 32);
  ASSERT_FALSE(is_background(&n[mid]));
  EXPECT_NE(far_only.rgb()[mid], n[mid]);
}

// A triangle with a corner that is not finite is left out; the rest show.
TEST(PreviewCanvas, NonFiniteTrianglesAreLeftOut) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  preview_canvas canvas(lo, hi, 32);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float t[27] = {0, 0, 0, nan, 0, 0, 0, 1, 0,  // NaN
                       0, 0, 0, inf, 0, 0, 0, 1, 0,  // infinity
                       -1, 0, 0, 1, 0, 0, 0, 0, 1};
  canvas.draw(t, 3);
  preview_canvas only_last(lo, hi, 32);
  only_last.draw(t + 18, 1);
  EXPECT_EQ(canvas.rgb(), only_last.rgb());
}

// The sink's drawing thread gives the picture of drawing in place, however
// the triangles are cut into pieces; next to a writer in a tee it sees all.
TEST(PreviewSink, SameAsDrawingInPlaceBesideAnotherSink) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  const std::vector<float> t = spiral_triangles(400, 0.0157f, 0.2f);
  preview_canvas direct(lo, hi, 96);
  direct.draw(t.data(), 400);
  preview_trianglesink sink(lo, hi, 96);
  counting_trianglesink counter;
  tee_trianglesink tee({&counter, &sink});
  for (long done = 0; done < 400; done += 37) ASSERT_EQ(tee.put(t.data() + 9 * done, std::min(37L, 400 - done)), 1);
  ASSERT_EQ(tee.finish(), mt_status_success);
  EXPECT_EQ(counter.ntriangles(), 400);
  EXPECT_EQ(sink.canvas().rgb(), direct.rgb());
}

// Canvases of pieces drawn apart (as ranks draw theirs), combined pixel by
// pixel in any order, are the canvas of one drawing of the pieces in order,
// ties included: a facet drawn again in a later piece does not show there.
TEST(PreviewCanvas, PiecesDrawnApartCombineIntoTheOneDrawing) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  std::vector<float> t = spiral_triangles(300, 0.021f, 0.25f);
  // The first 40 facets again at the end: equal depths in a later piece.
  t.insert(t.end(), t.begin(), t.begin() + 9 * 40);
  const long n = static_cast<long>(t.size() / 9);
  const std::vector<long> cuts = {0, 13, 120, 121, 260, n};
  preview_canvas one(lo, hi, 80);
  std::vector<preview_canvas> apart;
  for (size_t k = 0; k + 1 < cuts.size(); k++) {
    one.set_piece(static_cast<int>(k));
    one.draw(t.data() + 9 * cuts[k], cuts[k + 1] - cuts[k]);
    apart.emplace_back(lo, hi, 80);
    apart.back().set_piece(static_cast<int>(k));
    apart.back().draw(t.data() + 9 * cuts[k], cuts[k + 1] - cuts[k]);
  }
  std::vector<preview_pixel> combined = apart.back().pixels();
  for (size_t k = apart.size() - 1; k-- > 0;) {
    const std::vector<preview_pixel> px = apart[k].pixels();
    for (size_t p = 0; p < px.size(); p++)
      if (preview_pixel_over(px[p], combined[p])) combined[p] = px[p];
  }
  const std::vector<preview_pixel> want = one.pixels(), last = apart.back().pixels();
  long ties = 0;
  for (size_t p = 0; p < want.size(); p++) {
    EXPECT_EQ(combined[p].depth, want[p].depth);
    EXPECT_EQ(combined[p].shade, want[p].shade);
    EXPECT_EQ(combined[p].piece, want[p].piece);
    // The last piece's repeated facets tie with the first pieces' here.
    if (last[p].depth == want[p].depth && want[p].piece < static_cast<int>(apart.size()) - 1 &&
        want[p].depth > -std::numeric_limits<float>::infinity())
      ties++;
  }
  EXPECT_GT(ties, 0);
  preview_canvas back(lo, hi, 80);
  back.set_pixels(combined);
  EXPECT_EQ(back.rgb(), one.rgb());
}

// A sink that refuses: the tee stops at it, yet finishes every sink.
class refusing_sink : public trianglesink {
 public:
  int put(const float*, long) override { return mt_status_writefailed; }
  int finish() override {
    finished = true;
    return mt_status_writefailed;
  }
  bool finished = false;
};

TEST(TeeSink, FirstRefusalStopsTheCallAndEverySinkIsFinished) {
  refusing_sink refuser;
  counting_trianglesink after;
  tee_trianglesink tee({&refuser, &after});
  const float t[9] = {};
  EXPECT_EQ(tee.put(t, 1), mt_status_writefailed);
  EXPECT_EQ(after.ntriangles(), 0);
  EXPECT_EQ(tee.finish(), mt_status_writefailed);
  EXPECT_TRUE(refuser.finished);
}

}  // namespace
