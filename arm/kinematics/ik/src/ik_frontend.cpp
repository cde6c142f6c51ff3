// The one door to inverse kinematics: target transform, solver dispatch by model, the joint
// checks, the choice among all solutions and the two search settings of the 7-joint solvers.
#include <atomic>
#include <cmath>
#include <cstring>

#include "ik_internal.hpp"

namespace {

using namespace ka::ik;

// The 7-joint search settings. Process-wide like the store; atomics so that a reader on the
// control thread and a setter on a client thread never race on the bytes.
std::atomic<float> g_theta_v{0.013f};
std::atomic<int> g_is_movl{1};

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

enum class Family { kNone, kTarsa, kQuellB, kQuellC, kNimbo };

Family single_family(unsigned code) {
  switch (code) {
    case 0: return Family::kTarsa;
    case 3: case 10: return Family::kQuellB;
    case 4: return Family::kQuellC;
    case 5: case 6: case 8: return Family::kNimbo;
    // 1 (Velto), 7 and 11 (Hollo) have their own 7-joint solvers, not in this build.
    default: return Family::kNone;
  }
}

// Bound of one step per joint: fails at the first joint whose |step| exceeds bound(i).
template <class Bound>
int first_joint_beyond(const float* q_from, const float* q_to, Bound bound) {
  if (q_from == nullptr || q_to == nullptr) return 0;
  const int dof = store_dof();
  for (int i = 0; i < dof; ++i)
    if (std::fabs(q_to[i] - q_from[i]) > bound(i)) return i + 1;
  return 0;
}

}  // namespace

extern "C" {

void ikine_set_7dof_solver_search_strategy(int strategy) {
  g_is_movl.store(strategy, std::memory_order_relaxed);
  g_theta_v.store(strategy == 1 ? 0.013f : 3.14f, std::memory_order_relaxed);
}

int ikine_get_7dof_solver_search_strategy(void) { return g_is_movl.load(std::memory_order_relaxed); }

void ikine_set_solution_range_velto(float range) {
  g_theta_v.store(range, std::memory_order_relaxed);
  g_is_movl.store((range > 1.0f) ? 0 : 1, std::memory_order_relaxed);  // NaN: tracking
}

float ikine_get_solution_range_velto(void) { return g_theta_v.load(std::memory_order_relaxed); }

matrix4_t calc_Tbase2tool_from_Pose(const pose_t* pose, uint8_t flag) {
  if (pose == nullptr) return unit_matrix(4);
  static thread_local FrameInverse kept_work;
  matrix4_t work_inv;
  libalgo_get_work_cs_to_base_matrix(&work_inv);
  const FrameInverse& work = kept_work.of(work_inv);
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

int inverse_kinematics(const float* q_ref, const pose_t* pose, float* q_out, uint8_t flag) {
  const unsigned code = static_cast<unsigned>(libalgo_get_robot_type()) & 0xFFu;
  const Family family = single_family(code);
  if (family == Family::kNone) return -4;
  if (q_ref == nullptr || pose == nullptr || q_out == nullptr) return -1;

  const matrix4_t T = calc_Tbase2tool_from_Pose(pose, flag);
  float ref[8] = {};
  const int dof = store_dof();
  for (int i = 0; i < dof; ++i) ref[i] = q_ref[i];
  ref[5] = pull_back_turn(ref[5]);  // the last joint of the six-joint arms

  switch (family) {
    case Family::kTarsa: return inverse_kinematics_tars(ref, q_out, T);
    case Family::kQuellB: return inverse_kinematics_quellb(ref, q_out, T);
    case Family::kQuellC: return inverse_kinematics_quellc(ref, q_out, T);
    case Family::kNimbo: return inverse_kinematics_nimb(ref, q_out, T);
    case Family::kNone: break;
  }
  return -4;
}

ikine_all_result_t inverse_kinematics_all(const float* q_ref, const pose_t* pose, uint8_t flag) {
  ikine_all_result_t none;
  std::memset(&none, 0, sizeof none);
  const int dof = store_dof();
  const auto code = static_cast<uint32_t>(libalgo_get_robot_type());
  const bool solvable = code == 0 || code == 3 || code == 4 || code == 5 || code == 6 ||
                        code == 8 || code == 10;
  if (!solvable || q_ref == nullptr || pose == nullptr) {
    if (q_ref != nullptr)
      for (int i = 0; i < dof; ++i) none.q_ref[i] = q_ref[i];
    none.count = solvable ? 0 : -1;
    return none;
  }
  const matrix4_t T = calc_Tbase2tool_from_Pose(pose, flag);
  if (code == 0) return ikine_tars_solver(q_ref, T);
  if (code == 5 || code == 6 || code == 8) return ikine_nimb_solver(q_ref, T);
  return ikine_quellb_solver(q_ref, T);
}

int joint_overspeed_judgment(const float* q_from, const float* q_to, float ratio) {
  const float r = ratio < 0.0f ? 0.0f : ratio;
  float vmax[8];
  libalgo_get_joint_vel_maxlim(vmax);
  const float period = libalgo_get_control_loop_period();
  return first_joint_beyond(q_from, q_to, [&](int i) { return (period * vmax[i]) * r; });
}

int ikine_check_joint_velocity_limit(const float* q_from, const float* q_to, float t) {
  float vmax[8];
  libalgo_get_joint_vel_maxlim(vmax);
  return first_joint_beyond(q_from, q_to, [&](int i) { return t * vmax[i]; });
}

int ikine_check_joint_position_limit(const float* q) {
  if (q == nullptr) return 0;
  float hi[8], lo[8];
  libalgo_get_jointlim_max(hi);
  libalgo_get_jointlim_min(lo);
  const int dof = store_dof();
  for (int i = 0; i < dof; ++i)
    if (q[i] > hi[i] || q[i] < lo[i]) return i + 1;
  return 0;
}

int ikine_select_ik_solve(const float* weights, const ikine_all_result_t* solutions) {
  if (weights == nullptr || solutions == nullptr) return -1;
  const int dof = store_dof();
  const int rows = solutions->count > KA_IK_MAX_SOLUTIONS ? KA_IK_MAX_SOLUTIONS : solutions->count;
  int best = -1;
  double lowest = 1000000.0;
  for (int i = 0; i < rows; ++i) {
    double cost = 0.0;
    for (int j = 0; j < dof; ++j) {
      const float d = solutions->q_solve[i][j] - solutions->q_ref[j];
      cost += static_cast<double>(weights[j] * d * d);
    }
    if (ikine_check_joint_position_limit(solutions->q_solve[i]) == 0 && cost < lowest) {
      best = i;
      lowest = cost;
    }
  }
  return best;
}

}  // extern "C"
