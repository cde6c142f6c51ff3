// Inverse kinematics on an explicit model record (ka_model.hpp): the twins of the exports of
// ka_ikine.h, each taking the model first and reading nothing else. Internal to the library.
//
// A new solver is a function `int solver(const Model&, const float* q_ref, float* q_out, const
// matrix4_t& T)` with T the tool in the arm base (the seven-joint solvers take the flange F in
// the arm base instead), reached through inverse_kinematics() below by the model's code; its C
// export, where one exists, passes ka::kin::store_model(). The 7-joint search settings are read
// with ka::kin::search_strategy() / velto_range().
#pragma once

#include <cstdint>

#include "ka_ikine.h"
#include "ka_model.hpp"

namespace ka::ik {

using ka::kin::Model;

// ---- front end ------------------------------------------------------------------------------

matrix4_t calc_Tbase2tool_from_Pose(const Model& m, const pose_t* pose, uint8_t flag);
int inverse_kinematics(const Model& m, const float* q_ref, const pose_t* pose, float* q_out,
                       uint8_t flag);
ikine_all_result_t inverse_kinematics_all(const Model& m, const float* q_ref, const pose_t* pose,
                                          uint8_t flag);
int joint_overspeed_judgment(const Model& m, const float* q_from, const float* q_to, float ratio);
int ikine_check_joint_position_limit(const Model& m, const float* q);
int ikine_check_joint_velocity_limit(const Model& m, const float* q_from, const float* q_to,
                                     float t);
int ikine_select_ik_solve(const Model& m, const float* weights,
                          const ikine_all_result_t* solutions);

// ---- all-solutions solvers --------------------------------------------------------------------

ikine_all_result_t ikine_tars_solver(const Model& m, const float* q_ref, const matrix4_t& T);
ikine_all_result_t ikine_nimb_solver(const Model& m, const float* q_ref, const matrix4_t& T);
ikine_all_result_t ikine_quellb_solver(const Model& m, const float* q_ref, const matrix4_t& T);

// ---- single-solution solvers (T: tool in the arm base) ----------------------------------------

int inverse_kinematics_tars(const Model& m, const float* q_ref, float* q_out, const matrix4_t& T);
int inverse_kinematics_nimb(const Model& m, const float* q_ref, float* q_out, const matrix4_t& T);
int inverse_kinematics_quellb(const Model& m, const float* q_ref, float* q_out, const matrix4_t& T);
int inverse_kinematics_quellc(const Model& m, const float* q_ref, float* q_out, const matrix4_t& T);

// ---- seven-joint solvers (F: the flange in the arm base) ----------------------------------------

int inverse_kinematics_velto(const Model& m, float* q_ref, float* q_out, const mat18_t& F);
int inverse_kinematics_holl(const Model& m, const float* q_ref, float* q_out, const mat18_t& F);

// ---- Velto arm angle ----------------------------------------------------------------------------

int calculate_arm_angle_from_config_velto(const Model& m, float* q, float* psi);
int inverse_kinematics_velto_for_arm_angle(const Model& m, uint8_t flag, float* q_ref, float* q_out,
                                           float psi, const pose_t& pose);

}  // namespace ka::ik
