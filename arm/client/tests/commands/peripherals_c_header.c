/* The peripherals header compiles as C11, with the state records' field order. */
#include <stddef.h>

#include "ka_peripherals.h"

_Static_assert(offsetof(ka_gripper_state_t, mode) == 12 &&
                   offsetof(ka_gripper_state_t, actpos) == 24,
               "ka_gripper_state_t");
_Static_assert(offsetof(ka_axis_state_t, height) == 0 && offsetof(ka_axis_state_t, pos) == 0 &&
                   offsetof(ka_axis_state_t, mode) == 12,
               "ka_axis_state_t");

/* Called from the C++ tests so the translation unit is linked and its calls type-check. */
int peripherals_c_header_calls(ka_robot_handle_t* handle) {
  ka_axis_state_t a;
  ka_gripper_state_t g;
  const int angle[KA_HAND_JOINTS] = {0, 0, 0, 0, 0, 0};
  int rc = ka_get_lift_state(handle, &a);
  rc |= ka_get_gripper_state(handle, &g);
  rc |= ka_set_hand_follow_angle(handle, angle, false);
  rc |= ka_set_gripper_pick(handle, 1, 1, true, 1);
  return rc;
}
