// Trajectory pre-planning (the target queue into the segment plan) and the per-cycle planner
// that walks the plan one control period at a time, for line and joint segments.
//
// Junction speeds come from the look-ahead (look_ahead.cpp); corners are not blended yet.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ka_model.hpp"
#include "ka_plan.h"
#include "ka_safety_modes.h"
#include "plan.hpp"
#include "queue.hpp"

namespace ka::plan {
namespace {

constexpr float kRatioMin = 1e-10f;
constexpr float kTiny = 1e-5f;  // m, rad: a segment shorter than this has no length

bool finite_pose(const pose_t& p) {
  for (float v : p.position)
    if (!std::isfinite(v)) return false;
  for (float v : p.quaternion)
    if (!std::isfinite(v)) return false;
  return true;
}

bool ratio_ok(float r) {
  return r >= kRatioMin && r <= 1.0f;  // false for NaN
}

bool limit_ok(float v) {
  return std::isfinite(v) && v > 0.0f;
}

// The model is usable for planning: joint vectors the plan holds, positive limits, a period.
bool model_ok(const kin::Model& m) {
  const int dof = m.dof();
  if (dof < 2 || dof > KA_PLAN_JOINTS || !limit_ok(control_period(m))) return false;
  const tcp_config_t& t = m.param.tcp;
  if (!limit_ok(t.lin_vel_max) || !limit_ok(t.lin_acc_max) || !limit_ok(t.ang_vel_max) ||
      !limit_ok(t.ang_acc_max))
    return false;
  for (int j = 0; j < dof; ++j)
    if (!limit_ok(m.param.joint[j].vel_max) || !limit_ok(m.param.joint[j].acc_max)) return false;
  return true;
}

void normalise(float q[4]) {
  const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n > 0.0f)
    for (int i = 0; i < 4; ++i) q[i] /= n;
}

// Slerp half-angle of a segment, after turning the end quaternion into the start's hemisphere.
float orientation_change(const float q0[4], float q1[4]) {
  float d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
  if (d < 0.0f) {
    for (int i = 0; i < 4; ++i) q1[i] = -q1[i];
    d = -d;
  }
  return std::acos(std::min(d, 1.0f));
}

void store_end(trajectory_plan_t& p, const queue_point_t& q) {
  const int n = p.end_point_count;
  std::memcpy(p.end_point[n].end.position, q.pose.position, sizeof q.pose.position);
  std::memcpy(p.end_point[n].end.quaternion, q.pose.quaternion, sizeof q.pose.quaternion);
  std::memcpy(p.joint_end[n], q.joint, sizeof q.joint);
}

void set_euler(pose_t& pose) {
  const euler_t e = quat_to_euler(
      quat_t{pose.quaternion[0], pose.quaternion[1], pose.quaternion[2], pose.quaternion[3]});
  pose.euler[0] = e.rx;
  pose.euler[1] = e.ry;
  pose.euler[2] = e.rz;
}

pre_planning_result_t failed(trajectory_plan_t& p) {
  clear_plan(p);
  pre_planning_result_t r{};
  r.status = 1;
  return r;
}

}  // namespace

