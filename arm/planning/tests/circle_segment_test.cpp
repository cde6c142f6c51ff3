// Circle and arc segments of the planner: recorded set-point streams of circle plans checked in
// double precision against a circumcentre computed here from the targets (every set-point at
// the radius and in the plane, the arc swept in the right sense and by the right angle), the
// speed and speed steps within the limits, the last set-point on the target; an unbuildable
// circle refused by pre-planning, and the per-cycle error on one that cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ka_kinematics.h"
#include "ka_trajectory.h"
#include "plan.hpp"
#include "plan_oracle.hpp"
#include "queue.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

using V3 = std::array<double, 3>;
constexpr double kPiD = 3.141592653589793;

V3 sub(const V3& a, const V3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const V3& a, const V3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 scale(const V3& a, double k) {
  return {a[0] * k, a[1] * k, a[2] * k};
}
V3 add(const V3& a, const V3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
double norm(const V3& a) {
  return std::sqrt(dot(a, a));
}

// The circle through S, V, E as the test sees it: the circumcentre of the triangle, its radius,
// the unit normal about which S -> V -> E turns counter-clockwise, and the sweep from S to E.
struct Circle {
  V3 s, v, e, c, n;
  double r = 0, sweep = 0;
};
Circle circumcircle(const V3& s, const V3& v, const V3& e) {
  Circle k{s, v, e, {}, {}};
  const V3 a = sub(v, s), b = sub(e, s), ab = cross(a, b);
  k.c = add(s, scale(cross(sub(scale(b, dot(a, a)), scale(a, dot(b, b))), ab),
                     1.0 / (2.0 * dot(ab, ab))));
  k.r = norm(sub(s, k.c));
  const V3 t = cross(sub(v, s), sub(e, v));
  k.n = scale(t, 1.0 / norm(t));
  k.sweep = std::atan2(dot(cross(sub(s, k.c), sub(e, k.c)), k.n), dot(sub(s, k.c), sub(e, k.c)));
  if (k.sweep < 0) k.sweep += 2 * kPiD;
  return k;
}

// Angle from x to y about the circle's centre and normal, in (-pi, pi].
double turn(const Circle& k, const V3& x, const V3& y) {
  const V3 a = sub(x, k.c), b = sub(y, k.c);
  return std::atan2(dot(cross(a, b), k.n), dot(a, b));
}

queue_point_t line_to(const V3& x, float speed = 1.0f) {
  queue_point_t q{};
  q.move_type = KA_MOVE_LINE;
  for (int i = 0; i < 3; ++i) q.pose.position[i] = static_cast<float>(x[i]);
  q.pose.quaternion[0] = 1.0f;
  q.speed_ratio = speed;
  q.acc_ratio = 1.0f;
  return q;
}
queue_point_t circle_to(const V3& via, const V3& end, int loop = 0, float speed = 1.0f) {
  queue_point_t q = line_to(via, speed);
  q.move_type = KA_MOVE_CIRCLE;
  q.loop = loop;
  for (int i = 0; i < 3; ++i) q.pose_end.position[i] = static_cast<float>(end[i]);
  q.pose_end.quaternion[0] = 1.0f;
  return q;
}

// What the test expects of one segment: a line from a to b, or an arc of the circle through
// the targets sweeping `sweep` radians (full turns included) and ending at `end`.
struct Expect {
  bool arc = false;
  V3 a{}, b{};
  Circle k;
  double sweep = 0;
  V3 end{};
};
Expect line_seg(const V3& a, const V3& b) {
  Expect x;
  x.a = a, x.b = b, x.end = b;
  return x;
}
Expect arc_seg(const V3& s, const V3& v, const V3& e, int loop = 0) {
  Expect x;
  x.arc = true;
  x.k = circumcircle(s, v, e);
  x.sweep = loop > 0 ? 2 * kPiD * loop : x.k.sweep;
  x.end = loop > 0 ? s : e;
  return x;
}

class CircleSegment : public oracle::PlanFixture {
 protected:
  uint8_t plan(const V3& start, const std::vector<queue_point_t>& targets) {
    queue.clear();
    queue_point_t st = line_to(start);
    EXPECT_EQ(queue.enqueue(&st), 1);
    for (const queue_point_t& t : targets) EXPECT_EQ(queue.enqueue(&t), 1);
    return pre_plan(m, queue, *p).status;
  }

  // Runs the plan as it stands, checking the stream with the shared oracle (speeds, steps,
  // segment ends, the last target) with every arc set-point at the test's own circle, and
  // then each arc's sweep: never backwards, through its via point, by the expected angle.
  void run_checked(const std::vector<Expect>& segs) {
    ASSERT_EQ(p->end_point_count, static_cast<int>(segs.size()) + 1);
    const auto before = std::make_unique<trajectory_plan_t>(*p);
    oracle::Options o;
    double r_max = 0;
    for (const Expect& x : segs) r_max = std::max(r_max, x.k.r);
    o.membership_tol = std::max(2e-5, 2e-6 + 2e-6 * r_max);
    const oracle::Membership on_circle = [&segs](const trajectory_plan_t&, int s, const V3& x) {
      const Circle& k = segs[s].k;
      return std::fabs(norm(sub(x, k.c)) - k.r) + std::fabs(dot(sub(x, k.c), k.n));
    };
    o.membership.push_back({KA_SEGMENT_CIRCLE, on_circle});
    o.membership.push_back({KA_SEGMENT_ARC_BLEND, on_circle});
    const oracle::Stream st = oracle::record(m, *p, {});
    ASSERT_TRUE(oracle::check_stream(m, *before, st, o));
    periods = static_cast<int>(st.periods.size());
    max_line_speed = 0;
    V3 last = oracle::pos(before->end_point[0].end.position);
    double swept = 0, nearest_via = 1e9;
    for (const oracle::Period& r : st.periods) {
      const Expect& x = segs[r.segment - 1];
      const V3 here = oracle::pos(r.cmd.pose.position);
      if (x.arc) {
        const double d = turn(x.k, last, here);
        ASSERT_GE(d, -1e-6) << "the arc runs backwards in segment " << r.segment;
        swept += d;
        nearest_via = std::min(nearest_via, norm(sub(here, x.k.v)));
        max_line_speed = std::max(max_line_speed, double(r.cmd.line_speed));
      }
      last = here;
      if (r.cmd.status == 0) continue;
      for (int i = 0; i < 3; ++i) ASSERT_NEAR(here[i], x.end[i], 1e-6) << r.segment;
      if (x.arc) {
        EXPECT_NEAR(swept, x.sweep, 1e-4) << r.segment;
        const double step =
            m.param.tcp.lin_vel_max * before->speed_ratio[r.segment - 1] * m.param.control_period;
        EXPECT_LT(nearest_via, step + 1e-5) << r.segment;
      }
      swept = 0, nearest_via = 1e9;
    }
  }

  int periods = 0;
  double max_line_speed = 0;
};

// A half circle planned as one kind 2 segment: its record, its swept angle, its limits.
TEST_F(CircleSegment, HalfCirclePlansItsRecordAndRunsOnIt) {
  const V3 s{0.4, 0.0, 0.3}, v{0.5, 0.1, 0.3}, e{0.6, 0.0, 0.3};
  ASSERT_EQ(plan(s, {circle_to(v, e, 0, 0.5f)}), 0);
  EXPECT_EQ(p->segment_type[0], KA_SEGMENT_CIRCLE);
  EXPECT_EQ(p->circle_end[1], 1);
  EXPECT_FLOAT_EQ(p->end_point[0].via.position[1], 0.1f);
  EXPECT_FLOAT_EQ(p->end_point[1].end.position[0], 0.6f);
  EXPECT_NEAR(p->circle[0].radius, 0.1, 1e-6);
  EXPECT_NEAR(p->length[0], kPiD, 1e-5);
  EXPECT_FLOAT_EQ(p->v_line[0], m.param.tcp.lin_vel_max * 0.5f);
  run_checked({arc_seg(s, v, e)});
  // 0.314 m at 0.125 m/s: more than 2.5 s of periods, and the arc reached its speed limit
  // (within the profile's rounding rest).
  EXPECT_GT(periods, 1250);
  EXPECT_GT(max_line_speed, m.param.tcp.lin_vel_max * 0.5 * 0.98);
  EXPECT_LT(max_line_speed, m.param.tcp.lin_vel_max * 0.5 * 1.001);
}

// Streams of circle plans: clockwise and counter-clockwise arcs in tilted planes, full loops
// that end where they start, a line-circle-line chain, a tiny and a huge radius.
TEST_F(CircleSegment, CataloguedCirclePlans) {
  struct Case {
    const char* name;
    V3 s, v, e;
    int loop;
    bool lines;  // a line before and after the circle
  };
  const std::vector<Case> cases = {
      {"three quarters, tilted", {0.4, 0.0, 0.3}, {0.45, 0.05, 0.35}, {0.4, 0.1, 0.38}, 0, false},
      {"clockwise in x = const", {0.3, 0.0, 0.3}, {0.3, 0.05, 0.25}, {0.3, 0.0, 0.2}, 0, false},
      {"one full loop", {0.4, 0.0, 0.3}, {0.45, 0.05, 0.3}, {0.5, 0.0, 0.3}, 1, false},
      {"two loops between lines", {0.4, 0.0, 0.3}, {0.42, 0.02, 0.31}, {0.44, 0.0, 0.3}, 2, true},
      {"line, circle, line", {0.4, 0.0, 0.3}, {0.5, 0.1, 0.3}, {0.6, 0.0, 0.35}, 0, true},
      {"tiny radius", {0.4, 0.0, 0.3}, {0.405, 0.005, 0.3}, {0.41, 0.0, 0.3}, 0, false},
      {"huge radius", {0.2, 0.0, 0.3}, {0.4, 0.001, 0.3}, {0.6, 0.0, 0.3}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<queue_point_t> targets;
    std::vector<Expect> segs;
    V3 s = c.s, before = c.s;
    if (c.lines) {
      before = {c.s[0] - 0.05, c.s[1] - 0.05, c.s[2]};
      targets.push_back(line_to(c.s));
      segs.push_back(line_seg(before, c.s));
    }
    targets.push_back(circle_to(c.v, c.e, c.loop));
    segs.push_back(arc_seg(s, c.v, c.e, c.loop));
    if (c.lines) {
      const V3 after{0.45, -0.08, 0.32};
      targets.push_back(line_to(after, 0.7f));
      segs.push_back(line_seg(segs.back().end, after));
    }
    ASSERT_EQ(plan(before, targets), 0);
    run_checked(segs);
    EXPECT_GT(periods, 30);
  }
}

// An arc blend (kind 16) runs on its circle record like a circle: here a quarter arc of radius
// 0.05 m tangent to a line along x and a line along y, its arc factor the radius.
TEST_F(CircleSegment, ArcBlendRunsOnItsRecord) {
  const double h = 0.05 * std::sqrt(0.5);
  const V3 a{0.3, 0.0, 0.3}, t1{0.4, 0.0, 0.3}, mid{0.4 + h, 0.05 - h, 0.3}, t2{0.45, 0.05, 0.3},
      b{0.45, 0.15, 0.3};
  ASSERT_EQ(plan(a, {line_to(t1), circle_to(mid, t2), line_to(b)}), 0);
  p->segment_type[1] = KA_SEGMENT_ARC_BLEND;
  p->arc_factor[1] = 0.05f;
  EXPECT_NEAR(p->circle[1].radius, 0.05, 1e-6);
  EXPECT_NEAR(p->length[1], kPiD / 2, 1e-5);
  run_checked({line_seg(a, t1), arc_seg(t1, mid, t2), line_seg(t2, b)});
}

// A blended corner between two lines becomes an arc blend planned by pre-planning: the arc of
// the test's own tangent circle (radius d / tan(phi / 2) for a turn phi and blend distance d),
// passed with speed at both tangent junctions.
TEST_F(CircleSegment, BlendedCornerRunsOnItsTangentArc) {
  const V3 o{0.35, 0.0, 0.3}, t1{0.4, 0.0, 0.3}, t2{0.5, 0.0, 0.3}, t3{0.56, 0.08, 0.3};
  queue_point_t corner = line_to(t2);
  corner.blend_ratio = 0.5f;
  ASSERT_EQ(plan(o, {line_to(t1), corner, line_to(t3)}), 0);
  ASSERT_EQ(p->segment_type[2], KA_SEGMENT_ARC_BLEND);
  const V3 u_in{1, 0, 0}, u_out = scale(sub(t3, t2), 1.0 / norm(sub(t3, t2)));
  const double d = 0.5 * (std::min(norm(sub(t2, t1)), norm(sub(t3, t2))) - 0.003);
  const double phi = std::acos(dot(u_in, u_out));
  const V3 bis = scale(sub(u_out, u_in), 1.0 / norm(sub(u_out, u_in)));
  const V3 centre = add(t2, scale(bis, d / std::sin(phi / 2)));
  const double r = d / std::tan(phi / 2);
  const V3 a = sub(t2, scale(u_in, d)), b = add(t2, scale(u_out, d)),
           mid = sub(centre, scale(bis, r));
  const Expect arc = arc_seg(a, mid, b);
  EXPECT_NEAR(norm(sub(arc.k.c, centre)), 0.0, 1e-9);
  EXPECT_NEAR(arc.sweep, phi, 1e-9);
  run_checked({line_seg(o, t1), line_seg(t1, a), arc, line_seg(b, t3)});
  // The look-ahead lets the arc pass its junctions with speed.
  EXPECT_GT(max_line_speed, 0.05);
}

// A circle of two full turns blended into the line after it: beside its transition it no longer
// closes, but runs one full turn and on to the blend point, then through the transition onto
// the line.
TEST_F(CircleSegment, FullTurnsBlendedIntoALine) {
  const V3 o{0.35, 0.0, 0.3}, s{0.4, 0.0, 0.3}, v{0.45, 0.05, 0.3}, e{0.5, 0.0, 0.3},
      after{0.42, -0.1, 0.3};
  queue_point_t c = circle_to(v, e, 2);
  c.blend_ratio = 0.5f;
  ASSERT_EQ(plan(o, {line_to(s), c, line_to(after)}), 0);
  ASSERT_EQ(p->end_point_count, 5);
  ASSERT_EQ(p->segment_type[1], KA_SEGMENT_CIRCLE);
  ASSERT_EQ(p->segment_type[2], KA_SEGMENT_BEZIER);
  Expect arc = arc_seg(s, v, e);
  arc.end = oracle::pos(p->end_point[2].end.position);
  double to_blend = turn(arc.k, s, arc.end);
  if (to_blend < 0) to_blend += 2 * kPiD;
  EXPECT_GT(to_blend, kPiD);  // the blend point comes after the via point
  arc.sweep = 2 * kPiD + to_blend;
  const Expect transition = line_seg(arc.end, oracle::pos(p->end_point[3].end.position));
  run_checked({line_seg(o, s), arc, transition, line_seg(transition.end, after)});
}

// A circle that turns the tool: the orientation follows the arc by slerp, both profiles end in
// the same period, on the target orientation.
TEST_F(CircleSegment, CircleWithRotation) {
  const V3 s{0.4, 0.0, 0.3}, v{0.45, 0.05, 0.3}, e{0.5, 0.0, 0.3};
  for (const double half : {0.05, 0.6}) {  // the arc decides, then the rotation decides
    SCOPED_TRACE(half);
    queue_point_t t = circle_to(v, e);
    t.pose_end.quaternion[0] = static_cast<float>(std::cos(half));
    t.pose_end.quaternion[3] = static_cast<float>(std::sin(half));
    ASSERT_EQ(plan(s, {t}), 0);
    run_checked({arc_seg(s, v, e)});
  }
}

// Three collinear points have no circle: pre-planning refuses the plan with status 2 and
// leaves it cleared, so the per-cycle planner ends at once.
TEST_F(CircleSegment, CollinearCircleIsRefusedByPrePlanning) {
  const V3 s{0.4, 0.0, 0.3};
  const std::vector<std::vector<queue_point_t>> bad = {
      {circle_to({0.45, 0.0, 0.3}, {0.5, 0.0, 0.3})},
      {line_to({0.45, 0.05, 0.3}), circle_to({0.45, 0.1, 0.3}, {0.45, 0.2, 0.3})},
      {circle_to({0.45, 0.05, 0.3}, s)},  // the end on the start: not a circle
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan(s, bad[i]), 2);
    EXPECT_EQ(p->end_point_count, 0);
    EXPECT_EQ(p->point_number, 0);
    EXPECT_EQ(plan_period(m, *p, nullptr).status, 2);
  }
  // A circle as the start point and a non-finite end pose are refusals of their own.
  queue.clear();
  queue_point_t start = circle_to({0.45, 0.05, 0.3}, {0.5, 0, 0.3});
  queue.enqueue(&start);
  EXPECT_EQ(pre_plan(m, queue, *p).status, 1);
  queue_point_t nan_end = circle_to({0.45, 0.05, 0.3}, {0.5, 0, 0.3});
  nan_end.pose_end.position[2] = std::nanf("");
  EXPECT_EQ(plan(s, {nan_end}), 1);
  EXPECT_EQ(p->end_point_count, 0);
}

// Through the exports: a circle record that cannot be built (here made so through the plan
// accessor, as no pre-planned record can be) gives error 2 with the segment's start set-point,
// period after period, without advancing; the next pre-planning clears it.
TEST(CircleExports, ErrorTwoStaysUntilTheNextPrePlanning) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
  ASSERT_EQ(initialize_trajectory(), 1);
  libalgo_set_global_real_time_speed(1.0f);
  const V3 s{0.4, 0.0, 0.3}, b{0.45, 0.0, 0.3};
  auto queue_plan = [&] {
    libalgo_clear_queue_point();
    ASSERT_EQ(libalgo_add_queue_point(line_to(s)), 1);
    ASSERT_EQ(libalgo_add_queue_point(line_to(b)), 1);
    ASSERT_EQ(libalgo_add_queue_point(circle_to({0.5, 0.05, 0.3}, {0.55, 0.0, 0.3})), 1);
    ASSERT_EQ(Trajectory_Pre_Planning().status, 0);
  };
  struct Fault {
    const char* name;
    void (*make)(circle_record_t&);
  };
  const Fault faults[] = {{"status 2", [](circle_record_t& c) { c.status = 2; }},
                          {"zero radius", [](circle_record_t& c) { c.radius = 0.0f; }},
                          {"NaN radius", [](circle_record_t& c) { c.radius = std::nanf(""); }}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    queue_plan();
    f.make(libalgo_get_trajectory_data()->circle[1]);
    trajectory_plan_cmd_t c{};
    int n = 0;
    while (c.status != 1 && n < 100000) c = Trajectory_Planning(nullptr), ++n;
    ASSERT_EQ(c.status, 1);  // the line ended on b
    for (int k = 0; k < 50; ++k) {
      c = Trajectory_Planning(nullptr);
      ASSERT_EQ(c.error, 2);
      ASSERT_EQ(c.status, 0);
      ASSERT_EQ(c.point_number, 2);
      ASSERT_EQ(c.segment_type, KA_SEGMENT_CIRCLE);
      for (int i = 0; i < 3; ++i) ASSERT_FLOAT_EQ(c.pose.position[i], static_cast<float>(b[i]));
      ASSERT_EQ(c.line_speed, 0.0f);
    }
    EXPECT_EQ(libalgo_get_trajectory_point_number(), 2);
    // A new plan runs clean to its end.
    queue_plan();
    n = 0;
    do {
      c = Trajectory_Planning(nullptr);
      ASSERT_EQ(c.error, 0);
    } while (c.status != 2 && ++n < 100000);
    EXPECT_EQ(c.status, 2);
    EXPECT_NEAR(c.pose.position[0], 0.55, 1e-6);
  }
}

// A resumed circle (record status 3) keeps the arc acceleration it ran on instead of taking it
// from the plan again, but runs to the speed limit in force: a speed limit kept from its start
// (here a crawl) would hold it there. The mark is cleared when the segment ends.
TEST_F(CircleSegment, ResumedRecordKeepsItsArcAcceleration) {
  const V3 s{0.4, 0.0, 0.3}, v{0.45, 0.05, 0.3}, e{0.5, 0.0, 0.3};
  ASSERT_EQ(plan(s, {circle_to(v, e), line_to({0.5, -0.05, 0.3})}), 0);
  const float r = p->circle[0].radius;
  const double period = control_period(m);
  p->circle[0].status = 3;
  p->circle_v_max = 1e-6f * p->v_line[0] / r;
  p->circle_a_max = 0.5f * p->acc_line[0] / r;
  const double half_step = 0.5 * p->acc_line[0] * period;
  float top = 0, before = 0;
  double worst_step = 0;
  trajectory_plan_cmd_t c{};
  for (int n = 0; n < 100000 && c.status == 0; ++n) {
    c = plan_period(m, *p, nullptr);
    top = std::max(top, c.line_speed);
    if (c.status == 0) worst_step = std::max(worst_step, std::fabs(double(c.line_speed) - before));
    before = c.line_speed;
  }
  ASSERT_EQ(c.status, 1);
  EXPECT_NEAR(top, p->v_line[0], 1e-3);
  EXPECT_LE(worst_step, half_step * 1.02);
  EXPECT_GE(worst_step, half_step * 0.9);
  EXPECT_EQ(p->circle[0].status, 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.pose.position[i], e[i], 1e-6);
}

// A spline after a closed circle: its first segment is planned as a line, which starts where
// the circle started (the circle closes when it is measured, after the spline pass), and the
// rest of the points form a run from its end.
TEST_F(CircleSegment, SplineAfterAClosedCircle) {
  const V3 a{0.35, 0.0, 0.3}, s{0.4, 0.0, 0.3}, p1{0.42, -0.05, 0.3}, p2{0.45, -0.06, 0.31},
      p3{0.48, -0.05, 0.3};
  auto spline_to = [](const V3& x) {
    queue_point_t q = line_to(x);
    q.move_type = KA_MOVE_SPLINE;
    return q;
  };
  queue.clear();
  std::vector<queue_point_t> pts = {
      line_to(a),    line_to(s),    circle_to({0.45, 0.05, 0.3}, {0.5, 0.0, 0.3}, 1),
      spline_to(p1), spline_to(p2), spline_to(p3)};
  for (const queue_point_t& q : pts) ASSERT_EQ(queue.enqueue(&q), 1);
  const pre_planning_result_t r = pre_plan(m, queue, *p);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.spline_as_line_last, 3);
  EXPECT_EQ(p->segment_type[2], KA_SEGMENT_LINE);
  EXPECT_EQ(p->segment_type[3], KA_SEGMENT_SPLINE);
  EXPECT_EQ(p->spline_run_start[3], 3);
  EXPECT_EQ(p->spline_run_points[3], 3);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p->end_point[2].end.position[i], float(s[i]));
  EXPECT_NEAR(p->length[2], norm(sub(p1, s)), 1e-6);
  // The run: the line leaves from the circle's start and the trajectory ends on the last point.
  trajectory_plan_cmd_t c{};
  int on_line = 0;
  for (int n = 0; n < 200000 && c.status != 2; ++n) {
    c = plan_period(m, *p, nullptr);
    ASSERT_EQ(c.error, 0);
    if (c.point_number == 3) {
      ASSERT_LT(oracle::off_segment(s, p1, oracle::pos(c.pose.position)), 2e-5) << n;
      ++on_line;
    }
  }
  ASSERT_EQ(c.status, 2);
  EXPECT_GT(on_line, 50);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.pose.position[i], p3[i], 1e-6);
}

