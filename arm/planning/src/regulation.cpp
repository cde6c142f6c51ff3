// Speed regulation and resume of the running plan: both cut the current segment at the last
// set-point, so that the per-cycle planner plans its remainder afresh from where the arm is; a
// regulation also rescales every speed limit and junction speed still ahead, a resume starts the
// remainder at rest.
//
// Progress convention of a cut segment: length and angle hold what is left of the segment from
// its cut; a line, a spline point and a joint move take the cut set-point as their new start,
// a circle, an arc blend and a Bezier transition keep their geometry and run on from s_line_prev
// (the arc angle or path length reached at the cut).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ka_safety_modes.h"
#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

// A ratio of 0 in force is planned as this crawl: scaling by 0 would take every speed limit of
// the plan to 0 for good, so that no later ratio could ever raise it again.
constexpr float kCrawlRatio = 1e-6f;

// Radius of circle segment s (1 when unusable, so nothing is scaled by it).
float radius_of(const trajectory_plan_t& p, int s) {
  const float r = p.circle[s].radius;
  return std::isfinite(r) && r > 0.0f ? r : 1.0f;
}

// Path length of segment s in the units of its linear limits (an arc's angle times its radius).
float path_length(const trajectory_plan_t& p, int s) {
  const float l = std::max(p.length[s], 0.0f);
  return arc_kind(p.segment_type[s]) ? l * radius_of(p, s) : l;
}

// Periods the current joint segment's profiles have run.
int32_t joint_periods_run(const trajectory_plan_t& p) {
  return p.segment_cycle + std::max(p.segment_started - 1, 0);
}

// Total period count of the first joint that moves (0 if none does).
int32_t first_joint_total(const trajectory_plan_t& p) {
  for (const sine_profile_t& pr : p.joint_profile)
    if (pr.n_total > 0) return pr.n_total;
  return 0;
}

// The set-point a cut of the current segment is made at: the given one when it belongs to the
// current segment, else the one the plan keeps of its last period.
trajectory_plan_cmd_t cut_point(const trajectory_plan_t& p, const trajectory_plan_cmd_t& last) {
  return last.point_number == p.point_number ? last : last_setpoint(p);
}

// A joint-joint blend cut while it runs: both segments are planned afresh from where they stand
// (the current one from joint_end[s], the following one from joint_cmd_next), and the following
// one starts at once when its overlap had begun, else at the same share of what is left.
void cut_joint_blend(trajectory_plan_t& p, int s) {
  const int32_t run = joint_periods_run(p);
  const int32_t total = first_joint_total(p);
  if (p.blend_start_cycle <= run || total - run <= 0) {
    p.blend_start_cycle = 0;
    p.line_cycle = -1;
  } else {
    p.joint_blend_start[s] =
        static_cast<float>(p.blend_start_cycle - run) / static_cast<float>(total - run);
    p.line_cycle = -2;
  }
}

// Whether a regulation plans the orientation of the current Cartesian segment afresh from the
// cut while its path runs on as planned. A profile in its last phase (slowing down to its end
// speed, or speeding up to it) keeps running: a fresh start would have to begin it over and end
// on time beyond the acceleration limit. Only the runners of lines plan one profile alone.
bool cuts_angle_alone(const trajectory_plan_t& p, int s) {
  if (!kind_of(p.segment_type[s]).cut_alone) return false;
  // 0 no profile or ended, 1 before its last phase, 2 in its last phase.
  auto phase = [](const sine_profile_t& pr, int32_t n) {
    if (pr.n_total <= 0 || n >= pr.n_total) return 0;
    return n > pr.n_acc + pr.n_cruise ? 2 : 1;
  };
  const sine_profile_t& lin = arc_kind(p.segment_type[s]) ? p.arc_profile : p.line_profile;
  const int l = p.length[s] >= kTiny ? phase(lin, p.line_cycle - 1) : 0;
  const int a = p.angle[s] >= kTiny ? phase(p.angle_profile, p.angle_cycle - 1) : 0;
  if (l != 2) return false;
  // Both in their last phases: an orientation stretched to the path's length brakes more
  // slowly than its own limit allows, and is planned afresh from the cut.
  return a == 1 || (a == 2 && std::fabs(p.angle_profile.a_dec) < 0.5f * p.acc_angle[s]);
}

// Periods a raise leaves to the segments after the current one: re-planned over its last few
// periods, a path spreads what its whole periods leave of the distance over those few (a third
// of the speed in one step where three are left); running on as planned only keeps it slower.
constexpr int32_t kRaiseHoldPeriods = 25;

