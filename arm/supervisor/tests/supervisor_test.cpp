// The safety speed supervisor: the ratio rule, routing to the motion in progress, stop
// priorities, the mended cases (stale segment kind, zero share, non-finite joints, singular
// multiples of pi), and a closed loop of supervisor and joint jog into a self-collision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ka_ikine.h"
#include "ka_jog.h"
#include "ka_kinematics.h"
#include "ka_plan.h"
#include "ka_queue.h"
#include "ka_robot_param.h"
#include "ka_safety.h"
#include "ka_safety_modes.h"
#include "ka_supervisor.h"
#include "ka_trajectory.h"
#include "profile.hpp"

namespace {

void switches(int32_t self, int32_t fence, int32_t singular) {
  const int32_t s[3] = {self, fence, singular};
  set_safety_enable_mode(s);
}

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
    libalgo_get_jointlim_max(max_);
    libalgo_get_jointlim_min(min_);
    for (int i = 0; i < 5; ++i) {
      const tool_sphere_t none{0, 0, 0, 0};
      libalgo_set_tool_envelope(i, &none);
    }
    switches(0, 0, 0);
    libalgo_clear_trajectory_data();
  }
  void TearDown() override {
    switches(0, 0, 0);
    set_motion_mode(MOTION_MODE_TRAJECTORY);
    libalgo_clear_trajectory_data();
    libalgo_init();
  }
  // A tool sphere that reaches the wrist when joint 5 bends towards +2.18 rad.
  void wrist_sphere() {
    const tool_sphere_t s{0.07f, 0.0f, 0.0f, 0.22f};
    libalgo_set_tool_envelope(0, &s);
  }
  float max_[8], min_[8];
  float q_[8] = {0.0f, -0.5f, 1.2f, 0.0f, 0.8f, 0.0f, 0.0f, 0.0f};
};

