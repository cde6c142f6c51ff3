// Spline targets through pre-planning and the per-cycle planner: every recorded set-point on the
// run's curve as a B-spline evaluated in double by the tests' own oracle (Cox-de Boor,
// chord-length knots, control points solved from the interpolation conditions of the whole
// run), every point of a run passed within 1e-5 m, the speeds in the run's parameter within its
// limits, the final set-point on the last target; the coincidence test, runs of one segment as
// lines, several runs side by side in the stores, and the largest plans the stores hold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "curve_oracle.hpp"
#include "ka_safety_modes.h"
#include "ka_trajectory.h"
#include "plan.hpp"
#include "queue.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

using oracle::chord_run;
using oracle::dist;
using oracle::interpolate;
using oracle::off_segment;
using oracle::pos;
using oracle::rest_speed;
using oracle::RunCurve;
using oracle::SampledCurve;
using oracle::V3;

queue_point_t target(int kind, V3 x, float speed = 1.0f, double turn = 0.0) {
  queue_point_t q{};
  q.move_type = kind;
  for (int i = 0; i < 3; ++i) q.pose.position[i] = static_cast<float>(x[i]);
  q.pose.quaternion[0] = static_cast<float>(std::cos(turn));
  q.pose.quaternion[3] = static_cast<float>(std::sin(turn));
  q.speed_ratio = speed;
  q.acc_ratio = 1.0f;
  return q;
}

// A wavy path of 3 to 6 cm steps.
V3 wave(int k) {
  return {0.35 + 0.045 * k, 0.03 * std::sin(1.1 * k), 0.3 + 0.02 * std::cos(1.7 * k)};
}

std::vector<V3> stored_controls(int s, int n, int c) {
  std::vector<float> out(3 * (n + 2), -1.0f);
  libalgo_get_nurbs_p_control(out.data(), s, n, c);
  std::vector<V3> v(n + 2);
  for (int k = 0; k < n + 2; ++k) v[k] = {out[3 * k], out[3 * k + 1], out[3 * k + 2]};
  return v;
}

class SplineSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
    ASSERT_EQ(queue.create(KA_QUEUE_SLOTS), 1);
    libalgo_set_global_real_time_speed(1.0f);
  }
  void TearDown() override {
    spline_stores() = SplineStores{};
    libalgo_set_global_real_time_speed(1.0f);
  }

  pre_planning_result_t plan(const std::vector<queue_point_t>& points) {
    queue.clear();
    for (const queue_point_t& q : points) EXPECT_EQ(queue.enqueue(&q), 1);
    return pre_plan(m, queue, *p);
  }

  // Runs the plan of these points (the first one the start) to its end and checks every
  // set-point against the oracle; returns the largest Cartesian speed of a spline period as a
  // share of the linear limit times the segment's ratio.
  //
  // before(n, last), when given, acts as the host before period n (n >= 1): it returns 0 for
  // nothing, 1 when it changed the ratio in force (a re-plan), 2 when it held the arm at last
  // and resumed (the arm then starts from rest).
  enum Act { kNone = 0, kRatio = 1, kResumed = 2 };
  using Host = std::function<Act(int n, const trajectory_plan_cmd_t& last)>;
  double run_checked(const std::vector<queue_point_t>& points, const Host& before = {}) {
    const pre_planning_result_t r = plan(points);
    EXPECT_EQ(r.status, 0);
    if (r.status != 0) return 0;
    const auto copy = std::make_unique<trajectory_plan_t>(*p);
    const trajectory_plan_t& pl = *copy;
    std::vector<V3> tg;
    for (const queue_point_t& q : points) tg.push_back(pos(q.pose.position));
    const double period = m.param.control_period;
    const tcp_config_t& tcp = m.param.tcp;
    std::map<int, std::unique_ptr<SampledCurve>> curves;
    std::map<int, std::array<double, 3>> sizes;  // length, max |C'|, max |C''|
    V3 last = tg[0];
    double u_last = 0, pv_last = 0, rest_last = 0, v_last = 0, r1 = 0;
    bool pv_ok = false;
    int seg = 1;
    bool first = true;
    trajectory_plan_cmd_t c{};
    for (int n = 0; n < 1000000; ++n) {
      if (before && n > 0) {
        const Act act = before(n, c);
        first = first || act != kNone;
        if (act == kResumed) v_last = pv_last = 0, pv_ok = false;
      }
      c = plan_period(m, *p, nullptr);
      const int s = seg - 1;
      const int kind = pl.segment_type[s];
      EXPECT_EQ(c.segment_type, pl.spline_as_line[s] ? KA_SEGMENT_SPLINE : kind);
      const V3 x = pos(c.pose.position);
      const double share = pl.speed_ratio[s];
      const double v = dist(x, last) / period;
      if (kind == KA_SEGMENT_SPLINE) {
        const int rs = pl.spline_run_start[s], rn = pl.spline_run_points[s];
        if (!curves.count(rs)) {
          RunCurve run = chord_run(std::vector<V3>(tg.begin() + rs, tg.begin() + rs + rn));
          const std::vector<V3> stored = stored_controls(rs, rn, pl.spline_run_index[s]);
          interpolate(run);
          for (int k = 0; k < rn + 2; ++k) EXPECT_LT(dist(stored[k], run.ctrl[k]), 2e-5) << k;
          curves[rs] = std::make_unique<SampledCurve>([run](double u) { return run.at(u); });
          sizes[rs] = {curves[rs]->length(), curves[rs]->max_speed(), curves[rs]->max_accel()};
          u_last = 0;
          pv_ok = false;
        }
        const SampledCurve& cv = *curves[rs];
        const double len = sizes[rs][0], top = sizes[rs][1], bend = sizes[rs][2];
        double d = 0;
        const double u = cv.nearest(x, u_last - 1e-3, u_last + 0.05, &d);
        EXPECT_LT(d, 2e-5) << "segment " << seg << " period " << n;
        EXPECT_GE(u, u_last - 1e-5) << "the parameter never runs back";
        // The run is walked in its parameter: its speed and speed steps within the linear
        // limits divided by the run's length.
        const double pv = (u - u_last) / period;
        const double rest = rest_speed(p->line_profile, period);
        const double vmax = tcp.lin_vel_max * share / len, amax = tcp.lin_acc_max / len;
        EXPECT_LE(c.line_speed, vmax * 1.002 + 1e-6);
        // Where the curve moves (near a run's ends it leaves and reaches its points at rest, so
        // a set-point's parameter is ill-determined there), the parameter's speed and speed
        // steps stay within the linear limits divided by the run's length.
        const bool moving = cv.speed(u) > 0.3 * len && cv.speed(u_last) > 0.3 * len;
        if (moving) {
          EXPECT_LE(pv, vmax * 1.002 + rest + 1e-3) << seg << " " << n;
          if (pv_ok) {
            EXPECT_LE(std::fabs(pv - pv_last),
                      amax * period * 1.01 + 2e-3 + (first ? rest + rest_last : 0.0))
                << seg << " " << n;
          }
        }
        // Allowance: the parametric speed of the curve exceeds its mean (the length) away from
        // its ends, so the tool runs faster than the linear limit by up to max|C'| / L; its
        // speed steps follow from the parameter's acceleration and the curve's bend.
        EXPECT_LE(v, tcp.lin_vel_max * share * top / len * 1.002 + rest * top + 1e-4);
        EXPECT_LE(std::fabs(v - v_last), (top * amax + bend * vmax * vmax) * period * 1.01 + 1e-4 +
                                             (first ? (rest + rest_last) * top : 0.0))
            << seg << " " << n;
        pv_ok = moving;
        r1 = std::max(r1, v / (tcp.lin_vel_max * share));
        u_last = u, pv_last = pv, rest_last = rest;
      } else {
        EXPECT_EQ(kind, KA_SEGMENT_LINE);
        EXPECT_LT(
            off_segment(pos(pl.end_point[s].end.position), pos(pl.end_point[seg].end.position), x),
            2e-5);
        const double rest = rest_speed(p->line_profile, period);
        EXPECT_LE(v, tcp.lin_vel_max * share * 1.001 + rest + 1e-4);
        EXPECT_LE(std::fabs(v - v_last),
                  tcp.lin_acc_max * period * 1.01 + 1e-4 + (first ? rest + rest_last : 0.0));
        rest_last = rest;
        pv_last = 0;
        pv_ok = false;
      }
      v_last = v;
      last = x;
      first = false;
      if (c.status == 0) continue;
      // Segment ends: on the target, run points inside a run within 1e-5 m.
      double tol = 1e-6;
      if (kind == KA_SEGMENT_SPLINE && seg + 1 < pl.spline_run_start[s] + pl.spline_run_points[s])
        tol = 1e-5;
      EXPECT_LT(dist(x, tg[seg]), tol) << "segment " << seg;
      if (c.status == 2) {
        EXPECT_EQ(seg, pl.end_point_count - 1);
        double dot = 0;
        for (int i = 0; i < 4; ++i) dot += c.pose.quaternion[i] * points.back().pose.quaternion[i];
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5);
        EXPECT_EQ(plan_period(m, *p, nullptr).status, 2);
        return r1;
      }
      EXPECT_EQ(c.status, 1);
      ++seg;
      first = true;
    }
    ADD_FAILURE() << "the trajectory did not end";
    return r1;
  }

  kin::Model m;
  PointQueue queue;
  std::unique_ptr<trajectory_plan_t> p = std::make_unique<trajectory_plan_t>();
};