// The current Cartesian segment ends within kRaiseHoldPeriods periods.
bool ends_soon(const trajectory_plan_t& p, int s) {
  const sine_profile_t& lin = arc_kind(p.segment_type[s]) ? p.arc_profile : p.line_profile;
  int32_t left = 0;
  if (p.length[s] >= kTiny) left = std::max(left, lin.n_total - (p.line_cycle - 1));
  if (p.angle[s] >= kTiny) left = std::max(left, p.angle_profile.n_total - (p.angle_cycle - 1));
  return left <= kRaiseHoldPeriods;
}

// Cuts the orientation of Cartesian segment s at set-point c.
void cut_angular(trajectory_plan_t& p, int s, const trajectory_plan_cmd_t& c, bool from_rest) {
  pose_t& start = p.end_point[s].end;
  p.w_end[s] = from_rest ? 0.0f : c.angle_speed;
  std::memcpy(start.quaternion, c.pose.quaternion, sizeof start.quaternion);
  set_euler(start);
  p.angle[s] = std::max(p.angle[s] - p.s_angle, 0.0f);
  p.s_angle = 0.0f;
  p.angle_cycle = 0;
}

// Cuts the path of Cartesian segment s at set-point c.
void cut_linear(trajectory_plan_t& p, int s, const trajectory_plan_cmd_t& c, bool from_rest) {
  const CutRule rule = kind_of(p.segment_type[s]).cut;
  p.v_end[s] = from_rest ? 0.0f : c.line_speed;
  // Where the path ends, counted from the segment's start: what is left is taken from it, not
  // cut down by each cut's progress, so that many cuts in a row (a ratio ramp re-plans every
  // period) do not move the end by their rounding (a 2 m arc ended 1.4e-5 m short of its end
  // point, and stepped onto it in its last period).
  float* consumed = &p.s_line_prev;  // progress before the cut
  float reached = std::max(p.s_line, p.s_line_prev);
  if (rule == CutRule::arc) {
    // The circle's runner divided its junction speeds by the radius: the end one back in m/s.
    p.v_end[s + 1] *= radius_of(p, s);
    reached = std::max(p.s_arc, p.s_line_prev);
    if (from_rest) p.circle[s].status = 3;  // keeps its angular limits
  } else if (rule == CutRule::curve) {
    if (p.line_cycle != 0 || from_rest) p.bezier_resume = 5;  // keeps its control points
  } else if (rule == CutRule::spline) {
    std::memcpy(p.end_point[s].end.position, c.pose.position, sizeof c.pose.position);
    // A profile's spread rounding rest can leave its first periods a little behind the start:
    // the spline parameter never goes back before the run's knot.
    consumed = &p.s_spline;
    reached = p.s_spline + std::max(p.s_line, 0.0f);
  } else {
    std::memcpy(p.end_point[s].end.position, c.pose.position, sizeof c.pose.position);
    consumed = nullptr;  // the line restarts from the cut
  }
  if (consumed != nullptr) {
    const float end = *consumed + p.length[s];
    *consumed = reached;
    p.length[s] = std::max(end - reached, 0.0f);
  } else {
    p.length[s] = std::max(p.length[s] - std::max(p.s_line, 0.0f), 0.0f);
  }
  p.s_line = p.s_arc = 0.0f;
  p.line_cycle = 0;
}

// Cuts segment s at set-point c: its start becomes c, its length what is left, its progress 0.
// from_rest: the remainder starts at rest (a resume), else at the speeds of c.
void cut(trajectory_plan_t& p, int s, const trajectory_plan_cmd_t& c, bool from_rest) {
  const SegmentKind& kind = kind_of(p.segment_type[s]);
  if (kind.joint()) {
    for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
      p.qd_end[s][j] = from_rest ? 0.0f : p.joint_vel[j];
      p.joint_end[s][j] = p.joint_cmd[j];
      p.joint_offset[j] = 0.0f;
    }
    if (kind.overlaps_next) {
      // Once the overlap has begun the following move restarts where it stands, at rest after a
      // stop or at the speed it has; before, it starts at its corner as planned.
      if (p.blend_start_cycle <= joint_periods_run(p))
        for (int j = 0; j < KA_PLAN_JOINTS; ++j)
          p.qd_end[s + 1][j] = from_rest ? 0.0f : c.joint_vel_next[j];
      cut_joint_blend(p, s);
    } else {
      p.line_cycle = 0;
    }
    p.segment_started = p.segment_cycle = 0;
  } else {
    cut_linear(p, s, c, from_rest);
    cut_angular(p, s, c, from_rest);
    if (from_rest) p.line_speed_now = p.angle_speed_now = 0.0f;
  }
  p.s_line = p.s_arc = p.s_angle = 0.0f;
}

