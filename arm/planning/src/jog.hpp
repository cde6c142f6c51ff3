// Internal interface of the jogs: each jog kind is an instance holding its speed record and
// its state, stepped on the model it is given. The exports drive one process-wide instance
// per kind on the parameter store's model.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ka_jog.h"
#include "ka_model.hpp"
#include "profile.hpp"
#include "speed_record.hpp"

namespace ka::plan {

inline constexpr int32_t kJogGoesOn = 0;
inline constexpr int32_t kJogFinished = 2;

// What the ratio logic of one jog period asks for.
enum class JogPlan {
  Continue,  // keep the running profile
  Fresh,     // first period: plan from the stored start speed
  Replan,    // the ratio changed while moving and the speed is within the new bound: plan
             // again from the current state (a rising phase for a raise)
  Follow,    // the speed is above the bound in force: it comes down at the acceleration limit
  Idle       // ratio 0 before anything was planned: no motion
};

// A lowering is followed at the acceleration limit from its first period, however often the
// ratio changes: a half-sine re-plan per change would start each time from zero deceleration
// and lag far behind a ratio lowered a little every period. Once the speed is down to the
// bound, the jog cruises on a profile planned from there (which also brakes before the joint
// limit). A lowering (or ratio 0) while the jog already brakes, or a release while it follows,
// brakes to rest at the acceleration limit, and the jog ends there.
struct JogFollow {
  bool active = false;   // the speed follows the bound in force
  bool to_rest = false;  // it comes down to rest, and the jog ends at rest
};

struct JogRatio {
  JogPlan plan = JogPlan::Continue;
  float change_speed = 0.0f;  // signed speed bound of the ratio in force
  float bound = 0.0f;         // signed speed bound to plan with
  float target = 0.0f;        // speed a follow period aims at
};

// The ratio handling every jog shares. limit is the unsigned speed limit the ratio scales,
// sense +1 or -1 the direction of the motion, speed the current (signed) speed, braking
// whether the jog brakes in this period (released, or the profile's last phase). On a re-plan
// the count is set to 1 and the planned ratio follows the ratio in force; the change-speed mode
// is 1 while a lowering is followed (the change speed is its target), 0 otherwise. No raise
// takes effect while the jog brakes (it would speed the arm up again).
JogRatio jog_ratio_step(SpeedRecord& record, JogFollow& follow, float limit, float sense,
                        int32_t& count, float speed, bool braking);
// Whether a jog at count on profile p brakes in this period (command released, or the last
// phase reached).
inline bool jog_braking(int32_t command_released, int32_t count, const sine_profile_t& p) {
  return command_released != 0 || (count > p.n_acc + p.n_cruise && p.n_total > 0);
}
// One period of following: the speed moves towards target by at most accel * period; returns
// the distance of the period (the mean of the two speeds times the period).
inline float follow_period(float& speed, float target, float accel, float period) {
  const float v0 = speed;
  const float step = std::fabs(accel) * period;
  speed = target > v0 ? std::min(target, v0 + step) : std::max(target, v0 - step);
  return 0.5f * (v0 + speed) * period;
}
// A jog ends in the period that outputs its last set-point: the profile's last period has been
// evaluated (the count is past n_total), or a brake to rest has reached rest. It ends at rest:
// the speed of that period is set to 0 (the evaluated end of a profile is 0 up to rounding).
inline bool jog_done(int32_t count, const sine_profile_t& p, const JogFollow& f, float& speed) {
  const bool done = f.to_rest ? speed == 0.0f : count > p.n_total;
  if (done) speed = 0.0f;
  return done;
}

// One braking period along `p` at count n (the button released): the acceleration phase is
// finished first, a cruise jumps to the last phase, the last period lands with amplitude
// a_limit. `eval(n)` evaluates the profile at n (writing the speed) and returns the new value.
// Returns the possibly advanced count (the caller counts the period on top) and whether the
// value moved.
template <class EvalFn>
int32_t brake_period(int32_t n, const sine_profile_t& p, float a_limit, float period, bool at_limit,
                     float& value, float* speed, bool& moved, EvalFn eval);

struct JointJog {
  SpeedRecord speed;
  JogFollow follow;
  teach_joint_state_t state{};
  float start_angle = 0.0f;

