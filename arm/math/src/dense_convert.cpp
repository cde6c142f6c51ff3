// Conversions between the fixed and the dense records, dense transform utilities, the
// pose difference vectors and the tridiagonal solver.
#include <algorithm>
#include <cmath>

#include "dense.hpp"
#include "fixed.hpp"
#include "small.hpp"

namespace ka::dense {
namespace {

template <class R>
mat18_t from_fixed(const R& m) noexcept {
  mat18_t r = init<mat18_t>(m.rows, m.cols);
  for (int i = 0; i < ka::fixed::dim<R>(m.rows); ++i)
    for (int j = 0; j < ka::fixed::dim<R>(m.cols); ++j) r.data[i][j] = m.data[i][j];
  return r;
}

template <class R>
R to_fixed(const mat18_t& a) noexcept {
  auto header = [](int32_t v) {
    return static_cast<int>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
  };
  R r = ka::fixed::make<R>(header(a.rows), header(a.cols));
  const int rows = std::min(dim(a.rows), ka::fixed::cap_v<R>),
            cols = std::min(dim(a.cols), ka::fixed::cap_v<R>);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) r.data[i][j] = a.data[i][j];
  return r;
}

// Inverse of a dense homogeneous transform: exact 3x3 inverse, -R^-1 p, row 0 0 0 1.
template <class M>
M transform_inverse(const M& t) noexcept {
  using T = elem_t<M>;
  T adj[3][3];
  ka::small::adjugate3(t.data, adj);
  const T inv = T(1) / ka::small::det3(t.data, adj);
  M r = init<M>(4, 4);
  for (int i = 0; i < 3; ++i) {
    T p = 0;
    for (int j = 0; j < 3; ++j) {
      r.data[i][j] = adj[i][j] * inv;
      p += r.data[i][j] * t.data[j][3];
    }
    r.data[i][3] = -p;
  }
  r.data[3][3] = 1;
  return r;
}

template <class M>
M add_scalar(const M& v, elem_t<M> x) noexcept {
  return vec_map(v, [x](int, elem_t<M> e) { return e + x; });
}

template <class M>
int32_t is_zero_vector(const M& v) noexcept {
  return static_cast<double>(norm2(v)) < 1e-16 ? 1 : 0;
}

// ---- pose difference vectors ----

template <class M>
M differential_motion(const M& t1, const M& t2) noexcept {
  using T = elem_t<M>;
  M r = init<M>(6, 1);
  T dp[3];
  for (int k = 0; k < 3; ++k) dp[k] = t2.data[k][3] - t1.data[k][3];
  // Column i of R1 dotted with dp, and with column j of R2 (Q = R1^T R2).
  auto q = [&](int i, int j) {
    T s = 0;
    for (int k = 0; k < 3; ++k) s += t1.data[k][i] * t2.data[k][j];
    return s;
  };
  for (int i = 0; i < 3; ++i) {
    T s = 0;
    for (int k = 0; k < 3; ++k) s += t1.data[k][i] * dp[k];
    r.data[i][0] = s;
  }
  r.data[3][0] = T(0.5) * (q(2, 1) - q(1, 2));
  r.data[4][0] = T(0.5) * (q(0, 2) - q(2, 0));
  r.data[5][0] = T(0.5) * (q(1, 0) - q(0, 1));
  return r;
}

// Unit rotation axis of R from its symmetric part, valid near a half turn where the
// skew part (w) no longer resolves the direction: R + R^T = 2 cos(t) I + 2 (1 - cos t) a a^T.
// The largest component comes from the diagonal and takes its sign from w (positive
// when w vanishes, an exact half turn, where a and -a are one rotation); the others come
// linearly from R_ik + R_ki, which keeps small components as exact as the large one.
template <class M>
void half_turn_axis(const M& rot, const elem_t<M> (&w)[3], elem_t<M> c,
                    elem_t<M> (&a)[3]) noexcept {
  using T = elem_t<M>;
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (rot.data[i][i] > rot.data[k][k]) k = i;
  const T q = (rot.data[k][k] - c) / (T(1) - c);
  T ak = std::sqrt(q > T(0) ? q : T(0));
  if (w[k] < T(0)) ak = -ak;
  const T f = T(1) / (T(2) * (T(1) - c) * ak);
  T norm = 0;
  for (int i = 0; i < 3; ++i) {
    a[i] = i == k ? ak : (rot.data[i][k] + rot.data[k][i]) * f;
    norm += a[i] * a[i];
  }
  norm = std::sqrt(norm);
  for (int i = 0; i < 3; ++i) a[i] /= norm;
}

template <class M>
M angle_axis_error(const M& t1, const M& t2) noexcept {
  using T = elem_t<M>;
  const M p1 = translation(t1), p2 = translation(t2);
  const M rot = mult(rotation_block(t2), transpose(rotation_block(t1)));
  const T w[3] = {rot.data[2][1] - rot.data[1][2], rot.data[0][2] - rot.data[2][0],
                  rot.data[1][0] - rot.data[0][1]};
  const T t = trace(rot);
  M r = init<M>(6, 1);
  for (int i = 0; i < 3; ++i) r.data[i][0] = p2.data[i][0] - p1.data[i][0];
  const T n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (static_cast<double>(n) < 1e-16 && t > T(0)) return r;  // no rotation
  const double theta = std::atan2(static_cast<double>(n), static_cast<double>(t - T(1)));
  T axis[3];
  if (t < T(-0.99) || static_cast<double>(n) < 1e-16) {
    // Within about 6 degrees of a half turn the skew part is small against the rounding
    // of R, so the axis comes from the symmetric part.
    half_turn_axis(rot, w, (t - T(1)) / T(2), axis);
    const T th = static_cast<T>(theta);
    for (int i = 0; i < 3; ++i) r.data[3 + i][0] = th * axis[i];
    return r;
  }
  const T f = static_cast<T>(theta / static_cast<double>(n));
  for (int i = 0; i < 3; ++i) r.data[3 + i][0] = f * w[i];
  return r;
}

// ---- tridiagonal solver: elimination along the band with partial pivoting ----

template <class M>
M tridiagonal(const M& a, M b) noexcept {
  using T = elem_t<M>;
  if (b.rows < b.cols) b = transpose(b);
  const int32_t n = a.rows;
  if (n < 1 || n > kCap || b.rows < n) return empty<M>();
  T d[kCap], du[kCap] = {}, du2[kCap] = {}, dl[kCap] = {}, x[kCap];
  for (int i = 0; i < n; ++i) {
    d[i] = a.data[i][i];
    if (i + 1 < n) {
      du[i] = a.data[i][i + 1];
      dl[i] = a.data[i + 1][i];
    }
    x[i] = b.data[i][0];
  }
  for (int i = 0; i + 1 < n; ++i) {
    if (std::fabs(d[i]) >= std::fabs(dl[i])) {
      if (d[i] == T(0)) return empty<M>();  // both candidates zero: singular
      const T f = dl[i] / d[i];
      d[i + 1] -= f * du[i];
      x[i + 1] -= f * x[i];
    } else {
      // Row i+1 becomes the pivot row; its super-diagonal moves into the fill-in band.
      const T f = d[i] / dl[i];
      d[i] = dl[i];
      const T tmp = d[i + 1];
      d[i + 1] = du[i] - f * tmp;
      if (i + 2 < n) {
        du2[i] = du[i + 1];
        du[i + 1] = -f * du2[i];
      }
      du[i] = tmp;
      const T xi = x[i];
      x[i] = x[i + 1];
      x[i + 1] = xi - f * x[i + 1];
    }
  }
  if (d[n - 1] == T(0)) return empty<M>();
  M r = init<M>(n, 1);
  for (int i = n - 1; i >= 0; --i) {
    T s = x[i];
    if (i + 1 < n) s -= du[i] * r.data[i + 1][0];
    if (i + 2 < n) s -= du2[i] * r.data[i + 2][0];
    r.data[i][0] = s / d[i];
    if (!std::isfinite(r.data[i][0])) return empty<M>();
  }
  return r;
}

}  // namespace
}  // namespace ka::dense