// Runs of 3, 7, 8 and 12 points (the start point first), one with rotating targets, a run after
// a line, and two runs side by side.
TEST_F(SplineSegments, RunsFollowTheirCurveThroughTheirPoints) {
  struct Case {
    const char* name;
    std::vector<queue_point_t> points;
    std::vector<int> kinds;
  };
  auto run_of = [](int count, int first_kind, double turn) {
    std::vector<queue_point_t> v{target(first_kind, wave(0))};
    for (int k = 1; k < count; ++k) v.push_back(target(KA_MOVE_SPLINE, wave(k), 1.0f, turn * k));
    return v;
  };
  std::vector<queue_point_t> after_line{target(KA_MOVE_LINE, wave(-1)),
                                        target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k <= 3; ++k) after_line.push_back(target(KA_MOVE_SPLINE, wave(k), 0.6f));
  std::vector<queue_point_t> two_runs{target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k <= 6; ++k)
    two_runs.push_back(target(k == 3 ? KA_MOVE_LINE : KA_MOVE_SPLINE, wave(k)));
  std::vector<queue_point_t> wide{target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k <= 2; ++k) {
    const V3 w = wave(k);
    wide.push_back(target(KA_MOVE_SPLINE, {w[0] + 0.15 * k, 4 * w[1], w[2]}));
  }
  const std::vector<Case> cases = {
      {"3 points", run_of(3, KA_MOVE_LINE, 0.0), {8, 8}},
      {"3 points far apart", wide, {8, 8}},
      {"7 points", run_of(7, KA_MOVE_JOINT, 0.0), {8, 8, 8, 8, 8, 8}},
      {"8 points", run_of(8, KA_MOVE_LINE, 0.0), {8, 8, 8, 8, 8, 8, 8}},
      {"12 points, rotating", run_of(12, KA_MOVE_LINE, 0.03), std::vector<int>(11, 8)},
      {"after a line", after_line, {3, 8, 8, 8}},
      {"two runs", two_runs, {8, 8, 3, 8, 8, 8}},
  };
  double r1 = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(plan(c.points).status, 0);
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(p->segment_type[i], c.kinds[i]) << i;
    r1 = std::max(r1, run_checked(c.points));
  }
  // Visible size of the allowance above: the tool's top speed on these runs as a share of the
  // linear limit.
  RecordProperty("spline_speed_over_limit", std::to_string(r1));
  EXPECT_GT(r1, 1.0);
  EXPECT_LT(r1, 1.6);
}

// A run under a storm of ratio changes and of stops with resumes: every cut re-plans the rest of
// the segment in the run's parameter from where the arm is, so the set-points stay on the curve,
// move forward along it within the limits and end on the last point.
TEST_F(SplineSegments, RunsKeepToTheirCurveThroughRatioChangesAndResumes) {
  const int32_t off[3] = {0, 0, 0};
  set_safety_enable_mode(off);
  std::vector<queue_point_t> pts{target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k < 12; ++k)
    pts.push_back(target(k == 7 ? KA_MOVE_LINE : KA_MOVE_SPLINE, wave(k), 1.0f, 0.03 * k));
  const float ratios[4] = {0.4f, 1.0f, 0.7f, 0.25f};
  int changes = 0, resumes = 0;
  run_checked(pts, [&](int n, const trajectory_plan_cmd_t& last) {
    if (n % 97 == 0) {
      resume(*p, last);
      ++resumes;
      return kResumed;
    }
    if (n % 41 == 0) {
      trajectory_speed().set_safety(ratios[(n / 41) % 4]);
      ++changes;
      return kRatio;
    }
    return kNone;
  });
  EXPECT_GT(changes, 10);
  EXPECT_GT(resumes, 5);
  trajectory_speed().set_safety(1.0f);
}

