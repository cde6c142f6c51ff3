// 4x4 and 7x7 fixed-record algebra: the exported names over the shared templates, the
// closed-form inverses and the banded 7x7 inverse.
#include <cmath>
#include <limits>

#include "fixed.hpp"
#include "small.hpp"

namespace ka::fixed {
namespace {

// Closed-form 4x4 inverse: the cofactors come from the twelve 2x2 minors of rows 0-1
// and rows 2-3, all in single precision; the single-precision reciprocal of the
// determinant is widened to double and each element rounded once.
matrix4_t inverse4(const matrix4_t& m) noexcept {
  const auto& a = m.data;
  const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  const double inv = static_cast<double>(1.0f / det);
  // adj(i, j) is the cofactor of a(j, i).
  const float adj[4][4] = {
      {a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3, -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3,
       a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3, -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3},
      {-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1, a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1,
       -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1, a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1},
      {a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0, -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0,
       a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0, -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0},
      {-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0, a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0,
       -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0, a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0}};
  matrix4_t r = make<matrix4_t>(4, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.data[i][j] = static_cast<float>(static_cast<double>(adj[i][j]) * inv);
  return r;
}

// Inverse of a homogeneous transform with the 3x3 block inverted exactly (adjugate over
// determinant), so a block that is not quite orthonormal is still inverted, not
// approximated by its transpose.
matrix4_t inverse_transform(const matrix4_t& t) noexcept {
  const auto& a = t.data;
  float adj[3][3];
  ka::small::adjugate3(a, adj);
  const float det = ka::small::det3(a, adj);
  const double inv = static_cast<double>(1.0f / det);
  matrix4_t r = make<matrix4_t>(4, 4);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      r.data[i][j] = static_cast<float>(static_cast<double>(adj[i][j]) * inv);
    const double t0 = static_cast<double>(adj[i][0]) * inv,
                 t1 = static_cast<double>(adj[i][1]) * inv,
                 t2 = static_cast<double>(adj[i][2]) * inv;
    r.data[i][3] = static_cast<float>(-(t0 * a[0][3] + t1 * a[1][3] + t2 * a[2][3]));
  }
  r.data[3][3] = 1.0f;
  return r;
}

// Explicit inverse of the banded 7x7 pattern through the continuant recurrences of its
// tridiagonal 5x5 core (rows and columns 1-5). Only the final determinant is divided by,
// so a regular core with zero leading minors (m(1,1) = 0, say) is still inverted exactly.
matrix_more_t band_inverse(const matrix_more_t& m) noexcept {
  const auto& a = m.data;
  // Core indices 1..5: diagonal d, sub-diagonal lo(i) = m(i, i-1), super hi(i) = m(i, i+1).
  float d[7] = {}, lo[7] = {}, hi[7] = {};
  for (int i = 1; i <= 5; ++i) {
    d[i] = a[i][i];
    if (i > 1) lo[i] = a[i][i - 1];
    if (i < 5) hi[i] = a[i][i + 1];
  }
  float th[7] = {}, ph[8] = {};  // th(i): leading minors; ph(i): trailing minors
  th[0] = 1.0f;
  th[1] = d[1];
  for (int i = 2; i <= 5; ++i) th[i] = d[i] * th[i - 1] - lo[i] * hi[i - 1] * th[i - 2];
  ph[6] = 1.0f;
  ph[5] = d[5];
  for (int i = 4; i >= 1; --i) ph[i] = d[i] * ph[i + 1] - hi[i] * lo[i + 1] * ph[i + 2];
  const float rd = 1.0f / th[5];
  float core[7][7] = {};
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) {
      float v;
      if (i <= j) {
        v = th[i - 1] * ph[j + 1];
        for (int k = i; k < j; ++k) v *= -hi[k];
      } else {
        v = th[j - 1] * ph[i + 1];
        for (int k = j + 1; k <= i; ++k) v *= -lo[k];
      }
      core[i][j] = v * rd;
    }
  matrix_more_t r = make<matrix_more_t>(7, 7);
  r.data[0][0] = 1.0f;
  r.data[6][6] = 1.0f;
  for (int i = 1; i <= 5; ++i) {
    for (int j = 1; j <= 5; ++j) r.data[i][j] = core[i][j];
    r.data[i][0] = -a[1][0] * core[i][1];
    r.data[i][6] = -a[5][6] * core[i][5];
  }
  return r;
}

// True when every element of rows x cols (from the top left) is finite.
template <class R>
bool finite_block(const R& m, int rows, int cols) noexcept {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      if (!std::isfinite(m.data[i][j])) return false;
  return true;
}

// The inverses below have no status: for an input that is not finite where they read it,
// the block they would compute is all NaN, so that no finite result can pass for an inverse.
template <class R>
R nan_block(R r, int rows, int cols) noexcept {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) r.data[i][j] = std::numeric_limits<float>::quiet_NaN();
  return r;
}

