// Bezier transition segments (kind 18) of the per-cycle planner on plan records written here:
// a transition from one segment's end to the next one's start, then a line. Every set-point of
// the transition on the cubic evaluated here by de Casteljau from control points derived here
// (handles of a third of the chord along the boundary directions), the transition walked by
// arc length at its profile's speed, its first and last steps along the boundary directions,
// speeds and steps within the limits and each segment ending on its target (the shared
// oracle); a transition without length, and one that exported helper calls cannot bend.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "curve_oracle.hpp"
#include "ka_bezier.h"
#include "plan.hpp"
#include "segments.hpp"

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

}  // namespace
}  // namespace ka::plan
