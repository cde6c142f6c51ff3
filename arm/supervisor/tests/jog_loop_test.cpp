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

namespace {

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm(const Vec& a) {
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

class JogLoop : public ::testing::TestWithParam<Scenario> {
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

TEST_P(JogLoop, StopsBeforeContactSlowAndKeepsTheUsersRatio) {
  const Scenario& s = GetParam();
  ASSERT_TRUE(place_obstacle()) << "the path meets no obstacle";
  const Outcome o = run();
  if (HasFailure()) return;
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

constexpr std::array<float, 7> kBent = {0.0f, -0.5f, 1.2f, 0.0f, -0.6f, 0.0f, 0.0f};
constexpr std::array<float, 7> kBent7 = {0.0f, -0.5f, 0.0f, 1.2f, 0.0f, -0.6f, 0.0f};
constexpr std::array<float, 7> kReach = {0.0f, -0.3f, 1.0f, 0.0f, 0.8f, 0.0f, 0.0f};
constexpr std::array<float, 7> kReach7 = {0.0f, -0.3f, 0.0f, 1.0f, 0.0f, 0.8f, 0.0f};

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
                               Jog::Joint, 5, kBent7},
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
                               Jog::Joint, 0, kReach7},
                      Scenario{"quellb line along x into a plane", LIBALGO_MODEL_QUELL,
                               Obstacle::Plane, Jog::Line, 0, kReach},
                      Scenario{"short quellb line along x into a plane", LIBALGO_MODEL_QUELLB_SHORT,
                               Obstacle::Plane, Jog::Line, 0, kReach},
                      Scenario{"short quellb line along x into a box wall",
                               LIBALGO_MODEL_QUELLB_SHORT, Obstacle::Box, Jog::Line, 0, kReach},
                      Scenario{"quellb line along x into a box wall", LIBALGO_MODEL_QUELL,
                               Obstacle::Box, Jog::Line, 0, kReach}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::string n = info.param.name;
      for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return n;
    });

}  // namespace