template <class R>
R checked_invert(const R& a) noexcept {
  const int n = dim<R>(a.rows);
  return finite_block(a, n, n) ? invert(a) : nan_block(a, n, n);
}

// The 15 band elements of rows 1-5 and the two border elements the banded inverse reads.
bool finite_band(const matrix_more_t& m) noexcept {
  for (int i = 1; i <= 5; ++i)
    for (int j = i - 1; j <= i + 1; ++j)
      if ((j >= 1 && j <= 5) || (i == 1 && j == 0) || (i == 5 && j == 6))
        if (!std::isfinite(m.data[i][j])) return false;
  return true;
}

}  // namespace
}  // namespace ka::fixed

using namespace ka::fixed;

extern "C" {

matrix4_t zero_matrix(int16_t rows, int16_t cols) {
  return make<matrix4_t>(rows, cols);
}
matrix4_t unit_matrix(int16_t n) {
  return identity<matrix4_t>(n);
}
matrix4_t matrix_t(matrix4_t A) {
  return transpose(A);
}
matrix4_t matrix_m(matrix4_t A, matrix4_t B) {
  return multiply4<BRows::from_record_pieces>(A, B);
}
matrix4_t matrix_a(matrix4_t A, matrix4_t B, int32_t sign) {
  return add(A, B, sign);
}
matrix4_t matrix_m_num(matrix4_t A, float k) {
  return scale(A, k);
}
matrix4_t matrix_inv(matrix4_t A) {
  return checked_invert(A);
}
matrix4_t matrix_inv_full_rank(matrix4_t A) {
  return finite_block(A, 4, 4) ? inverse4(A) : nan_block(make<matrix4_t>(4, 4), 4, 4);
}
matrix4_t matrix_inv_coordinate_system(matrix4_t T) {
  if (finite_block(T, 3, 4)) return inverse_transform(T);
  matrix4_t r = nan_block(make<matrix4_t>(4, 4), 3, 4);
  r.data[3][3] = 1.0f;
  return r;
}

matrix4_t cross(matrix4_t a, matrix4_t b) {
  const float u[3] = {a.data[0][0], a.data[1][0], a.data[2][0]};
  const float v[3] = {b.data[0][0], b.data[1][0], b.data[2][0]};
  float w[3];
  ka::small::cross3(u, v, w);
  matrix4_t r = make<matrix4_t>(3, 1);
  for (int i = 0; i < 3; ++i) r.data[i][0] = w[i];
  return r;
}

int32_t ka_sign(float x) {
  return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0);
}

// atan2 of |y| keeps full precision near 0 and pi (an arccosine of x / r cannot resolve
// angles below about 5e-4) and cannot overflow in y^2 + x^2; the sign rule counts a zero
// y as positive, and (0, 0) stays undefined.
float my_atan2f(float y, float x) {
  if (y == 0.0f && x == 0.0f) return std::numeric_limits<float>::quiet_NaN();
  const float a = std::atan2(std::fabs(y), x);
  return y >= 0.0f ? a : -a;
}

matrix_more_t unit_matrix_dim7(int16_t n) {
  return identity<matrix_more_t>(n);
}
matrix_more_t matrix_m_dim7(matrix_more_t A, matrix_more_t B) {
  return multiply(A, B);
}
matrix_more_t matrix_inv_dim7(matrix_more_t A) {
  return checked_invert(A);
}
matrix_more_t matrix_m_num_dim7(matrix_more_t A, float k) {
  return scale(A, k);
}
matrix_more_t matrix_a_dim7(matrix_more_t A, matrix_more_t B, int32_t sign) {
  return add(A, B, sign);
}
matrix_more_t matrix_t_dim7(matrix_more_t A) {
  return transpose(A);
}
matrix_more_t simp_matrix_inv77(matrix_more_t M) {
  return finite_band(M) ? band_inverse(M) : nan_block(make<matrix_more_t>(7, 7), 7, 7);
}

}  // extern "C"
