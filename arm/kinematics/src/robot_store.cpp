// The robot parameter store: the process-wide model record and its libalgo_ setters and
// getters, and the setters every model record shares with it.
#include <atomic>
#include <cmath>
#include <cstring>

#include "ka_robot_param.h"
#include "robot_store.hpp"

namespace ka::kin {

// Keeps one process-wide arm model and exposes it to C callers through setters and getters. A
// model load clears the parameter record, writes the factory values and, if the type is accepted,
// snapshots the DH and link data that the default-restoring calls copy back later. Since a load
// also wipes limits, frames, payload and feedback, a client has to load first and configure
// afterwards. The frame setters store the entered values together with the matrix derived from
// them, and the Jacobian code works from those matrices. Apart from the two search settings,
// fields are read and written plainly, so threads sharing them need their own ordering.
Model detail::store_instance{};

namespace {

// The store's parameter record, which every libalgo_ function below reads or writes.
robot_param_t& robot = detail::store_instance.param;

constexpr int kJoints = LIBALGO_MAX_JOINTS;

// A null `out` means the caller does not want the value, and nothing is written.
template <typename T>
void copy_out(T* out, const T& value) {
  if (out != nullptr) *out = value;
}

// A null `in` leaves the stored field as it was, so a setter built on this cannot clear a record
// by passing null.
template <typename T>
void copy_in(T& field, const T* in) {
  if (in != nullptr) field = *in;
}

// Does nothing if either side is null. Both arrays must hold `n` floats and must not overlap,
// because memcpy does the copy.
void copy_floats(float* dst, const float* src, int n) {
  if (dst != nullptr && src != nullptr)
    std::memcpy(dst, src, sizeof(float) * static_cast<std::size_t>(n));
}

// One word of all 8 joint records, in or out.
enum class JointWord { pos_max, pos_min, vel_max, acc_max };

// Returns a reference so that the same selection serves the setter, the getter and the modelling
// limits. `acc_max` leaves the switch and is returned below it, which gives every path a return
// value.
float& joint_word(joint_config_t& j, JointWord w) {
  switch (w) {
    case JointWord::pos_max:
      return j.pos_max;
    case JointWord::pos_min:
      return j.pos_min;
    case JointWord::vel_max:
      return j.vel_max;
    case JointWord::acc_max:
      break;
  }
  return j.acc_max;
}

// Reads all 8 entries whatever the arm's joint count, so a caller with a 6-joint arm must still
// pass 8 floats.
void set_joint_words(JointWord w, const float* in) {
  if (in == nullptr) return;
  for (int i = 0; i < kJoints; ++i) joint_word(robot.joint[i], w) = in[i];
}

// Writes all 8 entries; those past the arm's joints are 0 after a load unless a setter has filled
// them.
void get_joint_words(JointWord w, float* out) {
  if (out == nullptr) return;
  for (int i = 0; i < kJoints; ++i) out[i] = joint_word(robot.joint[i], w);
}

// Shifts a limit from machine angles to model angles by adding the joint's DH offset. For joint 2
// of model 0, limits of -130 and 130 degrees with an offset of 90 come out as -40 and 220 degrees,
// in radians. The offset compensation is not included.
void get_modeling_limits(JointWord w, float* out) {
  if (out == nullptr) return;
  for (int i = 0; i < kJoints; ++i)
    out[i] = joint_word(robot.joint[i], w) + robot.dh.param.offset[i];
}

bool joint_index_ok(int16_t index) {
  return index >= 0 && index < kJoints;
}

int dof() {
  return robot.dof;
}

}  // namespace

// Builds the rotation as Rz * Ry * Rx, so rx is applied first, about the fixed axes, and puts x,
// y, z in the last column. With only rz = 90 degrees, column 0 becomes (0, 1, 0): the frame's x
// axis points along the parent's y. Angles are in radians.
matrix4_t frame_matrix(const cs_params_t& cs) {
  const float cx = std::cos(cs.rx), sx = std::sin(cs.rx);
  const float cy = std::cos(cs.ry), sy = std::sin(cs.ry);
  const float cz = std::cos(cs.rz), sz = std::sin(cs.rz);
  matrix4_t m{};
  m.rows = 4;
  m.cols = 4;
  m.data[0][0] = cy * cz;
  m.data[0][1] = cz * sy * sx - sz * cx;
  m.data[0][2] = sx * sz + cz * sy * cx;
  m.data[0][3] = cs.x;
  m.data[1][0] = cy * sz;
  m.data[1][1] = cz * cx + sx * sy * sz;
  m.data[1][2] = sy * cx * sz - cz * sx;
  m.data[1][3] = cs.y;
  m.data[2][0] = -sy;
  m.data[2][1] = cy * sx;
  m.data[2][2] = cy * cx;
  m.data[2][3] = cs.z;
  m.data[3][3] = 1.0f;
  return m;
}

// Returns the result of the factory configuration: 0, or -1 for a refused pair of codes. Only
// `param` is reset; the search settings and singularity thresholds of `m` survive a load.
int load_model(Model& m, int robot_type, int sensor_type) {
  robot_param_t& r = m.param;
  // The clearing must come before the defaults, because the factory configuration writes only some
  // of the fields. The DH compensations, payload and feedback rely on it for their 0.
  std::memset(&r, 0, sizeof r);
  r.control_period = 0.002f;
  // Gravity and the identity matrices below match the zeroed angles and frames, so values and
  // matrices agree from the start.
  r.gravity[2] = -9.81f;
  r.tool_matrix = identity4();
  r.work_matrix = identity4();
  r.install_matrix = identity4();
  r.robot_type = robot_type;
  r.sensor_type = sensor_type;
  return set_robot_default_config(r, robot_type, sensor_type);
}

// Values and matrix have to change together: the getters return either one, while the chain uses
// the matrix.
void set_tool_frame(Model& m, const cs_params_t& cs) {
  m.param.tool_cs = cs;
  m.param.tool_matrix = frame_matrix(cs);
}

// Stored inverted, [R^T, -R^T p], so that it maps base coordinates into the work frame.
void set_work_frame(Model& m, const cs_params_t& cs) {
  m.param.work_cs = cs;
  const matrix4_t f = frame_matrix(cs);
  matrix4_t w{};
  w.rows = 4;
  w.cols = 4;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) w.data[i][j] = f.data[j][i];
    // Column i of R dotted with p gives row i of R^T p. For a frame at x = 1 turned by rz = 90
    // degrees the translation becomes (0, 1, 0); the base point (1, 0, 0) rotates to (0, -1, 0)
    // and lands on the work origin, as it must.
    w.data[i][3] = -(f.data[0][i] * cs.x + f.data[1][i] * cs.y + f.data[2][i] * cs.z);
  }
  w.data[3][3] = 1.0f;
  m.param.work_matrix = w;
}

