// Jogs in closed loops on their own model records: limits, no speed steps when the ratio is
// lowered and raised mid-motion, braking, the mends of the ratio handling, and the attitude
// jog's orientation against Eigen (also through +-90 degrees of pitch).
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jog.hpp"
#include "ka_robot_param.h"

namespace ka::plan {
namespace {

kin::Model tarsa() {
  kin::Model m;
  EXPECT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
  return m;
}

struct Period {
  int32_t ret;
  float value;  // angle, path length or rotation angle
  float speed;
};

// Checks a stream of periods against a speed bound and an acceleration limit: position steps
// follow the mean speed, no speed step exceeds one period of acceleration.
void check_smooth(const std::vector<Period>& p, float period, float v_bound, float a_limit,
                  const char* what) {
  SCOPED_TRACE(what);
  float largest = 1.0f;
  for (const Period& x : p) largest = std::max(largest, std::fabs(x.value));
  // The incremental profile adds one float rounding per period; the last period lands on the
  // target and takes up what they summed to (at most one ulp per period).
  const float drift = static_cast<float>(p.size()) * (std::nextafter(largest, INFINITY) - largest);
  for (size_t n = 1; n < p.size(); ++n) {
    ASSERT_LE(std::fabs(p[n].speed), v_bound * (1.0f + 1e-5f) + 1e-6f) << "n=" << n;
    ASSERT_LE(std::fabs(p[n].speed - p[n - 1].speed), a_limit * period * (1.0f + 1e-5f) + 2e-6f)
        << "n=" << n;
    const float step = p[n].value - p[n - 1].value;
    ASSERT_NEAR(step, 0.5f * (p[n].speed + p[n - 1].speed) * period,
                a_limit * period * period + 2e-6f + (n + 1 == p.size() ? drift : 0.0f))
        << "n=" << n;
  }
}

class JointJogTest : public ::testing::Test {
 protected:
  kin::Model m = tarsa();
  JointJog jog;
  float period = m.param.control_period;

