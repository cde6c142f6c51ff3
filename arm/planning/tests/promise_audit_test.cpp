// The motion promises, checked as a new user would meet them: a host loop written against the
// exported C functions only (queue, pre-planning, the per-cycle planner, resume, the jogs, the
// supervisor and the inverse kinematics from the last commanded joints), one call per control
// period, and a stream checker of this file's own in double precision: its own forward
// kinematics (a modified-DH chain built from the parameters the store reports), its own finite
// differences (the velocity vector, its change per period, each joint's speed and its change)
// and its own limits (the store's limits times the ratios the targets were queued with).
//
// Allowances: 5 % of one period's acceleration on every speed step (the set-points are single
// precision; the rounding of three positions near 0.5 m alone is about 2 % of it), 1 % on
// every speed, plus 2e-5 m/s (rad/s) absolute; 5e-7 m or 1e-6 rad against the direction of
// travel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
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

namespace {

using V3 = std::array<double, 3>;
using Q6 = std::array<float, 6>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kStepAllow = 0.05;   // of one period's acceleration
constexpr double kSpeedAllow = 0.01;  // of the speed limit
constexpr double kAbs = 2e-5;
// A step against the direction of travel counts as backwards beyond 5e-7 m (a few roundings of
// a single-precision position near 0.5 m) or 1e-6 rad.
constexpr double kBackAllow = 5e-7;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kScale = 4;
#else
constexpr int kScale = 1;
#endif
#else
constexpr int kScale = 1;
#endif

V3 sub(const V3& a, const V3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 add(const V3& a, const V3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
V3 scale(const V3& a, double s) {
  return {a[0] * s, a[1] * s, a[2] * s};
}
double dot(const V3& a, const V3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm(const V3& a) {
  return std::sqrt(dot(a, a));
}
V3 pos(const float* p) {
  return {p[0], p[1], p[2]};
}

// ---- the checker's own kinematics ----------------------------------------------------------

using M4 = std::array<double, 16>;
M4 mul(const M4& a, const M4& b) {
  M4 c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) c[4 * i + j] += a[4 * i + k] * b[4 * k + j];
  return c;
}
// One modified-DH link: twist and length before the joint, then its angle and offset along z.
M4 mdh(double alpha, double a, double theta, double d) {
  const double ca = std::cos(alpha), sa = std::sin(alpha), ct = std::cos(theta),
               st = std::sin(theta);
  return {ct, -st, 0, a, st * ca, ct * ca, -sa, -sa * d, st * sa, ct * sa, ca, ca * d, 0, 0, 0, 1};
}

struct Arm {
  dh_params_t dh{};
  int dof = 6;
  M4 flange(const float* q) const {
    M4 t{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < dof; ++i)
      t = mul(t, mdh(dh.alpha[i], dh.a[i], double(q[i]) + dh.offset[i], dh.d[i]));
    return t;
  }
  V3 tip(const float* q) const {
    const M4 t = flange(q);
    return {t[3], t[7], t[11]};
  }
};
// Unit quaternion (w, x, y, z) of a rotation matrix.
std::array<double, 4> quat_of(const M4& m) {
  const double tr = m[0] + m[5] + m[10];
  std::array<double, 4> q{};
  if (tr > 0) {
    const double s = 2 * std::sqrt(1 + tr);
    q = {s / 4, (m[9] - m[6]) / s, (m[2] - m[8]) / s, (m[4] - m[1]) / s};
  } else if (m[0] > m[5] && m[0] > m[10]) {
    const double s = 2 * std::sqrt(1 + m[0] - m[5] - m[10]);
    q = {(m[9] - m[6]) / s, s / 4, (m[1] + m[4]) / s, (m[2] + m[8]) / s};
  } else if (m[5] > m[10]) {
    const double s = 2 * std::sqrt(1 + m[5] - m[0] - m[10]);
    q = {(m[2] - m[8]) / s, (m[1] + m[4]) / s, s / 4, (m[6] + m[9]) / s};
  } else {
    const double s = 2 * std::sqrt(1 + m[10] - m[0] - m[5]);
    q = {(m[4] - m[1]) / s, (m[2] + m[8]) / s, (m[6] + m[9]) / s, s / 4};
  }
  return q;
}
// Half the rotation vector of b * conj(a): the rate the angular limits bound, as a vector.
V3 half_turn(const std::array<double, 4>& a, const std::array<double, 4>& b0) {
  std::array<double, 4> b = b0;
  if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0)
    for (double& x : b) x = -x;
  // r = b * conj(a)
  const double w = b[0] * a[0] + b[1] * a[1] + b[2] * a[2] + b[3] * a[3];
  const V3 v{-b[0] * a[1] + b[1] * a[0] - b[2] * a[3] + b[3] * a[2],
             -b[0] * a[2] + b[1] * a[3] + b[2] * a[0] - b[3] * a[1],
             -b[0] * a[3] - b[1] * a[2] + b[2] * a[1] + b[3] * a[0]};
  const double s = norm(v);
  if (s < 1e-15) return {0, 0, 0};
  return scale(v, std::atan2(s, w) / s);
}
std::array<double, 4> unit_quat(const float* q) {
  double n = 0;
  for (int i = 0; i < 4; ++i) n += double(q[i]) * q[i];
  n = std::sqrt(n);
  return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

// ---- limits and targets -------------------------------------------------------------------

struct Limits {
  double T = 0.002, v = 0, a = 0, w = 0, wa = 0;
  std::array<double, 8> qv{}, qa{}, qmax{}, qmin{};
  int dof = 6;
};

bool joint_kind(int32_t k) {
  return k == KA_SEGMENT_JOINT || k == KA_SEGMENT_JOINT_BLEND;
}

queue_point_t blank(int32_t kind, float blend = 0) {
  queue_point_t t{};
  t.move_type = kind;
  t.speed_ratio = 1;
  t.acc_ratio = 1;
  t.blend_ratio = blend;
  return t;
}

// What the host does at a period, besides running the planner.
struct Step {
  float user = -1;    // user ratio to set (negative: none)
  float safety = -1;  // supervisor ratio to set (negative: none)
  int hold = 0;       // periods the host stands (no planner call), then resumes
};
using Schedule = std::function<Step(int period, double speed)>;

struct RunOptions {
  int cap = 20000;
  float plan_ratio = 1;       // user ratio at pre-planning
  bool check_points = false;  // spline points passed within 1e-5 m
  bool supervise = false;     // call the supervisor first; stop on its stop code
  bool ik_jumps_fail = true;  // a joint jump in a Cartesian segment fails (else counted)
  double follow_lo = -1;      // tracking: ratio floor (see Run::speed_at_floor)
};

struct Result {
  std::string fault;
  int periods = 0;
  bool ended = false;
  double worst_step = 0;   // largest speed step over its allowance base (1 = one period's limit)
  double worst_speed = 0;  // largest speed over its limit
  double worst_turn = 0;   // largest turn-rate step over one period's angular acceleration
  double worst_point = 0;  // largest miss of a spline point, m
  int supervisor_stop = 0;
  int ik_jumps = 0;           // joint jumps of the host's inverse kinematics on a continuous pose
  int ik_misses = 0;          // periods whose pose the host's inverse kinematics did not reach
  double stop_clearance = 0;  // the library's clearance where the supervisor stopped, m
  double stop_speed = 0;
  V3 stop_tip{};  // the flange where it stopped, by the test's own chain      // speed in the
                  // period before the supervisor stop (m/s or rad/s)
  std::vector<double> speed;  // per period: Cartesian speed, or the fastest joint's over its limit
};

class PromiseAudit : public ::testing::Test {
 public:
  void SetUp() override { load(LIBALGO_MODEL_TARSA); }
  void TearDown() override {
    const int32_t off[3] = {0, 0, 0};
    set_safety_enable_mode(off);
    libalgo_clear_queue_point();
    libalgo_clear_trajectory_data();
    libalgo_set_global_real_time_speed(1);
    libalgo_set_safety_global_real_time_speed(1);
  }
  void load(int model) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(model, 0), 0);
    ASSERT_EQ(initialize_trajectory(), 1);
    libalgo_clear_queue_point();
    libalgo_clear_trajectory_data();
    libalgo_set_global_real_time_speed(1);
    libalgo_set_safety_global_real_time_speed(1);
    tcp_config_t tcp{};
    libalgo_get_tcp_config(&tcp);
    lim = {};
    lim.T = libalgo_get_control_loop_period();
    lim.v = tcp.lin_vel_max;
    lim.a = tcp.lin_acc_max;
    lim.w = tcp.ang_vel_max;
    lim.wa = tcp.ang_acc_max;
    float f[8];
    libalgo_get_joint_vel_maxlim(f);
    for (int i = 0; i < 8; ++i) lim.qv[i] = f[i];
    libalgo_get_joint_acc_maxlim(f);
    for (int i = 0; i < 8; ++i) lim.qa[i] = f[i];
    libalgo_get_jointlim_max(f);
    for (int i = 0; i < 8; ++i) lim.qmax[i] = f[i];
    libalgo_get_jointlim_min(f);
    for (int i = 0; i < 8; ++i) lim.qmin[i] = f[i];
    lim.dof = libalgo_get_rbt_dof();
    dh_value_t dh{};
    libalgo_get_dh_value(&dh);
    arm.dh = dh.param;
    arm.dof = lim.dof;
    // The chain must be the arm the planner drives.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    for (int k = 0; k < 20; ++k) {
      float q[8] = {};
      for (int j = 0; j < lim.dof; ++j) q[j] = u(rng);
      const pose_t p = forward_kinematics(q);
      const V3 x = arm.tip(q);
      ASSERT_LT(norm(sub(x, pos(p.position))), 2e-5) << "the test's chain is not the model";
    }
  }

