// The field's choices of code on the host: each keeps the field's exact
// values, and the batched field returns the scalar field's bits for every
// lane, on lattices through the origin, the axes and the box faces, on random
// points, for awkward records, for every length of a block's tail and on rows
// whose points stop at wildly different iterations, where lanes are refilled;
// the lane code also runs on emulated lanes at the AVX-512 width.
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
#include "vyncufracls_function_lanes.hpp"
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

  // Taken from the library's own copy of main_function (main_function_batch
  // runs it point by point under a one-point choice), not from a copy inlined
  // here: where two different NaNs meet in an addition or a multiplication,
  // x86 returns the first operand's, and the compiler may order the operands
  // of each place it compiles main_function differently, so a NaN result's
  // payload can differ between two copies of the same scalar code.
  std::vector<float> scalar_field(const float* x, const float* y, const float* z, int n, main_functionpars fp) {
    EXPECT_EQ(set_field_isa(reference_isa()), vyncu_success);
    std::vector<float> out(n);
    main_function_batch(x, y, z, n, fp, out.data());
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

// Rows whose points stop at wildly different iterations side by side, as
// lane refill meets them: far outside (done before the first update), deep
// inside (runs to the iteration limit), the origin and NaN coordinates (NaN
// to the limit), infinite coordinates (done at once, infinite), and points
// near the surface, which stop anywhere in between. Mostly random kinds, with
// runs of one kind broken by single points of another.
points wild_row(int n, std::uint32_t seed) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> near(-1.2f, 1.2f);
  points p;
  for (int i = 0; i < n; i++) {
    const unsigned pattern = (i / 24) % 3;
    unsigned kind = gen() % 8;
    if (pattern == 1) kind = i % 7 == 3 ? 1 : 0;  // one slow point among fast ones
    if (pattern == 2) kind = i % 7 == 3 ? 0 : 1;  // one fast point among slow ones
    switch (kind) {
      case 0:
        p.add(50.0f, -20.0f + static_cast<float>(i), 3.0f);
        break;
      case 1:
        p.add(0.1f, -0.05f, 0.02f * static_cast<float>(i % 5));
        break;
      case 2:
        p.add(0.0f, 0.0f, 0.0f);
        break;
      case 3:
        p.add(nan, 0.5f, 0.5f);
        break;
      case 4:
        p.add(0.3f, -inf, 0.0f);
        break;
      default:
        p.add(near(gen), near(gen), near(gen));
        break;
    }
  }
  return p;
}

// Records for the refill cases: the usual one, no and one iteration (every
// point done at its first test or after one update), a small escape radius
// (most points done early), a long limit (inside points run far longer than
// the rest), and a NaN escape radius (no point escapes).
const recordcase refill_records[] = {
    {"usual: 64 iterations, level 2, escape 10", 64, 2.0f, 10.0f},
    {"no iterations", 0, 2.0f, 10.0f},
    {"one iteration", 1, 0.0f, 10.0f},
    {"two iterations, small escape radius", 2, 1.0f, 1.5f},
    {"300 iterations", 300, 2.0f, 10.0f},
    {"NaN escape radius", 12, 2.0f, std::numeric_limits<float>::quiet_NaN()},
};

// The kinds of wild_row are what they claim to be: far points are done
// before any update and inside points stay inside.
TEST(FieldRefillRows, KindsBehaveAsDescribed) {
  main_functionpars fp = make_pars(64, 2.0f, 10.0f);
  EXPECT_EQ(main_function(cuvec3f(50.0f, 0.0f, 0.0f), fp), 48.0f);
  EXPECT_LT(main_function(cuvec3f(0.1f, -0.05f, 0.08f), fp), -1.5f);
  EXPECT_TRUE(std::isnan(main_function(cuvec3f(0.0f, 0.0f, 0.0f), fp)));
  EXPECT_TRUE(std::isnan(main_function(cuvec3f(std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f), fp)));
  EXPECT_EQ(main_function(cuvec3f(0.3f, -std::numeric_limits<float>::infinity(), 0.0f), fp),
            std::numeric_limits<float>::infinity());
}

// Long rows of every kind mixed, at lengths that are no multiple of 8 or 16.
TEST_P(FieldIsa, EqualsScalarWhereIterationCountsVaryWildly) {
  for (int n : {1, 7, 9, 15, 17, 31, 33, 100, 1001}) {
    const points p = wild_row(n, 1000u + static_cast<std::uint32_t>(n));
    for (const recordcase& r : refill_records) {
      const main_functionpars fp = make_pars(r.iter, r.threshold, r.freezethresh);
      EXPECT_EQ(mismatches(p.x.data(), p.y.data(), p.z.data(), n, fp, r.what), 0) << r.what << ", n " << n;
    }
  }
}