  // Runs up to `periods` periods (or until the jog finishes), calling hook(n) before each.
  std::vector<Period> run(int joint, int dir, float angle, int periods,
                          const std::function<int(int)>& command = nullptr) {
    jog.init(angle);
    std::vector<Period> out{{0, angle, 0.0f}};
    float speed = 0.0f, a = angle;
    for (int n = 0; n < periods; ++n) {
      const int cmd = command ? command(n) : 0;
      const int32_t r = jog.step(m, joint, dir, cmd, &speed, &a);
      out.push_back({r, a, speed});
      if (r == kJogFinished) break;
    }
    return out;
  }
};

TEST_F(JointJogTest, RunsToTheLimitWithinItsBoundsAndStopsThere) {
  for (int dir : {1, -1}) {
    jog.speed.set_user(1.0f);
    const joint_config_t& j = m.param.joint[1];
    const float start = dir == 1 ? j.pos_max - 0.6f : j.pos_min + 0.6f;
    const auto p = run(1, dir, start, 100000);
    check_smooth(p, period, j.vel_max, j.acc_max, dir == 1 ? "up" : "down");
    EXPECT_EQ(p.back().ret, kJogFinished);
    EXPECT_EQ(p.back().value, dir == 1 ? j.pos_max : j.pos_min);
    EXPECT_NEAR(p.back().speed, 0.0f, 1e-4f);
    for (const Period& x : p) {
      ASSERT_LE(x.value, j.pos_max);
      ASSERT_GE(x.value, j.pos_min);
    }
  }
}

TEST_F(JointJogTest, LoweringAndRaisingTheRatioMidMotionNeverStepsTheSpeed) {
  const joint_config_t& j = m.param.joint[0];
  jog.speed.set_user(0.4f);
  // The supervisor lowers the ratio during the cruise and restores it later; the user lowers
  // and raises it during the acceleration of that re-plan; then the ratio is raised while the
  // jog already brakes before the limit (no re-plan there: it keeps braking), and a stop.
  const auto p = run(0, 1, j.pos_min + 0.1f, 200000, [&](int n) {
    if (n == 500) jog.speed.set_safety(0.1f);
    if (n == 900) jog.speed.set_safety(0.4f);
    if (n == 910) jog.speed.set_user(0.2f);
    if (n == 920) jog.speed.set_user(0.3f);
    if (n == 1500) jog.speed.set_user(0.25f);
    if (jog.state.count > jog.state.profile.n_acc + jog.state.profile.n_cruise + 5 &&
        jog.speed.origin() < 1.0f)
      jog.speed.set_user(1.0f);
    return 0;
  });
  check_smooth(p, period, j.vel_max, j.acc_max, "ratio storm");
  EXPECT_EQ(p.back().ret, kJogFinished);
  EXPECT_NEAR(p.back().speed, 0.0f, 1e-4f);
  // The lowering took effect: the speed came down to the lowered bound before the raise.
  EXPECT_NEAR(p[899].speed, j.vel_max * 0.1f, j.acc_max * period);
  EXPECT_EQ(p.back().value, j.pos_max);
  // A stop (ratio 0) while moving brakes along the profile without a step.
  const auto q = run(0, 1, j.pos_min + 0.1f, 200000, [&](int n) {
    if (n == 400) jog.speed.set_safety(0.0f);
    return 0;
  });
  check_smooth(q, period, j.vel_max, j.acc_max, "stop");
  EXPECT_EQ(q.back().ret, kJogFinished);
  EXPECT_NEAR(q.back().speed, 0.0f, 1e-4f);
  EXPECT_LT(q.back().value, j.pos_max - 0.1f);
}

TEST_F(JointJogTest, ALoweringDuringTheRiseIsKeptAndNeverOvershot) {
  // Lowered while the joint still accelerates below the new bound: the lowering stays in force
  // (a safety reduction is never undone by the motion) and the rise ends at the new bound.
  const joint_config_t& j = m.param.joint[4];
  jog.speed.set_user(0.5f);
  const auto p = run(4, 1, 0.0f, 400, [&](int n) {
    if (n == 5) jog.speed.set_safety(0.3f);
    return 0;
  });
  check_smooth(p, period, j.vel_max * 0.5f, j.acc_max, "lowered during the rise");
  ASSERT_LT(p[5].speed, j.vel_max * 0.3f);
  for (const Period& x : p) ASSERT_LE(x.speed, j.vel_max * 0.3f * (1.0f + 1e-6f));
  EXPECT_FLOAT_EQ(jog.speed.in_force(), 0.3f);
  EXPECT_NEAR(p.back().speed, j.vel_max * 0.3f, j.acc_max * period);
}

TEST_F(JointJogTest, RaisesAndLoweringsNearTheLimitNeverStepBackwards) {
  // A ratio raised (or lowered and raised) at every third period of the run up to the joint
  // limit: the angle never steps back, the speed never steps, and the jog ends at rest on the
  // limit.
  const joint_config_t& j = m.param.joint[1];
  for (int at = 0; at < 400; at += 3) {
    for (const bool dip : {false, true}) {
      SCOPED_TRACE("change at period " + std::to_string(at) + (dip ? " after a dip" : ""));
      jog.speed.set_user(0.3f);
      const auto p = run(1, 1, j.pos_max - 0.4f, 5000, [&](int n) {
        if (dip && n == at - 2) jog.speed.set_safety(0.1f);
        if (n == at) jog.speed.set_user(1.0f);
        return 0;
      });
      check_smooth(p, period, j.vel_max, j.acc_max, "near the limit");
      for (size_t n = 1; n < p.size(); ++n) ASSERT_GE(p[n].value, p[n - 1].value) << "n=" << n;
      ASSERT_EQ(p.back().ret, kJogFinished);
      ASSERT_EQ(p.back().speed, 0.0f);
      // A dip while the jog already brakes for the limit brakes to rest at once, short of it.
      if (dip)
        ASSERT_LE(p.back().value, j.pos_max);
      else
        ASSERT_EQ(p.back().value, j.pos_max);
    }
  }
}

TEST_F(JointJogTest, ReleaseBrakesAtOnceFromTheCruiseAndAfterTheAccelerationPhase) {
  const joint_config_t& j = m.param.joint[2];
  jog.speed.set_user(0.5f);
  const float v = j.vel_max * 0.5f;
  const int release = 600;
  const auto p = run(2, -1, j.pos_max - 0.05f, 200000, [&](int n) { return n < release ? 0 : 1; });
  check_smooth(p, period, v, j.acc_max, "release in cruise");
  EXPECT_EQ(p.back().ret, kJogFinished);
  ASSERT_GT(p.size(), static_cast<size_t>(release + 2));
  ASSERT_NEAR(p[release].speed, jog.state.profile.v_cruise, 1e-6f);  // cruising when released
  const float vc = jog.state.profile.v_cruise;
  // The release period still cruises (it jumps to the end of the cruise), then the half-sine
  // braking phase stops within pi v^2 / (4 acc).
  const float travelled = p[release].value - p.back().value;
  EXPECT_NEAR(travelled, -vc * period + kPi * vc * vc / (4.0f * j.acc_max), 0.002f * travelled);
  // Released during the acceleration: the acceleration phase is finished first.
  const auto q = run(2, 1, 0.0f, 200000, [&](int n) { return n < 10 ? 0 : 1; });
  check_smooth(q, period, v, j.acc_max, "release in acceleration");
  EXPECT_EQ(q.back().ret, kJogFinished);
  float peak = 0.0f;
  for (const Period& x : q) peak = std::max(peak, x.speed);
  EXPECT_NEAR(peak, jog.state.profile.v_cruise, 1e-4f);
}

TEST_F(JointJogTest, EdgeCasesStopAtOnce) {
  const joint_config_t& j = m.param.joint[0];
  jog.speed.set_user(1.0f);
  // Within 0.001 rad of the limit: finished at once, at the limit.
  auto p = run(0, 1, j.pos_max - 0.0005f, 10);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].ret, kJogFinished);
  EXPECT_EQ(p[1].value, j.pos_max);
  EXPECT_EQ(p[1].speed, 0.0f);
  // A start outside the limits is clipped first.
  p = run(0, -1, j.pos_max + 1.0f, 5);
  EXPECT_LE(p.back().value, j.pos_max);
  // A direction other than +-1, a joint the model lacks: no motion, finished.
  for (auto [joint, dir] : {std::pair{0, 0}, std::pair{0, 2}, std::pair{6, 1}, std::pair{-1, 1}}) {
    p = run(joint, dir, 0.3f, 5);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].ret, kJogFinished);
    EXPECT_EQ(p[1].value, 0.3f);
  }
  // Ratio 0: no motion.
  jog.speed.set_user(0.0f);
  p = run(0, 1, 0.3f, 5);
  EXPECT_EQ(p.back().ret, kJogFinished);
  EXPECT_EQ(p.back().value, 0.3f);
  EXPECT_EQ(p.back().speed, 0.0f);
  // Command 2 holds the angle.
  jog.speed.set_user(1.0f);
  p = run(0, 1, 0.0f, 50, [](int n) { return n < 20 ? 0 : 2; });
  EXPECT_EQ(p[25].value, p[21].value);
}