// After a rescale, the junction speeds of the Cartesian segments ahead stay within what the
// acceleration limits allow from the speed the arm has: a lowering cannot brake faster than the
// limit (a junction keeps at least the speed braking leaves it), a raise cannot speed up faster
// (a junction takes at most what it can reach from both neighbours).
void keep_reachable(trajectory_plan_t& p, int s, float* v_end, const float* acc,
                    const float* before, bool angular, bool raise) {
  const int count = p.end_point_count;
  int last = s;  // last segment of the Cartesian stretch ahead
  for (int i = s; i + 1 < count; ++i) {
    if (joint_kind(p.segment_type[i])) break;
    last = i;
    const float l = angular ? std::max(p.angle[i], 0.0f) : path_length(p, i);
    float& v = v_end[i + 1];
    if (raise) {
      v = std::min(v, reach(v_end[i], l, acc[i]));
    } else {
      v = std::max(v, std::min(brake(v_end[i], l, acc[i]), before[i + 1 - s]));
    }
  }
  if (!raise) return;
  for (int k = last; k > s; --k) {
    const float l = angular ? std::max(p.angle[k], 0.0f) : path_length(p, k);
    v_end[k] = std::min(v_end[k], reach(v_end[k + 1], l, acc[k]));
  }
}

// The corner limit of the look-ahead at a junction of corner cosine c (a stop, which stays one
// under any scale, is left alone).
float corner_limit(float period, float acc, float c, float v) {
  if (std::fabs(c) < 1e-4f) return v;
  return std::min(v, corner_speed(period, acc, c));
}

// Rescales segment s and every segment after it by f. kept: the current segment keeps its
// profiles, so its end speeds stay as they are and the rest follows from them.
void rescale(trajectory_plan_t& p, int s, float f, float period, bool kept) {
  const int count = p.end_point_count;
  // The junction speeds before the rescale, the floor a lowering brakes towards.
  float before_v[KA_PLAN_SEGMENTS], before_w[KA_PLAN_SEGMENTS];
  const int n = count - s;
  std::memcpy(before_v, p.v_end + s, sizeof(float) * n);
  std::memcpy(before_w, p.w_end + s, sizeof(float) * n);
  const float line =
      std::min(rescaled_limit(p.change_speed_line, p.v_line[s]) * f, curve_speed(p, s, period));
  const float angle = rescaled_limit(p.change_speed_angle, p.v_angle[s]) * f;
  p.change_speed_line = line;
  p.change_speed_angle = angle;
  p.v_line[s] = std::max(line, p.v_end[s]);
  p.v_angle[s] = std::max(angle, p.w_end[s]);
  p.speed_ratio[s] = std::min(p.speed_ratio[s] * f, 1.0f);
  const int first_end = kept ? s + 2 : s + 1;  // first junction speed the rescale moves
  for (int i = s + 1; i < count - 1; ++i) {
    p.v_line[i] = std::min(p.v_line[i] * f, curve_speed(p, i, period));
    p.v_angle[i] *= f;
    p.speed_ratio[i] = std::min(p.speed_ratio[i] * f, 1.0f);
  }
  for (int k = first_end; k < count; ++k) {
    p.v_end[k] *= f;
    p.w_end[k] *= f;
  }
  if (!kind_of(p.segment_type[s]).overlaps_next && !kept) {
    // A joint move ends at rest except into a transition. Planned at a crawl, its profile can end
    // a little above its end speed and write that down as its end speed: scaled up by a raise,
    // such a speed would end the plan (or the move) at a speed of the order of its limit.
    const bool into_curve =
        s + 2 < count && kind_of(p.segment_type[s + 1]).path == SegmentPath::curve;
    for (float& v : p.qd_end[s + 1]) v = into_curve ? v * f : 0.0f;
  }
  const bool raise = f > 1.0f;
  if (raise) {
    // A raise past the ratio the plan was made at would lift a corner over its corner limit.
    for (int k = first_end; k < count - 1; ++k) {
      p.v_end[k] = std::min({corner_limit(period, std::min(p.acc_line[k - 1], p.acc_line[k]),
                                          p.line_corner_cos[k - 1], p.v_end[k]),
                             curve_speed(p, k - 1, period), curve_speed(p, k, period)});
      p.w_end[k] = corner_limit(period, p.acc_angle[k - 1], p.angle_corner_cos[k - 1], p.w_end[k]);
    }
  }
  const int from = first_end - 1;  // the junction speed the stretch ahead starts from
  if (from + 1 < count) {
    keep_reachable(p, from, p.v_end, p.acc_line, before_v + (from - s), false, raise);
    keep_reachable(p, from, p.w_end, p.acc_angle, before_w + (from - s), true, raise);
  }
}

