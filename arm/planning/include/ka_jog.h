/* Jog (teach) motion for a host control loop: one joint, the tool centre point along a line,
 * or the tool orientation about an axis, while an operator holds a button. The host calls the
 * jog's initialiser once, then its step once per control period; each step returns 0 while the
 * jog goes on and 2 when it has finished (a joint limit reached, the profile ended, or braking
 * done). The motion follows a half-sine profile (ka_profile.h) towards a virtual target.
 *
 * Speed ratios. Each jog kind has a speed record: the user's ratio (set by
 * libalgo_set_real_time_speed_teach_*), and the ratio in force, which the safety supervisor
 * lowers (libalgo_set_safety_real_time_speed_teach_*). Every ratio setter takes a finite value
 * clamped into [0, 1]; a non-finite value counts as 0; 0 means no motion (a moving jog brakes
 * to rest at the acceleration limit and ends there, a new jog does not move). A safety setter
 * never raises the ratio above the user's ratio and never changes the user's ratio. Each jog
 * starts from the user's ratio. A lowering below the current speed is followed at the
 * acceleration limit from its first period, however often the ratio changes, and the jog then
 * cruises at the new bound; a raise plans a rising phase from the current speed (not while the
 * jog brakes). A lowering while the jog brakes, or a release while it follows a lowering,
 * brakes to rest at the acceleration limit. No set-point steps the speed by more than one
 * period of acceleration. A jog returns 2 in the period that outputs its last set-point.
 *
 * The speed variable passed to each step is state: the step writes the speed of the period
 * into it and reads it back at the next period (a non-finite value reads as 0). Pass the same
 * variable every period.
 *
 * Directions: the joint jog takes +1 or -1; any other value, or a joint index outside the
 * model's joints, does not move and returns 2. The position jog takes three ints, the jogged
 * axis +1 or -1 and the others 0. The attitude jog turns about the axis whose entry is +1 or
 * -1 (z before y before x when several are) in the sense of that entry; no such entry means
 * no rotation. Frames: 0 = base (or work) axes, 1 = tool axes.
 *
 * Threads: the ratio setters and getters may be called from any thread (the record's words
 * are atomics). Everything else (initialisers, steps, the step rotations) belongs to one
 * thread, the host control loop, and reads the process-wide robot parameter store, which must
 * not be written meanwhile.
 */
#ifndef KA_JOG_H
#define KA_JOG_H

#include <stdint.h>

#include "ka_export.h"
#include "ka_profile.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

/* Speed record of one jog kind. */
typedef struct speed_regulation_t {
  float real_time_speed;     /* ratio in force, 0..1 */
  float planned_speed;       /* ratio the running profile was planned with; 0 = none yet */
  float origin_speed;        /* the user's ratio */
  int32_t change_speed_mode; /* 1: the next plan slows down to change_speed (a re-plan) */
  float change_speed;        /* signed speed of that re-plan */
} speed_regulation_t;

/* State of the joint jog. */
typedef struct teach_joint_state_t {
  int32_t count;          /* periods into the current profile; 1 right after a (re-)plan */
  sine_profile_t profile; /* the current profile */
  float distance;         /* signed distance from the plan's start to the limit, rad */
  float margin;           /* 0.001 rad */
  float angle;            /* commanded joint angle, rad */
  float start;            /* start angle of the plan, clipped to the limits */
  float v_limit;          /* signed speed bound of the plan, rad/s */
  float a_limit;          /* signed amplitude, rad/s^2 */
  float speed;            /* joint speed of the last period */
  float start_speed;      /* joint speed at the start of the plan */
} teach_joint_state_t;

/* State of the position jog. */
typedef struct teach_tip_state_t {
  sine_profile_t profile;
  int32_t count;
  float length;     /* path length travelled since the start of the profile, m */
  float target[3];  /* the tool-axis jog's target point, m */
  pose_t last_pose; /* pose output in the last period */
  float speed;      /* path speed of the last period, m/s */
  float start_speed;
} teach_tip_state_t;

/* State of the attitude jog. */
typedef struct teach_rotate_state_t {
  int32_t count;
  sine_profile_t profile;
  pose_t last_pose;
  float angle;          /* rotation angle travelled since the start of the profile, rad */
  float rotation[3][3]; /* orientation the profile starts from (R = Rz Ry Rx) */
  float axis[3];        /* rotation axis in tool coordinates */
  float direction;      /* +1 or -1: sense of the rotation */
  float target;         /* +-100 rad */
  float speed;          /* angular speed of the last period, rad/s */
  float start_speed;
} teach_rotate_state_t;

/* Three Euler angles about x, y and z (rad). */
typedef euler_t rotate_euler_t;

/* ---- joint jog ------------------------------------------------------------------------ */