TEST(SpeedRecord, OneRatioRuleAndTheUsersRatioKeptApart) {
  SpeedRecord r;
  r.set_user(5.0f);
  EXPECT_EQ(r.origin(), 1.0f);
  r.set_user(-1.0f);
  EXPECT_EQ(r.origin(), 0.0f);
  r.set_user(NAN);
  EXPECT_EQ(r.in_force(), 0.0f);
  r.set_user(0.7f);
  r.set_safety(0.2f);
  EXPECT_FLOAT_EQ(r.in_force(), 0.2f);
  EXPECT_FLOAT_EQ(r.origin(), 0.7f);
  r.set_safety(0.9f);  // a safety setter never raises above the user's ratio
  EXPECT_FLOAT_EQ(r.in_force(), 0.7f);
  r.set_safety(INFINITY);
  EXPECT_EQ(r.in_force(), 0.0f);
  // A new motion starts from the user's ratio, not from the last reduction.
  r.set_safety(0.1f);
  r.start_motion();
  EXPECT_FLOAT_EQ(r.in_force(), 0.7f);
}

TEST(SpeedAccessors, ExportsFollowTheRuleForEveryJogKind) {
  using Set = void (*)(float);
  using Get = float (*)();
  struct Row {
    Set user, safety;
    Get in_force, origin;
  } rows[] = {
      {libalgo_set_real_time_speed_teach_joint, libalgo_set_safety_real_time_speed_teach_joint,
       libalgo_get_real_time_speed_teach_joint, libalgo_get_origin_real_time_speed_teach_joint},
      {libalgo_set_real_time_speed_teach_pos, libalgo_set_safety_real_time_speed_teach_pos,
       libalgo_get_real_time_speed_teach_pos, libalgo_get_origin_real_time_speed_teach_pos},
      {libalgo_set_real_time_speed_teach_att, libalgo_set_safety_real_time_speed_teach_att,
       libalgo_get_real_time_speed_teach_att, libalgo_get_origin_real_time_speed_teach_att},
  };
  for (const Row& r : rows) {
    r.user(2.0f);
    EXPECT_EQ(r.in_force(), 1.0f);
    r.safety(0.25f);
    EXPECT_EQ(r.in_force(), 0.25f);
    EXPECT_EQ(r.origin(), 1.0f);
  }
  libalgo_set_safety_real_time_speed_teach_joint(0.3f);
  initialize_one_joint_press_the_button(0.0f);
  EXPECT_EQ(libalgo_get_real_time_speed_teach_joint(), 1.0f);
  EXPECT_EQ(libalgo_get_change_speed_mode_teach_joint(), 0.0f);
}

TEST(SpeedAccessors, AConfiguringThreadMaySetRatiosWhileTheLoopSteps) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      libalgo_set_real_time_speed_teach_joint(i % 2 ? 0.3f : 0.8f);
      libalgo_set_safety_real_time_speed_teach_pos(0.5f);
      (void)libalgo_get_change_speed_mode_teach_att();
    }
  });
  initialize_one_joint_press_the_button(0.0f);
  float speed = 0.0f, angle = 0.0f;
  for (int n = 0; n < 3000; ++n) {
    libalgo_set_safety_real_time_speed_teach_joint(0.6f);
    if (one_joint_press_the_button(0, n < 2500 ? 1 : -1, 0, &speed, &angle) == 2) break;
  }
  stop = true;
  setter.join();
  EXPECT_TRUE(std::isfinite(angle));
}