// The plan has a current segment inside its stores.
bool loaded(const trajectory_plan_t& p) {
  return p.point_number >= 1 && p.point_number < p.end_point_count &&
         p.end_point_count <= KA_PLAN_SEGMENTS;
}

// The arm already moves within the limits of share k of the plan's ratio, so that a lowering to
// it would not slow it: judged against the current segment's own limits (its share of the
// ratio), not the robot's.
bool moves_within(const kin::Model& m, const trajectory_plan_t& p, float k) {
  const int s = p.point_number - 1;
  const SegmentKind& kind = kind_of(p.segment_type[s]);
  if (kind.joint()) {
    const int dof = std::min(m.dof(), KA_PLAN_JOINTS);
    for (int j = 0; j < dof; ++j) {
      // During a blend the joints move at the sum of both segments' speeds (at most).
      const float v =
          std::fabs(p.joint_vel[j]) + (kind.overlaps_next ? std::fabs(p.joint_vel_next[j]) : 0.0f);
      if (v > std::fabs(m.param.joint[j].vel_max) * p.speed_ratio[s] * k) return false;
    }
    return true;
  }
  return p.line_speed_now < rescaled_limit(p.change_speed_line, p.v_line[s]) * k &&
         p.angle_speed_now < rescaled_limit(p.change_speed_angle, p.v_angle[s]) * k;
}

// Whether the current segment can go on on the follower from the set-point it has: every
// Cartesian kind; a joint move whose joints move in proportion to what each has left (so that
// one share of the move carries them all), a joint-joint blend only before its overlap began.
// The fastest speed from which braking at 0.8 acc, a period at a time, stops within d. Below
// 0.93 the step that lands on the end, whatever is left for it, is never slower than the last
// speed less one period's acceleration; at 0.8 it is at most 0.6 of a period's acceleration, so
// that the next segment starting from rest, in another direction, steps less than one.
double stop_speed(double period, double d, double acc) {
  const double dv = acc * period;
  return -0.5 * dv + std::sqrt(0.25 * dv * dv + 2.0 * 0.8 * acc * std::max(d, 0.0));
}
// A follower whose last step was at speed v, with d left, is still on the braking curve it
// follows to rest at the end (else the segment keeps the end speed its profile brakes to).
bool can_stop(float period, float d, float acc, float v) {
  return double(v) <= stop_speed(period, double(d) + double(v) * period, std::fabs(double(acc)));
}

