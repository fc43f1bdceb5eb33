// The field's cycle shortcut keeps every value's bits: on full grids of
// several boxes, for iteration counts around the powers of two, for escape
// radii that orbits reach exactly, with the origin among the points, the
// scalar field, the batched field on every choice of code this machine runs,
// and the meshing kernel on the host runtime all return what the plain loop
// (every update made) returns. And the shortcut does fire: inside the bulb
// it makes far fewer updates than the plain loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/field_isa_test.hpp"
#include "support/host_runtime_only.hpp"
#include "support/plain_field.hpp"
#include "vyncufracls_function.hpp"
#include "vyncufracls_function_simd.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_mtcube.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;
using vyntest::plain_field;
using vyntest::plain_orbit;

namespace {

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

struct box {
  const char* name;
  cuvec3f lo, hi;
  int cells;  // a side, for the grid of corners
};

const box boxes[] = {
    {"default", cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 20},
    // Exact coordinates in steps of 1/8: holds (0, 0.5, 0), whose first
    // update has the radius 0.50390625.
    {"unit_eighths", cuvec3f(-1.0f, -1.0f, -1.0f), cuvec3f(1.0f, 1.0f, 1.0f), 16},
    {"off_centre", cuvec3f(-0.2f, 0.6f, -0.3f), cuvec3f(0.9f, 1.1f, 0.5f), 14},
    // Deep inside, where almost every orbit stays and cycles.
    {"inside", cuvec3f(-0.3f, -0.3f, -0.3f), cuvec3f(0.3f, 0.3f, 0.3f), 12},
    {"wide", cuvec3f(-2.5f, -2.5f, -2.5f), cuvec3f(2.5f, 2.5f, 2.5f), 10},
};

const int iteration_counts[] = {0, 1, 2, 7, 64, 255, 256};

// The corners of the box's grid, formed as the cube grid forms them, and
// the origin.
std::vector<cuvec3f> grid_points(const box& b) {
  std::vector<cuvec3f> v;
  const float n = static_cast<float>(b.cells);
  for (int k = 0; k <= b.cells; k++)
    for (int j = 0; j <= b.cells; j++)
      for (int i = 0; i <= b.cells; i++)
        v.push_back(cuvec3f(b.lo.x + static_cast<float>(i) * ((b.hi.x - b.lo.x) / n),
                            b.lo.y + static_cast<float>(j) * ((b.hi.y - b.lo.y) / n),
                            b.lo.z + static_cast<float>(k) * ((b.hi.z - b.lo.z) / n)));
  v.push_back(cuvec3f(0.0f, 0.0f, 0.0f));
  return v;
}

main_functionpars make_pars(int iter, float radius) {
  main_functionpars fp = make_marchingtet_pars(cuvec3f(), cuvec3f(), 0, 0, 0, iter, 2.0f, radius).functionpars;
  return fp;
}

// The largest radius on the cycle of the first point of pts whose plain
// orbit (256 updates, escape radius 10) repeats through more than one radius
// and is largest on its cycle: with it as the escape radius that orbit
// reaches the radius exactly and still never escapes; just below it, it
// escapes from its cycle. 0 when no orbit is such.
float cycle_radius(const std::vector<cuvec3f>& pts) {
  const main_functionpars fp = make_pars(256, 10.0f);
  for (const cuvec3f& p : pts) {
    const std::vector<cuvec3f> zs = plain_orbit(p, fp);
    for (size_t n = 1; n < zs.size(); n++) {
      for (size_t m = 0; m < n; m++) {
        if (!field_same_point(zs[m], zs[n])) continue;
        float most = 0.0f, before = 0.0f;
        for (size_t k = 0; k < m; k++) before = std::fmax(before, cuvec3f_norm(zs[k]));
        for (size_t k = m; k < n; k++) most = std::fmax(most, cuvec3f_norm(zs[k]));
        if (most > before && n - m >= 2) return most;
        break;
      }
    }
  }
  return 0.0f;
}

// The escape radii for a box: the usual one, a small one, one the first
// update from (0, 0.5, 0) reaches exactly, a cycle's largest radius and the
// float below it, and none at all.
std::vector<float> radii(const std::vector<cuvec3f>& pts) {
  std::vector<float> r = {10.0f, 1.1f, 0.50390625f, std::numeric_limits<float>::infinity()};
  const float c = cycle_radius(pts);
  if (c > 0.0f) {
    r.push_back(c);
    r.push_back(std::nextafter(c, 0.0f));
  }
  return r;
}

// Counts the points whose value's bits differ from the plain loop's and
// reports the first few.
int mismatches(const std::vector<cuvec3f>& pts, const std::vector<float>& got, const main_functionpars& fp,
               const std::string& what) {
  int bad = 0;
  for (size_t i = 0; i < pts.size(); i++) {
    const float want = plain_field(pts[i], fp);
    if (bits(got[i]) == bits(want)) continue;
    if (bad++ < 3)
      ADD_FAILURE() << what << ", " << fp.fractaliter << " iterations, escape radius " << fp.freezethresh << ": ("
                    << pts[i].x << ", " << pts[i].y << ", " << pts[i].z << ") gives " << got[i] << " (0x" << std::hex
                    << bits(got[i]) << "), the plain loop " << want << " (0x" << bits(want) << std::dec << ")";
  }
  return bad;
}

struct isa_box {
  field_isa isa;
  const box* b;
};

void PrintTo(const isa_box& c, std::ostream* os) { *os << field_isa_name(c.isa) << "_" << c.b->name; }

std::vector<isa_box> isa_boxes() {
  std::vector<isa_box> v;
  for (field_isa isa : {field_isa_nofma, field_isa_scalar, field_isa_avx2, field_isa_avx512})
    for (const box& b : boxes) v.push_back(isa_box{isa, &b});
  return v;
}

class FieldCycles : public vyntest::FieldIsaTest<isa_box> {};

// The scalar field and the batched field (for a one-point choice, the
// scalar field point by point; otherwise the vector lanes, whose orbits
// retire and refill as they cycle), against the plain loop, point for point.
TEST_P(FieldCycles, EveryPointHasThePlainLoopsBits) {
  const box& b = *GetParam().b;
  const std::vector<cuvec3f> pts = grid_points(b);
  const int n = static_cast<int>(pts.size());
  std::vector<float> x(n), y(n), z(n);
  for (int i = 0; i < n; i++) {
    x[i] = pts[i].x;
    y[i] = pts[i].y;
    z[i] = pts[i].z;
  }
  for (float radius : radii(pts)) {
    for (int iter : iteration_counts) {
      main_functionpars fp = make_pars(iter, radius);
      std::vector<float> scalar(n), batch(n);
      for (int i = 0; i < n; i++) scalar[i] = main_function(pts[i], fp);
      main_function_batch(x.data(), y.data(), z.data(), n, fp, batch.data());
      EXPECT_EQ(mismatches(pts, scalar, fp, std::string(b.name) + " scalar"), 0);
      EXPECT_EQ(mismatches(pts, batch, fp, std::string(b.name) + " batch"), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ChoicesAndBoxes, FieldCycles, ::testing::ValuesIn(isa_boxes()),
                         [](const ::testing::TestParamInfo<isa_box>& i) {
                           return std::string(field_isa_name(i.param.isa)) + "_" + i.param.b->name;
                         });

// The radii of radii() are what they claim: the cycle radius is reached by
// an orbit that then stays, and the one just below it lets that orbit out.
TEST(FieldCyclesRadii, ExactRadiiAreReached) {
  main_functionpars one = make_pars(1, 10.0f);
  one.threshold = 0.0f;
  EXPECT_EQ(plain_field(cuvec3f(0.0f, 0.5f, 0.0f), one), 0.50390625f);
  const std::vector<cuvec3f> pts = grid_points(boxes[3]);
  const float c = cycle_radius(pts);
  ASSERT_GT(c, 0.0f) << "some orbit deep inside cycles through more than one radius";
  bool stays = false, leaves = false;
  for (const cuvec3f& p : pts) {
    const int at = static_cast<int>(plain_orbit(p, make_pars(256, c)).size());
    const int below = static_cast<int>(plain_orbit(p, make_pars(256, std::nextafter(c, 0.0f))).size());
    if (at == 257 && below < 257) stays = leaves = true;
  }
  EXPECT_TRUE(stays && leaves);
}

// The shortcut fires: deep inside, orbits cycle and the field makes a small
// part of the plain loop's updates, while every value keeps its bits (above).
// A point whose orbit escapes makes exactly the plain loop's updates.
TEST(FieldCyclesUpdates, FarFewerUpdatesInside) {
  const field_isa saved = get_field_isa();
  long with = 0, without = 0;
  for (const cuvec3f& p : grid_points(boxes[3])) {
    const main_functionpars fp = make_pars(256, 10.0f);
    const field_orbit a = field_orbit_of(p, fp, true), b = field_orbit_of(p, fp, false);
    EXPECT_TRUE(field_same_point(a.z, b.z));
    EXPECT_LE(a.updates, b.updates);
    with += a.updates;
    without += b.updates;
  }
  EXPECT_LT(with * 4, without) << with << " updates against " << without;
  const main_functionpars fp = make_pars(256, 10.0f);
  const cuvec3f out(1.1f, 0.2f, 0.3f);
  EXPECT_EQ(field_orbit_of(out, fp, true).updates, static_cast<int>(plain_orbit(out, fp).size()) - 1);
  EXPECT_LT(field_orbit_of(out, fp, true).updates, 256);
  set_field_isa(saved);
}

// The meshing kernel on the host runtime: the debug pass leaves each
// thread's last cube's 15 values, and on a grid of no more cubes than
// threads every cube is some thread's only one.
TEST(FieldCyclesKernel, KernelValuesHaveThePlainLoopsBits) {
  for (const box& b : boxes) {
    for (int iter : iteration_counts) {
      for (float radius : {10.0f, 0.50390625f}) {
        marchingtet_pars p = make_marchingtet_pars(b.lo, b.hi, 6, 6, 7, iter, 2.0f, radius);
        const mt_launchshape s = mt_get_launchshape(p);
        ASSERT_GE(s.T, s.ncubes);
        float* dev = nullptr;
        cudaMalloc(reinterpret_cast<void**>(&dev), sizeof(float) * mtcube_npoints * s.T);
        ASSERT_NE(dev, nullptr);
        VYNCU_LAUNCH(marchingtets_gpu_debug, s.nblocks, s.nthreads)(p, dev);
        std::vector<float> host(mtcube_npoints * s.T);
        cudaMemcpy(host.data(), dev, sizeof(float) * host.size(), cudaMemcpyDeviceToHost);
        cudaFree(dev);
        int bad = 0;
        for (long c = 0; c < s.ncubes; c++) {
          mtcube cube;
          mtgetcube(p, c, cube);
          for (int k = 0; k < mtcube_npoints; k++) {
            const float want = plain_field(cube.get_point(k), p.functionpars);
            const float got = host[mtcube_npoints * c + k];
            if (bits(got) != bits(want) && bad++ < 3)
              ADD_FAILURE() << b.name << ", " << iter << " iterations, radius " << radius << ", cube " << c
                            << " point " << k << ": " << got << ", the plain loop " << want;
          }
        }
        EXPECT_EQ(bad, 0) << b.name;
      }
    }
  }
}

}  // namespace
