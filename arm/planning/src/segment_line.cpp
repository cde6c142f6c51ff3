// Line segments of the per-cycle planner, and the scheme every Cartesian kind shares: a path
// and an angular profile synchronised to the longer one, the orientation by slerp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {

void plan_cartesian(const kin::Model& m, trajectory_plan_t& p, int s, const PathProfile& path,
                    ReplanState angle_replan, bool plan_path, bool plan_angle) {
  const float period = control_period(m);
  const bool lin = plan_path && p.length[s] >= kTiny, ang = plan_angle && p.angle[s] >= kTiny;
  // A re-plan slows from the speed the segment has (its limit holds it) to the change speed;
  // any other plan runs to the rescaled limit.
  const float v_angle =
      angle_replan.mode == 1 ? p.v_angle[s] : rescaled_limit(p.change_speed_angle, p.v_angle[s]);
  // The segment may start slower than planned (a stretched profile before it ends at rest):
  // its end speed is then lowered to what it can reach from the speed it has.
  if (lin) {
    *path.v_end = std::min(*path.v_end, reach(path.v_start, path.length, path.a_max));
    *path.profile = plan_profile(period, path.replan, 3, path.a_max, path.v_max, path.length,
                                 *path.v_end, path.v_start, path.v_end);
  }
  if (ang)
    p.angle_profile = plan_profile(period, angle_replan, 3, p.acc_angle[s], v_angle, p.angle[s],
                                   p.w_end[s + 1], p.w_end[s], &p.w_end[s + 1]);
  if (lin && ang && path.profile->n_total != p.angle_profile.n_total) {
    const bool stretch_path = path.profile->n_total < p.angle_profile.n_total;
    sine_profile_t& shorter = stretch_path ? *path.profile : p.angle_profile;
    const int32_t target = std::max(path.profile->n_total, p.angle_profile.n_total);
    const int32_t total = std::max(shorter.n_total, 1);
    const int32_t d = target - shorter.n_total;
    const int32_t n_dec0 = shorter.n_total - shorter.n_acc - shorter.n_cruise;
    const int32_t add_acc = static_cast<int32_t>(int64_t{shorter.n_acc} * d / total);
    const int32_t add_dec = static_cast<int32_t>(int64_t{n_dec0} * d / total);
    float* v_end = stretch_path ? path.v_end : &p.w_end[s + 1];
    const float planned_end = *v_end;
    *v_end = 0.0f;
    const sine_profile_t stretched = plan_synchronized(
        period, stretch_path ? path.replan : angle_replan, shorter.n_acc + add_acc,
        shorter.n_cruise + d - add_acc - add_dec, n_dec0 + add_dec, v_end, 3,
        stretch_path ? path.length : p.angle[s], stretch_path ? path.v_start : p.w_end[s]);
    // A profile that starts at speed (a segment cut by a regulation) can need more than its
    // acceleration limit to be stretched: it then keeps its own length, and the position and
    // the orientation reach the target at different periods.
    const float acc = stretch_path ? path.a_max : p.acc_angle[s];
    if (std::fabs(stretched.a_acc) <= acc * 1.001f && std::fabs(stretched.a_dec) <= acc * 1.001f) {
      shorter = stretched;
    } else {
      *v_end = planned_end;
    }
  }
}