// Stores the angles, the matrix and the gravity vector as one consistent set. `angles` must point
// to three values in radians; null is filtered out by the exported setter.
void set_install_angle(Model& m, const float angles[3]) {
  robot_param_t& r = m.param;
  for (int i = 0; i < 3; ++i) r.install_angle[i] = angles[i];
  cs_params_t cs{};
  cs.rx = angles[0];
  cs.ry = angles[1];
  cs.rz = angles[2];
  r.install_matrix = frame_matrix(cs);
  // Gravity seen from the tilted base: R^T (0, 0, -9.81).
  const float sx = std::sin(angles[0]), cx = std::cos(angles[0]);
  const float sy = std::sin(angles[1]), cy = std::cos(angles[1]);
  // These are -9.81 times the third row of the rotation, which does not contain rz, so turning the
  // base about the vertical changes nothing. Zero angles give (0, 0, -9.81); rx = 180 degrees, an
  // arm hung upside down, gives +9.81 in z.
  r.gravity[0] = 9.81f * sy;
  r.gravity[1] = -9.81f * cy * sx;
  r.gravity[2] = -9.81f * cx * cy;
}

// The store's settings are written by a client thread while a control thread solves; the
// bytes are shared through atomic references (a plain record for every other model). A
// record that is const for its reader is still a writable object: the load only reads it.
int search_strategy(const Model& m) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(m.search.strategy))
      .load(std::memory_order_relaxed);
}
float velto_range(const Model& m) {
  return std::atomic_ref<float>(const_cast<float&>(m.search.velto_range))
      .load(std::memory_order_relaxed);
}
// Two independent relaxed stores: each value arrives whole, but a reader must not rely on seeing
// both change together.
void set_search(Model& m, int strategy, float range) {
  std::atomic_ref<int32_t>(m.search.strategy).store(strategy, std::memory_order_relaxed);
  std::atomic_ref<float>(m.search.velto_range).store(range, std::memory_order_relaxed);
}

}  // namespace ka::kin

