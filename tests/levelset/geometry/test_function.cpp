// The fractal field: exact values on the polar axis (where every angle is
// 0 and only powers of two are raised, so any sound library is exact), the
// escape rule, NaN at the origin, signs inside and outside, and the record
// fields it must ignore.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vyncufracls_function.hpp"
#include "vyncufracls_pars.hpp"

using vyncuda::cuvec3f;
using vyncuda::fractallevelset::main_function;
using vyncuda::fractallevelset::main_functionpars;
using vyncuda::fractallevelset::make_marchingtet_pars;

namespace {

// The field values of a meshing record; its box plays no part here.
main_functionpars make_pars(int iter, float threshold, float freezethresh) {
  return make_marchingtet_pars(cuvec3f(), cuvec3f(), 0, 0, 0, iter, threshold, freezethresh).functionpars;
}

struct exactcase {
  const char* what;
  cuvec3f p;
  int iter;
  float threshold;
  float freezethresh;
  float expected;
};

TEST(MainFunction, ExactValues) {
  const exactcase cases[] = {
      // theta = phi = 0: z becomes (0, 0.5^8, 0) + p.
      {"one step on +y", cuvec3f(0.0f, 0.5f, 0.0f), 1, 0.0f, 10.0f, 0.50390625f},
      {"no iterations: sphere", cuvec3f(3.0f, 0.0f, 4.0f), 0, 2.0f, 10.0f, 3.0f},
      {"negative iterations: sphere", cuvec3f(1.0f, 2.0f, 2.0f), -5, 1.0f, 10.0f, 2.0f},
      {"beyond the escape radius at once", cuvec3f(3.0f, 0.0f, 4.0f), 64, 2.0f, 4.5f, 3.0f},
      // First step stays inside 0.502, the second sees 0.50390625 > 0.502
      // and stops before updating again.
      {"escape test before the update", cuvec3f(0.0f, 0.5f, 0.0f), 2, 0.0f, 0.502f, 0.50390625f},
      // The last permitted update may leave the escape radius behind:
      // 2^8 + 2 = 258 > 10.
      {"last update beyond the escape radius", cuvec3f(0.0f, 2.0f, 0.0f), 1, 0.0f, 10.0f, 258.0f},
      {"threshold subtracted last", cuvec3f(0.0f, 2.0f, 0.0f), 1, 7.0f, 10.0f, 251.0f},
  };
  for (const exactcase& c : cases) {
    main_functionpars fp = make_pars(c.iter, c.threshold, c.freezethresh);
    EXPECT_EQ(main_function(c.p, fp), c.expected) << c.what;
  }
}

// Reference of the map in double: y is the polar axis, phi runs in the z-x
// plane from +z towards +x, radius to the 8th power, both angles times 8.
double bulb_reference(double px, double py, double pz, int iter, double threshold, double freezethresh) {
  double x = px, y = py, z = pz;
  for (int i = 0; i < iter; i++) {
    const double r = std::sqrt(x * x + y * y + z * z);
    if (r > freezethresh) break;
    const double theta = std::acos(y / r) * 8.0;
    const double phi = std::atan2(x, z) * 8.0;
    const double rho = std::pow(r, 8.0);
    x = rho * std::sin(theta) * std::sin(phi) + px;
    y = rho * std::cos(theta) + py;
    z = rho * std::sin(theta) * std::cos(phi) + pz;
  }
  return std::sqrt(x * x + y * y + z * z) - threshold;
}

TEST(MainFunction, FollowsTheBulbMapOffTheAxes) {
  const cuvec3f points[] = {cuvec3f(0.3f, 0.4f, 0.5f), cuvec3f(-0.6f, 0.2f, 0.45f), cuvec3f(0.7f, -0.5f, -0.3f),
                            cuvec3f(0.1f, 0.8f, -0.55f)};
  for (const cuvec3f& p : points) {
    for (int iter = 1; iter <= 2; iter++) {
      main_functionpars fp = make_pars(iter, 0.5f, 10.0f);
      const double ref = bulb_reference(p.x, p.y, p.z, iter, 0.5, 10.0);
      EXPECT_NEAR(main_function(p, fp), ref, 2e-5) << p.x << " " << p.y << " " << p.z << " iter " << iter;
    }
  }
}

TEST(MainFunction, OriginIsNaN) {
  for (int iter : {1, 2, 64}) {
    main_functionpars fp = make_pars(iter, 2.0f, 10.0f);
    EXPECT_TRUE(std::isnan(main_function(cuvec3f(0.0f, 0.0f, 0.0f), fp))) << iter;
  }
  // Without iterations the origin is just at distance 0.
  main_functionpars fp = make_pars(0, 2.0f, 10.0f);
  EXPECT_EQ(main_function(cuvec3f(0.0f, 0.0f, 0.0f), fp), -2.0f);
}

TEST(MainFunction, SignsWithTheUsualParameters) {
  main_functionpars fp = make_pars(64, 2.0f, 10.0f);
  const cuvec3f outside[] = {cuvec3f(1.2f, 1.2f, 1.2f), cuvec3f(-1.2f, 1.2f, -1.2f), cuvec3f(0.0f, 0.0f, 1.5f)};
  const cuvec3f inside[] = {cuvec3f(0.0f, 0.1f, 0.0f), cuvec3f(0.1f, 0.0f, 0.0f), cuvec3f(0.0f, 0.0f, -0.1f),
                            cuvec3f(0.2f, -0.2f, 0.1f)};
  for (const cuvec3f& p : outside) EXPECT_GT(main_function(p, fp), 0.0f) << p.x << " " << p.y << " " << p.z;
  for (const cuvec3f& p : inside) EXPECT_LT(main_function(p, fp), 0.0f) << p.x << " " << p.y << " " << p.z;
}

TEST(MainFunction, IgnoresPowerAndJuliaFields) {
  main_functionpars plain = make_pars(8, 2.0f, 10.0f);
  main_functionpars other = plain;
  other.exponent = 3.0f;
  other.isjulia = true;
  other.juliac = cuvec3f(0.3f, -0.2f, 0.1f);
  const cuvec3f points[] = {cuvec3f(0.3f, 0.4f, 0.5f), cuvec3f(-0.9f, 0.1f, 0.2f), cuvec3f(1.2f, 1.2f, 1.2f)};
  for (const cuvec3f& p : points) {
    const float a = main_function(p, plain);
    const float b = main_function(p, other);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
  }
}

}  // namespace
