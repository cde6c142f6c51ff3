// The planned trajectory's speed ratios and its current segment: the record whose re-plan
// state the profile planner reads for motion kind 3, and the values the safety supervisor
// reads and lowers each period.
#include "ka_trajectory.h"
#include "profile.hpp"
#include "trajectory_state.hpp"

namespace ka::plan {

SpeedRecord& trajectory_speed() {
  static SpeedRecord record;
  return record;
}

TrajectorySegments& trajectory_segments() {
  static TrajectorySegments segments;
  return segments;
}

int TrajectorySegments::current() const {
  return point_number >= 1 && point_number <= KA_PLAN_SEGMENTS ? point_number - 1 : -1;
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API int32_t libalgo_get_trajectory_point_number(void) {
  return trajectory_segments().point_number;
}
KA_API void libalgo_set_global_real_time_speed(float r) {
  trajectory_speed().set_user(r);
}
KA_API void libalgo_set_safety_global_real_time_speed(float r) {
  trajectory_speed().set_safety(r);
}
KA_API float libalgo_get_real_time_speed(void) {
  const TrajectorySegments& s = trajectory_segments();
  const int i = s.current();
  return i < 0 ? 0.0f : s.speed_ratio[i];
}
KA_API float libalgo_get_part_real_time_speed(void) {
  const TrajectorySegments& s = trajectory_segments();
  const int i = s.current();
  return i < 0 ? 0.0f : s.part_speed[i];
}
KA_API float libalgo_get_origin_real_time_speed(void) {
  return trajectory_speed().origin();
}
KA_API int32_t libalgo_get_change_speed_mode(void) {
  return trajectory_speed().mode();
}
KA_API float libalgo_get_change_speed(void) {
  return trajectory_speed().change_speed();
}
KA_API int32_t libalgo_get_current_condition(void) {
  const TrajectorySegments& s = trajectory_segments();
  const int i = s.current();
  return i < 0 ? 0 : s.segment_type[i];
}

}  // extern "C"
