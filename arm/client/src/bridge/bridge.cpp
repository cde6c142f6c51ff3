// Algorithm bridge, model state: loading an arm record's model into the algorithm library,
// the parameter wrappers, and the adapters that convert client units (degrees) to the
// library's (radians).
#include "bridge.h"

#include <chrono>
#include <cstring>

#include "armclient.h"
#include "ka_ikine.h"
#include "platform.h"
#include "record.h"

extern "C" {
// ka_algo_set_angle writes these three in radians under algo_mutex, beside the library's own copy:
// an x of 90 degrees leaves 1.5707964 in angleU.
KA_API float angleU = 0.0f;
KA_API float angleV = 0.0f;
KA_API float angleH = 0.0f;
// Stays 1 until ka_algo_set_redundant_parameter_traversal_mode is called, and is 0 afterwards
// whichever mode was passed.
KA_API uint8_t defaut_traversal_mode = 1;
}

namespace {

// Positions use the double-precision degree factor, speeds and DH angles the 15-digit one.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kDegToRad15 = 0.0174532925199433;
constexpr double kRadToDeg15 = 57.2957795130823;

// Multiplies in double and rounds to float once at the end, so the factor keeps its full
// precision: 180 with kDegToRad gives 3.1415927.
float scaled(float v, double factor) {
  return float(double(v) * factor);
}

using ka::bridge::AlgoLock;

// A library joint array: dof converted entries, zero beyond.
template <class Convert>
void joint_array(const float* in, float (&out)[LIBALGO_MAX_JOINTS], Convert convert) {
  // Clearing before the null test means a null input yields eight zeros. write_joints still hands
  // those to the library, so a setter called with null sets zeros rather than keeping the old
  // values.
  std::memset(out, 0, sizeof out);
  if (!in) return;
  // The count belongs to the model now in the library, so algo_mutex should be held here.
  // write_joints takes it first; joints_to_rad leaves that to its caller.
  const int n = ka::bridge::dof();
  for (int i = 0; i < n; ++i) out[i] = convert(in[i]);
}

// The library's 8 entries read by get, dof converted entries written to out.
template <class Convert>
void read_joints(void (*get)(float*), float* out, Convert convert) {
  if (!out) return;
  AlgoLock lock(ka::algo_mutex());
  // The getter fills the library's full capacity, so it reads into a local array; the caller's
  // array needs room for dof values only.
  float v[LIBALGO_MAX_JOINTS] = {};
  get(v);
  const int n = ka::bridge::dof();
  for (int i = 0; i < n; ++i) out[i] = convert(v[i]);
}

template <class Convert>
void write_joints(void (*set)(const float*), const float* in, Convert convert) {
  // Taken before the conversion, not just around set, so that the joint count and the stored
  // values refer to the same model.
  AlgoLock lock(ka::algo_mutex());
  float v[LIBALGO_MAX_JOINTS];
  joint_array(in, v, convert);
  set(v);
}

float pos_to_rad(float d) {
  return scaled(d, kDegToRad);
}
// Divides by the factor pos_to_rad multiplies with, so both directions rest on one constant.
float pos_to_deg(float r) {
  return float(double(r) / kDegToRad);
}
float speed_to_rad(float d) {
  return scaled(d, kDegToRad15);
}
float speed_to_deg(float r) {
  return scaled(r, kRadToDeg15);
}
// The library keeps six times the radian value; the factor 6 is applied in float first.
float acc_to_rad(float d) {
  return scaled(d * 6.0f, kDegToRad);
}
// Undoes both steps of acc_to_rad: 100 is stored as 600 degrees in radians, 10.471976, and comes
// back as 600 / 6 = 100.
float acc_to_deg(float r) {
  return float(double(r) / kDegToRad / 6.0);
}

// Frame angles are already in radians and are copied unscaled, unlike install angles and joint
// values, which arrive in degrees.
cs_params_t cs_of(const ka_frame_t& f) {
  return {f.pose.position[0], f.pose.position[1], f.pose.position[2],
          f.pose.euler[0],    f.pose.euler[1],    f.pose.euler[2]};
}

// Writes position and Euler angles only; the frame's other members, a quaternion included, keep
// what the caller had in them.
void fill_frame(const cs_params_t& cs, ka_frame_t& f) {
  f.pose.position[0] = cs.x;
  f.pose.position[1] = cs.y;
  f.pose.position[2] = cs.z;
  f.pose.euler[0] = cs.rx;
  f.pose.euler[1] = cs.ry;
  f.pose.euler[2] = cs.rz;
}

// A model number outside the known ones, negative ones included, becomes type 0 instead of an
// error, so the library never sees the unknown number.
int library_robot_type(int model) {
  if (model == KA_MODEL_QUELLC) return 10;
  if (model >= 0 && model <= 8) return model;
  return 0;
}

}  // namespace