// ---- position jog ---------------------------------------------------------------------------

pose_t pose_at(float x, float y, float z, float ex, float ey, float ez) {
  pose_t p{};
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  p.euler[0] = ex;
  p.euler[1] = ey;
  p.euler[2] = ez;
  return p;
}

TEST(PositionJog, BaseAxisLineWithConstantOrientationAndNoStepsUnderARatioStorm) {
  const kin::Model m = tarsa();
  PositionJog jog;
  jog.speed.set_user(1.0f);
  const pose_t start = pose_at(0.3f, -0.1f, 0.4f, 0.1f, 0.2f, 0.3f);
  jog.init(start);
  const int32_t dir[3] = {0, 0, -1};
  std::vector<Period> p{{0, 0.0f, 0.0f}};
  float speed = 0.0f;
  pose_t out{};
  const quat_t q = euler_to_quat(euler_t{0.1f, 0.2f, 0.3f});
  for (int n = 0; n < 4000; ++n) {
    if (n == 300) jog.speed.set_safety(0.3f);
    if (n == 700) jog.speed.set_safety(1.0f);
    if (n == 1200) jog.speed.set_user(0.6f);
    const int cmd = n < 2000 ? 0 : 1;
    const int32_t r = jog.step(m, 0, nullptr, dir, cmd, &speed, &out);
    ASSERT_EQ(out.position[0], start.position[0]);
    ASSERT_EQ(out.position[1], start.position[1]);
    ASSERT_EQ(out.euler[2], start.euler[2]);
    ASSERT_FLOAT_EQ(out.quaternion[0], q.w);
    ASSERT_FLOAT_EQ(out.quaternion[3], q.z);
    p.push_back({r, start.position[2] - out.position[2], speed});
    if (r == kJogFinished) break;
  }
  check_smooth(p, m.param.control_period, m.param.tcp.lin_vel_max, m.param.tcp.lin_acc_max,
               "position storm");
  EXPECT_EQ(p.back().ret, kJogFinished);
  EXPECT_LT(p.size(), 4001u);
}

TEST(PositionJog, MinimumRatioAndTheHeldPoseOfPeriodsThatMoveNothing) {
  const kin::Model m = tarsa();
  PositionJog jog;
  jog.speed.set_user(0.005f);
  const pose_t start = pose_at(0.3f, 0.0f, 0.4f, 0.0f, 0.0f, 0.0f);
  jog.init(start);
  const int32_t dir[3] = {1, 0, 0};
  float speed = 0.0f;
  pose_t out{};
  jog.step(m, 0, nullptr, dir, 0, &speed, &out);
  EXPECT_FLOAT_EQ(jog.speed.in_force(), 0.01f);
  EXPECT_FLOAT_EQ(jog.speed.origin(), 0.005f);
  for (int n = 0; n < 10; ++n) jog.step(m, 0, nullptr, dir, 0, &speed, &out);
  const pose_t held = out;
  pose_t garbage = pose_at(9, 9, 9, 1, 1, 1);
  jog.step(m, 0, nullptr, dir, 2, &speed, &garbage);  // hold: the held pose comes back
  EXPECT_EQ(garbage.position[0], held.position[0]);
  EXPECT_EQ(garbage.euler[0], held.euler[0]);
  EXPECT_EQ(jog.step(m, 7, nullptr, dir, 0, &speed, &out), kJogGoesOn);  // unknown frame
}

TEST(PositionJog, ToolAxisFollowsTheToolAxisInTheWorkFrame) {
  kin::Model m = tarsa();
  const cs_params_t tool{0.01f, 0.02f, 0.1f, 0.3f, -0.2f, 0.5f};
  const cs_params_t work{0.1f, -0.2f, 0.05f, 0.0f, 0.0f, 0.4f};
  const float install[3] = {0.2f, 0.1f, 0.0f};
  kin::set_tool_frame(m, tool);
  kin::set_work_frame(m, work);
  kin::set_install_angle(m, install);
  const float q[LIBALGO_MAX_JOINTS] = {0.3f, -0.4f, 0.8f, 0.2f, 0.6f, -0.3f};
  const pose_t fk = kin::forward_kinematics(m, q);
  PositionJog jog;
  jog.speed.set_user(1.0f);
  jog.init(fk);
  const int32_t dir[3] = {0, 1, 0};
  float speed = 0.0f;
  pose_t out{};
  for (int n = 0; n < 400; ++n) jog.step(m, 1, q, dir, 0, &speed, &out);
  // The tool's y axis in the work frame: column 1 of the rotation of the forward kinematics.
  const Eigen::Matrix3f r = (Eigen::AngleAxisf(fk.euler[2], Eigen::Vector3f::UnitZ()) *
                             Eigen::AngleAxisf(fk.euler[1], Eigen::Vector3f::UnitY()) *
                             Eigen::AngleAxisf(fk.euler[0], Eigen::Vector3f::UnitX()))
                                .toRotationMatrix();
  const Eigen::Vector3f moved(out.position[0] - fk.position[0], out.position[1] - fk.position[1],
                              out.position[2] - fk.position[2]);
  ASSERT_GT(moved.norm(), 0.01f);
  EXPECT_NEAR((moved.normalized() - r.col(1)).norm(), 0.0f, 1e-4f);
}

