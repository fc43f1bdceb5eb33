// The field on 8 points at a time with AVX2 and FMA. Built with -mavx2 -mfma
// and entered only on CPUs that have both; see vyncufracls_function_lanes.hpp
// for why this file includes nothing with inline code of the project's own.

#include "vyncufracls_function_simdrows.hpp"

#if defined(VYN_FIELD_X86)
#if !defined(__AVX2__) || !defined(__FMA__)
#error "vyncufracls_function_avx2.cpp must be compiled with -mavx2 -mfma"
#endif

#include <immintrin.h>
#include <sleef.h>

#include "vyncufracls_function_lanes.hpp"

namespace vyncuda {
namespace fractallevelset {
namespace {

struct lanes8 {
  using vec = __m256;
  using mask = __m256;  // all ones in a lane that is still iterating
  static constexpr int lanes = 8;

  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, vec a) { _mm256_storeu_ps(p, a); }
  static vec set1(float a) { return _mm256_set1_ps(a); }
  static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
  static vec sub(vec a, vec b) { return _mm256_sub_ps(a, b); }
  static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
  static vec div(vec a, vec b) { return _mm256_div_ps(a, b); }
  static vec sqrt(vec a) { return _mm256_sqrt_ps(a); }

  static mask all() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
  // m without the lanes where a > b (ordered: NaN is never greater).
  static mask clear_greater(mask m, vec a, vec b) { return _mm256_andnot_ps(_mm256_cmp_ps(a, b, _CMP_GT_OQ), m); }
  static bool none(mask m) { return _mm256_movemask_ps(m) == 0; }
  // a where m is set, b elsewhere.
  static vec select(mask m, vec a, vec b) { return _mm256_blendv_ps(b, a, m); }

  static vec acos(vec a) { return Sleef_finz_acosf8_u10avx2(a); }
  static vec atan2(vec a, vec b) { return Sleef_finz_atan2f8_u10avx2(a, b); }
  static vec pow(vec a, vec b) { return Sleef_finz_powf8_u10avx2(a, b); }
  static void sincos(vec a, vec& s, vec& c) {
    const Sleef___m256_2 sc = Sleef_finz_sincosf8_u10avx2(a);
    s = sc.x;
    c = sc.y;
  }
};

}  // namespace

void field_rows_avx2(const float* x, const float* y, const float* z, int n, int fractaliter, float freezethresh,
                     float threshold, float* out) {
  field_rows<lanes8>(x, y, z, n, fractaliter, freezethresh, threshold, out);
}

}  // namespace fractallevelset
}  // namespace vyncuda

#endif  // VYN_FIELD_X86
