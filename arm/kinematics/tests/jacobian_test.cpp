// Jacobians against central differences of the independent oracle, and the singularity tests
// on configurations placed at, near and away from each singular set.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/dh_oracle.hpp"
#include "support/kin_test_util.hpp"

namespace {

using kin_oracle::kPi;
using kin_oracle::Mat4;
using namespace kin_test;

constexpr double kJacTol = 5e-6;

// 6 x n matrix of the oracle (columns of central differences) turned by a rotation R: rows
// 0-2 and 3-5 each multiplied by R.
Eigen::MatrixXd turned(const std::vector<std::array<double, 6>>& cols, const Eigen::Matrix3d& r) {
  Eigen::MatrixXd j(6, static_cast<Eigen::Index>(cols.size()));
  for (std::size_t c = 0; c < cols.size(); ++c) {
    Eigen::Vector3d lin(cols[c][0], cols[c][1], cols[c][2]),
        ang(cols[c][3], cols[c][4], cols[c][5]);
    j.block<3, 1>(0, static_cast<Eigen::Index>(c)) = r * lin;
    j.block<3, 1>(3, static_cast<Eigen::Index>(c)) = r * ang;
  }
  return j;
}

Eigen::Matrix3d rotation(const Mat4& m) {
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r(i, k) = m(i, k);
  return r;
}

::testing::AssertionResult near_jacobian(const matrix_more_t& got, const Eigen::MatrixXd& want,
                                         double tol) {
  if (got.rows != 6 || got.cols != want.cols())
    return ::testing::AssertionFailure() << "shape " << got.rows << "x" << got.cols;
  double worst = 0;
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < got.cols; ++c)
      worst = std::fmax(worst, std::fabs(got.data[i][c] - want(i, c)));
  if (worst <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "off by " << worst;
}

class JacobianPerModel : public KinematicsTest, public ::testing::WithParamInterface<int> {};

// Flange, tool and work-frame Jacobians with random tool, work and installation frames.
TEST_P(JacobianPerModel, AgreeWithCentralDifferencesOfTheOracle) {
  const int code = GetParam();
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
  const kin_oracle::Dh dh = kin_oracle::dh_of(code);
  kin_oracle::Sampler s(4000u + static_cast<unsigned>(code));
  for (int n = 0; n < 60; ++n) {
    const StoreFrames fr = set_random_frames(s);
    const Joints q = joints(s.joints(code));
    // The Jacobians follow the generic chain: no QuellC half turn.
    const Mat4 f = kin_oracle::flange(dh, q.d.data());
    const auto flange_cols = kin_oracle::jacobian_base(dh, q.d.data(), Mat4::identity());
    const auto tool_cols = kin_oracle::jacobian_base(dh, q.d.data(), fr.tool);
    EXPECT_TRUE(near_jacobian(kin_calc_jacobe_Jn(q.f.data(), "machine"),
                              turned(flange_cols, rotation(f).transpose()), kJacTol))
        << n;
    EXPECT_TRUE(near_jacobian(kin_calc_jacobe_Jt(q.f.data(), "machine"),
                              turned(tool_cols, rotation(f * fr.tool).transpose()), kJacTol))
        << n;
    EXPECT_TRUE(near_jacobian(kin_calc_jacobe_J0(q.f.data(), "machine"),
                              turned(tool_cols, rotation(fr.work_inv * fr.install)), kJacTol))
        << n;
    // Model angles in "modeling" mode give the same Jacobian.
    dh_value_t v;
    libalgo_get_dh_value(&v);
    float model[8] = {};
    for (int i = 0; i < dh.dof; ++i)
      model[i] = q.f[static_cast<std::size_t>(i)] + v.param.offset[i];
    const matrix_more_t a = kin_calc_jacobe_J0(q.f.data(), "machine"),
                        b = kin_calc_jacobe_J0(model, "modeling");
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllModels, JacobianPerModel, ::testing::ValuesIn(kin_oracle::arm_codes()),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "model" + std::to_string(i.param);
                         });

class Singularity : public KinematicsTest {};

struct SingularCase {
  int code;
  std::array<float, 8> q;
  int want;
  const char* what;
  float shoulder = 0.05f;  // folded elbows bring the wrist near the base axis
};

// One table: at, near and away from each singular set, and the order of the tests.
TEST_F(Singularity, GeometricTestTable) {
  constexpr float kStretch3 = -0.1690177f;  // elbow centre of codes 3 and 10
  constexpr float kStretch7 = -0.2170038f;  // elbow centre of codes 7 and 11
  const SingularCase cases[] = {
      {0, {}, -1, "zero pose: wrist on the base axis"},
      {3, {}, -1, "zero pose, 0.017 from the plane"},
      {7, {}, -1, "zero pose, 0.021 from the plane"},
      {5, {}, -2, "zero pose passes the shoulder, elbow at 0"},
      // Model 0, otherwise regular poses q = (0, q2, q3, 0, 1.0, 0).
      {0, {0, 0.5f, 0.1728f, 0, 1.0f}, -2, "elbow window edge inside"},
      {0, {0, 0.5f, -0.1728f, 0, 1.0f}, -2, "elbow window edge inside, negative"},
      {0, {0, 0.5f, 0.1763f, 0, 1.0f}, 0, "elbow window edge outside"},
      {0, {0, 0.5f, -0.1763f, 0, 1.0f}, 0, "elbow window edge outside, negative"},
      {0, {0, 1.2f, -2.9688f, 0, 1.0f}, -2, "elbow near pi inside", 0.01f},
      {0, {0, 1.2f, -2.9653f, 0, 1.0f}, 0, "elbow near pi outside", 0.01f},
      {0, {0, 0.5f, 1.0f, 0, 0.1700f}, -3, "wrist near 0"},
      {0, {0, 0.5f, 1.0f, 0, -0.1780f}, 0, "wrist just outside"},
      {0, {0, 0.5f, 1.0f, 0, 2.9800f}, -3, "wrist near pi"},
      {0, {0, 0.5f, 1.0f, 0, 1.0f}, 0, "regular"},
      {0, {0, 0, 0, 0, 0.01f}, -1, "shoulder wins over elbow and wrist"},
      {0, {0, 0.5f, 0.01f, 0, 0.01f}, -2, "elbow wins over wrist"},
      // Codes 3 and 10: the window is centred on the stretched elbow.
      {3, {0, 0.8f, -0.3418f, 0, 1.0f}, -2, "code 3 elbow inside"},
      {3, {0, 0.8f, -0.3453f, 0, 1.0f}, 0, "code 3 elbow outside"},
      {3, {0, 0.8f, 0.0038f, 0, 1.0f}, -2, "code 3 elbow inside, other side"},
      {3, {0, 0.8f, 0.0073f, 0, 1.0f}, 0, "code 3 elbow outside, other side"},
      {10, {0, 0.8f, kStretch3, 0, 1.0f}, -2, "code 10 stretched"},
      {10, {0, 0.8f, 0.0073f, 0, 1.0f}, 0, "code 10 elbow outside"},
      // 7-joint arms: elbow joint 4, wrist joint 6.
      {7, {0, 0.8f, 0, kStretch7, 0, 1.0f}, -2, "code 7 stretched"},
      {7, {0, 0.8f, 0, kStretch7 - 0.17f, 0, 1.0f}, -2, "code 7 elbow inside"},
      {7, {0, 0.8f, 0, kStretch7 - 0.18f, 0, 1.0f}, 0, "code 7 elbow outside"},
      {11, {0, 0.8f, 0, kStretch7 + 0.18f, 0, 1.0f}, 0, "code 11 elbow outside"},
      {11, {0, 0.8f, 0, kStretch7 + 0.17f, 0, 1.0f}, -2, "code 11 elbow inside"},
      // The wrist test reads the machine value of joint 6, not its model angle (offset 90 deg):
      // machine -pi/2 (axes 5 and 7 aligned) passes, machine 0 is flagged.
      {7, {0, 0.8f, 0, -1.0f, 0, -1.5707964f}, 0, "code 7 wrist aligned in model angles"},
      {7, {0, 0.8f, 0, -1.0f, 0, 0.05f}, -3, "code 7 wrist machine 0"},
      {1, {0, 0.8f, 0, 1.0f, 0, 0.05f}, -3, "code 1 wrist"},
      {1, {0, 0.8f, 0, 1.0f, 0, 1.0f}, 0, "code 1 regular"},
      {1, {0, 0.8f, 0, 0.05f, 0, 1.0f}, -2, "code 1 elbow"},
  };
  for (const SingularCase& c : cases) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(c.code, 0), 0);
    kin_set_singularity_thresholds(0.1745329f, 0.1745329f, c.shoulder);
    float dist = -1;
    EXPECT_EQ(kin_robot_singularity_analyse(c.q.data(), "machine", &dist), c.want)
        << c.what << ", distance " << dist;
    EXPECT_EQ(kin_robot_singularity_analyse(c.q.data(), "machine", nullptr), c.want) << c.what;
  }
  // Zero-pose distances.
  const struct {
    int code;
    double dist;
  } zero[] = {{0, 0.0}, {3, 0.017}, {7, 0.021}, {5, 0.086}, {6, 0.07}};
  for (const auto& z : zero) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(z.code, 0), 0);
    const float q[8] = {};
    float dist = -1;
    kin_robot_singularity_analyse(q, "machine", &dist);
    EXPECT_NEAR(dist, z.dist, 1e-5) << z.code;
  }
}

