/* The controller and field-bus headers compile as C11, with the record layouts the
 * controller's protocol tables give (offsets of the fence lengths, waypoint size). */
#include <stddef.h>

#include "ka_controller.h"
#include "ka_fieldbus.h"

_Static_assert(sizeof(ka_waypoint_t) == 164, "ka_waypoint_t");
_Static_assert(offsetof(ka_fence_config_t, x_min_limit) == 16 &&
                   offsetof(ka_fence_config_t, x1) == 40 && offsetof(ka_fence_config_t, x) == 76 &&
                   offsetof(ka_fence_config_t, radius) == 88,
               "ka_fence_config_t");
_Static_assert(offsetof(ka_program_trajectory_t, trajectory_name) == 12, "program entry");
_Static_assert(offsetof(ka_trajectory_file_t, create_time) == 24, "trajectory file entry");
_Static_assert(sizeof(ka_modbus_tcp_master_t) == 40, "ka_modbus_tcp_master_t");
_Static_assert(offsetof(ka_send_project_t, project_type) == 324, "ka_send_project_t");

/* Called from the C++ tests so the translation unit is linked and its calls type-check. */
int controller_c_header_calls(ka_robot_handle_t* handle) {
  ka_fence_enable_t e = {true, 0, 0};
  ka_modbus_rtu_params_t p = {0, 1, 0, 1};
  int data[1];
  return ka_set_electronic_fence_enable(handle, e) + ka_read_modbus_rtu_coils(handle, p, data);
}