bool can_follow(const kin::Model& m, const trajectory_plan_t& p, int s) {
  const int32_t kind = p.segment_type[s];
  const float T = control_period(m);
  // On the follower already: it keeps to its braking curve whatever the ratio does.
  if (p.follow != 0) return true;
  if (!joint_kind(kind)) {
    if (kind_of(kind).run == nullptr) return false;
    const bool arc = arc_kind(kind);
    const float progress = arc ? p.s_arc : p.s_line;
    const float left = p.length[s] + p.s_line_prev - std::max(progress, p.s_line_prev);
    const float acc = arc ? p.acc_line[s] / radius_of(p, s) : p.acc_line[s];
    // A remainder too short to run is not followed (it is covered in one period).
    const float turn_left = p.angle[s] - p.s_angle;
    return (!(p.length[s] >= kTiny) || (left >= kTiny && can_stop(T, left, acc, p.follow_speed))) &&
           (!(p.angle[s] >= kTiny) ||
            (turn_left >= kTiny && can_stop(T, turn_left, p.acc_angle[s], p.follow_angle_speed)));
  }
  if (kind_of(kind).overlaps_next && s + 2 < p.end_point_count &&
      p.blend_start_cycle <= joint_periods_run(p))
    return false;
  int ref = -1;
  float share = 0.0f;
  for (int j = 0; j < std::min(m.dof(), KA_PLAN_JOINTS); ++j) {
    const float d = p.joint_end[s + 1][j] - p.joint_cmd[j];
    if (ref < 0 || std::fabs(d) > std::fabs(p.joint_end[s + 1][ref] - p.joint_cmd[ref])) ref = j;
  }
  if (ref < 0) return false;
  const float d_ref = p.joint_end[s + 1][ref] - p.joint_cmd[ref];
  if (std::fabs(d_ref) > kTiny) share = p.joint_vel[ref] / d_ref;
  if (share < 0.0f) return false;
  // The share per second of the last step, what the follower starts from.
  const int longest = longest_joint(m, p);
  const float d_longest = longest < 0 ? 0.0f : p.joint_end[s + 1][longest] - p.joint_cmd[longest];
  const float stepped = std::fabs(d_longest) > kTiny ? p.follow_speed / d_longest : 0.0f;
  float acc_share = 0.0f;
  for (int j = 0; j < std::min(m.dof(), KA_PLAN_JOINTS); ++j) {
    const float d = p.joint_end[s + 1][j] - p.joint_cmd[j];
    const float expected = share * d;
    if (std::fabs(p.joint_vel[j] - expected) > 1e-3f * std::fabs(expected) + 1e-4f) return false;
    if (std::fabs(d) > kTiny) {
      const float a =
          std::fabs(m.param.joint[j].acc_max) * ratio_rule(p.acc_ratio[s]) / std::fabs(d);
      acc_share = acc_share == 0.0f ? a : std::min(acc_share, a);
    }
  }
  return acc_share == 0.0f || can_stop(T, 1.0f, acc_share, std::max(share, stepped));
}

// Puts the cut segment s on the follower: a Cartesian segment at the speeds of its last step,
// a joint move at share (of its remainder per second).
void start_following(trajectory_plan_t& p, int s, float share) {
  const int32_t kind = p.segment_type[s];
  p.follow = 1;
  if (joint_kind(kind)) {
    p.follow_speed = share;
    p.s_line = 0.0f;
    return;
  }
  // The runners plan nothing more: both period counters have started. The path's progress
  // runs on from where the cut left it, in the units of the path profile.
  p.line_cycle = p.angle_cycle = 1;
  if (arc_kind(kind)) {
    const float r = radius_of(p, s);
    p.s_arc = p.s_line_prev;
    // While a circle runs its junction speeds are arc speeds.
    p.v_end[s] /= r;
    p.v_end[s + 1] /= r;
    if (!(p.circle_a_max > 0.0f)) p.circle_a_max = p.acc_line[s] / r;
  } else {
    p.s_line = p.s_line_prev;
  }
  // A path or orientation without length has no speed to follow from.
  if (!moves_over(p, p.length[s])) p.follow_speed = 0.0f;
  if (!moves_over(p, p.angle[s])) p.follow_angle_speed = 0.0f;
  // A speed slightly below 0 (a profile's spread rounding rest can put its first periods a
  // little behind its start) is kept: the follower's first step then changes it by at most one
  // period's acceleration too.
}

// The share of a joint move's remainder per second its longest joint's last step gives (on the
// follower already, its commanded speed is that step).
float joint_share_speed(const kin::Model& m, const trajectory_plan_t& p, int s) {
  const int ref = longest_joint(m, p);
  if (ref < 0) return 0.0f;
  const float d = p.joint_end[s + 1][ref] - p.joint_end[s][ref];
  const float step = p.follow != 0 ? p.joint_vel[ref] : p.follow_speed;
  return std::fabs(d) > kTiny ? step / d : 0.0f;
}

// A joint blend whose following move has begun: the set-points are the sum of both moves.
bool in_overlap(const trajectory_plan_t& p, int s) {
  return kind_of(p.segment_type[s]).overlaps_next && s + 2 < p.end_point_count &&
         s + 2 < KA_PLAN_SEGMENTS && p.blend_start_cycle <= joint_periods_run(p);
}

// Puts a joint blend cut inside its overlap on the followers of its joints, from the last
// set-point and its step. Re-planning both moves' profiles from there would start each braking
// again from no deceleration, and one share of a remainder cannot carry joints whose speeds are
// not in proportion to what each has left.
void start_following_apart(trajectory_plan_t& p, int32_t mode) {
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    p.joint_cmd[j] = p.joint_speed_next[j];
    p.joint_vel[j] = p.joint_speed[j];
    p.joint_offset[j] = p.joint_cmd_next[j] = p.joint_vel_next[j] = 0.0f;
  }
  p.follow = mode;
}

