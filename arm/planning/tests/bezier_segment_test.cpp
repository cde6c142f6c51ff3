// Bezier transition segments (kind 18) of the per-cycle planner on plan records written here:
// a transition from one segment's end to the next one's start, then a line. Every set-point of
// the transition on the cubic evaluated here by de Casteljau from control points derived here
// (handles of a third of the chord along the boundary directions), the transition walked by
// arc length at its profile's speed, its first and last steps along the boundary directions,
// speeds and steps within the limits and each segment ending on its target (the shared
// oracle); a transition without length, and one that exported helper calls cannot bend; blended
// corners planned from the queue running on their transitions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "curve_oracle.hpp"
#include "ka_bezier.h"
#include "ka_safety_modes.h"
#include "plan.hpp"
#include "queue.hpp"
#include "segments.hpp"
#include "support/dh_oracle.hpp"

namespace ka::plan {
namespace {

using oracle::dist;
using oracle::norm;
using oracle::pos;
using oracle::SampledCurve;
using oracle::sub;
using oracle::V3;

V3 casteljau(const std::array<V3, 4>& c, double u) {
  std::array<V3, 4> a = c;
  for (int r = 1; r < 4; ++r)
    for (int i = 0; i < 4 - r; ++i)
      for (int k = 0; k < 3; ++k) a[i][k] = (1 - u) * a[i][k] + u * a[i + 1][k];
  return a[0];
}

// Handles along the boundary directions, a third (0.33) of the chord long; on the end point
// itself for a zero direction.
std::array<V3, 4> controls(const V3& a, const V3& d0, const V3& b, const V3& d1) {
  const double l = 0.33 * dist(a, b);
  std::array<V3, 4> c{a, a, b, b};
  for (int k = 0; k < 3; ++k) {
    if (norm(d0) > 0) c[1][k] += l * d0[k] / norm(d0);
    if (norm(d1) > 0) c[2][k] -= l * d1[k] / norm(d1);
  }
  return c;
}

struct Transition {
  const char* name;
  V3 a, b, c;     // transition from a to b, then a line to c
  V3 d0, d1;      // boundary directions at a and b
  double turn;    // rotation about z over the transition (the slerp half-angle), rad
  double factor;  // share of the linear and angular speed limits
  float v_end;    // junction speed at b, m/s
};

void set_pose(pose_t& p, const V3& x, double turn) {
  for (int i = 0; i < 3; ++i) p.position[i] = static_cast<float>(x[i]);
  p.quaternion[0] = static_cast<float>(std::cos(turn));
  p.quaternion[3] = static_cast<float>(std::sin(turn));
  set_euler(p);
}

// A joint move's direction at the start, a line's at the end, passing into the line at speed.
const Transition kJointIntoLine{"joint move into a line",
                                {0.40, 0.00, 0.30},
                                {0.45, 0.03, 0.31},
                                {0.50, 0.03, 0.31},
                                {0.2, 1.0, 0.3},
                                {1.0, 0.0, 0.0},
                                0.1,
                                1.0,
                                0.1f};

class BezierSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
    libalgo_set_global_real_time_speed(1.0f);
  }

  // The plan record pre-planning would leave for this transition and the line after it.
  void fill(const Transition& t, trajectory_plan_t& p) {
    p = trajectory_plan_t{};
    const tcp_config_t& tcp = m.param.tcp;
    p.end_point_count = 3;
    p.point_number = 1;
    set_pose(p.end_point[0].end, t.a, 0.0);
    set_pose(p.end_point[1].end, t.b, t.turn);
    set_pose(p.end_point[2].end, t.c, t.turn);
    p.segment_type[0] = KA_SEGMENT_BEZIER;
    p.segment_type[1] = KA_SEGMENT_LINE;
    for (int i = 0; i < 3; ++i) {
      p.bezier[0].position[i] = static_cast<float>(t.d0[i]);
      p.bezier[1].position[i] = static_cast<float>(t.d1[i]);
    }
    const std::array<V3, 4> c = controls(t.a, t.d0, t.b, t.d1);
    p.length[0] =
        static_cast<float>(SampledCurve([c](double u) { return casteljau(c, u); }).length());
    p.length[1] = static_cast<float>(dist(t.b, t.c));
    p.angle[0] = static_cast<float>(std::fabs(t.turn));
    const float f[2] = {static_cast<float>(t.factor), 1.0f};
    for (int s = 0; s < 2; ++s) {
      p.speed_ratio[s] = p.part_speed[s] = f[s];
      p.acc_ratio[s] = 1.0f;
      p.v_line[s] = tcp.lin_vel_max * f[s];
      p.v_angle[s] = tcp.ang_vel_max * f[s];
      p.acc_line[s] = tcp.lin_acc_max;
      p.acc_angle[s] = tcp.ang_acc_max;
    }
    p.v_end[1] = t.v_end;
  }

