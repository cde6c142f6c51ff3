/* The segment plan: the one record in which trajectory pre-planning stores the segments of a
 * planned motion and the per-cycle planner walks them; the spline stores beside it; the host's
 * accessors; the segment geometry (lengths, corner cosines, circles) and the orientation
 * junction of two segments.
 *
 * Indexing: end point k ends segment k (end point 0 is the start); per-segment arrays hold
 * segment k at index k - 1, per-end-point arrays end point k at index k. Segment kinds: 1 joint
 * move, 2 circle, 3 line, 8 spline point, 9 joint move blended into the next, 10-15 and 17
 * transitions (18 once planning ends), 16 arc blend, 18 Bezier transition.
 *
 * Threads: the plan belongs to the host control loop; only its speed ratio words
 * (ka_trajectory.h) may be set from another thread.
 */
#ifndef KA_PLAN_H
#define KA_PLAN_H

#include <stdint.h>

#include "ka_export.h"
#include "ka_profile.h"
#include "ka_queue.h"
#include "ka_safety_geometry.h"
#include "ka_trajectory.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

#define KA_PLAN_JOINTS 7 /* joint vectors of the planner */

enum {
  KA_SEGMENT_JOINT = 1,
  KA_SEGMENT_CIRCLE = 2,
  KA_SEGMENT_LINE = 3,
  KA_SEGMENT_SPLINE = 8,
  KA_SEGMENT_JOINT_BLEND = 9,
  KA_SEGMENT_ARC_BLEND = 16,
  KA_SEGMENT_BEZIER = 18
};

/* One circle in its own plane: a point at plane angle t lies at origin + X axis_u + Y axis_w,
 * X = centre_u + radius cos t, Y = centre_w + radius sin t. */
typedef struct circle_record_t {
  uint8_t status; /* 0 defined; 2 collinear points or start equal to end */
  float axis_u[3];
  float axis_w[3];
  float radius;    /* m */
  float direction; /* +1 counter-clockwise in the plane frame, -1 clockwise */
  float centre_u;
  float centre_w;
  float total_angle; /* swept from start to end in the direction of travel, [0, 2 pi); 100 when
                        status 2 */
  float start_angle; /* (-pi, pi] */
  float end_angle;
  float origin[3]; /* the via point */
} circle_record_t;

typedef struct segment_end_point_t {
  pose_t end; /* pose at the end of the segment of the same number */
  pose_t via; /* via pose of the circle or arc blend that starts here */
} segment_end_point_t;

