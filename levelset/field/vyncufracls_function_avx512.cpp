// The field on 16 points at a time with AVX-512F. Built with -mavx512f and
// entered only on CPUs that have it; see vyncufracls_function_lanes.hpp for
// why this file includes nothing with inline code of the project's own.

#include "vyncufracls_function_simdrows.hpp"

#if defined(VYN_FIELD_X86)
#if !defined(__AVX512F__)
#error "vyncufracls_function_avx512.cpp must be compiled with -mavx512f"
#endif

#include <immintrin.h>
#include <sleef.h>

#include "vyncufracls_function_lanes.hpp"

namespace vyncuda {
namespace fractallevelset {
namespace {

struct lanes16 {
  using vec = __m512;
  using mask = __mmask16;  // bit k set for a chosen lane k
  using ivec = __m512i;
  static constexpr int lanes = 16;

  static void store(float* p, vec a) { _mm512_storeu_ps(p, a); }
  static vec set1(float a) { return _mm512_set1_ps(a); }
  static vec add(vec a, vec b) { return _mm512_add_ps(a, b); }
  static vec sub(vec a, vec b) { return _mm512_sub_ps(a, b); }
  static vec mul(vec a, vec b) { return _mm512_mul_ps(a, b); }
  static vec div(vec a, vec b) { return _mm512_div_ps(a, b); }
  // All lanes kept; the zero-masked form avoids GCC 12's false
  // "may be used uninitialized" report on the unmasked one's dummy source.
  static vec sqrt(vec a) { return _mm512_maskz_sqrt_ps(static_cast<__mmask16>(0xFFFF), a); }

  static ivec iset1(int a) { return _mm512_set1_epi32(a); }
  static ivec iadd(ivec a, ivec b) { return _mm512_add_epi32(a, b); }
  static void istore(int* p, ivec a) { _mm512_storeu_si512(p, a); }
  static ivec iload(const int* p) { return _mm512_loadu_si512(p); }

  // Lanes where a > b (ordered: NaN is never greater).
  static mask greater(vec a, vec b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  // Lanes where a < b.
  static mask iless(ivec a, ivec b) { return _mm512_cmplt_epi32_mask(a, b); }
  static mask ieq(ivec a, ivec b) { return _mm512_cmpeq_epi32_mask(a, b); }
  static mask isnan(vec a) { return _mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q); }
  // Lanes where a and b hold the same bit pattern.
  static mask same(vec a, vec b) { return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(a), _mm512_castps_si512(b)); }
  // Bit k set for lane k of m, and back.
  static unsigned bits(mask m) { return m; }
  static mask from_bits(unsigned b) { return static_cast<mask>(b); }
  // a where m is set, b elsewhere.
  static vec select(mask m, vec a, vec b) { return _mm512_mask_blend_ps(m, b, a); }
  // Lanes set in both masks.
  static mask both(mask a, mask b) { return static_cast<mask>(a & b); }
  static ivec iselect(mask m, ivec a, ivec b) { return _mm512_mask_blend_epi32(m, b, a); }
  // The lanes in fill take p[0], p[1], ... in lane order, the others keep
  // src. The expanding load reads only as many floats as fill has lanes, so
  // it never reads past the arrays.
  static vec expand(vec src, unsigned fill, const float* p, int /*avail*/) {
    return _mm512_mask_expandloadu_ps(src, static_cast<mask>(fill), p);
  }

  static vec acos(vec a) { return Sleef_finz_acosf16_u10avx512f(a); }
  static vec atan2(vec a, vec b) { return Sleef_finz_atan2f16_u10avx512f(a, b); }
  static vec pow(vec a, vec b) { return Sleef_finz_powf16_u10avx512f(a, b); }
  static vec log(vec a) { return Sleef_finz_logf16_u10avx512f(a); }
  static void sincos(vec a, vec& s, vec& c) {
    const Sleef___m512_2 sc = Sleef_finz_sincosf16_u10avx512f(a);
    s = sc.x;
    c = sc.y;
  }
};

}  // namespace

void field_rows_avx512(const float* x, const float* y, const float* z, int n, const field_rows_pars& fp, float* out) {
  field_rows<lanes16>(x, y, z, n, fp, out);
}

}  // namespace fractallevelset
}  // namespace vyncuda

#endif  // VYN_FIELD_X86
