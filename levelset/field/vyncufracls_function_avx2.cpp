// The field on 16 points at a time with AVX2 and FMA, as two vectors of 8
// lanes side by side. Built with -mavx2 -mfma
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

// For each 8-bit lane mask, the rank of every set lane among the set lanes,
// three bits per lane in a nibble: what AVX-512's expanding load computes in
// hardware. Lanes not in the mask get 0; their values are discarded.
struct expandranks {
  unsigned packed[256];
  constexpr expandranks() : packed() {
    for (unsigned m = 0; m < 256; m++) {
      unsigned rank = 0;
      for (unsigned k = 0; k < 8; k++) {
        if (m & (1u << k)) packed[m] |= rank++ << (4 * k);
      }
    }
  }
};
constexpr expandranks expand_ranks;

struct lanes8 {
  using vec = __m256;
  using mask = __m256;  // all ones in a chosen lane
  using ivec = __m256i;
  static constexpr int lanes = 8;

  static void store(float* p, vec a) { _mm256_storeu_ps(p, a); }
  static vec set1(float a) { return _mm256_set1_ps(a); }
  static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
  static vec sub(vec a, vec b) { return _mm256_sub_ps(a, b); }
  static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
  static vec div(vec a, vec b) { return _mm256_div_ps(a, b); }
  static vec sqrt(vec a) { return _mm256_sqrt_ps(a); }

  static ivec iset1(int a) { return _mm256_set1_epi32(a); }
  static ivec iadd(ivec a, ivec b) { return _mm256_add_epi32(a, b); }
  static void istore(int* p, ivec a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
  static ivec iload(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

  // Lanes where a > b (ordered: NaN is never greater).
  static mask greater(vec a, vec b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  // Lanes where a < b.
  static mask iless(ivec a, ivec b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(b, a)); }
  static mask ieq(ivec a, ivec b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
  static mask isnan(vec a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  // Lanes where a and b hold the same bit pattern.
  static mask same(vec a, vec b) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)));
  }
  // Bit k set for lane k of m, and back.
  static unsigned bits(mask m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
  static mask from_bits(unsigned b) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(b)), lane), lane));
  }
  // a where m is set, b elsewhere.
  static vec select(mask m, vec a, vec b) { return _mm256_blendv_ps(b, a, m); }
  // Lanes set in both masks.
  static mask both(mask a, mask b) { return _mm256_and_ps(a, b); }
  static ivec iselect(mask m, ivec a, ivec b) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(b), _mm256_castsi256_ps(a), m));
  }
  // The lanes in fill take p[0], p[1], ... in lane order, the others keep
  // src; p holds avail floats, no fewer than fill has lanes. With a whole
  // vector's worth at p one load and a permutation do it; near the end of
  // the arrays the values are gathered one by one so as not to read past
  // them.
  static vec expand(vec src, unsigned fill, const float* p, int avail) {
    const mask m = from_bits(fill);
    if (avail >= lanes) {
      const __m256i shift = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
      const __m256i rank = _mm256_and_si256(
          _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(expand_ranks.packed[fill])), shift),
          _mm256_set1_epi32(7));
      return select(m, _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), rank), src);
    }
    float v[lanes] = {};
    for (int j = 0; fill != 0; fill &= fill - 1) v[__builtin_ctz(fill)] = p[j++];
    return select(m, _mm256_loadu_ps(v), src);
  }

  static vec acos(vec a) { return Sleef_finz_acosf8_u10avx2(a); }
  static vec atan2(vec a, vec b) { return Sleef_finz_atan2f8_u10avx2(a, b); }
  static vec pow(vec a, vec b) { return Sleef_finz_powf8_u10avx2(a, b); }
  static vec log(vec a) { return Sleef_finz_logf8_u10avx2(a); }
  static void sincos(vec a, vec& s, vec& c) {
    const Sleef___m256_2 sc = Sleef_finz_sincosf8_u10avx2(a);
    s = sc.x;
    c = sc.y;
  }
};

// Two vectors of 8 lanes side by side, for 16 points at a time: the two
// halves' operations are independent, so the processor overlaps one half's
// long dependency chains (the norm's square root and division, the library
// functions) with the other's.
struct lanes8x2 {
  struct vec {
    __m256 lo, hi;
  };
  using mask = vec;
  struct ivec {
    __m256i lo, hi;
  };
  static constexpr int lanes = 16;

