/* The planning headers compile as C11 and their records have the asserted layouts. */
#include "ka_planning.h"

int ka_planning_c_api_check(void);
int ka_planning_c_api_check(void) {
  sine_profile_t p = look_ahead_algorithm_ac_and_de_N(3, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f);
  float speed = 0.0f;
  float x =
      look_ahead_algorithm_ac_and_de_length(1, &speed, 1.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, p);
  queue_point_t q = {0};
  quat_t a = {1, 0, 0, 0};
  teach_joint_state_t s = {0};
  s = stop_sinf(s, 0.0f, 1.0f, -1.0f);
  return (int)(x * 0.0f) + (int)sizeof(q) + (int)dot_quat(a, a) + s.count;
}