  // ---- targets ----------------------------------------------------------------------------
  queue_point_t start(const Q6& q) const {
    queue_point_t s = blank(KA_MOVE_JOINT);
    std::copy(q.begin(), q.end(), s.joint);
    s.pose = forward_kinematics(s.joint);
    return s;
  }
  queue_point_t joint(const Q6& q, float blend = 0) const {
    queue_point_t t = blank(KA_MOVE_JOINT, blend);
    std::copy(q.begin(), q.end(), t.joint);
    t.pose = forward_kinematics(t.joint);
    return t;
  }
  static queue_point_t line(const V3& x, const float* quat, float blend = 0) {
    queue_point_t t = blank(KA_MOVE_LINE, blend);
    for (int i = 0; i < 3; ++i) t.pose.position[i] = float(x[i]);
    std::copy(quat, quat + 4, t.pose.quaternion);
    return t;
  }
  static queue_point_t spline(const V3& x, const float* quat) {
    queue_point_t t = line(x, quat);
    t.move_type = KA_MOVE_SPLINE;
    return t;
  }
  static queue_point_t circle(const V3& via, const V3& end, const float* quat, int loop = 0,
                              float blend = 0) {
    queue_point_t t = line(via, quat, blend);
    t.move_type = KA_MOVE_CIRCLE;
    for (int i = 0; i < 3; ++i) t.pose_end.position[i] = float(end[i]);
    std::copy(quat, quat + 4, t.pose_end.quaternion);
    t.loop = loop;
    return t;
  }

