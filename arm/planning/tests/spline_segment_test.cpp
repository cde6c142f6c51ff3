// Spline targets through pre-planning and the per-cycle planner: every recorded set-point on the
// run's curve as a B-spline evaluated in double by the tests' own oracle (Cox-de Boor,
// chord-length knots, control points solved from the interpolation conditions of the whole
// run), every point of a run passed within 1e-5 m, the tool's speed and the change of its
// velocity vector in each period within the linear limits, the final set-point on the last
// target; the coincidence test, runs of one segment as
// lines, several runs side by side in the stores, and the largest plans the stores hold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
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

// Allowance "rest" of a profile: its rounding rest spread over its periods, as a speed. A
// planned segment fills whole periods without one; a profile keeps one only where no whole
// number of periods fits its distance between the speeds its neighbours hand it.
double rest_speed(const sine_profile_t& pr, double period) {
  return pr.n_total > 0 ? std::fabs(pr.d_rest) / (pr.n_total * period) : 0.0;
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
  // set-point against the oracle; returns the largest tool speed of a spline period and the
  // largest change of the tool's velocity vector in one period, as shares of the linear speed
  // limit (times the segment's ratio) and of one period's acceleration step.
  //
  // before(n, last), when given, acts as the host before period n (n >= 1): it returns 0 for
  // nothing, 1 when it changed the ratio in force (a re-plan), 2 when it held the arm at last
  // and resumed (the arm then starts from rest).
  enum Act { kNone = 0, kRatio = 1, kResumed = 2 };
  using Host = std::function<Act(int n, const trajectory_plan_cmd_t& last)>;
  struct Peaks {
    double speed = 0, step = 0;
  };
  Peaks run_checked(const std::vector<queue_point_t>& points, const Host& before = {}) {
    Peaks peaks;
    const pre_planning_result_t r = plan(points);
    EXPECT_EQ(r.status, 0);
    if (r.status != 0) return peaks;
    const auto copy = std::make_unique<trajectory_plan_t>(*p);
    const trajectory_plan_t& pl = *copy;
    std::vector<V3> tg;
    for (const queue_point_t& q : points) tg.push_back(pos(q.pose.position));
    const double period = m.param.control_period;
    const tcp_config_t& tcp = m.param.tcp;
    const double step_max = tcp.lin_acc_max * period;
    std::map<int, std::unique_ptr<SampledCurve>> curves;
    std::map<int, double> top;  // largest |C'| of a run
    V3 last = tg[0], vel_last{0, 0, 0};
    double u_last = 0, du_last = 0, rest_last = 0;
    int seg = 1;
    bool first = true;
    trajectory_plan_cmd_t c{};
    for (int n = 0; n < 1000000; ++n) {
      if (before && n > 0) {
        const Act act = before(n, c);
        first = first || act != kNone;
        if (act == kResumed) vel_last = V3{0, 0, 0};
      }
      c = plan_period(m, *p, nullptr);
      const int s = seg - 1;
      const int kind = pl.segment_type[s];
      EXPECT_EQ(c.segment_type, pl.spline_as_line[s] ? KA_SEGMENT_SPLINE : kind);
      const V3 x = pos(c.pose.position);
      const double share = pl.speed_ratio[s];
      V3 vel = oracle::sub(x, last);
      for (double& e : vel) e /= period;
      // A profile's spread rounding rest (allowance "rest"), in metres per second: a spline's
      // profile runs in the run's parameter, so its rest moves the tool by up to max |C'| times.
      double rest = rest_speed(p->line_profile, period);
      if (kind == KA_SEGMENT_SPLINE) {
        const int rs = pl.spline_run_start[s], rn = pl.spline_run_points[s];
        if (!curves.count(rs)) {
          RunCurve run = chord_run(std::vector<V3>(tg.begin() + rs, tg.begin() + rs + rn));
          const std::vector<V3> stored = stored_controls(rs, rn, pl.spline_run_index[s]);
          interpolate(run);
          for (int k = 0; k < rn + 2; ++k) EXPECT_LT(dist(stored[k], run.ctrl[k]), 2e-5) << k;
          curves[rs] = std::make_unique<SampledCurve>([run](double u) { return run.at(u); });
          top[rs] = curves[rs]->max_speed();
          u_last = du_last = 0;
        }
        const SampledCurve& cv = *curves[rs];
        double d = 0;
        // Searched from the last parameter on, a few of its last steps ahead at most (a
        // period's step grows by far less than that).
        const double u = cv.nearest(x, u_last - 1e-3, u_last + 2e-3 + 4 * du_last, &d);
        EXPECT_LT(d, 2e-5) << "segment " << seg << " period " << n;
        EXPECT_GE(u, u_last - 1e-5) << "the parameter never runs back";
        du_last = std::max(u - u_last, 0.0);
        u_last = u;
        rest *= top[rs];
      } else {
        EXPECT_EQ(kind, KA_SEGMENT_LINE);
        EXPECT_LT(
            off_segment(pos(pl.end_point[s].end.position), pos(pl.end_point[seg].end.position), x),
            2e-5);
      }
      // The tool within the linear limits: its speed, and its velocity vector's change in one
      // period (the curve's bend included), in every kind.
      const double v = oracle::norm(vel), dv = oracle::norm(oracle::sub(vel, vel_last));
      EXPECT_LE(v, tcp.lin_vel_max * share * 1.002 + rest + 1e-4) << seg << " " << n;
      EXPECT_LE(dv, step_max * 1.01 + 1e-4 + (first ? rest + rest_last : 0.0)) << seg << " " << n;
      if (kind == KA_SEGMENT_SPLINE) {
        peaks.speed = std::max(peaks.speed, (v - rest) / (tcp.lin_vel_max * share));
        if (!first) peaks.step = std::max(peaks.step, dv / step_max);
      }
      rest_last = rest;
      vel_last = vel;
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
        return peaks;
      }
      EXPECT_EQ(c.status, 1);
      ++seg;
      first = true;
    }
    ADD_FAILURE() << "the trajectory did not end";
    return peaks;
  }

  kin::Model m;
  PointQueue queue;
  std::unique_ptr<trajectory_plan_t> p = std::make_unique<trajectory_plan_t>();
};