pre_planning_result_t pre_plan(const kin::Model& m, PointQueue& queue, trajectory_plan_t& p) {
  RatioAccess& speed = trajectory_speed();
  clear_plan(p);
  set_motion_mode(MOTION_MODE_TRAJECTORY);
  // The plan is scaled by the user's ratio; a lowering in force is the supervisor's, applied
  // while the plan runs.
  const float user = speed.origin();
  if (!model_ok(m) || queue.empty()) return failed(p);
  const tcp_config_t& tcp = m.param.tcp;
  const int dof = m.dof();
  p.point_number = 1;
  speed.set_planned(user);
  for (int k = 0; !queue.empty(); ++k) {
    queue_point_t q{};
    queue.dequeue(&q);
    const int n = p.end_point_count;
    const float share = q.speed_ratio * user;
    // Refused before anything is stored past the plan's stores.
    if (n >= KA_PLAN_SEGMENTS || !ratio_ok(share) || !ratio_ok(q.acc_ratio) ||
        !finite_pose(q.pose) || (n == 0 && !(std::isfinite(q.start_speed) && q.start_speed >= 0)))
      return failed(p);
    for (int j = 0; j < dof; ++j)
      if (!std::isfinite(q.joint[j])) return failed(p);
    if (n > 0 && q.move_type != KA_MOVE_LINE && q.move_type != KA_MOVE_JOINT) return failed(p);
    if (n == 0 && q.move_type == KA_MOVE_CIRCLE) return failed(p);
    if (q.move_type == KA_MOVE_JOINT && n > 0) q.pose = kin::forward_kinematics(m, q.joint);
    store_end(p, q);
    normalise(p.end_point[n].end.quaternion);
    if (n == 0) {
      p.v_end[0] = q.start_speed;
      p.end_point_count = 1;
      continue;
    }
    const int s = n - 1;
    p.point_blend_ratio[k] = n == 1 ? 0.0f : q.blend_ratio;
    p.segment_type[s] = q.move_type;
    p.loop[s] = q.loop;
    p.speed_ratio[s] = share;
    p.acc_ratio[s] = q.acc_ratio;
    p.point_index[s] = k;
    p.part_speed[s] = share / user;
    p.v_line[s] = tcp.lin_vel_max * share;
    p.acc_line[s] = tcp.lin_acc_max;
    p.v_angle[s] = tcp.ang_vel_max * share;
    p.acc_angle[s] = tcp.ang_acc_max;
    const pose_t& a = p.end_point[s].end;
    pose_t& b = p.end_point[n].end;
    p.length[s] = length_line(point3_t{a.position[0], a.position[1], a.position[2]},
                              point3_t{b.position[0], b.position[1], b.position[2]});
    p.angle[s] = orientation_change(a.quaternion, b.quaternion);
    set_euler(b);
    p.end_point_count = n + 1;
  }
  set_euler(p.end_point[0].end);
  // A start speed only carries into a first line without rotation, within its limit.
  p.v_end[0] = p.end_point_count > 1 && p.segment_type[0] == KA_SEGMENT_LINE && p.angle[0] < kTiny
                   ? std::min(p.v_end[0], p.v_line[0])
                   : 0.0f;
  look_ahead(p);
  const float period = control_period(m);
  for (int g = 0; g < p.line_group_count; ++g)
    junction_speeds(period, p.v_end[0], p.acc_line, p.v_line, p.length, p.line_corner_cos,
                    p.line_group, g, p.v_end);
  for (int g = 0; g < p.angle_group_count; ++g)
    junction_speeds(period, p.w_end[0], p.acc_angle, p.v_angle, p.angle, p.angle_corner_cos,
                    p.angle_group, g, p.w_end);
  queue.clear();
  return pre_planning_result_t{};
}