  // ---- the host loop and the stream checker -------------------------------------------------
  Result run(const std::vector<queue_point_t>& targets, const Schedule& schedule,
             const RunOptions& o = {}) {
    Result r;
    std::ostringstream f;
    libalgo_clear_queue_point();
    libalgo_set_global_real_time_speed(o.plan_ratio);
    libalgo_set_safety_global_real_time_speed(o.plan_ratio);
    for (const queue_point_t& t : targets)
      if (libalgo_add_queue_point(t) != 1) {
        r.fault = "queue refused a target";
        return r;
      }
    const pre_planning_result_t pre = Trajectory_Pre_Planning();
    if (pre.status != 0) {
      f << "pre-planning status " << int(pre.status);
      r.fault = f.str();
      return r;
    }
    float q[8] = {};
    std::copy(targets[0].joint, targets[0].joint + 7, q);
    V3 x = arm.tip(q);
    std::array<double, 4> quat = quat_of(arm.flange(q));
    V3 v{}, w{};
    std::array<double, 8> qvel{};
    V3 dir{};  // last significant step of the current segment (Cartesian)
    std::array<double, 8> qdir{};
    int32_t seg = 0, kind = 0;
    bool fresh = true;  // the next period starts from rest (start, resume)
    trajectory_plan_cmd_t last{};
    std::vector<V3> points;
    for (const queue_point_t& t : targets)
      if (t.move_type == KA_MOVE_SPLINE) points.push_back(pos(t.pose.position));
    std::vector<double> miss(points.size(), 1e9);
    const float user0 = o.plan_ratio;
    float user_now = user0;
    double speed_now = 0;
    int stale = 0;
    bool lost = false;  // the joints' speed of the last period is not known (a branch change)
    for (int n = 0; n < o.cap; ++n) {
      const Step s = schedule ? schedule(n, speed_now) : Step{};
      if (s.user >= 0) {
        libalgo_set_global_real_time_speed(s.user);
        user_now = s.user;
      }
      if (s.safety >= 0) libalgo_set_safety_global_real_time_speed(s.safety);
      if (s.hold > 0 && n > 0) {
        // The host stood at its last set-point for a while (no planner calls) and now
        // resumes: the arm starts from rest.
        Trajectory_continue(last);
        v = w = {};
        qvel = {};
        fresh = true;
      }
      if (o.supervise) {
        const int32_t stop = safety_speed_reduction(q);
        if (stop != 0) {
          r.supervisor_stop = stop;
          r.stop_speed = speed_now;
          r.stop_clearance = stop == KA_SUPERVISOR_SELF_COLLISION_STOP ? isCollision_self_tool(q)
                                                                       : isCollision_fence_tool(q);
          r.stop_tip = arm.tip(q);
          r.periods = n;
          if (std::fabs(libalgo_get_origin_real_time_speed() - user_now) > 1e-7)
            f << "the supervisor changed the user's ratio to "
              << libalgo_get_origin_real_time_speed();
          r.fault = f.str();
          return r;
        }
      }
      const trajectory_plan_cmd_t c = Trajectory_Planning(q);
      r.periods = n + 1;
      auto fail = [&]() -> std::ostringstream& {
        f << "period " << n << " segment " << c.point_number << " kind " << c.segment_type << ": ";
        return f;
      };
      if (c.error != 0) {
        fail() << "error " << c.error;
        break;
      }
      const bool new_seg = c.point_number != seg || c.segment_type != kind;
      // The host's joints: the joint set-point, or the inverse kinematics of the pose from the
      // last commanded joints.
      float qn[8] = {};
      std::copy(q, q + 8, qn);
      V3 xn{};
      std::array<double, 4> quatn{};
      const bool jk = joint_kind(c.segment_type);
      if (jk) {
        std::copy(c.joint, c.joint + lim.dof, qn);
        xn = arm.tip(qn);
        quatn = quat_of(arm.flange(qn));
      } else {
        pose_t p = c.pose;
        // Where the inverse kinematics finds no answer (a pose the random plans reach out of
        // the joints' windows) the host keeps its joints: the Cartesian stream is still checked,
        // the joints' jump test skips the next answer.
        if (inverse_kinematics(q, &p, qn, 0) != 0) {
          std::copy(q, q + 8, qn);
          ++r.ik_misses;
          stale = 2;
        }
        xn = pos(c.pose.position);
        quatn = unit_quat(c.pose.quaternion);
      }
      bool finite = true;
      for (int j = 0; j < lim.dof; ++j) finite = finite && std::isfinite(qn[j]);
      for (double e : xn) finite = finite && std::isfinite(e);
      if (!finite) {
        fail() << "a non-finite set-point";
        break;
      }
      const V3 step = sub(xn, x);
      const V3 vn = scale(step, 1 / lim.T);
      const V3 wn = scale(half_turn(quat, quatn), 1 / lim.T);
      std::array<double, 8> qvn{};
      for (int j = 0; j < lim.dof; ++j) qvn[j] = (double(qn[j]) - q[j]) / lim.T;
      // Jumps: a joint moving three times faster than its limit in a joint move, or by more
      // than 0.05 rad in one period of a Cartesian one (an inverse-kinematics branch change);
      // the tool moving three times faster than its limit in a Cartesian segment.
      if (stale > 0) --stale;
      for (int j = 0; j < lim.dof && stale == 0; ++j)
        if (std::fabs(qvn[j]) * lim.T > (jk ? 3 * lim.qv[j] * lim.T : 0.05)) {
          if (!jk && !o.ik_jumps_fail) {
            ++r.ik_jumps;
            lost = true;
            break;
          }
          fail() << "joint " << j << " jumps " << qvn[j] * lim.T << " rad";
          break;
        }
      if (!jk && norm(vn) > 3 * lim.v) fail() << "the tool jumps " << norm(step) << " m";
      if (!f.str().empty()) break;
      double vfast = 0;
      if (jk) {
        for (int j = 0; j < lim.dof; ++j) {
          const double over = std::fabs(qvn[j]) / lim.qv[j];
          vfast = std::max(vfast, over);
          r.worst_speed = std::max(r.worst_speed, over);
          const double dv = lost ? 0 : std::fabs(qvn[j] - qvel[j]) / (lim.qa[j] * lim.T);
          r.worst_step = std::max(r.worst_step, dv);
          if (std::fabs(qvn[j]) > lim.qv[j] * (1 + kSpeedAllow) + kAbs)
            fail() << "joint " << j << " speed " << qvn[j] << " above " << lim.qv[j];
          else if (dv > 1 + kStepAllow + kAbs / (lim.qa[j] * lim.T))
            fail() << "joint " << j << " speed step " << qvn[j] - qvel[j] << " (" << dv
                   << " periods' acceleration, from " << qvel[j] << ")";
          if (!f.str().empty()) break;
        }
        // Backwards: the joint velocity reversing within a segment.
        double sd = 0, nd = 0, ns = 0;
        for (int j = 0; j < lim.dof; ++j) {
          sd += qvn[j] * lim.T * qdir[j];
          nd += qdir[j] * qdir[j];
          ns += qvn[j] * qvn[j] * lim.T * lim.T;
        }
        if (!new_seg && !fresh && nd > 0 && sd / std::sqrt(nd) < -1e-6)
          fail() << "steps back " << sd / std::sqrt(nd) << " rad";
        if (new_seg) qdir = {};
        if (std::sqrt(ns) > 1e-6)
          for (int j = 0; j < lim.dof; ++j) qdir[j] = qvn[j] * lim.T;
        speed_now = vfast;
      } else {
        const double sp = norm(vn);
        r.worst_speed = std::max(r.worst_speed, sp / lim.v);
        // Out of a joint move the tool's speed is the joint move's, bounded in joint space: the
        // handover's step is the joints' (the Cartesian segment's first step by the inverse
        // kinematics against the joint move's last).
        const bool handover = joint_kind(kind) && !fresh;
        const double dv = handover ? 0 : norm(sub(vn, v)) / (lim.a * lim.T);
        r.worst_step = std::max(r.worst_step, dv);
        const double wsp = norm(wn), dw = handover ? 0 : norm(sub(wn, w)) / (lim.wa * lim.T);
        r.worst_turn = std::max(r.worst_turn, dw);
        if (handover && !lost)
          for (int j = 0; j < lim.dof; ++j)
            if (std::fabs(qvn[j] - qvel[j]) > lim.qa[j] * lim.T * (1 + kStepAllow) + kAbs) {
              fail() << "joint " << j << " speed step " << qvn[j] - qvel[j]
                     << " out of a joint move";
              break;
            }
        if (!f.str().empty()) break;
        if (sp > lim.v * (1 + kSpeedAllow) + kAbs)
          fail() << "tool speed " << sp << " above " << lim.v;
        else if (dv > 1 + kStepAllow + kAbs / (lim.a * lim.T))
          fail() << "tool velocity step " << norm(sub(vn, v)) << " (" << dv
                 << " periods' acceleration; speed " << norm(v) << " -> " << sp << ")";
        else if (wsp > lim.w * (1 + kSpeedAllow) + kAbs)
          fail() << "turn rate " << wsp << " above " << lim.w;
        else if (dw > 1 + kStepAllow + kAbs / (lim.wa * lim.T))
          fail() << "turn rate step " << norm(sub(wn, w)) << " (" << dw
                 << " periods' acceleration)";
        if (!f.str().empty()) break;
        if (!new_seg && !fresh && norm(dir) > 0 && dot(step, dir) / norm(dir) < -kBackAllow)
          fail() << "steps back " << dot(step, dir) / norm(dir) << " m";
        if (!f.str().empty()) break;
        if (new_seg) dir = {};
        if (norm(step) > 1e-7) dir = step;
        speed_now = sp;
        for (size_t k = 0; k < points.size(); ++k) {
          // Distance of the point from this period's chord.
          const V3 d = sub(points[k], x);
          const double l2 = dot(step, step);
          const double t = l2 > 0 ? std::clamp(dot(d, step) / l2, 0.0, 1.0) : 0.0;
          miss[k] = std::min(miss[k], norm(sub(d, scale(step, t))));
        }
      }
      r.speed.push_back(speed_now);
      if (jk) lost = false;
      v = vn;
      w = wn;
      qvel = qvn;
      x = xn;
      quat = quatn;
      std::copy(qn, qn + 8, q);
      seg = c.point_number;
      kind = c.segment_type;
      fresh = false;
      last = c;
      if (c.status == 2) {
        r.ended = true;
        const queue_point_t& t = targets.back();
        if (t.move_type == KA_MOVE_JOINT) {
          for (int j = 0; j < lim.dof; ++j)
            if (std::fabs(double(q[j]) - t.joint[j]) > 1e-5)
              fail() << "ends with joint " << j << " at " << q[j] << " not " << t.joint[j];
        } else {
          const float* goal = t.move_type == KA_MOVE_CIRCLE ? t.pose_end.position : t.pose.position;
          if (norm(sub(x, pos(goal))) > 1e-5)
            fail() << "ends " << norm(sub(x, pos(goal))) << " m from its target";
        }
        if (Trajectory_Planning(q).status != 2 || libalgo_get_trajectory_point_number() != 0)
          fail() << "the plan is not cleared at its end";
        break;
      }
    }
    if (!r.ended && f.str().empty())
      f << "did not end within " << o.cap << " periods (segment "
        << libalgo_get_trajectory_point_number() << " kind " << kind << ", speed " << speed_now
        << ")";
    if (o.check_points)
      for (size_t k = 0; k < points.size(); ++k) {
        r.worst_point = std::max(r.worst_point, miss[k]);
        if (miss[k] > 1e-5 && f.str().empty())
          f << "passes spline point " << k << " at " << miss[k] << " m";
      }
    r.fault = f.str();
    libalgo_clear_trajectory_data();
    libalgo_set_global_real_time_speed(1);
    libalgo_set_safety_global_real_time_speed(1);
    return r;
  }

  Limits lim;
  Arm arm;
};

// ---- plans -----------------------------------------------------------------------------------

constexpr Q6 kHome{0.2f, -0.4f, -1.2f, 0.1f, 1.0f, 0.0f};

struct Named {
  std::string name;
  std::vector<queue_point_t> targets;
};

std::string report(const std::string& name, const Result& r) {
  std::ostringstream o;
  o << name << ": " << (r.fault.empty() ? "ok" : r.fault) << " (periods " << r.periods
    << ", worst step " << r.worst_step << " of a period's acceleration, worst speed "
    << r.worst_speed << " of the limit)";
  return o.str();
}