TEST_F(Supervisor, RatioRuleTable) {
  // joint_limit_isCollision allows m = 0.1 d with d the smallest margin to a limit (at most 1).
  float q[8];
  for (int i = 0; i < 8; ++i) q[i] = 0.0f;
  q[0] = max_[0] - 0.6f;  // m = 0.06
  struct Row {
    float a, b, c, want;
  } rows[] = {
      {0.8f, 1.0f, 0.8f, 0.06f},    // a above m: m / b
      {0.03f, 1.0f, 0.8f, 0.06f},   // a below the user's ratio: m / b (the ratio may rise again)
      {0.05f, 1.0f, 0.05f, 0.05f},  // a within m and equal to c: kept
      {0.8f, 0.5f, 0.8f, 0.12f},    // the share scales m up to the global ratio
      {0.8f, 0.0f, 0.8f, 0.06f},    // a zero share counts as 1
      {0.8f, NAN, 0.8f, 0.06f},     // so does a non-finite one
      {0.8f, 0.05f, 0.8f, 0.8f},    // never above the user's ratio
      {0.0f, 1.0f, 0.8f, -3.0f},    // a zero ratio in force: the stop code
      {0.8f, 1.0f, 0.0f, -3.0f},    // a zero user ratio: the stop code
      // Ratios read in follow the ratio rule, so no result exceeds 1 (2.0 was returned).
      {1.5f, 0.01f, 2.0f, 1.0f},
      {NAN, 1.0f, 0.8f, -3.0f},
      {0.8f, 1.0f, NAN, -3.0f},
      {0.8f, 1.0f, INFINITY, -3.0f},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(joint_limit_isCollision(q, r.a, r.b, r.c), r.want, 1e-6f) << r.a << " " << r.b;
  q[0] = max_[0] - 0.0005f;
  EXPECT_EQ(joint_limit_isCollision(q, 0.8f, 1.0f, 0.8f), -3.0f);
  q[0] = NAN;
  EXPECT_EQ(joint_limit_isCollision(q, 0.8f, 1.0f, 0.8f), -3.0f);
}

TEST_F(Supervisor, EveryModeWritesItsOwnRecordOnly) {
  libalgo_set_real_time_speed_teach_joint(0.7f);
  libalgo_set_real_time_speed_teach_pos(0.6f);
  libalgo_set_real_time_speed_teach_att(0.5f);
  libalgo_set_global_real_time_speed(0.4f);
  // All switches off: the user's ratio becomes the ratio in force.
  libalgo_set_safety_real_time_speed_teach_pos(0.1f);
  set_motion_mode(MOTION_MODE_POSITION_JOG);
  EXPECT_EQ(safety_speed_reduction(q_), 0);
  EXPECT_FLOAT_EQ(libalgo_get_real_time_speed_teach_pos(), 0.6f);

  // Self-collision on with a clearance inside the slow-down zone.
  wrist_sphere();
  float q[8] = {0.0f, -0.5f, 1.2f, 0.0f, 2.10f, 0.0f, 0.0f, 0.0f};
  const float d = isCollision_self_tool(q);
  ASSERT_GT(d, 0.001f);
  ASSERT_LT(d, 0.05f);
  switches(1, 0, 0);
  const float joint_line = (d - 0.1f) * -0.5f / -0.099f + 0.5f;
  const float cart_line = (d - 0.05f) * -1.0f / -0.049f + 1.0f;
  struct Row {
    int32_t mode;
    float (*get)(void);
    float want;
  } rows[] = {
      {MOTION_MODE_JOINT_JOG, libalgo_get_real_time_speed_teach_joint, std::min(joint_line, 0.7f)},
      {MOTION_MODE_POSITION_JOG, libalgo_get_real_time_speed_teach_pos, std::min(cart_line, 0.6f)},
      {MOTION_MODE_ATTITUDE_JOG, libalgo_get_real_time_speed_teach_att, std::min(cart_line, 0.5f)},
  };
  for (const Row& r : rows) {
    set_motion_mode(r.mode);
    EXPECT_EQ(safety_speed_reduction(q), 0);
    EXPECT_NEAR(r.get(), r.want, 1e-6f) << r.mode;
  }
  EXPECT_FLOAT_EQ(libalgo_get_origin_real_time_speed_teach_joint(), 0.7f);
  EXPECT_FLOAT_EQ(libalgo_get_origin_real_time_speed_teach_pos(), 0.6f);

  // Trajectory: a line segment planned at share 0.5 of the global ratio 0.4 (speed ratio 0.2).
  trajectory_plan_t& seg = *libalgo_get_trajectory_data();
  seg.point_number = 1;
  seg.segment_type[0] = 3;
  seg.speed_ratio[0] = 0.2f;
  seg.part_speed[0] = 0.5f;
  set_motion_mode(MOTION_MODE_TRAJECTORY);
  EXPECT_EQ(safety_speed_reduction(q), 0);
  // Cartesian line: the segment's ratio 0.2 lies below the user's 0.4, so m / share, capped by
  // the user's global ratio.
  EXPECT_NEAR(ka::plan::trajectory_speed().in_force(), std::min(cart_line / 0.5f, 0.4f), 1e-6f);
  EXPECT_NEAR(libalgo_get_origin_real_time_speed(), 0.4f, 1e-7f);
  libalgo_set_global_real_time_speed(1.0f);
  seg.speed_ratio[0] = 0.9f;
  seg.part_speed[0] = 0.9f;
  EXPECT_EQ(safety_speed_reduction(q), 0);
  EXPECT_NEAR(ka::plan::trajectory_speed().in_force(), std::min(cart_line / 0.9f, 1.0f), 1e-6f);
  seg.part_speed[0] = 0.0f;  // a plan made at ratio 0: the share counts as 1, a reduction holds
  EXPECT_EQ(safety_speed_reduction(q), 0);
  EXPECT_NEAR(ka::plan::trajectory_speed().in_force(), cart_line, 1e-6f);
  EXPECT_NEAR(libalgo_get_origin_real_time_speed(), 1.0f, 1e-7f);

  // An unknown motion mode: nothing is written.
  libalgo_set_real_time_speed_teach_joint(0.7f);
  set_motion_mode(5);
  EXPECT_EQ(safety_speed_reduction(q), 0);
  EXPECT_FLOAT_EQ(libalgo_get_real_time_speed_teach_joint(), 0.7f);
}

TEST_F(Supervisor, StopsByPriorityAndOnBadJoints) {
  wrist_sphere();
  float touching[8] = {0.0f, -0.5f, 1.2f, 0.0f, 2.22f, 0.0f, 0.0f, 0.0f};
  ASSERT_LT(isCollision_self_tool(touching), 0.0f);
  libalgo_set_real_time_speed_teach_pos(0.0f);  // the singularity check then reports a stop too
  set_motion_mode(MOTION_MODE_POSITION_JOG);
  switches(1, 0, 1);
  EXPECT_EQ(safety_speed_reduction(touching), 1);
  switches(0, 0, 1);
  EXPECT_EQ(safety_speed_reduction(touching), 0);  // a singularity stop writes nothing
  libalgo_set_real_time_speed_teach_pos(0.5f);
  switches(1, 0, 0);
  EXPECT_EQ(safety_speed_reduction(touching), 1);
  EXPECT_FLOAT_EQ(libalgo_get_real_time_speed_teach_pos(), 0.5f);  // nothing written on a stop
  // Non-finite joints stop; the yes/no test calls them a collision.
  float bad[8] = {0.0f, NAN, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  switches(0, 0, 0);
  EXPECT_EQ(safety_speed_reduction(bad), 1);
  EXPECT_EQ(safety_speed_reduction(nullptr), 1);
  EXPECT_EQ(safety_robot_self_collision_detection(bad), 1);
  EXPECT_EQ(safety_robot_self_collision_detection(touching), 1);
  EXPECT_EQ(safety_robot_self_collision_detection(q_), 0);
  float beyond[8] = {max_[0] + 0.01f, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(safety_robot_self_collision_detection(beyond), 1);
}

TEST_F(Supervisor, SingularityChecksCartesianMotionOnlyAndMeasuresFromMultiplesOfPi) {
  libalgo_set_real_time_speed_teach_pos(1.0f);
  switches(0, 0, 1);
  // The wrist 2 degrees from a half turn: singular like 2 degrees from 0.
  float q[8] = {0.0f, -0.5f, 1.2f, 0.0f, 3.14159265f - 0.035f, 0.0f, 0.0f, 0.0f};
  const float near0 = [&] {
    float z[8] = {0.0f, -0.5f, 1.2f, 0.0f, 0.035f, 0.0f, 0.0f, 0.0f};
    return singularity_deceleration_ratio(z, 1.0f, 1.0f, 1.0f);
  }();
  EXPECT_NEAR(singularity_deceleration_ratio(q, 1.0f, 1.0f, 1.0f), near0, 1e-4f);
  EXPECT_LT(near0, 0.02f);
  // A joint segment left in the plan does not make a position jog joint-type.
  trajectory_plan_t& seg = *libalgo_get_trajectory_data();
  seg.point_number = 1;
  seg.segment_type[0] = 1;
  set_motion_mode(MOTION_MODE_POSITION_JOG);
  EXPECT_EQ(safety_speed_reduction(q), 0);
  EXPECT_LT(libalgo_get_real_time_speed_teach_pos(), 0.02f);
  // ... whereas a joint segment of the running trajectory is joint-type: no singularity check.
  libalgo_set_global_real_time_speed(1.0f);
  seg.speed_ratio[0] = 1.0f;
  seg.part_speed[0] = 1.0f;
  set_motion_mode(MOTION_MODE_TRAJECTORY);
  EXPECT_EQ(safety_speed_reduction(q), 0);
  EXPECT_FLOAT_EQ(libalgo_get_origin_real_time_speed(), 1.0f);
  // A seven-joint model is never lowered by this check.
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_VELTO, 0), 0);
  EXPECT_EQ(singularity_deceleration_ratio(q, 0.3f, 1.0f, 0.7f), 0.7f);
  EXPECT_EQ(singularity_deceleration_ratio(q, 0.3f, 1.0f, 3.0f), 1.0f);
}

TEST_F(Supervisor, ClosedLoopJointJogIntoASelfCollisionSlowsDownAndStops) {
  wrist_sphere();
  switches(1, 0, 0);
  libalgo_set_real_time_speed_teach_joint(1.0f);
  float q[8] = {0.0f, -0.5f, 1.2f, 0.0f, 1.2f, 0.0f, 0.0f, 0.0f};
  initialize_one_joint_press_the_button(q[4]);
  float vel[8], acc[8];
  libalgo_get_joint_vel_maxlim(vel);
  libalgo_get_joint_acc_maxlim(acc);
  const float period = libalgo_get_control_loop_period();
  float speed = 0.0f, prev_speed = 0.0f;
  int result = 0, n = 0;
  float min_clear = 1.0f;
  for (; n < 20000; ++n) {
    result = safety_speed_reduction(q);  // first the supervisor, with the last commanded joints
    if (result != 0) break;
    if (one_joint_press_the_button(4, 1, 0, &speed, &q[4]) == 2) break;
    const float d = isCollision_self_tool(q);
    min_clear = std::min(min_clear, d);
    ASSERT_GT(d, 0.0f) << "n=" << n;
    ASSERT_LE(std::fabs(speed - prev_speed), acc[4] * period * (1.0f + 1e-5f) + 2e-6f) << "n=" << n;
    prev_speed = speed;
    // The jog follows the falling ratio closely enough to creep up to the stop line: at rest
    // there is as good as the stop.
    if (n > 100 && std::fabs(speed) < 1e-4f * vel[4]) break;
  }
  EXPECT_TRUE(result == 1 || std::fabs(speed) < 1e-4f * vel[4]);  // stopped or at rest
  EXPECT_LT(min_clear, 0.002f);
  EXPECT_LT(std::fabs(speed), 0.05f * vel[4]);  // by then the jog has slowed almost to rest
  EXPECT_FLOAT_EQ(libalgo_get_origin_real_time_speed_teach_joint(), 1.0f);
}

// Planned motions under the supervisor, as a host runs them: per period first the supervisor
// with the last commanded joints, then the planner, then (for a line) the six-joint inverse
// kinematics of its pose, until the supervisor stops the arm.
struct PlannedRun {
  int result = 0;      // the supervisor's last result
  int32_t status = 0;  // the planner's last status
  int periods = 0;
  float last_speed = 0;  // of the watched axis (joint rad/s, Cartesian m/s)
};

// A joint move of joint 5 into a tool sphere's self-collision: the supervisor slows the running
// plan (the joint-type slope) down to the stop, the clearance never reaches 0 and no speed
// steps beyond the joint's acceleration limit.
TEST_F(Supervisor, ClosedLoopPlannedJointMoveIntoASelfCollisionSlowsDownAndStops) {
  wrist_sphere();
  switches(1, 0, 0);
  ASSERT_EQ(initialize_trajectory(), 1);
  libalgo_clear_queue_point();
  libalgo_set_global_real_time_speed(1.0f);
  float q[8] = {0.0f, -0.5f, 1.2f, 0.0f, 1.2f, 0.0f, 0.0f, 0.0f};
  queue_point_t start{}, target{};
  start.move_type = target.move_type = KA_MOVE_JOINT;
  for (int i = 0; i < 6; ++i) start.joint[i] = target.joint[i] = q[i];
  target.joint[4] = max_[4] - 1e-3f;  // through the sphere at about 2.2, to the limit
  start.pose = forward_kinematics(start.joint);
  start.speed_ratio = target.speed_ratio = start.acc_ratio = target.acc_ratio = 1.0f;
  ASSERT_EQ(libalgo_add_queue_point(start), 1);
  ASSERT_EQ(libalgo_add_queue_point(target), 1);
  ASSERT_EQ(Trajectory_Pre_Planning().status, 0);
  float acc[8];
  libalgo_get_joint_acc_maxlim(acc);
  const float period = libalgo_get_control_loop_period();
  float min_clear = 1.0f, prev_speed = 0.0f, speed = 0.0f;
  int result = 0, n = 0;
  trajectory_plan_cmd_t c{};
  for (; n < 20000; ++n) {
    result = safety_speed_reduction(q);
    if (result != 0) break;
    c = Trajectory_Planning(q);
    ASSERT_NE(c.status, 2) << "the plan ran through the sphere, n=" << n;
    speed = (c.joint[4] - q[4]) / period;
    for (int i = 0; i < 8; ++i) q[i] = c.joint[i];
    const float d = isCollision_self_tool(q);
    min_clear = std::min(min_clear, d);
    ASSERT_GT(d, 0.0f) << "n=" << n;
    // Allowance: the profile's rounding rest.
    ASSERT_LE(std::fabs(speed - prev_speed), acc[4] * period * 1.01f + 1e-3f) << "n=" << n;
    prev_speed = speed;
  }
  EXPECT_EQ(result, 1);  // the self-collision stop ends the run
  EXPECT_LT(min_clear, 0.003f);
  float vel[8];
  libalgo_get_joint_vel_maxlim(vel);
  EXPECT_LT(std::fabs(speed), 0.05f * vel[4]);
  EXPECT_FLOAT_EQ(libalgo_get_origin_real_time_speed(), 1.0f);  // the user's ratio stays
}

// A planned line towards a plane fence: the supervisor lowers the running line's ratio each
// period as the arm nears the plane (the Cartesian slope), the arm never touches the plane,
// its speed never steps beyond the acceleration limit, and it comes to rest at the fence stop.
TEST_F(Supervisor, ClosedLoopPlannedLineTowardsAFenceSlowsDownAndStops) {
  switches(0, 1, 0);
  ASSERT_EQ(initialize_trajectory(), 1);
  libalgo_clear_queue_point();
  libalgo_set_global_real_time_speed(1.0f);
  float q[8] = {0.0f, -0.4f, 1.2f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f};
  const pose_t p0 = forward_kinematics(q);
  // The plane x = x0 a little beyond the arm's farthest part.
  float x0 = p0.position[0];
  float plane[9] = {};
  point3_t a{}, b{}, cpt{};
  int side = 0;
  for (int k = 0; k < 100 && side == 0; ++k) {
    x0 += 0.01f;
    const float pts[9] = {x0, 0.0f, 0.0f, x0, 1.0f, 0.0f, x0, 0.0f, 1.0f};
    std::copy(pts, pts + 9, plane);
    a = {plane[0], plane[1], plane[2]};
    b = {plane[3], plane[4], plane[5]};
    cpt = {plane[6], plane[7], plane[8]};
    side = relation_of_Tarsa_and_plane(q, 6, a, b, cpt);
  }
  ASSERT_NE(side, 0);
  x0 += 0.08f;
  for (int i = 0; i < 9; i += 3) plane[i] = x0;
  a.x = b.x = cpt.x = x0;
  ASSERT_EQ(relation_of_Tarsa_and_plane(q, 6, a, b, cpt), side);
  fence_area_t area{};
  for (int i = 0; i < 9; ++i) area.plane[i] = plane[i];
  libalgo_set_fence_para(KA_FENCE_PLANE, 0, 0, q, area);
  queue_point_t start{}, target{};
  start.move_type = KA_MOVE_JOINT;
  target.move_type = KA_MOVE_LINE;
  for (int i = 0; i < 6; ++i) start.joint[i] = q[i];
  start.pose = p0;
  target.pose = p0;
  target.pose.position[0] = x0 + 0.1f;  // well through the plane
  start.speed_ratio = target.speed_ratio = start.acc_ratio = target.acc_ratio = 1.0f;
  ASSERT_EQ(libalgo_add_queue_point(start), 1);
  ASSERT_EQ(libalgo_add_queue_point(target), 1);
  ASSERT_EQ(Trajectory_Pre_Planning().status, 0);
  const float period = libalgo_get_control_loop_period();
  tcp_config_t tcp{};
  libalgo_get_tcp_config(&tcp);
  const float lin_acc = tcp.lin_acc_max, lin_vel = tcp.lin_vel_max;
  float prev[3] = {p0.position[0], p0.position[1], p0.position[2]};
  float speed = 0.0f, prev_speed = 0.0f, peak = 0.0f;
  int result = 0, n = 0;
  for (; n < 40000; ++n) {
    result = safety_speed_reduction(q);
    if (result != 0) break;
    const trajectory_plan_cmd_t c = Trajectory_Planning(q);
    ASSERT_NE(c.status, 2) << "the line ran through the fence, n=" << n;
    float out[8] = {};
    ASSERT_EQ(inverse_kinematics(q, &c.pose, out, 0), 0) << "n=" << n;
    for (int i = 0; i < 6; ++i) q[i] = out[i];
    double step = 0;
    for (int i = 0; i < 3; ++i) step += std::pow(double(c.pose.position[i]) - prev[i], 2);
    speed = static_cast<float>(std::sqrt(step) / period);
    for (int i = 0; i < 3; ++i) prev[i] = c.pose.position[i];
    peak = std::max(peak, speed);
    ASSERT_EQ(relation_of_Tarsa_and_plane(q, 6, a, b, cpt), side) << "touches the fence, n=" << n;
    ASSERT_LE(std::fabs(speed - prev_speed), lin_acc * period * 1.01f + 2e-4f) << "n=" << n;
    prev_speed = speed;
    if (n > 100 && speed < 1e-5f) break;  // at rest before the fence
  }
  EXPECT_GT(peak, 0.3f * lin_vel);    // it moved at speed before the fence slowed it
  EXPECT_LT(speed, 0.02f * lin_vel);  // stopped, or crawling to the stop
  EXPECT_NE(relation_of_Tarsa_and_plane(q, 6, a, b, cpt), 0);
}

}  // namespace
