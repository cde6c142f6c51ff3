// Internal view of the robot parameter store for the kinematics and inverse kinematics.
#pragma once

#include <cmath>

#include "ka_robot_param.h"

namespace ka::kin {

// The one process-wide parameter record. Readers inside the library take it directly instead
// of copying it through the C getters; writers go through the libalgo_ setters only.
extern robot_param_t robot;

// Written by a successful model load (model_defaults.cpp).
extern dh_value_t dh_default;
extern dyn_params_t dyn_param_default;

// Fills the model's factory configuration into `robot`; 0, or -1 for a refused pair (nothing
// written then).
int set_robot_default_config(int robot_type, int sensor_type);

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
