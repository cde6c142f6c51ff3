// Rotation matrices, Euler angles, quaternions and poses. Single precision throughout,
// closed-form, no iteration.
#include <cmath>

#include "fixed.hpp"

namespace ka::orient {
namespace {

using ka::fixed::make;

// Every returned Euler angle lies in [-3.13, 2*pi - 3.13): the wrap is applied in double.
float wrap(float angle) noexcept {
  // atan2 yields values from -pi to pi; just those below -3.13 gain a full turn, so -3.14 becomes
  // about 3.1432. A half turn computed as -pi or as +pi thus gives nearly the same number.
  constexpr float kLow = -3.13f;
  constexpr double kTwoPi = 6.283185307179586;
  return angle < kLow ? static_cast<float>(static_cast<double>(angle) + kTwoPi) : angle;
}

matrix4_t rotation(const euler_t& e) noexcept {
  // The product Rz(rz) * Ry(ry) * Rx(rx) written out: a column vector is turned about fixed x
  // first, then y, then z. angles() inverts this order, so the two must change together.
  const float cx = std::cos(e.rx), sx = std::sin(e.rx);
  const float cy = std::cos(e.ry), sy = std::sin(e.ry);
  const float cz = std::cos(e.rz), sz = std::sin(e.rz);
  matrix4_t r = make<matrix4_t>(3, 3);
  r.data[0][0] = cy * cz;
  r.data[0][1] = sx * sy * cz - cx * sz;
  r.data[0][2] = cx * sy * cz + sx * sz;
  r.data[1][0] = cy * sz;
  r.data[1][1] = sx * sy * sz + cx * cz;
  r.data[1][2] = cx * sy * sz - sx * cz;
  r.data[2][0] = -sy;
  r.data[2][1] = sx * cy;
  r.data[2][2] = cx * cy;
  return r;
}

// The lock threshold is kept as the library has always had it, so angles that callers
// stored keep their meaning; see the header for the reconstruction error it implies.
euler_t angles(const matrix4_t& m) noexcept {
  const auto& r = m.data;
  constexpr float kLock = 0.999999f;
  euler_t e{};
  // The root is |cos ry|, so ry lands in [-pi/2, pi/2]. A matrix built with ry = 2 comes back as
  // about 1.14, with rx and rz each moved by half a turn.
  e.ry = std::atan2(-r[2][0], std::sqrt(r[0][0] * r[0][0] + r[1][0] * r[1][0]));
  // Within about 0.0014 rad of ry = -pi/2, r[0][1] is -sin(rx + rz) and r[1][1] is cos(rx + rz),
  // so just the sum can be recovered. It goes into rx: 0.2 and 0.3 return as 0.5 and 0.
  if (r[2][0] > kLock) {
    e.rx = -std::atan2(r[0][1], r[1][1]);
    e.rz = 0.0f;
  } else if (r[2][0] < -kLock) {
    // Near ry = +pi/2 the difference survives instead: rx = 0.5 with rz = 0.2 returns as 0.3 and
    // 0.
    e.rx = std::atan2(r[0][1], r[1][1]);
    e.rz = 0.0f;
  } else {
    e.rx = std::atan2(r[2][1], r[2][2]);
    e.rz = std::atan2(r[1][0], r[0][0]);
  }
  e.rx = wrap(e.rx);
  e.ry = wrap(e.ry);
  e.rz = wrap(e.rz);
  return e;
}

quat_t quaternion(const euler_t& e) noexcept {
  // Half-angle form of the same z, y, x product as rotation(). The sign is not normalised: rx =
  // 2*pi gives w = -1.
  const float hx = 0.5f * e.rx, hy = 0.5f * e.ry, hz = 0.5f * e.rz;
  const float cx = std::cos(hx), sx = std::sin(hx);
  const float cy = std::cos(hy), sy = std::sin(hy);
  const float cz = std::cos(hz), sz = std::sin(hz);
  return quat_t{cx * cy * cz + sx * sy * sz, sx * cy * cz - cx * sy * sz,
                cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz};
}

matrix4_t rotation(const quat_t& q) noexcept {
  const float n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  // Dividing by the squared norm lets q have other lengths than 1: (1, 1, 0, 0) gives n = 2, s = 1
  // and a quarter turn about x. For n up to 1e-6, s = 0 yields the identity.
  const float s = n > 1e-6f ? 2.0f / n : 0.0f;
  const float xs = q.x * s, ys = q.y * s, zs = q.z * s;
  const float wx = q.w * xs, wy = q.w * ys, wz = q.w * zs;
  const float xx = q.x * xs, xy = q.x * ys, xz = q.x * zs;
  const float yy = q.y * ys, yz = q.y * zs, zz = q.z * zs;
  matrix4_t r = make<matrix4_t>(3, 3);
  r.data[0][0] = 1.0f - (yy + zz);
  r.data[0][1] = xy - wz;
  r.data[0][2] = xz + wy;
  r.data[1][0] = xy + wz;
  r.data[1][1] = 1.0f - (xx + zz);
  r.data[1][2] = yz - wx;
  r.data[2][0] = xz - wy;
  r.data[2][1] = yz + wx;
  r.data[2][2] = 1.0f - (xx + yy);
  return r;
}

// One reciprocal of S per case, then products (the quotients differ from divisions by
// at most one rounding).
quat_t quaternion(const matrix4_t& m) noexcept {
  const auto& r = m.data;
  // For a rotation the trace is 4w^2 - 1, so a positive one means |w| > 0.5 and a divisor s above
  // 2. Just the upper-left 3x3 is read, so a 4x4 transform works too.
  const float t = r[0][0] + r[1][1] + r[2][2];
  if (t > 0.0f) {
    const float s = 2.0f * std::sqrt(t + 1.0f), is = 1.0f / s;
    return {0.25f * s, (r[2][1] - r[1][2]) * is, (r[0][2] - r[2][0]) * is,
            (r[1][0] - r[0][1]) * is};
  }
  // Otherwise the largest diagonal element marks the largest of x, y and z, which keeps s away
  // from zero. A half turn about z, diag(-1, -1, 1), reaches the last case with s = 4, giving z =
  // 1 and w = 0.
  if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const float s = 2.0f * std::sqrt(1.0f + r[0][0] - r[1][1] - r[2][2]), is = 1.0f / s;
    return {(r[2][1] - r[1][2]) * is, 0.25f * s, (r[0][1] + r[1][0]) * is,
            (r[0][2] + r[2][0]) * is};
  }
  if (r[1][1] > r[2][2]) {
    const float s = 2.0f * std::sqrt(1.0f + r[1][1] - r[0][0] - r[2][2]), is = 1.0f / s;
    return {(r[0][2] - r[2][0]) * is, (r[0][1] + r[1][0]) * is, 0.25f * s,
            (r[1][2] + r[2][1]) * is};
  }
  const float s = 2.0f * std::sqrt(1.0f + r[2][2] - r[0][0] - r[1][1]), is = 1.0f / s;
  return {(r[1][0] - r[0][1]) * is, (r[0][2] + r[2][0]) * is, (r[1][2] + r[2][1]) * is, 0.25f * s};
}

matrix4_t transform(const matrix4_t& rot, const float (&p)[3]) noexcept {
  // The first three elements of row 3 are taken over from rot, which must hold zeros there.
  matrix4_t t = rot;
  t.rows = 4;
  t.cols = 4;
  for (int i = 0; i < 3; ++i) t.data[i][3] = p[i];
  t.data[3][3] = 1.0f;
  return t;
}

quat_t blend(float a, const quat_t& q1, float b, const quat_t& q2, float scale) noexcept {
  return {(a * q1.w + b * q2.w) * scale, (a * q1.x + b * q2.x) * scale,
          (a * q1.y + b * q2.y) * scale, (a * q1.z + b * q2.z) * scale};
}

quat_t interpolate(float theta, float s, const quat_t& q1, const quat_t& q2) noexcept {
  // theta is the angle between q1 and q2 as 4-vectors and s the part of it travelled, in radians,
  // not a fraction: s = 0 gives q1, s = theta gives q2. The signs of q1 and q2 are used as given.
  const float st = std::sin(theta);
  if (std::fabs(st) >= 1e-6f) return blend(std::sin(theta - s), q1, std::sin(s), q2, 1.0f / st);
  // sin(theta) vanishes for equal orientations (theta near 0), where the formula tends
  // to the linear blend, and for antipodal quaternions (theta near pi), which are one
  // rotation: neither may divide by zero.
  if (theta == 0.0f || std::fabs(theta) > 1e-3f) return q1;
  return blend(theta - s, q1, s, q2, 1.0f / theta);
}

matrix4_t elementary(int axis, float angle) noexcept {
  const float c = std::cos(angle), s = std::sin(angle);
  matrix4_t r = make<matrix4_t>(3, 3);
  // Cyclic order makes one sign pattern fit all three axes: axis 1 gives i = 2, j = 0, so -s lands
  // in [2][0] and s in [0][2].
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r.data[axis][axis] = 1.0f;
  r.data[i][i] = c;
  r.data[j][j] = c;
  r.data[i][j] = -s;
  r.data[j][i] = s;
  return r;
}

}  // namespace
}  // namespace ka::orient

