// GoogleTest side of the inverse kinematics test support.
#pragma once

#include <gtest/gtest.h>

#include "ik_oracle_support.hpp"

namespace ik_test {

// Loads a model with every process-wide setting at its start value.
inline void load_model(int code) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
  ikine_set_7dof_solver_search_strategy(1);
  libalgo_set_is_avoid_Singularity(0);
}

}  // namespace ik_test
