// Internal interface of the half-sine profile: the planner, the evaluator and the synchronised
// planner with the control period and the re-plan state passed in, so that a jog or a plan
// working on its own model and speed record never reads another's state.
#pragma once

#include <cstdint>

#include "ka_model.hpp"
#include "ka_profile.h"
#include "speed_record.hpp"

namespace ka::plan {

inline constexpr float kPi = 3.14159265358979f;

// Period counts: the floor of a single-precision quotient (the quotient itself beyond 2^23,
// where a float has no fraction left) and the truncation of a double quotient. NaN gives 0;
// the result saturates at +-KA_PROFILE_MAX_PERIODS.
int32_t floor_count(float q);
int32_t trunc_count(double q);

// Control period of a model (seconds).
inline float control_period(const kin::Model& m) {
  return m.param.control_period;
}

// A planned segment (type 3) fills whole periods exactly; when its distance cannot reach or
// keep the end speed asked, it ends slower, and the end speed it reaches goes to *reached_end
// (not written when null, or for the other types).
sine_profile_t plan_profile(float period, ReplanState replan, int32_t type, float a_max,
                            float v_max, float length, float v_end, float v_start,
                            float* reached_end = nullptr);
float eval_profile(float period, int32_t n, float* speed, float start, float length, float v_end,
                   float v_start, float previous, const sine_profile_t& p);
sine_profile_t plan_synchronized(float period, ReplanState replan, int32_t n_acc, int32_t n_cruise,
                                 int32_t n_dec, float* v_end, int32_t type, float length,
                                 float v_start);

// The speed records behind the motion kinds of the exported planner: 0 joint jog, 1 position
// jog, 2 attitude jog, 3 planned trajectory.
SpeedRecord& joint_jog_speed();
SpeedRecord& position_jog_speed();
SpeedRecord& attitude_jog_speed();
RatioAccess& trajectory_speed();
// The re-plan state of a motion kind; {0, 0} for any other type.
ReplanState replan_state_of(int32_t type);

}  // namespace ka::plan