bool step_cartesian(const kin::Model& m, trajectory_plan_t& p, int s, const PathProfile& path,
                    float* path_speed, trajectory_plan_cmd_t& cmd) {
  const pose_t& a = p.end_point[s].end;
  const pose_t& b = p.end_point[s + 1].end;
  // On the follower any remainder runs, however short.
  const bool lin = moves_over(p, p.length[s]), ang = moves_over(p, p.angle[s]);
  const float period = control_period(m);
  bool ended = true;
  float v = 0.0f, w = 0.0f;
  if (p.follow != 0) {
    // The ratio changed while the segment ran: path and orientation each follow the ratio from
    // the speed they have, and each comes to rest at its end.
    if (lin) {
      float x = *path.progress - path.start;
      v = p.follow_speed;
      ended = follow_step(period, path.length, path.follow_max, path.a_max, x, v);
      *path.progress = path.start + x;
      p.follow_speed = v;
      ++p.line_cycle;
    }
    if (ang) {
      w = p.follow_angle_speed;
      ended = follow_step(period, p.angle[s], rescaled_limit(p.change_speed_angle, p.v_angle[s]),
                          p.acc_angle[s], p.s_angle, w) &&
              ended;
      p.follow_angle_speed = w;
      ++p.angle_cycle;
    }
  } else if (lin) {
    // The step of this period, the speed a follower would start from.
    const float before = p.line_cycle <= 1 ? path.start : *path.progress;
    *path.progress = eval_profile(period, p.line_cycle, &v, path.start, path.length, *path.v_end,
                                  path.v_start, *path.progress, *path.profile);
    p.follow_speed = (*path.progress - before) / period;
    ended = ended && p.line_cycle >= path.profile->n_total;
    ++p.line_cycle;
  }
  if (ang && p.follow == 0) {
    const float before = p.angle_cycle <= 1 ? 0.0f : p.s_angle;
    p.s_angle = eval_profile(period, p.angle_cycle, &w, 0.0f, p.angle[s], p.w_end[s + 1],
                             p.w_end[s], p.s_angle, p.angle_profile);
    p.follow_angle_speed = (p.s_angle - before) / period;
    ended = ended && p.angle_cycle >= p.angle_profile.n_total;
    ++p.angle_cycle;
  }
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
  *path_speed = v;
  cmd.angle_speed = p.angle_speed_now = w;
  return ended;
}

PathProfile line_path(trajectory_plan_t& p, int s) {
  return PathProfile{&p.line_profile, &p.s_line,
                     p.acc_line[s],   rescaled_limit(p.change_speed_line, p.v_line[s]),
                     p.s_line_prev,   p.length[s],
                     &p.v_end[s + 1], p.v_end[s],
                     ReplanState{},   rescaled_limit(p.change_speed_line, p.v_line[s])};
}

void plan_line_profiles(const kin::Model& m, trajectory_plan_t& p, int s) {
  const bool linear = p.line_cycle == 0, angular = p.angle_cycle == 0;
  if ((!linear && !angular) || p.follow != 0) return;
  plan_cartesian(m, p, s, line_path(p, s), ReplanState{}, linear, angular);
  if (linear) p.line_cycle = 1;
  if (angular) p.angle_cycle = 1;
}

bool run_on_line_profile(const kin::Model& m, trajectory_plan_t& p, int s,
                         trajectory_plan_cmd_t& cmd, PathPlace place) {
  if (!moves_over(p, p.length[s]) && !moves_over(p, p.angle[s])) {
    cmd.pose = p.end_point[s + 1].end;
    place(p, s, true, cmd);
    return true;
  }
  plan_line_profiles(m, p, s);
  const PathProfile path = line_path(p, s);
  float v = 0.0f;
  const bool ended = step_cartesian(m, p, s, path, &v, cmd);
  place(p, s, ended, cmd);
  set_euler(cmd.pose);
  cmd.line_speed = p.line_speed_now = v;
  return ended;
}

namespace {
// Along the line by the linear profile's share of its length; on its end once it ends.
void line_place(trajectory_plan_t& p, int s, bool ended, trajectory_plan_cmd_t& cmd) {
  const pose_t& a = p.end_point[s].end;
  const pose_t& b = p.end_point[s + 1].end;
  const float f = moves_over(p, p.length[s]) && !ended ? p.s_line / p.length[s] : 1.0f;
  for (int i = 0; i < 3; ++i)
    cmd.pose.position[i] = a.position[i] + (b.position[i] - a.position[i]) * f;
}
}  // namespace

// One period of a line segment; true when it ended.
bool run_line(const kin::Model& m, trajectory_plan_t& p, int s, const float* /*joints*/,
              trajectory_plan_cmd_t& cmd) {
  return run_on_line_profile(m, p, s, cmd, line_place);
}

}  // namespace ka::plan
