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
#include "vyncufracls_function_simdrows.hpp"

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

// Writes value for every lane in done to out at that lane's point. Every
// lane stores, the others into a dummy, so that which lanes are done costs no
// branch.
template <class L>
inline void field_lanes_emit(unsigned done, typename L::vec value, const int* point, float* out) {
  float v[L::lanes];
  float dummy;
  L::store(v, value);
  for (int k = 0; k < L::lanes; k++) *((done >> k) & 1u ? out + point[k] : &dummy) = v[k];
}

// The field's value at the end of an orbit of radius r (main_function's
// field_value): r minus the level, or the distance estimate
// r ln(r) 0.5 / dr minus the level, a NaN as the one quiet NaN.
template <class L, bool Distance>
inline typename L::vec field_lanes_value(typename L::vec r, typename L::vec dr, typename L::vec level) {
  if (Distance) {
    const typename L::vec v = L::sub(L::div(L::mul(L::mul(r, L::log(r)), L::set1(0.5f)), dr), level);
    return L::select(L::isnan(v), L::set1(__builtin_nanf("")), v);
  }
  return L::sub(r, level);
}

// Any number of points, n >= 1. Each lane holds one point at a time; when
// that point is done the lane writes its value and takes the next point not
// yet started. A call so costs about its points' iteration counts summed and
// divided by the lane count, instead of each block of lanes costing its
// slowest point's count; lanes idle only while the call's last points finish.
//
// A lane's state is its point p, its orbit point z (and for the distance
// field the derivative dr), the number of updates made and its own limit,
// and the cycle shortcut's states: the two before z and the saved one with
// its distance and the distance at which it moves on (main_function's
// field_orbit_of, on the bits of the coordinates and dr). A lane whose orbit
// repeats lowers its limit to where the plain loop's orbit ends, and is
// done, and refilled, once it gets there. Each step starts with the scalar
// loop's test on the radius of z; a point that is done gets
// main_function's value from that radius. The angles take no part in the
// test, so computing them after it gives the values the scalar loop
// computes before it. The map's constant is the lane's point p, or the one
// Julia constant.
//
// A vacant lane (no point left to take) still goes through the step, from a
// fixed point well inside the range of the library functions: an infinite or
// NaN argument sends SLEEF's vector sine and cosine down their slow path for
// the whole vector.
//
// Points are taken in order and a value is written only for a point already
// read, so out may be one of the inputs.
template <class L, bool Distance>
inline void field_rows_of(const float* x, const float* y, const float* z, int n, const field_rows_pars& fp,
                          float* out) {
  using V = typename L::vec;
  using I = typename L::ivec;
  constexpr int w = L::lanes;
  constexpr unsigned every = (1u << w) - 1;
  const V escape = L::set1(fp.freezethresh);
  const V power = L::set1(fp.power);
  const V powerm1 = L::set1(fp.power - 1.0f);
  const V level = L::set1(Distance ? fp.de_epsilon : fp.threshold);
  const bool julia = fp.julia != 0;
  const V jx = L::set1(fp.julia_x), jy = L::set1(fp.julia_y), jz = L::set1(fp.julia_z);
  const I fulllimit = L::iset1(fp.fractaliter);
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
  // The distance field's derivative now, one and two updates ago and saved.
  V dr = one, adr = one, bdr = one, sdr = one;
  int point[w] = {};
  unsigned live = 0;  // lanes holding a point that is not done
  int next = 0;       // the first point no lane has taken yet
  // A caller that gave up is heard every 1024 updates, by a load and no
  // call in the loop; the call's values are then void.
  const int* stop = field_stop_word();
  unsigned steps = 0;
  for (;;) {
    if ((++steps & 1023u) == 0 && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0) return;
    V r = field_lanes_norm<L>(zx, zy, zz);
    unsigned done = live & field_lanes_stopped<L>(count, limit, r, escape);
    if (!Distance || done != 0) field_lanes_emit<L>(done, field_lanes_value<L, Distance>(r, dr, level), point, out);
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
      if (Distance) {
        dr = L::select(m, one, dr);
        adr = L::select(m, one, adr);
        bdr = L::select(m, one, bdr);
        sdr = L::select(m, one, sdr);
      }
      since = L::iselect(m, izero, since);
      span = L::iselect(m, ione, span);
      for (int k = 0; k < w; k++) {
        const unsigned b = (fill >> k) & 1u;
        point[k] = b ? next : point[k];
        next += static_cast<int>(b);
      }
      r = field_lanes_norm<L>(zx, zy, zz);
      done = fill & field_lanes_stopped<L>(count, limit, r, escape);
      if (done != 0) field_lanes_emit<L>(done, field_lanes_value<L, Distance>(r, dr, level), point, out);
      live |= fill & ~done;
      vacant = (vacant & ~fill) | done;
    }
    // Every lane is vacant only once every point has been taken.
    if (live == 0) return;
    // One update of every live lane.
    const V theta = L::acos(L::div(zy, r));
    const V phi = L::atan2(zx, zz);
    const V rho = L::pow(r, power);
    V st, ct, sp, cp;
    L::sincos(L::mul(power, theta), st, ct);
    L::sincos(L::mul(power, phi), sp, cp);
    const V rst = L::mul(rho, st);
    const V cx = julia ? jx : px, cy = julia ? jy : py, cz = julia ? jz : pz;
    const typename L::mask m = L::from_bits(live);
    bx = ax;
    by = ay;
    bz = az;
    ax = zx;
    ay = zy;
    az = zz;
    zx = L::select(m, L::add(L::mul(rst, sp), cx), zero);
    zy = L::select(m, L::add(L::mul(rho, ct), cy), one);
    zz = L::select(m, L::add(L::mul(rst, cp), cz), zero);
    if (Distance) {
      bdr = adr;
      adr = dr;
      dr = L::select(m, L::add(L::mul(L::mul(power, L::pow(r, powerm1)), dr), one), one);
    }
    count = L::iadd(count, ione);
    // The cycle shortcut. A repetition is rare (once or a few times a
    // point), so its limit is worked out lane by lane.
    since = L::iadd(since, ione);
    unsigned r1 = L::bits(L::both(L::both(L::same(zx, ax), L::same(zy, ay)), L::same(zz, az)));
    unsigned r2 = L::bits(L::both(L::both(L::same(zx, bx), L::same(zy, by)), L::same(zz, bz)));
    unsigned rs = L::bits(L::both(L::both(L::same(zx, sx), L::same(zy, sy)), L::same(zz, sz)));
    if (Distance) {
      r1 &= L::bits(L::same(dr, adr));
      r2 &= L::bits(L::same(dr, bdr));
      rs &= L::bits(L::same(dr, sdr));
    }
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
    if (Distance) sdr = L::select(move, dr, sdr);
    since = L::iselect(move, izero, since);
    span = L::iselect(move, L::iadd(span, span), span);
  }
}

template <class L>
inline void field_rows(const float* x, const float* y, const float* z, int n, const field_rows_pars& fp, float* out) {
  if (fp.distance)
    field_rows_of<L, true>(x, y, z, n, fp, out);
  else
    field_rows_of<L, false>(x, y, z, n, fp, out);
}

}  // namespace
}  // namespace fractallevelset
}  // namespace vyncuda