namespace {

// The linear and angular profiles of a Cartesian segment, synchronised to the longer one.
void plan_cartesian(const kin::Model& m, trajectory_plan_t& p, int s) {
  const float period = control_period(m);
  const ReplanState replan = trajectory_speed().replan();
  const bool lin = p.length[s] >= kTiny, ang = p.angle[s] >= kTiny;
  // The segment may start slower than planned (a stretched profile before it ends at rest):
  // its end speed is then lowered to what it can reach from the speed it has.
  if (lin)
    p.v_end[s + 1] =
        std::min(p.v_end[s + 1], reach(p.v_end[s], p.length[s] - p.s_line_prev, p.acc_line[s]));
  if (lin)
    p.line_profile = plan_profile(period, replan, 3, p.acc_line[s], p.v_line[s],
                                  p.length[s] - p.s_line_prev, p.v_end[s + 1], p.v_end[s]);
  if (ang)
    p.angle_profile = plan_profile(period, replan, 3, p.acc_angle[s], p.v_angle[s], p.angle[s],
                                   p.w_end[s + 1], p.w_end[s]);
  if (lin && ang && p.line_profile.n_total != p.angle_profile.n_total) {
    const bool stretch_line = p.line_profile.n_total < p.angle_profile.n_total;
    sine_profile_t& shorter = stretch_line ? p.line_profile : p.angle_profile;
    const int32_t target = std::max(p.line_profile.n_total, p.angle_profile.n_total);
    const int32_t total = std::max(shorter.n_total, 1);
    const int32_t d = target - shorter.n_total;
    const int32_t n_dec0 = shorter.n_total - shorter.n_acc - shorter.n_cruise;
    const int32_t add_acc = static_cast<int32_t>(int64_t{shorter.n_acc} * d / total);
    const int32_t add_dec = static_cast<int32_t>(int64_t{n_dec0} * d / total);
    float* v_end = stretch_line ? &p.v_end[s + 1] : &p.w_end[s + 1];
    *v_end = 0.0f;
    shorter = plan_synchronized(period, replan, shorter.n_acc + add_acc,
                                shorter.n_cruise + d - add_acc - add_dec, n_dec0 + add_dec, v_end,
                                3, stretch_line ? p.length[s] - p.s_line_prev : p.angle[s],
                                stretch_line ? p.v_end[s] : p.w_end[s]);
  }
}

// One period of a line segment; true when it ended.
bool run_line(const kin::Model& m, trajectory_plan_t& p, int s, trajectory_plan_cmd_t& cmd) {
  const pose_t& a = p.end_point[s].end;
  const pose_t& b = p.end_point[s + 1].end;
  const bool lin = p.length[s] >= kTiny, ang = p.angle[s] >= kTiny;
  if (!lin && !ang) {
    cmd.pose = b;
    return true;
  }
  if (p.line_cycle == 0 && p.angle_cycle == 0) {
    plan_cartesian(m, p, s);
    p.line_cycle = p.angle_cycle = 1;
  }
  const float period = control_period(m);
  bool ended = true;
  float v = 0.0f, w = 0.0f;
  if (lin) {
    const float rest = p.length[s] - p.s_line_prev;
    p.s_line = eval_profile(period, p.line_cycle, &v, p.s_line_prev, rest, p.v_end[s + 1],
                            p.v_end[s], p.s_line, p.line_profile);
    ended = ended && p.line_cycle >= p.line_profile.n_total;
    ++p.line_cycle;
  }
  if (ang) {
    p.s_angle = eval_profile(period, p.angle_cycle, &w, 0.0f, p.angle[s], p.w_end[s + 1],
                             p.w_end[s], p.s_angle, p.angle_profile);
    ended = ended && p.angle_cycle >= p.angle_profile.n_total;
    ++p.angle_cycle;
  }
  const float f = lin ? (ended ? 1.0f : p.s_line / p.length[s]) : 1.0f;
  for (int i = 0; i < 3; ++i)
    cmd.pose.position[i] = a.position[i] + (b.position[i] - a.position[i]) * f;
  if (ang && !ended) {
    const float th = p.angle[s], phi = p.s_angle;
    const float st = std::sin(th);
    for (int i = 0; i < 4; ++i)
      cmd.pose.quaternion[i] =
          (a.quaternion[i] * std::sin(th - phi) + b.quaternion[i] * std::sin(phi)) / st;
    normalise(cmd.pose.quaternion);
  } else {
    std::memcpy(cmd.pose.quaternion, (ang ? b : a).quaternion, sizeof cmd.pose.quaternion);
  }
  set_euler(cmd.pose);
  cmd.line_speed = p.line_speed_now = v;
  cmd.angle_speed = p.angle_speed_now = w;
  return ended;
}

// One period of a joint segment; true when it ended.
bool run_joint(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
               trajectory_plan_cmd_t& cmd) {
  if (p.segment_started == 0) {
    if (p.segment_cycle == 0) {
      joint_segment_angles_t a{};
      for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
        p.joint_offset[j] = 0.0f;
        // The host's angles when given and sane, else where the plan says the arm is.
        const float here =
            joints != nullptr && std::isfinite(joints[j]) ? joints[j] : p.joint_end[s][j];
        a.start[j] = j < m.dof() ? here : 0.0f;
        a.target[j] = p.joint_end[s + 1][j];
        p.joint_cmd[j] = a.start[j];
      }
      const joint_profiles_t prof = plan_joint_segment(m, p, a);
      for (int j = 0; j < KA_PLAN_JOINTS; ++j) p.joint_profile[j] = prof.profile[j];
    }
    p.segment_started = 1;
  }
  const trajectory_plan_cmd_t jc = run_joint_segment(m, p);
  ++p.segment_started;
  std::memcpy(cmd.joint, jc.joint, sizeof cmd.joint);
  std::memcpy(cmd.joint_vel, jc.joint_vel, sizeof cmd.joint_vel);
  std::memcpy(cmd.joint_next, jc.joint_next, sizeof cmd.joint_next);
  std::memcpy(cmd.joint_vel_next, jc.joint_vel_next, sizeof cmd.joint_vel_next);
  // The pose set-point stays at the segment start until the segment ends.
  cmd.pose = p.end_point[s].end;
  return jc.status == 1;
}

}  // namespace

