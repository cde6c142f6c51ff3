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
#include <memory>
#include <vector>

#include "curve_oracle.hpp"
#include "ka_bezier.h"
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

// Planned from the queue: a line blended into a joint move and a joint move blended into a line
// pass their corners on a transition whose handles follow the line and the joint move's tool
// direction (a DH chain of the test's own), and every set-point of the plan keeps the limits.
TEST_F(BezierSegments, BlendedCornersRunOnTheirTransitions) {
  PointQueue queue;
  ASSERT_EQ(queue.create(KA_QUEUE_SLOTS), 1);
  const kin_oracle::Dh dh = kin_oracle::dh_of(LIBALGO_MODEL_TARSA, 0);
  auto tcp = [&](const float* q, const float* dq, double e) {
    double d[7] = {};
    for (int j = 0; j < 6; ++j) d[j] = q[j] + e * dq[j];
    const kin_oracle::Mat4 f = kin_oracle::flange(dh, d);
    return V3{f(0, 3), f(1, 3), f(2, 3)};
  };
  // The tool's direction when the joints leave q along dq.
  auto joint_direction = [&](const float* q, const float* dq) {
    return sub(tcp(q, dq, 1e-6), tcp(q, dq, -1e-6));
  };
  auto joint_target = [](std::array<float, 6> j, float blend) {
    queue_point_t t{};
    t.move_type = KA_MOVE_JOINT;
    for (int i = 0; i < 6; ++i) t.joint[i] = j[static_cast<size_t>(i)];
    t.pose.quaternion[0] = 1.0f;
    t.blend_ratio = blend;
    t.speed_ratio = t.acc_ratio = 1.0f;
    return t;
  };
  const float zero[7] = {};
  queue_point_t start = joint_target({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f}, 0.0f);
  start.pose = kin::forward_kinematics(m, start.joint);
  // Line into a joint move: the corner's joints put the tool on it.
  queue_point_t corner = joint_target({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}, 0.6f);
  const V3 c = tcp(corner.joint, zero, 0);
  corner.move_type = KA_MOVE_LINE;
  for (int i = 0; i < 3; ++i) corner.pose.position[i] = static_cast<float>(c[i]);
  queue_point_t half = corner;
  half.blend_ratio = 0.0f;
  // The line comes in from the side, across the joint move's direction.
  const V3 side{-0.06, 0.0, 0.06};
  for (int i = 0; i < 3; ++i) half.pose.position[i] = static_cast<float>(c[i] + side[i]);
  const queue_point_t last_joint = joint_target({0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f}, 0.0f);
  // Joint move into a line.
  const queue_point_t j1 = joint_target({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}, 0.0f);
  const queue_point_t j2 = joint_target({0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f}, 0.5f);
  queue_point_t up = corner;
  const V3 top = tcp(j2.joint, zero, 0);
  for (int i = 0; i < 3; ++i)
    up.pose.position[i] = static_cast<float>(top[i] + (i == 2 ? 0.15 : 0));
  up.blend_ratio = 0.0f;
  struct Case {
    const char* name;
    std::vector<queue_point_t> points;
  };
  const std::vector<Case> cases = {{"line into a joint move", {start, half, corner, last_joint}},
                                   {"joint move into a line", {start, j1, j2, up}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    queue.clear();
    for (const queue_point_t& q : k.points) ASSERT_EQ(queue.enqueue(&q), 1);
    ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
    ASSERT_EQ(p->end_point_count, 5);
    ASSERT_EQ(p->segment_type[2], KA_SEGMENT_BEZIER);
    const trajectory_plan_t& pl = *p;
    auto e = [&](int i) { return pos(pl.end_point[i].end.position); };
    float dq[7] = {};
    V3 d0, d1;
    if (pl.segment_type[1] == KA_SEGMENT_LINE) {
      d0 = sub(e(2), e(1));
      for (int j = 0; j < 6; ++j) dq[j] = pl.joint_end[4][j] - pl.joint_end[3][j];
      d1 = joint_direction(pl.joint_end[3], dq);
    } else {
      for (int j = 0; j < 6; ++j) dq[j] = pl.joint_end[2][j] - pl.joint_end[1][j];
      d0 = joint_direction(pl.joint_end[2], dq);
      d1 = sub(e(4), e(3));
    }
    // A real corner: the handles point well apart.
    EXPECT_LT(oracle::dot(d0, d1) / (norm(d0) * norm(d1)), std::cos(0.5));
    const std::array<V3, 4> cp = controls(e(2), d0, e(3), d1);
    const SampledCurve curve([cp](double u) { return casteljau(cp, u); });
    const auto before = std::make_unique<trajectory_plan_t>(*p);
    oracle::Options o;
    o.membership.push_back({KA_SEGMENT_BEZIER, [&](const trajectory_plan_t&, int, const V3& x) {
                              double d = 0;
                              curve.nearest(x, 0.0, 1.0, &d);
                              return d;
                            }});
    std::array<float, 8> q0{};
    std::copy(start.joint, start.joint + 6, q0.begin());
    const oracle::Stream st = oracle::record(m, *p, q0);
    EXPECT_TRUE(oracle::check_stream(m, *before, st, o));
  }
}

}  // namespace
}  // namespace ka::plan
