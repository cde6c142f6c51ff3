// What the per-cycle planner and pre-planning share about segments: the small pose helpers and
// the runners of the segment kinds (their table: segment_kinds.hpp).
#pragma once

#include <cmath>
#include <cstdint>

#include "ka_model.hpp"
#include "ka_plan.h"
#include "ka_pose_ops.h"
#include "segment_kinds.hpp"
#include "speed_record.hpp"

namespace ka::plan {

constexpr float kTiny = 1e-5f;  // m, rad: a segment shorter than this has no length
// trajectory_plan_t::follow of a joint segment whose joints follow apart: to the following
// move's target (a joint blend cut inside its overlap), or to the segment's own end (a joint
// move whose joints do not move in proportion).
constexpr int32_t kFollowApart = 2, kFollowApartToEnd = 3;
inline bool follows_apart(const trajectory_plan_t& p) {
  return p.follow == kFollowApart || p.follow == kFollowApartToEnd;
}

inline void normalise(float q[4]) {
  const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n > 0.0f)
    for (int i = 0; i < 4; ++i) q[i] /= n;
}

// The position and quaternion of a pose are finite.
inline bool finite_pose(const pose_t& p) {
  for (float v : p.position)
    if (!std::isfinite(v)) return false;
  for (float v : p.quaternion)
    if (!std::isfinite(v)) return false;
  return true;
}

inline point3_t point3_of(const float v[3]) {
  return point3_t{v[0], v[1], v[2]};
}
inline quat_t quat_from(const float q[4]) {
  return quat_t{q[0], q[1], q[2], q[3]};
}
inline void put_quat(float out[4], quat_t q) {
  out[0] = q.w, out[1] = q.x, out[2] = q.y, out[3] = q.z;
}

// Euler angles of a pose from its quaternion.
void set_euler(pose_t& pose);

// Slerp half-angle from q0 to q1, after turning q1 into q0's hemisphere.
float orientation_change(const float q0[4], float q1[4]);

// The runners, each in its own file.
bool run_line(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
              trajectory_plan_cmd_t& cmd);
bool run_joint(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
               trajectory_plan_cmd_t& cmd);
bool run_joint_blend(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
                     trajectory_plan_cmd_t& cmd);

// ---- the scheme every Cartesian kind shares (segment_line.cpp) ----------------------------

// The path profile of a Cartesian segment: the linear profile of a line (metres) or the arc
// profile of a circle (radians), with what it is planned and evaluated on.
struct PathProfile {
  sine_profile_t* profile;
  float* progress;  // reached along the path (s_line, s_arc)
  float a_max, v_max;
  float start;   // progress where the profile starts (a cut segment's consumed part)
  float length;  // left to run from start
  float* v_end;  // end junction speed, lowered to what the path can reach
  float v_start;
  ReplanState replan;
  float follow_max;  // the rescaled speed limit a follower of the ratio runs to (path units)
};

// First period of segment s: plans the path profile (when the path has length) and the
// angular profile (when it rotates), the shorter stretched to the longer, which then ends at
// rest. angle_replan: the angular profile's re-plan state.
// plan_path / plan_angle: plan only that profile (a regulation cut it alone, the other keeps
// running); no stretch then. A profile that starts at speed is stretched only within its
// acceleration limit (else position and orientation end apart).
void plan_cartesian(const kin::Model& m, trajectory_plan_t& p, int s, const PathProfile& path,
                    ReplanState angle_replan, bool plan_path = true, bool plan_angle = true);
// The path profile of a segment walked on its linear profile (lines, spline points, Bezier
// transitions): its length is what is left from s_line_prev, its bound the segment's rescaled
// limit (the profile planner slows a segment that starts faster down to it).
PathProfile line_path(trajectory_plan_t& p, int s);
// First period of such a segment, or of the profile a regulation cut alone.
void plan_line_profiles(const kin::Model& m, trajectory_plan_t& p, int s);
// One period of both profiles: the path progress into *path.progress, its speed into
// *path_speed, the orientation (slerp over the angular profile) and angle_speed into cmd.
// True in the period both profiles end (cmd then holds the end orientation).
bool step_cartesian(const kin::Model& m, trajectory_plan_t& p, int s, const PathProfile& path,
                    float* path_speed, trajectory_plan_cmd_t& cmd);