trajectory_plan_cmd_t plan_period(const kin::Model& m, trajectory_plan_t& p, const float* joints) {
  trajectory_plan_cmd_t cmd{};
  const int32_t pn = p.point_number;
  // No plan loaded, or a plan whose counters leave the stores: the trajectory has ended.
  if (pn < 1 || pn >= p.end_point_count || p.end_point_count > KA_PLAN_SEGMENTS ||
      m.dof() > KA_PLAN_JOINTS) {
    clear_plan(p);
    cmd.status = 2;
    return cmd;
  }
  const int s = pn - 1;
  const int32_t kind = p.segment_type[s];
  bool ended;
  if (kind == KA_SEGMENT_JOINT) {
    ended = run_joint(m, p, s, joints, cmd);
  } else if (kind == KA_SEGMENT_LINE) {
    ended = run_line(m, p, s, cmd);
  } else {
    // A kind this planner does not run ends the trajectory where it is.
    clear_plan(p);
    cmd.status = 2;
    return cmd;
  }
  trajectory_speed().set_mode(2);
  std::memcpy(p.last_position, cmd.pose.position, sizeof p.last_position);
  cmd.point_index = p.point_index[s];
  cmd.segment_type = kind;
  cmd.point_number = pn;
  if (!ended) return cmd;
  cmd.status = 1;
  if (kind == KA_SEGMENT_JOINT) {
    cmd.pose = p.end_point[pn].end;
  } else {
    p.v_end[pn] = cmd.line_speed;
    p.w_end[pn] = cmd.angle_speed;
  }
  p.point_number = pn + 1;
  p.line_cycle = p.angle_cycle = p.segment_started = 0;
  p.s_line_prev = p.s_line = p.s_arc = p.s_angle = 0.0f;
  p.bezier_resume = 0;
  for (float& o : p.joint_offset) o = 0.0f;
  if (p.point_number >= p.end_point_count) {
    clear_plan(p);
    cmd.status = 2;
    cmd.point_number = 0;
  }
  return cmd;
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API pre_planning_result_t Trajectory_Pre_Planning(void) {
  return pre_plan(ka::kin::store_model(), plan_input_queue(), plan_record());
}

KA_API void copy_pos_and_joint_data_to_endpoint(queue_point_t point) {
  trajectory_plan_t& p = plan_record();
  if (p.end_point_count < 0 || p.end_point_count >= KA_PLAN_SEGMENTS) return;
  store_end(p, point);
}

KA_API trajectory_plan_cmd_t Trajectory_Planning(const float* joints) {
  return plan_period(ka::kin::store_model(), plan_record(), joints);
}

}  // extern "C"
