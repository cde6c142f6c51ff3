// The robot parameter store and the factory configuration of every model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/dh_oracle.hpp"
#include "support/kin_test_util.hpp"

// Drives the robot parameter store through its C setters and getters and compares what it reads
// back with literals or with the tables and frames of the oracle. The tests work on shared library
// state rather than on an object, so the order of calls within a test matters: a model load resets
// settings, and a setter under test therefore has to follow the load it belongs to. Getters are
// often given buffers pre-filled with a marker, which shows the entries they leave alone. Derived
// values such as frame matrices, gravity and modeling limits are read after their inputs change,
// to show that they follow them.
extern "C" int kin_c_api_smoke(void);  // c_api_test.c

namespace {

using kin_oracle::kPi;
using namespace kin_test;

// Tests that load no model themselves depend on the starting state that StateAfterInit pins down:
// model 0, sensor 0, six joints. A different starting model would break their literal limits,
// masses and offsets.
class Store : public KinematicsTest {};

// Multiplies in double and rounds to float once. The table checks compare with EXPECT_EQ, so a
// product formed in float could differ in the last bit and fail.
float deg(double d) {
  return static_cast<float>(d * 0.0174532925199433);
}

// Compares exactly, without a tolerance, but by value: an entry of -0.0f still passes as zero,
// which a memcmp would reject. The dimensions are part of the check.
bool is_identity(const matrix4_t& m) {
  if (m.rows != 4 || m.cols != 4) return false;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (m.data[i][j] != (i == j ? 1.0f : 0.0f)) return false;
  return true;
}

TEST_F(Store, StateAfterInit) {
  EXPECT_EQ(libalgo_get_robot_type(), 0);
  EXPECT_EQ(libalgo_get_sensor_type(), 0);
  EXPECT_EQ(libalgo_get_rbt_dof(), 6);
  EXPECT_EQ(libalgo_get_control_loop_period(), 0.002f);
  // With an identity installation matrix gravity points along the negative base z axis.
  // FrameMatricesAndGravity covers the tilted case.
  float g[3];
  libalgo_get_robot_gravity_acc(g);
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_EQ(g[2], -9.81f);
  matrix4_t t, w, i;
  libalgo_get_tool_cs_matrix(&t);
  libalgo_get_work_cs_to_base_matrix(&w);
  libalgo_get_robot_install_angle_matrix(&i);
  EXPECT_TRUE(is_identity(t));
  EXPECT_TRUE(is_identity(w));
  EXPECT_TRUE(is_identity(i));
  EXPECT_EQ(libalgo_check_dh_params_is_default(), 1);
  EXPECT_EQ(libalgo_get_safety_level(), 0);
  EXPECT_EQ(libalgo_get_system_all_dof(), 0);
  EXPECT_EQ(libalgo_get_dynamics_model_type(), 0);
  EXPECT_EQ(libalgo_get_is_avoid_Singularity(), 0);
  tcp_config_t tcp;
  libalgo_get_tcp_config(&tcp);
  EXPECT_EQ(tcp.lin_vel_max, 0.25f);
  EXPECT_EQ(tcp.lin_acc_max, 1.6f);
  EXPECT_EQ(tcp.ang_vel_max, 0.6f);
  EXPECT_EQ(tcp.ang_acc_max, 4.0f);
  EXPECT_EQ(libalgo_clear(), 0);
}

// Every model and sensor code: what loads, and what the load writes, against the factory
// tables typed in the oracle.
TEST_F(Store, ModelAndSensorPairs) {
  // The accepted pairs of the model tables: one row per model code, one column per sensor code
  // from -1 to 4 ('x' loads, '.' is refused).
  struct Row {
    int code;
    // Six characters indexed by sensor + 1, because the sensor codes start at -1. For code 4,
    // ".xxx.." means that sensors 0, 1 and 2 load while -1, 3 and 4 are refused.
    const char* sensors;
  };
  const Row accepted[] = {
      {-2, "......"}, {-1, "......"}, {0, ".xxxx."},  {1, ".xxxx."},  {2, "......"}, {3, ".xxxx."},
      {4, ".xxx.."},  {5, ".xxxx."},  {6, ".x...."},  {7, ".x...."},  {8, ".xxxx."}, {9, "xxxxxx"},
      {10, ".xxxx."}, {11, ".x...."}, {12, "......"}, {13, "......"},
  };
  for (const Row& row : accepted) {
    const int code = row.code;
    for (int sensor = -1; sensor <= 4; ++sensor) {
      const bool ok = row.sensors[sensor + 1] == 'x';
      const int rc = libalgo_set_robot_and_sensor_type(code, sensor);
      ASSERT_EQ(rc, ok ? 0 : -1) << code << "/" << sensor;
      // The requested codes are stored even when the load is refused, so these two getters do not
      // tell whether a model is active. The return code and a dof of 0 do.
      EXPECT_EQ(libalgo_get_robot_type(), code);
      EXPECT_EQ(libalgo_get_sensor_type(), sensor);
      if (!ok) {
        EXPECT_EQ(libalgo_get_rbt_dof(), 0);
        dh_value_t v;
        libalgo_get_dh_value(&v);
        // A refused load clears the active parameters and compensations instead of leaving those
        // of the model loaded before it.
        const dh_value_t zero{};
        EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
        EXPECT_EQ(libalgo_check_dh_params_is_default(), 1);  // no joints to compare
        continue;
      }
      const kin_oracle::Model& m = kin_oracle::model(code);
      // Code 9 accepts any sensor code in this table, -1 included, and its expected parameters do
      // not depend on it, so the oracle is asked for sensor 0.
      const kin_oracle::Dh want = kin_oracle::dh_of(code, code == 9 ? 0 : sensor);
      ASSERT_EQ(libalgo_get_rbt_dof(), m.dof);
      dh_value_t v, def;
      libalgo_get_dh_value(&v);
      libalgo_get_dh_params_default(&def);
      // Covers the whole record, so straight after a load the compensation entries have to equal
      // the defaults as well as the parameters.
      EXPECT_EQ(std::memcmp(&v, &def, sizeof v), 0);
      EXPECT_EQ(libalgo_check_dh_params_is_default(), 1);
      float up[8], lo[8], vel[8], acc[8], dir[7];
      libalgo_get_jointlim_max(up);
      libalgo_get_jointlim_min(lo);
      libalgo_get_joint_vel_maxlim(vel);
      libalgo_get_joint_acc_maxlim(acc);
      libalgo_get_joint_direction(dir);
      for (int j = 0; j < 8; ++j) {
        // The store arrays have eight entries but the directions seven, so j = 7 reuses index 6 to
        // keep the index in range. That value is not used: j = 7 is beyond the dof of these arms,
        // and the expected entry is then 0.
        const auto k = static_cast<std::size_t>(j < 7 ? j : 6);
        // Entries past the last joint must be exactly zero. A six-joint arm is thus also checked
        // for leftovers of a seven-joint model in entries 6 and 7.
        const bool used = j < m.dof;
        EXPECT_EQ(v.param.d[j], used ? static_cast<float>(want.d[k]) : 0.0f)
            << code << " d" << j + 1;
        EXPECT_EQ(v.param.a[j], used ? static_cast<float>(want.a[k]) : 0.0f)
            << code << " a" << j + 1;
        EXPECT_EQ(v.param.alpha[j], used ? deg(m.alpha_deg[k]) : 0.0f) << code;
        EXPECT_EQ(v.param.offset[j], used ? deg(m.offset_deg[k]) : 0.0f) << code;
        EXPECT_EQ(up[j], used ? deg(m.upper_deg[k]) : 0.0f) << code;
        EXPECT_EQ(lo[j], used ? deg(m.lower_deg[k]) : 0.0f) << code;
        EXPECT_EQ(vel[j], used ? deg(m.speed_deg[k]) : 0.0f) << code;
        EXPECT_EQ(acc[j], used ? deg(1000) : 0.0f) << code;
        // Directions are compared for seven joints whatever the dof, unlike the values above,
        // which have to be zero past it.
        if (j < 7) {
          EXPECT_EQ(dir[j], static_cast<float>(m.direction[k])) << code;
        }
      }
    }
  }
}

// Literals typed here guard against a mistake shared by the store and the oracle tables. In
// degrees, 3.106686 is 178, 6.283185 is 360, and the speed 5.235988 further down is 300.
TEST_F(Store, FactoryValueSpotChecks) {
  float up[8];
  libalgo_get_jointlim_max(up);
  EXPECT_FLOAT_EQ(up[0], 3.106686f);
  EXPECT_FLOAT_EQ(up[5], 6.283185f);
  float acc[8];
  libalgo_get_joint_acc_maxlim(acc);
  EXPECT_FLOAT_EQ(acc[0], 17.45329f);
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(0, 2), 0);
  dh_value_t v;
  libalgo_get_dh_value(&v);
  EXPECT_EQ(v.param.d[5], 0.1725f);
  link_dyn_t links[8] = {};
  libalgo_get_link_dynamics_params(links);
  // The last link's mass depends on the sensor: for model 0 it is 0.248 with sensor 2 here, 0.15
  // with sensor 1 in the loop below, and 0.107 with sensor 0 in LinkDynamicsAndDefaults.
  EXPECT_EQ(links[5].mass, 0.248f);
  EXPECT_EQ(links[0].mass, 1.51f);
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(4, 0), 0);
  libalgo_get_dh_value(&v);
  EXPECT_EQ(v.param.d[0], 0.162f);
  EXPECT_EQ(v.param.d[1], -0.0084f);
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(4, 1), 0);
  libalgo_get_dh_value(&v);
  // Changing from sensor 0 to sensor 1 moves d1 of this model from 0.162 to 0.172, so the sensor
  // can affect the first joint's parameters and not just the flange end.
  EXPECT_EQ(v.param.d[0], 0.172f);
  // Sensor 7 lies outside the range swept in ModelAndSensorPairs; code 9 still loads with it.
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(9, 7), 0);
  float vel[8];
  libalgo_get_joint_vel_maxlim(vel);
  EXPECT_FLOAT_EQ(vel[6], 5.235988f);
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(7, 0), 0);
  float dir[7];
  libalgo_get_joint_direction(dir);
  EXPECT_EQ(dir[0], -1.0f);
  dyn_params_t dyn;
  libalgo_get_dynamics_params(&dyn);
  const link_dyn_t zero{};
  // Model 7 has seven joints, yet its last link record is all zero. The next check on link 5 shows
  // that the other records did load.
  EXPECT_EQ(std::memcmp(&dyn.link[6], &zero, sizeof zero), 0);
  EXPECT_EQ(dyn.link[5].mass, 0.92f);
  // Link masses of every model that has link data; the end link follows the sensor.
  for (int code : {0, 1, 3, 5, 8, 10}) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 1), 0);
    libalgo_get_dynamics_params(&dyn);
    EXPECT_EQ(dyn.link[0].mass, static_cast<float>(kin_oracle::model(code).end_mass)) << code;
    // The last link sits at dof - 1, index 5 or 6 depending on the arm, so the dof has to be read
    // after the load.
    EXPECT_EQ(dyn.link[libalgo_get_rbt_dof() - 1].mass, 0.15f) << code;
  }
}