// Where a Cartesian segment walked on its linear profile is in this period (into
// cmd.pose.position), from the profile's progress p.s_line; ended: the period the segment ends
// in, or a segment without length and rotation.
using PathPlace = void (*)(trajectory_plan_t& p, int s, bool ended, trajectory_plan_cmd_t& cmd);
// One period of such a segment (a line, a spline point, a transition): its linear profile (in
// metres, the spline parameter or the transition's arc length) and its angular profile, place
// sets the position. True when it ended.
bool run_on_line_profile(const kin::Model& m, trajectory_plan_t& p, int s,
                         trajectory_plan_cmd_t& cmd, PathPlace place);

// ---- circles and arc blends (segment_circle.cpp) ------------------------------------------

// One period of a circle (kind 2) or arc blend (kind 16). On its first period the arc runs on
// the circle record's limits (v_line and acc_line over the radius), and v_end[s], v_end[s + 1]
// hold arc speeds (rad/s) until the segment ends, when plan_period puts the path speed reached
// (m/s) back into v_end[s + 1]. An unbuildable record gives error 2 and repeats the segment's
// start set-point every period without advancing; a resumed record (status 3) keeps the arc
// limits it had; the record's status is 0 again once the segment ends.
bool run_circle(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
                trajectory_plan_cmd_t& cmd);
// Pre-planning of a circle target at end point n = end_point_count (n >= 1): its pose is the
// via of the circle starting at end point n - 1, its pose_end and joints end point n, which is
// marked as a circle end. False for a non-finite end pose.
bool store_circle_target(trajectory_plan_t& p, const queue_point_t& q);
// Builds and measures circle and arc-blend segment a (its record, its swept angle in
// length[a], full turns included, and the points just after its start and end, either may be
// null); a closed circle between two segments ends where it starts, and the segment after it
// is measured again from there. Measuring a segment twice gives the same result. Returns the
// record's status: 0, or 2 when the circle cannot be built.
uint8_t measure_circle(trajectory_plan_t& p, int a, point3_t* near_start, point3_t* near_end);
// Segment lengths in metres for the linear look-ahead: circles and arc blends as swept angle
// times radius (arc blends by their arc factor), every other kind as stored.
void path_lengths(const trajectory_plan_t& p, float out[KA_PLAN_SEGMENTS]);
// Speed caps from curvature. A curved segment (a circle, an arc blend, a transition) whose
// radius of curvature is at least R runs within v <= sqrt(k A R), so that its centripetal
// acceleration v^2 / R stays within the share k of the linear acceleration limit A, and along
// its path within sqrt(A^2 - (v_top^2 / R)^2) for the fastest speed v_top it may ever run at:
// the acceleration vector stays within A. The radius of curvature that bounds segment s (a
// circle's or arc blend's radius, a transition's smallest, kept in arc_factor); infinity for a
// straight kind or a record without one.
float curve_radius(const trajectory_plan_t& p, int s);
// Caps v_line[s] and acc_line[s] by the curvature of segment s for the robot's limits v_top and
// a_max, never below the speed at which no bend steps the velocity by more than half of one
// period's acceleration.
void cap_by_curvature(trajectory_plan_t& p, int s, float v_top, float a_max, float period);
// The speed cap of segment s that its curvature and its capped acceleration limit give, with the
// same floor (infinity for a straight kind): what a later rescale must not lift it above.
float curve_speed(const trajectory_plan_t& p, int s, float period);
// The smallest radius of curvature of the transition from p0 with direction vs to p3 with
// direction ve (its handles as calculateControlPoint_position sets them); 0 at a cusp,
// infinity for a straight one.
float bezier_min_radius(point3_t p0, point3_t vs, point3_t p3, point3_t ve);
// The same transition's arc length, and its point at arc length s from p0 (both in double by a
// fixed quadrature, smooth along the curve).
float bezier_length(point3_t p0, point3_t vs, point3_t p3, point3_t ve);
point3_t bezier_at_length(point3_t p0, point3_t vs, point3_t p3, point3_t ve, double s);
// The angle a chord d subtends on a circle of radius r, acos(1 - d^2 / 2r^2) with the argument
// kept in [-1, 1] (a chord longer than the diameter is half a turn); 0 for r <= 0.
float chord_angle(float d, float r);
// The slerp share of the orientation at arc angle phi of a circle of total angle T, phi / T
// within [0, 1] (a closed circle runs past T); 0 when T is 0.
float arc_share(float phi, float total);

