// NURBS runs: chord-length knots, interpolation of every run point (runs of 3 to 300 points
// against the whole-run solve of the tests' own oracle), de Boor and the basis sum against a
// Cox-de Boor evaluation in double precision, and the arc length against a fine polyline of
// that evaluation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "curve_oracle.hpp"
#include "ka_nurbs.h"
#include "plan.hpp"

namespace {

namespace oracle = ka::plan::oracle;
using oracle::basis;

std::array<double, 3> oracle_point(const std::vector<double>& t, const std::vector<point3_t>& c,
                                   double u) {
  std::array<double, 3> p{0, 0, 0};
  for (size_t j = 0; j < c.size(); ++j) {
    const double b = basis(static_cast<int>(j), 3, t, u);
    p[0] += b * c[j].x, p[1] += b * c[j].y, p[2] += b * c[j].z;
  }
  return p;
}

class Nurbs : public ::testing::Test {
 protected:
  std::unique_ptr<trajectory_plan_t> plan = std::make_unique<trajectory_plan_t>();
  // Builds run (s, n, c) from the points into the plan and the spline stores.
  void build(int s, int c, const std::vector<point3_t>& pts, std::vector<double>& knots,
             std::vector<point3_t>& ctrl) {
    const int n = static_cast<int>(pts.size());
    for (int k = 0; k < n; ++k) {
      plan->end_point[s + k].end.position[0] = pts[k].x;
      plan->end_point[s + k].end.position[1] = pts[k].y;
      plan->end_point[s + k].end.position[2] = pts[k].z;
    }
    std::vector<float> t(n + 6);
    ASSERT_EQ(calc_knots(n, plan.get(), t.data(), s), 0);
    ctrl.assign(n + 2, point3_t{});
    ASSERT_EQ(calc_points_ctrl_all(n, plan.get(), ctrl.data(), s), 0);
    auto& st = ka::plan::spline_stores();
    for (int k = 0; k < n; ++k) st.knots_plan[s + k] = t[3 + k];
    for (int k = 0; k < n + 2; ++k) {
      st.p_control_plan[s + 2 * c + k][0] = ctrl[k].x;
      st.p_control_plan[s + 2 * c + k][1] = ctrl[k].y;
      st.p_control_plan[s + 2 * c + k][2] = ctrl[k].z;
    }
    knots.assign(t.begin(), t.end());
  }
  void TearDown() override { ka::plan::spline_stores() = ka::plan::SplineStores{}; }
};

TEST_F(Nurbs, ThreeEquallySpacedPoints) {
  std::vector<double> t;
  std::vector<point3_t> c;
  build(0, 0, {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}}, t, c);
  const double want[9] = {0, 0, 0, 0, 0.5, 1, 1, 1, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(t[i], want[i], 1e-7);
  EXPECT_EQ(c[0].x, c[1].x);
  EXPECT_EQ(c[3].x, c[4].x);
  const point3_t end{1, 0, 0};
  EXPECT_NEAR(de_boor_nurbs(0, 3, 0, 0, 0.0f, end).x, 0.0f, 1e-6f);
  EXPECT_NEAR(de_boor_nurbs(0, 3, 0, 2, 0.5f, end).x, 0.5f, 1e-6f);
  const point3_t far{9, 9, 9};
  EXPECT_EQ(de_boor_nurbs(0, 3, 0, 2, 0.99999995f, far).x, 9.0f);  // the end, not evaluated
  EXPECT_EQ(u_before, 0.99999995f);
}

TEST_F(Nurbs, RandomRunsInterpolateTheirPointsAndMatchCoxDeBoor) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  for (int trial = 0; trial < 62; ++trial) {
    // 3 .. 14 points, then a run of 50 and one of the plan's 300 points.
    const int n = trial < 60 ? 3 + trial % 12 : trial == 60 ? 50 : KA_PLAN_SEGMENTS;
    const int s = n == KA_PLAN_SEGMENTS ? 0 : 1 + trial % 5, c = trial % 3;
    std::vector<point3_t> pts;
    point3_t p{0, 0, 0};
    for (int k = 0; k < n; ++k) {
      pts.push_back(p);
      p = point3_t{p.x + 0.05f + 0.1f * u01(rng), p.y + 0.1f * (u01(rng) - 0.5f),
                   p.z + 0.1f * (u01(rng) - 0.5f)};
    }
    std::vector<double> t;
    std::vector<point3_t> ctrl;
    build(s, c, pts, t, ctrl);
    const point3_t end = pts.back();
    // The control points of the whole run's interpolation, solved here.
    std::vector<oracle::V3> x;
    for (const point3_t& q : pts) x.push_back({q.x, q.y, q.z});
    oracle::RunCurve run = oracle::chord_run(x);
    oracle::interpolate(run);
    for (int k = 0; k < n + 2; ++k) {
      const oracle::V3 d{ctrl[k].x - run.ctrl[k][0], ctrl[k].y - run.ctrl[k][1],
                         ctrl[k].z - run.ctrl[k][2]};
      ASSERT_LT(oracle::norm(d), 1e-5) << n << " control point " << k;
    }
    // Every run point at its parameter.
    for (int k = 0; k < n; ++k) {
      const point3_t q = de_boor_nurbs(s, n, c, k == 0 ? 0 : 2, static_cast<float>(t[3 + k]), end);
      ASSERT_NEAR(q.x, pts[k].x, 1e-5f) << n << " " << k;
      ASSERT_NEAR(q.y, pts[k].y, 1e-5f) << n << " " << k;
      ASSERT_NEAR(q.z, pts[k].z, 1e-5f) << n << " " << k;
    }
    // Anywhere: de Boor and the basis sum agree with the oracle.
    for (int i = 0; i < 20; ++i) {
      const float u = 0.98f * u01(rng);
      const auto o = oracle_point(t, ctrl, u);
      const point3_t d = de_boor_nurbs(s, n, c, 2, u, end);
      const point3_t b = nurbs_curve(s, n, c, u, end);
      ASSERT_NEAR(d.x, o[0], 1e-5) << n << " u " << u;
      ASSERT_NEAR(d.z, o[2], 1e-5) << n << " u " << u;
      ASSERT_NEAR(b.y, o[1], 1e-5) << n << " u " << u;
    }
    // Arc length against a fine polyline of the oracle.
    double poly = 0.0;
    auto prev = oracle_point(t, ctrl, 0.0);
    for (int k = 1; k <= 4000; ++k) {
      const auto q = oracle_point(t, ctrl, k / 4000.0);
      poly += std::sqrt((q[0] - prev[0]) * (q[0] - prev[0]) + (q[1] - prev[1]) * (q[1] - prev[1]) +
                        (q[2] - prev[2]) * (q[2] - prev[2]));
      prev = q;
    }
    // The run length scales the spline's speed limits: it must be the curve's length.
    const float len = simpsonIntegration_nurbs_position_length(s, n, c, 0.0f, 1.0f);
    ASSERT_NEAR(len, poly, 1e-3 * poly) << n;
  }
}

