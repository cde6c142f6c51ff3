/* The public kinematics headers as a C11 caller sees them. */
#include <stddef.h>

#include "ka_jacobian.h"
#include "ka_kinematics.h"
#include "ka_robot_param.h"

/* The separate prototype gives the external definition below a previous declaration, which strict
   C warning settings ask for. */
int kin_c_api_smoke(void);

/* Each early return has its own number from 1 to 5, so the result names the step that failed; past
   them, the value is whatever libalgo_init returns. */
int kin_c_api_smoke(void) {
  if (libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_NIMBO, LIBALGO_SENSOR_P) != 0) return 1;
  const float q[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.0f, 0.0f};
  const cs_params_t tool = {0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f};
  libalgo_set_tool_cs_params(&tool);
  const pose_t pose = forward_kinematics(q);
  const fk_position_t p = forward_kinematics_pos(q);
  if (pose.position[0] != p.x || pose.position[2] != p.z) return 2;
  const matrix_more_t j = kin_calc_jacobe_J0(q, "machine");
  if (j.rows != 6 || j.cols != libalgo_get_rbt_dof()) return 3;
  /* Starting at -1 means a call that leaves the distance unwritten also fails the check below. */
  float distance = -1.0f;
  if (kin_robot_singularity_analyse(q, "machine", &distance) != KA_SINGULARITY_NONE ||
      distance < 0.0f)
    return 4;
  dh_value_t dh;
  libalgo_get_dh_value(&dh);
  const matrix4_t t = forward_kinematics_nimb(q, KA_FK_KIND_TRANSFORM, dh);
  const matrix4_t e = forward_kinematics_e(q);
  if (t.data[0][3] != e.data[0][3]) return 5;
  return libalgo_init();
}
