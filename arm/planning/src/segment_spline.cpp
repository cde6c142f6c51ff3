// Spline targets: their runs built at pre-planning (knots, control points, limits in the run's
// parameter) and the spline segments of the per-cycle planner, which walk the curve in it.
#include <algorithm>
#include <array>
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

// How fast the curve of one knot span moves and bends in its parameter: the largest |P'(u)|
// and |P''(u)| on it (m per unit of parameter, and per unit squared).
struct SpanBounds {
  double speed, bend;
};

// Span j (3 .. n + 1) of the run whose n + 6 knots are t and n + 2 control points ctrl, in
// double. P'' is linear on a cubic span, so its largest norm is at an end; |P'| changes by at
// most that much per unit of parameter, so its largest value on the samples plus half a
// sample step's worth of it bounds the span from above.
SpanBounds span_bounds(const double* t, const point3_t* ctrl, int j) {
  using V = std::array<double, 3>;
  auto diff = [](const point3_t& a, const point3_t& b, double d) {
    return V{(a.x - b.x) / d, (a.y - b.y) / d, (a.z - b.z) / d};
  };
  auto mix = [](const V& a, const V& b, double f) {
    return V{a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
  };
  auto norm = [](const V& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); };
  // The derivative's control points Q[k] = 3 (P[k] - P[k-1]) / (t[k+3] - t[k]), k = j-2 .. j.
  V q[3];
  for (int k = 0; k < 3; ++k) {
    const int i = j - 2 + k;
    q[k] = diff(ctrl[i], ctrl[i - 1], (t[i + 3] - t[i]) / 3.0);
  }
  // The second derivative's, R[k] = 2 (Q[k] - Q[k-1]) / (t[k+2] - t[k]), k = j-1, j.
  double bend = 0.0;
  for (int k = 1; k < 3; ++k) {
    const int i = j - 2 + k;
    const double d = (t[i + 2] - t[i]) / 2.0;
    bend = std::max(bend, norm(V{(q[k][0] - q[k - 1][0]) / d, (q[k][1] - q[k - 1][1]) / d,
                                 (q[k][2] - q[k - 1][2]) / d}));
  }
  constexpr int kSamples = 16;
  const double lo = t[j], width = t[j + 1] - t[j];
  double speed = 0.0;
  for (int m = 0; m <= kSamples; ++m) {
    const double u = lo + width * m / kSamples;
    // De Boor on the quadratic derivative.
    const V a = mix(q[0], q[1], (u - t[j - 1]) / (t[j + 1] - t[j - 1]));
    const V b = mix(q[1], q[2], (u - t[j]) / (t[j + 2] - t[j]));
    speed = std::max(speed, norm(mix(a, b, (u - t[j]) / width)));
  }
  return SpanBounds{speed + bend * width / (2.0 * kSamples), bend};
}

// Share of the acceleration limit the curve's bend may take at the speed cap; the rest is left
// to speeding up and slowing down along it.
constexpr double kBendShare = 0.5;

// Run c of n points starting at segment s: its knots and control points into the stores, and
// every segment of it measured and limited in the run's parameter. The runner walks a segment
// on a profile in the parameter u, so the tool moves at |P'| u' and accelerates by
// P'' u'^2 + P' u''; with u' <= V and |u''| <= A on a span, |P''| V^2 + |P'| A within the
// linear acceleration limit keeps the tool's velocity vector changing within it, centripetal
// part included, and |P'| V within the speed limit. V holds the segment's speed ratio the way
// a line's limit does (a later raise of the ratio scales it back up to the bend's cap at
// most), A does not.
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
  double t[KA_PLAN_SEGMENTS + 6];
  for (int k = 0; k < n + 6; ++k) t[k] = knots[k];
  double cap[KA_PLAN_SEGMENTS], acc[KA_PLAN_SEGMENTS];
  for (int i = s; i < s + n - 1; ++i) {
    const SpanBounds b = span_bounds(t, ctrl, i - s + 3);
    // Every segment of a run is longer than 1e-5 m (the coincidence test), so its curve moves;
    // one that still does not plans the run's points as lines rather than dividing by it.
    if (!(b.speed >= kTiny) || !std::isfinite(b.speed) || !std::isfinite(b.bend)) {
      for (int k = s; k < s + n - 1; ++k) as_line(p, k);
      return;
    }
    const double ratio = std::max(static_cast<double>(p.speed_ratio[i]), 1e-10);
    const double a = p.acc_line[i];
    const double full = std::min(p.v_line[i] / ratio / b.speed,
                                 b.bend > 0.0 ? std::sqrt(kBendShare * a / b.bend) : HUGE_VAL);
    cap[i] = full * ratio;
    acc[i] = (a - b.bend * full * full) / b.speed;
  }
  for (int i = s; i < s + n - 1; ++i) {
    p.spline_run_start[i] = s;
    p.spline_run_index[i] = c;
    p.spline_run_points[i] = n;
    p.length[i] = st.knots_plan[i + 1] - st.knots_plan[i];
    p.v_line[i] = static_cast<float>(cap[i]);
    p.acc_line[i] = static_cast<float>(acc[i]);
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
    const float progress = moves_over(p, p.length[s]) ? std::max(p.s_line, 0.0f) : p.length[s];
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