// A model load discards every setting made before it.
TEST_F(Store, LoadDiscardsSettings) {
  // The settings made from here to the load all differ from their defaults; a value that already
  // matched its default could not show that the load had reset it.
  const cs_params_t f{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  libalgo_set_tool_cs_params(&f);
  libalgo_set_work_cs_params(&f);
  const float angles[3] = {0.1f, 0.2f, 0.3f};
  libalgo_set_robot_install_angle(angles);
  payload_params_t p{};
  p.mass = 2.0f;
  libalgo_set_payload_params(&p);
  ASSERT_EQ(libalgo_set_safety_level(5), 0);
  libalgo_set_control_loop_period(0.004f);
  libalgo_set_is_avoid_Singularity(1);
  const float cmd[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  libalgo_set_trajectory_planning_joint_cmd(cmd);
  // Everything set above must be gone after this call, although the new model has nothing to do
  // with those settings.
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(5, 0), 0);
  cs_params_t t, w;
  libalgo_get_tool_cs_params(&t);
  libalgo_get_work_cs_params(&w);
  const cs_params_t zero{};
  EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
  EXPECT_EQ(std::memcmp(&w, &zero, sizeof w), 0);
  float a[3];
  libalgo_get_robot_install_angle(a);
  EXPECT_EQ(a[1], 0.0f);
  libalgo_get_payload_params(&p);
  EXPECT_EQ(p.mass, 0.0f);
  EXPECT_EQ(libalgo_get_safety_level(), 0);
  EXPECT_EQ(libalgo_get_control_loop_period(), 0.002f);
  EXPECT_EQ(libalgo_get_is_avoid_Singularity(), 0);
  float c[8];
  libalgo_get_trajectory_planning_joint_cmd(c);
  EXPECT_EQ(c[3], 0.0f);
  matrix4_t m;
  // The matrix is checked besides the parameters because resetting the six frame values alone
  // could leave a stale matrix behind.
  libalgo_get_tool_cs_matrix(&m);
  EXPECT_TRUE(is_identity(m));
}

// A refused load keeps the defaults of the last good load for the restore.
TEST_F(Store, RefusedLoadKeepsLastDefaults) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(5, 0), 0);
  // Snapshot of model 5 as loaded, the reference for the restore at the end.
  dh_value_t nimbo;
  libalgo_get_dh_value(&nimbo);
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(2, 0), -1);
  EXPECT_EQ(libalgo_get_rbt_dof(), 0);
  // With dof 0 there is no joint to compare, so the answer is 1 even though the active parameters
  // are zero and the kept defaults are not. It does not show that a model is loaded.
  EXPECT_EQ(libalgo_check_dh_params_is_default(), 1);
  // Brings back the parameters of model 5, not those of the refused code 2.
  libalgo_set_dh_params_default();
  dh_value_t restored;
  libalgo_get_dh_value(&restored);
  EXPECT_EQ(std::memcmp(&restored, &nimbo, sizeof nimbo), 0);
}

