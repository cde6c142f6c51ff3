// Bezier transitions against de Casteljau and chord-sum oracles written here, the arc-length
// search, the orientation curve's ends, and the joint-to-Cartesian velocity against finite
// differences of forward kinematics.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "ka_bezier.h"
#include "ka_kinematics.h"
#include "ka_robot_param.h"

namespace {

point3_t p3(float x, float y, float z) {
  return point3_t{x, y, z};
}
// Widens to double, so the reference arithmetic adds no single-precision rounding of its own to
// the comparison.
Eigen::Vector3d ev(point3_t p) {
  return Eigen::Vector3d(p.x, p.y, p.z);
}

// de Casteljau with the handles built here from the rule (0.33 of the chord along the
// boundary velocities).
Eigen::Vector3d casteljau(const Eigen::Vector3d c[4], double u) {
  Eigen::Vector3d a[4] = {c[0], c[1], c[2], c[3]};
  // Each round writes in place and reads a[i + 1] before it is overwritten, so i must ascend. With
  // u = 0.5, the values 0, 0, 1, 1 become 0, 0.5, 1, then 0.25, 0.75, then 0.5.
  for (int r = 1; r < 4; ++r)
    for (int i = 0; i < 4 - r; ++i) a[i] = (1 - u) * a[i] + u * a[i + 1];
  return a[0];
}
void handles(point3_t p0, point3_t vs, point3_t p3_, point3_t ve, Eigen::Vector3d c[4]) {
  const double l = 0.33 * (ev(p3_) - ev(p0)).norm();
  c[0] = ev(p0);
  c[3] = ev(p3_);
  // The explicit Vector3d gives both branches of the conditional one type; the sum alone is an
  // Eigen expression. A zero velocity has no direction, so its handle stays on the end point.
  c[1] = ev(vs).norm() == 0 ? c[0] : Eigen::Vector3d(c[0] + l * ev(vs).normalized());
  // Subtracted, so the handle lies behind the end point and the curve arrives along ve.
  c[2] = ev(ve).norm() == 0 ? c[3] : Eigen::Vector3d(c[3] - l * ev(ve).normalized());
}
// Sums chords, so the result approaches the arc length from below as steps grows. The product
// u_end * k is formed first in double, which avoids an integer division.
double chord_length(const Eigen::Vector3d c[4], double u_end, int steps = 20000) {
  double len = 0;
  Eigen::Vector3d prev = c[0];
  for (int k = 1; k <= steps; ++k) {
    const Eigen::Vector3d q = casteljau(c, u_end * k / steps);
    len += (q - prev).norm();
    prev = q;
  }
  return len;
}

TEST(Bezier, StraightAndZeroVelocityHandles) {
  const point3_t a = p3(0, 0, 0), b = p3(0.3f, 0, 0), v = p3(1, 0, 0), zero = p3(0, 0, 0);
  const float len = simpsonIntegration_bezier_position_length(a, b, v, v, 0.0f, 1.0f);
  EXPECT_NEAR(len, 0.3f, 1e-6f);
  // No velocities are passed here: the point uses the handles set by the length call above, so the
  // order matters. Handles at 0.099 and 0.201 give x = 0.09978 at u = 1/3; the tolerance covers
  // the gap to 0.1.
  EXPECT_NEAR(calculateBezierPoint_position(a, b, 1.0f / 3.0f).x, 0.1f, 2e-3f);
  calculateControlPoint_position(a, zero, b, zero);
  EXPECT_NEAR(calculateBezierPoint_position(a, b, 0.5f).x, 0.15f, 1e-6f);
  EXPECT_NEAR(simpsonIntegration_bezier_position(a, b, 0.0f, 1.0f, 0.0f), 0.3f, 1e-6f);
  // The errors 0.5, 0.25, 0.125 halve towards 1: 1.5 - 0.25^2 / 0.125 = 1.
  EXPECT_NEAR(aitken_acceleration(1.5f, 1.25f, 1.125f), 1.0f, 1e-6f);
}

TEST(Bezier, RandomTransitionsAgainstDeCasteljauAndTheChordSum) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  for (int i = 0; i < 100; ++i) {
    const point3_t a = p3(u(rng), u(rng), u(rng)), b = p3(u(rng), u(rng), u(rng));
    const point3_t vs = p3(u(rng), u(rng), u(rng)), ve = p3(u(rng), u(rng), u(rng));
    Eigen::Vector3d c[4];
    handles(a, vs, b, ve, c);
    const double want = chord_length(c, 1.0);
    const float got = simpsonIntegration_bezier_position_length(a, b, vs, ve, 0.0f, 1.0f);
    // The absolute part keeps the bound usable on very short curves, where the relative part
    // nearly vanishes.
    ASSERT_NEAR(got, want, 1e-5 + 1e-5 * want) << i;
    for (float t : {0.1f, 0.45f, 0.8f}) {
      const point3_t q = calculateBezierPoint_position(a, b, t);
      ASSERT_LT((ev(q) - casteljau(c, t)).norm(), 1e-6) << i;
    }
    // The point at arc length s lies on the curve at the parameter whose length is s.
    const float s = static_cast<float>(want) * (0.05f + 0.9f * (u(rng) + 0.3f) / 0.6f);
    // The target s lies between 5 and 95 percent of the length. The search returns a point and no
    // parameter, so the scan below recovers the parameter from the nearest of 4001 samples.
    const point3_t q = accelerated_newton_raphson(1000, a, b, 0.5f, a, s, 1e-7f);
    double best = 1e9, best_u = 0;
    for (int k = 0; k <= 4000; ++k) {
      const double d = (casteljau(c, k / 4000.0) - ev(q)).norm();
      if (d < best) best = d, best_u = k / 4000.0;
    }
    // The chord is at most about 1.04, so half a sample step moves the curve by at most about
    // 6.5e-4, inside this bound.
    ASSERT_LT(best, 1e-3) << i;
    // Being on the curve is not enough; this also rejects a point at the wrong arc length.
    ASSERT_NEAR(chord_length(c, best_u, 4000), s, 2e-3 * want + 1e-5) << i;
  }
  // s = 0 from u = 0: the start point; s at the end with a handle on the end point finishes.
  const point3_t a = p3(0, 0, 0), b = p3(0.2f, 0.1f, 0), zero = p3(0, 0, 0);
  // Called only to replace the handles left by the last random curve. The zero end velocity makes
  // the curve's derivative vanish at u = 1.
  simpsonIntegration_bezier_position_length(a, b, p3(1, 0, 0), zero, 0.0f, 1.0f);
  const point3_t q0 = accelerated_newton_raphson(1000, a, b, 0.0f, a, 0.0f, 1e-7f);
  EXPECT_EQ(q0.x, 0.0f);
  const float full = simpsonIntegration_bezier_position(a, b, 0.0f, 1.0f, 1e-7f);
  const point3_t qe = accelerated_newton_raphson(1000, a, b, 0.9f, a, full, 1e-7f);
  EXPECT_NEAR(qe.x, 0.2f, 1e-3f);
}

