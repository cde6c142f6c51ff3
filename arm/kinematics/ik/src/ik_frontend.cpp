// The one door to inverse kinematics: target transform, solver dispatch by model, the joint
// checks, the choice among all solutions and the two search settings of the 7-joint solvers.
#include <cmath>
#include <cstring>

#include "ik_internal.hpp"

namespace {

using namespace ka::ik;

// Single-precision value just below 2 pi (bit pattern 0x40C90FDA) and one turn plus 2 degrees.
constexpr float kTurnFloor = 6.283185f;
constexpr float kTurnPlusTwoDeg = 6.3180919f;

// A reference that lies just beyond a full turn is pulled back onto it, so that the solver's
// whole-turn count of that joint does not jump to one turn for a value the arm reaches as 2 pi.
float pull_back_turn(float v) {
  if (v > kTurnFloor && v < kTurnPlusTwoDeg) return kTurnFloor;
  if (v < -kTurnFloor && v > -kTurnPlusTwoDeg) return -kTurnFloor;
  return v;
}

enum class Family { kNone, kTarsa, kVelto, kQuellB, kQuellC, kNimbo, kHollo };

Family single_family(unsigned code) {
  switch (code) {
    case 0:
      return Family::kTarsa;
    case 1:
      return Family::kVelto;
    case 3:
    case 10:
      return Family::kQuellB;
    case 4:
      return Family::kQuellC;
    case 5:
    case 6:
    case 8:
      return Family::kNimbo;
    case 7:
    case 11:
      return Family::kHollo;
    default:
      return Family::kNone;
  }
}

// Bound of one step per joint: fails at the first joint whose |step| exceeds bound(i). A
// missing vector has no joint within anything: joint 1 fails.
template <class Bound>
int first_joint_beyond(const Model& m, const float* q_from, const float* q_to, Bound bound) {
  if (q_from == nullptr || q_to == nullptr) return 1;
  const int dof = m.dof();
  // A joint that is not a finite number fails (its step is no number either).
  for (int i = 0; i < dof; ++i)
    if (!std::isfinite(q_from[i]) || !std::isfinite(q_to[i]) ||
        std::fabs(q_to[i] - q_from[i]) > bound(i))
      return i + 1;
  return 0;
}

}  // namespace