TEST_F(Store, DhParametersAndCompensation) {
  dh_value_t v;
  libalgo_get_dh_value(&v);
  dh_params_t changed = v.param;
  // A change of 1e-3 in a single entry has to be enough to lose the default state.
  changed.d[0] += 1e-3f;
  libalgo_set_dh_params(&changed);
  EXPECT_EQ(libalgo_check_dh_params_is_default(), 0);
  // The first entry goes back to its exact old value, so the entry changed next is the one
  // difference left.
  changed.d[0] = v.param.d[0];
  changed.a[7] = 5.0f;  // beyond dof: not compared
  libalgo_set_dh_params(&changed);
  EXPECT_EQ(libalgo_check_dh_params_is_default(), 1);

  dh_value_t comp{};
  for (int i = 0; i < 8; ++i) {
    // A deliberately wrong parameter value: the compensation setter must not take it over, which
    // the check on param.d[0] below confirms.
    comp.param.d[i] = 9.0f;
    // Values rise with the index so that a shifted copy would show. Entry 6 becomes 0.1 * 7 = 0.7,
    // and entry 7 would be 0.8 if the setter copied it.
    comp.d_comp[i] = 0.1f * static_cast<float>(i + 1);
    comp.a_comp[i] = 0.2f;
    comp.alpha_comp[i] = 0.3f;
    comp.offset_comp[i] = 0.4f;
  }
  libalgo_set_dh_compensation_value(&comp);
  dh_value_t got;
  libalgo_get_dh_value(&got);
  EXPECT_EQ(got.param.d[0], v.param.d[0]);  // parameters untouched
  EXPECT_EQ(got.d_comp[6], 0.7f);
  EXPECT_EQ(got.d_comp[7], 0.0f);  // entry 7 never written
  EXPECT_EQ(got.offset_comp[7], 0.0f);
  EXPECT_EQ(libalgo_check_dh_params_is_default(), 1);  // compensation is not compared
  dh_value_t out;
  // Fills the record with a recognisable byte pattern, so that any write outside the seven
  // compensation entries shows up in the memcmp checks.
  std::memset(&out, 0x55, sizeof out);
  const dh_value_t marker = out;
  libalgo_get_dh_compensation_value(&out);
  EXPECT_EQ(out.a_comp[3], 0.2f);
  EXPECT_EQ(std::memcmp(&out.param, &marker.param, sizeof out.param), 0);  // nothing else written
  EXPECT_EQ(std::memcmp(&out.d_comp[7], &marker.d_comp[7], sizeof(float)), 0);
  libalgo_set_dh_params_default();
  libalgo_get_dh_value(&got);
  // Restoring the defaults clears the compensation too, although the default check ignores it.
  EXPECT_EQ(got.d_comp[0], 0.0f);
}