// A circle cut in the middle, by a resume from rest and by lowering and raising the ratio in
// force: the set-points stay on the test's circle and keep going forward, speeds and speed
// steps stay within the limits at the ratio in force (no jump at the cut), a resumed record
// keeps its arc limits until the segment ends, and the segment ends on its target.
TEST_F(CircleSegment, CutsInTheMiddleOfACircle) {
  const V3 s{0.4, 0.0, 0.3}, v{0.5, 0.1, 0.3}, e{0.6, 0.0, 0.3};
  const Circle k = circumcircle(s, v, e);
  const double period = m.param.control_period, vmax = m.param.tcp.lin_vel_max,
               amax = m.param.tcp.lin_acc_max;
  enum class Cut { resume, lower, lower_then_raise };
  for (const Cut cut : {Cut::resume, Cut::lower, Cut::lower_then_raise}) {
    SCOPED_TRACE(static_cast<int>(cut));
    queue_point_t t = circle_to(v, e);
    t.pose_end.quaternion[0] = static_cast<float>(std::cos(0.05));
    t.pose_end.quaternion[3] = static_cast<float>(std::sin(0.05));
    ASSERT_EQ(plan(s, {t, line_to({0.6, -0.05, 0.3})}), 0);
    V3 last = s;
    double last_v = 0, swept = 0, ratio = 1.0;
    trajectory_plan_cmd_t c{};
    int n = 0;
    bool cut_done = false, raised = false;
    for (; n < 100000 && !(c.status == 1 && c.point_number == 1); ++n) {
      if (n == 300 && !cut_done) {
        cut_done = true;
        if (cut == Cut::resume) {
          resume(*p, c);  // the arm stood still at the last set-point
          EXPECT_EQ(p->circle[0].status, 3);
          last_v = 0;
        } else {
          trajectory_speed().set_safety(0.4f);
          ratio = 0.4;
        }
      }
      if (cut == Cut::lower_then_raise && n == 600 && !raised) {
        raised = true;
        trajectory_speed().set_safety(1.0f);
      }
      c = plan_period(m, *p, nullptr);
      ASSERT_EQ(c.error, 0);
      const V3 here = oracle::pos(c.pose.position);
      ASSERT_NEAR(norm(sub(here, k.c)), k.r, 4e-6) << n;
      ASSERT_NEAR(dot(sub(here, k.c), k.n), 0.0, 4e-6) << n;
      const double d = turn(k, last, here);
      ASSERT_GE(d, -1e-6) << n;
      swept += d;
      const double speed = norm(sub(here, last)) / period;
      // A lowering brakes from the speed the arm has down to the lowered limit within the
      // acceleration limit; a raise speeds up again the same way.
      ASSERT_LE(speed, vmax *
                               (raised     ? 1.0
                                : cut_done ? std::max(ratio, last_v / vmax)
                                           : 1.0) *
                               1.001 +
                           2e-4)
          << n;
      ASSERT_LE(std::fabs(speed - last_v), amax * period * 1.01 + 2e-4) << n;
      if (cut == Cut::resume && cut_done && p->point_number == 1) {
        EXPECT_EQ(p->circle[0].status, 3);
      }
      // Well after the lowering the arc runs at the lowered limit.
      if (cut != Cut::resume && n == 590) {
        EXPECT_NEAR(speed, 0.4 * vmax, 2e-3);
        EXPECT_NEAR(c.line_speed, 0.4 * vmax, 2e-3);
      }
      last = here, last_v = speed;
    }
    ASSERT_EQ(c.status, 1);
    EXPECT_GT(n, 320);
    EXPECT_EQ(p->circle[0].status, 0);
    EXPECT_NEAR(swept, k.sweep, 1e-4);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.pose.position[i], e[i], 1e-6);
    trajectory_speed().set_user(1.0f);
  }
}

