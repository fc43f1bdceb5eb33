// The orbit data on 16 points at a time with AVX2 and FMA, as two vectors of
// 8 lanes (one block of points at a time: the vertices it serves lie on the
// surface, where nearly every orbit takes every step). Built with -mavx2
// -mfma and entered only on CPUs that have both; it includes nothing with
// inline code of the project's own (see vyncufracls_orbit_rows.hpp).
//
// Each step mirrors mt_orbit operation by operation: the same norm, the
// same library functions from SLEEF's deterministic FMA family (whose
// vector members give the scalar members' bits lane by lane), separate
// multiplies and adds, so every lane gets the scalar loop's bits.

#include "vyncufracls_orbit_rows.hpp"

#if defined(VYN_FIELD_X86)
#if !defined(__AVX2__) || !defined(__FMA__)
#error "vyncufracls_orbit_avx2.cpp must be compiled with -mavx2 -mfma"
#endif

#include <immintrin.h>
#include <sleef.h>

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr int kHalf = 8, kLanes = 16;

struct v16 {
  __m256 a, b;
};

inline v16 set1(float x) { return v16{_mm256_set1_ps(x), _mm256_set1_ps(x)}; }
inline v16 add(v16 x, v16 y) { return v16{_mm256_add_ps(x.a, y.a), _mm256_add_ps(x.b, y.b)}; }
inline v16 mul(v16 x, v16 y) { return v16{_mm256_mul_ps(x.a, y.a), _mm256_mul_ps(x.b, y.b)}; }
inline v16 div(v16 x, v16 y) { return v16{_mm256_div_ps(x.a, y.a), _mm256_div_ps(x.b, y.b)}; }
inline v16 norm(v16 x, v16 y, v16 z) {
  const v16 s = add(add(mul(x, x), mul(y, y)), mul(z, z));
  return v16{_mm256_sqrt_ps(s.a), _mm256_sqrt_ps(s.b)};
}
inline unsigned bits(__m256 a, __m256 b) {
  return static_cast<unsigned>(_mm256_movemask_ps(a)) | static_cast<unsigned>(_mm256_movemask_ps(b)) << 8;
}
// Lanes where x > y, and where x < y (ordered: never for NaN).
inline unsigned greater(v16 x, v16 y) {
  return bits(_mm256_cmp_ps(x.a, y.a, _CMP_GT_OQ), _mm256_cmp_ps(x.b, y.b, _CMP_GT_OQ));
}
inline unsigned less(v16 x, v16 y) {
  return bits(_mm256_cmp_ps(x.a, y.a, _CMP_LT_OQ), _mm256_cmp_ps(x.b, y.b, _CMP_LT_OQ));
}
inline __m256 mask8(unsigned m) {
  const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(m)), lane), lane));
}
// x where m is set, y elsewhere.
inline v16 select(unsigned m, v16 x, v16 y) {
  return v16{_mm256_blendv_ps(y.a, x.a, mask8(m & 0xffu)), _mm256_blendv_ps(y.b, x.b, mask8(m >> 8))};
}
inline v16 acos(v16 x) { return v16{Sleef_finz_acosf8_u10avx2(x.a), Sleef_finz_acosf8_u10avx2(x.b)}; }
inline v16 atan2(v16 y, v16 x) { return v16{Sleef_finz_atan2f8_u10avx2(y.a, x.a), Sleef_finz_atan2f8_u10avx2(y.b, x.b)}; }
inline v16 pow(v16 x, v16 y) { return v16{Sleef_finz_powf8_u10avx2(x.a, y.a), Sleef_finz_powf8_u10avx2(x.b, y.b)}; }
inline void sincos(v16 x, v16& s, v16& c) {
  const Sleef___m256_2 p = Sleef_finz_sincosf8_u10avx2(x.a), q = Sleef_finz_sincosf8_u10avx2(x.b);
  s = v16{p.x, q.x};
  c = v16{p.y, q.y};
}
inline void store(float* p, v16 x) {
  _mm256_storeu_ps(p, x.a);
  _mm256_storeu_ps(p + kHalf, x.b);
}
inline v16 load(const float* p) { return v16{_mm256_loadu_ps(p), _mm256_loadu_ps(p + kHalf)}; }

// One block of up to 16 points.
void block(const float* x, const float* y, const float* z, int n, int fractaliter, float freezethresh, float power,
           const float* c, float* trap, int* step, float* radius) {
  float bx[kLanes], by[kLanes], bz[kLanes];
  // Vacant lanes take a point well inside the library functions' range.
  for (int k = 0; k < kLanes; k++) {
    bx[k] = k < n ? x[k] : 0.0f;
    by[k] = k < n ? y[k] : 1.0f;
    bz[k] = k < n ? z[k] : 0.0f;
  }
  const v16 px = load(bx), py = load(by), pz = load(bz);
  const v16 escape = set1(freezethresh), P = set1(power), zero = set1(0.0f), one = set1(1.0f);
  // The constant added each step: the point, or the Julia constant.
  const v16 cx = c != nullptr ? set1(c[0]) : px, cy = c != nullptr ? set1(c[1]) : py,
            cz = c != nullptr ? set1(c[2]) : pz;
  const unsigned every = (1u << n) - 1;
  v16 zx = px, zy = py, zz = pz;
  v16 best = set1(3.0e38f);
  unsigned live = every;
  float r_lanes[kLanes];
  for (int i = 0; i < fractaliter && live != 0; i++) {
    const v16 r = norm(zx, zy, zz);
    // The smallest radius after the first step, the escaping one included.
    if (i > 0) best = select(live & less(r, best), r, best);
    const unsigned out = live & greater(r, escape);
    if (out != 0) {
      store(r_lanes, r);
      for (unsigned m = out; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        step[k] = i;
        radius[k] = r_lanes[k];
      }
      // Escaped before any step: the point's own radius.
      if (i == 0) best = select(out, r, best);
      live &= ~out;
      if (live == 0) break;
    }
    const v16 theta = acos(div(zy, r));
    const v16 phi = atan2(zx, zz);
    const v16 rho = pow(r, P);
    v16 st, ct, sp, cp;
    sincos(mul(P, theta), st, ct);
    sincos(mul(P, phi), sp, cp);
    const v16 rst = mul(rho, st);
    zx = select(live, add(mul(rst, sp), cx), zero);
    zy = select(live, add(mul(rho, ct), cy), one);
    zz = select(live, add(mul(rst, cp), cz), zero);
  }
  if (live != 0) {
    // Every step taken: the last point's radius counts too.
    const v16 r = norm(zx, zy, zz);
    best = select(live & less(r, best), r, best);
    for (unsigned m = live; m != 0; m &= m - 1) {
      const int k = __builtin_ctz(m);
      step[k] = fractaliter;
      radius[k] = 0.0f;
    }
  }
  float t[kLanes];
  store(t, best);
  for (int k = 0; k < n; k++) trap[k] = t[k];
}

}  // namespace

void mt_orbit_rows_avx2(const float* x, const float* y, const float* z, int n, int fractaliter, float freezethresh,
                        float power, const float* c, float* trap, int* step, float* radius) {
  for (int b = 0; b < n; b += kLanes) {
    const int m = n - b < kLanes ? n - b : kLanes;
    block(x + b, y + b, z + b, m, fractaliter, freezethresh, power, c, trap + b, step + b, radius + b);
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda

#endif  // VYN_FIELD_X86