using ka::kin::robot;

extern "C" {

// ---- model, sensor, reset --------------------------------------------------------------------

KA_API int libalgo_set_robot_and_sensor_type(int robot_type, int sensor_type) {
  const int rc = ka::kin::load_model(ka::kin::detail::store_instance, robot_type, sensor_type);
  // The snapshots follow accepted loads only, so after a refused one they still describe the last
  // accepted model.
  if (rc == 0) {
    ka::kin::dh_default = robot.dh;
    ka::kin::dyn_param_default = robot.dyn;
  }
  return rc;
}

KA_API int libalgo_init(void) {
  return libalgo_set_robot_and_sensor_type(0, 0);
}
// Does not leave the store empty: it loads model 0 with sensor 0, just as the initialisation does.
KA_API int libalgo_clear(void) {
  return libalgo_set_robot_and_sensor_type(0, 0);
}
KA_API int libalgo_get_robot_type(void) {
  return robot.robot_type;
}
KA_API int libalgo_get_sensor_type(void) {
  return robot.sensor_type;
}
KA_API int16_t libalgo_get_rbt_dof(void) {
  return robot.dof;
}

// The total may not be smaller than the arm's own joint count: on a 7-joint arm 6 is refused with
// -1 and 8 is stored. A model load sets the total back to 0.
KA_API int libalgo_set_system_all_dof(int n) {
  if (n < ka::kin::dof()) return -1;
  robot.system_all_dof = n;
  return 0;
}
KA_API int libalgo_get_system_all_dof(void) {
  return robot.system_all_dof;
}

// ---- DH parameters -------------------------------------------------------------------------

KA_API void libalgo_set_dh_params(const dh_params_t* dh) {
  // Replaces the nominal parameters only; the compensation values stay in force.
  ka::kin::copy_in(robot.dh.param, dh);
}
KA_API void libalgo_get_dh_value(dh_value_t* out) {
  ka::kin::copy_out(out, robot.dh);
}
// Copies the whole DH record, so the compensations also return to their state at load time, which
// is 0.
KA_API void libalgo_set_dh_params_default(void) {
  robot.dh = ka::kin::dh_default;
}
KA_API void libalgo_get_dh_params_default(dh_value_t* out) {
  ka::kin::copy_out(out, ka::kin::dh_default);
}

// Compares the nominal parameters of the arm's own joints and ignores the compensations. Returns 1
// for a match, 0 at the first difference.
KA_API int libalgo_check_dh_params_is_default(void) {
  const dh_params_t& cur = robot.dh.param;
  const dh_params_t& def = ka::kin::dh_default.param;
  // For link lengths and angles of ordinary size this amounts to exact equality: floats near 0.24
  // are about 1.5e-8 apart, far more than the tolerance. A NaN fails the test and counts as
  // different.
  const auto close = [](float x, float y) { return std::fabs(static_cast<double>(x - y)) < 1e-10; };
  for (int i = 0; i < ka::kin::dof(); ++i) {
    if (!close(cur.d[i], def.d[i]) || !close(cur.a[i], def.a[i]) ||
        !close(cur.alpha[i], def.alpha[i]) || !close(cur.offset[i], def.offset[i]))
      return 0;
  }
  return 1;
}

// The compensation of joint 8 is never exchanged: entries 0 to 6 only.
KA_API void libalgo_set_dh_compensation_value(const dh_value_t* value) {
  if (value == nullptr) return;
  for (int i = 0; i < 7; ++i) {
    robot.dh.d_comp[i] = value->d_comp[i];
    robot.dh.a_comp[i] = value->a_comp[i];
    robot.dh.alpha_comp[i] = value->alpha_comp[i];
    robot.dh.offset_comp[i] = value->offset_comp[i];
  }
}

// Fills the compensation arrays only; the nominal parameters in `*out` keep whatever the caller
// had there.
KA_API void libalgo_get_dh_compensation_value(dh_value_t* out) {
  if (out == nullptr) return;
  for (int i = 0; i < 7; ++i) {
    out->d_comp[i] = robot.dh.d_comp[i];
    out->a_comp[i] = robot.dh.a_comp[i];
    out->alpha_comp[i] = robot.dh.alpha_comp[i];
    out->offset_comp[i] = robot.dh.offset_comp[i];
  }
}

// ---- joint limits and configuration ---------------------------------------------------------

using ka::kin::JointWord;
KA_API void libalgo_set_jointlim_max(const float* q) {
  ka::kin::set_joint_words(JointWord::pos_max, q);
}
KA_API void libalgo_get_jointlim_max(float* out) {
  ka::kin::get_joint_words(JointWord::pos_max, out);
}
KA_API void libalgo_set_jointlim_min(const float* q) {
  ka::kin::set_joint_words(JointWord::pos_min, q);
}
KA_API void libalgo_get_jointlim_min(float* out) {
  ka::kin::get_joint_words(JointWord::pos_min, out);
}
KA_API void libalgo_set_joint_vel_maxlim(const float* v) {
  ka::kin::set_joint_words(JointWord::vel_max, v);
}
KA_API void libalgo_get_joint_vel_maxlim(float* out) {
  ka::kin::get_joint_words(JointWord::vel_max, out);
}
KA_API void libalgo_set_joint_acc_maxlim(const float* a) {
  ka::kin::set_joint_words(JointWord::acc_max, a);
}
KA_API void libalgo_get_joint_acc_maxlim(float* out) {
  ka::kin::get_joint_words(JointWord::acc_max, out);
}
KA_API void libalgo_get_modeling_jointlim_max(float* out) {
  ka::kin::get_modeling_limits(JointWord::pos_max, out);
}
KA_API void libalgo_get_modeling_jointlim_min(float* out) {
  ka::kin::get_modeling_limits(JointWord::pos_min, out);
}

// The record table has eight entries; an index outside it used to write past the record.
KA_API void libalgo_set_joint_config(int16_t index, const joint_config_t* config) {
  if (ka::kin::joint_index_ok(index)) ka::kin::copy_in(robot.joint[index], config);
}
KA_API void libalgo_get_joint_config(int16_t index, joint_config_t* out) {
  if (ka::kin::joint_index_ok(index)) ka::kin::copy_out(out, robot.joint[index]);
}

// Only the sign counts: 0.3 is stored as 1 and -2 as -1. A 0 or NaN entry keeps the joint's
// present direction, so single joints can be left alone.
KA_API void libalgo_set_joint_direction(const float* dir) {
  if (dir == nullptr) return;
  for (int i = 0; i < ka::kin::dof() && i < ka::kin::kJoints; ++i) {
    if (dir[i] > 0.0f)
      robot.joint_direction[i] = 1.0f;
    else if (dir[i] < 0.0f)
      robot.joint_direction[i] = -1.0f;
  }
}
KA_API void libalgo_get_joint_direction(float* out) {
  ka::kin::copy_floats(out, robot.joint_direction, 7);
}

// ---- frames, installation, payload ------------------------------------------------------------

KA_API void libalgo_set_tool_cs_params(const cs_params_t* cs) {
  if (cs != nullptr) ka::kin::set_tool_frame(ka::kin::detail::store_instance, *cs);
}
KA_API void libalgo_get_tool_cs_params(cs_params_t* out) {
  ka::kin::copy_out(out, robot.tool_cs);
}
KA_API void libalgo_get_tool_cs_matrix(matrix4_t* out) {
  ka::kin::copy_out(out, robot.tool_matrix);
}

KA_API void libalgo_set_work_cs_params(const cs_params_t* cs) {
  if (cs != nullptr) ka::kin::set_work_frame(ka::kin::detail::store_instance, *cs);
}
KA_API void libalgo_get_work_cs_params(cs_params_t* out) {
  ka::kin::copy_out(out, robot.work_cs);
}
// Hands out the inverted matrix built by `set_work_frame`: base coordinates in, work coordinates
// out.
KA_API void libalgo_get_work_cs_to_base_matrix(matrix4_t* out) {
  ka::kin::copy_out(out, robot.work_matrix);
}

KA_API void libalgo_set_robot_install_angle(const float* angles) {
  if (angles != nullptr) ka::kin::set_install_angle(ka::kin::detail::store_instance, angles);
}
KA_API void libalgo_get_robot_install_angle(float* out) {
  ka::kin::copy_floats(out, robot.install_angle, 3);
}
KA_API void libalgo_get_robot_install_angle_matrix(matrix4_t* out) {
  ka::kin::copy_out(out, robot.install_matrix);
}
KA_API void libalgo_get_robot_gravity_acc(float* out) {
  ka::kin::copy_floats(out, robot.gravity, 3);
}
KA_API void libalgo_set_payload_params(const payload_params_t* payload) {
  ka::kin::copy_in(robot.payload, payload);
}
KA_API void libalgo_get_payload_params(payload_params_t* out) {
  ka::kin::copy_out(out, robot.payload);
}

// ---- dynamics -------------------------------------------------------------------------------

KA_API void libalgo_set_link_dynamics_params(const link_dyn_t* links) {
  // `links` needs one record per joint of the loaded arm; records beyond that count are not
  // touched.
  if (links == nullptr) return;
  for (int i = 0; i < ka::kin::dof() && i < ka::kin::kJoints; ++i) robot.dyn.link[i] = links[i];
}
KA_API void libalgo_get_link_dynamics_params(link_dyn_t* out) {
  if (out == nullptr) return;
  for (int i = 0; i < ka::kin::dof() && i < ka::kin::kJoints; ++i) out[i] = robot.dyn.link[i];
}
// Restores the link records from the last accepted load. The identification values and drag
// factors are not part of this.
KA_API void libalgo_set_link_dynamics_params_default(void) {
  for (int i = 0; i < ka::kin::dof() && i < ka::kin::kJoints; ++i)
    robot.dyn.link[i] = ka::kin::dyn_param_default.link[i];
}
KA_API void libalgo_get_link_dynamics_params_default(link_dyn_t* out) {
  if (out == nullptr) return;
  for (int i = 0; i < ka::kin::dof() && i < ka::kin::kJoints; ++i)
    out[i] = ka::kin::dyn_param_default.link[i];
}
KA_API void libalgo_get_dynamics_params(dyn_params_t* out) {
  ka::kin::copy_out(out, robot.dyn);
}

// Expects 49 floats in one run: 0 to 34 for the block, 35 to 41 for `ident_d` and 42 to 48 for
// `ident_c`.
KA_API void libalgo_set_dynamics_identification_params(const float* words) {
  if (words == nullptr) return;
  ka::kin::copy_floats(robot.dyn.ident_block, words, 35);
  ka::kin::copy_floats(robot.dyn.ident_d, words + 35, 7);
  ka::kin::copy_floats(robot.dyn.ident_c, words + 42, 7);
}

// Expects 14 floats, seven for each factor array. The replacement below applies to the first array
// only: 0.0005 or -0.0005 becomes 1, while 0.002 is kept.
KA_API void libalgo_set_drag_regulation_factor(const float* words) {
  if (words == nullptr) return;
  ka::kin::copy_floats(robot.dyn.drag_factor, words, 7);
  ka::kin::copy_floats(robot.dyn.drag_factor_2, words + 7, 7);
  // A factor too small to drag with means "not set": use the neutral factor.
  for (int i = 0; i < ka::kin::dof() && i < ka::kin::kJoints; ++i)
    if (std::fabs(static_cast<double>(robot.dyn.drag_factor[i])) < 0.001)
      robot.dyn.drag_factor[i] = 1.0f;
}

// Anything other than 2 is stored as 1. Until the first call after a load the getter returns 0.
KA_API void libalgo_set_dynamics_model_type(int type) {
  robot.dynamics_model_type = type == 2 ? 2 : 1;
}
KA_API int libalgo_get_dynamics_model_type(void) {
  return robot.dynamics_model_type;
}

// ---- other settings and exchange with the host -------------------------------------------------

KA_API void libalgo_set_control_loop_period(float seconds) {
  robot.control_period = seconds;
}
KA_API float libalgo_get_control_loop_period(void) {
  return robot.control_period;
}
KA_API void libalgo_set_tcp_config(const tcp_config_t* tcp) {
  ka::kin::copy_in(robot.tcp, tcp);
}
KA_API void libalgo_get_tcp_config(tcp_config_t* out) {
  ka::kin::copy_out(out, robot.tcp);
}

// Levels 0 to 8 are accepted; a higher one returns -1 and keeps the stored level. A negative
// argument wraps to a large unsigned value and is refused too.
KA_API int libalgo_set_safety_level(uint16_t level) {
  if (level > 8) return -1;
  robot.safety_level = level;
  return 0;
}
KA_API uint16_t libalgo_get_safety_level(void) {
  return robot.safety_level;
}

// Both arrays must hold 21 floats, whatever the arm's joint count.
KA_API void libalgo_set_user_collision_threshold(const float* thresholds) {
  ka::kin::copy_floats(robot.user_collision_threshold, thresholds, 21);
}
KA_API void libalgo_get_user_collision_threshold(float* out) {
  ka::kin::copy_floats(out, robot.user_collision_threshold, 21);
}
KA_API void libalgo_set_trajectory_planning_joint_cmd(const float* q) {
  ka::kin::copy_floats(robot.trajectory_joint_cmd, q, 8);
}
KA_API void libalgo_get_trajectory_planning_joint_cmd(float* out) {
  ka::kin::copy_floats(out, robot.trajectory_joint_cmd, 8);
}
// Returns the machine angles last written by `libalgo_update_feedback_data`; entries past the
// arm's joints are not updated there.
KA_API void libalgo_get_trajectory_planning_joint_cur(float* out) {
  ka::kin::copy_floats(out, robot.trajectory_joint_cur, 8);
}

// The host reports machine angles; the stored feedback keeps model angles in both joint
// arrays while the planner's current joint vector stays in machine angles.
KA_API void libalgo_update_feedback_data(const robot_feedback_t* feedback) {
  if (feedback == nullptr) return;
  // Copies the whole record first, then overwrites the joint words, so the remaining words pass
  // through unchanged.
  robot.feedback = *feedback;
  for (int i = 0; i < ka::kin::dof() && i < ka::kin::kJoints; ++i) {
    const float offset = robot.dh.param.offset[i];
    // With an offset of 90 degrees on joint 2 (i = 1), a reported 0.1 in word 17 is kept as 0.1
    // here and stored as about 1.671 in the feedback.
    robot.trajectory_joint_cur[i] = feedback->word[16 + i];
    robot.feedback.word[16 + i] = feedback->word[16 + i] + offset;
    robot.feedback.word[i] = feedback->word[i] + offset;
  }
}
// The joint words come back as model angles, so this record must not be fed to the update again:
// the offsets would be added twice.
KA_API void libalgo_get_robot_feedback_data(robot_feedback_t* out) {
  ka::kin::copy_out(out, robot.feedback);
}

// The flag is stored as given, without reduction to 0 or 1, and a model load clears it.
KA_API void libalgo_set_is_avoid_Singularity(int flag) {
  robot.is_avoid_singularity = flag;
}
KA_API int libalgo_get_is_avoid_Singularity(void) {
  return robot.is_avoid_singularity;
}

}  // extern "C"
