// Golub-Kahan-Reinsch singular value decomposition in single precision: Householder
// bidiagonalisation, accumulation of both transformations, then implicitly shifted QR
// sweeps with Givens rotations on the bidiagonal form.
#include <cmath>

#include "dense.hpp"
#include "kavo_svd.h"

namespace ka::dense {
namespace {

// |x| with the sign of y, where y = 0 counts as non-positive.
inline float sign_of(float x, float y) noexcept {
  return y > 0.0f ? std::fabs(x) : -std::fabs(x);
}

// sqrt(x^2 + y^2) without destructive overflow or underflow.
inline float pythag(float x, float y) noexcept {
  // Dividing by the larger magnitude keeps the squared ratio at most 1: for 3e20 and 4e20 the
  // plain squares overflow a float, while q = 0.75 gives 5e20.
  const float ax = std::fabs(x), ay = std::fabs(y);
  if (ax > ay) {
    const float q = ay / ax;
    return ax * std::sqrt(1.0f + q * q);
  }
  // ay is the larger one here, so zero means both are zero and the quotient below would be 0/0.
  if (ay == 0.0f) return 0.0f;
  const float q = ax / ay;
  return ay * std::sqrt(1.0f + q * q);
}

// Plane rotation of columns j and i of a (rows 0..rows-1).
inline void rotate_cols(float (&a)[kCap][kCap], int rows, int j, int i, float c, float s) noexcept {
  for (int r = 0; r < rows; ++r) {
    const float y = a[r][j], z = a[r][i];
    a[r][j] = y * c + z * s;
    a[r][i] = z * c - y * s;
  }
}

// Working state handed from bidiagonalise() to diagonalise(). w is the diagonal, which ends up as
// the singular values in no sorted order; rv1[i] is the element above the diagonal that couples
// w[i-1] and w[i]; anorm is the largest |w[i]| + |rv1[i]|, the yardstick for calling an element
// negligible.
struct work {
  float a[kCap][kCap];  // becomes U
  float v[kCap][kCap];
  float w[kCap];
  float rv1[kCap];
  float anorm;
};

void bidiagonalise(work& s, int m, int n) noexcept {
  auto& a = s.a;
  float g = 0, scale = 0;
  s.anorm = 0;
  for (int i = 0; i < n; ++i) {
    const int l = i + 1;
    // scale and g still belong to the row reflection of the previous step; both are 0 at i = 0,
    // which makes rv1[0] zero.
    s.rv1[i] = scale * g;
    g = scale = 0;
    float sum = 0;
    for (int k = i; k < m; ++k) scale += std::fabs(a[k][i]);
    if (scale != 0.0f) {
      for (int k = i; k < m; ++k) {
        a[k][i] /= scale;
        sum += a[k][i] * a[k][i];
      }
      const float f = a[i][i];
      // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. Column (3, 4)
      // has scale 7, f = 3/7 and g = -5/7, so w becomes -5; negative values are turned positive in
      // diagonalise().
      g = -sign_of(std::sqrt(sum), f);
      const float h = f * g - sum;
      a[i][i] = f - g;
      for (int j = l; j < n; ++j) {
        float t = 0;
        for (int k = i; k < m; ++k) t += a[k][i] * a[k][j];
        const float ff = t / h;
        for (int k = i; k < m; ++k) a[k][j] += ff * a[k][i];
      }
      // The reflector stays in a, scaled back, because the accumulation of U below reads it.
      for (int k = i; k < m; ++k) a[k][i] *= scale;
    }
    s.w[i] = scale * g;
    g = sum = scale = 0;
    if (i != n - 1) {
      for (int k = l; k < n; ++k) scale += std::fabs(a[i][k]);
      if (scale != 0.0f) {
        for (int k = l; k < n; ++k) {
          a[i][k] /= scale;
          sum += a[i][k] * a[i][k];
        }
        const float f = a[i][l];
        g = -sign_of(std::sqrt(sum), f);
        const float h = f * g - sum;
        a[i][l] = f - g;
        // The tail of rv1 is scratch space here; each of these entries gets its final value when
        // the outer loop reaches it.
        for (int k = l; k < n; ++k) s.rv1[k] = a[i][k] / h;
        for (int j = l; j < m; ++j) {
          float t = 0;
          for (int k = l; k < n; ++k) t += a[j][k] * a[i][k];
          for (int k = l; k < n; ++k) a[j][k] += t * s.rv1[k];
        }
        for (int k = l; k < n; ++k) a[i][k] *= scale;
      }
    }
    const float ext = std::fabs(s.w[i]) + std::fabs(s.rv1[i]);
    if (ext > s.anorm) s.anorm = ext;
  }
  // Right-hand transformations.
  auto& v = s.v;
  int l = n;
  // Runs backwards so that each reflection touches just the trailing block built so far. On entry
  // to a pass g is rv1[i+1] and l is i + 1; g = 0 means that row had no reflection.
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      if (g != 0.0f) {
        // Two divisions in a row avoid forming the product a[i][l] * g, which could underflow.
        for (int j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (int j = l; j < n; ++j) {
          float t = 0;
          for (int k = l; k < n; ++k) t += a[i][k] * v[k][j];
          for (int k = l; k < n; ++k) v[k][j] += t * v[k][i];
        }
      }
      for (int j = l; j < n; ++j) v[i][j] = v[j][i] = 0;
    }
    v[i][i] = 1;
    g = s.rv1[i];
    l = i;
  }
  // Left-hand transformations.
  for (int i = (m < n ? m : n) - 1; i >= 0; --i) {
    const int ll = i + 1;
    g = s.w[i];
    for (int j = ll; j < n; ++j) a[i][j] = 0;
    if (g != 0.0f) {
      g = 1.0f / g;
      for (int j = ll; j < n; ++j) {
        float t = 0;
        for (int k = ll; k < m; ++k) t += a[k][i] * a[k][j];
        const float f = (t / a[i][i]) * g;
        for (int k = i; k < m; ++k) a[k][j] += f * a[k][i];
      }
      for (int j = i; j < m; ++j) a[j][i] *= g;
    } else {
      // A zero diagonal element means no reflection; the column becomes a unit vector once 1 is
      // added below.
      for (int j = i; j < m; ++j) a[j][i] = 0;
    }
    a[i][i] += 1;
  }
}

// Returns false when a singular value has not converged within its 30 sweeps.
bool diagonalise(work& s, int m, int n) noexcept {
  auto& a = s.a;
  auto& v = s.v;
  auto& w = s.w;
  auto& rv1 = s.rv1;
  const float anorm = s.anorm;
  bool converged = true;
  // Singular values are settled from the last to the first; once k is done, later passes work on
  // columns up to k - 1.
  for (int k = n - 1; k >= 0; --k) {
    for (int sweep = 1; sweep <= 30; ++sweep) {
      // Split search. rv1(0) is 0 by construction, so l = 0 always ends the search: the
      // loop never looks below it, whatever NaN or rounding does to the tests.
      bool cancel = true;
      int l = k;
      for (; l >= 0; --l) {
        // Adding to anorm and comparing tests for negligible at float precision: with anorm = 1,
        // anything up to about 6e-8 disappears. A negligible rv1[l] separates the block l..k; a
        // negligible w[l-1] needs the cancellation below first.
        if (l == 0 || std::fabs(rv1[l]) + anorm == anorm) {
          cancel = false;
          break;
        }
        if (std::fabs(w[l - 1]) + anorm == anorm) break;
      }
      if (cancel) {
        // With w[nm] negligible, rotating column nm against columns l..k removes rv1[l] without
        // changing the product.
        const int nm = l - 1;
        float c = 0, sn = 1;
        for (int i = l; i <= k; ++i) {
          const float f = sn * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          const float g = w[i];
          float h = pythag(f, g);
          w[i] = h;
          h = 1.0f / h;
          c = g * h;
          sn = -f * h;
          rotate_cols(a, m, nm, i, c, sn);
        }
      }
      float z = w[k];
      // Nothing couples w[k] any more, so it is a singular value. Flipping its sign together with
      // column k of V leaves U * W * V^T unchanged.
      if (l == k) {
        if (z < 0.0f) {
          w[k] = -z;
          for (int j = 0; j < n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      // The last permitted pass still rotates, and the smaller k are still processed; just the
      // result is marked.
      if (sweep == 30) converged = false;
      float x = w[l];
      const int nm = k - 1;
      float y = w[nm];
      float g = rv1[nm];
      float h = rv1[k];
      // The shift comes from the trailing 2x2 block. Differences of squares are factored because y
      // * y - z * z would lose more digits.
      float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0f * h * y);
      g = pythag(f, 1.0f);
      f = ((x - z) * (x + z) + h * ((y / (f + sign_of(g, f))) - h)) / x;
      float c = 1, sn = 1;
      // Each step rotates columns of V to remove one unwanted element, which creates another that
      // the rotation of U's columns then moves one place down, until it leaves the block at k.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = sn * g;
        g = c * g;
        z = pythag(f, h);
        rv1[j] = z;
        // A zero norm means nothing is left to rotate: keep the identity rotation.
        c = z != 0.0f ? f / z : 1.0f;
        sn = z != 0.0f ? h / z : 0.0f;
        f = x * c + g * sn;
        g = g * c - x * sn;
        h = y * sn;
        y *= c;
        rotate_cols(v, n, j, i, c, sn);
        z = pythag(f, h);
        w[j] = z;
        if (z != 0.0f) {
          z = 1.0f / z;
          c = f * z;
          sn = h * z;
        }
        f = c * g + sn * y;
        x = c * y - sn * g;
        rotate_cols(a, m, j, i, c, sn);
      }
      // The loop stored a norm in rv1[l]; clearing it restores the split above the block for the
      // next sweep.
      rv1[l] = 0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  return converged;
}

}  // namespace

int32_t fast_svd(const mat18_t& in, mat18_t& u, mat18_t& w, mat18_t& v) noexcept {
  const int32_t m = in.rows, n = in.cols;
  if (m < n) return KA_SVD_WIDE;
  const bool inside = n >= 0 && m <= kCap;
  // Non-finite input would poison anorm and every split test: refuse it before writing.
  if (inside && !all_finite(in)) return KA_SVD_NOT_FINITE;
  // The input is copied here before an output is written, so in may be the same record as u, w or
  // v.
  work s{};
  if (inside)
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) s.a[i][j] = in.data[i][j];
  if (!inside) {
    // Only the headers say what was asked; no element is written.
    u.rows = m, u.cols = n;
    w.rows = n, w.cols = 1;
    v.rows = n, v.cols = n;
    return KA_SVD_TOO_LARGE;
  }
  u = init<mat18_t>(m, n);
  w = init<mat18_t>(n, 1);
  v = init<mat18_t>(n, n);
  bidiagonalise(s, m, n);
  const bool converged = diagonalise(s, m, n);
  bool finite = true;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      u.data[i][j] = s.a[i][j];
      finite = finite && std::isfinite(s.a[i][j]);
    }
  for (int i = 0; i < n; ++i) {
    w.data[i][0] = s.w[i];
    finite = finite && std::isfinite(s.w[i]);
    for (int j = 0; j < n; ++j) v.data[i][j] = s.v[i][j];
  }
  // The outputs have been filled in either way, so on KA_SVD_NOT_CONVERGED they hold the
  // unfinished factors.
  return converged && finite ? KA_SVD_OK : KA_SVD_NOT_CONVERGED;
}

}  // namespace ka::dense

extern "C" int32_t mat_fast_svd(const mat18_t* A, mat18_t* U, mat18_t* W, mat18_t* V) {
  if (A == nullptr || U == nullptr || W == nullptr || V == nullptr) return KA_SVD_TOO_LARGE;
  return ka::dense::fast_svd(*A, *U, *W, *V);
}