// Seeded random mixed plans: lines, joint moves, circles, spline runs, blended corners.
class RandomPlans {
 public:
  RandomPlans(PromiseAudit* a, uint32_t seed) : rng_(seed) { (void)a; }
  template <class F>
  std::vector<queue_point_t> make(const F& fx, int count) {
    std::vector<queue_point_t> t{fx.start(kHome)};
    const V3 x0 = pos(t[0].pose.position);
    float q0[4];
    std::copy(t[0].pose.quaternion, t[0].pose.quaternion + 4, q0);
    auto around = [&]() { return add(x0, {u(-0.08, 0.08), u(-0.08, 0.08), u(-0.05, 0.05)}); };
    auto blend = [&]() {
      const double b[5] = {0, 0, 0.3, 0.7, 1.0};
      return float(b[int(u(0, 4.999))]);
    };
    for (int k = 0; k < count; ++k) {
      const int kind = int(u(0, 3.999));
      if (kind == 0) {
        t.push_back(fx.line(around(), q0, blend()));
      } else if (kind == 1) {
        Q6 q = kHome;
        for (float& e : q) e += float(u(-0.25, 0.25));
        t.push_back(fx.joint(q, blend()));
      } else if (kind == 2) {
        // A circle through two points off the chord.
        const V3 a = pos(t.back().move_type == KA_MOVE_CIRCLE ? t.back().pose_end.position
                                                              : t.back().pose.position);
        const V3 e = around();
        V3 mid = scale(add(a, e), 0.5);
        mid = add(mid, {u(-0.04, 0.04), u(-0.04, 0.04), u(-0.02, 0.02)});
        if (norm(sub(e, a)) < 0.01) continue;
        t.push_back(fx.circle(mid, e, q0, 0, blend()));
      } else {
        const int m = 3 + int(u(0, 5.999));
        V3 p = around();
        for (int i = 0; i < m; ++i) {
          t.push_back(fx.spline(p, q0));
          p = add(p, {u(-0.03, 0.03), u(-0.03, 0.03), u(-0.02, 0.02)});
        }
      }
    }
    return t;
  }

 private:
  double u(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  std::mt19937 rng_;
};

}  // namespace

// ---- each plan alone, at full ratio -----------------------------------------------------------

TEST_F(PromiseAudit, CataloguePlansStayWithinTheirLimits) {
  const queue_point_t s = start(kHome);
  const V3 x0 = pos(s.pose.position);
  const float* q0 = s.pose.quaternion;
  // Towards the base (the home pose's tool is 0.39 m out): clear of a stretched elbow.
  auto at = [&](double dx, double dy, double dz) { return add(x0, {-dx, dy, dz}); };
  std::vector<Named> plans;
  plans.push_back({"three blended circles, the last a full turn",
                   {s, circle(at(0.03, 0.03, 0), at(0.06, 0, 0), q0, 0, 0.5f),
                    circle(at(0.09, -0.03, 0), at(0.12, 0, 0), q0, 0, 0.5f),
                    circle(at(0.15, 0.03, 0), at(0.18, 0, 0), q0, 1)}});
  for (float b : {0.7f, 0.8f, 0.9f, 1.0f}) {
    std::ostringstream n;
    n << "S-bend of two 2 cm circles at blend " << b;
    plans.push_back({n.str(),
                     {s, circle(at(0.02, 0.02, 0), at(0.04, 0, 0), q0, 0, b),
                      circle(at(0.06, -0.02, 0), at(0.08, 0, 0), q0)}});
  }
  plans.push_back({"a 5 mm circle", {s, circle(at(0.005, 0.005, 0), at(0.005, -0.005, 0), q0)}});
  const double c5 = std::cos(5 * kPi / 180), s5 = std::sin(5 * kPi / 180);
  plans.push_back({"a 5 degree line-line corner",
                   {s, line(at(0.1, 0, 0), q0), line(at(0.1 + 0.1 * c5, 0.1 * s5, 0), q0)}});
  const double c8 = std::cos(8 * kPi / 180), s8 = std::sin(8 * kPi / 180);
  // The half circle ends heading -y with its centre at -x: the line turns by 8 degrees
  // towards the inside, then towards the outside.
  for (double side : {-1.0, 1.0})
    plans.push_back({side < 0 ? "an 8 degree circle-to-line corner, inwards"
                              : "an 8 degree circle-to-line corner, outwards",
                     {s, circle(at(0.03, 0.03, 0), at(0.06, 0, 0), q0),
                      line(at(0.06 + side * 0.08 * s8, -0.08 * c8, 0), q0)}});
  {
    std::vector<queue_point_t> t{s};
    for (int i = 1; i <= 20; ++i)
      t.push_back(spline(at(0.01 * i, 0.02 * std::sin(0.5 * i), 0), q0));
    plans.push_back({"a smooth 20-point spline wave", t});
  }
  {
    std::vector<queue_point_t> t{s};
    for (int i = 1; i <= 12; ++i) t.push_back(spline(at(0.012 * i, i % 2 ? 0.012 : -0.012, 0), q0));
    plans.push_back({"a spline zig-zag", t});
  }
  {
    std::vector<queue_point_t> t{s};
    for (int i = 1; i <= 8; ++i)
      t.push_back(line(at(0.025 * i, i % 2 ? 0.02 : -0.02, 0), q0, 0.6f));
    t.back().blend_ratio = 0;
    plans.push_back({"a blended zig-zag of lines", t});
  }
  {
    Q6 a = kHome, b = kHome, c = kHome;
    a[0] += 1.0f;
    b[0] += 2.0f;
    b[1] += 0.3f;
    c[0] += 1.0f;
    plans.push_back({"overlapping joint moves, one direction", {s, joint(a, 1.0f), joint(b)}});
    plans.push_back({"overlapping joint moves, a reversal", {s, joint(b, 1.0f), joint(c)}});
    Q6 d = kHome;
    d[0] += 0.5f;
    d[3] += 1.0f;
    d[5] += 1.0f;
    plans.push_back(
        {"overlapping joint moves, three", {s, joint(a, 1.0f), joint(d, 1.0f), joint(b)}});
  }
  {
    Q6 j = kHome;
    j[0] -= 0.3f;
    j[2] += 0.2f;
    plans.push_back(
        {"line, circle, joint, spline, blended",
         {s, line(at(0.05, 0, 0), q0, 0.5f), circle(at(0.08, 0.03, 0), at(0.11, 0, 0), q0, 0, 0.5f),
          line(at(0.11, -0.05, 0.02), q0, 0.5f), joint(j, 0.5f), line(at(0, 0.02, 0), q0),
          spline(at(0.02, 0.04, 0), q0), spline(at(0.04, 0.03, 0.01), q0),
          spline(at(0.06, 0.05, 0), q0)}});
  }
  for (const Named& p : plans) {
    const Result r = run(p.targets, nullptr);
    std::printf("%s\n", report(p.name, r).c_str());
    EXPECT_TRUE(r.fault.empty()) << report(p.name, r);
  }
}

// Spline runs pass through every one of their points (run slowly, so that one period's chord
// lies within 1e-7 m of the curve).
TEST_F(PromiseAudit, SplineRunsPassTheirPoints) {
  const queue_point_t s = start(kHome);
  const V3 x0 = pos(s.pose.position);
  const float* q0 = s.pose.quaternion;
  auto at = [&](double dx, double dy, double dz) { return add(x0, {-dx, dy, dz}); };
  std::vector<Named> runs;
  {
    std::vector<queue_point_t> t{s};
    for (int i = 1; i <= 20; ++i)
      t.push_back(spline(at(0.01 * i, 0.02 * std::sin(0.5 * i), 0), q0));
    runs.push_back({"20-point wave", t});
  }
  {
    std::vector<queue_point_t> t{s};
    for (int i = 1; i <= 12; ++i) t.push_back(spline(at(0.012 * i, i % 2 ? 0.012 : -0.012, 0), q0));
    runs.push_back({"12-point zig-zag", t});
  }
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.02, 0.02);
  for (int k = 0; k < 6 / std::min(kScale, 2); ++k) {
    std::vector<queue_point_t> t{s};
    const int n = 8 + 2 * k;
    for (int i = 1; i <= n; ++i) t.push_back(spline(at(0.012 * i, u(rng), u(rng) / 2), q0));
    runs.push_back({std::to_string(n) + "-point random run", t});
  }
  for (const Named& p : runs) {
    RunOptions o;
    o.plan_ratio = 0.1f;
    o.check_points = true;
    o.cap = 60000;
    const Result r = run(p.targets, nullptr, o);
    std::printf("%s: worst point miss %g m\n", report(p.name, r).c_str(), r.worst_point);
    EXPECT_TRUE(r.fault.empty()) << report(p.name, r);
  }
}

