// The segment plan record, its speed ratio words and the host's accessors of the plan.
#include <cstddef>
#include <cstring>

#include "ka_trajectory.h"
#include "plan.hpp"

namespace ka::plan {

trajectory_plan_t& plan_record() {
  static trajectory_plan_t plan{};
  return plan;
}

SplineStores& spline_stores() {
  static SplineStores stores{};
  return stores;
}

RatioAccess& trajectory_speed() {
  trajectory_plan_t& p = plan_record();
  static RatioAccess access(p.real_time_speed, p.planned_speed, p.origin_speed, p.change_speed_mode,
                            p.change_speed);
  return access;
}

void clear_plan(trajectory_plan_t& p) {
  static_assert(offsetof(trajectory_plan_t, real_time_speed) + 3 * sizeof(float) ==
                    offsetof(trajectory_plan_t, bezier_resume),
                "the ratio words close the plan record");
  // Everything before the speed regulation words at once; those words one by one through the
  // ratio access, since a configuring thread may set the ratio meanwhile.
  std::memset(&p, 0, offsetof(trajectory_plan_t, real_time_speed));
  RatioAccess& r = trajectory_speed();
  r.set_planned(0.0f);
  r.set_mode(0);
  r.set_change_speed(0.0f);
  // The ratio in force and the user's ratio survive: the user's ratio is the user's setting,
  // not a part of one plan.
  p.bezier_resume = 0;
  p.change_speed_line = p.change_speed_angle = 0.0f;
  for (int i = 0; i < KA_PLAN_JOINTS; ++i) p.joint_speed[i] = p.joint_speed_next[i] = 0.0f;
}

namespace {
int current_segment() {
  const int32_t n = plan_record().point_number;
  return n >= 1 && n <= KA_PLAN_SEGMENTS ? n - 1 : -1;
}
}  // namespace

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API int32_t libalgo_get_trajectory_point_number(void) {
  return plan_record().point_number;
}
KA_API void libalgo_set_global_real_time_speed(float r) {
  trajectory_speed().set_user(r);
}
KA_API void libalgo_set_safety_global_real_time_speed(float r) {
  trajectory_speed().set_safety(r);
}
KA_API float libalgo_get_real_time_speed(void) {
  const int i = current_segment();
  return i < 0 ? 0.0f : plan_record().speed_ratio[i];
}
KA_API float libalgo_get_part_real_time_speed(void) {
  const int i = current_segment();
  return i < 0 ? 0.0f : plan_record().part_speed[i];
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
  const int i = current_segment();
  return i < 0 ? 0 : plan_record().segment_type[i];
}

KA_API void libalgo_clear_trajectory_data(void) {
  clear_plan(plan_record());
}
KA_API trajectory_plan_t* libalgo_get_trajectory_data(void) {
  return &plan_record();
}

KA_API void libalgo_get_all_nurbs_knots(float* out) {
  if (out == nullptr) return;
  std::memcpy(out, spline_stores().knots_plan, sizeof spline_stores().knots_plan);
}

KA_API void libalgo_get_nurbs_knots(float* out, int32_t first, int32_t count) {
  // Refused before anything is written when the range leaves the store.
  if (out == nullptr || first < 0 || count < 0 || count > KA_PLAN_SEGMENTS - first) return;
  std::memcpy(out + 3, spline_stores().knots_plan + first, sizeof(float) * count);
}

KA_API void libalgo_get_nurbs_p_control(float* out, int32_t first, int32_t count, int32_t run) {
  if (out == nullptr || first < 0 || count < 0 || run < 0) return;
  const int64_t from = static_cast<int64_t>(first) + 2 * static_cast<int64_t>(run);
  const int64_t points = static_cast<int64_t>(count) + 2;
  if (from + points > kSplineControls) return;
  std::memcpy(out, spline_stores().p_control_plan[from], sizeof(float) * 3 * points);
}

}  // extern "C"