// A plan made at a fifth of the speed limits whose user ratio is raised to 1 while its first line
// runs: the raise speeds up the rest of the plan, but a 1 cm half circle no faster than its
// curvature allows (v^2 / r within 0.6 of the acceleration limit), and the velocity vector
// never changes by more than one period's acceleration.
TEST_F(CircleSegment, ARaiseKeepsACircleWithinItsCurvatureCap) {
  const double r = 0.01, period = m.param.control_period, amax = m.param.tcp.lin_acc_max;
  const V3 s{0.4, 0.0, 0.3}, a{0.5, 0.0, 0.3}, v{0.5 + r, r, 0.3}, e{0.5, 2 * r, 0.3};
  libalgo_set_global_real_time_speed(0.2f);
  ASSERT_EQ(plan(s, {line_to(a), circle_to(v, e), line_to({0.4, 2 * r, 0.3})}), 0);
  const Circle k = circumcircle(a, v, e);
  const double cap = std::sqrt(0.6 * amax * k.r);
  ASSERT_GT(m.param.tcp.lin_vel_max, 2 * cap);  // the raise would take it well past the cap
  V3 last = s, last_step{};
  double fastest_on_arc = 0;
  trajectory_plan_cmd_t c{};
  int n = 0;
  for (; n < 100000 && c.status != 2; ++n) {
    if (n == 20) libalgo_set_global_real_time_speed(1.0f);
    c = plan_period(m, *p, nullptr);
    ASSERT_EQ(c.error, 0);
    const V3 here = oracle::pos(c.pose.position), step = sub(here, last);
    ASSERT_LE(norm(sub(step, last_step)) / period, amax * period * 1.01 + 2e-4) << n;
    if (c.segment_type == KA_SEGMENT_CIRCLE) {
      ASSERT_NEAR(norm(sub(here, k.c)), k.r, 4e-6) << n;
      fastest_on_arc = std::max(fastest_on_arc, norm(step) / period);
    }
    last = here, last_step = step;
  }
  ASSERT_EQ(c.status, 2);
  EXPECT_LE(fastest_on_arc, cap * 1.001 + 2e-4);
  EXPECT_GT(fastest_on_arc, 0.2 * m.param.tcp.lin_vel_max * 1.2);  // the raise took hold
}

