// Internal view of the robot parameter store for the kinematics and inverse kinematics.
#pragma once

#include <cmath>

#include "ka_model.hpp"
#include "ka_robot_param.h"

namespace ka::kin {

// The store's factory DH and dynamics, written by a successful model load of the store.
extern dh_value_t dh_default;
extern dyn_params_t dyn_param_default;

// Fills the model's factory configuration into `r`; 0, or -1 for a refused pair (nothing
// written then).
int set_robot_default_config(robot_param_t& r, int robot_type, int sensor_type);

// The 4x4 identity record.
inline matrix4_t identity4() {
  matrix4_t m{};
  m.rows = 4;
  m.cols = 4;
  for (int i = 0; i < 4; ++i) m.data[i][i] = 1.0f;
  return m;
}

// Frame transform of (x, y, z, rx, ry, rz) with R = Rz * Ry * Rx, single precision.
matrix4_t frame_matrix(const cs_params_t& cs);

// Model angle of joint i for machine angle q (offset added) or as given in modeling mode.
inline bool is_modeling_mode(const char* mode) {
  // Exactly "modeling"; anything else, a null pointer included, means machine angles.
  if (mode == nullptr) return false;
  const char* want = "modeling";
  for (; *want != '\0'; ++want, ++mode)
    if (*mode != *want) return false;
  return *mode == '\0';
}

// True for finite values only: inputs from outside are screened before any use that could
// turn a NaN into an integer or a silent "regular" answer.
inline bool all_finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace ka::kin
