/* armclient: the end effector that the controller manages on the flange (a gripper or a
 * dexterous hand with its own joints and touch sensors), read and configured through the
 * command connection and carried by the real-time push. */
#ifndef KA_PLUS_H
#define KA_PLUS_H

/* The records come first and need only the base types: armclient.h includes ka_realtime.h,
 * whose push record holds them, so they must be declared before it when this header is the
 * first one included. */
#include <stdbool.h>
#include <stdint.h>

#include "ka_export.h"

#define KA_PLUS_TEXT_SIZE 10 /* bytes of a ka_plus_base_info_t text (9 characters) */
#define KA_PLUS_MAX_DOF 12   /* per-joint values of the end effector */
#define KA_PLUS_MAX_TOUCH 18 /* per-sensor values of the end effector */

KA_EXTERN_C_BEGIN

/* Identity and limits. force and touch are true when the controller's value is not 0. */
typedef struct ka_plus_base_info_t {
  char manu[KA_PLUS_TEXT_SIZE];
  int32_t type;
  char hv[KA_PLUS_TEXT_SIZE];
  char sv[KA_PLUS_TEXT_SIZE];
  char bv[KA_PLUS_TEXT_SIZE];
  int32_t id;
  int32_t dof;
  int32_t check;
  int32_t bee;
  bool force;
  bool touch;
  int32_t touch_num;
  int32_t touch_sw;
  int32_t hand;
  int32_t pos_up[KA_PLUS_MAX_DOF];
  int32_t pos_low[KA_PLUS_MAX_DOF];
  int32_t angle_up[KA_PLUS_MAX_DOF];
  int32_t angle_low[KA_PLUS_MAX_DOF];
  int32_t speed_up[KA_PLUS_MAX_DOF];
  int32_t speed_low[KA_PLUS_MAX_DOF];
  int32_t force_up[KA_PLUS_MAX_DOF];
  int32_t force_low[KA_PLUS_MAX_DOF];
} ka_plus_base_info_t;

/* State: 181 values as the controller sends them (no scaling). */
typedef struct ka_plus_state_info_t {
  int32_t sys_state;
  int32_t dof_state[KA_PLUS_MAX_DOF];
  int32_t dof_err[KA_PLUS_MAX_DOF];
  int32_t pos[KA_PLUS_MAX_DOF];
  int32_t speed[KA_PLUS_MAX_DOF];
  int32_t angle[KA_PLUS_MAX_DOF];
  int32_t current[KA_PLUS_MAX_DOF];
  int32_t normal_force[KA_PLUS_MAX_TOUCH];
  int32_t tangential_force[KA_PLUS_MAX_TOUCH];
  int32_t tangential_force_dir[KA_PLUS_MAX_TOUCH];
  uint32_t tsa[KA_PLUS_MAX_DOF];
  uint32_t tma[KA_PLUS_MAX_DOF];
  int32_t touch_data[KA_PLUS_MAX_TOUCH];
  int32_t force[KA_PLUS_MAX_DOF];
} ka_plus_state_info_t;

KA_EXTERN_C_END

#include "armclient.h"

KA_EXTERN_C_BEGIN

/* Mode and touch-sensor mode: 0 success, 1 refused, -1, -2, -3 as every command. */
KA_API int ka_set_ka_plus_mode(ka_robot_handle_t* handle, int mode);
KA_API int ka_get_ka_plus_mode(ka_robot_handle_t* handle, int* mode);
KA_API int ka_set_ka_plus_touch(ka_robot_handle_t* handle, int mode);
KA_API int ka_get_ka_plus_touch(ka_robot_handle_t* handle, int* mode);

/* 1 when the controller reports no end effector ("get_state" false; nothing written).
 * Base info: a reply without "base_info" gives 0 and writes nothing; an integer member
 * that is missing is stored as -1 (so a missing "force" or "touch" reads as true).
 * State info: a reply without "state_info" gives -3; arrays fill at most their field and
 * a missing array leaves its field as it was. On -3 the record is untouched. */
KA_API int ka_get_ka_plus_base_info(ka_robot_handle_t* handle, ka_plus_base_info_t* info);
KA_API int ka_get_ka_plus_state_info(ka_robot_handle_t* handle, ka_plus_state_info_t* state);

KA_EXTERN_C_END

KA_STATIC_ASSERT(sizeof(ka_plus_state_info_t) == 181 * 4, "ka_plus_state_info_t is 181 values");

#endif
