// Joint segments of the per-cycle planner, on the joint-space planning of joint_space.cpp.
#include <cmath>
#include <cstring>

#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {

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

}  // namespace ka::plan
