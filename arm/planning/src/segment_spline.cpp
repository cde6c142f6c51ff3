// Spline targets: their runs built at pre-planning (knots, control points, run length) and the
// spline segments of the per-cycle planner, which walk the run's curve in its parameter.
#include <algorithm>
#include <cmath>

#include "ka_nurbs.h"
#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

constexpr float kCoincident = 1e-5f;  // m per axis: a spline segment this short is a line

point3_t position_of(const pose_t& p) {
  return point3_t{p.position[0], p.position[1], p.position[2]};
}

bool coincident(const trajectory_plan_t& p, int s) {
  const float* a = p.end_point[s].end.position;
  const float* b = p.end_point[s + 1].end.position;
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(a[i] - b[i]) < kCoincident)) return false;
  return true;
}

void as_line(trajectory_plan_t& p, int s) {
  p.segment_type[s] = KA_SEGMENT_LINE;
  p.spline_as_line[s] = 1;
}

// Run c of n points starting at segment s: its knots and control points into the stores, its
// length, and every segment of it measured and limited in the run's parameter.
void build_run(trajectory_plan_t& p, int s, int n, int c) {
  SplineStores& st = spline_stores();
  float knots[KA_PLAN_SEGMENTS + 6] = {};
  point3_t ctrl[KA_PLAN_SEGMENTS + 2] = {};
  // Runs end at most at the last end point and their controls fit the stores (plan.hpp), so
  // neither call refuses a run of the plan.
  calc_knots(n, &p, knots, s);
  calc_points_ctrl_all(n, &p, ctrl, s);
  for (int k = 0; k < n; ++k) st.knots_plan[s + k] = knots[3 + k];
  for (int k = 0; k < n + 2; ++k) {
    float* q = st.p_control_plan[s + 2 * c + k];
    q[0] = ctrl[k].x, q[1] = ctrl[k].y, q[2] = ctrl[k].z;
  }
  const float len = simpsonIntegration_nurbs_position_length(s, n, c, 0.0f, 1.0f);
  // Every segment of a run is longer than 1e-5 m (the coincidence test), so the run is too; a
  // length that still is not usable plans the points as lines rather than dividing by it.
  if (!(len >= kTiny) || !std::isfinite(len)) {
    for (int i = s; i < s + n - 1; ++i) as_line(p, i);
    return;
  }
  for (int i = s; i < s + n - 1; ++i) {
    p.spline_run_start[i] = s;
    p.spline_run_index[i] = c;
    p.spline_run_points[i] = n;
    p.length[i] = st.knots_plan[i + 1] - st.knots_plan[i];
    p.v_line[i] /= len;
    p.acc_line[i] /= len;
  }
}

// Position on the run's curve at u = the segment's start parameter + what was consumed before a
// cut + the linear profile's progress; the run's last point once its last segment ends.
void spline_place(trajectory_plan_t& p, int s, bool ended, trajectory_plan_cmd_t& cmd) {
  const int start = p.spline_run_start[s], n = p.spline_run_points[s];
  const point3_t end = position_of(p.end_point[s + 1].end);
  const bool last = s + 2 == start + n;
  point3_t x = end;
  if (!(ended && last)) {
    const float progress = p.length[s] >= kTiny ? std::max(p.s_line, 0.0f) : p.length[s];
    const float u = spline_stores().knots_plan[s] + p.s_spline + progress;
    // The run is reloaded on the segment's first period: the linear counter has grown past the
    // period just evaluated.
    x = de_boor_nurbs(start, n, p.spline_run_index[s], p.line_cycle - 1, u, end);
  }
  cmd.pose.position[0] = x.x, cmd.pose.position[1] = x.y, cmd.pose.position[2] = x.z;
  if (ended) p.s_spline = 0.0f;
}

}  // namespace

int32_t plan_spline_runs(trajectory_plan_t& p) {
  const int segments = std::clamp(p.end_point_count - 1, 0, KA_PLAN_SEGMENTS - 1);
  int32_t last_line = 0;
  for (int s = 0; s < segments; ++s) {
    if (kind_of(p.segment_type[s]).path != SegmentPath::spline) continue;
    // After a closed circle the segment is a line, so a run never starts there (the run-point
    // rule for that case in calc_knots is kept, but no plan reaches it).
    const bool after_closed_circle = closed_circle(p, s - 1);
    if (coincident(p, s) || after_closed_circle) {
      p.segment_type[s] = KA_SEGMENT_LINE;
      last_line = s + 1;
    }
  }
  spline_stores() = SplineStores{};
  int run = 0;
  for (int s = 0; s < segments;) {
    if (kind_of(p.segment_type[s]).path != SegmentPath::spline) {
      ++s;
      continue;
    }
    int e = s;
    while (e + 1 < segments && kind_of(p.segment_type[e + 1]).path == SegmentPath::spline) ++e;
    const int n = e - s + 2;
    if (n <= 2) {
      as_line(p, s);
    } else {
      build_run(p, s, n, run);
      ++run;
    }
    s = e + 1;
  }
  return last_line;
}

bool run_spline(const kin::Model& m, trajectory_plan_t& p, int s, const float* /*joints*/,
                trajectory_plan_cmd_t& cmd) {
  return run_on_line_profile(m, p, s, cmd, spline_place);
}

}  // namespace ka::plan