// ---- attitude jog ---------------------------------------------------------------------------

Eigen::Matrix3f rot_of(const float e[3]) {
  return (Eigen::AngleAxisf(e[2], Eigen::Vector3f::UnitZ()) *
          Eigen::AngleAxisf(e[1], Eigen::Vector3f::UnitY()) *
          Eigen::AngleAxisf(e[0], Eigen::Vector3f::UnitX()))
      .toRotationMatrix();
}

TEST(AttitudeJog, TurnsAboutTheBaseAndToolAxesThroughNinetyDegreesOfPitch) {
  const kin::Model m = tarsa();
  for (int frame : {0, 1}) {
    AttitudeJog jog;
    jog.speed.set_user(1.0f);
    const pose_t start = pose_at(0.3f, 0.1f, 0.5f, 0.0f, 0.1f, 0.0f);
    jog.init(start);
    const Eigen::Matrix3f r0 = rot_of(start.euler);
    // About y: the pitch passes +90 degrees before the ratio storm (0.6 rad/s).
    const int32_t dir[3] = {0, 1, 0};
    float speed = 0.0f;
    pose_t out{};
    std::vector<Period> p{{0, 0.0f, 0.0f}};
    float travelled = 0.0f;  // the speeds integrated
    float max_pitch = -10.0f;
    for (int n = 0; n < 4000; ++n) {
      if (n == 1600) jog.speed.set_safety(0.2f);
      if (n == 2200) jog.speed.set_safety(1.0f);
      const float before = speed;
      const int32_t r = jog.step(m, frame, dir, 0, &speed, &out);
      travelled += 0.5f * (before + speed) * m.param.control_period;
      max_pitch = std::max(max_pitch, out.euler[1]);
      // Base axis: Rot(y, angle) R0; tool axis: R0 Rot(y, angle).
      const Eigen::Matrix3f turn_y =
          Eigen::AngleAxisf(travelled, Eigen::Vector3f::UnitY()).toRotationMatrix();
      const Eigen::Matrix3f want =
          frame == 0 ? Eigen::Matrix3f(turn_y * r0) : Eigen::Matrix3f(r0 * turn_y);
      ASSERT_LT((rot_of(out.euler) - want).cwiseAbs().maxCoeff(), 5e-3f)
          << "frame " << frame << " n=" << n;
      ASSERT_EQ(out.position[0], start.position[0]);
      ASSERT_EQ(out.position[2], start.position[2]);
      const quat_t q = euler_to_quat(euler_t{out.euler[0], out.euler[1], out.euler[2]});
      ASSERT_EQ(out.quaternion[0], q.w);
      p.push_back({r, 0.0f, speed});
    }
    EXPECT_GT(max_pitch, 1.55f);  // the sweep went through the gimbal region
    EXPECT_GT(travelled, 2.0f);
    // Smooth speed (the value column is not used here).
    for (size_t n = 1; n < p.size(); ++n) {
      ASSERT_LE(std::fabs(p[n].speed - p[n - 1].speed),
                m.param.tcp.ang_acc_max * m.param.control_period * (1.0f + 1e-5f) + 2e-6f)
          << "frame " << frame << " n=" << n;
    }
  }
}

TEST(AttitudeJog, OrientationStaysExactAcrossAGimbalLockReplan) {
  // Stop exactly at pitch +90 degrees with a re-plan there: the orientation kept as a matrix
  // carries the turn about z through the re-plan.
  const kin::Model m = tarsa();
  AttitudeJog jog;
  jog.speed.set_user(1.0f);
  const pose_t start = pose_at(0.0f, 0.0f, 0.5f, 0.3f, 1.5707964f, 0.0f);
  jog.init(start);
  const Eigen::Matrix3f r0 = rot_of(start.euler);
  const int32_t dir[3] = {0, 0, 1};
  float speed = 0.0f;
  pose_t out{};
  for (int n = 0; n < 800; ++n) {
    if (n == 400) jog.speed.set_safety(0.3f);
    jog.step(m, 1, dir, 0, &speed, &out);
    // The tool-z turn: R0 * Rz(angle) equals the output, whatever the Euler angles say.
    const Eigen::Matrix3f turn = r0.transpose() * rot_of(out.euler);
    ASSERT_NEAR(turn(2, 2), 1.0f, 1e-4f) << n;
  }
}

