// The process-wide segment plan and the spline stores beside it.
#pragma once

#include "ka_plan.h"
#include "profile.hpp"

namespace ka::plan {

trajectory_plan_t& plan_record();
// The spline stores: interior knots of all runs and their control points.
struct SplineStores {
  float knots_plan[KA_PLAN_SEGMENTS];
  float p_control_plan[KA_PLAN_SEGMENTS][3];
};
SplineStores& spline_stores();
// Zeroes the plan, keeping the global ratio in force.
void clear_plan(trajectory_plan_t& p);

}  // namespace ka::plan
