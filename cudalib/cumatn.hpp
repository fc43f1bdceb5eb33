// cumatn<T, N>: the one pattern behind the square matrices cumat2, cumat2f,
// cumat3, cumat3f, cumat4 and cumat4f. Plain values for host and device code.
//
// A matrix holds its N*N elements and nothing else, column by column: element
// (i, j), row i and column j, sits at storage position i + N*j. The element
// constructor takes its N*N values row by row, as a matrix is written down.
//
// det() and inverse() are non-const members, as the family has always had
// them; call them on a copy when the matrix at hand is const.
#pragma once

#include <type_traits>

#include "cuvec3f.hpp"
#include "cuvecn.hpp"
#include "vynculib3.hpp"
#include "vyncu_cuda.hpp"

namespace vyncuda {

// The vector a matrix multiplies: the family's own N-vector, except that the
// float 3x3 matrix pairs with cuvec3f.
template <typename T, int N>
struct cumatn_vector {
  using type = cuvecn<T, N>;
};
template <>
struct cumatn_vector<float, 3> {
  using type = cuvec3f;
};

template <typename T, int N>
class cumatn {
 public:
  using value_type = T;
  using vector_type = typename cumatn_vector<T, N>::type;

  __host__ __device__ cumatn() {
    for (int k = 0; k < N * N; ++k) e_[k] = 0;
  }

  // N*N values given row by row: (row 0, columns 0 to N-1), then row 1, ...
  template <typename... A,
            typename std::enable_if<sizeof...(A) == N * N && (std::is_convertible<A, T>::value && ...), int>::type = 0>
  __host__ __device__ cumatn(const A&... a) {
    const T rows[N * N] = {static_cast<T>(a)...};
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) e_[i + N * j] = rows[N * i + j];
  }

  // N*N values in storage order (column by column). Explicit, so that a null
  // pointer constant never turns into a matrix.
  __host__ __device__ explicit cumatn(const T* p) {
    for (int k = 0; k < N * N; ++k) e_[k] = p[k];
  }

  // Storage position k; any k outside 0 to N*N - 1 gives position 0.
  __host__ __device__ T& operator[](const int& k) { return (k >= 0 && k < N * N) ? e_[k] : e_[0]; }
  __host__ __device__ const T& operator[](const int& k) const { return (k >= 0 && k < N * N) ? e_[k] : e_[0]; }

  // Element (i, j) through the combined position i + N*j only, so a row index
  // of N or more runs into the next column.
  __host__ __device__ T& operator()(const int& i, const int& j) { return (*this)[i + N * j]; }
  __host__ __device__ const T& operator()(const int& i, const int& j) const { return (*this)[i + N * j]; }
  __host__ __device__ T& at(const int& i, const int& j) { return (*this)[i + N * j]; }
  __host__ __device__ const T& at(const int& i, const int& j) const { return (*this)[i + N * j]; }

  __host__ __device__ T* data() { return e_; }
  __host__ __device__ const T* data() const { return e_; }