TEST(AttitudeJog, AxisAndSenseTable) {
  const kin::Model m = tarsa();
  struct Row {
    int32_t dir[3];
    int axis;  // -1: no motion
    float sense;
  } rows[] = {{{0, 0, -1}, 2, -1.0f}, {{1, 0, 1}, 2, 1.0f},  {{1, 0, -1}, 2, -1.0f},
              {{-1, 0, 0}, 0, -1.0f}, {{0, 0, 0}, -1, 0.0f}, {{2, 0, 0}, -1, 0.0f}};
  for (const Row& row : rows) {
    AttitudeJog jog;
    jog.speed.set_user(1.0f);
    jog.init(pose_at(0, 0, 0.5f, 0, 0, 0));
    float speed = 0.0f;
    pose_t out{};
    int32_t r = 0;
    for (int n = 0; n < 200 && r == 0; ++n) r = jog.step(m, 0, row.dir, 0, &speed, &out);
    if (row.axis < 0) {
      EXPECT_EQ(r, kJogFinished);
      EXPECT_EQ(out.euler[0], 0.0f);
      EXPECT_EQ(out.euler[2], 0.0f);
      continue;
    }
    EXPECT_EQ(jog.state.target, row.sense * 100.0f);
    EXPECT_GT(out.euler[row.axis] * row.sense, 0.0f);
    EXPECT_EQ(speed * row.sense > 0.0f, true);
  }
}

// ---- every jog kind under ratio changes, measured from its set-points alone -----------------

// The jog kinds: one joint, the tool centre point along a base or a tool axis, the orientation
// about a base or a tool axis.
enum class Kind { Joint, LineBase, LineTool, TurnBase, TurnTool };
constexpr Kind kKinds[] = {Kind::Joint, Kind::LineBase, Kind::LineTool, Kind::TurnBase,
                           Kind::TurnTool};
const char* name_of(Kind k) {
  switch (k) {
    case Kind::Joint:
      return "joint";
    case Kind::LineBase:
      return "position base";
    case Kind::LineTool:
      return "position tool";
    case Kind::TurnBase:
      return "attitude base";
    default:
      return "attitude tool";
  }
}

// Drives one jog of a kind and reads its set-points back as a point in space: the joint angle,
// the position (m) or the orientation (a rotation matrix, through Eigen from the Euler angles).
// The velocity of a period is the set-point difference over the period, as a vector: the
// angular one from the relative rotation of two set-points (Eigen's angle-axis), so nothing of
// the jog's own speed variable or geometry is trusted.
class AnyJog {
 public:
  AnyJog(Kind kind, const kin::Model& m) : kind_(kind), m_(m) {
    const joint_config_t& j = m.param.joint[kJoint];
    switch (kind) {
      case Kind::Joint:
        limit_ = j.vel_max;
        accel_ = j.acc_max;
        break;
      case Kind::LineBase:
      case Kind::LineTool:
        limit_ = m.param.tcp.lin_vel_max;
        accel_ = m.param.tcp.lin_acc_max;
        break;
      default:
        limit_ = m.param.tcp.ang_vel_max;
        accel_ = m.param.tcp.ang_acc_max;
    }
  }
  float limit() const { return limit_; }
  float accel() const { return accel_; }
  float speed() const { return speed_; }
  SpeedRecord& record() {
    switch (kind_) {
      case Kind::Joint:
        return joint.speed;
      case Kind::LineBase:
      case Kind::LineTool:
        return line.speed;
      default:
        return turn.speed;
    }
  }
  void init() {
    speed_ = 0.0f;
    const pose_t start = kin::forward_kinematics(m_, q_);
    pose_ = start;
    if (kind_ == Kind::Joint) {
      angle_ = m_.param.joint[kJoint].pos_min + 0.2f;
      joint.init(angle_);
    } else if (kind_ == Kind::LineBase || kind_ == Kind::LineTool) {
      line.init(start);
    } else {
      turn.init(start);
    }
    v_prev_.setZero();
    x_prev_ = point();
    r_prev_ = rotation();
    travelled_ = 0.0;
  }
  int32_t step(int32_t command) {
    const int32_t dir[3] = {0, 1, 0};
    switch (kind_) {
      case Kind::Joint:
        return joint.step(m_, kJoint, 1, command, &speed_, &angle_);
      case Kind::LineBase:
        return line.step(m_, 0, nullptr, dir, command, &speed_, &pose_);
      case Kind::LineTool:
        return line.step(m_, 1, q_, dir, command, &speed_, &pose_);
      case Kind::TurnBase:
        return turn.step(m_, 0, dir, command, &speed_, &pose_);
      default:
        return turn.step(m_, 1, dir, command, &speed_, &pose_);
    }
  }
  // The velocity vector of the last period from the set-points; call once after each step.
  Eigen::Vector3d velocity(double period) {
    Eigen::Vector3d v;
    if (kind_ == Kind::TurnBase || kind_ == Kind::TurnTool) {
      const Eigen::Matrix3d r = rotation();
      // Base axes: R1 = Rot * R0, the turn seen in the base frame; tool axes: R1 = R0 * Rot.
      const Eigen::Matrix3d d = kind_ == Kind::TurnBase ? Eigen::Matrix3d(r * r_prev_.transpose())
                                                        : Eigen::Matrix3d(r_prev_.transpose() * r);
      const Eigen::AngleAxisd aa(d);
      v = aa.axis() * aa.angle() / period;
      r_prev_ = r;
    } else {
      const Eigen::Vector3d x = point();
      v = (x - x_prev_) / period;
      x_prev_ = x;
    }
    return v;
  }
  bool finite() const {
    if (kind_ == Kind::Joint) return std::isfinite(angle_);
    for (int i = 0; i < 3; ++i)
      if (!std::isfinite(pose_.position[i]) || !std::isfinite(pose_.euler[i])) return false;
    return true;
  }
  // Magnitude of one float rounding of the set-point (of the angle, the position or the turn).
  double rounding() const {
    const float mag = kind_ == Kind::Joint ? std::fabs(angle_) + 1.0f : 1.0f;
    return std::nextafter(mag, INFINITY) - mag;
  }