// A lowering of the ratio is followed at the acceleration limit from its first period: from
// cruise at 0.8, the ratio in force lowered by a fixed step every period down to 0.1; when it
// reaches 0.1 the speed is what an acceleration-limited follower reaches (within 3 % of the
// limit and two periods' acceleration), and the motion then ends.
TEST_F(PromiseAudit, LoweringsAreFollowedAtTheAccelerationLimit) {
  struct Row {
    const char* what;
    int kind;  // 0 joint jog, 1 planned joint move, 2 planned line, 3 position jog
  };
  const Row rows[] = {
      {"joint jog", 0}, {"planned joint move", 1}, {"planned line", 2}, {"position jog", 3}};
  for (const Row& row : rows)
    for (double dr : {0.002, 0.005, 0.01, 0.02, 0.05, 0.1}) {
      if (row.kind == 2 && dr < 0.005) continue;  // too long a line for the arm's reach
      const bool cartesian = row.kind == 2 || row.kind == 3;
      const double vmax = cartesian ? lim.v : lim.qv[0];
      const double acc = (cartesian ? lim.a : lim.qa[0]) * lim.T / vmax;  // per period
      int n0 = -1, nf = -1;
      double follower = 0.8, at_floor = -1;
      float ratio = 0.8f;
      std::vector<double> ratios;
      auto lower = [&](int n, double speed) {
        // Cruise first, then the lowering; back to 0.8 long after the floor.
        Step st;
        const double rel = row.kind == 1 ? speed : speed / vmax;
        if (n0 < 0 && rel > 0.8 - 3e-3) n0 = n;
        if (n0 >= 0 && nf < 0) {
          ratio = float(std::max(0.1, 0.8 - dr * (n - n0 + 1)));
          st.safety = ratio;
          if (ratio <= 0.1f + 1e-6f) nf = n;
        }
        if (nf >= 0 && n == nf + 200) st.safety = 0.8f;
        ratios.push_back(st.safety >= 0 ? st.safety : (ratios.empty() ? 0.8 : ratios.back()));
        return st;
      };
      std::string fault;
      std::vector<double> speed;
      if (row.kind == 0) {
        // The jog's own loop: joint 0 from -2.5 rad upwards.
        libalgo_set_real_time_speed_teach_joint(0.8f);
        libalgo_set_safety_real_time_speed_teach_joint(0.8f);
        float a = -2.5f, sp = 0, prev_v = 0;
        initialize_one_joint_press_the_button(a);
        double sv = 0;
        for (int n = 0; n < 4000; ++n) {
          const Step st = lower(n, sv);
          if (st.safety >= 0) libalgo_set_safety_real_time_speed_teach_joint(st.safety);
          float out = a;
          const int rc = one_joint_press_the_button(0, 1, 0, &sp, &out);
          const double v = (double(out) - a) / lim.T;
          if (v < -1e-6 / lim.T) fault = "steps back at period " + std::to_string(n);
          if (std::fabs(v - prev_v) > lim.qa[0] * lim.T * (1 + kStepAllow) + kAbs)
            fault = "speed step " + std::to_string(v - prev_v) + " at period " + std::to_string(n);
          if (std::fabs(v) > lim.qv[0] * (1 + kSpeedAllow))
            fault = "speed " + std::to_string(v) + " at period " + std::to_string(n);
          sv = v;
          speed.push_back(v);
          prev_v = float(v);
          a = out;
          if (rc == 2 && fault.empty()) fault = "ended";
          if (!fault.empty()) break;
        }
        fault = fault == "ended" ? "" : fault.empty() ? "the jog did not end" : fault;
      } else if (row.kind == 3) {
        // The position jog's own loop: along -y of the base, released late after the floor.
        libalgo_set_real_time_speed_teach_pos(0.8f);
        libalgo_set_safety_real_time_speed_teach_pos(0.8f);
        pose_t p = start(kHome).pose;
        initialize_teach_position(p);
        const int32_t dir[3] = {0, -1, 0};
        float sp = 0;
        V3 prev_v{}, x = pos(p.position);
        double sv = 0;
        for (int n = 0; n < 6000; ++n) {
          const Step st = lower(n, sv);
          if (st.safety >= 0) libalgo_set_safety_real_time_speed_teach_pos(st.safety);
          const int32_t command = nf >= 0 && n > nf + 300 ? 1 : 0;
          const int rc = teach_position_press_the_button(dir, command, &sp, &p);
          const V3 xn = pos(p.position);
          const V3 v = scale(sub(xn, x), 1 / lim.T);
          if (v[1] > 1e-6 / lim.T) fault = "steps back at period " + std::to_string(n);
          if (norm(sub(v, prev_v)) > lim.a * lim.T * (1 + kStepAllow) + kAbs)
            fault = "velocity step " + std::to_string(norm(sub(v, prev_v))) + " at period " +
                    std::to_string(n);
          if (norm(v) > lim.v * (1 + kSpeedAllow))
            fault = "speed " + std::to_string(norm(v)) + " at period " + std::to_string(n);
          sv = norm(v);
          speed.push_back(sv);
          prev_v = v;
          x = xn;
          if (rc == 2 && fault.empty()) fault = "ended";
          if (!fault.empty()) break;
        }
        fault = fault == "ended" ? "" : fault.empty() ? "the jog did not end" : fault;
      } else {
        const queue_point_t s = start(kHome);
        std::vector<queue_point_t> t{s};
        if (row.kind == 1) {
          Q6 q = kHome;
          q[0] = 2.8f;
          t[0] = start({-2.8f, kHome[1], kHome[2], kHome[3], kHome[4], kHome[5]});
          t.push_back(joint(q));
        } else {
          t.push_back(line(add(pos(s.pose.position), {-0.2, -0.12, 0.1}), s.pose.quaternion));
        }
        RunOptions o;
        o.plan_ratio = 0.8f;
        const Result r = run(t, lower, o);
        fault = r.fault;
        speed = r.speed;
        if (row.kind == 1)
          for (double& e : speed) e *= vmax;  // the fastest joint over its limit
      }
      ASSERT_GE(n0, 0) << row.what << ": never cruised at 0.8 (" << fault << ")";
      ASSERT_GE(nf, 0) << row.what << ": the lowering never reached its floor";
      for (int n = n0; n <= nf; ++n) follower = std::max(double(ratios[n]), follower - acc);
      at_floor = std::fabs(speed[nf]) / vmax;
      std::printf("%s, lowered by %g a period: %.3f of the limit at the floor, follower %.3f%s%s\n",
                  row.what, dr, at_floor, follower, fault.empty() ? "" : "; ", fault.c_str());
      EXPECT_LE(at_floor, follower + 0.03 + 2 * acc) << row.what << " lowered by " << dr;
      EXPECT_TRUE(fault.empty()) << row.what << " lowered by " << dr << ": " << fault;
    }
}

// Ratio 0 at period 250 and 1 at period 850 on two joint moves (and on two lines): the plan
// stands, then ends.
TEST_F(PromiseAudit, RatioZeroThenOneEnds) {
  const queue_point_t s = start(kHome);
  Q6 a = kHome, b = kHome;
  a[0] += 0.6f;
  a[2] += 0.3f;
  b[0] -= 0.2f;
  b[4] -= 0.4f;
  const V3 x0 = pos(s.pose.position);
  const std::vector<Named> plans = {{"two joint moves", {s, joint(a), joint(b)}},
                                    {"two blended joint moves", {s, joint(a, 0.5f), joint(b)}},
                                    {"two lines",
                                     {s, line(add(x0, {-0.05, 0.03, 0}), s.pose.quaternion),
                                      line(add(x0, {-0.1, 0, 0.02}), s.pose.quaternion)}}};
  for (const Named& p : plans)
    for (float zero : {0.0f, 1e-9f, 0.001f}) {
      auto sched = [&](int n, double) {
        Step st;
        if (n == 250) st.user = zero;
        if (n == 850) st.user = 1.0f;
        return st;
      };
      RunOptions o;
      o.cap = 850 + 20000;
      const Result r = run(p.targets, sched, o);
      EXPECT_TRUE(r.fault.empty()) << "ratio " << zero << ": " << report(p.name, r);
    }
}

