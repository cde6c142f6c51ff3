/* armclient: the peripherals the arm controller drives besides the arm: a gripper at the
 * flange, a dexterous hand, a lift axis and an expand axis. Gripper, hand, speed, force,
 * height and position values are the controller's units and pass through unchanged.
 *
 * Moves and their completion: the controller reports the end of a peripheral's motion with a
 * "current_trajectory_state" message naming the device (1 gripper, 2 hand, 3 lift, 4 expand).
 * A waiting move discards the messages already received before it sends, and then gives:
 *   0 the device's motion ended well; 1 the motion failed (or, for the expand axis, the
 *     controller refused the move: a refused gripper, hand or lift move still waits for the
 *     device's completion, which decides);
 *  -3 a reply or message that does not parse; -4 a completion of another device;
 *  -5 no completion within the gripper or hand time-out (or, in thread mode 0, within the
 *     lift or expand move's block count); -2 the overall bound of a lift or expand wait. */
#ifndef KA_PERIPHERALS_H
#define KA_PERIPHERALS_H

#include "armclient.h"

#define KA_HAND_JOINTS 6 /* values of a hand angle or position array */

/* Lift and expand waits end with -2 once KA_AXIS_WAIT_ROUNDS reply time-outs (ka_set_timeout,
 * 500 ms unless set) have passed, and never later than KA_AXIS_WAIT_MAX_MS. In thread mode 0
 * the block count of one-second waits is cut to the same bound. */
#define KA_AXIS_WAIT_ROUNDS 120
#define KA_AXIS_WAIT_MAX_MS 60000

KA_EXTERN_C_BEGIN

/* ---- gripper --------------------------------------------------------------------------- */

typedef struct ka_gripper_state_t {
  int32_t enable;
  int32_t status;
  int32_t error;
  int32_t mode;
  int32_t current_force;
  int32_t temperature;
  int32_t actpos;
} ka_gripper_state_t;

KA_API int ka_set_gripper_route(ka_robot_handle_t* handle, int min, int max);
KA_API int ka_get_gripper_state(ka_robot_handle_t* handle, ka_gripper_state_t* state);

/* block false: the acceptance's result (with timeout 0 nothing is awaited: 0 once sent and
 * the long reply time-out waited). block true: once the acceptance is answered (true or
 * false), the completion is awaited for timeout seconds. */
KA_API int ka_set_gripper_release(ka_robot_handle_t* handle, int speed, bool block, int timeout);
KA_API int ka_set_gripper_pick(ka_robot_handle_t* handle, int speed, int force, bool block,
                               int timeout);
KA_API int ka_set_gripper_pick_on(ka_robot_handle_t* handle, int speed, int force, bool block,
                                  int timeout);
KA_API int ka_set_gripper_position(ka_robot_handle_t* handle, int position, bool block,
                                   int timeout);

/* ---- dexterous hand -------------------------------------------------------------------- */

/* Stored postures and action sequences: the acceptance is always awaited; block true then
 * awaits the completion for timeout seconds, whether the acceptance was true or false. */
KA_API int ka_set_hand_posture(ka_robot_handle_t* handle, int posture_num, bool block, int timeout);
KA_API int ka_set_hand_seq(ka_robot_handle_t* handle, int seq_num, bool block, int timeout);
/* Arrays hold KA_HAND_JOINTS values; a null array gives -1 with nothing sent. The follow
 * commands stream: without block nothing is awaited (they may be sent from the library's
 * callbacks); with block the answer is awaited for 20 ms. */
KA_API int ka_set_hand_angle(ka_robot_handle_t* handle, const int* angle);
KA_API int ka_set_hand_follow_angle(ka_robot_handle_t* handle, const int* angle, bool block);
KA_API int ka_set_hand_follow_pos(ka_robot_handle_t* handle, const int* pos, bool block);
KA_API int ka_set_hand_speed(ka_robot_handle_t* handle, int speed);
KA_API int ka_set_hand_force(ka_robot_handle_t* handle, int force);

/* ---- lift and expand axes -------------------------------------------------------------- */

/* The state of the lift (height) or the expand axis (pos); mode 0 idle, else moving. */
typedef struct ka_axis_state_t {
  union {
    int32_t height;
    int32_t pos;
  };
  int32_t current;
  int32_t err_flag;
  int32_t mode;
} ka_axis_state_t;

KA_STATIC_ASSERT(sizeof(ka_gripper_state_t) == 28 && offsetof(ka_gripper_state_t, mode) == 12 &&
                     offsetof(ka_gripper_state_t, actpos) == 24,
                 "ka_gripper_state_t layout");
KA_STATIC_ASSERT(sizeof(ka_axis_state_t) == 16 && offsetof(ka_axis_state_t, height) == 0 &&
                     offsetof(ka_axis_state_t, pos) == 0 && offsetof(ka_axis_state_t, mode) == 12,
                 "ka_axis_state_t layout");

/* block 0: the acceptance's result. block non-zero: once the acceptance is answered (for the
 * expand axis: answered true; false gives 1 at once), the axis is watched until its
 * completion (thread modes 1 and 2), or block one-second waits are made for it (thread mode
 * 0); more than 5 failed state reads end the wait with the read's result. */
KA_API int ka_set_lift_speed(ka_robot_handle_t* handle, int speed);
KA_API int ka_set_lift_height(ka_robot_handle_t* handle, int speed, int height, int block);
KA_API int ka_get_lift_state(ka_robot_handle_t* handle, ka_axis_state_t* state);
KA_API int ka_set_expand_speed(ka_robot_handle_t* handle, int speed);
KA_API int ka_set_expand_pos(ka_robot_handle_t* handle, int speed, int pos, int block);
KA_API int ka_get_expand_state(ka_robot_handle_t* handle, ka_axis_state_t* state);

KA_EXTERN_C_END

#endif
