// Closed loops of the safety supervisor with the joint jog and the position jog, run as a host
// runs them: each period first the supervisor with the last commanded joints, then the jog (for
// the position jog also the inverse kinematics of its pose), until the supervisor stops the arm
// or the arm has come to rest. Into self-collision, a box fence and a plane fence, for several
// arm models, from well outside the slow-down zone at the joint or the linear speed limit.
// Every period is checked independently of the library: each joint's speed and its change
// against the joint's limits, the commanded Cartesian velocity vector and its change, and the
// flange through the DH chain written in the kinematics tests (its side of a plane fence, and
// the position jog's poses reached by the joints).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

#include "ka_jog.h"
#include "loop_fixture.hpp"

namespace {

using namespace loop_test;

class JogLoop : public LoopFixture {
 protected:
  Outcome run() {
    const Scenario& s = GetParam();
    Outcome o;
    const int32_t switches[3] = {s.obstacle == Obstacle::Self ? 1 : 0,
                                 s.obstacle == Obstacle::Self ? 0 : 1, 0};
    set_safety_enable_mode(switches);
    auto clearance = [&](const float* q) {
      return s.obstacle == Obstacle::Self ? isCollision_self_tool(q) : isCollision_fence_tool(q);
    };
    o.start_clearance = clearance(q_);
    const bool joint = s.jog == Jog::Joint;
    const double limit = joint ? vel_[s.joint] : tcp_.lin_vel_max;
    const double accel = joint ? acc_[s.joint] : tcp_.lin_acc_max;
    pose_t pose = forward_kinematics(q_);
    const int32_t dir[3] = {line_sense_, 0, 0};
    if (joint) {
      libalgo_set_real_time_speed_teach_joint(1.0f);
      initialize_one_joint_press_the_button(q_[s.joint]);
    } else {
      libalgo_set_real_time_speed_teach_pos(1.0f);
      initialize_teach_position(pose);
    }
    float speed = 0.0f;
    std::array<double, 8> qd_prev{};  // joint speeds of the last period
    Vec x_prev = {pose.position[0], pose.position[1], pose.position[2]};
    Vec v_prev{0, 0, 0};
    Vec f_prev = flange(q_);
    double v_stream = 0.0;
    for (int n = 0; n < 20000; ++n) {
      o.periods = n;
      o.result = safety_speed_reduction(q_);
      if (o.result != 0) break;
      float q[8];
      std::copy(q_, q_ + 8, q);
      if (joint) {
        EXPECT_EQ(one_joint_press_the_button(s.joint, 1, 0, &speed, &q[s.joint]), 0) << n;
      } else {
        EXPECT_EQ(teach_position_press_the_button(dir, 0, &speed, &pose), 0) << n;
        float out[8] = {};
        EXPECT_EQ(inverse_kinematics(q_, &pose, out, 0), 0) << "n=" << n;
        EXPECT_FALSE(joint_jump(q_, out)) << "the joints jump, n=" << n;
        std::copy(out, out + 8, q);
        // The joints reach the commanded pose (the chain of the test).
        const Vec f = flange(q);
        const Vec want = {pose.position[0], pose.position[1], pose.position[2]};
        EXPECT_LT(norm(sub(f, want)), 2e-5) << "n=" << n;
        // The commanded velocity vector and its change.
        const Vec x = want;
        Vec v = sub(x, x_prev);
        for (double& c : v) c /= period_;
        const double noise = 2.0 * 6e-8 / period_ * std::sqrt(3.0);
        EXPECT_LE(norm(v), limit * (1.0 + 1e-3) + noise) << "n=" << n;
        EXPECT_LE(norm(sub(v, v_prev)), accel * period_ * (1.0 + 1e-3) + noise) << "n=" << n;
        EXPECT_GE(dot(v, v_prev), -noise * noise) << "backwards, n=" << n;
        v_stream = norm(v);
        x_prev = x;
        v_prev = v;
      }
      // Every joint of the joint jog within its own limits, from the set-points alone.
      if (joint) {
        for (int i = 0; i < dof_; ++i) {
          const double qd = (double(q[i]) - q_[i]) / period_;
          const double noise = 2.0 * 2.4e-7 / period_;
          EXPECT_LE(std::fabs(qd), vel_[i] * (1.0 + 1e-3) + noise) << "joint " << i << " n=" << n;
          EXPECT_LE(std::fabs(qd - qd_prev[static_cast<std::size_t>(i)]),
                    acc_[i] * period_ * (1.0 + 1e-3) + noise)
              << "joint " << i << " n=" << n;
          EXPECT_GE(qd * qd_prev[static_cast<std::size_t>(i)], -noise * noise) << "backwards";
          qd_prev[static_cast<std::size_t>(i)] = qd;
        }
        v_stream = std::fabs(qd_prev[static_cast<std::size_t>(s.joint)]);
      }
      std::copy(q, q + 8, q_);
      const Vec f = flange(q_);
      o.tcp_speed = norm(sub(f, f_prev)) / period_;
      f_prev = f;
      const double d = clearance(q_);
      EXPECT_GT(d, 0.0) << "contact, n=" << n;
      if (s.obstacle == Obstacle::Plane) {
        EXPECT_LT(dot(plane_, f), plane_at_) << "flange beyond the plane, n=" << n;
      }
      o.clearance = d;
      o.peak = std::max(o.peak, v_stream / limit);
      o.speed = v_stream / limit;
      if (::testing::Test::HasFailure()) break;
      if (n > 100 && v_stream < 1e-4 * limit) break;  // at rest before the stop line
    }
    // The user's ratio is never touched by the supervisor.
    EXPECT_EQ(joint ? libalgo_get_origin_real_time_speed_teach_joint()
                    : libalgo_get_origin_real_time_speed_teach_pos(),
              1.0f);
    return o;
  }
};

TEST_P(JogLoop, StopsBeforeContactSlowAndKeepsTheUsersRatio) {
  ASSERT_TRUE(place_obstacle()) << "the path meets no obstacle";
  const Outcome o = run();
  if (HasFailure()) return;
  expect_stop(o);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, JogLoop,
    ::testing::Values(Scenario{"short quellb line inwards into itself", LIBALGO_MODEL_QUELLB_SHORT,
                               Obstacle::Self, Jog::Line, 0, kReach},
                      Scenario{"quellb line inwards into itself", LIBALGO_MODEL_QUELL,
                               Obstacle::Self, Jog::Line, 0, kReach},
                      Scenario{"tarsa joint 5 into its tool", LIBALGO_MODEL_TARSA, Obstacle::Self,
                               Jog::Joint, 4, kBent},
                      Scenario{"quellb joint 5 into its tool", LIBALGO_MODEL_QUELL, Obstacle::Self,
                               Jog::Joint, 4, kBent},
                      Scenario{"velto joint 6 into its tool", LIBALGO_MODEL_VELTO, Obstacle::Self,
                               Jog::Joint, 5, kBentRolled},
                      Scenario{"tarsa joint 1 into a plane", LIBALGO_MODEL_TARSA, Obstacle::Plane,
                               Jog::Joint, 0, kReach},
                      Scenario{"quellb joint 1 into a plane", LIBALGO_MODEL_QUELL, Obstacle::Plane,
                               Jog::Joint, 0, kReach},
                      Scenario{"nimbo joint 1 into a plane", LIBALGO_MODEL_NIMBO, Obstacle::Plane,
                               Jog::Joint, 0, kReach},
                      Scenario{"hollo joint 1 into a plane", LIBALGO_MODEL_HOLLO, Obstacle::Plane,
                               Jog::Joint, 0, kReach7},
                      Scenario{"tarsa joint 1 into a box wall", LIBALGO_MODEL_TARSA, Obstacle::Box,
                               Jog::Joint, 0, kReach},
                      Scenario{"nimbo joint 1 into a box wall", LIBALGO_MODEL_NIMBO, Obstacle::Box,
                               Jog::Joint, 0, kReach},
                      Scenario{"velto joint 1 into a box wall", LIBALGO_MODEL_VELTO, Obstacle::Box,
                               Jog::Joint, 0, kReachRolled},
                      Scenario{"quellb line along x into a plane", LIBALGO_MODEL_QUELL,
                               Obstacle::Plane, Jog::Line, 0, kReach},
                      Scenario{"short quellb line along x into a plane", LIBALGO_MODEL_QUELLB_SHORT,
                               Obstacle::Plane, Jog::Line, 0, kReach},
                      Scenario{"short quellb line along x into a box wall",
                               LIBALGO_MODEL_QUELLB_SHORT, Obstacle::Box, Jog::Line, 0, kReach},
                      Scenario{"quellb line along x into a box wall", LIBALGO_MODEL_QUELL,
                               Obstacle::Box, Jog::Line, 0, kReach}),
    scenario_name);

}  // namespace
