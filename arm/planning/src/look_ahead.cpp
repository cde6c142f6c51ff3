// Look-ahead junction speeds: the largest speeds at the end points that the acceleration limits
// allow, so that consecutive lines pass their junctions without stopping.
//
// Under the half-sine profile a segment of length L and acceleration limit A takes a speed v0 to
// at most sqrt(v0^2 + 4 A L / pi): speeds combine by their squares. Junction speeds come from a
// forward pass (what can be reached from the previous junction) and a backward pass (what can
// still be braked to the next one), each capped by the corner limit and by the speed limits of
// both segments at the junction, so no segment is ever handed an end speed it cannot reach.
//
// Only junctions between two lines without rotation carry speed; every other junction (a joint
// move, a rotating segment, a corner sharper than 60 degrees) is a stop, so the orientation
// profiles and the joint profiles always run from rest to rest.
#include <algorithm>
#include <cmath>

#include "ka_model.hpp"
#include "ka_plan.h"
#include "plan.hpp"

namespace ka::plan {
namespace {

constexpr float kStraight = 0.99f;
constexpr float kBoundary = 0.5f;
constexpr float kNoRotation = 1e-5f;
constexpr double kPiD = 3.141592653589793;
// Share of the reach the passes use: the profile planner works in single precision, and a
// junction speed exactly on the reach would leave it no rounding room.
constexpr double kReachShare = 0.98;

point3_t at(const trajectory_plan_t& p, int k) {
  const float* x = p.end_point[k].end.position;
  return point3_t{x[0], x[1], x[2]};
}

bool passable(const trajectory_plan_t& p, int seg) {
  return p.segment_type[seg] == KA_SEGMENT_LINE && p.angle[seg] < kNoRotation;
}

void add_boundary(int32_t* groups, int32_t& count, int k) {
  groups[++count] = k;
}

}  // namespace

float reach(float v0, float length, float acc) {
  const double r = double(v0) * v0 + kReachShare * 4.0 * double(length) * acc / kPiD;
  return static_cast<float>(std::sqrt(std::max(r, 0.0)));
}

uint8_t look_ahead(trajectory_plan_t& p) {
  const int n = p.end_point_count;
  p.line_group_count = p.angle_group_count = 0;
  p.line_group[0] = p.angle_group[0] = 0;
  if (n < 2 || n > KA_PLAN_SEGMENTS) return 0;
  for (int k = 1; k + 1 < n; ++k) {
    // The junction at end point k joins segment k (index k - 1) and segment k + 1 (index k).
    float c = 0.0f;
    if (passable(p, k - 1) && passable(p, k))
      c = position_included_angle(at(p, k - 1), at(p, k), at(p, k + 1), p.length[k - 1],
                                  p.length[k]);
    p.line_corner_cos[k - 1] = c;
    p.angle_corner_cos[k - 1] = 0.0f;
    if (c < kBoundary) add_boundary(p.line_group, p.line_group_count, k);
    add_boundary(p.angle_group, p.angle_group_count, k);
  }
  add_boundary(p.line_group, p.line_group_count, n - 1);
  add_boundary(p.angle_group, p.angle_group_count, n - 1);
  return 0;
}

void junction_speeds(float period, float v_start, const float* acc, const float* vmax,
                     const float* length, const float* corner, const int32_t* groups, int g,
                     float* v_end) {
  const int s = groups[g], e = groups[g + 1];
  if (s < 0 || e <= s || e >= KA_PLAN_SEGMENTS) return;
  v_end[s] = g == 0 ? v_start : 0.0f;
  v_end[e] = 0.0f;
  for (int j = s + 1; j < e; ++j) {
    const float c = corner[j - 1];
    float vc = std::min(vmax[j - 1], vmax[j]);
    if (std::fabs(c) < 1e-4f) {
      vc = 0.0f;
    } else if (c <= kStraight) {
      // The direction change at the corner within one period at the incoming acceleration.
      vc = std::min(vc, period * acc[j - 1] / (2.0f * std::sqrt((1.0f - c) / 2.0f)));
    }
    v_end[j] = std::min(vc, reach(v_end[j - 1], length[j - 1], acc[j - 1]));
  }
  for (int j = e - 1; j > s; --j)
    v_end[j] = std::min(v_end[j], reach(v_end[j + 1], length[j], acc[j]));
}

}  // namespace ka::plan

using namespace ka::plan;

namespace {
// The linear (v_end) or angular (w_end) junction speeds of group g, on the store's period.
void export_group(bool angular, float v_start, const float* acc, const float* vmax, int32_t g,
                  trajectory_plan_t* plan) {
  if (plan == nullptr || acc == nullptr || vmax == nullptr || g < 0 ||
      g >= (angular ? plan->angle_group_count : plan->line_group_count))
    return;
  trajectory_plan_t& p = *plan;
  junction_speeds(control_period(ka::kin::store_model()), v_start, acc, vmax,
                  angular ? p.angle : p.length, angular ? p.angle_corner_cos : p.line_corner_cos,
                  angular ? p.angle_group : p.line_group, g, angular ? p.w_end : p.v_end);
}
}  // namespace

extern "C" {

KA_API uint8_t Look_ahead_algorithm(trajectory_plan_t* plan) {
  return plan == nullptr ? 0 : look_ahead(*plan);
}

KA_API void look_ahead_algorithm_v(float v_start, const float* acc, const float* vmax, int32_t g,
                                   trajectory_plan_t* plan) {
  export_group(false, v_start, acc, vmax, g, plan);
}

KA_API void look_ahead_algorithm_vom(float w_start, const float* acc, const float* vmax, int32_t g,
                                     trajectory_plan_t* plan) {
  export_group(true, w_start, acc, vmax, g, plan);
}

KA_API point3_t velocity_blend(point3_t a, point3_t b) {
  return point3_t{b.x - a.x, b.y - a.y, b.z - a.z};
}

}  // extern "C"