// A brake by ratio 0, a hold and Trajectory_continue at many points of two blended joint moves,
// then a lowering inside the joint move after the stop, and a raise: within the joint limits,
// and the plan ends.
TEST_F(PromiseAudit, BrakeHoldContinueEnds) {
  const queue_point_t s = start(kHome);
  Q6 a = kHome, b = kHome;
  a[0] += 1.0f;
  a[3] += 0.8f;
  b[0] -= 0.3f;
  const std::vector<queue_point_t> joints{s, joint(a, 0.5f), joint(b)};
  const Named plans[] = {{"joint moves", joints}};
  for (const Named& p : plans)
    for (int k = 20; k < 1400; k += 37 * kScale) {
      bool braking = false, resumed = false;
      int lowered = -1;
      auto sched = [&](int n, double speed) {
        Step st;
        if (n == k) {
          st.user = 0;
          braking = true;
        } else if (braking && !resumed && (speed < 1e-6 || n > k + 400)) {
          st.user = 1;
          st.hold = 1;
          resumed = true;
          lowered = n + 60;
        }
        if (n == lowered) st.safety = 0.4f;
        if (lowered > 0 && n == lowered + 150) st.safety = 1.0f;
        return st;
      };
      const Result r = run(p.targets, sched);
      EXPECT_TRUE(r.fault.empty()) << "brake at " << k << ": " << report(p.name, r);
    }
}

// Plans a brake by ratio 0 is tried on: a blended zig-zag whose corners are arc blends, two
// circles, blended and plain joint moves, a joint move into a line, a joint move, a line and a
// joint move with blended corners, a spline run.
struct StopPlans {
  std::vector<queue_point_t> zigzag, circles, joints, joint_moves, joint_line, transitions,
      spline_run;
  explicit StopPlans(const PromiseAudit& fx, const queue_point_t& s) {
    const V3 x0 = pos(s.pose.position);
    const float* q0 = s.pose.quaternion;
    zigzag = {s};
    for (int i = 1; i <= 8; ++i)
      zigzag.push_back(
          fx.line(add(x0, {-0.025 * i, i % 2 != 0 ? 0.02 : -0.02, 0}), q0, i < 8 ? 0.6f : 0.0f));
    circles = {s, fx.circle(add(x0, {-0.04, 0.04, 0}), add(x0, {-0.08, 0, 0}), q0),
               fx.circle(add(x0, {-0.04, -0.04, 0}), x0, q0)};
    Q6 a = kHome, b = kHome;
    a[0] += 0.6f;
    a[2] += 0.3f;
    b[0] -= 0.2f;
    b[4] -= 0.4f;
    joints = {s, fx.joint(a, 0.5f), fx.joint(b)};
    joint_moves = {s, fx.joint(a), fx.joint(b), fx.joint(kHome)};
    joint_line = {s, fx.joint(a), fx.line(add(x0, {-0.05, 0.03, 0}), q0)};
    transitions = {s, fx.joint(a, 0.5f), fx.line(add(x0, {-0.05, 0.03, 0}), q0, 0.5f), fx.joint(b)};
    spline_run = {s};
    for (int i = 1; i <= 5; ++i)
      spline_run.push_back(
          fx.spline(add(x0, {-0.02 * i, i % 2 != 0 ? 0.015 : -0.01, 0.005 * i}), q0));
  }
};

// What the host does once the arm stood after a brake by ratio 0, counted from that period.
enum class Resume {
  RaiseAndContinue,     // ratio 1, then Trajectory_continue, in the same period
  ContinueThenRaise,    // Trajectory_continue at ratio 0, ratio 1 ten periods later
  RaiseOnly,            // ratio 1, no Trajectory_continue
  RaiseThenContinue,    // ratio 1, Trajectory_continue in the next period
  PartRaiseAndContinue  // ratio 0.3 and Trajectory_continue together, 1 five periods later
};

// The host's schedule: ratio 0 at period brake, then the resume once the arm stands (its speed
// below 1e-6 of the limit, or 400 periods on: a joint move planned at a crawl keeps moving at
// a millionth of its limit).
Schedule stop_and_resume(int brake, Resume how, bool* stood) {
  auto at = std::make_shared<int>(-1);
  *stood = false;
  return [=](int n, double speed) {
    Step st;
    if (n == brake) st.user = 0;
    if (n > brake && *at < 0 && (speed < 1e-6 || n > brake + 400)) {
      *at = n;
      *stood = true;
    }
    const int k = *at < 0 ? -1 : n - *at;
    switch (how) {
      case Resume::RaiseAndContinue:
        if (k == 0) st.user = 1, st.hold = 1;
        break;
      case Resume::ContinueThenRaise:
        if (k == 0) st.hold = 1;
        if (k == 10) st.user = 1;
        break;
      case Resume::RaiseOnly:
        if (k == 0) st.user = 1;
        break;
      case Resume::RaiseThenContinue:
        if (k == 0) st.user = 1;
        if (k == 1) st.hold = 1;
        break;
      case Resume::PartRaiseAndContinue:
        if (k == 0) st.user = 0.3f, st.hold = 1;
        if (k == 5) st.user = 1;
        break;
    }
    return st;
  };
}

// A brake by ratio 0 until the arm stands, then in one period the ratio back to 1 and
// Trajectory_continue before the planner runs: a blended zig-zag braked inside its arc blends
// (the resumed arc kept the crawl it was begun at), two circles braked inside the second, and a
// line, joint moves (the last one's end speed written at the crawl and scaled up by the raise)
// and a spline run braked midway. Each plan ends on its target within the limits.
TEST_F(PromiseAudit, BrakeThenRaiseAndContinueInOnePeriodEnds) {
  const queue_point_t s = start(kHome);
  const V3 x0 = pos(s.pose.position);
  const StopPlans plans(*this, s);
  struct Case {
    const char* what;
    std::vector<queue_point_t> targets;
    int brake;
  };
  const Case cases[] = {{"zig-zag", plans.zigzag, 279},
                        {"zig-zag", plans.zigzag, 612},
                        {"zig-zag", plans.zigzag, 945},
                        {"zig-zag", plans.zigzag, 1093},
                        {"two circles", plans.circles, 612},
                        {"a line", {s, line(add(x0, {-0.1, 0.03, 0.02}), s.pose.quaternion)}, 150},
                        {"a joint move", {s, plans.joints[1]}, 200},
                        {"blended joint moves", plans.joints, 290},
                        {"a spline run", plans.spline_run, 150}};
  for (const Case& c : cases) {
    bool stood = false;
    RunOptions o;
    o.cap = c.brake + 6000;
    const Result r = run(c.targets, stop_and_resume(c.brake, Resume::RaiseAndContinue, &stood), o);
    EXPECT_TRUE(stood) << c.what << " braked at " << c.brake << " never stood";
    EXPECT_TRUE(r.ended && r.fault.empty()) << "brake at " << c.brake << ": " << report(c.what, r);
  }
}