// An index outside the eight joint records is ignored instead of writing past the table.
TEST_F(Store, JointConfigIndexOutsideTableIsIgnored) {
  joint_config_t in{};
  for (int i = 0; i < 10; ++i) in.word0_9[i] = static_cast<float>(i);
  in.pos_max = 1.5f;
  // Index 7 is the last valid record and is accepted even though the current model has six joints:
  // the table size is the limit, not the dof.
  libalgo_set_joint_config(7, &in);
  joint_config_t out{};
  libalgo_get_joint_config(7, &out);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  dyn_params_t before;
  libalgo_get_dynamics_params(&before);
  // The two neighbours of the valid range 0 to 7, one index further out, and both ends of int16_t,
  // where a careless offset calculation would reach furthest.
  for (int16_t bad : {int16_t{-1}, int16_t{8}, int16_t{100}, int16_t{-32768}, int16_t{32767}}) {
    libalgo_set_joint_config(bad, &in);
    joint_config_t untouched;
    std::memset(&untouched, 0x33, sizeof untouched);
    const joint_config_t marker = untouched;
    libalgo_get_joint_config(bad, &untouched);
    // The getter must leave the caller's record as it was, so a caller has to initialise it before
    // asking for an index that may be out of range.
    EXPECT_EQ(std::memcmp(&untouched, &marker, sizeof marker), 0) << bad;
  }
  float up[8];
  libalgo_get_jointlim_max(up);
  // The joint record and the limit array are two views of the same setting: pos_max written
  // through record 7 appears as upper limit 7, while joint 0 keeps its factory value.
  EXPECT_EQ(up[7], 1.5f);
  EXPECT_FLOAT_EQ(up[0], 3.106686f);
}