// Runs of 3, 7, 8, 12, 50 and 299 points (the start point first), one with rotating targets, a
// run after a line, two runs side by side, a smooth wave, a zig-zag, unevenly spaced points and
// seeded random runs: every set-point on the oracle's curve, every point passed, the tool within
// the linear speed limit and its velocity vector changing by at most one period's acceleration
// step.
TEST_F(SplineSegments, RunsFollowTheirCurveThroughTheirPointsWithinTheLimits) {
  struct Case {
    std::string name;
    std::vector<queue_point_t> points;
    std::vector<int> kinds;  // of the first segments
  };
  auto run_through = [](const std::vector<V3>& x, int first_kind, double turn = 0.0) {
    std::vector<queue_point_t> v{target(first_kind, x[0])};
    for (size_t k = 1; k < x.size(); ++k)
      v.push_back(target(KA_MOVE_SPLINE, x[k], 1.0f, turn * static_cast<double>(k)));
    return v;
  };
  auto points = [](int count, const std::function<V3(int)>& f) {
    std::vector<V3> x;
    for (int k = 0; k < count; ++k) x.push_back(f(k));
    return x;
  };
  auto run_of = [&](int count, int first_kind, double turn) {
    return run_through(points(count, wave), first_kind, turn);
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
  // A smooth wave of 20 points 2 cm apart, 5 cm high.
  const auto smooth = points(20, [](int k) {
    return V3{0.3 + 0.02 * k, 0.05 * std::sin(0.6 * k), 0.3};
  });
  // A zig-zag: 3 cm forward, 3 cm to either side.
  const auto zigzag = points(12, [](int k) {
    return V3{0.3 + 0.03 * k, k % 2 ? 0.03 : -0.03, 0.35};
  });
  // Uneven spacing: steps of 5 mm next to steps of 8 cm.
  const auto uneven = points(10, [](int k) {
    const double along = 0.0425 * k + (k % 2 ? -0.0375 : 0.0);
    return V3{0.3 + along, 0.04 * std::sin(3.0 * along), 0.3 + 0.02 * std::cos(5.0 * along)};
  });
  // The largest run the queue holds: 299 points on a slow wave, 5 to 10 mm apart.
  const auto longest = points(KA_QUEUE_SLOTS - 1, [](int k) {
    return V3{0.2 + 0.0015 * k, 0.1 * std::sin(0.05 * k), 0.3 + 0.03 * std::cos(0.11 * k)};
  });
  std::vector<Case> cases = {
      {"3 points", run_of(3, KA_MOVE_LINE, 0.0), {8, 8}},
      {"3 points far apart", wide, {8, 8}},
      {"7 points", run_of(7, KA_MOVE_JOINT, 0.0), {8, 8, 8, 8, 8, 8}},
      {"8 points", run_of(8, KA_MOVE_LINE, 0.0), {8, 8, 8, 8, 8, 8, 8}},
      {"12 points, rotating", run_of(12, KA_MOVE_LINE, 0.03), std::vector<int>(11, 8)},
      {"50 points", run_of(50, KA_MOVE_LINE, 0.0), std::vector<int>(49, 8)},
      {"after a line", after_line, {3, 8, 8, 8}},
      {"two runs", two_runs, {8, 8, 3, 8, 8, 8}},
      {"smooth wave", run_through(smooth, KA_MOVE_LINE), std::vector<int>(19, 8)},
      {"zig-zag", run_through(zigzag, KA_MOVE_LINE), std::vector<int>(11, 8)},
      {"uneven spacing", run_through(uneven, KA_MOVE_LINE), std::vector<int>(9, 8)},
      {"299 points", run_through(longest, KA_MOVE_LINE), std::vector<int>(298, 8)},
  };
  std::mt19937 rng(33);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  for (int r = 0; r < 6; ++r) {
    V3 x{0.3, -0.1, 0.3};
    std::vector<V3> pts;
    const int count = 3 + static_cast<int>(u01(rng) * 25);
    for (int k = 0; k < count; ++k) {
      pts.push_back(x);
      for (int i = 0; i < 3; ++i) x[i] += (i == 0 ? 0.01 : -0.04) + 0.08 * u01(rng);
    }
    cases.push_back({"random run " + std::to_string(r), run_through(pts, KA_MOVE_LINE), {8}});
  }
  Peaks most;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(plan(c.points).status, 0);
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(p->segment_type[i], c.kinds[i]) << i;
    const Peaks k = run_checked(c.points);
    RecordProperty(c.name + " speed", std::to_string(k.speed));
    RecordProperty(c.name + " step", std::to_string(k.step));
    most.speed = std::max(most.speed, k.speed);
    most.step = std::max(most.step, k.step);
  }
  // Within the limits (checked above), and not far below them: a cap that is sound but much
  // too cautious would show here.
  EXPECT_GT(most.speed, 0.9);
  EXPECT_GT(most.step, 0.5);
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
    for (int i = ri.s; i < ri.s + ri.n - 1; ++i) {
      EXPECT_EQ(p->spline_run_start[i], ri.s);
      EXPECT_EQ(p->spline_run_index[i], ri.c);
      EXPECT_EQ(p->spline_run_points[i], ri.n);
      const double lo = run.t[3 + i - ri.s], hi = run.t[4 + i - ri.s];
      EXPECT_NEAR(p->length[i], hi - lo, 1e-6);
      // The segment's limits in the run's parameter against the oracle curve's own speed and
      // bend on the segment's span (differences of dense samples): the tool within the speed
      // limit, and the bend at the top speed plus the parameter's acceleration within the
      // acceleration limit; the tighter of the two is met, not undercut by much.
      double speed = 0, bend = 0;
      const int k = 2000;
      const double h = (hi - lo) / k;
      for (int j = 1; j < k; ++j) {
        const V3 a = run.at(lo + (j - 1) * h), b = run.at(lo + j * h), c = run.at(lo + (j + 1) * h);
        speed = std::max(speed, dist(c, a) / (2 * h));
        V3 d;
        for (int e = 0; e < 3; ++e) d[e] = (c[e] - 2 * b[e] + a[e]) / (h * h);
        bend = std::max(bend, oracle::norm(d));
      }
      const double v = p->v_line[i], acc = p->acc_line[i];
      EXPECT_LE(v * speed, tcp.lin_vel_max * 1.001);
      EXPECT_LE(bend * v * v + speed * acc, tcp.lin_acc_max * 1.001);
      EXPECT_TRUE(v * speed > 0.9 * tcp.lin_vel_max || bend * v * v > 0.4 * tcp.lin_acc_max)
          << i << ": " << v * speed << " m/s, bend " << bend * v * v;
      EXPECT_GT(speed * acc, 0.4 * tcp.lin_acc_max);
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

namespace ka::plan {
namespace {

// The tool's velocity vector per period from the set-points, in double: its change in one
// period within one period's linear acceleration (1 % and the single-precision rounding of the
// positions over), across the junctions of a spline run with a line and with a circle, alone
// and under a lowering and raise of the ratio that land at the junctions.
TEST_F(SplineSegments, JunctionsWithLinesAndCirclesKeepTheVelocityVector) {
  const int32_t off[3] = {0, 0, 0};
  set_safety_enable_mode(off);
  auto circle = [](V3 via, V3 end) {
    queue_point_t q = target(KA_MOVE_CIRCLE, via);
    for (int i = 0; i < 3; ++i) q.pose_end.position[i] = static_cast<float>(end[i]);
    q.pose_end.quaternion[0] = 1.0f;
    return q;
  };
  struct Case {
    std::string name;
    std::vector<queue_point_t> points;
  };
  std::vector<queue_point_t> run_line{target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k <= 5; ++k) run_line.push_back(target(KA_MOVE_SPLINE, wave(k)));
  run_line.push_back(target(KA_MOVE_LINE, wave(6)));
  run_line.push_back(target(KA_MOVE_LINE, wave(9)));
  std::vector<queue_point_t> line_run{target(KA_MOVE_LINE, wave(-4)),
                                      target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k <= 5; ++k) line_run.push_back(target(KA_MOVE_SPLINE, wave(k)));
  std::vector<queue_point_t> run_circle{target(KA_MOVE_LINE, wave(0))};
  for (int k = 1; k <= 5; ++k) run_circle.push_back(target(KA_MOVE_SPLINE, wave(k)));
  const V3 e = wave(5);
  run_circle.push_back(circle({e[0] + 0.1, e[1] + 0.1, e[2]}, {e[0] + 0.2, e[1], e[2]}));
  // The same on a run a tenth of the size (1 cm between its points), whose parameter runs
  // many times faster than the tool.
  auto small = [](std::vector<queue_point_t> v) {
    const V3 o = pos(v.front().pose.position);
    for (queue_point_t& q : v)
      for (float* x : {q.pose.position, q.pose_end.position})
        for (int i = 0; i < 3; ++i)
          if (x != q.pose_end.position || q.move_type == KA_MOVE_CIRCLE)
            x[i] = static_cast<float>(o[i] + 0.1 * (x[i] - o[i]));
    return v;
  };
  const std::vector<Case> cases = {
      {"spline run then a line", run_line},
      {"line then a spline run", line_run},
      {"spline run then a circle", run_circle},
      {"small spline run then a line", small(run_line)},
      {"line then a small spline run", small(line_run)},
      {"small spline run then a circle", small(run_circle)},
  };
  const double period = m.param.control_period;
  const double step = m.param.tcp.lin_acc_max * period;
  for (const Case& c : cases)
    for (int storm = 0; storm < 3; ++storm) {
      SCOPED_TRACE(c.name + " storm " + std::to_string(storm));
      ASSERT_EQ(plan(c.points).status, 0);
      V3 last = pos(c.points.front().pose.position), vel{0, 0, 0};
      double worst = 0;
      bool done = false;
      for (int n = 0; n < 200000 && !done; ++n) {
        if (storm > 0 && n > 0 && n % (storm == 1 ? 37 : 5) == 0)
          trajectory_speed().set_safety((n / (storm == 1 ? 37 : 5)) % 2 ? 0.45f : 1.0f);
        const trajectory_plan_cmd_t cmd = plan_period(m, *p, nullptr);
        const V3 x = pos(cmd.pose.position);
        V3 v = oracle::sub(x, last);
        for (double& k : v) k /= period;
        const double noise = 4.0 * 6e-8 * 0.6 / period;
        const double dv = oracle::norm(oracle::sub(v, vel));
        worst = std::max(worst, dv / step);
        const bool within = dv <= step * 1.01 + noise;
        EXPECT_TRUE(within) << "step " << dv / step << " of the limit, period " << n << " kind "
                            << cmd.segment_type << " segment " << cmd.point_number;
        if (!within) break;
        vel = v;
        last = x;
        done = cmd.status == 2;
      }
      EXPECT_TRUE(done);
      trajectory_speed().set_safety(1.0f);
      std::printf("%s, storm %d: largest step %.3f of one period's acceleration\n", c.name.c_str(),
                  storm, worst);
    }
}

}  // namespace
}  // namespace ka::plan