  kin::Model m;
  std::unique_ptr<trajectory_plan_t> p = std::make_unique<trajectory_plan_t>();
};

TEST_F(BezierSegments, TransitionsFollowTheirCubicByArcLength) {
  // clang-format off
  const std::vector<Transition> cases = {
      kJointIntoLine,
      // name                          a                    b                     c
      //   d0                  d1                  turn   factor v_end
      {"line into a joint move",      {0.40, 0.00, 0.30}, {0.43, -0.05, 0.35}, {0.40, -0.08, 0.35},
         {1.0, 0.5, 0.0},    {-0.5, -0.4, 0.8},  -0.15, 0.7,   0.0f},
      {"zero end direction",          {0.40, 0.00, 0.30}, {0.46, 0.00, 0.30},  {0.50, 0.00, 0.30},
         {0.0, 1.0, 0.0},    {0.0, 0.0, 0.0},    0.0,   1.0,   0.0f},
      {"short chord at half speed",   {0.40, 0.00, 0.30}, {0.41, 0.017, 0.30}, {0.41, 0.05, 0.30},
         {1.0, 0.0, 0.0},    {0.0, 1.0, 0.0},    0.0,   0.5,   0.05f},
  };
  // clang-format on
  for (const Transition& t : cases) {
    SCOPED_TRACE(t.name);
    fill(t, *p);
    const auto before = std::make_unique<trajectory_plan_t>(*p);
    const std::array<V3, 4> c = controls(t.a, t.d0, t.b, t.d1);
    const SampledCurve curve([c](double u) { return casteljau(c, u); });
    oracle::Options o;
    // Limits set by hand, not capped by pre-planning for the curve's bend: the geometry and the
    // speeds along the path are what these plans check (pre-planned ones below are checked for
    // the velocity vector too).
    o.check_vector = false;
    o.membership.push_back({KA_SEGMENT_BEZIER, [&](const trajectory_plan_t&, int, const V3& x) {
                              double d = 0;
                              curve.nearest(x, 0.0, 1.0, &d);
                              return d;
                            }});
    const oracle::Stream st = oracle::record(m, *p, {});
    ASSERT_TRUE(oracle::check_stream(m, *before, st, o));
    // The transition's periods: walked forward by arc length, at the speed its profile reports.
    const double period = m.param.control_period;
    V3 last = t.a;
    double u_last = 0;
    std::vector<V3> xs;
    for (const oracle::Period& r : st.periods) {
      if (r.segment != 1) break;
      const V3 x = pos(r.cmd.pose.position);
      double d = 0;
      const double u = curve.nearest(x, u_last - 1e-3, u_last + 0.1, &d);
      EXPECT_GE(u, u_last - 1e-5);
      const double v = dist(x, last) / period;
      EXPECT_NEAR(v, r.cmd.line_speed, m.param.tcp.lin_acc_max * period + 2e-3);
      xs.push_back(x);
      last = x, u_last = u;
    }
    ASSERT_GT(xs.size(), 20u);
    // Tangent to the boundary directions at both ends: the chord from an end to the first
    // set-point a tenth of a millimetre away from it.
    auto along = [](const V3& from, const V3& to, const V3& dir) {
      const V3 step = sub(to, from);
      return oracle::dot(step, dir) / (norm(step) * norm(dir));
    };
    size_t i = 0, j = xs.size() - 1;
    while (i + 1 < xs.size() && dist(xs[i], t.a) < 1e-4) ++i;
    while (j > 0 && dist(xs[j], t.b) < 1e-4) --j;
    EXPECT_GT(along(t.a, xs[i], t.d0), 0.9999);
    if (norm(t.d1) > 0) {
      EXPECT_GT(along(xs[j], t.b, t.d1), 0.9999);
    }
  }
}

