// Joint jog: one joint towards its limit in the jog direction while the button is held.
#include <algorithm>
#include <cmath>

#include "jog.hpp"
#include "ka_safety_modes.h"

namespace ka::plan {
namespace {

// Moves one joint towards its position limit, one control period per call, and reports when the
// motion has ended. JointJog::step gets its decision from jog_ratio_step, plans a profile whose
// distance is the way left to the limit, then follows, runs the profile or brakes through
// stop_joint. Start angle, profile and count live in one static jog, so init has to come before
// each press.
constexpr float kLimitMargin = 0.001f;  // rad: closer than this to the limit counts as there

}  // namespace

void JointJog::init(float angle) {
  speed.start_motion();
  follow = JogFollow{};
  state = teach_joint_state_t{};
  start_angle = angle;
  // Set after the reset, so that a refused or idle step returns the given angle and not 0.
  state.angle = angle;
}

// Works on a copy of the state and returns it, with the new speed in its speed field. The count is
// not advanced past this period; step does that itself.
teach_joint_state_t stop_joint(float period, teach_joint_state_t s, float speed, float max,
                               float min) {
  // Exact comparison works because a stop at the limit assigns the limit value itself.
  const bool at_limit = s.angle == max || s.angle == min;
  bool moved = false;
  float v = speed;
  s.count = brake_period(s.count, s.profile, s.a_limit, period, at_limit, s.angle, &v, moved,
                         [&](int32_t n) {
                           return eval_profile(period, n, &v, s.start, s.distance, 0.0f,
                                               s.start_speed, s.angle, s.profile);
                         });
  s.speed = v;
  return s;
}

int32_t JointJog::step(const kin::Model& m, int32_t joint, int32_t direction, int32_t command,
                       float* speed_io, float* angle_out) {
  if (speed_io == nullptr || angle_out == nullptr) return kJogFinished;
  *speed_io = finite_or_zero(*speed_io);
  // A joint the model does not have, or a direction that is neither +1 nor -1, never moves.
  if (joint < 0 || joint >= m.dof() || (direction != 1 && direction != -1)) {
    *angle_out = state.angle;
    return kJogFinished;
  }
  const joint_config_t& jc = m.param.joint[joint];
  const float max = jc.pos_max, min = jc.pos_min, vel = std::fabs(jc.vel_max),
              acc = std::fabs(jc.acc_max);
  const float period = control_period(m);
  const float sense = direction == 1 ? 1.0f : -1.0f;
  teach_joint_state_t& s = state;
  float speed = *speed_io;

  // The sense signs the speed bound, to match an angle that falls when the direction is -1.
  const JogRatio r = jog_ratio_step(this->speed, follow, vel, sense, s.count, speed,
                                    jog_braking(command == 1, s.count, s.profile));
  if (r.plan == JogPlan::Idle) {
    *speed_io = 0.0f;
    *angle_out = s.angle;
    return kJogFinished;
  }
  if (r.plan == JogPlan::Fresh || r.plan == JogPlan::Replan) {
    // A fresh plan starts from the angle given to init, at the cleared start speed.
    if (r.plan == JogPlan::Replan) {
      start_angle = s.angle;
      s.start_speed = speed;
    }
    // A start outside the range is planned from the nearest limit: 2.1 with a maximum of 2.0
    // becomes 2.0, which leaves no distance in direction +1.
    s.start = std::max(std::min(start_angle, max), min);
    // Signed: from 0.5 towards a minimum of -2.0 it is -2.5.
    s.distance = (direction == 1 ? max : min) - s.start;
    s.a_limit = sense * acc;
    s.v_limit = r.bound;
    s.margin = kLimitMargin;
    s.profile = plan_profile(period, this->speed.replan(), 0, s.a_limit, s.v_limit, s.distance,
                             0.0f, s.start_speed);
  }
  const float limit = direction == 1 ? max : min;
  // Puts the joint exactly on the limit with zero speed and ends the jog without asking jog_done.
  auto at_limit_stop = [&]() {
    s.angle = limit;
    *speed_io = 0.0f;
    *angle_out = s.angle;
    s.speed = 0.0f;
    return kJogFinished;
  };
  if (r.plan == JogPlan::Follow) {
    // A follow never passes the limit: it only slows down from a speed that could brake
    // before it along the profile.
    if (command == 0 || command == 1) s.angle += follow_period(speed, r.target, acc, period);
    if ((direction == 1 && s.angle > max) || (direction == -1 && s.angle < min))
      return at_limit_stop();
  } else if (command == 0) {
    // Ends at once when the whole planned way is under the margin, so no tiny profile is run.
    if (std::fabs(s.distance) < s.margin) return at_limit_stop();
    // Beyond the last period the angle keeps its value while the count goes on.
    if (s.count <= s.profile.n_total)
      s.angle = eval_profile(period, s.count, &speed, s.start, s.distance, 0.0f, s.start_speed,
                             s.angle, s.profile);
    if ((direction == 1 && s.angle > max) || (direction == -1 && s.angle < min))
      return (*speed_io = speed, at_limit_stop());
    ++s.count;
  } else if (command == 1) {
    s = stop_joint(period, s, speed, max, min);
    // stop_joint changes only its own copy of the speed, so the result is fetched from the state.
    speed = s.speed;
    ++s.count;
    if ((direction == 1 && s.angle > max) || (direction == -1 && s.angle < min))
      return at_limit_stop();
  }
  // Comes before the outputs are written, as it may alter the speed.
  const bool done = jog_done(s.count, s.profile, follow, speed);
  *speed_io = speed;
  *angle_out = s.angle;
  s.speed = speed;
  return done ? kJogFinished : kJogGoesOn;
}

JointJog& joint_jog() {
  static JointJog jog;
  return jog;
}
SpeedRecord& joint_jog_speed() {
  return joint_jog().speed;
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API void initialize_one_joint_press_the_button(float angle) {
  joint_jog().init(angle);
  set_motion_mode(MOTION_MODE_JOINT_JOG);
}

KA_API int32_t one_joint_press_the_button(int32_t joint, int32_t direction, int32_t command,
                                          float* speed, float* angle_out) {
  return joint_jog().step(ka::kin::store_model(), joint, direction, command, speed, angle_out);
}

// Brakes the state passed in and returns the result; the shared jog is not touched, only the
// control period is read from the model.
KA_API teach_joint_state_t stop_sinf(teach_joint_state_t state, float speed, float max, float min) {
  return stop_joint(control_period(ka::kin::store_model()), state, speed, max, min);
}

KA_JOG_SPEED_ACCESSORS(teach_joint, joint_jog_speed)

}  // extern "C"
