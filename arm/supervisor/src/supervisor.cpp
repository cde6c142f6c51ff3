// Safety speed supervisor: lowers the ratio of the motion in progress near a self-collision,
// the fence or a singularity, and reports the stops.
#include "ka_supervisor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geometry.hpp"
#include "ka_jog.h"
#include "ka_model.hpp"
#include "ka_safety_modes.h"
#include "ka_trajectory.h"

namespace ka::safety {
namespace {

constexpr float kStopSelf = -1.0f;
constexpr float kStopFence = -2.0f;
constexpr float kStopLimit = -3.0f;
constexpr float kStopSingular = -4.0f;

const kin::Model& model() {
  return kin::store_model();
}

// The model's joints of q copied into a full joint vector; false when q is null or an angle is
// not finite (such a vector must never read as clear).
bool joints_of(const float* q, float out[LIBALGO_MAX_JOINTS]) {
  for (int i = 0; i < LIBALGO_MAX_JOINTS; ++i) out[i] = 0.0f;
  if (q == nullptr) return false;
  const int dof = model().dof();
  for (int i = 0; i < dof; ++i) {
    if (!std::isfinite(q[i])) return false;
    out[i] = q[i];
  }
  return true;
}

// Joint-type motion: the joint jog, or a joint segment of the running trajectory. The segment
// kind is a trajectory's: a kind left from an earlier plan says nothing about a jog.
bool joint_type_motion() {
  const int32_t mode = motion_mode();
  if (mode == MOTION_MODE_JOINT_JOG) return true;
  return mode == MOTION_MODE_TRAJECTORY && (libalgo_get_current_condition() & ~8) == 1;
}

// The ratios of the motion in progress and where a lowered ratio goes.
struct MotionRatios {
  float a, b, c;
  void (*write)(float);
};

MotionRatios motion_ratios() {
  switch (motion_mode()) {
    case MOTION_MODE_JOINT_JOG:
      return {libalgo_get_real_time_speed_teach_joint(), 1.0f,
              libalgo_get_origin_real_time_speed_teach_joint(),
              libalgo_set_safety_real_time_speed_teach_joint};
    case MOTION_MODE_POSITION_JOG:
      return {libalgo_get_real_time_speed_teach_pos(), 1.0f,
              libalgo_get_origin_real_time_speed_teach_pos(),
              libalgo_set_safety_real_time_speed_teach_pos};
    case MOTION_MODE_ATTITUDE_JOG:
      return {libalgo_get_real_time_speed_teach_att(), 1.0f,
              libalgo_get_origin_real_time_speed_teach_att(),
              libalgo_set_safety_real_time_speed_teach_att};
    case MOTION_MODE_TRAJECTORY:
      return {libalgo_get_real_time_speed(), libalgo_get_part_real_time_speed(),
              libalgo_get_origin_real_time_speed(), libalgo_set_safety_global_real_time_speed};
    default:
      return {0.001f, 0.001f, 0.001f, nullptr};
  }
}

// A segment share that cannot scale a ratio (a plan made at a global ratio of 0) counts as 1.
float usable_share(float b) {
  return std::isfinite(b) && b > 0.0f ? b : 1.0f;
}

// The ratio rule every ratio setter follows: a finite value clamped into [0, 1], a non-finite
// one counts as 0. The ratios read in are put under it, so no result exceeds 1.
float unit_ratio(float r) {
  return std::isfinite(r) ? std::clamp(r, 0.0f, 1.0f) : 0.0f;
}

float ratio_rule(float a, float b, float c, float m, float stop) {
  a = unit_ratio(a);
  c = unit_ratio(c);
  float r;
  if (a == 0.0f || c == 0.0f)
    r = 0.0f;
  else if (a > m || a < c)
    r = m / usable_share(b);
  else
    r = a;
  if (r > c) return c;
  if (r > 0.0f) return r;
  return stop;
}

// Shared tail of the self-collision and fence checks.
float clearance_ratio(float d, float m, float a, float b, float c, float stop) {
  if (d <= 2e-6f && m <= 0.004f) return stop;
  return ratio_rule(a, b, c, m, stop);
}

float self_check(const float* q, float a, float b, float c) {
  float j[LIBALGO_MAX_JOINTS];
  if (!joints_of(q, j)) return kStopSelf;
  const float d = self_collision_clearance(model(), j);
  const float m = joint_type_motion() ? (d - 0.1f) * (-0.5f) / (-0.099f) + 0.5f
                                      : (d - 0.05f) * (-1.0f) / (-0.049f) + 1.0f;
  return clearance_ratio(d, m, a, b, c, kStopSelf);
}

float fence_check(const float* q, float a, float b, float c) {
  float j[LIBALGO_MAX_JOINTS];
  if (!joints_of(q, j)) return kStopFence;
  const float d = fence_clearance(model(), j);
  const bool joint = joint_type_motion();
  const float d0 = joint ? 0.1f : 0.05f;
  const float m = (d - d0) * (-0.5f) / (joint ? -0.099f : -0.049f) + 0.5f;
  return clearance_ratio(d, m, a, b, c, kStopFence);
}

float singular_check(const float* q, float a, float b, float c) {
  const kin::Model& mo = model();
  if (mo.dof() != 6) return unit_ratio(c);
  float j[LIBALGO_MAX_JOINTS];
  if (!joints_of(q, j)) return kStopSingular;
  const int code = mo.code();
  const double offset = (code == LIBALGO_MODEL_QUELL || code == LIBALGO_MODEL_QUELLB_SHORT)
                            ? 0.1690176847631309
                        : code == LIBALGO_MODEL_HOLLO ? 0.2142950162183678
                                                      : 0.0;
  // The elbow and the wrist are singular at every multiple of pi, not only at 0.
  const float elbow = std::fabs(
      static_cast<float>(std::remainder(static_cast<double>(j[2]) + offset, std::numbers::pi)));
  const float wrist =
      std::fabs(static_cast<float>(std::remainder(static_cast<double>(j[4]), std::numbers::pi)));
  const float g = (std::min(elbow, wrist) - 0.05235988f) / 0.12217304f;
  float v = 0.0f;
  kin::kin_robot_singularity_analyse(mo, j, "machine", &v);
  const float h = (v - 0.05f) / 0.029999997f;
  const float m = std::max(0.01f * usable_share(b), std::min(g, h));
  return ratio_rule(a, b, c, m, kStopSingular);
}

float limit_check(const float* q, float a, float b, float c) {
  float j[LIBALGO_MAX_JOINTS];
  if (!joints_of(q, j)) return kStopLimit;
  const kin::Model& mo = model();
  float d = 1.0f;
  for (int i = 0; i < mo.dof(); ++i)
    d = std::min(d, std::min(mo.param.joint[i].pos_max - j[i], j[i] - mo.param.joint[i].pos_min));
  const float m = (d - 0.5f) * (-0.05f) * (-2.0f) + 0.05f;
  if (d <= 0.001f && m <= 0.04f) return kStopLimit;
  return ratio_rule(a, b, c, m, kStopLimit);
}

}  // namespace
}  // namespace ka::safety