// Without length (the blend's two ends coincide) the transition only turns: the position stays
// on the end point while the orientation runs its profile to the target.
TEST_F(BezierSegments, ATransitionWithoutLengthOnlyTurns) {
  const Transition t{"turn only",
                     {0.4, 0.0, 0.3},
                     {0.4, 0.0, 0.3},
                     {0.45, 0.0, 0.3},
                     {1, 0, 0},
                     {0, 1, 0},
                     0.2,
                     1.0,
                     0.0f};
  fill(t, *p);
  ASSERT_LT(p->length[0], kTiny);
  const auto before = std::make_unique<trajectory_plan_t>(*p);
  oracle::Options o;
  o.membership.push_back({KA_SEGMENT_BEZIER, [&](const trajectory_plan_t&, int, const V3& x) {
                            return dist(x, t.a);
                          }});
  const oracle::Stream st = oracle::record(m, *p, {});
  ASSERT_TRUE(oracle::check_stream(m, *before, st, o));
  EXPECT_GT(st.periods.size(), 50u);
}

// The handles are process-wide; a host calling the exported Bezier helpers between periods
// does not bend a running transition: the stream is the same, set-point for set-point.
TEST_F(BezierSegments, ExportedHelperCallsBetweenPeriodsDoNotBendIt) {
  const Transition& t = kJointIntoLine;
  fill(t, *p);
  const oracle::Stream plain = oracle::record(m, *p, {});
  fill(t, *p);
  size_t n = 0;
  for (; n < plain.periods.size(); ++n) {
    const trajectory_plan_cmd_t c = plan_period(m, *p, nullptr);
    calculateControlPoint_position(point3_t{1, 1, 1}, point3_t{0, 0, 1}, point3_t{-1, 2, 0},
                                   point3_t{1, 0, 0});
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(c.pose.position[i], plain.periods[n].cmd.pose.position[i]) << n;
    if (c.status == 2) break;
  }
  EXPECT_EQ(n + 1, plain.periods.size());
}

// ---- corners blended from the queue -----------------------------------------------------------