  __host__ __device__ cumatn operator+(const cumatn& b) const {
    cumatn r;
    for (int k = 0; k < N * N; ++k) r.e_[k] = e_[k] + b.e_[k];
    return r;
  }
  __host__ __device__ cumatn operator-(const cumatn& b) const {
    cumatn r;
    for (int k = 0; k < N * N; ++k) r.e_[k] = e_[k] - b.e_[k];
    return r;
  }
  // The matrix product: (A B)(i, j) = sum over k of A(i, k) B(k, j).
  __host__ __device__ cumatn operator*(const cumatn& b) const {
    cumatn r;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        T s = e_[i] * b.e_[N * j];
        for (int k = 1; k < N; ++k) s += e_[i + N * k] * b.e_[k + N * j];
        r.e_[i + N * j] = s;
      }
    return r;
  }

  __host__ __device__ cumatn& operator+=(const cumatn& b) {
    for (int k = 0; k < N * N; ++k) e_[k] += b.e_[k];
    return *this;
  }
  __host__ __device__ cumatn& operator-=(const cumatn& b) {
    for (int k = 0; k < N * N; ++k) e_[k] -= b.e_[k];
    return *this;
  }
  __host__ __device__ cumatn& operator*=(const T& s) {
    for (int k = 0; k < N * N; ++k) e_[k] *= s;
    return *this;
  }
  __host__ __device__ cumatn& operator/=(const T& s) {
    for (int k = 0; k < N * N; ++k) e_[k] /= s;
    return *this;
  }
  // Multiplies on the right: this becomes this * b.
  __host__ __device__ cumatn& operator*=(const cumatn& b) {
    *this = *this * b;
    return *this;
  }

  __host__ __device__ cumatn transpose() const {
    cumatn r;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) r.e_[j + N * i] = e_[i + N * j];
    return r;
  }

  // 2x2 directly, 3x3 by the rule of Sarrus in its usual order, 4x4 by the
  // full expansion over the 24 permutations; all in the element type.
  __host__ __device__ T det() {
    if constexpr (N == 2) {
      return el(0, 0) * el(1, 1) - el(0, 1) * el(1, 0);
    } else if constexpr (N == 3) {
      return el(0, 0) * el(1, 1) * el(2, 2) + el(0, 1) * el(1, 2) * el(2, 0) + el(0, 2) * el(1, 0) * el(2, 1) -
             el(0, 2) * el(1, 1) * el(2, 0) - el(0, 0) * el(1, 2) * el(2, 1) - el(0, 1) * el(1, 0) * el(2, 2);
    } else {
      static_assert(N == 4, "cumatn supports 2x2, 3x3 and 4x4 matrices");
      // Permutations (p0, p1, p2, p3) in lexicographic order; the sign is
      // that of the number of inversions.
      T s = 0;
      bool first = true;
      for (int p0 = 0; p0 < 4; ++p0)
        for (int p1 = 0; p1 < 4; ++p1) {
          if (p1 == p0) continue;
          for (int p2 = 0; p2 < 4; ++p2) {
            if (p2 == p0 || p2 == p1) continue;
            const int p3 = 6 - p0 - p1 - p2;
            const int inversions = (p0 > p1) + (p0 > p2) + (p0 > p3) + (p1 > p2) + (p1 > p3) + (p2 > p3);
            const T term = el(0, p0) * el(1, p1) * el(2, p2) * el(3, p3);
            if (first) {
              s = (inversions & 1) ? -term : term;
              first = false;
            } else if (inversions & 1) {
              s -= term;
            } else {
              s += term;
            }
          }
        }
      return s;
    }
  }

  // The adjugate divided by the determinant. A singular matrix gives all +inf:
  // for 2x2 and 3x3 only an exactly zero determinant is singular (a NaN one
  // gives NaN elements); for 4x4 also a determinant within 1e-7 of zero
  // (compared in double) or NaN.
  __host__ __device__ cumatn inverse() {
    const T d = det();
    if (singular(d)) {
      cumatn r;
      for (int k = 0; k < N * N; ++k) r.e_[k] = static_cast<T>(inf);
      return r;
    }
    if constexpr (N == 2) {
      return cumatn(el(1, 1) / d, -el(0, 1) / d, -el(1, 0) / d, el(0, 0) / d);
    } else {
      const T invd = static_cast<T>(1) / d;
      cumatn r;
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) r.e_[i + N * j] = cofactor(j, i) * invd;
      return r;
    }
  }

  __host__ __device__ friend cumatn operator*(const cumatn& a, const T& s) {
    cumatn r;
    for (int k = 0; k < N * N; ++k) r.e_[k] = a.e_[k] * s;
    return r;
  }
  __host__ __device__ friend cumatn operator*(const T& s, const cumatn& a) {
    cumatn r;
    for (int k = 0; k < N * N; ++k) r.e_[k] = s * a.e_[k];
    return r;
  }
  __host__ __device__ friend cumatn operator/(const cumatn& a, const T& s) {
    cumatn r;
    for (int k = 0; k < N * N; ++k) r.e_[k] = a.e_[k] / s;
    return r;
  }
  __host__ __device__ friend cumatn operator-(const cumatn& a) {
    cumatn r;
    for (int k = 0; k < N * N; ++k) r.e_[k] = -a.e_[k];
    return r;
  }

  // A v with v a column vector: result(i) = sum over j of A(i, j) v(j).
  __host__ __device__ friend vector_type operator*(const cumatn& a, const vector_type& v) {
    vector_type r;
    for (int i = 0; i < N; ++i) {
      T s = a.e_[i] * v[0];
      for (int j = 1; j < N; ++j) s += a.e_[i + N * j] * v[j];
      r[i] = s;
    }
    return r;
  }
  // v A with v a row vector: result(j) = sum over i of v(i) A(i, j).
  __host__ __device__ friend vector_type operator*(const vector_type& v, const cumatn& a) {
    vector_type r;
    for (int j = 0; j < N; ++j) {
      T s = v[0] * a.e_[N * j];
      for (int i = 1; i < N; ++i) s += v[i] * a.e_[i + N * j];
      r[j] = s;
    }
    return r;
  }

 private:
  __host__ __device__ const T& el(const int& i, const int& j) const { return e_[i + N * j]; }

  __host__ __device__ static bool singular(const T& d) {
    if constexpr (N == 4) {
      const double dd = static_cast<double>(d);
      return dd != dd || (dd >= -1e-7 && dd <= 1e-7);
    } else {
      return d == 0;
    }
  }

  // (-1)^(i+j) times the determinant of the matrix without row i and column j.
  __host__ __device__ T cofactor(const int& i, const int& j) const {
    cumatn<T, N - 1> m;
    for (int r = 0, mr = 0; r < N; ++r) {
      if (r == i) continue;
      for (int c = 0, mc = 0; c < N; ++c) {
        if (c == j) continue;
        m(mr, mc) = el(r, c);
        ++mc;
      }
      ++mr;
    }
    const T minor = m.det();
    return ((i + j) & 1) ? -minor : minor;
  }

  T e_[N * N];
};

