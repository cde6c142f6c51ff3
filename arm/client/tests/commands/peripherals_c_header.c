/* The peripherals header compiles as C11 (its record layout checks included) and can be called
 * from C. */
#include <stddef.h>

#include "ka_peripherals.h"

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