V3 add(const V3& a, const V3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
V3 scale(double k, const V3& a) {
  return {k * a[0], k * a[1], k * a[2]};
}
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The point a turn of delta beyond x on the circle from a through v to e, in its sense of
// travel (circumcentre in barycentric form, Rodrigues' rotation about the plane's normal).
V3 along_circle(const V3& a, const V3& v, const V3& e, const V3& x, double delta) {
  const V3 ab = sub(v, a), ac = sub(e, a), n = cross(ab, ac);
  const V3 o =
      add(a, scale(1.0 / (2.0 * oracle::dot(n, n)), add(scale(oracle::dot(ac, ac), cross(n, ab)),
                                                        scale(oracle::dot(ab, ab), cross(ac, n)))));
  const V3 k = scale(1.0 / norm(n), n), r = sub(x, o);
  const V3 turned = add(add(scale(std::cos(delta), r), scale(std::sin(delta), cross(k, r))),
                        scale(oracle::dot(k, r) * (1 - std::cos(delta)), k));
  return add(o, turned);
}

queue_point_t target(int kind, const V3& x, float blend = 0.0f) {
  queue_point_t t{};
  t.move_type = kind;
  for (int i = 0; i < 3; ++i) t.pose.position[i] = static_cast<float>(x[i]);
  t.pose.quaternion[0] = t.pose_end.quaternion[0] = 1.0f;
  t.blend_ratio = blend;
  t.speed_ratio = t.acc_ratio = 1.0f;
  return t;
}
queue_point_t circle_to(const V3& via, const V3& e, float blend = 0.0f) {
  queue_point_t q = target(KA_MOVE_CIRCLE, via, blend);
  for (int i = 0; i < 3; ++i) q.pose_end.position[i] = static_cast<float>(e[i]);
  return q;
}

// Planned from the queue, every pair of the blend table that makes a transition: the corner is
// passed on a cubic whose handles follow the neighbours' directions, derived here: a line's
// chord, a joint move's tool direction (a DH chain of the test's own), and for a circle its
// tangent at the junction; every set-point of the plan within the limits, and on the same cubic
// through ratio changes and resumes.
TEST_F(BezierSegments, BlendedCornersRunOnTheirTransitions) {
  const int32_t off[3] = {0, 0, 0};
  set_safety_enable_mode(off);
  PointQueue queue;
  ASSERT_EQ(queue.create(KA_QUEUE_SLOTS), 1);
  const kin_oracle::Dh dh = kin_oracle::dh_of(LIBALGO_MODEL_TARSA, 0);
  auto tcp = [&](const float* q, const float* dq, double e) {
    double d[7] = {};
    for (int j = 0; j < 6; ++j) d[j] = q[j] + (dq != nullptr ? e * dq[j] : 0.0);
    const kin_oracle::Mat4 f = kin_oracle::flange(dh, d);
    return V3{f(0, 3), f(1, 3), f(2, 3)};
  };
  auto joint_to = [](std::array<float, 6> j, float blend = 0.0f) {
    queue_point_t t = target(KA_MOVE_JOINT, {0, 0, 0}, blend);
    std::copy(j.begin(), j.end(), t.joint);
    return t;
  };
  queue_point_t start = joint_to({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f});
  start.pose = kin::forward_kinematics(m, start.joint);
  const V3 o = pos(start.pose.position), up{0, 0, 0.1};
  const std::array<float, 6> qa{0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f},
      qb{0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f};
  const V3 ta = tcp(qa.data(), nullptr, 0), tb = tcp(qb.data(), nullptr, 0);
  // Corners whose own joints put the tool on them, so a joint side can be blended.
  queue_point_t line_at_a = target(KA_MOVE_LINE, ta, 0.6f);
  std::copy(qa.begin(), qa.end(), line_at_a.joint);
  queue_point_t circle_at_b = circle_to(add(scale(0.5, add(ta, tb)), {0, 0, 0.03}), tb, 0.5f);
  std::copy(qb.begin(), qb.end(), circle_at_b.joint);
  struct Case {
    const char* name;
    std::vector<queue_point_t> targets;
  };
  const std::vector<Case> cases = {
      {"line into a joint move",
       {target(KA_MOVE_LINE, add(ta, {-0.06, 0.0, 0.06})), line_at_a, joint_to(qb)}},
      {"joint move into a line",
       {joint_to(qa), joint_to(qb, 0.5f), target(KA_MOVE_LINE, add(tb, {0, 0, 0.15}))}},
      {"joint move into a circle",
       {joint_to(qb), joint_to(qa, 0.5f),
        circle_to(add(ta, {0.05, 0.05, 0}), add(ta, {0.1, 0, 0}))}},
      {"line into a circle",
       {target(KA_MOVE_LINE, add(o, up)), target(KA_MOVE_LINE, add(o, {0, 0.12, 0.1}), 0.5f),
        circle_to(add(o, {0.05, 0.17, 0.1}), add(o, {0.1, 0.12, 0.1}))}},
      {"circle into a line",
       {target(KA_MOVE_LINE, add(o, up)),
        circle_to(add(o, {0.05, 0.05, 0.1}), add(o, {0.1, 0, 0.1}), 0.5f),
        target(KA_MOVE_LINE, add(o, {0.1, -0.1, 0.12}))}},
      {"circle into a circle",
       {target(KA_MOVE_LINE, add(o, up)),
        circle_to(add(o, {0.05, 0.05, 0.1}), add(o, {0.1, 0, 0.1}), 0.5f),
        circle_to(add(o, {0.15, 0, 0.15}), add(o, {0.2, 0, 0.1}))}},
      {"circle into a joint move", {target(KA_MOVE_LINE, add(ta, up)), circle_at_b, joint_to(qa)}},
  };
  // A circle's direction at its ends is its tangent: a rotation by a vanishing angle.
  constexpr double kStep = 1e-6;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    queue.clear();
    ASSERT_EQ(queue.enqueue(&start), 1);
    for (const queue_point_t& q : k.targets) ASSERT_EQ(queue.enqueue(&q), 1);
    ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
    ASSERT_EQ(p->end_point_count, 5);
    ASSERT_EQ(p->segment_type[2], KA_SEGMENT_BEZIER);
    const trajectory_plan_t& pl = *p;
    auto e = [&](int i) { return pos(pl.end_point[i].end.position); };
    auto via = [&](int i) { return pos(pl.end_point[i].via.position); };
    // The incoming segment 1 at its end E2, the outgoing segment 3 at its start E3.
    auto direction = [&](int seg, bool at_end) {
      const int32_t kind = pl.segment_type[seg];
      const V3 a = e(seg), b = e(seg + 1);
      if (kind == KA_SEGMENT_LINE) return sub(b, a);
      if (kind == KA_SEGMENT_CIRCLE) {
        const V3 x = at_end ? b : a;
        return sub(along_circle(a, via(seg), b, x, kStep), x);
      }
      float dq[7] = {};
      for (int j = 0; j < 6; ++j) dq[j] = pl.joint_end[seg + 1][j] - pl.joint_end[seg][j];
      const float* q = pl.joint_end[at_end ? seg + 1 : seg];
      return sub(tcp(q, dq, 1e-6), tcp(q, dq, -1e-6));
    };
    const V3 d0 = direction(1, true), d1 = direction(3, false);
    // A real corner: the handles point well apart.
    EXPECT_LT(oracle::dot(d0, d1) / (norm(d0) * norm(d1)), std::cos(0.3));
    const std::array<V3, 4> cp = controls(e(2), d0, e(3), d1);
    const SampledCurve curve([cp](double u) { return casteljau(cp, u); });
    const auto before = std::make_unique<trajectory_plan_t>(*p);
    oracle::Options o;
    double u_last = 0;  // the transition's set-points come in order along it
    o.membership.push_back({KA_SEGMENT_BEZIER, [&](const trajectory_plan_t&, int, const V3& x) {
                              double d = 0;
                              u_last = curve.nearest(x, u_last - 0.01, u_last + 0.1, &d);
                              return d;
                            }});
    std::array<float, 8> q0{};
    std::copy(start.joint, start.joint + 6, q0.begin());
    const oracle::Stream st = oracle::record(m, *p, q0);
    EXPECT_TRUE(oracle::check_stream(m, *before, st, o));

    // Again under a storm of ratio changes and of stops with resumes: a cut transition keeps its
    // cubic, so every set-point of it stays on the same curve, and the plan ends on its target.
    queue.clear();
    ASSERT_EQ(queue.enqueue(&start), 1);
    for (const queue_point_t& q : k.targets) ASSERT_EQ(queue.enqueue(&q), 1);
    ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
    const float ratios[3] = {0.5f, 1.0f, 0.3f};
    trajectory_plan_cmd_t last{};
    double u = 0;
    int on_curve = 0;
    for (int n = 0; n < 400000 && last.status != 2; ++n) {
      if (n > 0 && n % 89 == 0) {
        resume(*p, last);
      } else if (n > 0 && n % 37 == 0) {
        trajectory_speed().set_safety(ratios[(n / 37) % 3]);
      }
      last = plan_period(m, *p, q0.data());
      if (last.segment_type == KA_SEGMENT_JOINT) std::copy(last.joint, last.joint + 8, q0.begin());
      if (last.segment_type == KA_SEGMENT_BEZIER) {
        double d = 0;
        const double was = u;
        u = curve.nearest(pos(last.pose.position), u - 0.01, u + 0.1, &d);
        ASSERT_LT(d, 2e-5) << "period " << n;
        // Never back along it by more than the set-points' rounding.
        ASSERT_LT((was - u) * curve.speed(u), 1e-6) << "period " << n;
        ++on_curve;
      }
    }
    trajectory_speed().set_safety(1.0f);
    ASSERT_EQ(last.status, 2);
    EXPECT_GT(on_curve, 20);
    EXPECT_LT(dist(pos(last.pose.position), pos(before->end_point[4].end.position)), 1e-6);
  }
}

