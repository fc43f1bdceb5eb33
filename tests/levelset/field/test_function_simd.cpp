// The field's choices of code on the host: each keeps the field's exact
// values, and the batched field returns the scalar field's bits for every
// lane, on lattices through the origin, the axes and the box faces, on random
// points, for awkward records and for every length of a block's tail.
// Choices this machine cannot run are skipped with a message saying so.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vyncufracls_function.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_function_simd.hpp"
#include "vynculib3.hpp"

using vyncuda::cuvec3f;
using vyncuda::vyncu_failure;
using vyncuda::vyncu_success;
using namespace vyncuda::fractallevelset;

namespace {

// The field values of a meshing record; its box plays no part here.
main_functionpars make_pars(int iter, float threshold, float freezethresh) {
  return make_marchingtet_pars(cuvec3f(), cuvec3f(), 0, 0, 0, iter, threshold, freezethresh).functionpars;
}

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Structure-of-arrays sample points, as a mesher feeds them.
struct points {
  std::vector<float> x, y, z;
  void add(float px, float py, float pz) {
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
  }
  int size() const { return static_cast<int>(x.size()); }
};

// Coordinates of a grid axis as the cube grid forms them: lo + i * (hi - lo) / n
// for i = 0..n, both faces included.
std::vector<float> axis(float lo, float hi, int n) {
  const float d = (hi - lo) / static_cast<float>(n);
  std::vector<float> v;
  for (int i = 0; i <= n; i++) v.push_back(lo + static_cast<float>(i) * d);
  return v;
}

bool contains(const std::vector<float>& v, float f) {
  for (float e : v)
    if (bits(e) == bits(f)) return true;
  return false;
}

const std::vector<float>& default_axis() {
  // 32 cells across the default box: the middle coordinate is exactly 0, so
  // the lattice holds the origin and the three axes.
  static const std::vector<float> a = axis(-1.2f, 1.2f, 32);
  return a;
}

points random_points(int n, float lo, float hi, std::uint32_t seed) {
  std::mt19937 gen(seed);
  points p;
  for (int i = 0; i < n; i++) {
    float c[3];
    for (float& v : c) v = lo + (hi - lo) * static_cast<float>(gen() >> 8) * (1.0f / 16777216.0f);
    p.add(c[0], c[1], c[2]);
  }
  return p;
}

class FieldIsa : public ::testing::TestWithParam<field_isa> {
 protected:
  void SetUp() override {
    saved_ = get_field_isa();
    if (!field_isa_available(GetParam()))
      GTEST_SKIP() << "this machine cannot run the " << field_isa_name(GetParam()) << " field";
  }
  void TearDown() override { set_field_isa(saved_); }

  // The scalar field that the choice under test must reproduce: the FMA
  // family one point at a time, or for the non-FMA choice its own scalar code.
  field_isa reference_isa() const { return GetParam() == field_isa_nofma ? field_isa_nofma : field_isa_scalar; }

  std::vector<float> scalar_field(const float* x, const float* y, const float* z, int n, main_functionpars fp) {
    EXPECT_EQ(set_field_isa(reference_isa()), vyncu_success);
    std::vector<float> out(n);
    for (int i = 0; i < n; i++) out[i] = main_function(cuvec3f(x[i], y[i], z[i]), fp);
    return out;
  }

  std::vector<float> batch_field(const float* x, const float* y, const float* z, int n, const main_functionpars& fp) {
    EXPECT_EQ(set_field_isa(GetParam()), vyncu_success);
    std::vector<float> out(n);
    main_function_batch(x, y, z, n, fp, out.data());
    return out;
  }

  // Counts the lanes whose bits differ from the scalar field's and reports
  // the first few; returns the count.
  int mismatches(const float* x, const float* y, const float* z, int n, const main_functionpars& fp,
                 const std::string& what) {
    const std::vector<float> want = scalar_field(x, y, z, n, fp);
    const std::vector<float> got = batch_field(x, y, z, n, fp);
    int bad = 0;
    for (int i = 0; i < n; i++) {
      if (bits(got[i]) == bits(want[i])) continue;
      if (bad++ < 5)
        ADD_FAILURE() << what << ": lane " << i << " at (" << x[i] << ", " << y[i] << ", " << z[i] << ") gives "
                      << got[i] << " (0x" << std::hex << bits(got[i]) << "), scalar " << want[i] << " (0x"
                      << bits(want[i]) << std::dec << ")";
    }
    return bad;
  }

