// The arm model record: everything the kinematics, the inverse kinematics and the layers on
// top of them (safety geometry, motion planning, the client's arms) know about one arm.
// Internal to the library (C++ only, hidden visibility); the C boundary is ka_robot_param.h.
//
// How a layer takes the model
// ---------------------------
// Every routine that needs arm data takes a `const ka::kin::Model&` as its first argument and
// reads nothing else: no routine below the C exports touches the parameter store. So
//   - a new layer passes the model it was given down to every kinematics call it makes, and
//     stores at most a reference or a copy of it, never a pointer to the store;
//   - each export of this library is a thin shell that passes `store_model()`, the
//     process-wide store's instance that the libalgo_ setters and getters write and read, to
//     its twin in namespace ka::kin or ka::ik (same name, the model in front of the export's
//     own arguments); the exports' results are those of the twins for that instance;
//   - a test, a second arm or a planner working ahead builds its own record with
//     load_model() and the frame setters below, and computes on it without touching the
//     store; two threads may compute on two records (or read one record) at once. A record
//     is not locked: nobody may write it while it is being read.
// Per-thread caches of derived data (the inverted frames of the inverse kinematics) are keyed
// on the bytes of the record they were handed, so they never return another model's data.
#pragma once

#include <cstdint>

#include "ka_kinematics.h"
#include "ka_robot_param.h"
#include "kavo_mathfuncs.h"

namespace ka::kin {

// Windows of the geometric singularity test (kin_set_singularity_thresholds).
struct SingularityThresholds {
  float elbow = 0.1745329f;  // rad
  float wrist = 0.1745329f;  // rad
  float shoulder = 0.05f;    // m
};

// Search settings of the seven-joint solvers (ikine_set_7dof_solver_search_strategy and
// ikine_set_solution_range_velto). In the store's instance they may be set while a solver
// reads them: access them through search_strategy() / velto_range() and the setters below,
// which use atomic references.
struct SevenJointSearch {
  int32_t strategy = 1;        // 0 sweeps joint 7 over a turn, other values track the reference
  float velto_range = 0.013f;  // rad
};

struct Model {
  // The parameter record of ka_robot_param.h: DH table (its convention follows the model
  // code), model and sensor codes, dof, joint limits, speed and acceleration limits,
  // directions, offsets, installation / tool / work frames with their matrices, TCP limits,
  // payload, dynamics, the avoid-singularity flag of the inverse kinematics.
  robot_param_t param{};
  SingularityThresholds singularity{};
  SevenJointSearch search{};

  int code() const { return param.robot_type; }
  // Number of joints, bounded to the capacity of a joint vector (0 to 8).
  int dof() const {
    return param.dof < 0 ? 0 : (param.dof > LIBALGO_MAX_JOINTS ? LIBALGO_MAX_JOINTS : param.dof);
  }
  // The standard DH convention (model code 1) instead of the modified one.
  bool standard_dh() const { return param.robot_type == LIBALGO_MODEL_VELTO; }
  const dh_params_t& dh() const { return param.dh.param; }
  bool avoid_singularity() const { return param.is_avoid_singularity == 1; }
};

namespace detail {
extern Model store_instance;
}

// The process-wide store's instance: the model of every C export.
inline const Model& store_model() {
  return detail::store_instance;
}

// Resets `m` (everything but the singularity windows and the seven-joint search settings),
// then loads the factory configuration of the model: exactly what
// libalgo_set_robot_and_sensor_type does to the store. 0, or -1 for a refused pair (the record
// is then left reset with dof 0 and no DH; both codes are still stored).
int load_model(Model& m, int robot_type, int sensor_type);
// Frame setters with the semantics of their libalgo_ twins (each also rebuilds the matrix).
void set_tool_frame(Model& m, const cs_params_t& cs);
void set_work_frame(Model& m, const cs_params_t& cs);
void set_install_angle(Model& m, const float angles[3]);

// The seven-joint search settings of a record, safe against a concurrent setter.
int search_strategy(const Model& m);
float velto_range(const Model& m);
void set_search(Model& m, int strategy, float velto_range);

// ---- forward kinematics on a model (twins of ka_kinematics.h) ------------------------------

// The closed form of the model's family (as the front ends use it), shaped by kind.
matrix4_t closed_form(const Model& m, const float* q, int kind);
// The named chain; `products` receives the partial products "T02", "T05", "T06" of this
// evaluation (left as they were when the model has fewer joints).
struct ChainProducts {
  matrix4_t t02, t05, t06;
};
matrix4_t kin_universal_kinematics_Tn(const Model& m, const float* q, const char* mode,
                                      const char* name, ChainProducts& products);
matrix4_t forward_kinematics_e(const Model& m, const float* q);
matrix4_t forward_kinematics_world_to_flange(const Model& m, const float* q);
matrix4_t forward_kinematics_rotate_flange(const Model& m, const float* q);
matrix4_t forward_kinematics_rotate(const Model& m, const float* q);
fk_position_t forward_kinematics_pos(const Model& m, const float* q);
fk_position_t forward_kinematics_pos_calibration(const Model& m, const float* q);
fk_pose_matrix_t forward_kinematics_for_unity(const Model& m, const float* q);
pose_t forward_kinematics(const Model& m, const float* q);
matrix4_t forward_kinematics_double_arm(const Model& m, const float* q, int kind,
                                        const dh_params_t& dh);

// Product of two homogeneous transforms with exactly the rounding of matrix_m (float products
// summed in double from 0.0): the terms of the constant bottom row, which add exact zeros and
// ones, are left out. Every 4x4 the kinematics (and the safety geometry on top of it)
// multiplies is such a transform (the frame matrices are built by their setters only, the
// links by the DH formulas), so the results equal matrix_m's at a third of the cost.
inline matrix4_t rigid_product(const matrix4_t& a, const matrix4_t& b) {
  matrix4_t r{};
  r.rows = 4;
  r.cols = 4;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += static_cast<double>(a.data[i][k] * b.data[k][j]);
      if (j == 3) s += static_cast<double>(a.data[i][3]);
      r.data[i][j] = static_cast<float>(s);
    }
  }
  r.data[3][3] = 1.0f;
  return r;
}

// ---- Jacobians and singularity tests on a model (twins of ka_jacobian.h) --------------------

matrix_more_t kin_calc_jacobe_Jn(const Model& m, const float* q, const char* mode);
matrix_more_t kin_calc_jacobe_Jt(const Model& m, const float* q, const char* mode);
matrix_more_t kin_calc_jacobe_J0(const Model& m, const float* q, const char* mode);
// With the model's singularity windows.
int kin_robot_singularity_analyse(const Model& m, const float* q, const char* mode,
                                  float* shoulder_distance);
int kin_robot_singularity_analyse(const Model& m, const float* q, const char* mode,
                                  float* shoulder_distance, ChainProducts& products);
int kine_robot_universal_singularity_analyse(const Model& m, const float* q, float* threshold);

}  // namespace ka::kin