// ---- spline runs and Bezier transitions (segment_spline.cpp, segment_bezier.cpp) -------

// Spline points (kind 8) on their run's curve, and Bezier transitions (kind 18) by arc length.
bool run_spline(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
                trajectory_plan_cmd_t& cmd);
bool run_bezier(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
                trajectory_plan_cmd_t& cmd);

// Pre-planning of spline targets (segment_spline.cpp): a spline segment whose ends coincide, or
// that follows a closed circle, becomes a line; consecutive spline segments become runs with
// their knots and control points, each segment's limits turned into the run's parameter from
// the curve's speed and bend on it (so that the tool keeps the linear limits); a run of one
// segment becomes a line marked spline_as_line. Returns the number of
// the last segment the coincidence test turned into a line (0 if none).
int32_t plan_spline_runs(trajectory_plan_t& p);

// ---- speed regulation and resume of the running plan (regulation.cpp) -----------------

// Whether a segment's path (or orientation) of this length still moves: one shorter than kTiny
// is covered at once, except on the follower, which runs any remainder.
inline bool moves_over(const trajectory_plan_t& p, float length) {
  return p.follow != 0 ? length > 0.0f : length >= kTiny;
}
// One period of the follower a segment runs on once the ratio changed while it ran: the
// progress x along a path of this length moves at a speed v that goes towards target at up to
// acc per period squared each period, and never faster than braking at 0.8 acc leaves
// room for to stop at the end. True in the period x reaches the end (x is then the length and v
// the speed of that last step).
bool follow_step(float period, float length, float target, float acc, float& x, float& v);
// The joint that moves farthest in the current joint move's profiles (-1 if none).
inline int longest_joint(const kin::Model& m, const trajectory_plan_t& p) {
  int ref = -1;
  for (int j = 0; j < m.dof() && j < KA_PLAN_JOINTS; ++j)
    if (ref < 0 || std::fabs(p.joint_delta[j]) > std::fabs(p.joint_delta[ref])) ref = j;
  return ref;
}
// One period of a joint move on the follower (its remainder from joint_end[s], every joint in
// proportion); true when it ended.
bool follow_joint(const kin::Model& m, trajectory_plan_t& p, int s, trajectory_plan_cmd_t& cmd);
// One period of a joint segment whose joints follow apart: every joint on its own follower from
// the set-point it has to its goal; true when all of them are on it.
bool follow_joints_apart(const kin::Model& m, trajectory_plan_t& p, int s,
                         trajectory_plan_cmd_t& cmd);
// Keeps the joint set-point of this period and its step from the last one (what a cut inside an
// overlap starts from).
inline void note_joint_setpoint(float period, trajectory_plan_t& p, const float* joint) {
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    p.joint_speed[j] = period > 0.0f ? (joint[j] - p.joint_speed_next[j]) / period : 0.0f;
    p.joint_speed_next[j] = joint[j];
  }
}

// The current segment has run at least one period since it started or was last cut.
bool segment_has_run(const trajectory_plan_t& p);
// The last period's set-point as the plan keeps it (point number 0 when the current segment has
// not run yet): what a cut needs of it.
trajectory_plan_cmd_t last_setpoint(const trajectory_plan_t& p);
// The ratio a plan is scaled for under the ratio in force: a ratio of 0 (or not finite) is a
// crawl of 1e-6, so that a plan scaled down to it can be scaled up again.
float planned_ratio(float in_force);
// The limit segment s runs at under the plan's ratio: the change speed after a regulation of
// the running segment (whose own limit then holds the higher speed it had at the cut), else
// the segment's limit.
inline float rescaled_limit(float change_speed, float limit) {
  return change_speed > 0.0f ? change_speed : limit;
}
// The start of a period: a lowering the arm does not need is dropped (safety checks on), and a
// change of the ratio in force cuts the current segment at the last set-point and rescales the
// rest of the plan.
void apply_ratio(const kin::Model& m, trajectory_plan_t& p);
// Twins of Real_time_speed_regulation and Trajectory_continue on a given plan and period.
void regulate(const kin::Model& m, trajectory_plan_t& p, float new_ratio, float old_ratio,
              const trajectory_plan_cmd_t& last);
void resume(trajectory_plan_t& p, const trajectory_plan_cmd_t& last);

}  // namespace ka::plan