TEST(Bezier, OrientationCurveEnds) {
  const Eigen::Quaternionf a(Eigen::AngleAxisf(0.2f, Eigen::Vector3f::UnitX()));
  const Eigen::Quaternionf b(Eigen::AngleAxisf(0.9f, Eigen::Vector3f(0, 0.6f, 0.8f)));
  // Written out by component because Eigen stores w last, while these arrays hold it first.
  const float qa[4] = {a.w(), a.x(), a.y(), a.z()}, qb[4] = {b.w(), b.x(), b.y(), b.z()};
  calculateControlPoint_attitude(qa, p3(0.1f, 0, 0), qb, p3(0, 0.2f, 0));
  const quat_t s = calculateBezierPoint_attitude(qa, qb, 0.0f);
  // The absolute value accepts q and -q, which are the same rotation.
  EXPECT_NEAR(std::fabs(s.w * qa[0] + s.x * qa[1] + s.y * qa[2] + s.z * qa[3]), 1.0f, 1e-5f);
  const quat_t e1 = calculateBezierPoint_attitude(qa, qb, 1.0f);
  const quat_t e2 = calculateBezierPoint_attitude(qa, qb, 0.999995f);
  // Exact equality: just short of u = 1 the curve must already give its end value, not merely one
  // close to it.
  EXPECT_EQ(e1.w, e2.w);
  EXPECT_EQ(e1.z, e2.z);
  EXPECT_NEAR(std::fabs(e1.w * qb[0] + e1.x * qb[1] + e1.y * qb[2] + e1.z * qb[3]), 1.0f, 1e-5f);
  const float angle =
      simpsonIntegration_bezier_attitude_length(qa, qb, p3(0.1f, 0, 0), p3(0, 0.2f, 0));
  EXPECT_GT(angle, 0.0f);
  EXPECT_TRUE(
      std::isfinite(calculateBezierLength_attitude(qa, qb, p3(0.1f, 0, 0), p3(0, 0.2f, 0))));
}

TEST(Bezier, JointVelocityToCartesianAgainstForwardKinematics) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
  const float q[8] = {0.2f, -0.4f, 0.9f, 0.1f, 0.7f, -0.2f, 0, 0};
  const float dq[8] = {0.3f, -0.2f, 0.1f, 0.4f, -0.3f, 0.2f, 0, 0};
  pose_t v{};
  dq2dpos(&v, q, dq);
  // A much smaller step would let float rounding dominate: 6e-8 / (2 * 1e-5) is already 3e-3,
  // above the tolerance below.
  const double h = 1e-3;
  float qp[8], qm[8];
  for (int i = 0; i < 8; ++i)
    qp[i] = q[i] + static_cast<float>(h) * dq[i], qm[i] = q[i] - static_cast<float>(h) * dq[i];
  const fk_position_t a = forward_kinematics_pos(qp), b = forward_kinematics_pos(qm);
  EXPECT_NEAR(v.position[0], (a.x - b.x) / (2 * h), 2e-3);
  EXPECT_NEAR(v.position[1], (a.y - b.y) / (2 * h), 2e-3);
  EXPECT_NEAR(v.position[2], (a.z - b.z) / (2 * h), 2e-3);
  // The joint move's length estimate: two chords through the midpoint's tool point.
  const float qb[8] = {0.5f, -0.2f, 0.7f, 0.1f, 0.7f, -0.2f, 0, 0};
  const fk_position_t pa = forward_kinematics_pos(q), pb = forward_kinematics_pos(qb);
  const float l = length_joint(q, qb, p3(pa.x, pa.y, pa.z), p3(pb.x, pb.y, pb.z));
  // By the triangle inequality, two chords through a midpoint cannot be shorter than the direct
  // one; 1e-6 allows for rounding.
  EXPECT_GE(l, distance(p3(pa.x, pa.y, pa.z), p3(pb.x, pb.y, pb.z)) - 1e-6f);
  // The angles differ by 6.283185, a full turn, so the wrapped difference is zero.
  EXPECT_NEAR(length_euler(p3(-0.1f, 0, 0), p3(6.183185f, 0, 0)), 0.0f, 1e-5f);
  libalgo_init();
}

}  // namespace