// An S of two 2 cm circles blended at the largest ratio: the transition between them bends far
// more sharply than either circle. Its speed limit is what its sharpest bend allows (v^2 / R
// within 0.6 of the acceleration limit, R the smallest radius of curvature of the cubic, found
// here from second differences of de Casteljau points), 0.8 of the acceleration is left along
// it, and the stream keeps the velocity vector within one period's acceleration.
TEST_F(BezierSegments, ATransitionRunsNoFasterThanItsSharpestBendAllows) {
  PointQueue queue;
  ASSERT_EQ(queue.create(KA_QUEUE_SLOTS), 1);
  const V3 a{0.5, 0.0, 0.3}, v1{0.52, 0.02, 0.3}, e1{0.54, 0.0, 0.3}, v2{0.56, -0.02, 0.3},
      e2{0.58, 0.0, 0.3};
  const queue_point_t start = target(KA_MOVE_LINE, {0.45, 0.0, 0.3});
  const std::vector<queue_point_t> targets = {target(KA_MOVE_LINE, a), circle_to(v1, e1, 1.0f),
                                              circle_to(v2, e2)};
  ASSERT_EQ(queue.enqueue(&start), 1);
  for (const queue_point_t& q : targets) ASSERT_EQ(queue.enqueue(&q), 1);
  ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
  ASSERT_EQ(p->segment_type[2], KA_SEGMENT_BEZIER);
  auto e = [&](int k) { return pos(p->end_point[k].end.position); };
  // The circles' tangents at the transition's ends, by a vanishing rotation about their normals.
  const V3 d0 = sub(along_circle(a, v1, e1, e(2), 1e-6), e(2)),
           d1 = sub(along_circle(e(3), pos(p->end_point[3].via.position), e2, e(3), 1e-6), e(3));
  const std::array<V3, 4> cp = controls(e(2), d0, e(3), d1);
  constexpr int kSteps = 20000;
  const double h = 1.0 / kSteps;
  double sharpest = std::numeric_limits<double>::infinity();
  for (int k = 1; k < kSteps; ++k) {
    const V3 x0 = casteljau(cp, (k - 1) * h), x1 = casteljau(cp, k * h),
             x2 = casteljau(cp, (k + 1) * h);
    const V3 d = {(x2[0] - x0[0]) / (2 * h), (x2[1] - x0[1]) / (2 * h), (x2[2] - x0[2]) / (2 * h)};
    const V3 dd = {(x2[0] - 2 * x1[0] + x0[0]) / (h * h), (x2[1] - 2 * x1[1] + x0[1]) / (h * h),
                   (x2[2] - 2 * x1[2] + x0[2]) / (h * h)};
    const V3 c{d[1] * dd[2] - d[2] * dd[1], d[2] * dd[0] - d[0] * dd[2],
               d[0] * dd[1] - d[1] * dd[0]};
    if (norm(c) > 0) sharpest = std::min(sharpest, std::pow(norm(d), 3) / norm(c));
  }
  const double amax = m.param.tcp.lin_acc_max, cap = std::sqrt(0.6 * amax * sharpest);
  ASSERT_LT(cap, 0.5 * m.param.tcp.lin_vel_max);  // the bend, not the speed limit, binds
  EXPECT_NEAR(p->v_line[2], cap, 0.01 * cap);
  EXPECT_NEAR(p->acc_line[2], 0.8 * amax, 1e-4 * amax);
  const auto before = std::make_unique<trajectory_plan_t>(*p);
  const oracle::Stream st = oracle::record(m, *p, {});
  EXPECT_TRUE(oracle::check_stream(m, *before, st));
}

}  // namespace
}  // namespace ka::plan
