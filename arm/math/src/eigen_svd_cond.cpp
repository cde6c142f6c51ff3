// Eigenvalues, eigen-decomposition of symmetric matrices, the full singular value
// decomposition, its pseudo-inverse and the condition number. Symmetric problems use
// cyclic Jacobi rotations (robust for close and repeated eigenvalues, orthogonal
// eigenvectors); general square matrices use QR iteration with the sub-diagonal as the
// convergence test; everything singular-value based stands on the Golub-Reinsch routine.
#include <cfloat>
#include <cmath>

#include "dense.hpp"
#include "kavo_svd.h"

namespace ka::dense {
namespace {

// Below this, an off-diagonal element is rounding noise of the float input.
float noise_floor(const mat18_t& a, double eps) noexcept {
  return static_cast<float>(static_cast<double>(dim(a.rows)) * eps *
                            static_cast<double>(abs_max(a)));
}

// Cyclic Jacobi on a symmetric matrix (in double): e receives the diagonal, v the
// accumulated rotations. Returns false when `sweeps` sweeps did not bring every
// off-diagonal element below the threshold.
bool jacobi(const mat18_t& in, int32_t sweeps, float tol, mat18_t& e, mat18_t* vec) noexcept {
  const int n = in.rows;
  double a[kCap][kCap], v[kCap][kCap] = {};
  for (int i = 0; i < n; ++i) {
    v[i][i] = 1.0;
    for (int j = 0; j < n; ++j) a[i][j] = in.data[i][j];
  }
  const double thr =
      std::fmax(static_cast<double>(tol), static_cast<double>(noise_floor(in, DBL_EPSILON)));
  bool converged = false;
  for (int sweep = 0; sweep <= sweeps; ++sweep) {
    double off = 0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off = std::fmax(off, std::fabs(a[p][q]));
    if (off < thr || off == 0.0) {
      converged = true;
      break;
    }
    if (sweep == sweeps) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < n; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  e = init<mat18_t>(n, 1);
  for (int i = 0; i < n; ++i) e.data[i][0] = static_cast<float>(a[i][i]);
  if (vec != nullptr) {
    *vec = init<mat18_t>(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) vec->data[i][j] = static_cast<float>(v[i][j]);
  }
  return converged;
}

// Unshifted QR iteration A <- R Q on a general square matrix; converged when the strict
// lower part is negligible, so the diagonal holds the (real) eigenvalues.
bool qr_iteration(const mat18_t& in, int32_t cap, float tol, mat18_t& e) noexcept {
  const int n = in.rows;
  const float thr = std::fmax(tol, noise_floor(in, 4.0 * FLT_EPSILON));
  mat18_t a = in, q, r;
  bool converged = false;
  for (int it = 0; it <= cap; ++it) {
    float low = 0;
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j) low = std::fmax(low, std::fabs(a.data[i][j]));
    if (low < thr) {
      converged = true;
      break;
    }
    if (it == cap) break;
    qr(a, q, r);
    a = mult(r, q);
  }
  e = init<mat18_t>(n, 1);
  for (int i = 0; i < n; ++i) e.data[i][0] = a.data[i][i];
  return converged;
}

bool square_input_ok(int32_t cap, const mat18_t& a) noexcept {
  return cap > 0 && fits(a.rows) && all_finite(a);
}

int32_t eigenvalues(int32_t cap, float tol, const mat18_t& a, mat18_t* e) noexcept {
  if (e == nullptr) return -1;
  if (a.rows != a.cols) return 0;
  if (!square_input_ok(cap, a)) return -1;
  mat18_t d;
  const bool ok =
      is_symmetric(a) == 1 ? jacobi(a, cap, tol, d, nullptr) : qr_iteration(a, cap, tol, d);
  for (int i = 0; i < dim(d.rows); ++i) d.data[i][0] = std::fabs(d.data[i][0]);
  *e = d;
  return ok ? 1 : KA_EIG_NOT_CONVERGED;
}

int32_t symmetric_eigen(int32_t cap, float tol, const mat18_t& a, mat18_t* e, mat18_t* v) noexcept {
  if (e == nullptr || v == nullptr || a.rows != a.cols || !square_input_ok(cap, a) ||
      is_symmetric(a) != 1)
    return -1;
  mat18_t d, vec;
  const bool ok = jacobi(a, cap, tol, d, &vec);
  *e = d;
  *v = vec;
  return ok ? 0 : KA_EIG_NOT_CONVERGED;
}

// Extends the k orthonormal columns of q (p rows) to a p x p orthonormal basis, each new
// column being the unit vector least represented so far, orthogonalised twice.
void complete_basis(mat18_t& q, int p, int k) noexcept {
  for (int c = k; c < p; ++c) {
    float best[kCap] = {};
    float best_norm = -1.0f;
    for (int i = 0; i < p; ++i) {
      float r[kCap] = {};
      r[i] = 1.0f;
      for (int pass = 0; pass < 2; ++pass)
        for (int j = 0; j < c; ++j) {
          float s = 0;
          for (int t = 0; t < p; ++t) s += q.data[t][j] * r[t];
          for (int t = 0; t < p; ++t) r[t] -= s * q.data[t][j];
        }
      float nr = 0;
      for (int t = 0; t < p; ++t) nr += r[t] * r[t];
      if (nr > best_norm) {
        best_norm = nr;
        for (int t = 0; t < p; ++t) best[t] = r[t];
      }
    }
    const float inv = 1.0f / std::sqrt(best_norm);
    for (int t = 0; t < p; ++t) q.data[t][c] = best[t] * inv;
  }
  q.cols = p;
}

// Full decomposition A = U S V^T through the thin Golub-Reinsch result of A (tall) or of
// A^T (wide). Returns false on any failure of the inner decomposition.
bool full_svd(const mat18_t& a, mat18_t& u, mat18_t& s, mat18_t& v) noexcept {
  if (!fits(a.rows) || !fits(a.cols) || a.rows < 0 || a.cols < 0) return false;
  const int m = a.rows, n = a.cols;
  mat18_t uu, w, vv;
  if (m >= n) {
    if (fast_svd(a, uu, w, vv) != KA_SVD_OK) return false;
    complete_basis(uu, m, n);
    u = uu;
    v = vv;
  } else {
    if (fast_svd(transpose(a), uu, w, vv) != KA_SVD_OK) return false;
    complete_basis(uu, n, m);
    u = vv;
    v = uu;
  }
  s = init<mat18_t>(m, n);
  for (int i = 0; i < (m < n ? m : n); ++i) s.data[i][i] = w.data[i][0];
  return true;
}

void svd(const mat18_t& a, mat18_t* u, mat18_t* s, mat18_t* v) noexcept {
  if (u == nullptr || s == nullptr || v == nullptr) return;
  mat18_t uu, ss, vv;
  if (!full_svd(a, uu, ss, vv)) {
    *u = *s = *v = empty<mat18_t>();
    return;
  }
  *u = uu;
  *s = ss;
  *v = vv;
}

mat18_t pinv_svd(const mat18_t& a) noexcept {
  mat18_t u, s, v;
  if (!full_svd(a, u, s, v)) return empty<mat18_t>();
  const int m = a.rows, n = a.cols, k = m < n ? m : n;
  float inv[kCap] = {};
  for (int i = 0; i < k; ++i)
    if (static_cast<double>(std::fabs(s.data[i][i])) > 1e-5) inv[i] = 1.0f / s.data[i][i];
  mat18_t p = init<mat18_t>(n, m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      float sum = 0;
      for (int t = 0; t < k; ++t) sum += v.data[i][t] * inv[t] * u.data[j][t];
      p.data[i][j] = sum;
    }
  return p;
}

float condition(const mat18_t& a) noexcept {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  if (!fits(a.rows) || !fits(a.cols) || a.rows <= 0 || a.cols <= 0) return kNaN;
  mat18_t u, w, v;
  const int32_t rc = a.rows >= a.cols ? fast_svd(a, u, w, v) : fast_svd(transpose(a), u, w, v);
  if (rc != KA_SVD_OK) return kNaN;
  float hi = w.data[0][0], lo = w.data[0][0];
  for (int i = 1; i < w.rows; ++i) {
    hi = std::fmax(hi, w.data[i][0]);
    lo = std::fmin(lo, w.data[i][0]);
  }
  return lo == 0.0f ? std::numeric_limits<float>::infinity() : hi / lo;
}

}  // namespace
}  // namespace ka::dense

using namespace ka::dense;

extern "C" {

int32_t mat_eig(int32_t cap, float tol, mat18_t A, mat18_t* e) {
  return eigenvalues(cap, tol, A, e);
}
int32_t mat_hermitian_eig(int32_t cap, float tol, mat18_t A, mat18_t* e, mat18_t* V) {
  return symmetric_eigen(cap, tol, A, e, V);
}
void mat_svd(mat18_t A, mat18_t* U, mat18_t* S, mat18_t* V) {
  svd(A, U, S, V);
}
mat18_t mat_pinv_svd(mat18_t A) {
  return pinv_svd(A);
}
float mat_cond(mat18_t A) {
  return condition(A);
}

}  // extern "C"