namespace ka::ik {

matrix4_t calc_Tbase2tool_from_Pose(const Model& m, const pose_t* pose, uint8_t flag) {
  if (pose == nullptr) return unit_matrix(4);
  static thread_local FrameInverse kept_work;
  const FrameInverse& work = kept_work.of(m.param.work_matrix);
  pose_t p = *pose;
  if (flag == 1) {
    const quat_t q = euler_to_quat(euler_t{p.euler[0], p.euler[1], p.euler[2]});
    p.quaternion[0] = q.w;
    p.quaternion[1] = q.x;
    p.quaternion[2] = q.y;
    p.quaternion[3] = q.z;
  }
  return product(work, pose_quat_to_transformation_matrix(p));
}

int inverse_kinematics(const Model& m, const float* q_ref, const pose_t* pose, float* q_out,
                       uint8_t flag) {
  const unsigned code = static_cast<unsigned>(m.code()) & 0xFFu;
  const Family family = single_family(code);
  if (family == Family::kNone) return -4;
  if (q_ref == nullptr || pose == nullptr || q_out == nullptr) return -1;

  const matrix4_t T = calc_Tbase2tool_from_Pose(m, pose, flag);
  float ref[8] = {};
  const int dof = m.dof();
  for (int i = 0; i < dof; ++i) ref[i] = q_ref[i];
  // The last joint of the six-joint arms, joint 7 of the Velto arm. The Hollo solver takes the
  // caller's own reference, so the pull-back does not reach it.
  const int last = family == Family::kVelto ? 6 : 5;
  ref[last] = pull_back_turn(ref[last]);

  // The seven-joint solvers take the flange in the arm's own base.
  const auto flange = [&] { return matrix_to_mat(flange_in_arm_base(m, T)); };
  switch (family) {
    case Family::kVelto:
      return inverse_kinematics_velto(m, ref, q_out, flange());
    case Family::kHollo:
      return inverse_kinematics_holl(m, q_ref, q_out, flange());
    case Family::kTarsa:
      return inverse_kinematics_tars(m, ref, q_out, T);
    case Family::kQuellB:
      return inverse_kinematics_quellb(m, ref, q_out, T);
    case Family::kQuellC:
      return inverse_kinematics_quellc(m, ref, q_out, T);
    case Family::kNimbo:
      return inverse_kinematics_nimb(m, ref, q_out, T);
    case Family::kNone:
      break;
  }
  return -4;
}

ikine_all_result_t inverse_kinematics_all(const Model& m, const float* q_ref, const pose_t* pose,
                                          uint8_t flag) {
  ikine_all_result_t none;
  std::memset(&none, 0, sizeof none);
  const int dof = m.dof();
  const auto code = static_cast<uint32_t>(m.code());
  const bool solvable =
      code == 0 || code == 3 || code == 4 || code == 5 || code == 6 || code == 8 || code == 10;
  if (!solvable || q_ref == nullptr || pose == nullptr) {
    if (q_ref != nullptr)
      for (int i = 0; i < dof; ++i) none.q_ref[i] = q_ref[i];
    none.count = solvable ? 0 : -1;
    return none;
  }
  const matrix4_t T = calc_Tbase2tool_from_Pose(m, pose, flag);
  if (code == 0) return ikine_tars_solver(m, q_ref, T);
  if (code == 5 || code == 6 || code == 8) return ikine_nimb_solver(m, q_ref, T);
  return ikine_quellb_solver(m, q_ref, T);
}

int joint_overspeed_judgment(const Model& m, const float* q_from, const float* q_to, float ratio) {
  const float r = ratio < 0.0f ? 0.0f : ratio;
  const float period = m.param.control_period;
  return first_joint_beyond(m, q_from, q_to,
                            [&](int i) { return (period * m.param.joint[i].vel_max) * r; });
}

int ikine_check_joint_velocity_limit(const Model& m, const float* q_from, const float* q_to,
                                     float t) {
  return first_joint_beyond(m, q_from, q_to, [&](int i) { return t * m.param.joint[i].vel_max; });
}

int ikine_check_joint_position_limit(const Model& m, const float* q) {
  if (q == nullptr) return 1;  // no joint of a missing vector lies within its limits
  const int dof = m.dof();
  for (int i = 0; i < dof; ++i)
    if (!(q[i] <= m.param.joint[i].pos_max && q[i] >= m.param.joint[i].pos_min))
      return i + 1;  // NaN too
  return 0;
}

int ikine_select_ik_solve(const Model& m, const float* weights,
                          const ikine_all_result_t* solutions) {
  if (weights == nullptr || solutions == nullptr) return -1;
  const int dof = m.dof();
  const int rows = solutions->count > KA_IK_MAX_SOLUTIONS ? KA_IK_MAX_SOLUTIONS : solutions->count;
  int best = -1;
  double lowest = 1000000.0;
  for (int i = 0; i < rows; ++i) {
    double cost = 0.0;
    for (int j = 0; j < dof; ++j) {
      const float d = solutions->q_solve[i][j] - solutions->q_ref[j];
      cost += static_cast<double>(weights[j] * d * d);
    }
    if (ikine_check_joint_position_limit(m, solutions->q_solve[i]) == 0 && cost < lowest) {
      best = i;
      lowest = cost;
    }
  }
  return best;
}

}  // namespace ka::ik

using ka::kin::store_model;

extern "C" {

void ikine_set_7dof_solver_search_strategy(int strategy) {
  ka::kin::set_search(ka::kin::detail::store_instance, strategy, strategy == 1 ? 0.013f : 3.14f);
}

int ikine_get_7dof_solver_search_strategy(void) {
  return ka::kin::search_strategy(store_model());
}

void ikine_set_solution_range_velto(float range) {
  ka::kin::set_search(ka::kin::detail::store_instance, (range > 1.0f) ? 0 : 1,
                      range);  // NaN: tracking
}

float ikine_get_solution_range_velto(void) {
  return ka::kin::velto_range(store_model());
}

matrix4_t calc_Tbase2tool_from_Pose(const pose_t* pose, uint8_t flag) {
  return ka::ik::calc_Tbase2tool_from_Pose(store_model(), pose, flag);
}

int inverse_kinematics(const float* q_ref, const pose_t* pose, float* q_out, uint8_t flag) {
  return ka::ik::inverse_kinematics(store_model(), q_ref, pose, q_out, flag);
}

ikine_all_result_t inverse_kinematics_all(const float* q_ref, const pose_t* pose, uint8_t flag) {
  return ka::ik::inverse_kinematics_all(store_model(), q_ref, pose, flag);
}

int joint_overspeed_judgment(const float* q_from, const float* q_to, float ratio) {
  return ka::ik::joint_overspeed_judgment(store_model(), q_from, q_to, ratio);
}

int ikine_check_joint_velocity_limit(const float* q_from, const float* q_to, float t) {
  return ka::ik::ikine_check_joint_velocity_limit(store_model(), q_from, q_to, t);
}

int ikine_check_joint_position_limit(const float* q) {
  return ka::ik::ikine_check_joint_position_limit(store_model(), q);
}

int ikine_select_ik_solve(const float* weights, const ikine_all_result_t* solutions) {
  return ka::ik::ikine_select_ik_solve(store_model(), weights, solutions);
}

}  // extern "C"
