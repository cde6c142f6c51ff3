// Templates over the dense records mat18_t and mat18d_t. Each operation is written once
// here and instantiated for both element types; the exported C names are one-line
// wrappers. Internal callers pass records by const reference.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "kavo_matrix.h"

namespace ka::dense {

inline constexpr int kCap = KA_MAT18_CAP;

template <class M>
struct rec;
template <>
struct rec<mat18_t> {
  using T = float;
  static constexpr double herm_tol = 1e-6;
  static constexpr const char* fmt = "%f,";
};
template <>
struct rec<mat18d_t> {
  using T = double;
  static constexpr double herm_tol = 1e-10;
  static constexpr const char* fmt = "%lf,";
};
template <class M>
using elem_t = typename rec<M>::T;

// Loop bound of a header count: below 0 is empty, above the capacity is clamped.
constexpr int dim(int32_t v) noexcept {
  return v < 0 ? 0 : (v > kCap ? kCap : v);
}
constexpr bool fits(int32_t v) noexcept {
  return v <= kCap;
}

// Every record is built cleared, so the slots outside its block are always 0.
template <class M>
M init(int32_t rows, int32_t cols) noexcept {
  M m;
  std::memset(static_cast<void*>(&m), 0, sizeof m);
  m.rows = rows;
  m.cols = cols;
  return m;
}

template <class M>
M empty() noexcept {
  return init<M>(0, 0);
}

template <class M>
bool all_finite(const M& a) noexcept {
  for (int i = 0; i < dim(a.rows); ++i)
    for (int j = 0; j < dim(a.cols); ++j)
      if (!std::isfinite(a.data[i][j])) return false;
  return true;
}

// Element i of a vector: its first column, or its first row for a row vector.
template <class M>
elem_t<M> vec_at(const M& v, int i) noexcept {
  return (v.rows == 1 && v.cols > 1) ? v.data[0][i] : v.data[i][0];
}

template <class M>
int vec_len(const M& v) noexcept {
  return dim(v.rows > v.cols ? v.rows : v.cols);
}

template <class M>
M eye(int32_t rows, int32_t cols) noexcept {
  M r = init<M>(rows, cols);
  const int n = dim(rows) < dim(cols) ? dim(rows) : dim(cols);
  for (int i = 0; i < n; ++i) r.data[i][i] = 1;
  return r;
}

template <class M>
M transpose(const M& a) noexcept {
  M r = init<M>(a.cols, a.rows);
  for (int i = 0; i < dim(a.rows); ++i)
    for (int j = 0; j < dim(a.cols); ++j) r.data[j][i] = a.data[i][j];
  return r;
}

// Sums in the element type from 0, k increasing. Each row is accumulated in a local
// array over a fixed width W >= B.cols (the columns past B.cols are computed from the
// record's own storage and dropped), so the inner loop vectorises without remainder and
// without reordering any element's sum.
template <int W, class M>
void mult_rows(const M& a, const M& b, M& r) noexcept {
  using T = elem_t<M>;
  const int n = dim(a.rows), inner = dim(a.cols), m = dim(b.cols);
  for (int i = 0; i < n; ++i) {
    T acc[W] = {};
    for (int k = 0; k < inner; ++k) {
      const T aik = a.data[i][k];
      for (int j = 0; j < W; ++j) acc[j] += aik * b.data[k][j];
    }
    for (int j = 0; j < m; ++j) r.data[i][j] = acc[j];
  }
}

template <class M>
M mult(const M& a, const M& b) noexcept {
  if (a.cols != b.rows || !fits(a.rows) || !fits(a.cols) || !fits(b.cols)) return empty<M>();
  M r = init<M>(a.rows, b.cols);
  const int m = dim(b.cols);
  if (m <= 4)
    mult_rows<4>(a, b, r);
  else if (m <= 8)
    mult_rows<8>(a, b, r);
  else if (m <= 12)
    mult_rows<12>(a, b, r);
  else
    mult_rows<kCap>(a, b, r);
  return r;
}

template <class M>
M scale(elem_t<M> k, const M& a) noexcept {
  M r = init<M>(a.rows, a.cols);
  for (int i = 0; i < dim(a.rows); ++i)
    for (int j = 0; j < dim(a.cols); ++j) r.data[i][j] = k * a.data[i][j];
  return r;
}

template <int Sign, class M>
M add(const M& a, const M& b) noexcept {
  if (a.rows != b.rows || a.cols != b.cols || !fits(a.rows) || !fits(a.cols)) return empty<M>();
  M r = init<M>(a.rows, a.cols);
  for (int i = 0; i < dim(a.rows); ++i)
    for (int j = 0; j < dim(a.cols); ++j)
      r.data[i][j] = Sign > 0 ? a.data[i][j] + b.data[i][j] : a.data[i][j] - b.data[i][j];
  return r;
}

template <class M>
elem_t<M> norm2(const M& v) noexcept {
  elem_t<M> s = 0;
  for (int i = 0; i < vec_len(v); ++i) s += vec_at(v, i) * vec_at(v, i);
  return std::sqrt(s);
}

template <class M>
elem_t<M> dot(const M& a, const M& b) noexcept {
  elem_t<M> s = 0;
  for (int i = 0; i < vec_len(a); ++i) s += vec_at(a, i) * vec_at(b, i);
  return s;
}

// Largest magnitude of the block; NaN elements never win.
template <class M>
elem_t<M> abs_max(const M& a) noexcept {
  elem_t<M> m = 0;
  for (int i = 0; i < dim(a.rows); ++i)
    for (int j = 0; j < dim(a.cols); ++j)
      if (std::fabs(a.data[i][j]) > m) m = std::fabs(a.data[i][j]);
  return m;
}

// Element-wise map over the first column of a copy of v: the rest of the copy is kept.
template <class M, class F>
M vec_map(const M& v, F f) noexcept {
  M r = v;
  for (int i = 0; i < dim(v.rows); ++i) r.data[i][0] = f(i, v.data[i][0]);
  return r;
}

template <class M>
M rotation_block(const M& t) noexcept {
  M r = init<M>(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.data[i][j] = t.data[i][j];
  return r;
}

template <class M>
M translation(const M& t) noexcept {
  M r = init<M>(3, 1);
  for (int i = 0; i < 3; ++i) r.data[i][0] = t.data[i][3];
  return r;
}

template <class M>
elem_t<M> trace(const M& a) noexcept {
  const int n = dim(a.rows) < dim(a.cols) ? dim(a.rows) : dim(a.cols);
  elem_t<M> s = 0;
  for (int i = 0; i < n; ++i) s += a.data[i][i];
  return s;
}

template <class M>
M vex(const M& s) noexcept {
  using T = elem_t<M>;
  M r = init<M>(3, 1);
  r.data[0][0] = T(0.5) * (s.data[2][1] - s.data[1][2]);
  r.data[1][0] = T(0.5) * (s.data[0][2] - s.data[2][0]);
  r.data[2][0] = T(0.5) * (s.data[1][0] - s.data[0][1]);
  return r;
}

// A NaN anywhere makes the matrix non-symmetric, so the eigen-solvers never run on it.
template <class M>
int32_t is_symmetric(const M& a) noexcept {
  if (a.rows != a.cols) return -1;
  const int n = dim(a.rows);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const elem_t<M> d = a.data[i][j] - a.data[j][i];
      if (!(std::fabs(static_cast<double>(d)) <= rec<M>::herm_tol)) return 0;
    }
  return 1;
}

// Householder QR (float only); see mat_qr.
void qr(const mat18_t& a, mat18_t& q, mat18_t& r) noexcept;

// Full-pivot Gauss-Jordan inverse in the element type. Returns false (and leaves `out`
// alone) on a zero pivot or a factor that is NaN or overflows.
template <class M>
bool inverse(const M& a, M& out) noexcept;

// Golub-Kahan-Reinsch decomposition (float only); see mat_fast_svd.
int32_t fast_svd(const mat18_t& a, mat18_t& u, mat18_t& w, mat18_t& v) noexcept;

}  // namespace ka::dense