  JointJog joint;
  PositionJog line;
  AttitudeJog turn;

 private:
  static constexpr int kJoint = 0;
  Eigen::Vector3d point() const {
    if (kind_ == Kind::Joint) return Eigen::Vector3d(angle_, 0, 0);
    return Eigen::Vector3d(pose_.position[0], pose_.position[1], pose_.position[2]);
  }
  Eigen::Matrix3d rotation() const {
    return (Eigen::AngleAxisd(pose_.euler[2], Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(pose_.euler[1], Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(pose_.euler[0], Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
  }
  Kind kind_;
  const kin::Model& m_;
  float limit_ = 0, accel_ = 0;
  float q_[LIBALGO_MAX_JOINTS] = {0.2f, -0.3f, 1.0f, 0.1f, 0.8f, 0.3f};
  float speed_ = 0.0f, angle_ = 0.0f;
  pose_t pose_{};
  Eigen::Vector3d v_prev_, x_prev_;
  Eigen::Matrix3d r_prev_;
  double travelled_ = 0.0;
};

// The checks of every period of a jog's set-point stream, in double precision: finite, never
// faster than the speed limit, never a velocity change beyond one period of acceleration,
// never a step against the motion. Allowance: 1e-3 of the limit plus two float roundings of
// the set-point per period (about 1 % of one period's acceleration for the position jogs at
// 0.5 m, 0.2 % for a joint angle).
struct StreamCheck {
  double period, limit, accel;
  Eigen::Vector3d v_prev = Eigen::Vector3d::Zero();
  double worst_step = 0.0;  // the largest velocity change seen, in periods of acceleration
  int n = 0;

  void restart() {
    v_prev.setZero();
    n = 0;
  }
  ::testing::AssertionResult next(const Eigen::Vector3d& v, double rounding) {
    ++n;
    const double noise = 2.0 * rounding / period;
    const double dv = (v - v_prev).norm();
    worst_step = std::max(worst_step, dv / (accel * period));
    const bool backwards = v.dot(v_prev) < -noise * noise;
    const Eigen::Vector3d before = v_prev;
    v_prev = v;
    if (!v.allFinite()) return ::testing::AssertionFailure() << "not finite";
    if (v.norm() > limit * (1.0 + 1e-3) + noise)
      return ::testing::AssertionFailure() << "speed " << v.norm() << " above " << limit;
    if (dv > accel * period * (1.0 + 1e-3) + noise)
      return ::testing::AssertionFailure()
             << "velocity step " << dv << " = " << dv / (accel * period) << " periods of "
             << "acceleration, from " << before.transpose() << " to " << v.transpose();
    if (backwards)
      return ::testing::AssertionFailure()
             << "backwards: " << before.transpose() << " then " << v.transpose();
    return ::testing::AssertionSuccess();
  }
};

// A ratio lowered by a fixed step every period from a cruise at 0.8 down to 0.1 by the safety
// setter: when the ratio reaches 0.1 the jog's speed is what an acceleration-limited follower
// of the same ratios reaches (v' = max(r limit, v - a T), written here), within 2 % of the
// speed limit.
TEST(EveryJogKind, FollowsALoweringRatioAtTheAccelerationLimit) {
  const kin::Model m = tarsa();
  const double period = m.param.control_period;
  const double steps[] = {0.002, 0.005, 0.01, 0.02, 0.05, 0.1};
  std::printf("ratio step per period | speed / limit when the ratio reaches 0.1 (jog, follower)\n");
  for (Kind kind : kKinds) {
    std::printf("%-14s", name_of(kind));
    for (double dr : steps) {
      SCOPED_TRACE(std::string(name_of(kind)) + " step " + std::to_string(dr));
      AnyJog jog(kind, m);
      jog.record().set_user(0.8f);
      jog.init();
      StreamCheck check{period, jog.limit(), jog.accel()};
      Eigen::Vector3d v = Eigen::Vector3d::Zero();
      for (int n = 0; n < 600; ++n) {  // up to the cruise
        ASSERT_EQ(jog.step(0), kJogGoesOn);
        v = jog.velocity(period);
        ASSERT_TRUE(check.next(v, jog.rounding())) << "n=" << n;
      }
      ASSERT_NEAR(v.norm(), 0.8 * jog.limit(), jog.accel() * period);
      double follower = v.norm(), follower_prev = follower, ratio = 0.8;
      while (ratio > 0.1) {
        ratio = std::max(0.1, ratio - dr);
        jog.record().set_safety(static_cast<float>(ratio));
        ASSERT_EQ(jog.step(0), kJogGoesOn);
        v = jog.velocity(period);
        ASSERT_TRUE(check.next(v, jog.rounding())) << "ratio " << ratio;
        follower_prev = follower;
        follower = std::max(ratio * jog.limit(), follower - jog.accel() * period);
      }
      // The set-points move by the mean of two successive speeds.
      const double want = 0.5 * (follower + follower_prev);
      EXPECT_NEAR(v.norm() / jog.limit(), want / jog.limit(), 0.02);
      std::printf(" | %.3f: %.3f (%.3f)", dr, v.norm() / jog.limit(), want / jog.limit());
    }
    std::printf("\n");
  }
}

// Seeded storms of ratio changes on every jog kind, by the user's and the safety setter, every
// 1 to 7 periods, through 1, 0.3, 0, 1e-9, 0.7, NaN, 0.05 and small steps up and down, with
// releases: the stream checker finds no velocity step beyond the acceleration limit, no step
// backwards and nothing non-finite. A jog that ends is started again from rest.
TEST(EveryJogKind, RatioStormsNeverStepTheSetPoints) {
  const kin::Model m = tarsa();
  const double period = m.param.control_period;
  const float values[] = {1.0f, 0.3f, 0.0f, 1e-9f, 0.7f, NAN, 0.05f};
  for (Kind kind : kKinds) {
    SCOPED_TRACE(name_of(kind));
    std::mt19937 rng(4242 + static_cast<int>(kind));
    AnyJog jog(kind, m);
    jog.record().set_user(1.0f);
    jog.init();
    StreamCheck check{period, jog.limit(), jog.accel()};
    int next_change = 1, release_at = -1, starts = 1;
    for (int n = 0; n < 20000; ++n) {
      if (--next_change == 0) {
        next_change = 1 + static_cast<int>(rng() % 7);
        const unsigned pick = rng() % 10;
        float r = jog.record().in_force();
        if (pick < 7)
          r = values[pick];
        else
          r = std::clamp(r + (pick == 7 ? 0.04f : -0.04f), 0.0f, 1.0f);
        // Zero ends a jog: rarer, so that the storms also reach cruises and the last phases.
        if ((r == 0.0f || std::isnan(r)) && rng() % 4 != 0) r = 0.5f;
        if (rng() % 3 == 0 || r > jog.record().origin())
          jog.record().set_user(r);
        else
          jog.record().set_safety(r);
      }
      if (release_at < 0 && rng() % 1500 == 0) release_at = n;
      const int32_t ret = jog.step(release_at >= 0 ? 1 : 0);
      ASSERT_TRUE(jog.finite()) << "n=" << n;
      ASSERT_TRUE(check.next(jog.velocity(period), jog.rounding()))
          << "n=" << n << " ratio " << jog.record().in_force();
      if (ret == kJogFinished) {
        // Ended at rest in the period of its last set-point: nothing moves after it.
        ASSERT_EQ(jog.speed(), 0.0f) << "n=" << n;
        ASSERT_LT(check.v_prev.norm(), jog.accel() * period * 1.001 + 1e-9) << "n=" << n;
        ASSERT_EQ(jog.step(0), kJogFinished);
        ASSERT_LT(jog.velocity(period).norm(), 1e-9) << "n=" << n;
        if (jog.record().origin() == 0.0f) jog.record().set_user(0.6f);
        jog.init();
        check.restart();
        release_at = -1;
        ++starts;
      }
    }
    EXPECT_GT(starts, 3);
    std::printf("%s: %d jogs, largest velocity change %.4f periods of acceleration\n",
                name_of(kind), starts, check.worst_step);
  }
}

}  // namespace
}  // namespace ka::plan