// Every length from 1 to 40 at many offsets into a wild row: each value
// lands at its own point and nothing is written past n.
TEST_P(FieldIsa, EveryLengthUpTo40OnWildRows) {
  const int total = 72;
  const points p = wild_row(total, 77u);
  const float sentinel = -12345.0f;
  for (const recordcase& r : refill_records) {
    const main_functionpars fp = make_pars(r.iter, r.threshold, r.freezethresh);
    const std::vector<float> want = scalar_field(p.x.data(), p.y.data(), p.z.data(), total, fp);
    ASSERT_EQ(set_field_isa(GetParam()), vyncu_success);
    int bad = 0;
    for (int n = 1; n <= 40; n++) {
      for (int start = 0; start + n <= total; start += 3) {
        std::vector<float> out(n + 17, sentinel);
        main_function_batch(p.x.data() + start, p.y.data() + start, p.z.data() + start, n, fp, out.data());
        for (int i = 0; i < n; i++) {
          if (bits(out[i]) != bits(want[start + i]) && bad++ < 5)
            ADD_FAILURE() << r.what << ": n " << n << " start " << start << " lane " << i << " gives " << out[i]
                          << ", scalar " << want[start + i];
        }
        for (int i = n; i < n + 17; i++)
          if (out[i] != sentinel && bad++ < 5) ADD_FAILURE() << r.what << ": n " << n << " wrote past the end at " << i;
      }
    }
    EXPECT_EQ(bad, 0) << r.what;
  }
}

// out may be any one of the three inputs: a value is written only once its
// point has been read, however the points finish.
TEST_P(FieldIsa, OutputMayBeAnyInputOnWildRows) {
  for (const recordcase& r : refill_records) {
    const main_functionpars fp = make_pars(r.iter, r.threshold, r.freezethresh);
    const points p = wild_row(77, 5u);
    const std::vector<float> want = scalar_field(p.x.data(), p.y.data(), p.z.data(), p.size(), fp);
    for (int which = 0; which < 3; which++) {
      points q = p;
      float* out = which == 0 ? q.x.data() : which == 1 ? q.y.data() : q.z.data();
      ASSERT_EQ(set_field_isa(GetParam()), vyncu_success);
      main_function_batch(q.x.data(), q.y.data(), q.z.data(), q.size(), fp, out);
      for (int i = 0; i < q.size(); i++)
        EXPECT_EQ(bits(out[i]), bits(want[i])) << r.what << ", out is input " << which << ", point " << i;
    }
  }
}

// The lane code itself on emulated lanes, one scalar SLEEF call per lane:
// so the refill runs at 16 lanes, the AVX-512 width, on machines without
// AVX-512, and at an odd width. Masks are bit sets and the expanding load
// reads only as many floats as it fills lanes, as AVX-512's does; it also
// checks that the caller never asks for more floats than the arrays hold.
template <int W>
struct emulated_lanes {
  struct vec {
    float v[W];
  };
  struct ivec {
    int v[W];
  };
  using mask = unsigned;
  static constexpr int lanes = W;
  static inline int overreads = 0;

