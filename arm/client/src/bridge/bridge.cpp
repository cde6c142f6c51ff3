// Algorithm bridge, model state: loading an arm record's model into the algorithm library,
// and the adapters that convert client units (degrees) to the library's (radians).
#include "bridge.h"

#include <cstring>

#include "armclient.h"
#include "platform.h"
#include "record.h"

extern "C" {
KA_API float angleU = 0.0f;
KA_API float angleV = 0.0f;
KA_API float angleH = 0.0f;
}

namespace {

// Positions use the double-precision degree factor, speeds and DH angles the 15-digit one.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kDegToRad15 = 0.0174532925199433;

float to_rad(float deg, double factor) {
  return float(double(deg) * factor);
}

int joint_count() {
  const int n = libalgo_get_rbt_dof();
  return n < 0 ? 0 : (n > LIBALGO_MAX_JOINTS ? LIBALGO_MAX_JOINTS : n);
}

// A library joint array: dof converted entries, zero beyond.
template <class Convert>
void joint_array(const float* in, float (&out)[LIBALGO_MAX_JOINTS], Convert convert) {
  std::memset(out, 0, sizeof out);
  if (!in) return;
  const int n = joint_count();
  for (int i = 0; i < n; ++i) out[i] = convert(in[i]);
}

int library_robot_type(int model) {
  if (model == KA_MODEL_QUELLC) return 10;
  if (model >= 0 && model <= 8) return model;
  return 0;
}

}  // namespace

namespace ka {
std::recursive_mutex& algo_mutex() {
  return forever<std::recursive_mutex>();
}
}  // namespace ka

