// Closed loops of the safety supervisor with planned motion, run as a host runs them through the
// exported functions: each period first the supervisor with the last commanded joints, then the
// per-cycle planner (for a line also the inverse kinematics of its pose), until the supervisor
// stops the arm or the arm has come to rest. Planned joint moves and lines into self-collision,
// a box fence and a plane fence, for several arm models, from well outside the slow-down zone
// at the joint or the linear speed limit, on the paths, postures and obstacles of the jog loops
// (loop_fixture.hpp). Every period goes through the independent stream checker of the planning
// tests (the commanded velocity vector and its change, every joint's speed and its change), and
// the flange through the DH chain of the kinematics tests (its side of a plane fence, and a
// line's poses reached by the joints).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

#include "ka_plan.h"
#include "ka_queue.h"
#include "ka_trajectory.h"
#include "loop_fixture.hpp"
#include "stream_check.hpp"

namespace {

using namespace loop_test;

class PlanLoop : public LoopFixture {
 protected:
  Outcome run() {
    const Scenario& s = GetParam();
    Outcome o;
    const bool self = s.obstacle == Obstacle::Self, joint = s.jog == Jog::Joint;
    const int32_t switches[3] = {self ? 1 : 0, self ? 0 : 1, 0};
    set_safety_enable_mode(switches);
    auto clearance = [&](const float* q) {
      return self ? isCollision_self_tool(q) : isCollision_fence_tool(q);
    };
    o.start_clearance = clearance(q_);
    // The plan: the start point at the joints, then the joint at its limit, or the end of the
    // line the inverse kinematics follows.
    EXPECT_EQ(initialize_trajectory(), 1);
    libalgo_set_global_real_time_speed(1.0f);
    queue_point_t start{};
    start.move_type = KA_MOVE_JOINT;
    std::copy(q_, q_ + 7, start.joint);
    start.pose = forward_kinematics(q_);
    start.speed_ratio = start.acc_ratio = 1.0f;
    queue_point_t target = start;
    const auto way = sweep();
    if (joint) {
      target.joint[s.joint] = max_[s.joint] - 0.01f;
      target.pose = forward_kinematics(target.joint);
    } else {
      target.move_type = KA_MOVE_LINE;
      std::copy(way.back().begin(), way.back().begin() + 7, target.joint);
      target.pose = forward_kinematics(way.back().data());
      std::copy(start.pose.quaternion, start.pose.quaternion + 4, target.pose.quaternion);
    }
    EXPECT_EQ(libalgo_add_queue_point(start), 1);
    EXPECT_EQ(libalgo_add_queue_point(target), 1);
    EXPECT_EQ(Trajectory_Pre_Planning().status, 0);
    ka::plan::stream::StreamLimits lim;
    lim.period = period_;
    lim.lin_vel = tcp_.lin_vel_max;
    lim.lin_acc = tcp_.lin_acc_max;
    lim.ang_vel = tcp_.ang_vel_max;
    lim.ang_acc = tcp_.ang_acc_max;
    lim.dof = dof_;
    for (int j = 0; j < dof_; ++j) lim.joint_vel[j] = vel_[j], lim.joint_acc[j] = acc_[j];
    ka::plan::stream::StreamChecker check(lim, start.pose, q_);
    const double limit = joint ? vel_[s.joint] : tcp_.lin_vel_max;
    Vec f_prev = flange(q_);
    const float q_start = q_[s.joint];
    float q_last = q_start;
    for (int n = 0; n < 30000; ++n) {
      o.periods = n;
      o.result = safety_speed_reduction(q_);
      if (o.result != 0) break;  // the host stops the motion
      const trajectory_plan_cmd_t cmd = Trajectory_Planning(q_);
      EXPECT_NE(cmd.status, 2) << "the move ran its whole path, n=" << n;
      if (cmd.status == 2) break;
      EXPECT_EQ(check.period(cmd), "") << "n=" << n;
      if (joint) {
        std::copy(cmd.joint, cmd.joint + 7, q_);
      } else {
        float out[8] = {};
        EXPECT_EQ(inverse_kinematics(q_, &cmd.pose, out, 0), 0) << "n=" << n;
        // The joints reach the commanded pose (the chain of the test), without a jump.
        const Vec f = flange(out);
        EXPECT_LT(norm(sub(f, {cmd.pose.position[0], cmd.pose.position[1], cmd.pose.position[2]})),
                  2e-5)
            << "n=" << n;
        for (int i = 0; i < dof_; ++i)
          EXPECT_LT(std::fabs(out[i] - q_[i]), 2.0 * vel_[i] * period_) << "joint " << i;
        std::copy(out, out + 7, q_);
      }
      const Vec f = flange(q_);
      o.tcp_speed = norm(sub(f, f_prev)) / period_;
      f_prev = f;
      const double v = joint ? std::fabs(q_[s.joint] - q_last) / period_ : o.tcp_speed;
      q_last = q_[s.joint];
      const double d = clearance(q_);
      EXPECT_GT(d, 0.0) << "contact, n=" << n;
      if (s.obstacle == Obstacle::Plane) {
        EXPECT_LT(dot(plane_, f), plane_at_) << "flange beyond the plane, n=" << n;
      }
      o.clearance = d;
      o.peak = std::max(o.peak, v / limit);
      o.speed = v / limit;
      if (::testing::Test::HasFailure()) break;
      if (n > 100 && v < 1e-4 * limit) break;  // at rest before the stop line
    }
    // The user's ratio is never touched by the supervisor.
    EXPECT_EQ(libalgo_get_origin_real_time_speed(), 1.0f);
    libalgo_clear_trajectory_data();
    return o;
  }
};

TEST_P(PlanLoop, StopsBeforeContactSlowAndKeepsTheUsersRatio) {
  ASSERT_TRUE(place_obstacle()) << "the path meets no obstacle";
  const Outcome o = run();
  if (HasFailure()) return;
  expect_stop(o);
}

INSTANTIATE_TEST_SUITE_P(
    Planned, PlanLoop,
    ::testing::Values(Scenario{"planned tarsa joint 5 into its tool", LIBALGO_MODEL_TARSA,
                               Obstacle::Self, Jog::Joint, 4, kBent},
                      Scenario{"planned quellb joint 5 into its tool", LIBALGO_MODEL_QUELL,
                               Obstacle::Self, Jog::Joint, 4, kBent},
                      Scenario{"planned velto joint 6 into its tool", LIBALGO_MODEL_VELTO,
                               Obstacle::Self, Jog::Joint, 5, kBentRolled},
                      Scenario{"planned quellb line inwards into itself", LIBALGO_MODEL_QUELL,
                               Obstacle::Self, Jog::Line, 0, kReach},
                      Scenario{"planned tarsa joint 1 into a plane", LIBALGO_MODEL_TARSA,
                               Obstacle::Plane, Jog::Joint, 0, kReach},
                      Scenario{"planned nimbo joint 1 into a plane", LIBALGO_MODEL_NIMBO,
                               Obstacle::Plane, Jog::Joint, 0, kReach},
                      Scenario{"planned hollo joint 1 into a plane", LIBALGO_MODEL_HOLLO,
                               Obstacle::Plane, Jog::Joint, 0, kReach7},
                      Scenario{"planned tarsa joint 1 into a box wall", LIBALGO_MODEL_TARSA,
                               Obstacle::Box, Jog::Joint, 0, kReach},
                      Scenario{"planned velto joint 1 into a box wall", LIBALGO_MODEL_VELTO,
                               Obstacle::Box, Jog::Joint, 0, kReachRolled},
                      Scenario{"planned quellb line along x into a plane", LIBALGO_MODEL_QUELL,
                               Obstacle::Plane, Jog::Line, 0, kReach},
                      Scenario{"planned short quellb line into a box wall",
                               LIBALGO_MODEL_QUELLB_SHORT, Obstacle::Box, Jog::Line, 0, kReach},
                      Scenario{"planned quellb line along x into a box wall", LIBALGO_MODEL_QUELL,
                               Obstacle::Box, Jog::Line, 0, kReach}),
    scenario_name);

}  // namespace