// Every order of the ratio's return and Trajectory_continue after a brake by ratio 0, braked at
// periods spread over each plan: each ends on its target within the limits.
TEST_F(PromiseAudit, EveryResumeOrderAfterAStopEnds) {
  const queue_point_t s = start(kHome);
  const StopPlans p(*this, s);
  const Named plans[] = {{"zig-zag", p.zigzag},
                         {"two circles", p.circles},
                         {"blended joint moves", p.joints},
                         {"joint moves", p.joint_moves},
                         {"a joint move and a line", p.joint_line},
                         {"blended joint move, line, joint move", p.transitions},
                         {"a spline run", p.spline_run}};
  const Resume orders[] = {Resume::RaiseAndContinue, Resume::ContinueThenRaise, Resume::RaiseOnly,
                           Resume::RaiseThenContinue, Resume::PartRaiseAndContinue};
  int faults = 0;
  for (const Named& plan : plans)
    for (const Resume how : orders)
      for (int k = 10; k < 1500 && faults < 10; k += 29 * kScale) {
        bool stood = false;
        RunOptions o;
        o.cap = k + 8000;
        const Result r = run(plan.targets, stop_and_resume(k, how, &stood), o);
        if (r.ended && r.fault.empty()) continue;
        ++faults;
        ADD_FAILURE() << "resume order " << int(how) << ", brake at " << k << ": "
                      << report(plan.name, r);
      }
}

// A blended joint move after a line whose queued joints are the other wrist branch of the pose
// the host tracked: the move starts from the host's joints, blended or not.
TEST_F(PromiseAudit, JointMoveStartsFromTheHostsJoints) {
  const queue_point_t s = start(kHome);
  const V3 x0 = pos(s.pose.position);
  queue_point_t l = line(add(x0, {-0.06, 0.02, 0}), s.pose.quaternion, 0.5f);
  float qh[8] = {};
  std::copy(kHome.begin(), kHome.end(), qh);
  const ikine_all_result_t all = inverse_kinematics_all(qh, &l.pose, 0);
  ASSERT_GT(all.count, 1);
  int row = -1;
  for (int i = 0; i < all.count; ++i) {
    // The other wrist: joint 5 of the other sign, the arm and elbow as the host's.
    const float* r = all.q_solve[i];
    if (std::fabs(r[0] - kHome[0]) < 0.3 && std::fabs(r[2] - kHome[2]) < 0.5 &&
        r[4] * kHome[4] < 0 && ikine_check_joint_position_limit(r) == 0)
      row = i;
  }
  ASSERT_GE(row, 0) << "no other wrist branch within the limits";
  std::copy(all.q_solve[row], all.q_solve[row] + 6, l.joint);
  Q6 j = kHome;
  j[0] -= 0.4f;
  j[1] += 0.2f;
  for (float blend : {0.0f, 0.5f}) {
    l.blend_ratio = blend;
    const Result r = run({s, l, joint(j)}, nullptr);
    EXPECT_TRUE(r.fault.empty()) << "blend " << blend << ": " << report("other branch", r);
  }
}

// Closed loops of the supervisor with planned joint moves and lines at full speed into a plane
// fence, a keep-out box and the arm itself: the supervisor stops the arm before contact, slow,
// with the user's ratio unchanged, and the set-points keep their limits while it slows them.
TEST_F(PromiseAudit, SupervisedMovesStopBeforeContact) {
  const queue_point_t s = start(kHome);
  const V3 x0 = pos(s.pose.position);
  float q[8] = {};
  std::copy(kHome.begin(), kHome.end(), q);
  const int32_t on[3] = {1, 1, 0};
  struct Case {
    const char* what;
    int fence;  // 0 none (self-collision), 1 plane, 2 keep-out box
    bool joint_move;
  };
  const Case cases[] = {{"line into a plane fence", 1, false},
                        {"joint move into a plane fence", 1, true},
                        {"line into a keep-out box", 2, false},
                        {"joint move into a keep-out box", 2, true},
                        {"joint move into the arm itself", 0, true}};
  const double wall = x0[1] - 0.2;  // the plane y = wall, or the box's near face
  for (const Case& c : cases) {
    fence_area_t area{};
    const float w = float(wall);
    if (c.fence == 1) {
      const float p[9] = {0, w, 0, 1, w, 0, 0, w, 1};
      std::copy(p, p + 9, area.plane);
      ASSERT_EQ(libalgo_set_fence_para(KA_FENCE_PLANE, 0, 0, q, area), 0) << c.what;
    } else if (c.fence == 2) {
      const float b[6] = {float(x0[0] - 0.3), float(x0[0] + 0.3), w - 0.3f, w,
                          float(x0[2] - 0.3), float(x0[2] + 0.3)};
      std::copy(b, b + 6, area.cuboid);
      ASSERT_EQ(libalgo_set_fence_para(KA_FENCE_CUBOID, 0, 1, q, area), 0) << c.what;
    } else {
      libalgo_set_fence_para(7, 0, 0, q, area);  // no fence
    }
    std::vector<queue_point_t> t{s};
    Q6 target = kHome;
    if (c.fence == 0) {
      // A seeded search for a start as clear of the arm as it gets (this arm keeps at most
      // 0.085 m from itself: inside the 0.1 m slow-down line) and a joint
      // target within the limits where the arm meets itself.
      std::mt19937 rng(3);
      auto sample = [&]() {
        Q6 m{};
        for (int j = 0; j < 6; ++j)
          m[j] = float(
              std::uniform_real_distribution<double>(lim.qmin[j] + 0.1, lim.qmax[j] - 0.1)(rng));
        return m;
      };
      auto clearance = [](const Q6& m) {
        float f[8] = {};
        std::copy(m.begin(), m.end(), f);
        return isCollision_self_tool(f);
      };
      Q6 from{};
      double best = 0;
      bool found = false;
      for (int k = 0; k < 20000 && !found; ++k) {
        from = sample();
        found = clearance(from) > 0.08f;
        best = std::max(best, double(clearance(from)));
      }
      ASSERT_TRUE(found) << "no start clear of the arm " << best;
      found = false;
      for (int k = 0; k < 20000 && !found; ++k) {
        target = from;
        // Two or three joints folded from the start.
        const Q6 m = sample();
        for (int j = 1; j < 5; ++j)
          if (k % (j + 1) == 0) target[j] = m[j];
        found = clearance(target) <= 0;
      }
      t[0] = start(from);
      ASSERT_TRUE(found) << "no folding move meets the arm";
    } else if (c.joint_move) {
      target[0] -= 1.2f;  // the tool sweeps towards -y
    }
    t.push_back(c.joint_move ? joint(target) : line(add(x0, {0, -0.35, 0}), s.pose.quaternion));
    set_safety_enable_mode(on);
    RunOptions o;
    o.supervise = true;
    o.cap = 20000;
    const Result r = run(t, nullptr, o);
    const int32_t off[3] = {0, 0, 0};
    set_safety_enable_mode(off);
    const tool_sphere_t none{};
    libalgo_set_tool_envelope(0, &none);
    update_ToolSpheresModel();
    const double limit = c.joint_move ? 1.0 : lim.v;
    std::printf(
        "%s: stop %d after %d periods, top speed %.3f, at the stop %.5f of the limit, "
        "clearance %.5f m%s%s\n",
        c.what, r.supervisor_stop, r.periods, r.worst_speed, r.stop_speed / limit, r.stop_clearance,
        r.fault.empty() ? "" : "; ", r.fault.c_str());
    EXPECT_TRUE(r.fault.empty()) << c.what << ": " << r.fault;
    EXPECT_EQ(r.supervisor_stop, c.fence == 0 ? 1 : 2) << c.what;
    EXPECT_GT(r.stop_clearance, 0.0) << c.what;
    if (c.fence != 0) {
      EXPECT_GT(r.stop_tip[1], wall) << c.what << ": the flange is past the wall";
    }
    EXPECT_LE(r.stop_speed / limit, 0.1) << c.what;
  }
}

