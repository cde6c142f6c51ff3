// What the client and the later layers rely on of the math and of the model and
// kinematics, checked as they state it: a few behaviours of each service, and the Velto
// arm-angle pair (measure psi of a configuration, solve that pose for that psi, get the
// configuration back).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ka_ikine.h"
#include "ka_kinematics.h"
#include "ka_robot_param.h"
#include "kavo_mathfuncs.h"

namespace {

constexpr float kPi = 3.14159265f;

TEST(MathServices, ProductsInversesAndConversionsAsRelied) {
  euler_t e{0.3f, -0.2f, 1.1f};
  matrix4_t R = euler_to_matrix(e);
  pose_t p{};
  p.position[0] = 0.1f;
  p.position[1] = -0.2f;
  p.position[2] = 0.3f;
  p.euler[0] = e.rx;
  p.euler[1] = e.ry;
  p.euler[2] = e.rz;
  const matrix4_t T = pose_euler_to_transformation_matrix(p);
  EXPECT_EQ(T.rows, 4);
  EXPECT_FLOAT_EQ(T.data[0][3], 0.1f);
  EXPECT_FLOAT_EQ(T.data[3][3], 1.0f);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(T.data[i][j], R.data[i][j], 1e-6f);
  // T * inverse(T) is the identity; the pose comes back with both orientations.
  const matrix4_t I = matrix_m(T, matrix_inv(T));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(I.data[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
  const pose_t back = transformation_matrix_to_pose(T);
  EXPECT_NEAR(back.euler[2], 1.1f, 1e-5f);
  const quat_t q = euler_to_quat(e);
  EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-6f);
  EXPECT_NEAR(back.quaternion[0] * q.w + back.quaternion[1] * q.x + back.quaternion[2] * q.y +
                  back.quaternion[3] * q.z,
              1.0f, 1e-5f);
  // An angle just below -3.13 comes back raised by a whole turn.
  const euler_t low = quat_to_euler(euler_to_quat(euler_t{0, 0, -3.135f}));
  EXPECT_NEAR(low.rz, -3.135f + 2 * kPi, 1e-4f);
}

class Velto : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(libalgo_set_robot_and_sensor_type(1, 0), 0); }
  void TearDown() override { libalgo_init(); }
  static void offsets(float* off) {
    dh_value_t dh;
    libalgo_get_dh_value(&dh);
    std::memcpy(off, dh.param.offset, sizeof(float) * 8);
  }
};

TEST_F(Velto, SolvingAConfigurationsPoseForItsArmAngleGivesItBack) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-1.2f, 1.2f), away(0.3f, 1.3f);
  int turned_ok = 0;
  for (int n = 0; n < 50; ++n) {
    float q[8] = {angle(rng), away(rng), angle(rng), away(rng),
                  angle(rng), away(rng), angle(rng), 0};
    const pose_t target = forward_kinematics(q);
    float measured[8];
    std::memcpy(measured, q, sizeof q);
    float psi = 99;
    ASSERT_EQ(calculate_arm_angle_from_config_velto(measured, &psi), 0);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(measured[k], q[k]);  // read, never changed
    float ref[8], out[8] = {};
    std::memcpy(ref, q, sizeof q);
    ASSERT_EQ(inverse_kinematics_velto_for_arm_angle(1, ref, out, psi, target), 0) << n;
    for (int k = 0; k < 7; ++k)
      EXPECT_NEAR(out[k], q[k], 2e-3f) << "case " << n << " joint " << k + 1;
    const pose_t reached = forward_kinematics(out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(reached.position[i], target.position[i], 1e-4f) << n;
    // Turning the elbow by 0.3 rad about the shoulder-to-wrist line keeps the flange where it
    // is, and the turned configuration measures psi + 0.3.
    std::memcpy(ref, q, sizeof q);
    float turned[8] = {};
    const int rc = inverse_kinematics_velto_for_arm_angle(1, ref, turned, psi + 0.3f, target);
    if (rc == -2) continue;  // the turned elbow leaves the joint limits
    ASSERT_EQ(rc, 0) << n;
    const pose_t same = forward_kinematics(turned);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(same.position[i], target.position[i], 1e-4f) << n;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(std::cos(same.euler[i]), std::cos(target.euler[i]), 1e-3f) << n;
    float psi2 = 99;
    ASSERT_EQ(calculate_arm_angle_from_config_velto(turned, &psi2), 0);
    EXPECT_NEAR(std::remainder(psi2 - (psi + 0.3f), 2 * kPi), 0.0f, 1e-3f) << n;
    ++turned_ok;
  }
  EXPECT_GT(turned_ok, 25);
}

TEST_F(Velto, AnElbowInTheReferencePlaneHasArmAngleZero) {
  float off[8];
  offsets(off);
  // Joint 3 at 0 (model angle) keeps the elbow in the vertical plane of joint 1, which the
  // wrist lies in too.
  float q[8] = {0.4f, 0.8f, -off[2], 1.0f, 0.3f, 0.6f, 0.2f, 0};
  float psi = 99;
  ASSERT_EQ(calculate_arm_angle_from_config_velto(q, &psi), 0);
  EXPECT_NEAR(psi, 0.0f, 1e-4f);
}

TEST_F(Velto, AReferenceOnASingularJointIsRefused) {
  float off[8];
  offsets(off);
  float q[8] = {0.1f, 0.7f, 0.2f, 1.0f, 0.3f, 0.5f, 0.1f, 0};
  const pose_t target = forward_kinematics(q);
  float ref[8];
  std::memcpy(ref, q, sizeof q);
  ref[1] = -off[1];  // joint 2 at zero
  float expect[8];
  std::memcpy(expect, ref, sizeof ref);
  float out[8] = {};
  EXPECT_EQ(inverse_kinematics_velto_for_arm_angle(1, ref, out, 0.0f, target), -1);
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(out[k], expect[k], 1e-6f) << k;
}

TEST(VeltoOnly, OtherModelsWriteNothing) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(0, 0), 0);
  float q[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0};
  float keep[8];
  std::memcpy(keep, q, sizeof q);
  float psi = 99, out[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(calculate_arm_angle_from_config_velto(q, &psi), -1);
  EXPECT_EQ(psi, 99);
  EXPECT_EQ(inverse_kinematics_velto_for_arm_angle(1, q, out, 0.0f, pose_t{}), -3);
  EXPECT_EQ(std::memcmp(q, keep, sizeof q), 0);
  EXPECT_EQ(out[0], 5);
  libalgo_init();
}

}  // namespace
