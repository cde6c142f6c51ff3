/* The public safety headers as a C11 caller sees them. */
#include <stdbool.h>
#include <stddef.h>

#include "ka_robot_param.h"
#include "ka_safety.h"
#include "ka_safety_geometry.h"
#include "ka_safety_modes.h"

/* Walks through the exports as a C caller would and returns 0, or a number from 1 to 9 naming the
   first check that failed. The order matters: the model and envelope are set before the tool table
   is updated and the capsules are read, and the fence is stored before its clearance is asked for. */
int safety_c_api_smoke(void);

int safety_c_api_smoke(void) {
  if (libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, LIBALGO_SENSOR_P) != 0) return 1;
  const tool_sphere_t sphere = {0.03f, 0.0f, 0.0f, 0.1f};
  libalgo_set_tool_envelope(0, &sphere);
  if (update_ToolSpheresModel() != 1) return 2;
  const float q[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.0f, 0.0f};
  const tool_segment_info_t seg = calc_all_end_points_Tarsa(q, 1);
  if (seg.n_tool_segments != 1) return 3;
  const float c = isCollision_self_tool(q);
  if (!(c > 0.0f && c <= 1.0f)) return 4;
  fence_area_t area = {{-2.0f, 2.0f, -2.0f, 2.0f, -1.0f, 2.0f}, {0}};
  if (libalgo_set_fence_para(KA_FENCE_CUBOID, 0, 0, q, area) != 0) return 5;
  const fence_params_t f = libalgo_get_fence_para();
  if (f.type != KA_FENCE_CUBOID || f.cuboid[5] != 2.0f) return 6;
  const point3_t a = {0, 0, 0}, b = {1, 0, 0};
  if (distance_ls2ls(a, b, a, b) != 0.0f || !IsEqual(distance_p2p(a, b), 1.0f)) return 7;
  /* Only the last switch is on, so the mode reads 1 only if every word is scanned. */
  const int32_t sw[KA_SAFETY_SWITCHES] = {0, 0, 1};
  set_safety_enable_mode(sw);
  if (get_safety_enable_mode() != 1) return 8;
  set_motion_mode(MOTION_MODE_TRAJECTORY);
  /* The switches are process-wide, so they are cleared before returning. */
  const int32_t off[KA_SAFETY_SWITCHES] = {0, 0, 0};
  set_safety_enable_mode(off);
  return isCollision_fence_tool(q) > 0.0f ? 0 : 9;
}