// Pre-planning refuses a zero quaternion and a joint target beyond its limit: status 1, the
// plan cleared; a quaternion of another length is normalised.
TEST_F(PromiseAudit, PrePlanningRefusesWhatItCannotRun) {
  const queue_point_t s = start(kHome);
  const V3 x0 = pos(s.pose.position);
  queue_point_t zero = line(add(x0, {-0.05, 0, 0}), s.pose.quaternion);
  zero.pose.quaternion[0] = zero.pose.quaternion[1] = zero.pose.quaternion[2] =
      zero.pose.quaternion[3] = 0;
  Q6 beyond = kHome;
  beyond[1] = float(lim.qmax[1] + 1.0);
  for (const auto& bad : {zero, joint(beyond)}) {
    libalgo_clear_queue_point();
    ASSERT_EQ(libalgo_add_queue_point(s), 1);
    ASSERT_EQ(libalgo_add_queue_point(bad), 1);
    EXPECT_EQ(Trajectory_Pre_Planning().status, 1) << "target kind " << bad.move_type;
    float q[8] = {};
    std::copy(kHome.begin(), kHome.end(), q);
    EXPECT_EQ(Trajectory_Planning(q).status, 2);
    EXPECT_EQ(libalgo_get_trajectory_point_number(), 0);
  }
  queue_point_t longer = line(add(x0, {-0.05, 0, 0}), s.pose.quaternion);
  for (float& e : longer.pose.quaternion) e *= 3;
  const Result r = run({s, longer}, nullptr);
  EXPECT_TRUE(r.fault.empty()) << report("a quaternion three times too long", r);
}

// Plans that turn the tool: a line, a turn in place, blended lines, a circle, and a full-turn
// circle blended into a transition and then a turn; alone and under a storm of ratio changes,
// each within its angular limits (the turn-rate vector and its step) and ending on its target.
TEST_F(PromiseAudit, TurningPlansKeepTheirAngularLimits) {
  const queue_point_t s = start(kHome);
  const V3 x0 = pos(s.pose.position);
  auto at = [&](double dx, double dy, double dz) { return add(x0, {-dx, dy, dz}); };
  // The home orientation turned by h about the base z axis.
  auto turned = [&](double h) {
    const float* q = s.pose.quaternion;
    const double c = std::cos(h / 2), sn = std::sin(h / 2);
    return std::array<float, 4>{float(c * q[0] - sn * q[3]), float(c * q[1] - sn * q[2]),
                                float(c * q[2] + sn * q[1]), float(c * q[3] + sn * q[0])};
  };
  const auto a = turned(0.6), b = turned(0.3), c = turned(-0.2), d = turned(0.4), e = turned(-0.4),
             f = turned(0.5), g = turned(0.8);
  queue_point_t full = circle(at(0.03, 0.03, 0), at(0.06, 0, 0), b.data(), 1, 0.5f);
  std::vector<Named> plans;
  plans.push_back({"a line that turns 0.6 rad", {s, line(at(0.1, 0.02, 0), a.data())}});
  plans.push_back({"a turn in place", {s, line(at(0, 0, 0), g.data())}});
  plans.push_back({"blended lines that turn",
                   {s, line(at(0.05, 0.03, 0), b.data(), 0.5f),
                    line(at(0.1, -0.02, 0), c.data(), 0.5f), line(at(0.15, 0.01, 0), d.data())}});
  plans.push_back(
      {"a full-turn circle blended into a transition, then a turn",
       {s, full, line(at(0.1, 0.02, 0), e.data(), 0.5f), line(at(0.1, 0.02, 0), f.data())}});
  plans.push_back(
      {"a circle that turns", {s, circle(at(0.04, 0.04, 0), at(0.08, 0, 0), f.data())}});
  const float cycle[7] = {1.0f, 0.3f, 0.0f, 1e-9f, 0.7f, std::numeric_limits<float>::quiet_NaN(),
                          0.05f};
  for (const Named& p : plans)
    for (bool storm : {false, true}) {
      auto sched = [&](int n, double) {
        Step st;
        if (storm && n % 7 == 0) st.user = n < 1500 ? cycle[(n / 7) % 7] : 1.0f;
        return st;
      };
      RunOptions o;
      o.cap = 40000;
      const Result r = run(p.targets, sched, o);
      std::printf("%s%s; worst turn step %.4f\n", report(p.name, r).c_str(),
                  storm ? " (storm)" : "", r.worst_turn);
      EXPECT_TRUE(r.fault.empty()) << (storm ? "storm: " : "") << report(p.name, r);
    }
}

// Storms of ratio changes every 7 periods through 1, 0.3, 0, 1e-9, 0.7, NaN and 0.05 (by the
// user's setter and by the supervisor's) on seeded random mixed plans; then the ratio goes back
// to 1 and every plan ends on its target, within its limits. The Cartesian stream is the
// promise here: a branch change of the host's own inverse kinematics on a continuous pose (near
// a wrist alignment of a random plan) is counted, not failed.
TEST_F(PromiseAudit, StormsOnRandomPlansEndWithinLimits) {
  const float cycle[7] = {1.0f, 0.3f, 0.0f, 1e-9f, 0.7f, std::numeric_limits<float>::quiet_NaN(),
                          0.05f};
  int failed = 0, runs = 0, ik_jumps = 0, ik_misses = 0;
  double worst = 0;
  for (uint32_t seed = 1; seed <= 40u / kScale; ++seed)
    for (int by_safety = 0; by_safety < 2; ++by_safety) {
      RandomPlans g(this, seed);
      const std::vector<queue_point_t> t = g.make(*this, 5);
      const int window = 1500;
      auto storm = [&](int n, double) {
        Step st;
        if (n % 7 == 0) {
          const float r = n < window ? cycle[(n / 7) % 7] : 1.0f;
          (by_safety ? st.safety : st.user) = r;
          if (by_safety && n >= window) st.user = 1.0f;
        }
        return st;
      };
      RunOptions o;
      o.cap = window + 30000;
      o.ik_jumps_fail = false;
      const Result r = run(t, storm, o);
      ++runs;
      ik_jumps += r.ik_jumps;
      ik_misses += r.ik_misses;
      worst = std::max(worst, r.worst_step);
      if (!r.fault.empty()) {
        ++failed;
        ADD_FAILURE() << "seed " << seed << (by_safety ? " (supervisor)" : " (user)") << ": "
                      << report("storm", r);
      }
    }
  std::printf(
      "storms: %d of %d plans failed; worst step %.4f of a period's acceleration; host "
      "inverse kinematics: %d branch changes, %d misses\n",
      failed, runs, worst, ik_jumps, ik_misses);
}

// Ratio changes every 3 periods (seeded, 0.2 to 1, by the user's setter) on seeded random
// mixed plans for 3000 periods, then 1: every plan ends on its target within its limits.
TEST_F(PromiseAudit, RatioChangesEveryThreePeriods) {
  int failed = 0, runs = 0;
  for (uint32_t seed = 100; seed < 100 + 30u / kScale; ++seed) {
    RandomPlans g(this, seed);
    const std::vector<queue_point_t> t = g.make(*this, 5);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.2f, 1.0f);
    auto every3 = [&](int n, double) {
      Step st;
      if (n % 3 == 0) st.user = n < 3000 ? u(rng) : 1.0f;
      return st;
    };
    RunOptions o;
    o.cap = 40000;
    o.ik_jumps_fail = false;
    const Result r = run(t, every3, o);
    ++runs;
    if (!r.fault.empty()) {
      ++failed;
      ADD_FAILURE() << "seed " << seed << ": " << report("every 3 periods", r);
    }
  }
  std::printf("ratio every 3 periods: %d of %d plans failed\n", failed, runs);
}

// Seeded random mixed plans at the full ratio: every plan ends on its target within its limits.
TEST_F(PromiseAudit, RandomPlansAtFullRatioStayWithinLimits) {
  int failed = 0, runs = 0;
  double worst = 0;
  for (uint32_t seed = 500; seed < 500 + 200u / kScale; ++seed) {
    RandomPlans g(this, seed);
    const std::vector<queue_point_t> t = g.make(*this, 6);
    RunOptions o;
    o.cap = 40000;
    o.ik_jumps_fail = false;
    const Result r = run(t, nullptr, o);
    ++runs;
    worst = std::max(worst, r.worst_step);
    if (!r.fault.empty()) {
      ++failed;
      ADD_FAILURE() << "seed " << seed << ": " << report("full ratio", r);
    }
  }
  std::printf("random plans at full ratio: %d of %d failed, worst step %.4f\n", failed, runs,
              worst);
}