// The shoulder distance against the oracle (the wrist point's distance from the plane through
// the base origin spanned by the base z axis and the joint-2 axis), and the decision on either
// side of it.
TEST_F(Singularity, ShoulderDistanceMatchesOracle) {
  for (int code : {0, 1, 3, 5, 7, 10}) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
    const kin_oracle::Dh dh = kin_oracle::dh_of(code);
    kin_oracle::Sampler s(5000u + static_cast<unsigned>(code));
    for (int n = 0; n < 100; ++n) {
      const Joints q = joints(s.joints(code));
      const Mat4 t02 = kin_oracle::flange(dh, q.d.data(), false, 2);
      const Mat4 tw = kin_oracle::flange(dh, q.d.data(), false, dh.dof == 6 ? 5 : 6);
      const int axis = (code == 1) ? 1 : 2;
      const Eigen::Vector3d v(t02(0, axis), t02(1, axis), t02(2, axis));
      const Eigen::Vector3d c = Eigen::Vector3d::UnitZ().cross(v);
      const double want =
          std::fabs(c.dot(Eigen::Vector3d(tw(0, 3), tw(1, 3), tw(2, 3)))) / c.norm();
      float dist = -1;
      kin_robot_singularity_analyse(q.f.data(), "machine", &dist);
      EXPECT_NEAR(dist, want, 2e-6) << code << " sample " << n;
      // Just inside and just outside the shoulder distance (elbow and wrist tests disabled).
      kin_set_singularity_thresholds(-1.0f, -1.0f, static_cast<float>(want * 1.001 + 1e-5));
      EXPECT_EQ(kin_robot_singularity_analyse(q.f.data(), "machine", nullptr), -1)
          << code << " sample " << n;
      kin_set_singularity_thresholds(-1.0f, -1.0f, static_cast<float>(want * 0.999 - 1e-5));
      EXPECT_EQ(kin_robot_singularity_analyse(q.f.data(), "machine", nullptr), 0)
          << code << " sample " << n;
      kin_singularity_thresholds_init();
    }
  }
}