// The linear look-ahead measures circles in metres: swept angle times radius, arc blends by
// their arc factor; measuring a closed circle a second time changes nothing.
TEST_F(CircleSegment, LengthsInMetresAndRepeatedMeasuring) {
  const V3 s{0.4, 0.0, 0.3};
  // R 0.01 m, a quarter turn.
  ASSERT_EQ(plan(s, {circle_to({0.41 - 0.01 * std::sqrt(0.5), 0.01 * std::sqrt(0.5), 0.3},
                               {0.41, 0.01, 0.3}),
                     line_to({0.45, 0.01, 0.3}), circle_to({0.47, 0.03, 0.3}, {0.49, 0.01, 0.3}, 1),
                     line_to({0.49, -0.05, 0.3})}),
            0);
  float metres[KA_PLAN_SEGMENTS];
  path_lengths(*p, metres);
  EXPECT_NEAR(p->length[0], kPiD / 2, 1e-5);
  EXPECT_NEAR(metres[0], 0.01 * kPiD / 2, 1e-7);
  EXPECT_FLOAT_EQ(metres[1], p->length[1]);
  EXPECT_NEAR(metres[2], 0.02 * 2 * kPiD, 1e-6);
  // The closed circle ends at its start, and the line after it starts there.
  EXPECT_FLOAT_EQ(p->end_point[3].end.position[0], 0.45f);
  EXPECT_NEAR(p->length[3], std::hypot(0.04, 0.06), 1e-6);
  const circle_record_t before = p->circle[2];
  const float length = p->length[2];
  EXPECT_EQ(measure_circle(*p, 2, nullptr, nullptr), 0);
  EXPECT_EQ(length_circle(point3_t{0.45f, 0.01f, 0.3f}, p.get(), 2, nullptr, nullptr), 0);
  EXPECT_EQ(std::memcmp(&before, &p->circle[2], sizeof before), 0);
  EXPECT_EQ(p->length[2], length);
  // An arc blend by its factor.
  p->segment_type[1] = KA_SEGMENT_ARC_BLEND;
  p->arc_factor[1] = 0.25f;
  path_lengths(*p, metres);
  EXPECT_FLOAT_EQ(metres[1], 0.25f * p->length[1]);
}

// The circle-side clamps of the blend geometry: a chord longer than the diameter is half a
// turn, not NaN; the orientation share of a closed circle stays within [0, 1].
TEST(CircleBlendClamps, ChordAngleAndArcShare) {
  EXPECT_NEAR(chord_angle(0.1f, 0.1f), kPiD / 3, 1e-6);
  EXPECT_NEAR(chord_angle(0.2f, 0.1f), kPiD, 1e-6);
  EXPECT_NEAR(chord_angle(0.3f, 0.1f), kPiD, 1e-6);
  EXPECT_EQ(chord_angle(0.1f, 0.0f), 0.0f);
  EXPECT_EQ(chord_angle(std::nanf(""), 0.1f), 0.0f);
  EXPECT_FLOAT_EQ(arc_share(1.0f, 2.0f), 0.5f);
  EXPECT_FLOAT_EQ(arc_share(6.0f, 2.0f), 1.0f);  // a closed circle beyond its total
  EXPECT_FLOAT_EQ(arc_share(-1.0f, 2.0f), 0.0f);
  EXPECT_FLOAT_EQ(arc_share(1.0f, 0.0f), 0.0f);
}

}  // namespace
}  // namespace ka::plan
