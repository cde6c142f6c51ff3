// Algorithm bridge, kinematics: inverse kinematics (one, all, the chosen one), forward
// kinematics, joint checks, the seven-joint arm angle, singularity tests, the tool envelope
// and the self-collision test, in client units (degrees for joints).
#include <cmath>
#include <cstring>

#include "bridge.h"
#include "ka_ikine.h"
#include "ka_jacobian.h"
#include "ka_kinematics.h"
#include "ka_supervisor.h"

extern "C" {
// Both bounds are in milliseconds and are updated by
// invoke_inverse_kinematics_with_judgment_overspeed while it holds the algo lock. The minimum
// starts high so that the first solve faster than 10000 ms replaces it.
KA_API double invoke_inverse_time_total_min = 10000.0;
KA_API double invoke_inverse_time_total_max = 0.0;
}

namespace {

using ka::bridge::AlgoLock;
using ka::bridge::dof;
using ka::bridge::joints_to_deg;
using ka::bridge::joints_to_rad;
using ka::bridge::Load;

// The orientation of a flag-0 target is its quaternion, which must be near unit length:
// the norm, summed in float in this order, strictly between 0.99 and 1.1.
bool quaternion_acceptable(const ka_inverse_kinematics_params_t& p) {
  // A target with another flag is not judged by its quaternion, so that member may hold anything.
  if (p.flag != 0) return true;
  const float* q = p.q_pose.quaternion;
  // This is the sum of squares with no square root taken, so the accepted length runs from about
  // 0.995 to 1.049. For example (1, 0, 0, 0.2) sums to 1.04 and passes, while (0.99, 0, 0, 0) sums
  // to 0.9801 and is refused. An all-zero quaternion fails, and so does a NaN, since both
  // comparisons are then false.
  const float n = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
  return double(n) > 0.99 && double(n) < 1.1;
}

// The library's mode byte: 1 the Euler angles, anything else the quaternion.
uint8_t library_mode(uint8_t flag) {
  // Only the client's 0 is translated, to 2; 1 and higher values go through as they are.
  return flag == 0 ? 2 : flag;
}

double millis_between(const timeval& a, const timeval& b) {
  // The microsecond difference may be negative and the seconds make up for it: from 1 s 900000 us
  // to 2 s 100000 us gives (-0.8 + 1) * 1000 = 200 ms.
  return (double(b.tv_usec - a.tv_usec) / 1000000.0 + double(b.tv_sec - a.tv_sec)) * 1000.0;
}

}  // namespace