TEST_F(Store, LimitsAndModelingLimits) {
  const float up[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  libalgo_set_jointlim_max(up);
  float mod[8];
  libalgo_get_modeling_jointlim_max(mod);
  // Modeling limits are machine limits plus the joint offset. Joint 2 of model 0 has an offset of
  // 90 degrees, so 2 becomes about 3.5708.
  EXPECT_FLOAT_EQ(mod[1], 2.0f + deg(90));
  EXPECT_FLOAT_EQ(mod[2], 3.0f + deg(90));
  // Entry 7 has a zero offset, so its limit comes through unchanged.
  EXPECT_EQ(mod[7], 8.0f);
  libalgo_get_modeling_jointlim_min(mod);
  // The lower limits were not set here, so the factory value applies: -130 + 90 gives -40 degrees.
  EXPECT_FLOAT_EQ(mod[1], deg(-130) + deg(90));
  joint_config_t jc;
  libalgo_get_joint_config(3, &jc);
  EXPECT_EQ(jc.pos_max, 4.0f);
}

TEST_F(Store, DirectionsSafetyLevelAxesAndModelType) {
  // Directions are reduced to a sign: -3 and -0.5 give -1, while 0, 2 and NaN give 1. NaN lands
  // there because it does not compare as less than zero.
  const float dir[8] = {-3, 0, 2, std::numeric_limits<float>::quiet_NaN(), -0.5f, 1, 9, 9};
  libalgo_set_joint_direction(dir);
  float out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  libalgo_get_joint_direction(out);
  const float want[7] = {-1, 1, 1, 1, -1, 1, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_EQ(out[7], 7.0f);  // seven entries written

  EXPECT_EQ(libalgo_set_safety_level(8), 0);
  EXPECT_EQ(libalgo_set_safety_level(9), -1);
  // The refused 9 leaves the level accepted before it in place.
  EXPECT_EQ(libalgo_get_safety_level(), 8);
  EXPECT_EQ(libalgo_set_system_all_dof(5), -1);
  // The refused 5 does not disturb the initial 0, whereas 6 and 8 are both accepted below.
  EXPECT_EQ(libalgo_get_system_all_dof(), 0);
  EXPECT_EQ(libalgo_set_system_all_dof(6), 0);
  EXPECT_EQ(libalgo_set_system_all_dof(8), 0);
  EXPECT_EQ(libalgo_get_system_all_dof(), 8);
  // Of the values tried, 2 is kept and the rest end up as 1. There is no error return, so a caller
  // learns the result by reading it back.
  for (const auto& [in, stored] : {std::pair{0, 1}, {7, 1}, {2, 2}, {1, 1}, {-2, 1}}) {
    libalgo_set_dynamics_model_type(in);
    EXPECT_EQ(libalgo_get_dynamics_model_type(), stored) << in;
  }
}

TEST_F(Store, DragFactorsAndIdentification) {
  float f[14];
  for (int i = 0; i < 14; ++i) f[i] = 0.5f;
  // In the first seven entries, factors too close to zero are replaced by 1. Here -0.0005 and 0
  // become 1, while 0.001 sits on the boundary and is kept. NaN fails the comparison and is stored
  // as it is.
  f[0] = -0.0005f;
  f[1] = 0.0f;
  f[2] = 0.001f;
  f[3] = std::numeric_limits<float>::quiet_NaN();
  f[7] = 0.0f;  // second set is not adjusted
  libalgo_set_drag_regulation_factor(f);
  dyn_params_t d;
  libalgo_get_dynamics_params(&d);
  EXPECT_EQ(d.drag_factor[0], 1.0f);
  EXPECT_EQ(d.drag_factor[1], 1.0f);
  EXPECT_EQ(d.drag_factor[2], 0.001f);
  EXPECT_TRUE(std::isnan(d.drag_factor[3]));
  EXPECT_EQ(d.drag_factor[6], 0.5f);
  EXPECT_EQ(d.drag_factor[7], 0.0f);
  EXPECT_EQ(d.drag_factor_2[0], 0.0f);
  // Beyond dof: stays as copied.
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(0, 0), 0);
  // With six joints entry 6 lies past the dof, so its zero is kept, whereas the zero in entry 1
  // was replaced by 1.
  f[6] = 0.0f;
  libalgo_set_drag_regulation_factor(f);
  libalgo_get_dynamics_params(&d);
  EXPECT_EQ(d.drag_factor[6], 0.0f);

  float ident[49];
  // Each input equals its own index, so a value read back tells where it came from. The 49 values
  // split into 35 for ident_block (0 to 34), 7 for ident_d (35 to 41) and 7 for ident_c (42 to
  // 48).
  for (int i = 0; i < 49; ++i) ident[i] = static_cast<float>(i);
  libalgo_set_dynamics_identification_params(ident);
  libalgo_get_dynamics_params(&d);
  EXPECT_EQ(d.ident_block[34], 34.0f);
  // The destination array is longer than its share of the input. Copying past 35 values would put
  // 35 here, the value that belongs to ident_d[0].
  EXPECT_EQ(d.ident_block[35], 0.0f);
  EXPECT_EQ(d.ident_d[0], 35.0f);
  EXPECT_EQ(d.ident_d[6], 41.0f);
  EXPECT_EQ(d.ident_c[6], 48.0f);
  EXPECT_EQ(d.ident_c[7], 0.0f);
}

TEST_F(Store, LinkDynamicsAndDefaults) {
  link_dyn_t links[8] = {};
  libalgo_get_link_dynamics_params(links);
  link_dyn_t changed[8];
  std::memcpy(changed, links, sizeof links);
  // All eight records are changed, though the setter is expected to take six. Record 6 staying at
  // 0 proves that it stops at the dof.
  for (auto& l : changed) l.mass = 9.0f;
  libalgo_set_link_dynamics_params(changed);
  dyn_params_t d;
  libalgo_get_dynamics_params(&d);
  EXPECT_EQ(d.link[5].mass, 9.0f);
  EXPECT_EQ(d.link[6].mass, 0.0f);  // dof records only
  link_dyn_t def[8] = {};
  libalgo_get_link_dynamics_params_default(def);
  // Setting link data must not alter the defaults, otherwise the restore below would bring back 9
  // instead of the factory mass.
  EXPECT_EQ(std::memcmp(def, links, sizeof(link_dyn_t) * 6), 0);
  libalgo_set_link_dynamics_params_default();
  libalgo_get_dynamics_params(&d);
  EXPECT_EQ(d.link[5].mass, 0.107f);
}

// Tool, work and installation matrices against the oracle for random frames.
TEST_F(Store, FrameMatricesAndGravity) {
  kin_oracle::Sampler s(11);
  for (int n = 0; n < 100; ++n) {
    const Frame f = frame(s.frame());
    libalgo_set_tool_cs_params(&f.cs);
    libalgo_set_work_cs_params(&f.cs);
    matrix4_t t, w, i;
    libalgo_get_tool_cs_matrix(&t);
    libalgo_get_work_cs_to_base_matrix(&w);
    EXPECT_TRUE(near_transform(to_mat(t), f.m, 1e-6, 1e-7));
    // The stored work matrix undoes the work frame.
    EXPECT_TRUE(near_transform(to_mat(w) * f.m, kin_oracle::Mat4::identity(), 2e-6, 2e-6));
    const float angles[3] = {f.cs.rx, f.cs.ry, f.cs.rz};
    libalgo_set_robot_install_angle(angles);
    libalgo_get_robot_install_angle_matrix(&i);
    EXPECT_TRUE(near_transform(
        to_mat(i), kin_oracle::frame_xyz_rpy(0, 0, 0, angles[0], angles[1], angles[2]), 1e-6, 0));
    float g[3], a[3];
    libalgo_get_robot_gravity_acc(g);
    libalgo_get_robot_install_angle(a);
    EXPECT_EQ(a[2], angles[2]);
    const kin_oracle::Mat4 r = to_mat(i);
    // Multiplying R^T by a vector along z picks out the third row of R, hence r(2, k) rather than
    // r(k, 2). Swapping the indices would turn gravity the wrong way for tilted mountings.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], r(2, k) * -9.81, 1e-5);  // R^T (0, 0, -9.81)
  }
  // A quarter turn about y makes the third row of R equal to (-1, 0, 0). Times -9.81 this gives
  // gravity (9.81, 0, 0), a case that fixes the sign convention without the oracle.
  const float tilt[3] = {0, static_cast<float>(kPi / 2), 0};
  libalgo_set_robot_install_angle(tilt);
  float g[3];
  libalgo_get_robot_gravity_acc(g);
  EXPECT_NEAR(g[0], 9.81, 1e-6);
  EXPECT_NEAR(g[1], 0, 1e-6);
  EXPECT_NEAR(g[2], 0, 1e-6);
  matrix4_t i;
  libalgo_get_robot_install_angle_matrix(&i);
  EXPECT_NEAR(i.data[0][2], 1.0, 1e-6);  // base z onto mounting +x
  const cs_params_t shift{1.0f, 0, 0, 0, 0, 0};
  libalgo_set_work_cs_params(&shift);
  matrix4_t w;
  libalgo_get_work_cs_to_base_matrix(&w);
  // The store keeps the inverse of the work frame, so a shift of +1 along x is stored as -1.
  EXPECT_EQ(w.data[0][3], -1.0f);
}

TEST_F(Store, FeedbackKeepsModelAnglesAndPlannerKeepsMachineAngles) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(0, 0), 0);  // offsets 0, 90, 90, 0, 0, 0
  robot_feedback_t fb{};
  // Distinct values in each word make a misplaced offset or copy visible.
  for (int i = 0; i < LIBALGO_FEEDBACK_WORDS; ++i) fb.word[i] = 0.01f * static_cast<float>(i);
  libalgo_update_feedback_data(&fb);
  robot_feedback_t got;
  libalgo_get_robot_feedback_data(&got);
  float cur[8];
  libalgo_get_trajectory_planning_joint_cur(cur);
  EXPECT_FLOAT_EQ(got.word[1], fb.word[1] + deg(90));
  // The joint offsets go into two blocks, starting at words 0 and 16. Word 17 belongs to joint 2,
  // so it turns from 0.17 into about 1.7408.
  EXPECT_FLOAT_EQ(got.word[17], fb.word[17] + deg(90));
  EXPECT_EQ(got.word[0], fb.word[0]);
  EXPECT_EQ(got.word[6], fb.word[6]);  // beyond dof
  EXPECT_EQ(got.word[40], fb.word[40]);
  // The planner receives words 16 to 21 as they arrived, without the offset. It must therefore be
  // filled from the incoming record, not from the stored one that already holds model angles.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cur[i], fb.word[16 + i]);
  // Word 22 of the input is 0.22, so a zero here shows that the copy stops at the dof.
  EXPECT_EQ(cur[6], 0.0f);
}

