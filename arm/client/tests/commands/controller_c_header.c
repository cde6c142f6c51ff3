/* The controller and field-bus headers compile as C11 (their record layout checks included)
 * and can be called from C. */
#include <stddef.h>

#include "ka_controller.h"
#include "ka_fieldbus.h"

/* Called from the C++ tests so the translation unit is linked and its calls type-check. */
int controller_c_header_calls(ka_robot_handle_t* handle) {
  ka_fence_enable_t e = {true, 0, 0};
  ka_modbus_rtu_params_t p = {0, 1, 0, 1};
  int data[1];
  return ka_set_electronic_fence_enable(handle, e) + ka_read_modbus_rtu_coils(handle, p, data);
}