using namespace ka::safety;

extern "C" {

KA_API float self_Collision(const float* q, float a, float b, float c) {
  return self_check(q, a, b, c);
}
KA_API float fence_isCollision(const float* q, float a, float b, float c) {
  return fence_check(q, a, b, c);
}
KA_API float joint_limit_isCollision(const float* q, float a, float b, float c) {
  return limit_check(q, a, b, c);
}
KA_API float singularity_deceleration_ratio(const float* q, float a, float b, float c) {
  return singular_check(q, a, b, c);
}

KA_API int32_t safety_speed_reduction(const float* q) {
  float j[LIBALGO_MAX_JOINTS];
  if (!joints_of(q, j)) return KA_SUPERVISOR_SELF_COLLISION_STOP;
  const MotionRatios r = motion_ratios();
  const float rs =
      safety_switch_on(KA_SAFETY_SWITCH_SELF_COLLISION) ? self_check(j, r.a, r.b, r.c) : r.c;
  const float rf = safety_switch_on(KA_SAFETY_SWITCH_FENCE) ? fence_check(j, r.a, r.b, r.c) : r.c;
  const float rg = safety_switch_on(KA_SAFETY_SWITCH_SINGULARITY) && !joint_type_motion()
                       ? singular_check(j, r.a, r.b, r.c)
                       : r.c;
  // Stops by priority: a singularity "stop" (a zero ratio) must not hide a collision stop.
  if (rs == kStopSelf) return KA_SUPERVISOR_SELF_COLLISION_STOP;
  if (rf == kStopFence) return KA_SUPERVISOR_FENCE_STOP;
  if (rg == kStopSingular) return KA_SUPERVISOR_GO_ON;
  const float lowest = std::min({rs, rf, rg});
  if (lowest > 0.0f && r.write != nullptr) r.write(lowest);
  return KA_SUPERVISOR_GO_ON;
}

KA_API int32_t safety_robot_self_collision_detection(const float* q) {
  float j[LIBALGO_MAX_JOINTS];
  if (!joints_of(q, j)) return 1;
  const ka::kin::Model& mo = model();
  for (int i = 0; i < mo.dof(); ++i)
    if (j[i] < mo.param.joint[i].pos_min || j[i] > mo.param.joint[i].pos_max) return 1;
  return static_cast<double>(self_collision_clearance(mo, j)) < 1e-5 ? 1 : 0;
}

}  // extern "C"