using namespace ka::orient;

extern "C" {

// clang-format off
matrix4_t euler_to_matrix(euler_t e) { return rotation(e); }
euler_t matrix_to_euler(matrix4_t R) { return angles(R); }
quat_t euler_to_quat(euler_t e) { return quaternion(e); }
matrix4_t quat_to_matrix(quat_t q) { return rotation(q); }
quat_t matrix_to_quat(matrix4_t R) { return quaternion(R); }
euler_t quat_to_euler(quat_t q) { return angles(rotation(q)); }
// clang-format on

pose_t transformation_matrix_to_pose(matrix4_t T) {
  pose_t p{};
  for (int i = 0; i < 3; ++i) p.position[i] = T.data[i][3];
  const quat_t q = quaternion(T);
  p.quaternion[0] = q.w;
  p.quaternion[1] = q.x;
  p.quaternion[2] = q.y;
  p.quaternion[3] = q.z;
  const euler_t e = angles(T);
  p.euler[0] = e.rx;
  p.euler[1] = e.ry;
  p.euler[2] = e.rz;
  return p;
}

matrix4_t pose_euler_to_transformation_matrix(pose_t p) {
  // The Euler part alone decides the rotation; p.quaternion is ignored even if it disagrees.
  return transform(rotation(euler_t{p.euler[0], p.euler[1], p.euler[2]}), p.position);
}

matrix4_t pose_quat_to_transformation_matrix(pose_t p) {
  return transform(
      rotation(quat_t{p.quaternion[0], p.quaternion[1], p.quaternion[2], p.quaternion[3]}),
      p.position);
}

quat_t quaternion_interpolation(float theta, float s, quat_t q1, quat_t q2) {
  return interpolate(theta, s, q1, q2);
}

matrix4_t matrix_T2R(matrix4_t T) {
  matrix4_t r = ka::fixed::make<matrix4_t>(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.data[i][j] = T.data[i][j];
  return r;
}

// clang-format off
matrix4_t rotx(float angle) { return elementary(0, angle); }
matrix4_t roty(float angle) { return elementary(1, angle); }
matrix4_t rotz(float angle) { return elementary(2, angle); }
// clang-format on

}  // extern "C"