typedef struct trajectory_plan_t {
  int32_t point_number;    /* current segment, 1-based */
  int32_t end_point_count; /* segments + 1 */
  float length[KA_PLAN_SEGMENTS];
  float angle[KA_PLAN_SEGMENTS]; /* orientation change (slerp angle) */
  float v_end[KA_PLAN_SEGMENTS];
  float w_end[KA_PLAN_SEGMENTS];
  float qd_end[KA_PLAN_SEGMENTS][KA_PLAN_JOINTS];
  float blend_radius[KA_PLAN_SEGMENTS];
  float point_blend_ratio[KA_PLAN_SEGMENTS];
  /* per-cycle work area */
  float joint_cmd[KA_PLAN_JOINTS];
  float joint_cmd_next[KA_PLAN_JOINTS];
  float line_speed_now;
  float angle_speed_now;
  float joint_vel[KA_PLAN_JOINTS];
  float joint_vel_next[KA_PLAN_JOINTS];
  /* joint work areas of the current joint segment and of the following one in a blend */
  float joint_start[KA_PLAN_JOINTS];
  float joint_target[KA_PLAN_JOINTS];
  float joint_v_lim[KA_PLAN_JOINTS]; /* signed with the direction of motion */
  float joint_a_lim[KA_PLAN_JOINTS];
  float joint_delta[KA_PLAN_JOINTS];
  float joint_start_next[KA_PLAN_JOINTS];
  float joint_target_next[KA_PLAN_JOINTS];
  float joint_v_lim_next[KA_PLAN_JOINTS];
  float joint_a_lim_next[KA_PLAN_JOINTS];
  float joint_delta_next[KA_PLAN_JOINTS];
  float joint_end_next[KA_PLAN_JOINTS]; /* corner angles the next displacement is measured from */
  circle_record_t circle[KA_PLAN_SEGMENTS];
  segment_end_point_t end_point[KA_PLAN_SEGMENTS];
  int32_t segment_type[KA_PLAN_SEGMENTS];
  uint8_t spline_as_line[KA_PLAN_SEGMENTS];
  float acc_line[KA_PLAN_SEGMENTS];
  float v_line[KA_PLAN_SEGMENTS];
  float acc_angle[KA_PLAN_SEGMENTS];
  float v_angle[KA_PLAN_SEGMENTS];
  /* look-ahead area */
  int32_t line_group_count;
  int32_t angle_group_count;
  float line_corner_cos[KA_PLAN_SEGMENTS];
  float angle_corner_cos[KA_PLAN_SEGMENTS];
  int32_t line_group[KA_PLAN_SEGMENTS];
  int32_t angle_group[KA_PLAN_SEGMENTS];
  /* per-cycle area */
  int32_t line_cycle;
  int32_t angle_cycle;
  int32_t segment_started;
  int32_t segment_cycle;
  float s_line_prev;
  sine_profile_t line_profile;
  sine_profile_t angle_profile;
  sine_profile_t arc_profile;
  sine_profile_t joint_profile[KA_PLAN_JOINTS];
  sine_profile_t joint_profile_next[KA_PLAN_JOINTS];
  float s_line;
  float s_arc;
  float s_angle;
  float s_spline;
  int32_t spline_run_start[KA_PLAN_SEGMENTS];
  int32_t spline_run_index[KA_PLAN_SEGMENTS];
  int32_t spline_run_points[KA_PLAN_SEGMENTS];
  float circle_v_max;
  float circle_a_max;
  float joint_end[KA_PLAN_SEGMENTS][KA_PLAN_JOINTS];
  int32_t loop[KA_PLAN_SEGMENTS];
  int32_t circle_end[KA_PLAN_SEGMENTS];
  float speed_ratio[KA_PLAN_SEGMENTS];
  float acc_ratio[KA_PLAN_SEGMENTS];
  float spline_inv_length;
  pose_t bezier[KA_PLAN_SEGMENTS]; /* velocity records of the Bezier transitions */
  float arc_factor[KA_PLAN_SEGMENTS];
  int32_t point_index[KA_PLAN_SEGMENTS];
  float last_position[3];   /* position of the last set-point */
  float last_quaternion[4]; /* its orientation (a cut of the segment starts there) */
  /* a ratio change while the segment ran: its remainder follows the ratio at the acceleration
     limits (1), not its profiles (0); the speeds of the last period's step along the path (in
     the path profile's units, for a joint move of its longest joint) and of the orientation */
  int32_t follow;
  float follow_speed;
  float follow_angle_speed;
  float joint_blend_start[KA_PLAN_SEGMENTS];
  float joint_blend_point[KA_PLAN_SEGMENTS][KA_PLAN_JOINTS];
  int32_t blend_start_cycle;
  int32_t blend_start_cycle_next;
  float part_speed[KA_PLAN_SEGMENTS];
  float joint_offset[KA_PLAN_JOINTS];
  /* speed regulation */
  float real_time_speed; /* survives libalgo_clear_trajectory_data */
  float planned_speed;
  float origin_speed; /* the user's ratio; survives libalgo_clear_trajectory_data */
  int32_t bezier_resume;
  int32_t change_speed_mode;
  float change_speed;
  float change_speed_line;
  float change_speed_angle;
  /* of joint segments: the last period's set-point step (rad/s) and that set-point (rad) */
  float joint_speed[KA_PLAN_JOINTS];
  float joint_speed_next[KA_PLAN_JOINTS];
} trajectory_plan_t;