  static void store(float* p, vec a) {
    lanes8::store(p, a.lo);
    lanes8::store(p + 8, a.hi);
  }
  static vec set1(float a) { return vec{lanes8::set1(a), lanes8::set1(a)}; }
  static vec add(vec a, vec b) { return vec{lanes8::add(a.lo, b.lo), lanes8::add(a.hi, b.hi)}; }
  static vec sub(vec a, vec b) { return vec{lanes8::sub(a.lo, b.lo), lanes8::sub(a.hi, b.hi)}; }
  static vec mul(vec a, vec b) { return vec{lanes8::mul(a.lo, b.lo), lanes8::mul(a.hi, b.hi)}; }
  static vec div(vec a, vec b) { return vec{lanes8::div(a.lo, b.lo), lanes8::div(a.hi, b.hi)}; }
  static vec sqrt(vec a) { return vec{lanes8::sqrt(a.lo), lanes8::sqrt(a.hi)}; }

  static ivec iset1(int a) { return ivec{lanes8::iset1(a), lanes8::iset1(a)}; }
  static ivec iadd(ivec a, ivec b) { return ivec{lanes8::iadd(a.lo, b.lo), lanes8::iadd(a.hi, b.hi)}; }
  static void istore(int* p, ivec a) {
    lanes8::istore(p, a.lo);
    lanes8::istore(p + 8, a.hi);
  }
  static ivec iload(const int* p) { return ivec{lanes8::iload(p), lanes8::iload(p + 8)}; }

  static mask greater(vec a, vec b) { return mask{lanes8::greater(a.lo, b.lo), lanes8::greater(a.hi, b.hi)}; }
  static mask iless(ivec a, ivec b) { return mask{lanes8::iless(a.lo, b.lo), lanes8::iless(a.hi, b.hi)}; }
  static mask ieq(ivec a, ivec b) { return mask{lanes8::ieq(a.lo, b.lo), lanes8::ieq(a.hi, b.hi)}; }
  static mask isnan(vec a) { return mask{lanes8::isnan(a.lo), lanes8::isnan(a.hi)}; }
  static mask same(vec a, vec b) { return mask{lanes8::same(a.lo, b.lo), lanes8::same(a.hi, b.hi)}; }
  static unsigned bits(mask m) { return lanes8::bits(m.lo) | lanes8::bits(m.hi) << 8; }
  static mask from_bits(unsigned b) { return mask{lanes8::from_bits(b & 0xffu), lanes8::from_bits(b >> 8)}; }
  static vec select(mask m, vec a, vec b) { return vec{lanes8::select(m.lo, a.lo, b.lo), lanes8::select(m.hi, a.hi, b.hi)}; }
  static mask both(mask a, mask b) { return mask{lanes8::both(a.lo, b.lo), lanes8::both(a.hi, b.hi)}; }
  static ivec iselect(mask m, ivec a, ivec b) {
    return ivec{lanes8::iselect(m.lo, a.lo, b.lo), lanes8::iselect(m.hi, a.hi, b.hi)};
  }
  // The low half's lanes take the first of the points, the high half's the
  // ones after.
  static vec expand(vec src, unsigned fill, const float* p, int avail) {
    const unsigned flo = fill & 0xffu, fhi = fill >> 8;
    const int k = __builtin_popcount(flo);
    vec r = src;
    if (flo != 0) r.lo = lanes8::expand(src.lo, flo, p, avail);
    if (fhi != 0) r.hi = lanes8::expand(src.hi, fhi, p + k, avail - k);
    return r;
  }

  static vec acos(vec a) { return vec{lanes8::acos(a.lo), lanes8::acos(a.hi)}; }
  static vec atan2(vec a, vec b) { return vec{lanes8::atan2(a.lo, b.lo), lanes8::atan2(a.hi, b.hi)}; }
  static vec pow(vec a, vec b) { return vec{lanes8::pow(a.lo, b.lo), lanes8::pow(a.hi, b.hi)}; }
  static vec log(vec a) { return vec{lanes8::log(a.lo), lanes8::log(a.hi)}; }
  static void sincos(vec a, vec& s, vec& c) {
    lanes8::sincos(a.lo, s.lo, c.lo);
    lanes8::sincos(a.hi, s.hi, c.hi);
  }
};

}  // namespace


void field_rows_avx2(const float* x, const float* y, const float* z, int n, const field_rows_pars& fp, float* out) {
  field_rows<lanes8x2>(x, y, z, n, fp, out);
}

}  // namespace fractallevelset
}  // namespace vyncuda

#endif  // VYN_FIELD_X86