namespace ka {

// Recursive because the wrappers nest: ka_algo_init_sys_data holds the lock while
// invoke_libalgo_init takes it again on the same thread, which a plain mutex would not allow.
std::recursive_mutex& algo_mutex() {
  return forever<std::recursive_mutex>();
}

namespace bridge {

// The clamp keeps loops over the fixed joint arrays in range: a negative count becomes 0, so
// nothing is converted, and one above the capacity is cut to it.
int dof() {
  const int n = libalgo_get_rbt_dof();
  return n < 0 ? 0 : (n > LIBALGO_MAX_JOINTS ? LIBALGO_MAX_JOINTS : n);
}

float deg_to_rad(float deg) {
  return scaled(deg, kDegToRad);
}

float rad_to_deg(float rad) {
  return scaled(rad, 57.29577951308232);
}

void joints_to_rad(const float* deg, float (&rad)[8]) {
  joint_array(deg, rad, deg_to_rad);
}

// n is used as given, without the clamp of dof(), so both arrays must hold n values; 0 writes
// nothing.
void joints_to_deg(const float* rad, float* deg, int n) {
  for (int i = 0; i < n; ++i) deg[i] = rad_to_deg(rad[i]);
}

// Copies the record under field_mutex, releases it, then loads under algo_mutex. The model is only
// sure to stay in place while the caller itself holds algo_mutex across this call and its
// computation. ka_algo_arm_state_set does hold it, so field_mutex is then taken inside algo_mutex;
// taking the two in the opposite order elsewhere could deadlock.
Load load_arm(const ka_robot_handle_t* handle) {
  ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) {
    if (!handle) return Load::NoHandle;
    ka_log_warn("The robotic arm is not connected!");
    return Load::Unknown;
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
    // The size comes from the record's 7-joint array: 28 bytes go into a 32-byte one and the last
    // entry stays 0. The destination's size would read past the field.
    std::memcpy(max_pos, rec->c.joint_max_pos, sizeof rec->c.joint_max_pos);
    std::memcpy(min_pos, rec->c.joint_min_pos, sizeof rec->c.joint_min_pos);
    std::memcpy(max_acc, rec->c.joint_max_acc, sizeof rec->c.joint_max_acc);
    std::memcpy(max_speed, rec->c.joint_max_speed, sizeof rec->c.joint_max_speed);
    dh = rec->c.dh;
  }
  const int model = rec->load(rec->c.model);
  const int force = rec->load(rec->c.force_type);
  AlgoLock algo(algo_mutex());
  // Must come before the joint setters: they convert only as many entries as dof() reports, so
  // without the robot type set they would store limits for the wrong number of joints.
  const int rc = ka_algo_init_sys_data(model, force);
  ka_algo_set_angle(angles[0], angles[1], angles[2]);
  ka_algo_set_toolframe(&tool);
  ka_algo_set_workframe(&work);
  ka_algo_set_joint_max_limit(max_pos);
  ka_algo_set_joint_min_limit(min_pos);
  ka_algo_set_joint_max_acc(max_acc);
  ka_algo_set_joint_max_speed(max_speed);
  ka_algo_set_dh(dh);
  // A refused pair leaves the library reset (no joints): the wrappers must not compute with
  // it as if it were this arm's model.
  return rc == 0 ? Load::Loaded : Load::Refused;
}

}  // namespace bridge
}  // namespace ka

