/* Speed ratios and the current segment of the planned trajectory, as the safety supervisor,
 * the half-sine profile (type 3) and the host read and set them.
 *
 * The global ratio follows the one ratio rule of the jogs (ka_jog.h): a finite value is
 * clamped into [0, 1], a non-finite one counts as 0, 0 means no motion; the safety setter
 * lowers the ratio in force and never touches (nor exceeds) the user's ratio.
 *
 * Segment accessors read the current segment (point_number, 1-based); while no plan is loaded
 * (point_number 0, or past the table) they return 0.
 *
 * Threads: the ratio setters and getters may be called from any thread (atomics); the segment
 * accessors belong to the host control loop.
 */
#ifndef KA_TRAJECTORY_H
#define KA_TRAJECTORY_H

#include <stdint.h>

#include "ka_export.h"

KA_EXTERN_C_BEGIN

#define KA_PLAN_SEGMENTS 300 /* segments and end points of one plan */

KA_API int32_t libalgo_get_trajectory_point_number(void);
/* The user's global speed ratio: ratio in force and user ratio. */
KA_API void libalgo_set_global_real_time_speed(float ratio);
/* The supervisor's reduction of the ratio in force. */
KA_API void libalgo_set_safety_global_real_time_speed(float ratio);
/* Speed share of the current segment (its queued ratio times the global ratio at planning). */
KA_API float libalgo_get_real_time_speed(void);
/* The current segment's share divided by the global ratio it was planned with. */
KA_API float libalgo_get_part_real_time_speed(void);
KA_API float libalgo_get_origin_real_time_speed(void);
/* 0 after planning, 1 when the ratio was lowered while the segment ran, 2 after a period. */
KA_API int32_t libalgo_get_change_speed_mode(void);
KA_API float libalgo_get_change_speed(void);
/* Segment kind of the current segment (1 joint move, 2 circle, 3 line, 8 spline, 9 joint
 * blend, 16 arc blend, 18 Bezier transition), 0 without a plan. */
KA_API int32_t libalgo_get_current_condition(void);

KA_EXTERN_C_END

#endif
