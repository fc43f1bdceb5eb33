// The field's iteration over a vector of lanes, written once for every
// vector width. L supplies the vector type, its mask and integer types and
// the operations (plain IEEE arithmetic and SLEEF's deterministic FMA
// family).
//
// Only the translation units built for one instruction set include this,
// and a test that runs it on emulated lanes. Everything here has internal
// linkage, and those units include no other project header with inline code:
// an inline function emitted there would be compiled for AVX2 or AVX-512,
// and the linker could keep that copy for the generic callers too.
//
// Each step mirrors main_function operation by operation, so every lane gets
// the scalar loop's bits: the same sums in the same order, separate multiplies
// and adds (the host build never fuses them), the same library functions.
// SLEEF's vector members treat each lane on its own, so what the other lanes
// hold never changes a lane's result.
#pragma once

#include "vyncufracls_fieldstop.hpp"

namespace vyncuda {
namespace fractallevelset {
namespace {

template <class L>
inline typename L::vec field_lanes_norm(typename L::vec x, typename L::vec y, typename L::vec z) {
  return L::sqrt(L::add(L::add(L::mul(x, x), L::mul(y, y)), L::mul(z, z)));
}

// The lowest k set bits of v (all of v when it has no more than k).
inline unsigned field_lanes_lowest(unsigned v, int k) {
  if (__builtin_popcount(v) <= k) return v;
  unsigned r = 0;
  for (; k > 0; k--) {
    r |= v & (0u - v);
    v &= v - 1;
  }
  return r;
}

// The lanes whose point is done: it has made its limit of updates, or its
// radius r exceeds the escape radius (a NaN radius never does).
template <class L>
inline unsigned field_lanes_stopped(typename L::ivec count, typename L::ivec limit, typename L::vec r,
                                    typename L::vec escape) {
  return ~L::bits(L::iless(count, limit)) | L::bits(L::greater(r, escape));
}

// Writes r - level for every lane in done to out at that lane's point. Every
// lane stores, the others into a dummy, so that which lanes are done costs no
// branch.
template <class L>
inline void field_lanes_emit(unsigned done, typename L::vec r, typename L::vec level, const int* point, float* out) {
  float v[L::lanes];
  float dummy;
  L::store(v, L::sub(r, level));
  for (int k = 0; k < L::lanes; k++) *((done >> k) & 1u ? out + point[k] : &dummy) = v[k];
}

// Any number of points, n >= 1. Each lane holds one point at a time; when
// that point is done the lane writes its value and takes the next point not
// yet started. A call so costs about its points' iteration counts summed and
// divided by the lane count, instead of each block of lanes costing its
// slowest point's count; lanes idle only while the call's last points finish.
//
// A lane's state is its point p, its orbit point z, the number of updates
// made and its own limit, and the saved point of the cycle shortcut with its
// distance and the distance at which it moves on (main_function's
// field_orbit_of: Brent's method on the bits of the three coordinates). A lane
// whose orbit repeats lowers its limit to where the plain loop's orbit ends,
// and is done, and refilled, once it gets there. Each step starts with the scalar loop's test on the radius of z; a
// point that is done gets that radius minus the level, main_function's final
// norm. The angles take no part in the test, so computing them after it
// gives the values the scalar loop computes before it.
//
// A vacant lane (no point left to take) still goes through the step, from a
// fixed point well inside the range of the library functions: an infinite or
// NaN argument sends SLEEF's vector sine and cosine down their slow path for
// the whole vector.
//
// Points are taken in order and a value is written only for a point already
// read, so out may be one of the inputs.
template <class L>
inline void field_rows(const float* x, const float* y, const float* z, int n, int fractaliter, float freezethresh,
                       float threshold, float* out) {
  using V = typename L::vec;
  using I = typename L::ivec;
  constexpr int w = L::lanes;
  constexpr unsigned every = (1u << w) - 1;
  const V escape = L::set1(freezethresh);
  const V eight = L::set1(8.0f);
  const V level = L::set1(threshold);
  const I fulllimit = L::iset1(fractaliter);
  const I izero = L::iset1(0);
  const I ione = L::iset1(1);
  const V zero = L::set1(0.0f);
  const V one = L::set1(1.0f);
  V px = zero, py = zero, pz = zero;
  V zx = zero, zy = one, zz = zero;  // the vacant lanes' point
  I count = izero;
  I limit = izero;
  V sx = zero, sy = one, sz = zero;  // the saved point
  V ax = zero, ay = one, az = zero;  // z one update ago
  V bx = zero, by = one, bz = zero;  // z two updates ago
  I since = izero, span = ione;
  int point[w] = {};
  unsigned live = 0;  // lanes holding a point that is not done
  int next = 0;       // the first point no lane has taken yet
  unsigned steps = 0;
  for (;;) {
    // A caller that gave up is heard every 1024 updates; the call's values
    // are then void.
    if ((++steps & 1023u) == 0 && field_stop_asked()) return;
    V r = field_lanes_norm<L>(zx, zy, zz);
    unsigned done = live & field_lanes_stopped<L>(count, limit, r, escape);
    field_lanes_emit<L>(done, r, level, point, out);
    live &= ~done;
    // Vacant lanes take the next points in lane order. A point can be done
    // at once (no iterations, or beyond the escape radius), which frees its
    // lane again.
    unsigned vacant = every & ~live;
    while (vacant != 0 && next < n) {
      const unsigned fill = field_lanes_lowest(vacant, n - next);
      const int avail = n - next;
      px = L::expand(px, fill, x + next, avail);
      py = L::expand(py, fill, y + next, avail);
      pz = L::expand(pz, fill, z + next, avail);
      const typename L::mask m = L::from_bits(fill);
      zx = L::select(m, px, zx);
      zy = L::select(m, py, zy);
      zz = L::select(m, pz, zz);
      count = L::iselect(m, izero, count);
      limit = L::iselect(m, fulllimit, limit);
      sx = L::select(m, px, sx);
      sy = L::select(m, py, sy);
      sz = L::select(m, pz, sz);
      ax = L::select(m, px, ax);
      ay = L::select(m, py, ay);
      az = L::select(m, pz, az);
      bx = L::select(m, px, bx);
      by = L::select(m, py, by);
      bz = L::select(m, pz, bz);
      since = L::iselect(m, izero, since);
      span = L::iselect(m, ione, span);
      for (int k = 0; k < w; k++) {
        const unsigned b = (fill >> k) & 1u;
        point[k] = b ? next : point[k];
        next += static_cast<int>(b);
      }
      r = field_lanes_norm<L>(zx, zy, zz);
      done = fill & field_lanes_stopped<L>(count, limit, r, escape);
      if (done != 0) field_lanes_emit<L>(done, r, level, point, out);
      live |= fill & ~done;
      vacant = (vacant & ~fill) | done;
    }
    // Every lane is vacant only once every point has been taken.
    if (live == 0) return;
    // One update of every live lane.
    const V theta = L::acos(L::div(zy, r));
    const V phi = L::atan2(zx, zz);
    const V rho = L::pow(r, eight);
    V st, ct, sp, cp;
    L::sincos(L::mul(eight, theta), st, ct);
    L::sincos(L::mul(eight, phi), sp, cp);
    const V rst = L::mul(rho, st);
    const typename L::mask m = L::from_bits(live);
    bx = ax;
    by = ay;
    bz = az;
    ax = zx;
    ay = zy;
    az = zz;
    zx = L::select(m, L::add(L::mul(rst, sp), px), zero);
    zy = L::select(m, L::add(L::mul(rho, ct), py), one);
    zz = L::select(m, L::add(L::mul(rst, cp), pz), zero);
    count = L::iadd(count, ione);
    // The cycle shortcut. A repetition is rare (once or a few times a
    // point), so its limit is worked out lane by lane.
    since = L::iadd(since, ione);
    const unsigned r1 = L::bits(L::both(L::both(L::same(zx, ax), L::same(zy, ay)), L::same(zz, az)));
    const unsigned r2 = L::bits(L::both(L::both(L::same(zx, bx), L::same(zy, by)), L::same(zz, bz)));
    const unsigned rs = L::bits(L::both(L::both(L::same(zx, sx), L::same(zy, sy)), L::same(zz, sz)));
    const unsigned repeat = live & (r1 | r2 | rs);
    if (repeat != 0) {
      int c[w], l[w], d[w];
      L::istore(c, count);
      L::istore(l, limit);
      L::istore(d, since);
      for (unsigned b = repeat; b != 0; b &= b - 1) {
        const int k = __builtin_ctz(b);
        const int period = (r1 >> k) & 1u ? 1 : (r2 >> k) & 1u ? 2 : d[k];
        l[k] = c[k] + (l[k] - c[k]) % period;
      }
      limit = L::iload(l);
    }
    const typename L::mask move = L::ieq(since, span);
    sx = L::select(move, zx, sx);
    sy = L::select(move, zy, sy);
    sz = L::select(move, zz, sz);
    since = L::iselect(move, izero, since);
    span = L::iselect(move, L::iadd(span, span), span);
  }
}

}  // namespace
}  // namespace fractallevelset
}  // namespace vyncuda
