// Quaternion functions of the planner.
#include <algorithm>
#include <cmath>

#include "ka_quaternion.h"

namespace ka::plan {
namespace {

quat_t neg(quat_t q) {
  return quat_t{-q.w, -q.x, -q.y, -q.z};
}
float clamp_unit(float d) {
  return std::clamp(d, -1.0f, 1.0f);
}

}  // namespace
}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API quat_t multi_q0q1(quat_t p, quat_t q) {
  return quat_t{p.w * q.w - (p.x * q.x + p.y * q.y + p.z * q.z),
                p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
                p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z,
                p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x};
}

KA_API quat_t norm_quat(quat_t q) {
  const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n == 0.0f) return quat_t{0, 0, 0, 0};
  return quat_t{q.w / n, q.x / n, q.y / n, q.z / n};
}

KA_API float dot_quat(quat_t p, quat_t q) {
  return p.w * q.w + p.x * q.x + p.y * q.y + p.z * q.z;
}

KA_API quat_t inv_quat(quat_t q) {
  return quat_t{q.w, -q.x, -q.y, -q.z};
}

KA_API quat_t multi_cq(float c, quat_t q) {
  return quat_t{c * q.w, c * q.x, c * q.y, c * q.z};
}

KA_API quat_t my_slerp(quat_t p, quat_t q, float t) {
  float d = dot_quat(p, q);
  if (d < 0.0f) {
    q = neg(q);
    d = -d;
  }
  if (p.w == q.w && p.x == q.x && p.y == q.y && p.z == q.z) return p;
  if (d > 0.9999999f) {
    // Below about 0.05 degrees apart: the linear blend, which differs from the arc by less
    // than a float's rounding and still reaches q at t = 1.
    const float a = 1.0f - t;
    return quat_t{a * p.w + t * q.w, a * p.x + t * q.x, a * p.y + t * q.y, a * p.z + t * q.z};
  }
  const float theta = std::acos(clamp_unit(d));
  const float s = std::sin(theta);
  if (theta == 0.0f || s == 0.0f) return p;
  const float a = std::sin((1.0f - t) * theta) / s;
  const float b = std::sin(t * theta) / s;
  return quat_t{a * p.w + b * q.w, a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z};
}

KA_API quat_t exp_omiga(angular_velocity_t v) {
  const float th = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (th == 0.0f) return quat_t{1, 0, 0, 0};
  const float k = std::sin(th) / th;
  return quat_t{std::cos(th), v.x * k, v.y * k, v.z * k};
}

KA_API quat_t log_quat(quat_t q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (n == 0.0f) return quat_t{0, 0, 0, 0};
  const float th = std::acos(clamp_unit(q.w));
  return quat_t{0.0f, q.x * th / n, q.y * th / n, q.z * th / n};
}

KA_API quat_t Veulr2Vq(angular_velocity_t w, quat_t q) {
  return multi_cq(0.5f, multi_q0q1(q, quat_t{0.0f, w.x, w.y, w.z}));
}

KA_API angular_velocity_t Vquat2Veulr(quat_t dq, quat_t q) {
  // Q(q): the matrix of left multiplication by q; the angular velocity is the vector part of
  // 2 Q(q)^-1 dq.
  matrix4_t m = zero_matrix(4, 4);
  const float r[4][4] = {
      {q.w, -q.x, -q.y, -q.z}, {q.x, q.w, -q.z, q.y}, {q.y, q.z, q.w, -q.x}, {q.z, -q.y, q.x, q.w}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.data[i][j] = r[i][j];
  matrix4_t v = zero_matrix(4, 1);
  v.data[0][0] = dq.w;
  v.data[1][0] = dq.x;
  v.data[2][0] = dq.y;
  v.data[3][0] = dq.z;
  const matrix4_t w = matrix_m(matrix_inv(m), v);
  return angular_velocity_t{2.0f * w.data[1][0], 2.0f * w.data[2][0], 2.0f * w.data[3][0]};
}

// The rate of the interpolation at s and its direction E per unit ds; theta 0 when the two
// orientations are closer than 1e-6 rad. q1 is taken in q0's hemisphere, as my_slerp takes it.
static quat_t slerp_direction(quat_t q0, quat_t q1, float s, float* theta_out) {
  if (dot_quat(q0, q1) < 0.0f) q1 = neg(q1);
  const float theta = std::acos(clamp_unit(dot_quat(q0, q1)));
  *theta_out = theta;
  if (!(theta > 1e-6f)) return quat_t{0, 0, 0, 0};
  const quat_t l = log_quat(multi_q0q1(inv_quat(q0), q1));
  return multi_q0q1(my_slerp(q0, q1, s / theta), l);
}

KA_API quat_t d_slerp(quat_t q0, quat_t q1, float s, float ds) {
  float theta = 0.0f;
  const quat_t e = slerp_direction(q0, q1, s, &theta);
  if (!(theta > 1e-6f)) return quat_t{0, 0, 0, 0};
  return multi_cq(ds / theta, e);
}

KA_API float d_slerp_vom(quat_t q0, quat_t q1, float s, quat_t dq) {
  float theta = 0.0f;
  const quat_t e = slerp_direction(q0, q1, s, &theta);
  if (!(theta > 1e-6f)) return 0.0f;
  // Least squares over all four components: a single component may be rounding noise.
  const float ee = dot_quat(e, e);
  if (ee == 0.0f) return 0.0f;
  return theta * dot_quat(dq, e) / ee;
}

KA_API void same_direction_om(quat_t* q, quat_t r) {
  if (q == nullptr) return;
  if (dot_quat(r, *q) < 0.0f) *q = neg(*q);
}

KA_API float length_om(quat_t* q, quat_t r) {
  if (q == nullptr) return 0.0f;
  float d = dot_quat(r, *q);
  if (d > 1.0f) return 0.0f;
  if (d < -1.0f) {
    *q = neg(*q);
    d = 1.0f;
  } else if (d < 0.0f) {
    *q = neg(*q);
    d = -d;
  }
  if (d > 0.9999999f) return 0.0f;
  return std::acos(d);
}

}  // extern "C"