  template <class F>
  static vec map(F f) {
    vec r;
    for (int k = 0; k < W; k++) r.v[k] = f(k);
    return r;
  }
  static void store(float* p, vec a) {
    for (int k = 0; k < W; k++) p[k] = a.v[k];
  }
  static vec set1(float a) {
    return map([&](int) { return a; });
  }
  static vec add(vec a, vec b) {
    return map([&](int k) { return a.v[k] + b.v[k]; });
  }
  static vec sub(vec a, vec b) {
    return map([&](int k) { return a.v[k] - b.v[k]; });
  }
  static vec mul(vec a, vec b) {
    return map([&](int k) { return a.v[k] * b.v[k]; });
  }
  static vec div(vec a, vec b) {
    return map([&](int k) { return a.v[k] / b.v[k]; });
  }
  static vec sqrt(vec a) {
    return map([&](int k) { return std::sqrt(a.v[k]); });
  }
  static ivec iset1(int a) {
    ivec r;
    for (int k = 0; k < W; k++) r.v[k] = a;
    return r;
  }
  static ivec iadd(ivec a, ivec b) {
    // Wraps like the vector instructions instead of overflowing.
    for (int k = 0; k < W; k++)
      a.v[k] = static_cast<int>(static_cast<unsigned>(a.v[k]) + static_cast<unsigned>(b.v[k]));
    return a;
  }
  static void istore(int* p, ivec a) {
    for (int k = 0; k < W; k++) p[k] = a.v[k];
  }
  static ivec iload(const int* p) {
    ivec r;
    for (int k = 0; k < W; k++) r.v[k] = p[k];
    return r;
  }
  static mask isnan(vec a) {
    mask m = 0;
    for (int k = 0; k < W; k++) m |= static_cast<unsigned>(a.v[k] != a.v[k]) << k;
    return m;
  }
  static mask ieq(ivec a, ivec b) {
    mask m = 0;
    for (int k = 0; k < W; k++) m |= static_cast<unsigned>(a.v[k] == b.v[k]) << k;
    return m;
  }
  static mask same(vec a, vec b) {
    mask m = 0;
    for (int k = 0; k < W; k++) m |= static_cast<unsigned>(std::memcmp(&a.v[k], &b.v[k], sizeof(float)) == 0) << k;
    return m;
  }
  static mask greater(vec a, vec b) {
    mask m = 0;
    for (int k = 0; k < W; k++) m |= static_cast<unsigned>(a.v[k] > b.v[k]) << k;
    return m;
  }
  static mask iless(ivec a, ivec b) {
    mask m = 0;
    for (int k = 0; k < W; k++) m |= static_cast<unsigned>(a.v[k] < b.v[k]) << k;
    return m;
  }
  static unsigned bits(mask m) { return m; }
  static mask from_bits(unsigned b) { return b; }
  static mask both(mask a, mask b) { return a & b; }
  static vec select(mask m, vec a, vec b) {
    return map([&](int k) { return (m >> k) & 1u ? a.v[k] : b.v[k]; });
  }
  static ivec iselect(mask m, ivec a, ivec b) {
    for (int k = 0; k < W; k++) b.v[k] = (m >> k) & 1u ? a.v[k] : b.v[k];
    return b;
  }
  static vec expand(vec src, unsigned fill, const float* p, int avail) {
    if (__builtin_popcount(fill) > avail) overreads++;
    int j = 0;
    for (int k = 0; k < W; k++)
      if ((fill >> k) & 1u) src.v[k] = p[j++];
    return src;
  }
  static vec acos(vec a) {
    return map([&](int k) { return Sleef_finz_acosf1_u10purecfma(a.v[k]); });
  }
  static vec atan2(vec a, vec b) {
    return map([&](int k) { return Sleef_finz_atan2f1_u10purecfma(a.v[k], b.v[k]); });
  }
  static vec pow(vec a, vec b) {
    return map([&](int k) { return Sleef_finz_powf1_u10purecfma(a.v[k], b.v[k]); });
  }
  static vec log(vec a) {
    return map([&](int k) { return Sleef_finz_logf1_u10purecfma(a.v[k]); });
  }
  static void sincos(vec a, vec& s, vec& c) {
    for (int k = 0; k < W; k++) {
      const fmsleefpair sc = Sleef_finz_sincosf1_u10purecfma(a.v[k]);
      s.v[k] = sc.x;
      c.v[k] = sc.y;
    }
  }
};

// The emulated lanes are compiled here, so a NaN result may carry another
// payload than the library's scalar code gives (see FieldIsa::scalar_field):
// there any NaN matches any NaN.
bool same_or_both_nan(float a, float b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

template <class L>
int emulated_mismatches(const points& p, int start, int n, const main_functionpars& fp, const std::vector<float>& want,
                        const std::string& what) {
  const float sentinel = -12345.0f;
  std::vector<float> out(n + 17, sentinel);
  const int before = L::overreads;
  field_rows<L>(p.x.data() + start, p.y.data() + start, p.z.data() + start, n, field_rows_pars_of(fp), out.data());
  int bad = L::overreads - before;
  if (bad != 0) ADD_FAILURE() << what << ": " << L::lanes << " lanes, n " << n << ": read past the arrays";
  for (int i = 0; i < n; i++) {
    if (!same_or_both_nan(out[i], want[start + i]) && bad++ < 5)
      ADD_FAILURE() << what << ": " << L::lanes << " lanes, n " << n << " start " << start << " point " << i
                    << " gives " << out[i] << ", scalar " << want[start + i];
  }
  for (int i = n; i < n + 17; i++)
    if (out[i] != sentinel && bad++ < 5) ADD_FAILURE() << what << ": n " << n << " wrote past the end at " << i;
  return bad;
}

TEST(FieldLanesEmulated, RefillEqualsScalarAt16And3Lanes) {
  if (!field_isa_available(field_isa_scalar)) GTEST_SKIP() << "needs the FMA family's scalar field";
  const field_isa saved = get_field_isa();
  ASSERT_EQ(set_field_isa(field_isa_scalar), vyncu_success);
  const int total = 300;
  const points p = wild_row(total, 99u);
  for (const recordcase& r : refill_records) {
    const main_functionpars fp = make_pars(r.iter, r.threshold, r.freezethresh);
    std::vector<float> want(total);
    main_function_batch(p.x.data(), p.y.data(), p.z.data(), total, fp, want.data());
    int bad = 0;
    for (int n = 1; n <= 40; n++) {
      bad += emulated_mismatches<emulated_lanes<16>>(p, 40 - n, n, fp, want, r.what);
      bad += emulated_mismatches<emulated_lanes<3>>(p, 40 - n, n, fp, want, r.what);
    }
    bad += emulated_mismatches<emulated_lanes<16>>(p, 0, total, fp, want, r.what);
    bad += emulated_mismatches<emulated_lanes<3>>(p, 0, total, fp, want, r.what);
    EXPECT_EQ(bad, 0) << r.what;
  }
  set_field_isa(saved);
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