// An arm without twists has its joint-2 axis on the base axis: the plane of the shoulder test
// does not exist, and the distance falls back to the wrist point's distance from that axis
// instead of dividing by zero.
TEST_F(Singularity, VerticalJointTwoAxisGivesFiniteDistance) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(9, 0), 0);
  const float q[8] = {0.3f, 0.2f, 0.1f, 0.4f, 0.5f, 0.6f, 0.7f, 0};
  float dist = -1;
  EXPECT_EQ(kin_robot_singularity_analyse(q, "machine", &dist), -1);
  EXPECT_TRUE(std::isfinite(dist));
  EXPECT_EQ(dist, 0.0f);
  dh_params_t dh{};
  dh.a[2] = 0.3f;
  dh.a[4] = 0.2f;
  libalgo_set_dh_params(&dh);
  kin_robot_singularity_analyse(q, "machine", &dist);
  const matrix4_t t06 = kin_universal_kinematics_Tn(q, "machine", "T06");
  EXPECT_FLOAT_EQ(dist, std::hypot(t06.data[0][3], t06.data[1][3]));
  EXPECT_GT(dist, 0.05f);
}

TEST_F(Singularity, Thresholds) {
  float e = 0, w = 0, sh = 0;
  kin_get_singularity_thresholds(&e, &w, &sh);
  EXPECT_EQ(e, 0.1745329f);
  EXPECT_EQ(w, 0.1745329f);
  EXPECT_EQ(sh, 0.05f);
  kin_set_singularity_thresholds(-1.0f, 0.5f, 0.0f);
  kin_get_singularity_thresholds(&e, &w, &sh);
  EXPECT_EQ(e, -1.0f);
  EXPECT_EQ(w, 0.5f);
  EXPECT_EQ(sh, 0.0f);
  kin_get_singularity_thresholds(nullptr, nullptr, nullptr);
  // Model 5 at zero: elbow disabled by the negative window, so the wrist at 0 answers.
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(5, 0), 0);
  const float q[8] = {};
  EXPECT_EQ(kin_robot_singularity_analyse(q, "machine", nullptr), -3);
  kin_singularity_thresholds_init();
  EXPECT_EQ(kin_robot_singularity_analyse(q, "machine", nullptr), -2);
}

