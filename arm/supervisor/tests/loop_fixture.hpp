// The fixture of the supervisor's closed loops (jogs and planned motion): the arm model and its
// limits, a start posture, the path the motion would take without the supervisor (a joint up to
// its limit, or a line along the base x axis through the inverse kinematics), the obstacle placed
// across it (a tool sphere, a plane fence or a box wall) and what a loop reached. The flange is
// measured through the DH chain written in the kinematics tests.
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include "dh_oracle.hpp"
#include "ka_ikine.h"
#include "ka_jog.h"
#include "ka_kinematics.h"
#include "ka_robot_param.h"
#include "ka_safety.h"
#include "ka_safety_modes.h"
#include "ka_supervisor.h"

namespace loop_test {

using Vec = std::array<double, 3>;

inline Vec sub(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline double dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double norm(const Vec& a) {
  return std::sqrt(dot(a, a));
}

enum class Obstacle { Self, Box, Plane };
enum class Jog { Joint, Line };

struct Scenario {
  const char* name;
  int model;
  Obstacle obstacle;
  Jog jog;
  int joint;  // the jogged joint (joint jog), direction +1
  std::array<float, 7> q0;
};

// What one loop reached.
struct Outcome {
  int result = 0;  // the supervisor's last result
  int periods = 0;
  double start_clearance = 0, clearance = 0;  // at the start and at the stop (m)
  double peak = 0, speed = 0;                 // of the jog, as a fraction of its speed limit
  double tcp_speed = 0;                       // flange speed at the stop (m/s)
};

class LoopFixture : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const Scenario& s = GetParam();
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(s.model, 0), 0);
    dof_ = libalgo_get_rbt_dof();
    dh_ = kin_oracle::dh_of(s.model);
    libalgo_get_joint_vel_maxlim(vel_);
    libalgo_get_joint_acc_maxlim(acc_);
    libalgo_get_jointlim_max(max_);
    libalgo_get_jointlim_min(min_);
    libalgo_get_tcp_config(&tcp_);
    period_ = libalgo_get_control_loop_period();
    for (int i = 0; i < 5; ++i) {
      const tool_sphere_t none{0, 0, 0, 0};
      libalgo_set_tool_envelope(i, &none);
    }
    for (int i = 0; i < 8; ++i) q_[i] = i < 7 ? s.q0[static_cast<std::size_t>(i)] : 0.0f;
    if (s.obstacle != Obstacle::Self || s.jog == Jog::Line) choose_posture();
    // The scenario's model is the one loaded and the one the oracle measures: its joint count,
    // and the library's flange where the chain of the test puts it.
    ASSERT_EQ(dof_, dh_.dof) << s.name;
    const pose_t p = forward_kinematics(q_);
    EXPECT_LT(norm(sub(flange(q_), {p.position[0], p.position[1], p.position[2]})), 1e-5) << s.name;
  }

  // A start for a fence: the shoulder and elbow pitch (joints 2 and 3, or 2 and 4 of a
  // seven-joint arm) chosen on a grid, clear of the arm itself: for a turn of joint 1 the
  // flange 0.3 to 0.8 m high and as far out as possible; for a line 0.2 to 0.45 m high and
  // about 0.2 m out (the line then runs outwards along the base x axis, or -x when the flange
  // is behind), or 0.45 m out for a line inwards into the arm itself.
  void choose_posture() {
    const Scenario& s = GetParam();
    const int shoulder = 1, elbow = dof_ == 7 ? 3 : 2;
    const bool inward = s.obstacle == Obstacle::Self;  // a line into the arm itself
    double best = 0.0;
    bool found = false;
    float pick[2] = {q_[shoulder], q_[elbow]};
    for (float a = -1.2f; a <= 1.2f; a += 0.1f)
      for (float b = -1.6f; b <= 1.6f; b += 0.1f) {
        float q[8];
        std::copy(q_, q_ + 8, q);
        q[shoulder] = a;
        q[elbow] = b;
        const Vec f = flange(q);
        const double r = std::hypot(f[0], f[1]);
        const bool line = s.jog == Jog::Line;
        if (f[2] < (line ? 0.2 : 0.3) || f[2] > (line ? 0.45 : 0.8) ||
            isCollision_self_tool(q) < 0.02f)
          continue;
        const double score = line ? -std::fabs(r - (inward ? 0.45 : 0.2)) : r;
        if (!found || score > best) {
          found = true;
          best = score;
          pick[0] = a;
          pick[1] = b;
        }
      }
    q_[shoulder] = pick[0];
    q_[elbow] = pick[1];
    line_sense_ = (flange(q_)[0] < 0.0) != inward ? -1 : 1;
  }
  void TearDown() override {
    const int32_t off[3] = {0, 0, 0};
    set_safety_enable_mode(off);
    set_motion_mode(MOTION_MODE_TRAJECTORY);
    libalgo_init();
  }

  Vec flange(const float* q) const {
    double qd[7] = {};
    for (int i = 0; i < dof_; ++i) qd[i] = q[i];
    const kin_oracle::Mat4 f = kin_oracle::flange(dh_, qd);
    return {f(0, 3), f(1, 3), f(2, 3)};
  }

  // Whether two joint vectors of neighbouring line points lie on different branches.
  bool joint_jump(const float* a, const float* b) const {
    for (int i = 0; i < dof_; ++i)
      if (std::fabs(a[i] - b[i]) > 0.2f) return true;
    return false;
  }

  // The path the jog would take without the supervisor, as joint vectors: the jogged joint up
  // to its limit, or the line along +x for up to 0.8 m through the inverse kinematics.
  std::vector<std::array<float, 8>> sweep() const {
    const Scenario& s = GetParam();
    std::vector<std::array<float, 8>> path;
    std::array<float, 8> q{};
    std::copy(q_, q_ + 8, q.begin());
    if (s.jog == Jog::Joint) {
      for (float a = q[s.joint]; a < max_[s.joint]; a += 0.002f) {
        q[s.joint] = a;
        path.push_back(q);
      }
    } else {
      const pose_t p0 = forward_kinematics(q_);
      for (int k = 0; k < 800; ++k) {
        pose_t p = p0;
        p.position[0] += 0.001f * static_cast<float>(k * line_sense_);
        std::array<float, 8> out{};
        if (inverse_kinematics(q.data(), &p, out.data(), 0) != 0) break;
        if (joint_jump(q.data(), out.data())) break;  // another branch: the line ends here
        q = out;
        path.push_back(q);
      }
    }
    return path;
  }

  // Places the obstacle: the tool sphere of a self-collision, or the fence across the path, from
  // where the flange is half-way along it onwards until the start clearance is 0.3 m or more.
  // Returns false when the path then meets nothing.
  bool place_obstacle() {
    const Scenario& s = GetParam();
    const auto path = sweep();
    if (path.size() < 10) return false;
    const Vec a = flange(path.front().data());
    const Vec b = flange(path[path.size() / 2].data());
    Vec u = sub(b, a);
    const double len = norm(u);
    for (double& x : u) x /= len;
    if (s.obstacle == Obstacle::Self) {
      const tool_sphere_t sphere{0.07f, 0.0f, 0.0f, 0.22f};
      libalgo_set_tool_envelope(0, &sphere);
      update_ToolSpheresModel();
      for (const auto& q : path)
        if (isCollision_self_tool(q.data()) < 1e-4f) return true;
      return false;
    }
    // The fence along the main axis of the flange's motion: a plane across it, or the wall of a
    // keep-in box on that axis.
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(u[i]) > std::fabs(u[axis])) axis = i;
    const float sense = u[axis] > 0 ? 1.0f : -1.0f;
    for (double ahead = 0.0; ahead < 0.6; ahead += 0.01) {
      const float wall = static_cast<float>(b[axis] + sense * ahead);
      fence_area_t area{};
      if (s.obstacle == Obstacle::Plane) {
        for (int p = 0; p < 3; ++p) {
          float* pt = &area.plane[3 * p];
          pt[0] = pt[1] = pt[2] = 0.0f;
          pt[axis] = wall;
          if (p > 0) pt[(axis + p) % 3] = 1.0f;
        }
        plane_ = {0, 0, 0};
        plane_[axis] = sense;
        plane_at_ = sense * wall;
        libalgo_set_fence_para(KA_FENCE_PLANE, 0, 0, q_, area);
      } else {
        const float box[6] = {-2.0f, 2.0f, -2.0f, 2.0f, -1.0f, 2.0f};
        std::copy(box, box + 6, area.cuboid);
        area.cuboid[2 * axis + (sense > 0 ? 1 : 0)] = wall;
        libalgo_set_fence_para(KA_FENCE_CUBOID, 0, 0, q_, area);
      }
      if (isCollision_fence_tool(q_) < 0.3f) continue;
      for (const auto& q : path)
        if (isCollision_fence_tool(q.data()) < 1e-4f) return true;
      return false;
    }
    return false;
  }

  // The loop stopped before contact, with the arm slow; the figures printed.
  void expect_stop(const Outcome& o) {
    const Scenario& s = GetParam();
    const int want = s.obstacle == Obstacle::Self ? 1 : 2;
    // Stopped by the supervisor, or crept to rest at the stop line first.
    EXPECT_TRUE(o.result == want || o.speed < 1e-4) << o.result;
    // Fences: from outside the slow-down zone at the speed limit. A tool sphere at the wrist
    // starts inside the joint-type slow-down zone (0.2 m at ratio 1) and runs slower.
    EXPECT_GT(o.start_clearance, s.obstacle == Obstacle::Self ? 0.04 : 0.29);
    EXPECT_GT(o.peak, s.obstacle == Obstacle::Self ? 0.15 : 0.9);
    EXPECT_LT(o.speed, 0.02);
    EXPECT_GT(o.clearance, 0.0);
    EXPECT_LT(o.clearance, 0.003);
    std::printf(
        "%-34s start %.3f m, peak %.2f of the limit; %s after %d periods: clearance %.4f m, "
        "speed %.5f of the limit, flange %.5f m/s\n",
        s.name, o.start_clearance, o.peak, o.result == want ? "stop" : "at rest", o.periods,
        o.clearance, o.speed, o.tcp_speed);
  }

  int dof_ = 6;
  kin_oracle::Dh dh_;
  float vel_[8]{}, acc_[8]{}, max_[8]{}, min_[8]{};
  tcp_config_t tcp_{};
  float period_ = 0.002f;
  float q_[8]{};
  int32_t line_sense_ = 1;  // the position jog's direction along the base x axis
  Vec plane_{0, 0, 0};      // outward normal of a plane fence, and its offset along it
  double plane_at_ = 0.0;
};

