/* Safety speed supervisor: the safety step of a host control loop. Once per control period,
 * before the motion step, the host calls safety_speed_reduction with the current joints. It
 * reads the speed ratios of the motion in progress (the motion mode of ka_safety_modes.h: a jog
 * of ka_jog.h or the planned trajectory of ka_trajectory.h), lowers the ratio as the arm nears
 * itself, the electronic fence or a wrist, elbow or shoulder singularity, writes the lowered
 * ratio back through that motion's safety setter (the user's ratio stays), and reports a
 * self-collision or fence stop. The switches of set_safety_enable_mode choose the checks.
 *
 * Motion type: a joint jog, or a joint segment (kinds 1 and 9) of a running trajectory, is
 * joint-type motion; the position and attitude jogs and every other segment are Cartesian.
 * The slow-down lines: self-collision from 0 at 1 mm to 0.5 at 0.1 m (joint-type) or to 1 at
 * 0.05 m (Cartesian); fence from 0 at 1 mm to 0.5 at 0.1 m / 0.05 m; singularity from 0 at 3
 * degrees to 1 at 10 degrees of the elbow or wrist from a multiple of pi, and from 0 at
 * 0.05 m to 1 at 0.08 m of the wrist centre from the first axis (fixed windows: the
 * kinematics' singularity thresholds are not read), never below 0.01 of the segment share.
 *
 * Ratio rule of the four ratio functions, with m the largest ratio the check allows, a the ratio
 * in force, b the share of the segment (1 for a jog; a share of 0 or below, or non-finite,
 * counts as 1) and c the user's ratio, a and c first put under the ratio rule (a finite value
 * clamped into [0, 1], a non-finite one counts as 0, so no result exceeds 1): r = 0 when a or
 * c is 0, else m / b when a > m or a < c, else a; the result is c when r > c, r when r > 0,
 * otherwise the check's stop code
 * (-1 self-collision, -2 fence, -3 joint limit, -4 singularity). A joint vector with a
 * non-finite angle gives the stop code.
 *
 * The supervisor knows nothing of the direction of motion: once stopped, a retreat is also
 * stopped until the host turns the check off. With no motion running (no plan loaded in
 * trajectory mode) the ratios are 0 and every enabled check reports its stop code: call the
 * supervisor only while a motion runs.
 *
 * Threads: the host control loop (the geometry's single-thread contract, ka_safety.h).
 */
#ifndef KA_SUPERVISOR_H
#define KA_SUPERVISOR_H

#include <stdint.h>

#include "ka_export.h"

KA_EXTERN_C_BEGIN

enum {
  KA_SUPERVISOR_GO_ON = 0,
  KA_SUPERVISOR_SELF_COLLISION_STOP = 1,
  KA_SUPERVISOR_FENCE_STOP = 2
};

/* 0 go on (a lowered ratio may have been written), 1 self-collision stop, 2 fence stop
 * (nothing written on a stop). Checks by priority: self-collision, then fence, then
 * singularity (a singularity stop writes nothing and returns 0). A null q or a non-finite
 * joint angle stops (1). */
KA_API int32_t safety_speed_reduction(const float* q);
KA_API float self_Collision(const float* q, float a, float b, float c);
KA_API float fence_isCollision(const float* q, float a, float b, float c);
/* Not used by the supervisor; its slope (0.1 per radian of margin, at most 0.1) is kept. */
KA_API float joint_limit_isCollision(const float* q, float a, float b, float c);
/* c for a model without exactly six joints. */
KA_API float singularity_deceleration_ratio(const float* q, float a, float b, float c);
/* 1 when a joint is outside its limits, the clearance is below 1e-5 m, or q is null or not
 * finite; 0 otherwise. */
KA_API int32_t safety_robot_self_collision_detection(const float* q);

KA_EXTERN_C_END

#endif