extern "C" {

// ---- adapters ------------------------------------------------------------------------------

KA_API void invoke_libalgo_init(void) {
  AlgoLock lock(ka::algo_mutex());
  libalgo_init();
}

KA_API int invoke_libalgo_set_robot_type(int type, int sensor) {
  AlgoLock lock(ka::algo_mutex());
  return libalgo_set_robot_and_sensor_type(type, sensor);
}

KA_API void invoke_libalgo_set_robot_install_angle(float x, float y, float z) {
  const float rad[3] = {pos_to_rad(x), pos_to_rad(y), pos_to_rad(z)};
  AlgoLock lock(ka::algo_mutex());
  libalgo_set_robot_install_angle(rad);
}

KA_API void invoke_libalgo_get_robot_install_angle(float* x, float* y, float* z) {
  // One null pointer is enough to leave all three outputs untouched.
  if (!x || !y || !z) return;
  float rad[3] = {};
  {
    AlgoLock lock(ka::algo_mutex());
    libalgo_get_robot_install_angle(rad);
  }
  *x = pos_to_deg(rad[0]);
  *y = pos_to_deg(rad[1]);
  *z = pos_to_deg(rad[2]);
}

KA_API void invoke_libalgo_set_tool_cs_params(const ka_frame_t* frame) {
  if (!frame) return;
  const cs_params_t cs = cs_of(*frame);
  payload_params_t payload{};
  payload.mass = frame->payload;
  payload.com_x = frame->x;
  payload.com_y = frame->y;
  payload.com_z = frame->z;
  // One lock spans both calls, so no other thread can see this tool's frame paired with another
  // tool's payload.
  AlgoLock lock(ka::algo_mutex());
  libalgo_set_tool_cs_params(&cs);
  libalgo_set_payload_params(&payload);
}

KA_API void invoke_libalgo_get_tool_cs_params(ka_frame_t* frame) {
  if (!frame) return;
  cs_params_t cs{};
  payload_params_t payload{};
  {
    AlgoLock lock(ka::algo_mutex());
    libalgo_get_tool_cs_params(&cs);
    libalgo_get_payload_params(&payload);
  }
  fill_frame(cs, *frame);
  frame->payload = payload.mass;
  frame->x = payload.com_x;
  frame->y = payload.com_y;
  frame->z = payload.com_z;
}

// Only the pose is passed on; payload and centre of mass belong to the tool frame, and the
// matching getter leaves those members as they were.
KA_API void invoke_libalgo_set_work_cs_params(const ka_frame_t* frame) {
  if (!frame) return;
  const cs_params_t cs = cs_of(*frame);
  AlgoLock lock(ka::algo_mutex());
  libalgo_set_work_cs_params(&cs);
}

KA_API void invoke_libalgo_get_work_cs_params(ka_frame_t* frame) {
  if (!frame) return;
  cs_params_t cs{};
  {
    AlgoLock lock(ka::algo_mutex());
    libalgo_get_work_cs_params(&cs);
  }
  fill_frame(cs, *frame);
}

KA_API void invoke_libalgo_set_jointlim_max(const float* q) {
  write_joints(libalgo_set_jointlim_max, q, pos_to_rad);
}
KA_API void invoke_libalgo_get_jointlim_max(float* q) {
  read_joints(libalgo_get_jointlim_max, q, pos_to_deg);
}
KA_API void invoke_libalgo_set_jointlim_min(const float* q) {
  write_joints(libalgo_set_jointlim_min, q, pos_to_rad);
}
KA_API void invoke_libalgo_get_jointlim_min(float* q) {
  read_joints(libalgo_get_jointlim_min, q, pos_to_deg);
}
KA_API void invoke_libalgo_set_joint_vel_maxlim(const float* v) {
  write_joints(libalgo_set_joint_vel_maxlim, v, speed_to_rad);
}
KA_API void invoke_libalgo_get_joint_vel_maxlim(float* v) {
  read_joints(libalgo_get_joint_vel_maxlim, v, speed_to_deg);
}
KA_API void invoke_libalgo_set_joint_acc_maxlim(const float* a) {
  write_joints(libalgo_set_joint_acc_maxlim, a, acc_to_rad);
}
KA_API void invoke_libalgo_get_joint_acc_maxlim(float* a) {
  read_joints(libalgo_get_joint_acc_maxlim, a, acc_to_deg);
}

// dh is a by-value copy, so scaling in place does not touch the caller's data. Only alpha and
// offset are angles; d and a pass unchanged.
KA_API int invoke_libalgo_set_dh_params(dh_params_t dh) {
  for (int i = 0; i < 8; ++i) {
    dh.alpha[i] = scaled(dh.alpha[i], kDegToRad15);
    dh.offset[i] = scaled(dh.offset[i], kDegToRad15);
  }
  AlgoLock lock(ka::algo_mutex());
  libalgo_set_dh_params(&dh);
  return 0;
}

KA_API void invoke_libalgo_set_control_loop_period(float seconds) {
  AlgoLock lock(ka::algo_mutex());
  libalgo_set_control_loop_period(seconds);
}

KA_API int get_time_of_day(struct timeval* tv) {
  if (!tv) return -1;
  // Wall-clock time, so it can jump when the system clock is adjusted. 1500000 microseconds split
  // into 1 second and 500000 microseconds.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  tv->tv_sec = time_t(us / 1000000);
  tv->tv_usec = suseconds_t(us % 1000000);
  return 0;
}

// ---- model state and parameter wrappers ---------------------------------------------------

KA_API int ka_algo_init_sys_data(int arm_model, int force_type) {
  const int type = library_robot_type(arm_model);
  const int sensor = force_type >= 0 && force_type <= 3 ? force_type : 0;
  // Held across both calls so that no other thread can use the library between the reset and the
  // choice of robot type.
  AlgoLock lock(ka::algo_mutex());
  invoke_libalgo_init();
  return invoke_libalgo_set_robot_type(type, sensor);
}

KA_API const char* ka_algo_version(void) {
  return "1.5.3-f0364d3b";
}

KA_API void ka_algo_set_angle(float x, float y, float z) {
  AlgoLock lock(ka::algo_mutex());
  angleU = float(double(x) * 3.141592653589793 / 180.0);
  angleV = float(double(y) * 3.141592653589793 / 180.0);
  angleH = float(double(z) * 3.141592653589793 / 180.0);
  // Passes the original degrees, because the callee converts them itself; handing over angleU
  // would convert twice.
  invoke_libalgo_set_robot_install_angle(x, y, z);
}

KA_API void ka_algo_get_angle(float* x, float* y, float* z) {
  invoke_libalgo_get_robot_install_angle(x, y, z);
}

KA_API void ka_algo_set_redundant_parameter_traversal_mode(bool traversal) {
  AlgoLock lock(ka::algo_mutex());
  defaut_traversal_mode = 0;
  // Traversal pairs the wide range 3.14 with strategy 0, otherwise 0.013 goes with strategy 1; the
  // lock keeps each pair together.
  ikine_set_solution_range_velto(traversal ? 3.14f : 0.013f);
  ikine_set_7dof_solver_search_strategy(traversal ? 0 : 1);
}

KA_API void ka_algo_set_toolframe(const ka_frame_t* frame) {
  invoke_libalgo_set_tool_cs_params(frame);
}
KA_API void ka_algo_get_curr_toolframe(ka_frame_t* frame) {
  invoke_libalgo_get_tool_cs_params(frame);
}
KA_API void ka_algo_set_workframe(const ka_frame_t* frame) {
  invoke_libalgo_set_work_cs_params(frame);
}
KA_API void ka_algo_get_curr_workframe(ka_frame_t* frame) {
  invoke_libalgo_get_work_cs_params(frame);
}
KA_API void ka_algo_set_joint_max_limit(const float* q) {
  invoke_libalgo_set_jointlim_max(q);
}
KA_API void ka_algo_get_joint_max_limit(float* q) {
  invoke_libalgo_get_jointlim_max(q);
}
KA_API void ka_algo_set_joint_min_limit(const float* q) {
  invoke_libalgo_set_jointlim_min(q);
}
KA_API void ka_algo_get_joint_min_limit(float* q) {
  invoke_libalgo_get_jointlim_min(q);
}
KA_API void ka_algo_set_joint_max_speed(const float* v) {
  invoke_libalgo_set_joint_vel_maxlim(v);
}
KA_API void ka_algo_get_joint_max_speed(float* v) {
  invoke_libalgo_get_joint_vel_maxlim(v);
}
KA_API void ka_algo_set_joint_max_acc(const float* a) {
  invoke_libalgo_set_joint_acc_maxlim(a);
}
KA_API void ka_algo_get_joint_max_acc(float* a) {
  invoke_libalgo_get_joint_acc_maxlim(a);
}

// Takes degrees and returns 0 when each checked joint lies within its limits, bounds included,
// else -1. The limits come back from the library's radians, so they may differ from the values set
// in the last digit.
KA_API int ka_algo_judgment_overpos(const float* q) {
  if (!q) return -1;  // a missing vector is not within the limits
  float lo[LIBALGO_MAX_JOINTS] = {}, hi[LIBALGO_MAX_JOINTS] = {};
  int n;
  {
    // Both limits and the joint count are read under one lock, so a model loaded by another thread
    // cannot mix with them.
    AlgoLock lock(ka::algo_mutex());
    ka_algo_get_joint_min_limit(lo);
    ka_algo_get_joint_max_limit(hi);
    n = ka::bridge::dof();
  }
  // At most seven values of q are read, even if the library reports eight joints; with a count of
  // 0 nothing is compared and the result is 0.
  if (n > KA_RECORD_JOINTS) n = KA_RECORD_JOINTS;
  for (int i = 0; i < n; ++i)
    if (!(q[i] >= lo[i] && q[i] <= hi[i])) return -1;  // NaN too
  return 0;
}

KA_API dh_params_t ka_algo_get_dh(void) {
  dh_value_t v{};
  {
    AlgoLock lock(ka::algo_mutex());
    libalgo_get_dh_value(&v);
  }
  // Cleared first because the loop fills only the record's joints; the remaining entry stays 0, as
  // ka_algo_set_dh also stores it.
  dh_params_t dh{};
  for (int i = 0; i < KA_RECORD_JOINTS; ++i) {
    dh.d[i] = v.param.d[i];
    dh.a[i] = v.param.a[i];
    dh.alpha[i] = scaled(v.param.alpha[i], kRadToDeg15);
    dh.offset[i] = scaled(v.param.offset[i], kRadToDeg15);
  }
  return dh;
}

KA_API void ka_algo_set_dh(dh_params_t dh) {
  // Seven entries per array cross the bridge; the eighth is always 0.
  dh.d[7] = dh.a[7] = dh.alpha[7] = dh.offset[7] = 0.0f;
  invoke_libalgo_set_dh_params(dh);
}

// The load result is not passed on. For a null or unknown handle load_arm returns before touching
// the library, so the previously loaded model stays active.
KA_API void ka_algo_arm_state_set(ka_robot_handle_t* handle) {
  AlgoLock lock(ka::algo_mutex());
  ka::bridge::load_arm(handle);
}

}  // extern "C"