using namespace ka::dense;

extern "C" {

// clang-format off
mat18_t matrix_to_mat(matrix4_t M) { return from_fixed(M); }
mat18_t matrix_more_to_mat(matrix_more_t M) { return from_fixed(M); }
matrix4_t mat_to_matrix(mat18_t A) { return to_fixed<matrix4_t>(A); }
matrix_more_t mat_to_matrix_more(mat18_t A) { return to_fixed<matrix_more_t>(A); }

mat18_t mat_T2R(mat18_t T) { return rotation_block(T); }
mat18d_t matD_T2R(mat18d_t T) { return rotation_block(T); }
mat18_t mat_T2p(mat18_t T) { return translation(T); }
mat18d_t matD_T2p(mat18d_t T) { return translation(T); }
float mat_trace(mat18_t A) { return trace(A); }
double matD_trace(mat18d_t A) { return trace(A); }
mat18_t vec_add_scalar(mat18_t v, float x) { return add_scalar(v, x); }
mat18d_t vecD_add_scalar(mat18d_t v, double x) { return add_scalar(v, x); }
int32_t vec_is_zeros(mat18_t v) { return is_zero_vector(v); }
int32_t vecD_is_zeros(mat18d_t v) { return is_zero_vector(v); }
mat18_t vec_vex(mat18_t S) { return vex(S); }
mat18d_t vecD_vex(mat18d_t S) { return vex(S); }
// clang-format on

void array_cross(const float a[3], const float b[3], float out[3]) {
  if (a != nullptr && b != nullptr && out != nullptr) ka::small::cross3(a, b, out);
}
void D_array_cross(const double a[3], const double b[3], double out[3]) {
  if (a != nullptr && b != nullptr && out != nullptr) ka::small::cross3(a, b, out);
}

// clang-format off
mat18_t mat_homogen_trans_inv(mat18_t T) { return transform_inverse(T); }
mat18d_t matD_homogen_trans_inv(mat18d_t T) { return transform_inverse(T); }

mat18_t vec_Tdiff(mat18_t T1, mat18_t T2) { return differential_motion(T1, T2); }
mat18d_t vecD_Tdiff(mat18d_t T1, mat18d_t T2) { return differential_motion(T1, T2); }
mat18_t vec_angle_axis_diff(mat18_t T1, mat18_t T2) { return angle_axis_error(T1, T2); }
mat18d_t vecD_angle_axis_diff(mat18d_t T1, mat18d_t T2) { return angle_axis_error(T1, T2); }

mat18_t tridiagonal_systems_solver(mat18_t A, mat18_t b) { return tridiagonal(A, b); }
mat18d_t D_tridiagonal_systems_solver(mat18d_t A, mat18d_t b) { return tridiagonal(A, b); }
// clang-format on

}  // extern "C"
