// The per-cycle planner: one control period of the plan, each segment run by the runner of its
// kind's row (segment_kinds.hpp), the segment and trajectory ends.
#include <cstring>

#include "ka_pose_ops.h"
#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {

void set_euler(pose_t& pose) {
  const euler_t e = quat_to_euler(
      quat_t{pose.quaternion[0], pose.quaternion[1], pose.quaternion[2], pose.quaternion[3]});
  pose.euler[0] = e.rx;
  pose.euler[1] = e.ry;
  pose.euler[2] = e.rz;
}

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
  apply_ratio(m, p);
  const int s = pn - 1;
  const int32_t kind = p.segment_type[s];
  const SegmentKind& row = kind_of(kind);
  if (row.run == nullptr) {
    // A kind this planner does not run ends the trajectory where it is.
    clear_plan(p);
    cmd.status = 2;
    return cmd;
  }
  const bool ended = row.run(m, p, s, joints, cmd);
  trajectory_speed().set_mode(2);
  std::memcpy(p.last_position, cmd.pose.position, sizeof p.last_position);
  std::memcpy(p.last_quaternion, cmd.pose.quaternion, sizeof p.last_quaternion);
  cmd.point_index = p.point_index[s];
  cmd.segment_type = p.spline_as_line[s] != 0 ? KA_SEGMENT_SPLINE : kind;
  cmd.point_number = pn;
  if (!ended) return cmd;
  cmd.status = 1;
  if (row.joint()) {
    cmd.pose = p.end_point[pn].end;
  } else {
    // A segment on the follower came to rest at its end (its last step is at most a period's
    // acceleration): the next one starts from rest.
    p.v_end[pn] = p.follow != 0 ? 0.0f : cmd.line_speed;
    p.w_end[pn] = p.follow != 0 ? 0.0f : cmd.angle_speed;
  }
  p.point_number = pn + 1;
  p.line_cycle = p.angle_cycle = p.segment_started = 0;
  p.s_line_prev = p.s_line = p.s_arc = p.s_angle = 0.0f;
  p.bezier_resume = 0;
  p.change_speed_line = p.change_speed_angle = 0.0f;  // no regulation of the next segment yet
  p.follow = 0;                                       // it runs on its profiles
  p.follow_speed = p.follow_angle_speed = 0.0f;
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

KA_API trajectory_plan_cmd_t Trajectory_Planning(const float* joints) {
  return plan_period(ka::kin::store_model(), plan_record(), joints);
}

}  // extern "C"
