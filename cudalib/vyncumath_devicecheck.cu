// A kernel that uses the main operations of every vector, matrix, scalar and
// complex type of the library, so that the CUDA build compiles their device
// paths (and fails on any warning in them). It is not launched by the library.
#include "cumat2.hpp"
#include "cumat2f.hpp"
#include "cumat3.hpp"
#include "cumat3f.hpp"
#include "cumat4.hpp"
#include "cumat4f.hpp"
#include "cuvec2.hpp"
#include "cuvec2f.hpp"
#include "cuvec2i.hpp"
#include "cuvec3.hpp"
#include "cuvec3i.hpp"
#include "cuvec4.hpp"
#include "cuvec4f.hpp"
#include "cuvec4i.hpp"
#include "vyncu_comp128.hpp"
#include "vyncu_comp64.hpp"
#include "vyncu_cuda.hpp"
#include "vyncumath.hpp"

namespace vyncuda {

namespace {

template <typename V>
__host__ __device__ V vector_ops(V a, V b, const typename V::value_type& s) {
  V r = a + b - a * b + a / b + s * a + a * s + a / s + s / a + (-b);
  r += a;
  r -= b;
  r *= s;
  r /= s;
  r[0] = r[1];
  return r;
}

template <typename M>
__host__ __device__ M matrix_ops(M a, M b, const typename M::value_type& s, typename M::vector_type* v) {
  M r = a + b - a * b + s * a + a * s + a / s + (-b) + a.transpose();
  r += a;
  r -= b;
  r *= s;
  r /= s;
  r *= b;
  r(1, 0) = r.at(0, 1) + r[2] + r.det() + r.data()[0];
  *v = r * (*v);
  *v = (*v) * r;
  return r.inverse();
}

template <typename C>
__host__ __device__ C complex_ops(C a, C b, const typename C::value_type& s) {
  using namespace cmp;
  C r = a + b - a * b / b + s + (s - a) * s / a - s + (-a) + a / s + a * s;
  r += a;
  r -= b;
  r *= b;
  r /= b;
  r += s;
  r -= s;
  r *= s;
  r /= s;
  r = r + exp(a) + sin(a) + cos(a) + tan(a) + log(a) + cosh(a) + sinh(a) + tanh(a) + pow(a, b) + csgn(a) + conj(a);
  const bool flags = (a == b) || (a != b) || (a < b) || (a > b) || (a <= b) || (a >= b) || a.isnan() ||
                     a.isinf() || a.isreal() || a.isimag() || a.iszero();
  int im = 1;  // the writable index operator takes a non-const int
  r[im] = r[im] + arg(a) + abs(a) + real(a) + imag(a) + a.arg() + a.mag() + a.abs() + (flags ? s : -s);
  return r;
}

}  // namespace

__global__ void vyncumath_devicecheck_kf(double* d, float* f, int* n, long* l) {
  cuvec2 v2(d[0], d[1]);
  cuvec3 v3(d[0], d[1], d[2]);
  cuvec4 v4(d[0], d[1], d[2], d[3]);
  cuvec2f v2f(f[0], f[1]);
  cuvec3f v3f(f[0], f[1], f[2]);
  cuvec4f v4f(f[0], f[1], f[2], f[3]);
  cuvec2i v2i(n[0], n[1]);
  cuvec3i v3i(n[0], n[1], n[2]);
  cuvec4i v4i(n[0], n[1], n[2], n[3]);

  v2 = vector_ops(v2, v2, d[4]);
  v3 = vector_ops(v3, v3, d[4]);
  v4 = vector_ops(v4, v4, d[4]);
  v2f = vector_ops(v2f, v2f, f[4]);
  v4f = vector_ops(v4f, v4f, f[4]);
  v2i = vector_ops(v2i, v2i, n[4]);
  v3i = vector_ops(v3i, v3i, n[4]);
  v4i = vector_ops(v4i, v4i, n[4]);

  d[5] = cuvec2_dot(v2, v2) + cuvec2_cross(v2, v2) + cuvec2_norm(v2) + cuvec2_normalize(v2).x + cuvec2_proj(v2, v2).y;
  d[6] = cuvec3_dot(v3, v3) + cuvec3_cross(v3, v3).z + cuvec3_norm(v3) + cuvec3_normalize(v3).x + cuvec3_proj(v3, v3).y;
  d[7] = cuvec4_dot(v4, v4) + cuvec4_norm(v4) + cuvec4_normalize(v4).w + cuvec4_proj(v4, v4).y;
  f[5] = cuvec2f_dot(v2f, v2f) + cuvec2f_cross(v2f, v2f) + cuvec2f_norm(v2f) + cuvec2f_normalize(v2f).x +
         cuvec2f_proj(v2f, v2f).y;
  f[6] = cuvec4f_dot(v4f, v4f) + cuvec4f_norm(v4f) + cuvec4f_normalize(v4f).w + cuvec4f_proj(v4f, v4f).y;
  n[5] = v2i.y + v3i.z + v4i.w;

  cumat2 m2 = matrix_ops(cumat2_rot_from_angle(d[0]), cumat2(d), d[1], &v2);
  cumat2f m2f = matrix_ops(cumat2f_rot_from_angle(f[0]), cumat2f(f), f[1], &v2f);
  cumat3 m3 = matrix_ops(rotmat_from_axisangle(v3, d[0]), hodge_dual(v3), d[1], &v3);
  cumat3f m3f = matrix_ops(rotmat_from_axisangle(v3f, f[0]), hodge_dual(v3f), f[1], &v3f);
  cumat4 m4 = matrix_ops(cumat4(d), cumat4(d + 1), d[1], &v4);
  cumat4f m4f = matrix_ops(cumat4f(f), cumat4f(f + 1), f[1], &v4f);
  m3 += cumat3_eye() + cumat3_zeros();
  m3f += cumat3f_eye() + cumat3f_zeros();
  d[8] = m2[0] + m3[0] + m4[0] + hodge_dual(m3).x + v2.x + v3.x + v4.x;
  f[8] = m2f[0] + m3f[0] + m4f[0] + hodge_dual(m3f).x + v2f.x + v3f.x + v4f.x;

  double az = 0;
  double el = 0;
  float azf = 0;
  float elf = 0;
  get_azel(d[0], d[1], d[2], &az, &el);
  get_azel(d[0], d[1], d[2], az, el);
  get_azelf(f[0], f[1], f[2], azf, elf);
  d[9] = dabs(d[0]) + fabs(d[1]) + mod(d[0], d[1]) + min(d[0], d[1]) + max(d[0], d[1]) + arg(d[0], d[1]) +
         argf(f[0], f[1]) + az + el;
  f[9] = fabs(f[0]) + mod(f[0], f[1]) + min(f[0], f[1]) + max(f[0], f[1]) + azf + elf;
  n[6] = mod(n[0], n[1]) + truediv(n[0], n[1]);
  l[0] = mod(l[1], l[2]) + truediv(l[1], l[2]);

  const cmp::cucomp128 c128 = complex_ops(cmp::cucomp128(d[0], d[1]), cmp::cucomp128(d[2]), d[3]);
  const cmp::cucomp64 c64 = complex_ops(cmp::cucomp64(f[0], f[1]), cmp::cucomp64(f[2]), f[3]);
  d[10] = c128.x + c128.y;
  f[10] = c64.x + c64.y;
}

}  // namespace vyncuda