  void init(float angle);
  int32_t step(const kin::Model& m, int32_t joint, int32_t direction, int32_t command,
               float* speed_io, float* angle_out);
};
teach_joint_state_t stop_joint(float period, teach_joint_state_t state, float speed, float max,
                               float min);

struct PositionJog {
  SpeedRecord speed;
  JogFollow follow;
  teach_tip_state_t state{};
  pose_t start_pose{};

  void init(const pose_t& pose);
  int32_t step(const kin::Model& m, int32_t frame, const float* joints, const int32_t* direction,
               int32_t command, float* speed_io, pose_t* pose);
};

struct AttitudeJog {
  SpeedRecord speed;
  JogFollow follow;
  teach_rotate_state_t state{};
  pose_t start_pose{};
  float last_rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // orientation of last_pose

  void init(const pose_t& pose);
  int32_t step(const kin::Model& m, int32_t frame, const int32_t* direction, int32_t command,
               float* speed_io, pose_t* pose);
};

JointJog& joint_jog();
PositionJog& position_jog();
AttitudeJog& attitude_jog();

// The speed variable a host hands back: a non-finite value reads as standstill.
inline float finite_or_zero(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

// The pure translation by (x, y, z).
inline matrix4_t translation(float x, float y, float z) {
  matrix4_t d = unit_matrix(4);
  d.data[0][3] = x;
  d.data[1][3] = y;
  d.data[2][3] = z;
  return d;
}

// ---- rotations shared by the attitude jog, the step rotations and the offset moves ---------

struct Mat3 {
  float m[3][3];
};
Mat3 rotation_of(const float euler[3]);  // Rz * Ry * Rx
Mat3 mat_mul(const Mat3& a, const Mat3& b);
// Rodrigues matrix of a unit axis and an angle; the zero axis gives the identity.
Mat3 rodrigues(const float axis[3], float angle);
// Euler angles of a rotation, with the standard fallback within 1e-6 of pitch +-90 degrees
// (angle about z 0, the angle about x takes the whole turn) so no orientation is lost there.
euler_t euler_of(const Mat3& r);
// The quaternion of the Euler angles by the half-angle products.
quat_t half_angle_quat(const euler_t& e);

// The six exported accessors of one jog kind's speed record.
#define KA_JOG_SPEED_ACCESSORS(suffix, record)                       \
  KA_API void libalgo_set_real_time_speed_##suffix(float r) {        \
    record().set_user(r);                                            \
  }                                                                  \
  KA_API void libalgo_set_safety_real_time_speed_##suffix(float r) { \
    record().set_safety(r);                                          \
  }                                                                  \
  KA_API float libalgo_get_real_time_speed_##suffix(void) {          \
    return record().in_force();                                      \
  }                                                                  \
  KA_API float libalgo_get_origin_real_time_speed_##suffix(void) {   \
    return record().origin();                                        \
  }                                                                  \
  KA_API float libalgo_get_change_speed_mode_##suffix(void) {        \
    return static_cast<float>(record().mode());                      \
  }                                                                  \
  KA_API float libalgo_get_change_speed_##suffix(void) {             \
    return record().change_speed();                                  \
  }

// ---- template definition ------------------------------------------------------------------

template <class EvalFn>
int32_t brake_period(int32_t n, const sine_profile_t& p, float a_limit, float period, bool at_limit,
                     float& value, float* speed, bool& moved, EvalFn eval) {
  moved = false;
  if (n > p.n_total) return n;
  const int32_t n_ac = p.n_acc + p.n_cruise;
  if (n == p.n_total) {
    if (p.w_dec != 0.0f) {
      const float x1 = static_cast<float>(n - (p.n_total - p.n_dec)) * period;
      const float x0 = x1 - period;
      value += (a_limit / p.w_dec) * ((x1 + std::sin(p.w_dec * x1) * p.inv_w_dec) -
                                      (x0 + std::sin(p.w_dec * x0) * p.inv_w_dec));
    }
    *speed = 0.0f;
    moved = true;
    return n;
  }
  if (n >= p.n_acc && n < n_ac) n = n_ac;  // braking begins at once
  if (n < p.n_total && !at_limit) {
    value = eval(n);
    moved = true;
  }
  return n;
}

}  // namespace ka::plan