  field_isa saved_ = field_isa_scalar;
};

std::string isa_name(const ::testing::TestParamInfo<field_isa>& info) { return field_isa_name(info.param); }

INSTANTIATE_TEST_SUITE_P(AllChoices, FieldIsa,
                         ::testing::Values(field_isa_nofma, field_isa_scalar, field_isa_avx2, field_isa_avx512),
                         isa_name);

struct exactcase {
  const char* what;
  cuvec3f p;
  int iter;
  float threshold;
  float freezethresh;
  float expected;
};

// The field's exact values, from the scalar field and from every lane of a
// batch long enough for a full block and a tail.
TEST_P(FieldIsa, KeepsTheExactValues) {
  const exactcase cases[] = {
      {"one step on +y", cuvec3f(0.0f, 0.5f, 0.0f), 1, 0.0f, 10.0f, 0.50390625f},
      {"no iterations: sphere", cuvec3f(3.0f, 0.0f, 4.0f), 0, 2.0f, 10.0f, 3.0f},
      {"negative iterations: sphere", cuvec3f(1.0f, 2.0f, 2.0f), -5, 1.0f, 10.0f, 2.0f},
      {"beyond the escape radius at once", cuvec3f(3.0f, 0.0f, 4.0f), 64, 2.0f, 4.5f, 3.0f},
      {"escape test before the update", cuvec3f(0.0f, 0.5f, 0.0f), 2, 0.0f, 0.502f, 0.50390625f},
      {"last update beyond the escape radius", cuvec3f(0.0f, 1.5f, 0.0f), 1, 0.0f, 10.0f, 27.12890625f},
  };
  const int n = 17;
  for (const exactcase& c : cases) {
    main_functionpars fp = make_pars(c.iter, c.threshold, c.freezethresh);
    ASSERT_EQ(set_field_isa(GetParam()), vyncu_success);
    EXPECT_EQ(main_function(c.p, fp), c.expected) << c.what;
    const std::vector<float> x(n, c.p.x), y(n, c.p.y), z(n, c.p.z);
    const std::vector<float> out = batch_field(x.data(), y.data(), z.data(), n, fp);
    for (int i = 0; i < n; i++) EXPECT_EQ(out[i], c.expected) << c.what << ", lane " << i;
  }
}

TEST_P(FieldIsa, OriginIsNaNInEveryLane) {
  for (int iter : {1, 2, 64}) {
    main_functionpars fp = make_pars(iter, 2.0f, 10.0f);
    // The origin among points that escape at once, so its lane keeps going
    // alone; and a batch of nothing but the origin.
    points p;
    for (int i = 0; i < 19; i++) {
      if (i % 5 == 2)
        p.add(0.0f, 0.0f, 0.0f);
      else
        p.add(20.0f, 0.0f, 0.0f);
    }
    const std::vector<float> out = batch_field(p.x.data(), p.y.data(), p.z.data(), p.size(), fp);
    for (int i = 0; i < p.size(); i++) {
      if (i % 5 == 2)
        EXPECT_TRUE(std::isnan(out[i])) << "iter " << iter << " lane " << i;
      else
        EXPECT_EQ(out[i], 18.0f) << "iter " << iter << " lane " << i;
    }
    EXPECT_EQ(mismatches(p.x.data(), p.y.data(), p.z.data(), p.size(), fp, "origin"), 0);
  }
}

// Records that exercise every way a lane can stop or not stop: never
// iterating, escaping at once, the usual surface, lanes that overflow to
// infinity and then NaN, an escape radius no radius exceeds.
struct recordcase {
  const char* what;
  int iter;
  float threshold;
  float freezethresh;
};

const recordcase records[] = {
    {"usual: 64 iterations, level 2, escape 10", 64, 2.0f, 10.0f},
    {"no iterations", 0, 2.0f, 10.0f},
    {"one iteration", 1, 0.0f, 10.0f},
    {"few iterations, small escape radius", 5, 1.0f, 1.5f},
    {"everything escapes at once", 64, 2.0f, 0.0f},
    {"infinite escape radius", 64, 2.0f, std::numeric_limits<float>::infinity()},
    {"NaN escape radius", 12, 2.0f, std::numeric_limits<float>::quiet_NaN()},
};

TEST_P(FieldIsa, EqualsScalarOnTheLatticeRowByRow) {
  const std::vector<float>& a = default_axis();
  ASSERT_TRUE(contains(a, 0.0f));
  ASSERT_TRUE(contains(a, -1.2f));
  ASSERT_TRUE(contains(a, 1.2f));
  const int n = static_cast<int>(a.size());
  for (const recordcase& r : records) {
    const main_functionpars fp = make_pars(r.iter, r.threshold, r.freezethresh);
    int bad = 0;
    // Rows along x, as a mesher samples them: whole blocks and a tail.
    for (float zc : a) {
      for (float yc : a) {
        const std::vector<float> y(n, yc), z(n, zc);
        bad += mismatches(a.data(), y.data(), z.data(), n, fp, r.what);
      }
    }
    EXPECT_EQ(bad, 0) << r.what;
  }
}

// The default lattice in one call, and a coarser lattice over a larger box,
// whose faces lie beyond the escape radius of the small-radius record, with
// every record.
TEST_P(FieldIsa, EqualsScalarOnWholeLattices) {
  struct lattice {
    float half;
    int cells;
    bool every_record;
  };
  for (const lattice& l : {lattice{1.2f, 32, false}, lattice{2.0f, 24, true}}) {
    const std::vector<float> a = axis(-l.half, l.half, l.cells);
    ASSERT_TRUE(contains(a, 0.0f)) << l.cells;
    points p;
    for (float zc : a)
      for (float yc : a)
        for (float xc : a) p.add(xc, yc, zc);
    for (const recordcase& r : records) {
      const main_functionpars fp = make_pars(r.iter, r.threshold, r.freezethresh);
      EXPECT_EQ(mismatches(p.x.data(), p.y.data(), p.z.data(), p.size(), fp, r.what), 0)
          << r.what << ", box half-width " << l.half;
      if (!l.every_record) break;
    }
  }
}

TEST_P(FieldIsa, EqualsScalarOnRandomPoints) {
  const main_functionpars fp = make_pars(64, 2.0f, 10.0f);
  const points p = random_points(40000, -1.2f, 1.2f, 20240611u);
  EXPECT_EQ(mismatches(p.x.data(), p.y.data(), p.z.data(), p.size(), fp, "random"), 0);
}

// Every tail length a 16-lane and an 8-lane block can leave, on points that
// stop at different iterations or never: the lanes past n are not written.
TEST_P(FieldIsa, EveryTailLength) {
  const main_functionpars fp = make_pars(64, 2.0f, 10.0f);
  points p;
  const float mixed[][3] = {{0.0f, 0.0f, 0.0f},   {0.3f, 0.4f, 0.5f},   {1.2f, 1.2f, 1.2f},  {0.0f, 0.1f, 0.0f},
                            {-0.6f, 0.2f, 0.45f}, {11.0f, 0.0f, 0.0f},  {0.7f, -0.5f, -0.3f}, {0.1f, 0.8f, -0.55f},
                            {-1.2f, 0.0f, 0.0f},  {0.0f, -1.2f, 1.2f},  {0.5f, 0.5f, 0.5f},  {-0.2f, 0.9f, 0.1f},
                            {0.0f, 0.0f, 1.05f},  {0.35f, -0.7f, 0.2f}, {1.0f, 0.0f, 0.0f},  {-0.4f, -0.4f, 0.6f},
                            {0.02f, 0.6f, -0.8f}};
  for (const auto& m : mixed) p.add(m[0], m[1], m[2]);
  ASSERT_EQ(p.size(), 17);
  const std::vector<float> want = scalar_field(p.x.data(), p.y.data(), p.z.data(), 17, fp);
  ASSERT_EQ(set_field_isa(GetParam()), vyncu_success);
  const float sentinel = -12345.0f;
  for (int n = 0; n <= 17; n++) {
    // Start the points at every offset so each tail length meets each point.
    for (int start = 0; start + n <= 17; start++) {
      std::vector<float> out(18, sentinel);
      main_function_batch(p.x.data() + start, p.y.data() + start, p.z.data() + start, n, fp, out.data());
      for (int i = 0; i < n; i++)
        EXPECT_EQ(bits(out[i]), bits(want[start + i])) << "n " << n << " start " << start << " lane " << i;
      for (int i = n; i < 18; i++) EXPECT_EQ(out[i], sentinel) << "n " << n << " wrote past the end at " << i;
    }
  }
  std::vector<float> out(4, sentinel);
  main_function_batch(p.x.data(), p.y.data(), p.z.data(), -3, fp, out.data());
  for (float v : out) EXPECT_EQ(v, sentinel) << "a negative count writes nothing";
}

TEST_P(FieldIsa, OutputMayOverwriteAnInput) {
  const main_functionpars fp = make_pars(64, 2.0f, 10.0f);
  points p = random_points(37, -1.2f, 1.2f, 7u);
  const std::vector<float> want = scalar_field(p.x.data(), p.y.data(), p.z.data(), p.size(), fp);
  ASSERT_EQ(set_field_isa(GetParam()), vyncu_success);
  main_function_batch(p.x.data(), p.y.data(), p.z.data(), p.size(), fp, p.x.data());
  for (int i = 0; i < p.size(); i++) EXPECT_EQ(bits(p.x[i]), bits(want[i])) << i;
}

// The non-FMA choice computes the same map: off the axes, after one and two
// steps, it stays within a few units in the last place of the FMA family.
TEST(FieldIsaChoice, NoFmaFamilyAgreesClosely) {
  if (!field_isa_available(field_isa_scalar) || !field_isa_available(field_isa_nofma))
    GTEST_SKIP() << "needs both the FMA and the non-FMA scalar field";
  const field_isa saved = get_field_isa();
  const cuvec3f pts[] = {cuvec3f(0.3f, 0.4f, 0.5f), cuvec3f(-0.6f, 0.2f, 0.45f), cuvec3f(0.7f, -0.5f, -0.3f),
                         cuvec3f(0.1f, 0.8f, -0.55f)};
  for (const cuvec3f& p : pts) {
    for (int iter = 1; iter <= 2; iter++) {
      main_functionpars fp = make_pars(iter, 0.0f, 10.0f);
      ASSERT_EQ(set_field_isa(field_isa_scalar), vyncu_success);
      const float f = main_function(p, fp);
      ASSERT_EQ(set_field_isa(field_isa_nofma), vyncu_success);
      const float c = main_function(p, fp);
      EXPECT_NEAR(c, f, 8.0f * std::numeric_limits<float>::epsilon() * std::fabs(f)) << p.x << " iter " << iter;
    }
  }
  set_field_isa(saved);
}

TEST(FieldIsaChoice, ForcingAndReporting) {
  const field_isa saved = get_field_isa();
  const std::vector<field_isa> have = available_field_isas();
  ASSERT_FALSE(have.empty());
  EXPECT_EQ(best_field_isa(), have.back());
  std::string list;
  for (field_isa isa : {field_isa_nofma, field_isa_scalar, field_isa_avx2, field_isa_avx512}) {
    const bool ok = field_isa_available(isa);
    list += std::string(" ") + field_isa_name(isa) + (ok ? "" : "(not available)");
    if (ok) {
      EXPECT_EQ(set_field_isa(isa), vyncu_success) << field_isa_name(isa);
      EXPECT_EQ(get_field_isa(), isa);
    } else {
      const field_isa before = get_field_isa();
      EXPECT_EQ(set_field_isa(isa), vyncu_failure) << field_isa_name(isa);
      EXPECT_EQ(get_field_isa(), before) << "a refused choice leaves the one in force";
    }
  }
  std::printf("field choices on this machine:%s\n", list.c_str());
  EXPECT_EQ(set_field_isa(static_cast<field_isa>(7)), vyncu_failure);
  EXPECT_STREQ(field_isa_name(static_cast<field_isa>(7)), "unknown");
  EXPECT_EQ(field_isa_lanes(field_isa_avx2), 8);
  EXPECT_EQ(field_isa_lanes(field_isa_avx512), 16);
  set_field_isa(saved);
}

}  // namespace