extern "C" {

KA_API void invoke_libalgo_init(void) {
  libalgo_init();
}

KA_API int invoke_libalgo_set_robot_type(int type, int sensor) {
  return libalgo_set_robot_and_sensor_type(type, sensor);
}

KA_API void invoke_libalgo_set_robot_install_angle(float x, float y, float z) {
  const float rad[3] = {to_rad(x, kDegToRad), to_rad(y, kDegToRad), to_rad(z, kDegToRad)};
  libalgo_set_robot_install_angle(rad);
}

KA_API void invoke_libalgo_set_tool_cs_params(const ka_frame_t* frame) {
  if (!frame) return;
  const cs_params_t cs{frame->pose.position[0], frame->pose.position[1], frame->pose.position[2],
                       frame->pose.euler[0],    frame->pose.euler[1],    frame->pose.euler[2]};
  libalgo_set_tool_cs_params(&cs);
  payload_params_t payload{};
  payload.mass = frame->payload;
  payload.com_x = frame->x;
  payload.com_y = frame->y;
  payload.com_z = frame->z;
  libalgo_set_payload_params(&payload);
}

KA_API void invoke_libalgo_set_work_cs_params(const ka_frame_t* frame) {
  if (!frame) return;
  const cs_params_t cs{frame->pose.position[0], frame->pose.position[1], frame->pose.position[2],
                       frame->pose.euler[0],    frame->pose.euler[1],    frame->pose.euler[2]};
  libalgo_set_work_cs_params(&cs);
}

KA_API void invoke_libalgo_set_jointlim_max(const float* q) {
  float v[LIBALGO_MAX_JOINTS];
  joint_array(q, v, [](float d) { return to_rad(d, kDegToRad); });
  libalgo_set_jointlim_max(v);
}

KA_API void invoke_libalgo_set_jointlim_min(const float* q) {
  float v[LIBALGO_MAX_JOINTS];
  joint_array(q, v, [](float d) { return to_rad(d, kDegToRad); });
  libalgo_set_jointlim_min(v);
}

KA_API void invoke_libalgo_set_joint_vel_maxlim(const float* v) {
  float out[LIBALGO_MAX_JOINTS];
  joint_array(v, out, [](float d) { return to_rad(d, kDegToRad15); });
  libalgo_set_joint_vel_maxlim(out);
}

KA_API void invoke_libalgo_set_joint_acc_maxlim(const float* a) {
  float out[LIBALGO_MAX_JOINTS];
  // The library keeps six times the radian value; the factor 6 is applied in float first.
  joint_array(a, out, [](float d) { return to_rad(d * 6.0f, kDegToRad); });
  libalgo_set_joint_acc_maxlim(out);
}

KA_API int invoke_libalgo_set_dh_params(dh_params_t dh) {
  for (int i = 0; i < 8; ++i) {
    dh.alpha[i] = to_rad(dh.alpha[i], kDegToRad15);
    dh.offset[i] = to_rad(dh.offset[i], kDegToRad15);
  }
  libalgo_set_dh_params(&dh);
  return 0;
}

KA_API int ka_algo_init_sys_data(int arm_model, int force_type) {
  const int type = library_robot_type(arm_model);
  const int sensor = force_type >= 0 && force_type <= 3 ? force_type : 0;
  invoke_libalgo_init();
  return invoke_libalgo_set_robot_type(type, sensor);
}

KA_API void ka_algo_set_angle(float x, float y, float z) {
  angleU = float(double(x) * 3.141592653589793 / 180.0);
  angleV = float(double(y) * 3.141592653589793 / 180.0);
  angleH = float(double(z) * 3.141592653589793 / 180.0);
  invoke_libalgo_set_robot_install_angle(x, y, z);
}

KA_API void ka_algo_set_toolframe(const ka_frame_t* frame) {
  invoke_libalgo_set_tool_cs_params(frame);
}
KA_API void ka_algo_set_workframe(const ka_frame_t* frame) {
  invoke_libalgo_set_work_cs_params(frame);
}
KA_API void ka_algo_set_joint_max_limit(const float* q) {
  invoke_libalgo_set_jointlim_max(q);
}
KA_API void ka_algo_set_joint_min_limit(const float* q) {
  invoke_libalgo_set_jointlim_min(q);
}
KA_API void ka_algo_set_joint_max_acc(const float* a) {
  invoke_libalgo_set_joint_acc_maxlim(a);
}
KA_API void ka_algo_set_joint_max_speed(const float* v) {
  invoke_libalgo_set_joint_vel_maxlim(v);
}

KA_API void ka_algo_set_dh(dh_params_t dh) {
  // Seven entries per array cross the bridge; the eighth is always 0.
  dh.d[7] = dh.a[7] = dh.alpha[7] = dh.offset[7] = 0.0f;
  invoke_libalgo_set_dh_params(dh);
}

KA_API void ka_algo_arm_state_set(ka_robot_handle_t* handle) {
  ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) {
    if (handle) ka_log_warn("The robotic arm is not connected!");
    return;
  }
  // One consistent copy of the record's model, then the load in the library's order. The
  // joint arrays are padded to the library's capacity: the record keeps 7 joints.
  ka_frame_t tool, work;
  float angles[3];
  float max_pos[LIBALGO_MAX_JOINTS] = {}, min_pos[LIBALGO_MAX_JOINTS] = {};
  float max_acc[LIBALGO_MAX_JOINTS] = {}, max_speed[LIBALGO_MAX_JOINTS] = {};
  dh_params_t dh;
  {
    std::lock_guard lock(rec->field_mutex);
    tool = rec->c.tool_frame;
    work = rec->c.work_frame;
    std::memcpy(angles, rec->c.install_angle, sizeof angles);
    std::memcpy(max_pos, rec->c.joint_max_pos, sizeof rec->c.joint_max_pos);
    std::memcpy(min_pos, rec->c.joint_min_pos, sizeof rec->c.joint_min_pos);
    std::memcpy(max_acc, rec->c.joint_max_acc, sizeof rec->c.joint_max_acc);
    std::memcpy(max_speed, rec->c.joint_max_speed, sizeof rec->c.joint_max_speed);
    dh = rec->c.dh;
  }
  const int model = rec->load(rec->c.model);
  const int force = rec->load(rec->c.force_type);
  std::lock_guard algo(ka::algo_mutex());
  ka_algo_init_sys_data(model, force);
  ka_algo_set_angle(angles[0], angles[1], angles[2]);
  ka_algo_set_toolframe(&tool);
  ka_algo_set_workframe(&work);
  ka_algo_set_joint_max_limit(max_pos);
  ka_algo_set_joint_min_limit(min_pos);
  ka_algo_set_joint_max_acc(max_acc);
  ka_algo_set_joint_max_speed(max_speed);
  ka_algo_set_dh(dh);
}

}  // extern "C"