TEST_F(Store, PlainCopies) {
  float thr[21];
  for (int i = 0; i < 21; ++i) thr[i] = static_cast<float>(i);
  libalgo_set_user_collision_threshold(thr);
  float out[21] = {};
  libalgo_get_user_collision_threshold(out);
  EXPECT_EQ(std::memcmp(thr, out, sizeof thr), 0);
  payload_params_t p{1.5f, 0.1f, 0.2f, 0.3f, {1, 2, 3, 4, 5, 6, 7}};
  libalgo_set_payload_params(&p);
  payload_params_t q{};
  libalgo_get_payload_params(&q);
  EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
  const tcp_config_t tcp{1, 2, 3, 4};
  libalgo_set_tcp_config(&tcp);
  tcp_config_t t2{};
  libalgo_get_tcp_config(&t2);
  EXPECT_EQ(t2.ang_acc_max, 4.0f);
  libalgo_set_control_loop_period(-1.0f);  // no check
  EXPECT_EQ(libalgo_get_control_loop_period(), -1.0f);
  // Null pointers are ignored.
  libalgo_set_tool_cs_params(nullptr);
  // These calls have no expectation attached: passing means that they return without touching the
  // null pointer, for getters as well as setters.
  libalgo_get_tool_cs_params(nullptr);
  libalgo_update_feedback_data(nullptr);
  libalgo_set_dh_params(nullptr);
  libalgo_get_jointlim_max(nullptr);
}

// The public headers compile as C11 and link from a C translation unit.
TEST_F(Store, CTranslationUnit) {
  EXPECT_EQ(kin_c_api_smoke(), 0);
}

}  // namespace
