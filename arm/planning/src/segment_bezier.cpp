// Bezier transitions of the per-cycle planner: a cubic from one segment's end to the next one's
// start, its handles along the two boundary directions, walked by arc length on the linear
// profile; the orientation is slerped like any Cartesian segment's.
#include <algorithm>

#include "ka_bezier.h"
#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

constexpr int kSearchIterations = 1000;
constexpr float kSearchTolerance = 1e-7f;  // m of arc length
constexpr int32_t kResumed = 5;            // bezier_resume of a transition cut mid-way

point3_t position_of(const float* x) {
  return point3_t{x[0], x[1], x[2]};
}

// The transition's handles: the position fields of the velocity records at both ends carry the
// boundary directions (only their directions count). The quaternion fields, where pre-planning
// stores the joint junctions' quaternion rates, are not read here.
void set_handles(const trajectory_plan_t& p, int s) {
  calculateControlPoint_position(
      position_of(p.end_point[s].end.position), position_of(p.bezier[s].position),
      position_of(p.end_point[s + 1].end.position), position_of(p.bezier[s + 1].position));
}

// The curve point at arc length s_line (m from the transition's start), the search starting
// from that length's share of the whole; its end point in the period it ends.
void bezier_place(trajectory_plan_t& p, int s, bool ended, trajectory_plan_cmd_t& cmd) {
  const point3_t a = position_of(p.end_point[s].end.position);
  const point3_t b = position_of(p.end_point[s + 1].end.position);
  point3_t x = b;
  if (!ended && p.length[s] >= kTiny) {
    // A profile's spread rounding rest can leave its first periods a little behind its start:
    // a transition cut mid-way never goes back before the cut.
    const float along = std::max({p.s_line, p.s_line_prev, 0.0f});
    x = accelerated_newton_raphson(kSearchIterations, a, b, along * p.spline_inv_length,
                                   position_of(p.last_position), along, kSearchTolerance);
  }
  cmd.pose.position[0] = x.x, cmd.pose.position[1] = x.y, cmd.pose.position[2] = x.z;
}

}  // namespace

bool run_bezier(const kin::Model& m, trajectory_plan_t& p, int s, const float* /*joints*/,
                trajectory_plan_cmd_t& cmd) {
  if (p.line_cycle == 0 && p.angle_cycle == 0 && p.bezier_resume != kResumed) {
    calculateControlPoint(p.end_point[s].end, p.bezier[s], p.end_point[s + 1].end, p.bezier[s + 1]);
    p.spline_inv_length = p.length[s] > 0.0f ? 1.0f / p.length[s] : 0.0f;
  }
  // The handles are process-wide and exported calls may replace them between periods; a cut
  // keeps the transition's start position, so they are the same every period and are set again
  // before each search.
  set_handles(p, s);
  return run_on_line_profile(m, p, s, cmd, bezier_place);
}

}  // namespace ka::plan