// From rest the remainder of Cartesian segment s reaches at most this speed at its end.
void cap_from_rest(trajectory_plan_t& p, int s) {
  p.v_end[s + 1] = std::min(p.v_end[s + 1], reach(0.0f, path_length(p, s), p.acc_line[s]));
  p.w_end[s + 1] = std::min(p.w_end[s + 1], reach(0.0f, p.angle[s], p.acc_angle[s]));
}

}  // namespace

bool follow_step(float period, float length, float target, float acc, float& x, float& v) {
  const double d = double(length) - double(x);
  if (!(d > 0.0) || !(period > 0.0f)) {
    x = length;
    v = 0.0f;
    return true;
  }
  const double T = period, a = std::fabs(double(acc)), dv = a * T;
  const double brake = stop_speed(T, d, a);
  double next = std::min({double(std::max(target, 0.0f)), brake, double(v) + dv});
  next = std::max({next, double(v) - dv, 0.0});
  // The progress is a float: a step that rounds onto the end lands there too.
  const float to = static_cast<float>(double(x) + next * T);
  if (next * T >= d || !(to < length)) {
    x = length;
    v = static_cast<float>(d / T);
    return true;
  }
  x = to;
  v = static_cast<float>(next);
  return false;
}

// Sends the joint set-point a follower stepped to, with no blend into a next move, as the
// current segment's.
void publish_joint_step(const kin::Model& m, trajectory_plan_t& p, int s,
                        trajectory_plan_cmd_t& cmd) {
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    p.joint_cmd_next[j] = p.joint_vel_next[j] = 0.0f;
    cmd.joint[j] = p.joint_cmd[j];
    cmd.joint_vel[j] = p.joint_vel[j];
  }
  ++p.segment_started;
  note_joint_setpoint(control_period(m), p, cmd.joint);
  cmd.pose = p.end_point[s].end;
}

bool follow_joint(const kin::Model& m, trajectory_plan_t& p, int s, trajectory_plan_cmd_t& cmd) {
  const int dof = std::min(m.dof(), KA_PLAN_JOINTS);
  const float speed = ratio_rule(p.speed_ratio[s]), acc = ratio_rule(p.acc_ratio[s]);
  // The share of the move's remainder per second the slowest joint allows.
  float v_max = 0.0f, a_max = 0.0f;
  bool any = false;
  for (int j = 0; j < dof; ++j) {
    const float d = std::fabs(p.joint_end[s + 1][j] - p.joint_end[s][j]);
    if (!(d > kTiny)) continue;
    const float v = std::fabs(m.param.joint[j].vel_max) * speed / d;
    const float a = std::fabs(m.param.joint[j].acc_max) * acc / d;
    v_max = any ? std::min(v_max, v) : v;
    a_max = any ? std::min(a_max, a) : a;
    any = true;
  }
  float x = p.s_line, v = p.follow_speed;
  const bool ended = !any || follow_step(control_period(m), 1.0f, v_max, a_max, x, v);
  p.s_line = x;
  p.follow_speed = v;
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    const float d = p.joint_end[s + 1][j] - p.joint_end[s][j];
    p.joint_cmd[j] = ended ? p.joint_end[s + 1][j] : p.joint_end[s][j] + d * x;
    p.joint_vel[j] = d * v;
  }
  publish_joint_step(m, p, s, cmd);
  if (!ended) return false;
  // At rest at the end: the next segment starts from rest, not at the speed planned there.
  p.segment_cycle = 0;
  for (float& v : p.qd_end[s + 1]) v = 0.0f;
  return true;
}