// Start postures: wrist bent towards the arm (six and seven joints), arm reaching out.
inline constexpr std::array<float, 7> kBent = {0.0f, -0.5f, 1.2f, 0.0f, -0.6f, 0.0f, 0.0f};
inline constexpr std::array<float, 7> kBent7 = {0.0f, -0.5f, 0.0f, 1.2f, 0.0f, -0.6f, 0.0f};
inline constexpr std::array<float, 7> kReach = {0.0f, -0.3f, 1.0f, 0.0f, 0.8f, 0.0f, 0.0f};
inline constexpr std::array<float, 7> kReach7 = {0.0f, -0.3f, 0.0f, 1.0f, 0.0f, 0.8f, 0.0f};
// The Velto arm with its upper arm rolled (joint 3): at 0 its chain is the Tarsa's mirrored
// (the same lengths in another convention), so the Tarsa's postures would give the Tarsa's
// figures whatever the seventh joint does.
inline constexpr std::array<float, 7> kBentRolled = {0.0f, -0.5f, 0.6f, 1.2f, 0.0f, -0.6f, 0.0f};
inline constexpr std::array<float, 7> kReachRolled = {0.0f, -0.3f, 0.6f, 1.0f, 0.0f, 0.8f, 0.0f};

// A test name of a scenario's name.
inline std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info) {
  std::string n = info.param.name;
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
}

}  // namespace loop_test
