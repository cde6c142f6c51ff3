// Small numeric helpers of the solvers: array transform products, the nearest turn of a joint
// angle, the smallest entry of a list and the angle-axis pose error.
#include <cmath>

#include "ik_internal.hpp"

namespace {

using namespace ka::ik;

template <class T>
void transform_product(const T* a, const T* b, T* c) {
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k)
      c[4 * r + k] = a[4 * r] * b[k] + a[4 * r + 1] * b[4 + k] + a[4 * r + 2] * b[8 + k];
    c[4 * r + 3] = a[4 * r] * b[3] + a[4 * r + 1] * b[7] + a[4 * r + 2] * b[11] + a[4 * r + 3];
  }
  c[12] = 0;
  c[13] = 0;
  c[14] = 0;
  c[15] = 1;
}

// Rotation vector of a rotation within a few hundredths of a radian of a half turn. There the
// antisymmetric part w = 2 sin(theta) u is tiny, its direction drowns in rounding, and at an
// exact half turn it vanishes. The axis comes from the symmetric part instead:
// (R + R^T) / 2 = c I + (1 - c) u u^T, so u_i^2 = (R_ii - c) / (1 - c); the signs follow from
// the off-diagonal sums against the largest component, the sense of rotation from w.
void near_half_turn(const float R[3][3], const float w[3], bool w_zero, float out[3]) {
  const double tr = static_cast<double>(R[0][0]) + R[1][1] + R[2][2];
  double c = (tr - 1.0) / 2.0;
  if (c < -1.0) c = -1.0;
  const double theta =
      w_zero
          ? kPi
          : std::atan2(std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]),
                       tr - 1.0);
  double u[3];
  int m = 0;
  for (int i = 0; i < 3; ++i) {
    const double v = (static_cast<double>(R[i][i]) - c) / (1.0 - c);
    u[i] = std::sqrt(v > 0.0 ? v : 0.0);
    if (u[i] > u[m]) m = i;
  }
  for (int j = 0; j < 3; ++j)
    if (j != m && static_cast<double>(R[m][j]) + R[j][m] < 0.0) u[j] = -u[j];
  if (!w_zero && w[m] < 0.0f)
    for (double& v : u) v = -v;
  const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(theta * u[i] / norm);
}

}  // namespace

namespace ka::ik {

void FrameInverse::refresh(const matrix4_t& m) {
  from = m;
  inverse = matrix_inv_coordinate_system(m);
  identity = is_identity4(inverse);
  matrix4_t rotation = inverse;
  for (int i = 0; i < 3; ++i) rotation.data[i][3] = 0.0f;
  shift = is_identity4(rotation) && std::isfinite(inverse.data[0][3]) &&
          std::isfinite(inverse.data[1][3]) && std::isfinite(inverse.data[2][3]);
  valid = true;
}

matrix4_t frame_product(const FrameInverse& frame, const matrix4_t& x, bool frame_right) {
  matrix4_t r;
#if defined(__SSE2__)
  // A pure translation S on the left (an installation frame without rotation, lifted by the
  // base height): the products with the ones and zeros of its rotation block are exact (x's
  // element and zeros, summed from +0: the element with -0 turned into +0), so each element
  // of rows 0 to 2 is that sum plus the float product of the shift and x's bottom row, rounded
  // once, and row 3 is x's bottom row plus +0; the same arithmetic as matrix_m, for a finite x.
  if (frame.shift && !frame_right && x.rows == 4 && x.cols == 4) {
    v4u rows[4];
    std::memcpy(rows, x.data, sizeof rows);
    if (all_zero((non_finite_lanes(rows[0]) | non_finite_lanes(rows[1])) |
                 (non_finite_lanes(rows[2]) | non_finite_lanes(rows[3])))) {
      const matrix4_t& S = frame.inverse;
      r.rows = 4;
      r.cols = 4;
      const __m128d zero = _mm_setzero_pd();
      const __m128 bottom = _mm_castsi128_ps(reinterpret_cast<__m128i>(rows[3]));
      for (int i = 0; i < 3; ++i) {
        const __m128 row = _mm_castsi128_ps(reinterpret_cast<__m128i>(rows[i]));
        const __m128 term = _mm_mul_ps(_mm_set1_ps(S.data[i][3]), bottom);
        const __m128d lo = _mm_add_pd(_mm_add_pd(zero, _mm_cvtps_pd(row)), _mm_cvtps_pd(term));
        const __m128d hi = _mm_add_pd(_mm_add_pd(zero, _mm_cvtps_pd(_mm_movehl_ps(row, row))),
                                      _mm_cvtps_pd(_mm_movehl_ps(term, term)));
        _mm_storeu_ps(r.data[i], _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
      }
      _mm_storeu_ps(r.data[3], _mm_add_ps(bottom, _mm_setzero_ps()));
      return r;
    }
  }
#endif
  r = frame_right ? matrix_m(x, frame.inverse) : matrix_m(frame.inverse, x);
  return r;
}

}  // namespace ka::ik

extern "C" {

void marr_m(const float a[16], const float b[16], float c[16]) {
  transform_product(a, b, c);
}

void marr_mD(const double a[16], const double b[16], double c[16]) {
  transform_product(a, b, c);
}

double find_nearest_joint(double lo, double hi, const double* ref, double* q, const double* tol) {
  return nearest_turn(lo, hi, *ref, q, *tol);
}

int find_min_index(const double* v, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (v[i] < v[best]) best = i;
  return best;
}

bool utils_is_zero_vec(mat18_t v) {
  if (v.rows <= 0) return true;
  const int rows = v.rows > KA_MAT18_CAP ? KA_MAT18_CAP : v.rows;
  float sum = 0.0f;
  for (int i = 0; i < rows; ++i) sum += v.data[i][0] * v.data[i][0];
  return std::sqrt(sum) < 1e-10f;
}

mat18_t utils_angle_axis_diff(mat18_t t1, mat18_t t2) {
  mat18_t out = vec_zeros(6);
  for (int i = 0; i < 3; ++i) out.data[i][0] = t2.data[i][3] - t1.data[i][3];
  float R[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R[i][j] = t2.data[i][0] * t1.data[j][0] + t2.data[i][1] * t1.data[j][1] +
                t2.data[i][2] * t1.data[j][2];
  const float tr = R[0][0] + R[1][1] + R[2][2];
  const float w[3] = {R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
  mat18_t wv = vec_zeros(3);
  for (int i = 0; i < 3; ++i) wv.data[i][0] = w[i];
  const bool w_zero = utils_is_zero_vec(wv);
  float rv[3] = {0.0f, 0.0f, 0.0f};
  // Within about 0.045 rad of a half turn (cos theta below -0.999) the axis is taken from the
  // symmetric part: the antisymmetric one loses its direction there.
  if (w_zero ? tr <= 0.0f : tr < -0.998f) {
    near_half_turn(R, w, w_zero, rv);
  } else if (!w_zero) {
    const float n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const float theta = std::atan2(n, tr - 1.0f);
    for (int i = 0; i < 3; ++i) rv[i] = w[i] * theta / n;
  }
  for (int i = 0; i < 3; ++i) out.data[3 + i][0] = rv[i];
  return out;
}

}  // extern "C"
