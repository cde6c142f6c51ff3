// The process-wide segment plan and the spline stores beside it.
#pragma once

#include "ka_plan.h"
#include "profile.hpp"

namespace ka::plan {

trajectory_plan_t& plan_record();
// The spline stores: interior knots of all runs and their control points. Run c starting at
// segment s keeps its n + 2 control points from index s + 2c: with runs of two segments or more
// between other segments, the last index is at most 298 + 3 + 2 x 99, so 500 hold any plan.
constexpr int kSplineControls = 500;
struct SplineStores {
  float knots_plan[KA_PLAN_SEGMENTS];
  float p_control_plan[kSplineControls][3];
};
SplineStores& spline_stores();
// Zeroes the plan, keeping the global ratio in force.
void clear_plan(trajectory_plan_t& p);

// Joint-space planning on a given model (twins of joint_pre_plan and joint_space).
joint_profiles_t plan_joint_segment(const kin::Model& m, trajectory_plan_t& p,
                                    const joint_segment_angles_t& joints);
trajectory_plan_cmd_t run_joint_segment(const kin::Model& m, trajectory_plan_t& p);
// The period of the current joint blend's profiles at which the following move may start, from
// `planned` on (never before the period about to run): the first at which the two moves' summed
// joint speeds and their steps stay within each joint's speed and acceleration limits through the
// overlap (the current move's last period at the latest: no overlap). Both moves' profiles must be
// planned.
int32_t overlap_start(const kin::Model& m, const trajectory_plan_t& p, int32_t planned);

// Junction joint velocities of a joint move at end point a + 1 (twin of dpos2dq; reads the
// plan).
quat_t dpos2dq(const kin::Model& m, int a, float* dq, float* rate, const trajectory_plan_t& p);

class PointQueue;
// Pre-planning of a queue into a plan on a given model, and one period of that plan (twins of
// Trajectory_Pre_Planning and Trajectory_Planning).
pre_planning_result_t pre_plan(const kin::Model& m, PointQueue& queue, trajectory_plan_t& p);
trajectory_plan_cmd_t plan_period(const kin::Model& m, trajectory_plan_t& p, const float* joints);

// Look-ahead: the segments measured, corners, stops and groups of a plan (0, or 2 when a circle
// cannot be built); the linear and angular junction speeds of every group (circles and arc
// blends measured in metres for the linear pass); the junction speeds of group g (v_end or
// w_end).
uint8_t look_ahead(const kin::Model& m, trajectory_plan_t& p);
void look_ahead_speeds(const kin::Model& m, trajectory_plan_t& p);
void junction_speeds(float period, float v_start, const float* acc, const float* vmax,
                     const float* length, const float* corner, const int32_t* groups, int g,
                     float* v_end);
// The largest speed through a corner of cosine c whose turn changes the velocity by at most a
// share of one period's acceleration acc (infinity for a straight junction); the look-ahead's and
// every rescale's corner limit.
float corner_speed(float period, float acc, float c);
// The speed a segment of this length and acceleration limit can take v0 to under the
// half-sine profile (or brake to v0 from), with a small rounding margin.
float reach(float v0, float length, float acc);
// The fastest start from which one braking phase of whole periods ends at v1 on this length
// (at most the reach): the backward pass's bound, which a profile in whole periods can keep.
float whole_reach(float period, float v1, float length, float acc);
// The slowest speed a segment of this length can bring v0 down to, with the same margin.
float brake(float v0, float length, float acc);

}  // namespace ka::plan