/* The per-cycle output of the trajectory planner. */
typedef struct trajectory_plan_cmd_t {
  pose_t pose;    /* Cartesian set-point */
  float joint[8]; /* joint set-point of joint segments (rad) */
  float joint_next[8];
  float joint_vel[8];
  float joint_vel_next[8];
  float line_speed;
  float angle_speed;
  int32_t status; /* 0 moving, 1 segment ended, 2 trajectory ended */
  int32_t error;  /* 2: the circle of the segment cannot be built */
  int32_t point_number;
  int32_t segment_type;
  int32_t point_index;
} trajectory_plan_cmd_t;

/* Start and target angles of a joint segment. */
typedef struct joint_segment_angles_t {
  float start[KA_PLAN_JOINTS];
  float target[KA_PLAN_JOINTS];
} joint_segment_angles_t;

/* The profiles of one joint segment. */
typedef struct joint_profiles_t {
  sine_profile_t profile[KA_PLAN_JOINTS];
} joint_profiles_t;

/* Result of quaternion_included_angle. */
typedef struct orientation_junction_t {
  float cos_angle; /* cosine between the quaternion rates at the junction, 0 when not computed */
  float zero;      /* always 0 */
  float dq_prev[4];
  float dq_next[4];
  float w_prev[3];
  float w_next[3];
} orientation_junction_t;

/* ---- the host's accessors ---------------------------------------------------------------- */

/* Zeroes the plan except the global ratio in force and the user's global ratio. */
KA_API void libalgo_clear_trajectory_data(void);
KA_API trajectory_plan_t* libalgo_get_trajectory_data(void);
/* The 300 interior knots of all spline runs. */
KA_API void libalgo_get_all_nurbs_knots(float* out);
/* count knots from index first to out + 3 (out[0..2] untouched); a range outside the store
 * writes nothing. */
KA_API void libalgo_get_nurbs_knots(float* out, int32_t first, int32_t count);
/* count + 2 control points (3 floats each) from index first + 2 run; a range outside the store
 * (500 points, enough for any plan's runs) writes nothing. */
KA_API void libalgo_get_nurbs_p_control(float* out, int32_t first, int32_t count, int32_t run);

/* ---- segment geometry -------------------------------------------------------------------- */

KA_API float length_line(point3_t a, point3_t b);
/* Corner cosines: 0 when l1 or l2 is 0; exactly 1 above 0.99. */
KA_API float position_included_angle(point3_t a, point3_t b, point3_t c, float l1, float l2);
KA_API float position_included_angle_circle_front(point3_t a, point3_t b, point3_t c, float l1,
                                                  float l2);
KA_API float position_included_angle_circle_behind(point3_t a, point3_t b, point3_t c, float l1,
                                                   float l2);
KA_API float position_included_angle_circle_circle(point3_t a, point3_t b, point3_t c, float l1,
                                                   float l2);
/* The circle from start through via to end. */
KA_API circle_record_t circle(point3_t start, point3_t via, point3_t end);
/* The circle of per-segment index a (via end_point[a].via, end end_point[a + 1].end); a
 * null plan or an index outside the plan gives status 2. */
KA_API circle_record_t circle_trajectory(int32_t a, trajectory_plan_t* plan, point3_t start);
/* Measures circle segment a (its swept angle, full turns included, into length[a]) and the
 * points just after its start and end; the record's status (2 for a null plan or an index
 * outside the plan). */
KA_API uint8_t length_circle(point3_t start, trajectory_plan_t* plan, int32_t a,
                             point3_t* near_start, point3_t* near_end);

/* Orientation change of the segments at end point a (between segment a and a + 1) and the
 * direction change of the quaternion rates there; writes the plan's angle entries and may
 * negate stored end quaternions into one hemisphere. An end point outside 1 ..
 * end_point_count - 2, or a null plan, gives the zero record. */
KA_API orientation_junction_t quaternion_included_angle(trajectory_plan_t* plan, int32_t a);

/* ---- joint-space planning ---------------------------------------------------------------- */

/* Profiles of the current joint segment (segment_started 0), or of the following one when the
 * current one runs (a blend), all joints stretched to the same phase counts (a phase grows
 * when it would ask a joint that starts at speed for more than its acceleration limit). A move
 * whose joints start at speeds in proportion to what each has left and end at rest (one cut by
 * a regulation) is planned as one profile of the move's share scaled to each joint. A null
 * plan or no current segment gives empty profiles. */
