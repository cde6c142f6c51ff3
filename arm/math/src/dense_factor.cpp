// QR and LU factorisations, determinant, rank, diagonal, inverse and the normal-equation
// pseudo-inverse of the dense records.
#include <cmath>
#include <cstdio>

#include "dense.hpp"
#include "fixed.hpp"

namespace ka::dense {

template <class M>
bool inverse(const M& a, M& out) noexcept {
  M w = a;
  if (!ka::fixed::gauss_jordan<true, kCap, elem_t<M>, elem_t<M>>(w.data, dim(a.rows))) return false;
  out = w;
  return true;
}
template bool inverse(const mat18_t&, mat18_t&) noexcept;
template bool inverse(const mat18d_t&, mat18d_t&) noexcept;

// Householder QR. A zero leading element takes the sign +1, so the reflector always maps
// the column onto the axis and R comes out triangular; an all-zero sub-column is skipped
// (its reflector would be 0/0). Each reflector is applied as a rank-one update.
void qr(const mat18_t& a, mat18_t& q_out, mat18_t& r_out) noexcept {
  const int m = dim(a.rows), n = dim(a.cols);
  mat18_t q = eye<mat18_t>(a.rows, a.rows), r = a;
  const int steps = m < n ? m : n;
  for (int k = 0; k < steps; ++k) {
    float u[kCap];
    float norm = 0;
    for (int i = k; i < m; ++i) norm += r.data[i][k] * r.data[i][k];
    norm = std::sqrt(norm);
    if (norm == 0.0f) continue;
    const float sigma = r.data[k][k] >= 0.0f ? 1.0f : -1.0f;
    for (int i = k; i < m; ++i) u[i] = r.data[i][k];
    u[k] += sigma * norm;
    float un = 0;
    for (int i = k; i < m; ++i) un += u[i] * u[i];
    un = std::sqrt(un);
    for (int i = k; i < m; ++i) u[i] /= un;
    for (int j = k + 1; j < n; ++j) {
      float s = 0;
      for (int i = k; i < m; ++i) s += u[i] * r.data[i][j];
      for (int i = k; i < m; ++i) r.data[i][j] -= 2.0f * u[i] * s;
    }
    r.data[k][k] = -sigma * norm;
    for (int i = k + 1; i < m; ++i) r.data[i][k] = 0.0f;
    for (int row = 0; row < m; ++row) {
      float s = 0;
      for (int i = k; i < m; ++i) s += q.data[row][i] * u[i];
      for (int i = k; i < m; ++i) q.data[row][i] -= 2.0f * s * u[i];
    }
  }
  q_out = q;
  r_out = r;
}

namespace {

template <class M>
M diagonal(const M& a) noexcept {
  const int r = dim(a.rows), c = dim(a.cols), n = r > c ? r : c;
  M d = empty<M>();
  if (r == 1 && c > 1) {
    d = init<M>(n, n);
    for (int i = 0; i < n; ++i) d.data[i][i] = a.data[0][i];
  } else if (r > 1 && c == 1) {
    d = init<M>(n, n);
    for (int i = 0; i < n; ++i) d.data[i][i] = a.data[i][0];
  } else if (r > 1 && c > 1) {
    const int k = r < c ? r : c;
    d = init<M>(k, 1);
    for (int i = 0; i < k; ++i) d.data[i][0] = a.data[i][i];
  }
  return d;
}

// Index of the row at or below `from` with the largest |a(i, col)|; the first one wins.
template <class M>
int pivot_row(const M& a, int from, int rows, int col) noexcept {
  int p = from;
  for (int i = from + 1; i < rows; ++i)
    if (std::fabs(a.data[i][col]) > std::fabs(a.data[p][col])) p = i;
  return p;
}

template <class M>
void swap_full_rows(M& a, int i, int j, int cols) noexcept {
  if (i != j)
    for (int c = 0; c < cols; ++c) std::swap(a.data[i][c], a.data[j][c]);
}

// Subtracts multiples of row k from the rows below it, columns from..cols-1.
template <class M>
void eliminate_below(M& a, int k, int rows, int from, int cols) noexcept {
  for (int i = k + 1; i < rows; ++i) {
    const elem_t<M> f = a.data[i][k] / a.data[k][k];
    for (int j = from; j < cols; ++j) a.data[i][j] -= f * a.data[k][j];
  }
}

// Row-echelon rank: a column without a usable pivot is skipped, not the end of the count,
// so rank(A) equals rank(A^T).
template <class M>
int32_t rank(int32_t transpose_switch, elem_t<M> tol, M a) noexcept {
  if (transpose_switch == 1) a = transpose(a);
  const int rows = dim(a.rows), cols = dim(a.cols);
  int r = 0;
  for (int k = 0; k < cols && r < rows; ++k) {
    const int p = pivot_row(a, r, rows, k);
    if (!(std::fabs(a.data[p][k]) > tol)) continue;
    swap_full_rows(a, r, p, cols);
    for (int i = r + 1; i < rows; ++i) {
      const elem_t<M> f = a.data[i][k] / a.data[r][k];
      for (int j = k; j < cols; ++j) a.data[i][j] -= f * a.data[r][j];
    }
    ++r;
  }
  return r;
}

// Elimination with partial pivoting: O(n^3) whatever zeros the matrix holds.
template <class M>
elem_t<M> determinant(M a) noexcept {
  using T = elem_t<M>;
  if (a.cols != a.rows) {
    std::fputs("A is not a square matrix.", stderr);
    return std::numeric_limits<T>::infinity();
  }
  if (!fits(a.rows)) return std::numeric_limits<T>::quiet_NaN();
  const int n = a.rows;
  if (n <= 0) return 1;
  T sign = 1;
  for (int k = 0; k + 1 < n; ++k) {
    const int p = pivot_row(a, k, n, k);
    if (a.data[p][k] == T(0)) return 0;
    if (p != k) {
      swap_full_rows(a, k, p, n);
      sign = -sign;
    }
    eliminate_below(a, k, n, k + 1, n);
  }
  T d = sign;
  for (int i = 0; i < n; ++i) d *= a.data[i][i];
  return d;
}

// Doolittle LU without pivoting. Stops at the first pivot whose magnitude is below the
// tolerance (or NaN) instead of dividing by it, and eliminates every column of a tall
// matrix, so U is always upper triangular.
int32_t lu(float tol, const mat18_t& a, mat18_t* l_out, mat18_t* u_out) noexcept {
  if (l_out == nullptr || u_out == nullptr || !fits(a.rows) || !fits(a.cols)) return 0;
  const int m = dim(a.rows), n = dim(a.cols), steps = m < n ? m : n;
  mat18_t l = eye<mat18_t>(a.rows, a.rows), u = a;
  int32_t ok = 1;
  for (int k = 0; k < steps; ++k) {
    if (!(std::fabs(u.data[k][k]) >= tol)) {
      ok = 0;
      break;
    }
    for (int i = k + 1; i < m; ++i) {
      l.data[i][k] = u.data[i][k] / u.data[k][k];
      u.data[i][k] = 0;  // eliminated exactly, not left as a rounding residue
      for (int j = k + 1; j < n; ++j) u.data[i][j] -= l.data[i][k] * u.data[k][j];
    }
  }
  *l_out = l;
  *u_out = u;
  return ok;
}

template <class M>
int32_t invert(const M& a, M* out) noexcept {
  if (out == nullptr || a.rows != a.cols || !fits(a.rows)) return 0;
  if (a.rows <= 0) {
    *out = a;
    return 1;
  }
  // A matrix that is not finite has no inverse (and must not get a finite one).
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j)
      if (!std::isfinite(a.data[i][j])) return -1;
  return inverse(a, *out) ? 1 : -1;
}

mat18_t pinv(const mat18_t& a) noexcept {
  if (!fits(a.rows) || !fits(a.cols)) return empty<mat18_t>();
  mat18_t inv;
  if (a.rows < a.cols) {
    const mat18_t at = transpose(a);
    if (!inverse(mult(a, at), inv)) return empty<mat18_t>();
    return mult(at, inv);
  }
  if (a.rows == a.cols) return inverse(a, inv) ? inv : empty<mat18_t>();
  const mat18_t at = transpose(a);
  if (!inverse(mult(at, a), inv)) return empty<mat18_t>();
  return mult(inv, at);
}

// Laplace expansion along the first row, kept as the library's reference determinant
// for small matrices. It costs n!, so it refuses more than 8 rows.
template <class M>
elem_t<M> cofactor_det(const M& a) noexcept {
  using T = elem_t<M>;
  if (a.rows != a.cols) return 0;
  const int n = a.rows;
  if (n <= 0) return 0;
  if (n > 8) return std::numeric_limits<T>::quiet_NaN();
  if (n == 1) return a.data[0][0];
  if (n == 2) return a.data[0][0] * a.data[1][1] - a.data[0][1] * a.data[1][0];
  T sum = 0;
  for (int j = 0; j < n; ++j) {
    M minor = init<M>(n - 1, n - 1);
    for (int i = 1; i < n; ++i)
      for (int c = 0, mc = 0; c < n; ++c)
        if (c != j) minor.data[i - 1][mc++] = a.data[i][c];
    const double term = std::pow(-1.0, j) * static_cast<double>(a.data[0][j]) *
                        static_cast<double>(cofactor_det(minor));
    sum = static_cast<T>(static_cast<double>(sum) + term);
  }
  return sum;
}

}  // namespace
}  // namespace ka::dense