bool follow_joints_apart(const kin::Model& m, trajectory_plan_t& p, int s,
                         trajectory_plan_cmd_t& cmd) {
  const int dof = std::min(m.dof(), KA_PLAN_JOINTS);
  const double T = control_period(m);
  const double speed = ratio_rule(p.speed_ratio[s]), acc = ratio_rule(p.acc_ratio[s]);
  const int g = p.follow == kFollowApart ? s + 2 : s + 1;  // the goal's end point
  bool all = true;
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    const float goal = p.joint_end[g][j];
    float& q = p.joint_cmd[j];
    float& v = p.joint_vel[j];
    if (j >= dof || !(T > 0.0)) {
      q = goal;
      v = 0.0f;
      continue;
    }
    const double d = double(goal) - double(q), sense = d < 0.0 ? -1.0 : 1.0;
    const double a = std::fabs(double(m.param.joint[j].acc_max)) * acc, dv = a * T;
    const double vmax = std::fabs(double(m.param.joint[j].vel_max)) * speed;
    const double w = sense * double(v);  // the speed towards the goal
    double next = std::min({vmax, stop_speed(T, std::fabs(d), a), w + dv});
    next = std::max(next, w - dv);
    // It lands on the goal when this step reaches it without a step in speed beyond the limit
    // there or in the next period at rest; else a joint too fast to stop in time passes it and
    // comes back.
    const double land = std::fabs(d) / T;
    if (next * T >= std::fabs(d) && land >= w - dv && land <= dv) {
      q = goal;
      v = static_cast<float>(sense * land);
      all = all && land == 0.0;
      continue;
    }
    all = false;
    q = static_cast<float>(double(q) + sense * next * T);
    v = static_cast<float>(sense * next);
  }
  publish_joint_step(m, p, s, cmd);
  if (!all) return false;
  // The next segment starts from rest where the joints stand; past the corner of a blend, the
  // following move ends there at once.
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    p.joint_end[s + 1][j] = p.joint_end[g][j];
    p.qd_end[s + 1][j] = 0.0f;
  }
  p.segment_cycle = 0;
  p.blend_start_cycle = 0;
  return true;
}

void apply_ratio(const kin::Model& m, trajectory_plan_t& p) {
  RatioAccess& r = trajectory_speed();
  const float planned = r.planned();
  float in_force = planned_ratio(r.in_force());
  if (!loaded(p)) return;
  // A lowering that would not slow the arm is dropped; the supervisor asserts it again in the
  // next period, and it takes hold once the arm moves faster than it allows.
  if (get_safety_enable_mode() == 1 && planned > in_force &&
      moves_within(m, p, in_force / planned)) {
    in_force = planned;
    r.set_in_force(planned);
  }
  if (planned != 0.0f &&
      std::fabs(static_cast<double>(planned) - static_cast<double>(in_force)) > 1e-6) {
    // A lowering while the segment runs re-plans it from the speed it has (the joint planner
    // keeps that speed as its bound and slows down from it).
    if (in_force < planned) r.set_mode(segment_has_run(p) ? 1 : 0);
    regulate(m, p, in_force, planned, last_setpoint(p));
  }
  r.set_planned(in_force);
}

bool segment_has_run(const trajectory_plan_t& p) {
  if (!loaded(p)) return false;
  if (joint_kind(p.segment_type[p.point_number - 1]))
    return p.segment_started != 0 || p.segment_cycle != 0;
  return p.line_cycle > 0 || p.angle_cycle > 0;
}

trajectory_plan_cmd_t last_setpoint(const trajectory_plan_t& p) {
  trajectory_plan_cmd_t c{};
  c.point_number = segment_has_run(p) ? p.point_number : 0;
  std::memcpy(c.pose.position, p.last_position, sizeof c.pose.position);
  std::memcpy(c.pose.quaternion, p.last_quaternion, sizeof c.pose.quaternion);
  c.line_speed = p.line_speed_now;
  c.angle_speed = p.angle_speed_now;
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    c.joint[j] = p.joint_cmd[j];
    c.joint_vel[j] = p.joint_vel[j];
    c.joint_next[j] = p.joint_cmd_next[j];
    c.joint_vel_next[j] = p.joint_vel_next[j];
  }
  return c;
}

float planned_ratio(float in_force) {
  return std::isfinite(in_force) && in_force > kCrawlRatio ? in_force : kCrawlRatio;
}