KA_API joint_profiles_t joint_pre_plan(trajectory_plan_t* plan, joint_segment_angles_t joints);
/* One period of the current joint segment; status 1 in the period that reaches the end of the
 * longest joint profile, with every command on its target. */
KA_API trajectory_plan_cmd_t joint_space(trajectory_plan_t* plan);
/* The largest of entries 0 .. dof - 1 (entries 0 and 1 always); 0 for a null array. */
KA_API int32_t max_num(const int32_t* values);

/* ---- pre-planning and the per-cycle planner --------------------------------------------- */

/* Result of pre-planning: status 0 ready; 1 empty queue, a ratio outside [1e-10, 1], an
 * unknown or unsupported target kind, a non-finite target, an unusable model, or more end
 * points than the plan holds; 2 a circle of the plan cannot be built (collinear points, or its
 * end on its start). Every failure leaves the plan cleared, so that the per-cycle planner ends
 * at once instead of running a partial plan, and the queue empty (the host queues the motion
 * again, start point first). */
typedef struct pre_planning_result_t {
  float zero[KA_PLAN_SEGMENTS]; /* always 0 */
  uint8_t status;
  int32_t spline_as_line_last; /* last spline segment turned into a line, 0 if none */
} pre_planning_result_t;

/* Drains the target queue into the plan (segment 1 current), scaled by the user's global
 * ratio; switches the supervisor to planned motion. Targets: joint moves, lines, circles
 * (pose the via point, pose_end the end, loop full turns that end on the circle's start) and
 * spline points (consecutive ones form one curve through them, run in its own parameter). */
KA_API pre_planning_result_t Trajectory_Pre_Planning(void);
/* Stores the point's position, quaternion and joints at end point end_point_count. */
KA_API void copy_pos_and_joint_data_to_endpoint(queue_point_t point);
/* One control period of the plan; joints: the host's current angles (7 floats; null counts
 * as the planned start). Status 2 and a cleared plan once the last segment has ended, or at
 * once with no plan loaded. Error 2 when the circle of the current segment cannot be built:
 * the set-point stays at the segment's start and the plan does not advance (every later call
 * reports it, until the next pre-planning).
 *
 * Each period first follows the global ratio in force (ka_trajectory.h): with a safety check on,
 * a lowering the arm does not need yet (it already moves within the current segment's lowered
 * limits) is dropped; a change of more than 1e-6 cuts the current segment at the last set-point
 * and rescales the rest of the plan (Real_time_speed_regulation), so a supervisor lowering slows
 * the running segment from the speed it has, at its acceleration limit. A ratio of 0 brakes the
 * plan on its path to a crawl of 1e-6 of its speed, from which a later ratio raises it again:
 * once the ratio is positive every plan reaches its last target.
 *
 * joints: joint moves, and every re-plan of one after a regulation or a resume, start from these
 * angles. Pass the angles commanded in the last period while the arm moves (measured angles lag
 * behind and would step the command back), the measured ones when it starts from rest. */
KA_API trajectory_plan_cmd_t Trajectory_Planning(const float* joints);

/* ---- speed regulation and resume --------------------------------------------------------- */

/* Cuts the current segment at last (the last output of Trajectory_Planning) and rescales every
 * speed limit, share and junction speed of the segments ahead by new_ratio / old_ratio; junction
 * speeds stay within what the acceleration limits allow from the speed the arm has (a lowering
 * cannot brake faster, a raise cannot speed up faster, nor pass a corner faster than its corner
 * limit). A segment that has run goes on from the cut on a follower of the ratio: each period its
 * speed moves towards the rescaled limit by at most one period's acceleration (a braking under
 * way goes on at the limit, whatever the ratio does next), never faster than braking leaves room
 * for to come to rest at its end, where the next segment starts from the speed reached; a joint
 * move follows with its joints in proportion, or, when they do not move in proportion, each joint
 * on its own to the move's end; inside the overlap of a joint-joint blend each joint follows on
 * its own from the set-point it has to the second move's target, which then ends at once. A
 * Cartesian segment that can no longer come to rest at its end (a lowering just before a
 * junction passed at speed) runs on as planned.
 * Trajectory_Planning calls it; a host need not. A last of another segment than the current
 * one cuts at the set-point the plan keeps of its last period; a segment that has not run yet
 * is not cut. Nothing happens with no plan loaded or a non-positive old_ratio. */