namespace matdetail {

// The shared 3x3 forms behind hodge_dual, the identity, the zero matrix and
// rotmat_from_axisangle of cumat3 and cumat3f.

__host__ __device__ inline cuvec3f unit(const cuvec3f& a) { return cuvec3f_normalize(a); }
__host__ __device__ inline cuvecn<double, 3> unit(const cuvecn<double, 3>& a) { return vecdetail::normalize(a); }

// Rows (0, v.z, -v.y), (-v.z, 0, v.x), (v.y, -v.x, 0): the matrix that maps
// w to w x v.
template <typename T, typename V>
__host__ __device__ cumatn<T, 3> hodge_dual(const V& v) {
  return cumatn<T, 3>(T(0), v.z, -v.y, -v.z, T(0), v.x, v.y, -v.x, T(0));
}

// The vector of the antisymmetric part of a; inverse of the form above on
// antisymmetric matrices.
template <typename T>
__host__ __device__ typename cumatn<T, 3>::vector_type hodge_dual(const cumatn<T, 3>& a) {
  const T h = static_cast<T>(0.5);
  return typename cumatn<T, 3>::vector_type((a(1, 2) - a(2, 1)) * h, (a(2, 0) - a(0, 2)) * h, (a(0, 1) - a(1, 0)) * h);
}

template <typename T>
__host__ __device__ cumatn<T, 3> eye3() {
  return cumatn<T, 3>(T(1), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(1));
}

// R = I + sin(t) H + (1 - cos(t)) H H with H the Hodge dual of the unit axis,
// accumulated as 0, + sin(t) H, - cos(t) (H H), + (H H + I). The sine and
// cosine are taken in single precision for both element types, so the double
// matrices carry about seven significant digits. R w turns w about the axis
// by -t; w R turns it by +t. A zero axis gives the identity.
template <typename T, typename V>
__host__ __device__ cumatn<T, 3> rotmat_from_axisangle(const V& axis, const T& t) {
  const float tf = static_cast<float>(t);
  const T s = static_cast<T>(sinf(tf));
  const T c = static_cast<T>(cosf(tf));
  const V n = unit(axis);
  const cumatn<T, 3> h = hodge_dual<T>(n);
  const cumatn<T, 3> hh = h * h;
  cumatn<T, 3> r;
  r += s * h;
  r -= c * hh;
  r += hh + eye3<T>();
  return r;
}

// Rows (cos t, -sin t) and (sin t, cos t), sine and cosine in single precision.
template <typename T>
__host__ __device__ cumatn<T, 2> rot2(const T& t) {
  const float tf = static_cast<float>(t);
  const T s = static_cast<T>(sinf(tf));
  const T c = static_cast<T>(cosf(tf));
  return cumatn<T, 2>(c, -s, s, c);
}

}  // namespace matdetail
}  // namespace vyncuda
