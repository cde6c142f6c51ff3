// Trajectory pre-planning: the target queue into the segment plan, with its limits, and the
// junction speeds of the look-ahead (look_ahead.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "blend.hpp"
#include "ka_model.hpp"
#include "ka_plan.h"
#include "ka_safety_modes.h"
#include "plan.hpp"
#include "queue.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

constexpr float kRatioMin = 1e-10f;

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

// A quaternion that is a rotation once normalised: finite and not zero. Components so small
// that their squares would vanish are scaled up in place, so that normalising works.
bool rotation(float q[4]) {
  float big = 0.0f;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(q[i])) return false;
    big = std::max(big, std::fabs(q[i]));
  }
  if (!(big > 0.0f)) return false;
  if (big < 1e-15f)
    for (int i = 0; i < 4; ++i) q[i] /= big;
  return true;
}

// Joint angles within the model's position limits.
bool within_limits(const kin::Model& m, const float* q) {
  for (int j = 0; j < m.dof(); ++j)
    if (!(q[j] >= m.param.joint[j].pos_min && q[j] <= m.param.joint[j].pos_max)) return false;
  return true;
}

void store_end(trajectory_plan_t& p, const queue_point_t& q) {
  const int n = p.end_point_count;
  std::memcpy(p.end_point[n].end.position, q.pose.position, sizeof q.pose.position);
  std::memcpy(p.end_point[n].end.quaternion, q.pose.quaternion, sizeof q.pose.quaternion);
  std::memcpy(p.joint_end[n], q.joint, sizeof q.joint);
}

// A refused plan leaves nothing behind: the plan cleared, and the queue emptied too, since its
// remaining targets would otherwise make the next plan start from one of them.
pre_planning_result_t failed(trajectory_plan_t& p, PointQueue& queue, uint8_t status = 1) {
  queue.clear();
  clear_plan(p);
  pre_planning_result_t r{};
  r.status = status;
  return r;
}

}  // namespace

float orientation_change(const float q0[4], float q1[4]) {
  float d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
  if (d < 0.0f) {
    for (int i = 0; i < 4; ++i) q1[i] = -q1[i];
    d = -d;
  }
  return std::acos(std::min(d, 1.0f));
}

pre_planning_result_t pre_plan(const kin::Model& m, PointQueue& queue, trajectory_plan_t& p) {
  RatioAccess& speed = trajectory_speed();
  clear_plan(p);
  set_motion_mode(MOTION_MODE_TRAJECTORY);
  // The plan is scaled by the user's ratio; a lowering in force is the supervisor's, applied
  // while the plan runs.
  const float user = speed.origin();
  if (!model_ok(m) || queue.empty()) return failed(p, queue);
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
      return failed(p, queue);
    for (int j = 0; j < dof; ++j)
      if (!std::isfinite(q.joint[j])) return failed(p, queue);
    if (n > 0 && q.move_type != KA_MOVE_LINE && q.move_type != KA_MOVE_JOINT &&
        q.move_type != KA_MOVE_CIRCLE && q.move_type != KA_MOVE_SPLINE)
      return failed(p, queue);
    if (n == 0 && q.move_type == KA_MOVE_CIRCLE) return failed(p, queue);
    // A joint target is commanded to its joints: they lie within the limits.
    if (q.move_type == KA_MOVE_JOINT && n > 0 && !within_limits(m, q.joint))
      return failed(p, queue);
    if (q.move_type == KA_MOVE_JOINT && n > 0) q.pose = kin::forward_kinematics(m, q.joint);
    // Every orientation the plan takes from a target is a rotation (a circle's via and end);
    // a non-unit one is normalised.
    if (!rotation(q.pose.quaternion) ||
        (q.move_type == KA_MOVE_CIRCLE && !rotation(q.pose_end.quaternion)))
      return failed(p, queue);
    if (q.move_type == KA_MOVE_CIRCLE) {
      if (!store_circle_target(p, q)) return failed(p, queue);
    } else {
      store_end(p, q);
    }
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
    if (blend_corner(m, p, k, q) == BlendResult::refused) return failed(p, queue);
  }
  // A start point alone is no motion: accepted, its first period would end the plan with an
  // empty set-point (the origin) instead of the start pose.
  if (p.end_point_count < 2) return failed(p, queue);
  set_euler(p.end_point[0].end);
  pre_planning_result_t result{};
  result.spline_as_line_last = plan_spline_runs(p);
  // A start speed only carries into a first line without rotation, within its limit.
  p.v_end[0] =
      p.end_point_count > 1 && kind_of(p.segment_type[0]).takes_start_speed && p.angle[0] < kTiny
          ? std::min(p.v_end[0], p.v_line[0])
          : 0.0f;
  // The look-ahead builds and measures every segment, circles included (a closed circle
  // between two segments ends where it starts).
  if (look_ahead(m, p) != 0) return failed(p, queue, 2);
  look_ahead_speeds(m, p);
  finish_blends(m, p);
  queue.clear();
  return result;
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

}  // extern "C"
