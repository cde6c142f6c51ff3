// Loading an arm's model into the algorithm library, read back through the library's own
// parameter store.
#include <cmath>

#include "support.h"

using namespace kt;

namespace {

// Drives the bridge's setters in client units and reads the results back through the library's
// getters. The library holds a single current model, so every test first loads one, directly by
// code or through an arm's handle, and later setters overwrite parts of it. The handle path takes
// its values from a fake controller's profile.
TEST(ArmBridge, ModelAndForceCodesMapToLibraryTypes) {
  const struct {
    // Client codes are not library codes: model 4 becomes type 10, while unknown ones such as 9 or
    // -1 fall back to 0 and still return success.
    int model, force, type, sensor;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {3, 2, 3, 2},  {4, 3, 10, 3},
               {8, 0, 8, 0}, {9, 7, 0, 0}, {-1, -1, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ka_algo_init_sys_data(c.model, c.force), 0);
    EXPECT_EQ(libalgo_get_robot_type(), c.type);
    EXPECT_EQ(libalgo_get_sensor_type(), c.sensor);
  }
  EXPECT_EQ(ka_algo_init_sys_data(2, 0), -1);  // the library refuses type 2
}

TEST(ArmBridge, UnitsCrossTheBridgeInRadians) {
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);
  const int dof = libalgo_get_rbt_dof();
  ASSERT_EQ(dof, 6);
  float deg[8] = {100, 100, 100, 100, 100, 100, 100, 100};
  ka_algo_set_joint_max_acc(deg);
  float out[8];
  libalgo_get_joint_acc_maxlim(out);
  // Acceleration carries an extra factor of 6 that speed does not: 100 arrives as about 10.472,
  // but as a speed it arrives as about 1.745.
  EXPECT_NEAR(out[0], 100.0 * 6.0 * M_PI / 180.0, 1e-5);
  EXPECT_EQ(out[6], 0.0f);  // beyond the dof
  ka_algo_set_joint_max_speed(deg);
  libalgo_get_joint_vel_maxlim(out);
  EXPECT_NEAR(out[5], 100.0 * M_PI / 180.0, 1e-6);
  float lim[8] = {-90, 45, 0, 0, 0, 180, 0, 0};
  ka_algo_set_joint_max_limit(lim);
  libalgo_get_jointlim_max(out);
  EXPECT_NEAR(out[0], -M_PI / 2, 1e-6);
  EXPECT_NEAR(out[5], M_PI, 1e-6);
  // The second argument reaches both angleV and element 1 of the install angles; the third reaches
  // angleH.
  ka_algo_set_angle(0, 90, -45);
  EXPECT_NEAR(angleV, M_PI / 2, 1e-6);
  EXPECT_NEAR(angleH, -M_PI / 4, 1e-6);
  float inst[3];
  libalgo_get_robot_install_angle(inst);
  EXPECT_NEAR(inst[1], M_PI / 2, 1e-6);
  dh_params_t dh{};
  for (int i = 0; i < 8; ++i) {
    dh.d[i] = 0.1f * float(i + 1);
    dh.alpha[i] = 90.0f;
    dh.offset[i] = -45.0f;
  }
  ka_algo_set_dh(dh);
  dh_value_t v{};
  libalgo_get_dh_value(&v);
  EXPECT_NEAR(v.param.alpha[0], M_PI / 2, 1e-6);
  EXPECT_NEAR(v.param.offset[6], -M_PI / 4, 1e-6);
  // Lengths cross unscaled, unlike the angles: 0.1 * (6 + 1) = 0.7.
  EXPECT_FLOAT_EQ(v.param.d[6], 0.7f);
  EXPECT_EQ(v.param.d[7], 0.0f);  // the eighth entry never crosses
  EXPECT_EQ(v.param.alpha[7], 0.0f);
}

TEST(ArmBridge, ArmStateSetLoadsTheRecordAndIgnoresUnknownHandles) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  Profile p;
  p.product_version = "Velto-SX";
  p.dof = 7;
  p.install_pose = {0, 0, 90};
  // The profile holds lengths in millionths of a metre and mass in thousandths of a kilogram, so
  // 150000 reads back as 0.15 and 2000 as 2.0.
  p.tool_pose = {0, 0, 150000, 0, 0, 0};
  p.tool_payload = 2000;
  p.tool_com = {1000, -2000, 30000};
  FakeController fc(p);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->id, 1);
  // No explicit load precedes these reads: the model is already in place once create returns.
  EXPECT_EQ(libalgo_get_robot_type(), 1);
  EXPECT_EQ(libalgo_get_sensor_type(), 2);
  float out[8];
  libalgo_get_jointlim_max(out);
  EXPECT_NEAR(out[0], 178.0 * M_PI / 180.0, 1e-5);
  EXPECT_NEAR(out[6], 360.0 * M_PI / 180.0, 1e-5);
  cs_params_t tool{};
  libalgo_get_tool_cs_params(&tool);
  EXPECT_FLOAT_EQ(tool.z, 0.15f);
  payload_params_t pl{};
  libalgo_get_payload_params(&pl);
  EXPECT_FLOAT_EQ(pl.mass, 2.0f);
  EXPECT_FLOAT_EQ(pl.com_y, -0.002f);
  float inst[3];
  libalgo_get_robot_install_angle(inst);
  EXPECT_NEAR(inst[2], M_PI / 2, 1e-6);

  // A direct change is replaced at the next load; an unknown handle changes nothing.
  ka_algo_init_sys_data(0, 0);
  LogCapture::get().clear();
  // Carries the same id as h, yet is refused, so a matching id alone does not make a handle known.
  ka_robot_handle_t bogus{1};
  ka_algo_arm_state_set(&bogus);
  EXPECT_TRUE(LogCapture::get().contains("The robotic arm is not connected!"));
  EXPECT_EQ(libalgo_get_robot_type(), 0);
  ka_algo_arm_state_set(h);
  EXPECT_EQ(libalgo_get_robot_type(), 1);
}

}  // namespace