// Smallest singular value of the oracle's flange Jacobian.
double oracle_sigma_min(int code, const Joints& q) {
  const kin_oracle::Dh dh = kin_oracle::dh_of(code);
  const auto cols = kin_oracle::jacobian_base(dh, q.d.data(), Mat4::identity());
  Eigen::MatrixXd j = turned(cols, Eigen::Matrix3d::Identity());
  return Eigen::JacobiSVD<Eigen::MatrixXd>(j).singularValues().minCoeff();
}

// The decision sits at the oracle's smallest singular value, for 6- and 7-joint arms (the
// latter decompose the transpose).
TEST_F(Singularity, UniversalTestAgainstOracleSingularValues) {
  for (int code : {0, 1, 3, 5, 7}) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
    kin_oracle::Sampler s(6000u + static_cast<unsigned>(code));
    for (int n = 0; n < 40; ++n) {
      const Joints q = joints(s.joints(code));
      const double sigma = oracle_sigma_min(code, q);
      if (sigma > 0.9 || sigma < 2e-4) continue;  // keep the threshold inside (0, 1]
      float above = static_cast<float>(sigma * 1.01 + 1e-5),
            below = static_cast<float>(sigma * 0.99 - 1e-5);
      EXPECT_EQ(kine_robot_universal_singularity_analyse(q.f.data(), &above), -1)
          << code << " " << sigma;
      if (below > 0) {
        EXPECT_EQ(kine_robot_universal_singularity_analyse(q.f.data(), &below), 0)
            << code << " " << sigma;
      }
    }
  }
}

TEST_F(Singularity, UniversalTestThresholdHandling) {
  const float stretched[8] = {};  // model 0 upright: singular
  const float regular[8] = {0.1f, 0.5f, 1.0f, 0.3f, 1.0f, 0.2f};
  EXPECT_EQ(kine_robot_universal_singularity_analyse(stretched, nullptr), -1);
  EXPECT_EQ(kine_robot_universal_singularity_analyse(regular, nullptr), 0);
  float t = -0.5f;
  kine_robot_universal_singularity_analyse(regular, &t);
  EXPECT_EQ(t, 0.5f);
  t = 2.0f;
  const int with_two = kine_robot_universal_singularity_analyse(regular, &t);
  EXPECT_EQ(t, 2.0f);
  float one = 1.0f;
  EXPECT_EQ(with_two, kine_robot_universal_singularity_analyse(regular, &one));
  float tiny = 0.0f;
  EXPECT_EQ(kine_robot_universal_singularity_analyse(regular, &tiny), 0);
  // A joint value that is not a number is never "regular".
  float bad[8] = {0.1f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.3f, 1.0f, 0.2f};
  EXPECT_EQ(kine_robot_universal_singularity_analyse(bad, nullptr), -2);
  bad[2] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(kine_robot_universal_singularity_analyse(bad, nullptr), -2);
}

}  // namespace