using namespace ka::dense;

// The cofactor determinants are internal (hidden); the tests use them as a reference.
extern "C" float directCalculateDetA(mat18_t A) {
  return cofactor_det(A);
}
extern "C" double directCalculateDetAD(mat18d_t A) {
  return cofactor_det(A);
}

extern "C" {

void mat_qr(mat18_t A, mat18_t* Q, mat18_t* R) {
  if (Q == nullptr || R == nullptr) return;
  qr(A, *Q, *R);
}
mat18_t mat_diag(mat18_t A) {
  return diagonal(A);
}
mat18d_t matD_diag(mat18d_t A) {
  return diagonal(A);
}
int32_t mat_rank(int32_t transpose, float tol, mat18_t A) {
  return rank(transpose, tol, A);
}
int32_t matD_rank(int32_t transpose, double tol, mat18d_t A) {
  return rank(transpose, tol, A);
}
float mat_det(mat18_t A) {
  return determinant(A);
}
double matD_det(mat18d_t A) {
  return determinant(A);
}
int32_t mat_lu(float tol, mat18_t A, mat18_t* L, mat18_t* U) {
  return lu(tol, A, L, U);
}

int32_t mat_inv(mat18_t A, mat18_t* out) {
  return invert(A, out);
}
int32_t matD_inv(mat18d_t A, mat18d_t* out) {
  return invert(A, out);
}
mat18_t mat_pinv(mat18_t A) {
  return pinv(A);
}

}  // extern "C"
