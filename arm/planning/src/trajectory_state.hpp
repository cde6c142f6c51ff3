// The current-segment data of the planned trajectory that the accessors of ka_trajectory.h
// read: segment number, speed shares and kinds per segment. The trajectory planner fills it;
// one per process, used on the host control-loop thread.
#pragma once

#include <cstdint>

#include "ka_trajectory.h"

namespace ka::plan {

struct TrajectorySegments {
  int32_t point_number = 0;  // current segment, 1-based; 0 without a plan
  float speed_ratio[KA_PLAN_SEGMENTS] = {};
  float part_speed[KA_PLAN_SEGMENTS] = {};
  int32_t segment_type[KA_PLAN_SEGMENTS] = {};
  // Index of the current segment, or -1 without one.
  int current() const;
};

TrajectorySegments& trajectory_segments();

}  // namespace ka::plan