TEST_F(SplineSegments, RunLayoutInThePlanAndTheStores) {
  // Start, spline, spline, line, spline x 3: run 0 at segment 0 (3 points), run 1 at segment 3
  // (4 points, starting at the line's end), its control points from index 3 + 2.
  std::vector<queue_point_t> pts{target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k <= 6; ++k)
    pts.push_back(target(k == 3 ? KA_MOVE_LINE : KA_MOVE_SPLINE, wave(k)));
  ASSERT_EQ(plan(pts).status, 0);
  const tcp_config_t& tcp = m.param.tcp;
  struct RunInfo {
    int s, n, c;
  };
  for (const RunInfo ri : {RunInfo{0, 3, 0}, RunInfo{3, 4, 1}}) {
    std::vector<V3> x;
    for (int k = 0; k < ri.n; ++k) x.push_back(wave(ri.s + k));
    RunCurve run = chord_run(x);
    interpolate(run);
    float knots[3 + 4];
    libalgo_get_nurbs_knots(knots, ri.s, ri.n);
    const std::vector<V3> ctrl = stored_controls(ri.s, ri.n, ri.c);
    for (int k = 0; k < ri.n; ++k) EXPECT_NEAR(knots[3 + k], run.t[3 + k], 1e-6) << ri.s;
    for (int k = 0; k < ri.n + 2; ++k) EXPECT_LT(dist(ctrl[k], run.ctrl[k]), 2e-5) << ri.s;
    const double len = SampledCurve([&run](double u) { return run.at(u); }).length();
    for (int i = ri.s; i < ri.s + ri.n - 1; ++i) {
      EXPECT_EQ(p->spline_run_start[i], ri.s);
      EXPECT_EQ(p->spline_run_index[i], ri.c);
      EXPECT_EQ(p->spline_run_points[i], ri.n);
      EXPECT_NEAR(p->length[i], run.t[4 + i - ri.s] - run.t[3 + i - ri.s], 1e-6);
      // The library's length is measured from single-precision finite differences (about 2e-5 m
      // on this run of 16 cm).
      EXPECT_NEAR(p->v_line[i], tcp.lin_vel_max / len, 3e-4 * tcp.lin_vel_max / len);
      EXPECT_NEAR(p->acc_line[i], tcp.lin_acc_max / len, 1e-3 * tcp.lin_acc_max / len);
      EXPECT_EQ(p->spline_as_line[i], 0);
    }
  }
  EXPECT_EQ(p->segment_type[2], KA_SEGMENT_LINE);
  EXPECT_NEAR(p->v_line[2], tcp.lin_vel_max, 1e-6);  // the line keeps its limits in metres
}

// A spline segment whose ends coincide becomes a line (the result names the last one); a
// spline segment left alone between other kinds is planned as a line and reported as a spline
// point; a run of coincident points is lines of no length that end at once.
TEST_F(SplineSegments, CoincidentPointsAndLoneSplineSegmentsBecomeLines) {
  const V3 a = wave(0), b = wave(1), c = wave(2), d = wave(3);
  const V3 a2{a[0] + 4e-6, a[1] - 4e-6, a[2]};
  const std::vector<queue_point_t> pts = {target(KA_MOVE_LINE, a),   target(KA_MOVE_SPLINE, a2),
                                          target(KA_MOVE_SPLINE, b), target(KA_MOVE_SPLINE, c),
                                          target(KA_MOVE_SPLINE, c), target(KA_MOVE_SPLINE, d)};
  const pre_planning_result_t r = plan(pts);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.spline_as_line_last, 4);
  const int kinds[5] = {3, 8, 8, 3, 3};
  const uint8_t as_line[5] = {0, 0, 0, 0, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p->segment_type[i], kinds[i]) << i;
    EXPECT_EQ(p->spline_as_line[i], as_line[i]) << i;
  }
  EXPECT_EQ(p->spline_run_start[1], 1);
  EXPECT_EQ(p->spline_run_points[1], 3);
  run_checked(pts);

  // Between two lines: planned as a line, reported as a spline point.
  const std::vector<queue_point_t> lone = {target(KA_MOVE_LINE, a), target(KA_MOVE_LINE, b),
                                           target(KA_MOVE_SPLINE, c), target(KA_MOVE_LINE, d)};
  EXPECT_EQ(plan(lone).spline_as_line_last, 0);
  EXPECT_EQ(p->segment_type[1], KA_SEGMENT_LINE);
  EXPECT_EQ(p->spline_as_line[1], 1);
  EXPECT_NEAR(p->v_line[1], m.param.tcp.lin_vel_max, 1e-6);
  run_checked(lone);

  // Only coincident points: every segment a line without length, one period each.
  const std::vector<queue_point_t> still = {target(KA_MOVE_LINE, a), target(KA_MOVE_SPLINE, a),
                                            target(KA_MOVE_SPLINE, a2)};
  EXPECT_EQ(plan(still).spline_as_line_last, 2);
  EXPECT_EQ(plan_period(m, *p, nullptr).status, 1);
  const trajectory_plan_cmd_t end = plan_period(m, *p, nullptr);
  EXPECT_EQ(end.status, 2);
  EXPECT_LT(dist(pos(end.pose.position), a2), 1e-6);
}

