/* The public header compiles as C11 (its record layout checks included, so C callers see the
 * layouts C++ callers see) and can be called from C. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "armclient.h"

static void on_event(ka_event_data_t e) {
  (void)e;
}

int main(void) {
  if (strcmp(ka_api_version(), "1.1.0") != 0) return 1;
  if (ka_init(7) != -1) return 2;
  if (ka_init(KA_SINGLE_THREAD_MODE) != 0) return 3;
  ka_get_arm_event_call_back(on_event);
  ka_set_log_callback(NULL, KA_LOG_ERROR + 1);
  ka_robot_handle_t bogus = {1};
  float q[KA_MAX_DOF];
  if (ka_get_joint_degree(&bogus, q) != -1) return 4;
  if (ka_destory() != 0) return 5;
  puts("C interface ok");
  return 0;
}