TEST_F(Nurbs, AfterAClosedCircleTheRunStartsWhereTheCircleStarted) {
  // End point 1 closes a full circle that began at end point 0 (0, 0, 0); the run starts at 1.
  plan->segment_type[0] = KA_SEGMENT_CIRCLE;
  plan->loop[0] = 1;
  const float pts[4][3] = {{0, 0, 0}, {5, 5, 5}, {1, 0, 0}, {3, 0, 0}};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) plan->end_point[k].end.position[i] = pts[k][i];
  float t[9];
  ASSERT_EQ(calc_knots(3, plan.get(), t, 1), 0);
  EXPECT_NEAR(t[4], 1.0f / 3.0f, 1e-6f);  // chords 1 (from the circle's start) and 2
}

TEST_F(Nurbs, RefusedRunsWriteNothing) {
  float t[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(calc_knots(2, plan.get(), t, 0), -1);
  EXPECT_EQ(calc_knots(5, plan.get(), t, 298), -1);
  EXPECT_EQ(calc_knots(3, nullptr, t, 0), -1);
  EXPECT_EQ(t[0], -1.0f);
  point3_t c[4];
  EXPECT_EQ(calc_points_ctrl_all(3, plan.get(), nullptr, 0), -1);
  EXPECT_EQ(calc_points_ctrl_of_small(9, plan.get(), c, 0), -1);
  // Coincident points give finite knots.
  float k2[9];
  ASSERT_EQ(calc_knots(3, plan.get(), k2, 10), 0);
  for (float f : k2) EXPECT_TRUE(std::isfinite(f));
  EXPECT_EQ(libalgo_get_size_of_keypoints_data(), 0);
}

}  // namespace