// A spline segment after a closed circle is a line (the run's first point would otherwise be
// the circle's start); such a plan cannot run before circles are planned, so only the spline
// pass is checked here, on a plan record of the test's own.
TEST_F(SplineSegments, ASplineAfterAClosedCircleIsALine) {
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 3; ++i) p->end_point[k].end.position[i] = static_cast<float>(wave(k)[i]);
  p->end_point_count = 5;
  const int32_t kinds[4] = {KA_SEGMENT_CIRCLE, KA_SEGMENT_SPLINE, KA_SEGMENT_SPLINE,
                            KA_SEGMENT_SPLINE};
  for (int i = 0; i < 4; ++i) p->segment_type[i] = kinds[i], p->v_line[i] = p->acc_line[i] = 1;
  p->loop[0] = 1;
  EXPECT_EQ(plan_spline_runs(*p), 2);
  EXPECT_EQ(p->segment_type[1], KA_SEGMENT_LINE);
  EXPECT_EQ(p->spline_run_start[2], 2);  // the run starts after the line, at end point 2
  EXPECT_EQ(p->spline_run_points[2], 3);
  p->segment_type[1] = KA_SEGMENT_SPLINE;
  p->loop[0] = 0;  // an open circle: the run starts at its end
  EXPECT_EQ(plan_spline_runs(*p), 0);
  EXPECT_EQ(p->spline_run_start[1], 1);
  EXPECT_EQ(p->spline_run_points[1], 4);
}

// The largest plans the queue can hold fit the stores: one run of 298 segments (its control
// points reach index 300) and 99 runs of two segments (their control points reach index 494).
TEST_F(SplineSegments, TheLargestPlansFitTheStores) {
  std::vector<queue_point_t> one{target(KA_MOVE_LINE, {0.3, 0, 0.3})};
  for (int k = 1; k < KA_QUEUE_SLOTS - 1; ++k)
    one.push_back(target(KA_MOVE_SPLINE, {0.3 + 0.002 * k, 0.01 * std::sin(0.1 * k), 0.3}));
  ASSERT_EQ(plan(one).status, 0);
  const int n = KA_QUEUE_SLOTS - 1;
  EXPECT_EQ(p->spline_run_points[n - 2], n);
  std::vector<V3> ctrl = stored_controls(0, n, 0);
  EXPECT_LT(dist(ctrl[n + 1], pos(one.back().pose.position)), 1e-6);
  EXPECT_LT(dist(ctrl[0], pos(one.front().pose.position)), 1e-6);

  std::vector<queue_point_t> many{target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k < KA_QUEUE_SLOTS - 1; ++k)
    many.push_back(
        target(k % 3 == 0 ? KA_MOVE_LINE : KA_MOVE_SPLINE, {0.3 + 0.01 * k, 0.01 * (k % 2), 0.3}));
  ASSERT_EQ(plan(many).status, 0);
  EXPECT_EQ(p->spline_run_index[294], 98);
  ctrl = stored_controls(294, 3, 98);
  EXPECT_LT(dist(ctrl[0], pos(many[294].pose.position)), 1e-6);
  EXPECT_LT(dist(ctrl[4], pos(many[296].pose.position)), 1e-6);
  // The last run runs on its own control points.
  p->point_number = 295;
  trajectory_plan_cmd_t c{};
  for (int i = 0; i < 100000 && c.status != 2; ++i) c = plan_period(m, *p, nullptr);
  EXPECT_EQ(c.status, 2);
  EXPECT_LT(dist(pos(c.pose.position), pos(many.back().pose.position)), 1e-6);
}

}  // namespace
}  // namespace ka::plan
