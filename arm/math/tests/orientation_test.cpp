// Orientation and pose conversions against Eigen: rotation matrices compared directly,
// quaternions up to sign, Euler angles only through the matrices they rebuild (apart from
// the pinned values of the wrap and lock rules).
#include <gtest/gtest.h>

#include <cmath>

#include "oracle.hpp"

using namespace oracle;

namespace {

const float kPi = static_cast<float>(M_PI);

Mat3d R3(const matrix4_t& m) {
  return to_eigen(m.data, 3, 3);
}

Mat3d eigen_euler(double x, double y, double z) {
  return (Eigen::AngleAxisd(z, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(y, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(x, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

TEST(Orientation, EulerMatrixFollowsFixedAxesXYZ) {
  rng g(10);
  for (int n = 0; n < 500; ++n) {
    const euler_t e{static_cast<float>(g.uniform(-M_PI, M_PI)),
                    static_cast<float>(g.uniform(-M_PI, M_PI)),
                    static_cast<float>(g.uniform(-M_PI, M_PI))};
    const matrix4_t m = euler_to_matrix(e);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 3);
    EXPECT_LT(max_abs(R3(m) - eigen_euler(e.rx, e.ry, e.rz)), 1e-6);
    // The quaternion of the same angles is the same rotation.
    const quat_t q = euler_to_quat(e);
    EXPECT_LT(quat_distance(q, Eigen::Quaterniond(eigen_euler(e.rx, e.ry, e.rz))), 1e-6);
  }
  const matrix4_t rx = rotx(0.3f), ry = roty(0.3f), rz = rotz(0.3f);
  EXPECT_LT(max_abs(R3(rx) - eigen_euler(0.3, 0, 0)), 1e-7);
  EXPECT_LT(max_abs(R3(ry) - eigen_euler(0, 0.3, 0)), 1e-7);
  EXPECT_LT(max_abs(R3(rz) - eigen_euler(0, 0, 0.3)), 1e-7);
}

TEST(Orientation, MatrixToEulerRoundTripsThroughTheMatrix) {
  rng g(11);
  for (int n = 0; n < 2000; ++n) {
    const Mat3d R = g.rotation().toRotationMatrix();
    const matrix4_t m = from_eigen<matrix4_t>(R);
    const euler_t e = matrix_to_euler(m);
    for (float a : {e.rx, e.ry, e.rz}) {
      EXPECT_GE(a, -3.13f);
      EXPECT_LT(a, 2 * kPi - 3.13f + 1e-6f);
    }
    const double tol = std::fabs(R(2, 0)) > 0.999999 ? 3e-3 : 2e-5;
    EXPECT_LT(max_abs(R3(euler_to_matrix(e)) - R), tol) << n;
    EXPECT_LT(max_abs(R3(quat_to_matrix(matrix_to_quat(m))) - R), 2e-6);
    EXPECT_LT(quat_distance(matrix_to_quat(m), Eigen::Quaterniond(R)), 2e-6);
  }
}

// The lock band keeps its threshold: within about 1.4e-3 rad of pitch +-pi/2 the angle
// about z is dropped. The rebuilt rotation is then off by at most this bound, which is
// why targets near +-90 degrees of pitch go to the inverse kinematics as quaternions.
TEST(Orientation, GimbalLockBandErrorIsBounded) {
  double worst = 0;
  rng g(12);
  for (int n = 0; n < 4000; ++n) {
    const double pitch = (n % 2 ? 1 : -1) * (M_PI / 2 - g.uniform(0, 1.5e-3));
    const Mat3d R = eigen_euler(g.uniform(-3, 3), pitch, g.uniform(-3, 3));
    const euler_t e = matrix_to_euler(from_eigen<matrix4_t>(R));
    const Eigen::AngleAxisd err(Mat3d(R3(euler_to_matrix(e)).transpose() * R));
    worst = std::fmax(worst, err.angle());
  }
  EXPECT_LT(worst, 3e-3) << worst;
  RecordProperty("worst_lock_error", std::to_string(worst));
  EXPECT_GT(worst, 1e-3);  // the band is really there: the constant was not changed
}

TEST(Orientation, WrapAndLockCases) {
  struct Case {
    euler_t in;
    euler_t out;
  } cases[] = {
      {{-3.14f, 0, 0}, {static_cast<float>(-3.14 + 2 * M_PI), 0, 0}},
      {{-3.12f, 0, 0}, {-3.12f, 0, 0}},
      {{0.3f, -kPi / 2, 0}, {0.3f, -kPi / 2, 0}},
      {{0.3f, kPi / 2, 0}, {0.3f, kPi / 2, 0}},
  };
  for (const auto& c : cases) {
    const euler_t e = matrix_to_euler(euler_to_matrix(c.in));
    EXPECT_NEAR(e.rx, c.out.rx, 2e-5f);
    EXPECT_NEAR(e.ry, c.out.ry, 2e-5f);
    EXPECT_NEAR(e.rz, c.out.rz, 2e-5f);
  }
  EXPECT_NEAR(matrix_to_euler(rotz(kPi)).rz, kPi, 1e-6f);
  EXPECT_NEAR(matrix_to_euler(rotz(-3.135f)).rz, 3.1481853f, 1e-5f);
  const euler_t e = quat_to_euler(quat_t{0, 0, 0, 1});
  EXPECT_NEAR(e.rx, 0, 1e-6f);
  EXPECT_NEAR(e.ry, 0, 1e-6f);
  EXPECT_NEAR(e.rz, kPi, 1e-6f);
}

TEST(Orientation, QuaternionCases) {
  const quat_t q0 = euler_to_quat({0, 0, 0});
  EXPECT_EQ(q0.w, 1.0f);
  EXPECT_EQ(q0.x, 0.0f);
  const quat_t qz = euler_to_quat({0, 0, kPi / 2});
  EXPECT_NEAR(qz.w, std::cos(kPi / 4), 1e-7f);
  EXPECT_NEAR(qz.z, std::sin(kPi / 4), 1e-7f);

  struct ToMatrix {
    quat_t q;
    Mat3d r;
  } to_matrix[] = {
      {{0, 0, 0, 0}, Mat3d::Identity()},
      {{1e-4f, 0, 0, 0}, Mat3d::Identity()},
      {{2, 0, 0, 0}, Mat3d::Identity()},
      {{0, 0, 0, 2}, Mat3d(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()))},
      {{1, 1, 0, 0}, Mat3d(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()))},
  };
  for (const auto& c : to_matrix) EXPECT_LT(max_abs(R3(quat_to_matrix(c.q)) - c.r), 1e-6);

  // One case per trace branch, and a tie (r00 = r11 > r22, trace <= 0) that falls to the
  // third branch, whose computed component is positive.
  const quat_t id = matrix_to_quat(unit_matrix(3));
  EXPECT_EQ(id.w, 1.0f);
  const quat_t qx = matrix_to_quat(rotx(kPi));
  EXPECT_NEAR(qx.x, 1.0f, 1e-7f);
  EXPECT_NEAR(qx.w, 0.0f, 1e-7f);
  const quat_t qy = matrix_to_quat(roty(kPi));
  EXPECT_NEAR(qy.y, 1.0f, 1e-7f);
  const quat_t qzz = matrix_to_quat(rotz(kPi));
  EXPECT_NEAR(qzz.z, 1.0f, 1e-7f);
  const Mat3d tie =
      Eigen::AngleAxisd(M_PI, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
  const quat_t qt = matrix_to_quat(from_eigen<matrix4_t>(tie));
  EXPECT_NEAR(qt.y, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(qt.x, std::sqrt(0.5f), 1e-6f);
}

TEST(Orientation, PosesFollowTheirOwnField) {
  rng g(13);
  const Eigen::Quaterniond q = g.rotation();
  const matrix4_t T = transform(q, {0.1, -0.2, 0.3});
  const pose_t p = transformation_matrix_to_pose(T);
  EXPECT_EQ(p.position[0], 0.1f);
  EXPECT_EQ(p.position[1], -0.2f);
  EXPECT_EQ(p.position[2], 0.3f);
  EXPECT_LT(max_abs(E(pose_euler_to_transformation_matrix(p)) - E(T)), 2e-6);
  EXPECT_LT(max_abs(E(pose_quat_to_transformation_matrix(p)) - E(T)), 2e-6);

  pose_t mixed = p;
  mixed.euler[0] = mixed.euler[1] = mixed.euler[2] = 0;  // Euler says identity
  EXPECT_LT(max_abs(E(pose_quat_to_transformation_matrix(mixed)) - E(T)), 2e-6);
  const matrix4_t fromEuler = pose_euler_to_transformation_matrix(mixed);
  EXPECT_LT(max_abs(R3(fromEuler) - Mat3d::Identity()), 0.0 + 1e-12);
  EXPECT_EQ(fromEuler.data[3][3], 1.0f);
  EXPECT_EQ(fromEuler.data[3][0], 0.0f);
  EXPECT_EQ(fromEuler.data[2][3], 0.3f);

  const matrix4_t r = matrix_T2R(T);
  EXPECT_EQ(r.rows, 3);
  EXPECT_EQ(r.cols, 3);
  EXPECT_EQ(R3(r), R3(T));
  EXPECT_EQ(r.data[0][3], 0.0f);
}

TEST(Orientation, InterpolationMatchesSlerpAndSurvivesEqualOrientations) {
  rng g(14);
  for (int n = 0; n < 200; ++n) {
    Eigen::Quaterniond a = g.rotation(), b = g.rotation();
    if (a.dot(b) < 0) b.coeffs() = -b.coeffs();
    const double theta = std::acos(std::fmin(1.0, a.dot(b)));
    if (theta < 1e-2) continue;
    const quat_t qa{float(a.w()), float(a.x()), float(a.y()), float(a.z())};
    const quat_t qb{float(b.w()), float(b.x()), float(b.y()), float(b.z())};
    for (double t : {0.0, 0.25, 0.5, 1.0}) {
      const quat_t q = quaternion_interpolation(float(theta), float(t * theta), qa, qb);
      EXPECT_LT(quat_distance(q, a.slerp(t, b)), 2e-5) << t;
    }
  }
  // Mended: equal orientations (theta = 0) and nearly equal ones no longer divide by 0.
  const quat_t q{0.5f, 0.5f, 0.5f, 0.5f};
  const quat_t same = quaternion_interpolation(0, 0, q, q);
  EXPECT_EQ(same.w, 0.5f);
  EXPECT_EQ(same.z, 0.5f);
  const quat_t close = quaternion_interpolation(1e-7f, 0.5e-7f, q, q);
  EXPECT_NEAR(close.w, 0.5f, 1e-6f);
  const quat_t opposite =
      quaternion_interpolation(kPi, 1.0f, q, quat_t{-0.5f, -0.5f, -0.5f, -0.5f});
  EXPECT_TRUE(std::isfinite(opposite.w));
  EXPECT_EQ(opposite.x, 0.5f);
}

}  // namespace
