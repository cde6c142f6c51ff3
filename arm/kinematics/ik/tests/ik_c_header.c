/* The public inverse kinematics header compiles as C11 and its records have their C layout. */
#include <stddef.h>

#include "ka_ikine.h"

_Static_assert(offsetof(ikine_all_result_t, count) == 4, "count follows the flag");
_Static_assert(offsetof(ikine_all_result_t, q_ref) == 8, "q_ref follows count");
_Static_assert(offsetof(ikine_all_result_t, q_solve) == 40, "q_solve follows q_ref");

int ik_c_header_select(const ikine_all_result_t* r) {
  const float w[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  return ikine_select_ik_solve(w, r);
}
