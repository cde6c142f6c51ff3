// Bezier transitions of the per-cycle planner: a cubic from one segment's end to the next one's
// start, its handles along the two boundary directions, walked by arc length on the linear
// profile; the orientation is slerped like any Cartesian segment's.
#include <algorithm>

#include "ka_bezier.h"
#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

constexpr int32_t kResumed = 5;  // bezier_resume of a transition cut mid-way

point3_t position_of(const float* x) {
  return point3_t{x[0], x[1], x[2]};
}

// The curve point at arc length s_line (m from the transition's start) on the cubic whose
// handles follow the boundary directions in the position fields of the velocity records at both
// ends (the plan's own, so exported calls between periods cannot bend it); its end point in the
// period it ends.
void bezier_place(trajectory_plan_t& p, int s, bool ended, trajectory_plan_cmd_t& cmd) {
  const point3_t b = position_of(p.end_point[s + 1].end.position);
  point3_t x = b;
  if (!ended && moves_over(p, p.length[s])) {
    // A profile's spread rounding rest can leave its first periods a little behind its start:
    // a transition cut mid-way never goes back before the cut.
    const float along = std::max({p.s_line, p.s_line_prev, 0.0f});
    x = bezier_at_length(position_of(p.end_point[s].end.position),
                         position_of(p.bezier[s].position), b,
                         position_of(p.bezier[s + 1].position), along);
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
  return run_on_line_profile(m, p, s, cmd, bezier_place);
}

}  // namespace ka::plan
