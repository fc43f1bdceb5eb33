// The field's iteration over one block of lanes, written once for every
// vector width. L supplies the vector type, its mask type and the operations
// (plain IEEE arithmetic and SLEEF's deterministic FMA family).
//
// Only the translation units built for one instruction set include this.
// Everything here has internal linkage, and those units include no other
// project header with inline code: an inline function emitted there would be
// compiled for AVX2 or AVX-512, and the linker could keep that copy for the
// generic callers too.
//
// Each step mirrors main_function operation by operation, so every lane gets
// the scalar loop's bits: the same sums in the same order, separate multiplies
// and adds (the host build never fuses them), the same library functions.
#pragma once

namespace vyncuda {
namespace fractallevelset {
namespace {

template <class L>
inline typename L::vec field_lanes_norm(typename L::vec x, typename L::vec y, typename L::vec z) {
  return L::sqrt(L::add(L::add(L::mul(x, x), L::mul(y, y)), L::mul(z, z)));
}

// One block of L::lanes points.
template <class L>
inline void field_lanes(const float* x, const float* y, const float* z, int fractaliter, float freezethresh,
                        float threshold, float* out) {
  using V = typename L::vec;
  using M = typename L::mask;
  const V px = L::load(x);
  const V py = L::load(y);
  const V pz = L::load(z);
  const V escape = L::set1(freezethresh);
  const V eight = L::set1(8.0f);
  V zx = px;
  V zy = py;
  V zz = pz;
  M active = L::all();
  for (int i = 0; i < fractaliter; i++) {
    const V r = field_lanes_norm<L>(zx, zy, zz);
    // A lane whose radius exceeds the escape radius stops for good; a NaN
    // radius compares false and carries on, as in the scalar loop.
    active = L::clear_greater(active, r, escape);
    if (L::none(active)) break;
    // The angles take no part in the escape test, so computing them after it
    // gives the values the scalar loop computes before it.
    const V theta = L::acos(L::div(zy, r));
    const V phi = L::atan2(zx, zz);
    const V rho = L::pow(r, eight);
    V st, ct, sp, cp;
    L::sincos(L::mul(eight, theta), st, ct);
    L::sincos(L::mul(eight, phi), sp, cp);
    const V rst = L::mul(rho, st);
    zx = L::select(active, L::add(L::mul(rst, sp), px), zx);
    zy = L::select(active, L::add(L::mul(rho, ct), py), zy);
    zz = L::select(active, L::add(L::mul(rst, cp), pz), zz);
  }
  L::store(out, L::sub(field_lanes_norm<L>(zx, zy, zz), L::set1(threshold)));
}

// Any number of points: whole blocks straight from the arrays, then the rest
// as one block padded with copies of the last point. A copy escapes when that
// point does, so the padding never lengthens the block's loop.
template <class L>
inline void field_rows(const float* x, const float* y, const float* z, int n, int fractaliter, float freezethresh,
                       float threshold, float* out) {
  constexpr int w = L::lanes;
  int i = 0;
  for (; i + w <= n; i += w) field_lanes<L>(x + i, y + i, z + i, fractaliter, freezethresh, threshold, out + i);
  if (i >= n) return;
  float bx[w], by[w], bz[w], bout[w];
  for (int k = 0; k < w; k++) {
    const int s = i + k < n ? i + k : n - 1;
    bx[k] = x[s];
    by[k] = y[s];
    bz[k] = z[s];
  }
  field_lanes<L>(bx, by, bz, fractaliter, freezethresh, threshold, bout);
  for (int k = 0; i + k < n; k++) out[i + k] = bout[k];
}

}  // namespace
}  // namespace fractallevelset
}  // namespace vyncuda
