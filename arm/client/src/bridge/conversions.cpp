// Algorithm bridge, poses and frames: orientation and pose conversions, poses between the
// base, work and tool frames, offset and rotation moves, and the arm's current state.
#include <cjson/cJSON.h>

#include <cstring>
#include <mutex>
#include <string>

#include "bridge.h"
#include "exchange.h"
#include "json.h"
#include "ka_pose_ops.h"
#include "log.h"

namespace {

using ka::bridge::AlgoLock;
using ka::bridge::Load;

}  // namespace

extern "C" {

// ---- conversions (no model) ---------------------------------------------------------------

KA_API quaternion_t ka_algo_euler2quaternion(euler_t e) {
  return euler_to_quat(e);
}

KA_API euler_t ka_algo_quaternion2euler(quaternion_t q) {
  return quat_to_euler(q);
}

KA_API matrix4_t ka_algo_euler2matrix(euler_t e) {
  return algo_euler_to_matrix(e.rx, e.ry, e.rz);
}

KA_API matrix4_t ka_algo_pos2matrix(pose_t p) {
  return algo_pose_to_matrix(p);
}

KA_API pose_t ka_algo_matrix2pos(matrix4_t m) {
  return algo_matrix_to_pose(m);
}

KA_API pose_t ka_algo_base2workframe(matrix4_t work, pose_t p) {
  return algo_base_to_workframe(work, p);
}

KA_API pose_t ka_algo_workframe2base(matrix4_t work, pose_t p) {
  return algo_workframe_to_base(work, p);
}

// ---- tool and flange -----------------------------------------------------------------------
// Both directions take the work frame's pose P and convert with its base-to-work form P^-1,
// the form the two frame conversions expect (and the library stores): a tool pose p in the
// work frame belongs to the flange P T(p) Tool^-1 in the base, and a flange F in the base to
// the tool pose P^-1 F Tool in the work frame, as the forward kinematics gives it.

KA_API pose_t ka_algo_tool2end(ka_robot_handle_t* handle, pose_t tool_pose) {
  ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) return pose_t{};
  pose_t tool, work;
  {
    std::lock_guard lock(rec->field_mutex);
    tool = rec->c.tool_frame.pose;
    work = rec->c.work_frame.pose;
  }
  const matrix4_t base_to_work = matrix_inv(ka_algo_pos2matrix(work));
  const matrix4_t b = ka_algo_pos2matrix(ka_algo_workframe2base(base_to_work, tool_pose));
  return ka_algo_matrix2pos(matrix_m(b, matrix_inv(ka_algo_pos2matrix(tool))));
}

KA_API pose_t ka_algo_end2tool(ka_robot_handle_t* handle, pose_t flange_pose) {
  AlgoLock lock(ka::algo_mutex());
  if (ka::bridge::load_arm(handle) == Load::Refused) return pose_t{};
  ka_frame_t tool{}, work{};
  ka_algo_get_curr_toolframe(&tool);
  ka_algo_get_curr_workframe(&work);
  const matrix4_t f = ka_algo_pos2matrix(flange_pose);
  const matrix4_t t = ka_algo_pos2matrix(tool.pose);
  const matrix4_t base_to_work = matrix_inv(ka_algo_pos2matrix(work.pose));
  return ka_algo_base2workframe(base_to_work, ka_algo_matrix2pos(matrix_m(f, t)));
}

// ---- pose moves (the arm's model loaded) -----------------------------------------------------

KA_API pose_t ka_algo_cartesian_tool(ka_robot_handle_t* handle, const float* joint, float dx,
                                     float dy, float dz) {
  AlgoLock lock(ka::algo_mutex());
  if (ka::bridge::load_arm(handle) == Load::Refused || !joint) return pose_t{};
  return algo_cartesian_tool(joint, dx, dy, dz);
}

KA_API pose_t ka_algo_rotate_move(ka_robot_handle_t* handle, const float* joint, int axis,
                                  float angle, pose_t frame) {
  AlgoLock lock(ka::algo_mutex());
  if (ka::bridge::load_arm(handle) == Load::Refused || !joint) return pose_t{};
  return algo_rotate_move(joint, axis, angle, frame);
}

KA_API pose_t ka_algo_pose_move(ka_robot_handle_t* handle, const float* offset, int frame_mode,
                                pose_t pose) {
  AlgoLock lock(ka::algo_mutex());
  if (ka::bridge::load_arm(handle) == Load::Refused) return pose_t{};
  return algo_pose_move(offset, frame_mode, pose);
}

// ---- current arm state ----------------------------------------------------------------------

KA_API int ka_get_current_arm_state(ka_robot_handle_t* handle, ka_current_arm_state_t* state) {
  static const char* const func = "ka_get_current_arm_state";
  static const ka::CommandSpec spec{"get_current_arm_state", "current_arm_state"};
  if (!state) return -1;
  std::string reply;
  ka::ArmPtr rec;
  const int rc = ka::exchange(func, handle, spec, ka::Request(spec.name), reply, &rec);
  if (rc != 0) return rc;
  int dof = 0;
  if (ka::checked_dof(func, *rec, dof) != 0) return -1;
  ka::JsonPtr root = ka::parse_json(reply);
  if (!root) return -3;
  const cJSON* c = ka::reply_container(root.get());
  // "err": one code at least, at most as many as one reply item holds.
  const cJSON* err = cJSON_GetObjectItem(c, "err");
  const int n_err = cJSON_IsArray(err) ? cJSON_GetArraySize(err) : 0;
  if (n_err < 1 || n_err > KA_ITEM_ARRAY_MAX) {
    ka_log_error("[%s] err is missing, empty or too long\n", func);
    return -3;
  }
  int32_t codes[KA_ITEM_ARRAY_MAX];
  for (int i = 0; i < n_err; ++i)
    if (!ka::array_int(err, i, codes[i])) return -3;
  int32_t joint[KA_MAX_DOF], pose[6];
  if (ka::read_int_array(c, "joint", std::span<int32_t>(joint, size_t(dof))) != 0 ||
      ka::read_int_array(c, "pose", std::span<int32_t>(pose, 6)) != 0) {
    ka_log_error("[%s] joint or pose is missing or of the wrong length\n", func);
    return -3;
  }
  state->err_len = uint8_t(n_err);
  std::memcpy(state->err, codes, sizeof(int32_t) * size_t(n_err));
  // The record keeps seven joints; a longer arm's further joints are not returned.
  const int keep = dof < KA_RECORD_JOINTS ? dof : KA_RECORD_JOINTS;
  for (int i = 0; i < keep; ++i) state->joint[i] = float(joint[i]) / 1000.0f;  // 0.001 degree
  for (int i = 0; i < 3; ++i) state->pose.position[i] = float(pose[i]) / 1000000.0f;  // 1 um
  for (int i = 0; i < 3; ++i) state->pose.euler[i] = float(pose[3 + i]) / 1000.0f;    // 0.001 rad
  const euler_t e{state->pose.euler[0], state->pose.euler[1], state->pose.euler[2]};
  const quaternion_t q = ka_algo_euler2quaternion(e);
  state->pose.quaternion[0] = q.w;
  state->pose.quaternion[1] = q.x;
  state->pose.quaternion[2] = q.y;
  state->pose.quaternion[3] = q.z;
  return 0;
}

}  // extern "C"