void regulate(const kin::Model& m, trajectory_plan_t& p, float new_ratio, float old_ratio,
              const trajectory_plan_cmd_t& last) {
  const float period = control_period(m);
  if (!loaded(p) || !(old_ratio > 0.0f) || !std::isfinite(old_ratio)) return;
  const float f = planned_ratio(new_ratio) / old_ratio;
  if (!std::isfinite(f)) return;
  const int s = p.point_number - 1;
  const trajectory_plan_cmd_t at = cut_point(p, last);
  if (p.follow != 0 && segment_has_run(p)) {
    // The follower reads the rescaled limits every period and comes to rest at the end: only
    // the rest of the plan is rescaled, from that end.
    const float r = arc_kind(p.segment_type[s]) ? radius_of(p, s) : 1.0f;
    p.v_end[s + 1] *= r;
    rescale(p, s, f, period, true);
    p.v_end[s + 1] /= r;
    return;
  }
  if (segment_has_run(p) && in_overlap(p, s)) {
    rescale(p, s, f, period, false);
    start_following_apart(p, kFollowApart);
    return;
  }
  if (segment_has_run(p) && can_follow(m, p, s)) {
    // The remainder follows the new ratio from the speed it has, at the acceleration limits:
    // a braking under way goes on at the rate it has (a profile planned afresh at every change
    // would start each braking again from no deceleration).
    cut(p, s, at, false);
    rescale(p, s, f, period, false);
    start_following(p, s, joint_kind(p.segment_type[s]) ? joint_share_speed(m, p, s) : 0.0f);
    return;
  }
  if (segment_has_run(p) && joint_kind(p.segment_type[s])) {
    // Joints out of proportion (or a move planned at a crawl) each follow to the segment's end:
    // a last phase left running at the ratio it was planned at could crawl for good.
    rescale(p, s, f, period, false);
    start_following_apart(p, kFollowApartToEnd);
    return;
  }
  // Here a segment that has run is Cartesian, and the follower cannot take it: it is too close
  // to its end to come to rest there (or its remainder too short to run), and planned afresh,
  // whole periods would have to fit the few left at a speed other than its own. It runs on as
  // planned and the rest follows from its end; only the orientation may be planned afresh (in
  // whole periods, from the speed it has), unless a raise finds the segment about to end.
  if (segment_has_run(p) && cuts_angle_alone(p, s) && !(f > 1.0f && ends_soon(p, s)))
    cut_angular(p, s, at, false);
  const bool kept = segment_has_run(p);
  // A profile left running keeps the end speeds it brakes to. A running arc holds its junction
  // speeds in rad/s; the rest of the plan follows from its end speed in m/s.
  const float r = kept && arc_kind(p.segment_type[s]) ? radius_of(p, s) : 1.0f;
  p.v_end[s + 1] *= r;
  rescale(p, s, f, period, kept);
  p.v_end[s + 1] /= r;
}

void resume(trajectory_plan_t& p, const trajectory_plan_cmd_t& last) {
  if (!loaded(p)) return;
  const int s = p.point_number - 1;
  if (segment_has_run(p) && p.follow == kFollowApart) {
    // The joints stood still past the corner: they go on following from rest.
    for (int j = 0; j < KA_PLAN_JOINTS; ++j) p.joint_vel[j] = p.joint_speed[j] = 0.0f;
    return;
  }
  if (p.follow == kFollowApartToEnd) p.follow = 0;  // planned afresh from rest below
  if (segment_has_run(p) && p.follow == 0 && !joint_kind(p.segment_type[s])) {
    cut(p, s, cut_point(p, last), true);
    cap_from_rest(p, s);
    // A remainder shorter than 1e-5 (m, rad) planned afresh would be covered in one period, a
    // step from rest of up to 1.6 periods' acceleration: it runs on the follower instead.
    const bool tiny =
        (p.length[s] > 0.0f && p.length[s] < kTiny) || (p.angle[s] > 0.0f && p.angle[s] < kTiny);
    if (tiny) {
      p.follow_speed = p.follow_angle_speed = 0.0f;
      start_following(p, s, 0.0f);
    }
    return;
  }
  if (segment_has_run(p) && p.follow != 0) {
    // On the follower the remainder starts again from rest, and comes to rest at its end.
    cut(p, s, cut_point(p, last), true);
    if (!joint_kind(p.segment_type[s])) cap_from_rest(p, s);
    for (float& v : p.joint_vel) v = 0.0f;
    p.follow_speed = p.follow_angle_speed = 0.0f;
    start_following(p, s, 0.0f);
    return;
  }
  p.follow = 0;  // from rest the remainder runs on profiles planned afresh
  p.follow_speed = p.follow_angle_speed = 0.0f;
  if (segment_has_run(p)) {
    cut(p, s, cut_point(p, last), true);  // a joint move: planned afresh from rest
  } else if (joint_kind(p.segment_type[s])) {
    for (float& v : p.qd_end[s]) v = 0.0f;
  } else {
    p.v_end[s] = p.w_end[s] = 0.0f;  // stopped at the segment's start
  }
  if (!joint_kind(p.segment_type[s])) cap_from_rest(p, s);
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API void Real_time_speed_regulation(float new_ratio, float old_ratio,
                                       trajectory_plan_cmd_t last) {
  regulate(ka::kin::store_model(), plan_record(), new_ratio, old_ratio, last);
}

KA_API void Trajectory_continue(trajectory_plan_cmd_t last) {
  resume(plan_record(), last);
}

}  // extern "C"