KA_API void Real_time_speed_regulation(float new_ratio, float old_ratio,
                                       trajectory_plan_cmd_t last);
/* Restarts the plan after the arm was stopped (the host held last, the last output, instead of
 * calling Trajectory_Planning): the current segment is cut at last and its remainder starts at
 * rest, with its end speed capped to what the remainder can reach from rest. A joint move, and
 * both moves of a joint-joint blend whose overlap had begun, restart from rest where they
 * stood. Nothing happens with no plan loaded. */
KA_API void Trajectory_continue(trajectory_plan_cmd_t last);

/* ---- look-ahead junction speeds ---------------------------------------------------------- */

/* Angular units: the plan's `angle`, the angular limits (v_angle, acc_angle, the model's
 * ang_vel_max and ang_acc_max), w_end and the planner's angle_speed are all rates of the slerp
 * half-angle acos|q0 . q1|, so the tool turns physically at up to twice the configured rate. */

/* Measures every segment of the plan by its kind (lines and Bezier transitions in metres,
 * circles and arc blends by their swept angle, spline points by their knot step, joint moves
 * by a Cartesian estimate), the corner cosines (linear: the path's direction change; angular:
 * that of the quaternion rates), the boundary directions of the transitions (bezier[k],
 * qd_end[k]) and the stops that bound the groups: a joint move, a corner sharper than 60
 * degrees, a pair of kinds without a common tangent, a segment that does not move in that
 * sense, and a segment that both moves and turns where the other of its two profiles is not
 * sure to be the longer (the shorter is stretched to end at rest). Curved segments (circles, arc
 * blends, transitions) get their speed and acceleration limits (v_line, acc_line) capped by
 * their curvature: v^2 / R within 0.6 of the linear acceleration limit, 0.8 of it along the
 * path; a transition's smallest radius of curvature is kept in arc_factor. Returns 0, or 2 when
 * a circle or arc blend of the plan cannot be built (the fields written up to then remain). */
KA_API uint8_t Look_ahead_algorithm(trajectory_plan_t* plan);
/* Junction speeds v_end of linear group g (w_end of angular group g, over the segments'
 * `angle`): the largest the corner limit (the turn within 0.95 of one period's acceleration,
 * the smaller of both segments'; linear corners however shallow, angular ones above a cosine of
 * 0.99 counted straight), the speed limits of both segments and the acceleration limits allow,
 * speeds combining by their squares (v1^2 = v0^2 + 4 A L / pi under the half-sine profile, 98% of
 * it used). v_start is used for group 0 only. The linear pass reads `length`; pre-planning hands it
 * circles and arc blends in metres and restores their swept angles afterwards. */
KA_API void look_ahead_algorithm_v(float v_start, const float* acc, const float* vmax, int32_t g,
                                   trajectory_plan_t* plan);
KA_API void look_ahead_algorithm_vom(float w_start, const float* acc, const float* vmax, int32_t g,
                                     trajectory_plan_t* plan);
/* b - a, not normalised. */
KA_API point3_t velocity_blend(point3_t a, point3_t b);

KA_EXTERN_C_END

#include <stddef.h>
KA_STATIC_ASSERT(sizeof(circle_record_t) == 68 && offsetof(circle_record_t, axis_u) == 4 &&
                     sizeof(segment_end_point_t) == 80 && sizeof(orientation_junction_t) == 64 &&
                     sizeof(trajectory_plan_t) == 115048 && sizeof(trajectory_plan_cmd_t) == 196 &&
                     sizeof(pre_planning_result_t) == 1208 &&
                     offsetof(trajectory_plan_t, circle) == 16036 &&
                     offsetof(trajectory_plan_t, real_time_speed) == 114960,
                 "plan record layouts");

#endif