KA_API void initialize_one_joint_press_the_button(float angle);
/* joint 0-based; direction +1 / -1; command 0 held, 1 released, other values hold the angle. */
KA_API int32_t one_joint_press_the_button(int32_t joint, int32_t direction, int32_t command,
                                          float* speed, float* angle_out);
/* One braking period of a joint jog state (limits max, min of the jogged joint). */
KA_API teach_joint_state_t stop_sinf(teach_joint_state_t state, float speed, float max, float min);

KA_API void libalgo_set_real_time_speed_teach_joint(float ratio);
KA_API void libalgo_set_safety_real_time_speed_teach_joint(float ratio);
KA_API float libalgo_get_real_time_speed_teach_joint(void);
KA_API float libalgo_get_origin_real_time_speed_teach_joint(void);
KA_API float libalgo_get_change_speed_mode_teach_joint(void);
KA_API float libalgo_get_change_speed_teach_joint(void);

/* ---- position jog ----------------------------------------------------------------------- */

KA_API void initialize_teach_position(pose_t pose);
/* frame 0 base axes, 1 tool axes (joints: the commanded joint angles, rad; tool axes only);
 * any other frame returns 0 and does nothing. command 0 held, 1 released, other: hold. The
 * pose receives the commanded pose (position, Euler angles and their quaternion). */
KA_API int32_t teach_position(int32_t frame, const float* joints, const int32_t* direction,
                              int32_t command, float* speed, pose_t* pose);
KA_API int32_t teach_position_press_the_button(const int32_t* direction, int32_t command,
                                               float* speed, pose_t* pose);
KA_API int32_t teach_position_press_the_button_tool(const float* joints, const int32_t* direction,
                                                    int32_t command, float* speed, pose_t* pose);

KA_API void libalgo_set_real_time_speed_teach_pos(float ratio);
KA_API void libalgo_set_safety_real_time_speed_teach_pos(float ratio);
KA_API float libalgo_get_real_time_speed_teach_pos(void);
KA_API float libalgo_get_origin_real_time_speed_teach_pos(void);
KA_API float libalgo_get_change_speed_mode_teach_pos(void);
KA_API float libalgo_get_change_speed_teach_pos(void);

/* ---- attitude jog and step rotation ------------------------------------------------------ */

KA_API void initialize_teach_attitude(pose_t pose);
/* frame 0 base axes, 1 tool axes, other values return 0 and do nothing; command 0 held, any
 * other value released. The tool centre point keeps the start position. */
KA_API int32_t teach_attitude(int32_t frame, const int32_t* direction, int32_t command,
                              float* speed, pose_t* pose);
KA_API int32_t Rodrigues_rotate(const int32_t* direction, int32_t command, float* speed,
                                pose_t* pose);
KA_API int32_t Rodrigues_rotate_tool(const int32_t* direction, int32_t command, float* speed,
                                     pose_t* pose);

KA_API void libalgo_set_real_time_speed_teach_att(float ratio);
KA_API void libalgo_set_safety_real_time_speed_teach_att(float ratio);
KA_API float libalgo_get_real_time_speed_teach_att(void);
KA_API float libalgo_get_origin_real_time_speed_teach_att(void);
KA_API float libalgo_get_change_speed_mode_teach_att(void);
KA_API float libalgo_get_change_speed_teach_att(void);

/* Euler angles after turning `euler` by `angle` about an axis of `frame` (position and Euler
 * angles of the frame) taken in the base frame: the axis whose entry of `axis` is +1 or -1
 * (a later entry wins); no such entry turns nothing. */
KA_API rotate_euler_t Rodrigues_rotate_simplify(const int32_t* axis, const float* euler,
                                                float angle, pose_t frame);
/* The same about the tool's own axis (frame is not read). */
KA_API rotate_euler_t Rodrigues_rotate_simplify_tool(const int32_t* axis, const float* euler,
                                                     float angle, pose_t frame);
/* Tool pose of the joints (rad) turned by angle (rad) about an axis of the work frame
 * (frame_kind 0) or of the tool (other values). Axis codes 3 = x, 4 = y, 5 = z; any other
 * code turns nothing. Note: the offset wrappers' algo_rotate_move uses 1, 2, 3. */
KA_API pose_t step_attitude(const float* joints, int32_t frame_kind, int32_t axis_code,
                            float angle);

KA_EXTERN_C_END

#include <stddef.h>
KA_STATIC_ASSERT(sizeof(speed_regulation_t) == 20 && sizeof(teach_joint_state_t) == 112 &&
                     offsetof(teach_joint_state_t, distance) == 80 &&
                     sizeof(teach_tip_state_t) == 144 &&
                     offsetof(teach_tip_state_t, last_pose) == 96 &&
                     sizeof(teach_rotate_state_t) == 188 &&
                     offsetof(teach_rotate_state_t, rotation) == 124,
                 "jog record layouts");

#endif
