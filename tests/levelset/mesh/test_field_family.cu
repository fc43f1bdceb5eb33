// The bulb family through the one field function: other powers, a Julia
// constant and the distance estimate give, for every point of full grids,
// the bits of a plain float32 loop of the map, in the scalar field, in the
// batched field on every choice of code this machine runs (so every width
// gives the same bits) and in the meshing kernel on the host runtime. And
// the power 8 given explicitly is the default field, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

namespace {

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

struct family_case {
  const char* name;
  float power;
  bool julia;
  cuvec3f c;
  int kind;
};

const family_case family[] = {
    {"power2", 2.0f, false, cuvec3f(), mt_field_escape},
    {"power3", 3.0f, false, cuvec3f(), mt_field_escape},
    {"power5_5", 5.5f, false, cuvec3f(), mt_field_escape},
    {"power12", 12.0f, false, cuvec3f(), mt_field_escape},
    {"julia8", 8.0f, true, cuvec3f(0.35f, -0.2f, 0.45f), mt_field_escape},
    {"julia3", 3.0f, true, cuvec3f(-0.6f, 0.1f, 0.3f), mt_field_escape},
    {"distance8", 8.0f, false, cuvec3f(), mt_field_distance},
    {"distance5_5", 5.5f, false, cuvec3f(), mt_field_distance},
    {"distance_julia4", 4.0f, true, cuvec3f(0.2f, 0.4f, -0.1f), mt_field_distance},
};

main_functionpars make_pars(const family_case& f, int iter) {
  main_functionpars fp = make_marchingtet_pars(cuvec3f(), cuvec3f(), 0, 0, 0, iter, 2.0f, 10.0f).functionpars;
  fp.power = f.power;
  fp.julia = f.julia;
  fp.juliaconst = f.c;
  fp.kind = f.kind;
  fp.de_epsilon = 0.01f;
  return fp;
}

// The corners of an n^3 grid over (-1.3)^3..(1.3)^3, and the origin.
std::vector<cuvec3f> grid_points(int n) {
  std::vector<cuvec3f> v;
  const float lo = -1.3f, d = 2.6f / static_cast<float>(n);
  for (int k = 0; k <= n; k++)
    for (int j = 0; j <= n; j++)
      for (int i = 0; i <= n; i++)
        v.push_back(cuvec3f(lo + static_cast<float>(i) * d, lo + static_cast<float>(j) * d,
                            lo + static_cast<float>(k) * d));
  v.push_back(cuvec3f(0.0f, 0.0f, 0.0f));
  return v;
}

const int iteration_counts[] = {0, 1, 7, 64, 200};

struct isa_family {
  field_isa isa;
  const family_case* f;
};

void PrintTo(const isa_family& c, std::ostream* os) { *os << field_isa_name(c.isa) << "_" << c.f->name; }

std::vector<isa_family> isa_families() {
  std::vector<isa_family> v;
  for (field_isa isa : {field_isa_nofma, field_isa_scalar, field_isa_avx2, field_isa_avx512})
    for (const family_case& f : family) v.push_back(isa_family{isa, &f});
  return v;
}

class FieldFamily : public vyntest::FieldIsaTest<isa_family> {};

TEST_P(FieldFamily, EveryPointHasThePlainLoopsBits) {
  const family_case& f = *GetParam().f;
  const std::vector<cuvec3f> pts = grid_points(18);
  const int n = static_cast<int>(pts.size());
  std::vector<float> x(n), y(n), z(n);
  for (int i = 0; i < n; i++) {
    x[i] = pts[i].x;
    y[i] = pts[i].y;
    z[i] = pts[i].z;
  }
  const field_isa reference = GetParam().isa == field_isa_nofma ? field_isa_nofma : field_isa_scalar;
  for (int iter : iteration_counts) {
    main_functionpars fp = make_pars(f, iter);
    std::vector<float> batch(n), one(n);
    main_function_batch(x.data(), y.data(), z.data(), n, fp, batch.data());
    // The library's own scalar code, point by point: the same bits, NaNs
    // included, at every width.
    ASSERT_EQ(set_field_isa(reference), vyncu_success);
    main_function_batch(x.data(), y.data(), z.data(), n, fp, one.data());
    ASSERT_EQ(set_field_isa(GetParam().isa), vyncu_success);
    int bad = 0;
    for (int i = 0; i < n; i++) {
      if (bits(batch[i]) != bits(one[i]) && bad++ < 3)
        ADD_FAILURE() << f.name << ", " << iter << " iterations: (" << pts[i].x << ", " << pts[i].y << ", "
                      << pts[i].z << ") gives " << batch[i] << ", the scalar code " << one[i];
      const float want = plain_field(pts[i], fp);
      const float scalar = main_function(pts[i], fp);
      for (float got : {scalar, batch[i]}) {
        // The plain loop is compiled here, so a NaN result may carry another
        // payload than the library's code gives (where two NaNs meet, x86
        // returns the first operand's, and each copy may order the operands
        // its own way): any NaN matches any NaN.
        if (std::isnan(got) && std::isnan(want)) continue;
        if (bits(got) != bits(want) && bad++ < 3)
          ADD_FAILURE() << f.name << ", " << iter << " iterations: (" << pts[i].x << ", " << pts[i].y << ", "
                        << pts[i].z << ") gives " << got << ", the plain loop " << want << " (0x" << std::hex
                        << bits(want) << "); scalar 0x" << bits(scalar) << ", batch 0x" << bits(batch[i]) << std::dec;
      }
    }
    EXPECT_EQ(bad, 0) << f.name << ", " << iter << " iterations";
  }
}

INSTANTIATE_TEST_SUITE_P(ChoicesAndMaps, FieldFamily, ::testing::ValuesIn(isa_families()),
                         [](const ::testing::TestParamInfo<isa_family>& i) {
                           return std::string(field_isa_name(i.param.isa)) + "_" + i.param.f->name;
                         });

// The distance field's cycle shortcut (on z and dr together) fires inside,
// where dr settles, and still returns the plain loop's bits (above).
TEST(FieldFamilyDistance, ShortcutFiresWhereDrSettles) {
  main_functionpars fp = make_pars(family[6], 256);
  long with = 0, without = 0;
  for (const cuvec3f& p : grid_points(8)) {
    const field_orbit a = field_orbit_of(p, fp, true), b = field_orbit_of(p, fp, false);
    EXPECT_EQ(bits(field_value(a, fp)), bits(field_value(b, fp)));
    with += a.updates;
    without += b.updates;
  }
  EXPECT_LT(with * 2, without) << with << " updates against " << without;
}

// A fresh record is the default field, an explicit power of 8 changes no
// bit (nor does the distance field's level in the escape-time field), and a
// Julia constant does change the field.
TEST(FieldFamilyDefault, PowerEightIsTheDefaultField) {
  main_functionpars plain = make_marchingtet_pars(cuvec3f(), cuvec3f(), 0, 0, 0, 64, 2.0f, 10.0f).functionpars;
  EXPECT_EQ(plain.power, 8.0f);
  EXPECT_FALSE(plain.julia);
  EXPECT_EQ(plain.kind, mt_field_escape);
  main_functionpars eight = plain;
  eight.power = 8.0f;
  eight.de_epsilon = 0.5f;  // read by the distance field only
  main_functionpars julia = plain;
  julia.julia = true;
  julia.juliaconst = cuvec3f(0.1f, 0.2f, 0.3f);
  int differ = 0;
  for (const cuvec3f& p : grid_points(10)) {
    EXPECT_EQ(bits(main_function(p, plain)), bits(main_function(p, eight)));
    differ += bits(main_function(p, plain)) != bits(main_function(p, julia));
  }
  EXPECT_GT(differ, 100);
}

// The meshing kernel on the host runtime: every cube of a grid of no more
// cubes than threads is some thread's only one, and the debug pass leaves
// its 15 values.
TEST(FieldFamilyKernel, KernelValuesHaveThePlainLoopsBits) {
  for (const family_case& f : family) {
    for (int iter : {1, 64}) {
      marchingtet_pars p = make_marchingtet_pars(cuvec3f(-1.3f, -1.3f, -1.3f), cuvec3f(1.3f, 1.3f, 1.3f), 6, 6, 7,
                                                 iter, 2.0f, 10.0f);
      p.functionpars = make_pars(f, iter);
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
          if (bits(got) != bits(want) && !(std::isnan(got) && std::isnan(want)) && bad++ < 3)
            ADD_FAILURE() << f.name << ", " << iter << " iterations, cube " << c << " point " << k;
        }
      }
      EXPECT_EQ(bad, 0) << f.name;
    }
  }
}

}  // namespace
