// Joint segments of the per-cycle planner, on the joint-space planning of joint_space.cpp: joint
// moves (kind 1) and joint moves blended into the following joint move (kind 9), whose
// following move starts before they end so that the arm passes the corner without stopping.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

void plan_current(const kin::Model& m, trajectory_plan_t& p, const float* start,
                  const float* target) {
  joint_segment_angles_t a{};
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    a.start[j] = j < m.dof() ? start[j] : 0.0f;
    a.target[j] = target[j];
    p.joint_cmd[j] = a.start[j];
  }
  const joint_profiles_t prof = plan_joint_segment(m, p, a);
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) p.joint_profile[j] = prof.profile[j];
}

// Where a joint move starts: the host's angles when given and sane (the host may track the
// arm on another branch than the queued joints of the target before), else where the plan
// says the arm is.
// A fresh move starts at rest there.
void start_joints(trajectory_plan_t& p, int s, const float* joints, float here[KA_PLAN_JOINTS]) {
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    here[j] = joints != nullptr && std::isfinite(joints[j]) ? joints[j] : p.joint_end[s][j];
    p.joint_speed_next[j] = here[j];
    p.joint_speed[j] = 0.0f;
  }
}

// The period count of the first joint, in joint order, whose profile has one.
int32_t first_total(const kin::Model& m, const sine_profile_t* prof) {
  for (int j = 0; j < std::min(m.dof(), KA_PLAN_JOINTS); ++j)
    if (prof[j].n_total > 0) return prof[j].n_total;
  return 0;
}

// One period of the joint profiles planned, into cmd; true when the segment ended.
bool emit(const kin::Model& m, trajectory_plan_t& p, int s, trajectory_plan_cmd_t& cmd) {
  // The step of the move's longest joint in this period, the speed a follower starts from.
  const int ref = longest_joint(m, p);
  const float before = ref < 0 ? 0.0f : p.joint_cmd[ref];
  const trajectory_plan_cmd_t jc = run_joint_segment(m, p);
  if (ref >= 0) p.follow_speed = (p.joint_cmd[ref] - before) / control_period(m);
  ++p.segment_started;
  note_joint_setpoint(control_period(m), p, jc.joint);
  std::memcpy(cmd.joint, jc.joint, sizeof cmd.joint);
  std::memcpy(cmd.joint_vel, jc.joint_vel, sizeof cmd.joint_vel);
  std::memcpy(cmd.joint_next, jc.joint_next, sizeof cmd.joint_next);
  std::memcpy(cmd.joint_vel_next, jc.joint_vel_next, sizeof cmd.joint_vel_next);
  // The pose set-point stays at the segment start until the segment ends.
  cmd.pose = p.end_point[s].end;
  return jc.status == 1;
}

}  // namespace

// One period of a joint segment; true when it ended.
bool run_joint(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
               trajectory_plan_cmd_t& cmd) {
  if (follows_apart(p)) return follow_joints_apart(m, p, s, cmd);
  if (p.follow != 0) return follow_joint(m, p, s, cmd);
  if (p.segment_started == 0) {
    // A segment whose profiles already ran in the overlap of a joint blend carries on in them.
    if (p.segment_cycle == 0) {
      float here[KA_PLAN_JOINTS] = {};
      for (float& o : p.joint_offset) o = 0.0f;
      start_joints(p, s, joints, here);
      plan_current(m, p, here, p.joint_end[s + 1]);
    }
    p.segment_started = 1;
  }
  return emit(m, p, s, cmd);
}

// One period of a joint move blended into the following one; true when it ended. A cut blend
// (line_cycle -1 or -2, set by a speed change or a resume) re-plans the current segment from
// where it stands; with -1 the following move also restarts from its own last command.
bool run_joint_blend(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
                     trajectory_plan_cmd_t& cmd) {
  // Without a following joint move there is nothing to blend into.
  // On the follower (a ratio change before the overlap began) the move ends at rest at its
  // corner, and the following move starts from there.
  if (s + 2 >= p.end_point_count || s + 2 >= KA_PLAN_SEGMENTS || p.follow != 0)
    return run_joint(m, p, s, joints, cmd);
  if (p.segment_started == 0) {
    if (p.segment_cycle == 0 || p.line_cycle < 0) {
      if (p.line_cycle == 0)
        for (float& o : p.joint_offset) o = 0.0f;
      // A fresh blend starts where the host says the arm is, as an unblended move does; a cut
      // one re-plans from its cut command (joint_end[s]), which the host followed.
      float here[KA_PLAN_JOINTS] = {};
      if (p.line_cycle == 0 && p.segment_cycle == 0)
        start_joints(p, s, joints, here);
      else
        std::memcpy(here, p.joint_end[s], sizeof here);
      plan_current(m, p, here, p.joint_end[s + 1]);
    }
    // The following move, planned beside the current one (joint_space.cpp plans the
    // following segment once the current one has started).
    p.segment_started = 1;
    // Cut inside the overlap and resumed from rest: the following move may wait where it stands
    // until the two fit together; the way it had come is held in the current move's offset.
    bool waits = p.line_cycle == -1;
    for (int j = 0; j < KA_PLAN_JOINTS; ++j) waits = waits && p.qd_end[s + 1][j] == 0.0f;
    joint_segment_angles_t a{};
    for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
      a.start[j] = p.line_cycle == -1 ? p.joint_cmd_next[j] : p.joint_end[s + 1][j];
      a.target[j] = p.joint_end[s + 2][j];
      p.joint_end_next[j] = waits ? p.joint_cmd_next[j] : p.joint_end[s + 1][j];
      if (waits) p.joint_offset[j] = p.joint_cmd_next[j] - p.joint_end[s + 1][j];
    }
    const joint_profiles_t next = plan_joint_segment(m, p, a);
    for (int j = 0; j < KA_PLAN_JOINTS; ++j) p.joint_profile_next[j] = next.profile[j];
    // The overlap starts where the tool is the blend distance from the corner, or later where
    // the two moves' summed speeds would pass a joint's limits.
    if (waits)
      p.blend_start_cycle = overlap_start(m, p, 0);
    else if (p.line_cycle != -1)
      p.blend_start_cycle =
          overlap_start(m, p,
                        static_cast<int32_t>(std::floor(first_total(m, p.joint_profile) *
                                                        double(p.joint_blend_start[s]))));
    p.blend_start_cycle_next = static_cast<int32_t>(
        std::floor(first_total(m, p.joint_profile_next) * double(p.joint_blend_start[s + 1])));
  }
  return emit(m, p, s, cmd);
}

}  // namespace ka::plan