extern "C" {

// ---- inverse kinematics -------------------------------------------------------------------

KA_API int invoke_inverse_kinematics(const float* q_ref, const pose_t* pose, float* q_out,
                                     uint8_t flag) {
  // Solves on whatever model the library holds, since there is no handle to load from. A null
  // q_ref is not refused: joints_to_rad turns it into an all-zero reference.
  if (!pose) return -1;
  AlgoLock lock(ka::algo_mutex());
  float ref[8], out[8] = {};
  joints_to_rad(q_ref, ref);
  const pose_t target = *pose;
  // The solution lands in a full joint array; the caller's array is written only on
  // success, and only its dof entries.
  const int rc = inverse_kinematics(ref, &target, out, library_mode(flag));
  if (rc == 0 && q_out) joints_to_deg(out, q_out, dof());
  return rc;
}

// Returns 0 on success, -2 for a bad quaternion, -1 when no model is usable or the reference
// joints are refused, and 1 for any failure of the solver, whose own code is not passed on.
KA_API int ka_algo_inverse_kinematics(ka_robot_handle_t* handle, float* q_out,
                                      ka_inverse_kinematics_params_t params) {
  if (!quaternion_acceptable(params)) return -2;
  AlgoLock lock(ka::algo_mutex());
  // An arm that is not tabled stops here as well as a refused one; a null handle goes on with the
  // current model.
  if (!ka::bridge::usable(ka::bridge::load_arm(handle))) return -1;
  // This check takes no handle, so it has to follow the load.
  if (ka_algo_judgment_overpos(params.q_in) == -1) return -1;
  // Both calls change library settings rather than arguments of the solve, so they must come
  // before it.
  if (defaut_traversal_mode == 1) {
    ikine_set_solution_range_velto(3.14f);
    ikine_set_7dof_solver_search_strategy(0);
  }
  return invoke_inverse_kinematics(params.q_in, &params.q_pose, q_out, params.flag) == 0 ? 0 : 1;
}

KA_API ka_inverse_kinematics_all_result_t invoke_inverse_kinematics_all(const float* q_ref,
                                                                        const pose_t* pose,
                                                                        uint8_t flag) {
  ka_inverse_kinematics_all_result_t r{};
  // The result starts as failure, so the early returns below report 1 with no solutions; it
  // becomes 0 only once the library's flag is nonzero.
  r.result = 1;
  if (!pose) return r;
  AlgoLock lock(ka::algo_mutex());
  float ref[8];
  joints_to_rad(q_ref, ref);
  const pose_t target = *pose;
  const ikine_all_result_t lib = inverse_kinematics_all(ref, &target, library_mode(flag));
  if (lib.flag == 0) return r;
  const int n = dof();
  r.result = 0;
  // The count is bounded to 0 through KA_IK_MAX_SOLUTIONS because it drives the loop over the
  // fixed q_solve rows below.
  r.num = lib.count < 0 ? 0 : (lib.count > KA_IK_MAX_SOLUTIONS ? KA_IK_MAX_SOLUTIONS : lib.count);
  // The reference travels with the solutions because invoke_ikine_select_ik_solve needs it again
  // to choose among them.
  joints_to_deg(lib.q_ref, r.q_ref, n);
  for (int i = 0; i < r.num; ++i) joints_to_deg(lib.q_solve[i], r.q_solve[i], n);
  return r;
}

// The outcome is in the result member: -2 for a bad quaternion, -1 for no usable model or refused
// reference joints, -3 for a model without six joints, otherwise 0 or 1 from the solve. num stays
// 0 in the refused cases.
KA_API ka_inverse_kinematics_all_result_t
ka_algo_inverse_kinematics_all(ka_robot_handle_t* handle, ka_inverse_kinematics_params_t params) {
  ka_inverse_kinematics_all_result_t r{};
  if (!quaternion_acceptable(params)) {
    r.result = -2;
    return r;
  }
  AlgoLock lock(ka::algo_mutex());
  if (!ka::bridge::usable(ka::bridge::load_arm(handle))) {
    r.result = -1;
    return r;
  }
  // The joint count of the model just loaded, not of the one held before.
  if (dof() != 6) {
    r.result = -3;
    return r;
  }
  if (ka_algo_judgment_overpos(params.q_in) == -1) {
    r.result = -1;
    return r;
  }
  return invoke_inverse_kinematics_all(params.q_in, &params.q_pose, params.flag);
}

// Rebuilds the library's radian structure from the client's degrees and returns the library's
// choice unchanged.
KA_API int invoke_ikine_select_ik_solve(const float* weight,
                                        const ka_inverse_kinematics_all_result_t* all) {
  if (!weight || !all) return -1;
  AlgoLock lock(ka::algo_mutex());
  ikine_all_result_t lib{};
  lib.count = all->num < 0 ? 0 : (all->num > KA_IK_MAX_SOLUTIONS ? KA_IK_MAX_SOLUTIONS : all->num);
  // The flag is derived from the bounded count, not from the caller's result member: a num of -1
  // gives count 0 and flag 0.
  lib.flag = lib.count > 0 ? 1 : 0;
  joints_to_rad(all->q_ref, lib.q_ref);
  for (int i = 0; i < KA_IK_MAX_SOLUTIONS; ++i) joints_to_rad(all->q_solve[i], lib.q_solve[i]);
  return ikine_select_ik_solve(weight, &lib);
}

KA_API int ka_algo_ikine_select_ik_solve(const float* weight,
                                         ka_inverse_kinematics_all_result_t all) {
  return invoke_ikine_select_ik_solve(weight, &all);
}

KA_API int invoke_joint_overspeed_judgment(const float* q1, const float* q2, float ratio) {
  AlgoLock lock(ka::algo_mutex());
  float a[8], b[8];
  joints_to_rad(q1, a);
  joints_to_rad(q2, b);
  // A missing vector is refused as the library refuses it (not read as all zero).
  return joint_overspeed_judgment(q1 ? a : nullptr, q2 ? b : nullptr, ratio);
}

// Solves and then judges the step from q_ref to the solution. Unlike invoke_inverse_kinematics, it
// hands mode to the library untranslated, so a 0 does not become 2 here.
KA_API int invoke_inverse_kinematics_with_judgment_overspeed(const float* q_ref, const pose_t* pose,
                                                             float* q_out, uint8_t mode) {
  if (!pose) return -1;
  AlgoLock lock(ka::algo_mutex());
  float ref[8], out[8] = {};
  joints_to_rad(q_ref, ref);
  if (libalgo_get_robot_type() == LIBALGO_MODEL_VELTO) ikine_set_solution_range_velto(0.013f);
  const pose_t target = *pose;
  timeval t1{}, t2{};
  // The two readings enclose the solver call alone, and a failed solve counts in the timing too,
  // because rc is examined only afterwards.
  get_time_of_day(&t1);
  const int rc = inverse_kinematics(ref, &target, out, mode);
  get_time_of_day(&t2);
  const double elapsed = millis_between(t1, t2);
  if (elapsed < invoke_inverse_time_total_min)
    invoke_inverse_time_total_min = elapsed;
  else if (elapsed > invoke_inverse_time_total_max)
    invoke_inverse_time_total_max = elapsed;
  if (rc != 0) return rc;
  // A local array keeps the judgment possible when q_out is null. The judgment takes degrees, so
  // the solution is converted back first.
  float deg[8] = {};
  const int n = dof();
  joints_to_deg(out, deg, n);
  if (q_out) std::memcpy(q_out, deg, sizeof(float) * size_t(n));
  // By now q_out is already written, so a nonzero result from here comes with a solution in place.
  // With a null q_ref the solve started from zeros, but the judgment receives null.
  return invoke_joint_overspeed_judgment(q_ref, deg, 1.0f);
}

// ---- forward kinematics -------------------------------------------------------------------

KA_API pose_t invoke_forward_kinematics(const float* joint) {
  if (!joint) return pose_t{};
  AlgoLock lock(ka::algo_mutex());
  float q[8];
  joints_to_rad(joint, q);
  return forward_kinematics(q);
}

KA_API pose_t ka_algo_forward_kinematics(ka_robot_handle_t* handle, const float* joint) {
  AlgoLock lock(ka::algo_mutex());
  // Only a refused load or null joints give the zero pose; after an unknown arm the pose comes
  // from the model already in the library.
  if (ka::bridge::load_arm(handle) == Load::Refused || !joint) return pose_t{};
  return invoke_forward_kinematics(joint);
}

// The null handle loads nothing, so this uses the current model. Null joints yield the matrix of a
// zero pose.
KA_API matrix4_t Forward_Kinematics_e(const float* joint) {
  return ka_algo_pos2matrix(ka_algo_forward_kinematics(nullptr, joint));
}

// Null joints are read as all zero here and still give a computed matrix, unlike in
// invoke_forward_kinematics.
KA_API matrix4_t invoke_forward_kinematics_e(const float* joint) {
  AlgoLock lock(ka::algo_mutex());
  float q[8];
  joints_to_rad(joint, q);
  return forward_kinematics_e(q);
}

// ---- joint checks ---------------------------------------------------------------------------

KA_API int ka_algo_ikine_check_joint_position_limit(const float* q) {
  AlgoLock lock(ka::algo_mutex());
  // Limited to six-joint models; the test must be under the lock, as another thread could
  // otherwise load a different arm before the check runs.
  if (dof() != 6) return -1;
  float r[8];
  joints_to_rad(q, r);
  return ikine_check_joint_position_limit(q ? r : nullptr);
}

KA_API int ka_algo_ikine_check_joint_velocity_limit(const float* q1, const float* q2, float t) {
  AlgoLock lock(ka::algo_mutex());
  if (dof() != 6) return -1;
  float a[8], b[8];
  joints_to_rad(q1, a);
  joints_to_rad(q2, b);
  return ikine_check_joint_velocity_limit(q1 ? a : nullptr, q2 ? b : nullptr, t);
}

// ---- seven-joint arm angle -------------------------------------------------------------------

KA_API int ka_algo_calculate_arm_angle_from_config_velto(const float* q, float* arm_angle) {
  if (!q || !arm_angle) return -2;
  AlgoLock lock(ka::algo_mutex());
  float r[8];
  joints_to_rad(q, r);
  float psi = 0.0f;
  const int rc = calculate_arm_angle_from_config_velto(r, &psi);
  // The caller's angle is written, in degrees, only when the library succeeds.
  if (rc == 0) *arm_angle = ka::bridge::rad_to_deg(psi);
  return rc;
}

// Does not test the joint count itself; ka_algo_inverse_kinematics_velto_for_arm_angle does. q_out
// needs room for KA_RECORD_JOINTS entries whatever the current model's dof.
KA_API int invoke_inverse_kinematics_velto_for_arm_angle(float* q_out, float arm_angle,
                                                         ka_inverse_kinematics_params_t params) {
  AlgoLock lock(ka::algo_mutex());
  float ref[8], out[8] = {};
  joints_to_rad(params.q_in, ref);
  const int rc = inverse_kinematics_velto_for_arm_angle(
      params.flag, ref, out, ka::bridge::deg_to_rad(arm_angle), params.q_pose);
  // On -1 and -2 the library fills the output from the reference; on -3 it writes nothing.
  if (rc != -3 && q_out) joints_to_deg(out, q_out, KA_RECORD_JOINTS);
  return rc;
}

KA_API int ka_algo_inverse_kinematics_velto_for_arm_angle(float* q_out, float arm_angle,
                                                          ka_inverse_kinematics_params_t params) {
  AlgoLock lock(ka::algo_mutex());
  // The refusal shares -3 with the library code after which nothing is written, so on -3 q_out is
  // untouched either way.
  if (dof() != 7) return -3;
  return invoke_inverse_kinematics_velto_for_arm_angle(q_out, arm_angle, params);
}

// ---- singularity -----------------------------------------------------------------------------

KA_API int ka_algo_universal_singularity_analyse(const float* q, float threshold) {
  AlgoLock lock(ka::algo_mutex());
  float r[8];
  joints_to_rad(q, r);
  // The library gets the address of this function's own copy of the threshold.
  return kine_robot_universal_singularity_analyse(r, &threshold);
}

KA_API int ka_algo_kin_robot_singularity_analyse(const float* q, float* distance) {
  AlgoLock lock(ka::algo_mutex());
  // -4 marks a model without six joints; distance is then not written.
  if (dof() != 6) return -4;
  float r[8];
  joints_to_rad(q, r);
  return kin_robot_singularity_analyse(r, "machine", distance);
}

// Elbow and wrist are degrees here and radians in the library, so 180 is stored as about 3.1416.
// The shoulder value is passed unconverted, and the getter must treat it the same way.
KA_API void ka_algo_kin_set_singularity_thresholds(float elbow, float wrist, float shoulder) {
  AlgoLock lock(ka::algo_mutex());
  kin_set_singularity_thresholds(ka::bridge::deg_to_rad(elbow), ka::bridge::deg_to_rad(wrist),
                                 shoulder);
}

KA_API void ka_algo_kin_get_singularity_thresholds(float* elbow, float* wrist, float* shoulder) {
  // Reading into locals lets the caller pass null for a threshold it does not want, and keeps the
  // lock off the caller's memory.
  float e = 0.0f, w = 0.0f, s = 0.0f;
  {
    AlgoLock lock(ka::algo_mutex());
    kin_get_singularity_thresholds(&e, &w, &s);
  }
  if (elbow) *elbow = ka::bridge::rad_to_deg(e);
  if (wrist) *wrist = ka::bridge::rad_to_deg(w);
  if (shoulder) *shoulder = s;
}

KA_API void ka_algo_kin_singularity_thresholds_init(void) {
  AlgoLock lock(ka::algo_mutex());
  kin_singularity_thresholds_init();
}

// ---- tool envelope and self-collision ------------------------------------------------------

KA_API void ka_algo_set_tool_envelope(int index, tool_sphere_t sphere) {
  AlgoLock lock(ka::algo_mutex());
  libalgo_set_tool_envelope(index, &sphere);
}

KA_API void ka_algo_get_tool_envelope(int index, tool_sphere_t* sphere) {
  // Zeroed first, so the caller gets zeros rather than stray data if the library writes nothing.
  tool_sphere_t copy{};
  {
    AlgoLock lock(ka::algo_mutex());
    libalgo_get_tool_envelope(index, &copy);
  }
  if (sphere) std::memcpy(sphere, &copy, sizeof copy);
}

// Tests against the model currently loaded; a null q is tested as the all-zero posture, and the
// library's result is returned unchanged.
KA_API int ka_algo_safety_robot_self_collision_detection(const float* q) {
  AlgoLock lock(ka::algo_mutex());
  float r[8];
  joints_to_rad(q, r);
  return safety_robot_self_collision_detection(r);
}

}  // extern "C"
