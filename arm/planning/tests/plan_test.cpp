// The segment plan: its accessors, the segment geometry against an independent circumcentre
// (Eigen, double precision) and the orientation junction of two segments.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "ka_plan.h"
#include "plan.hpp"

namespace {

constexpr float kPi = 3.14159265f;

point3_t p3(float x, float y, float z) {
  return point3_t{x, y, z};
}
Eigen::Vector3d ev(point3_t p) {
  return Eigen::Vector3d(p.x, p.y, p.z);
}

class Plan : public ::testing::Test {
 protected:
  void SetUp() override { libalgo_clear_trajectory_data(); }
  void TearDown() override { libalgo_clear_trajectory_data(); }
  trajectory_plan_t& plan = *libalgo_get_trajectory_data();
};

TEST_F(Plan, ClearKeepsTheRatiosAndTheSplineAccessorsStayInTheirStores) {
  libalgo_set_global_real_time_speed(0.7f);
  libalgo_set_safety_global_real_time_speed(0.4f);
  plan.point_number = 3;
  plan.end_point_count = 5;
  plan.length[10] = 1.0f;
  plan.joint_speed[2] = 1.0f;
  libalgo_clear_trajectory_data();
  EXPECT_EQ(plan.point_number, 0);
  EXPECT_EQ(plan.end_point_count, 0);
  EXPECT_EQ(plan.length[10], 0.0f);
  EXPECT_EQ(plan.joint_speed[2], 0.0f);
  EXPECT_FLOAT_EQ(plan.real_time_speed, 0.4f);
  EXPECT_FLOAT_EQ(libalgo_get_origin_real_time_speed(), 0.7f);
  EXPECT_EQ(libalgo_get_trajectory_point_number(), 0);
  EXPECT_EQ(libalgo_get_current_condition(), 0);

  auto& st = ka::plan::spline_stores();
  for (int i = 0; i < KA_PLAN_SEGMENTS; ++i) {
    st.knots_plan[i] = static_cast<float>(i);
    for (int k = 0; k < 3; ++k) st.p_control_plan[i][k] = static_cast<float>(10 * i + k);
  }
  float out[40];
  for (float& f : out) f = -1.0f;
  libalgo_get_nurbs_knots(out, 5, 4);
  EXPECT_EQ(out[2], -1.0f);
  EXPECT_EQ(out[3], 5.0f);
  EXPECT_EQ(out[6], 8.0f);
  EXPECT_EQ(out[7], -1.0f);
  libalgo_get_nurbs_p_control(out, 4, 3, 2);  // 5 points from index 4 + 2 * 2
  EXPECT_EQ(out[0], 80.0f);
  EXPECT_EQ(out[14], 122.0f);
  EXPECT_EQ(out[15], -1.0f);
  for (float& f : out) f = -1.0f;
  libalgo_get_nurbs_knots(out, 298, 5);         // would leave the store: nothing written
  libalgo_get_nurbs_p_control(out, 490, 8, 1);  // likewise
  libalgo_get_nurbs_knots(out, -1, 2);
  for (float f : out) EXPECT_EQ(f, -1.0f);
  float all[KA_PLAN_SEGMENTS];
  libalgo_get_all_nurbs_knots(all);
  EXPECT_EQ(all[299], 299.0f);
  st = ka::plan::SplineStores{};
}

TEST(SegmentGeometry, LengthsAndCornerCosines) {
  EXPECT_FLOAT_EQ(length_line(p3(0, 0, 0), p3(3, 4, 12)), 13.0f);
  const point3_t a = p3(0, 0, 0), b = p3(1, 0, 0);
  EXPECT_EQ(position_included_angle(a, b, p3(2, 0.05f, 0), 1.0f, 1.0f), 1.0f);  // 0.9988
  EXPECT_FLOAT_EQ(position_included_angle(a, b, p3(0, 0, 0), 1.0f, 1.0f), -1.0f);
  EXPECT_NEAR(position_included_angle(a, b, p3(1, 1, 0), 1.0f, 1.0f), 0.0f, 1e-7f);
  EXPECT_EQ(position_included_angle(a, b, p3(2, 0, 0), 0.0f, 1.0f), 0.0f);
  // The circle variants take (b - a) . (c - a).
  EXPECT_FLOAT_EQ(position_included_angle_circle_front(a, b, p3(0.5f, 0.5f, 0), 1.0f, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(position_included_angle_circle_circle(a, b, p3(0.5f, 0.5f, 0), 1.0f, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(position_included_angle_circle_behind(a, b, p3(1.5f, 0.5f, 0), 1.0f, 1.0f), 0.5f);
}

TEST(SegmentGeometry, TheWorkedCircle) {
  const circle_record_t c = circle(p3(0, 0, 0), p3(1, 1, 0), p3(2, 0, 0));
  ASSERT_EQ(c.status, 0);
  EXPECT_NEAR(c.axis_u[1], -1.0f, 1e-6f);
  EXPECT_NEAR(c.axis_w[0], -1.0f, 1e-6f);
  EXPECT_NEAR(c.centre_u, 1.0f, 1e-6f);
  EXPECT_NEAR(c.centre_w, 0.0f, 1e-6f);
  EXPECT_NEAR(c.radius, 1.0f, 1e-6f);
  EXPECT_NEAR(c.start_angle, kPi / 2, 1e-6f);
  EXPECT_NEAR(c.end_angle, -kPi / 2, 1e-6f);
  EXPECT_EQ(c.direction, 1.0f);
  EXPECT_NEAR(c.total_angle, kPi, 1e-6f);
  EXPECT_EQ(circle(p3(0, 0, 0), p3(1, 1, 0), p3(0, 0, 0)).status, 2);  // start equal to end
  EXPECT_EQ(circle(p3(0, 0, 0), p3(1, 1, 1), p3(2, 2, 2)).status, 2);  // collinear
  EXPECT_EQ(circle(p3(0, 0, 0), p3(1, 1, 1), p3(2, 2, 2)).total_angle, 100.0f);
}

// A point of the record's circle at plane angle t.
Eigen::Vector3d at(const circle_record_t& c, double t) {
  const Eigen::Vector3d u(c.axis_u[0], c.axis_u[1], c.axis_u[2]),
      w(c.axis_w[0], c.axis_w[1], c.axis_w[2]), o(c.origin[0], c.origin[1], c.origin[2]);
  return o + (c.centre_u + c.radius * std::cos(t)) * u + (c.centre_w + c.radius * std::sin(t)) * w;
}

TEST(SegmentGeometry, RandomCirclesAgainstTheCircumcentre) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    point3_t s = p3(u(rng), u(rng), u(rng)), v = p3(u(rng), u(rng), u(rng)),
             e = p3(u(rng), u(rng), u(rng));
    if (i % 10 == 0) s.x = v.x = e.x = 0.2f;  // a plane x = const: the second choice of axis
    const Eigen::Vector3d S = ev(s), V = ev(v), E = ev(e);
    const Eigen::Vector3d a = S - V, b = E - V, n = a.cross(b);
    if (n.norm() < 0.02 || a.norm() < 0.05 || b.norm() < 0.05 || (S - E).norm() < 0.05) continue;
    // Circumcentre of the triangle (double precision).
    const Eigen::Vector3d centre =
        V + (a.squaredNorm() * b - b.squaredNorm() * a).cross(n) / (2.0 * n.squaredNorm());
    const double radius = (S - centre).norm();
    if (radius > 5.0) continue;
    const circle_record_t c = circle(s, v, e);
    ASSERT_EQ(c.status, 0) << i;
    const double tol = 2e-4 * std::max(1.0, radius);
    ASSERT_NEAR(c.radius, radius, tol) << i;
    ASSERT_LT((at(c, c.start_angle) - S).norm(), tol) << i;
    ASSERT_LT((at(c, c.end_angle) - E).norm(), tol) << i;
    // Travelling from the start in the record's direction passes the via point before the end.
    // The plane frame turns about (V - S) x (E - V).
    const Eigen::Vector3d normal = (V - S).cross(E - V).normalized();
    const Eigen::Vector3d cv = V - centre, cs = S - centre;
    double via = std::atan2(cs.cross(cv).dot(normal), cs.dot(cv));
    if (via * c.direction < 0) via += 2 * M_PI * c.direction;
    const double via_sweep = std::fabs(via);
    ASSERT_LT(via_sweep, c.total_angle + 1e-3) << i;
    ASSERT_LT((at(c, c.start_angle + c.direction * via_sweep) - V).norm(), tol) << i;
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

TEST_F(Plan, CircleLengthsAndTheirTangentPoints) {
  plan.end_point_count = 4;
  const float via[3] = {1, 1, 0}, end[3] = {2, 0, 0};
  for (int k = 0; k < 3; ++k) {
    plan.end_point[1].via.position[k] = via[k];
    plan.end_point[2].end.position[k] = end[k];
  }
  plan.end_point[1].end.position[0] = 0.0f;
  plan.segment_type[1] = KA_SEGMENT_CIRCLE;
  point3_t ns{}, ne{};
  EXPECT_EQ(length_circle(p3(0, 0, 0), &plan, 1, &ns, &ne), 0);
  EXPECT_NEAR(plan.length[1], kPi, 1e-6f);
  EXPECT_NEAR(std::hypot(ns.x - 1.0f, ns.y), 1.0f, 1e-5f);  // on the circle, just past the start
  EXPECT_GT(ns.x, 0.0f);
  EXPECT_NEAR(std::hypot(ne.x - 1.0f, ne.y), 1.0f, 1e-5f);
  // One full turn between lines: 2 pi, and the circle ends where it starts.
  plan.loop[1] = 1;
  plan.segment_type[0] = plan.segment_type[2] = KA_SEGMENT_LINE;
  plan.joint_end[1][0] = 0.25f;
  EXPECT_EQ(length_circle(p3(0, 0, 0), &plan, 1, &ns, &ne), 0);
  EXPECT_NEAR(plan.length[1], 2 * kPi, 1e-6f);
  EXPECT_EQ(plan.end_point[2].end.position[0], plan.end_point[1].end.position[0]);
  EXPECT_EQ(plan.joint_end[2][0], 0.25f);
  // The same circle beside a transition keeps its end: (2n - 2) pi + total angle.
  for (int k = 0; k < 3; ++k) plan.end_point[2].end.position[k] = end[k];
  plan.segment_type[2] = 14;
  EXPECT_EQ(length_circle(p3(0, 0, 0), &plan, 1, &ns, &ne), 0);
  EXPECT_NEAR(plan.length[1], kPi, 1e-6f);
  EXPECT_EQ(plan.end_point[2].end.position[0], 2.0f);
  // A degenerate circle reports status 2 and writes nothing.
  plan.length[1] = -1.0f;
  plan.end_point[2].end = plan.end_point[1].end;
  EXPECT_EQ(length_circle(p3(0, 0, 0), &plan, 1, &ns, &ne), 2);
  EXPECT_EQ(plan.length[1], -1.0f);
  EXPECT_EQ(length_circle(p3(0, 0, 0), nullptr, 1, &ns, &ne), 2);
  EXPECT_EQ(length_circle(p3(0, 0, 0), &plan, 299, &ns, &ne), 2);
}

void set_quat(pose_t& p, const Eigen::Quaternionf& q) {
  p.quaternion[0] = q.w(), p.quaternion[1] = q.x(), p.quaternion[2] = q.y(),
  p.quaternion[3] = q.z();
}

TEST_F(Plan, OrientationJunctions) {
  const Eigen::Vector3f axis = Eigen::Vector3f(0.3f, -0.5f, 0.8f).normalized();
  const Eigen::Quaternionf q0(Eigen::AngleAxisf(0.4f, Eigen::Vector3f::UnitX()));
  const Eigen::Quaternionf q1 = Eigen::Quaternionf(Eigen::AngleAxisf(0.3f, axis)) * q0;
  const Eigen::Quaternionf q2 = Eigen::Quaternionf(Eigen::AngleAxisf(0.2f, axis)) * q1;
  plan.end_point_count = 3;
  set_quat(plan.end_point[0].end, q0);
  set_quat(plan.end_point[1].end, q1);
  // Stored in the other hemisphere: negated back into q1's.
  set_quat(plan.end_point[2].end, Eigen::Quaternionf(-q2.coeffs()));
  plan.segment_type[0] = plan.segment_type[1] = KA_SEGMENT_LINE;
  orientation_junction_t j = quaternion_included_angle(&plan, 1);
  EXPECT_NEAR(plan.angle[0], 0.15f, 1e-5f);
  EXPECT_NEAR(plan.angle[1], 0.10f, 1e-5f);
  EXPECT_NEAR(j.cos_angle, 1.0f, 1e-5f);
  EXPECT_EQ(j.zero, 0.0f);
  EXPECT_NEAR(plan.end_point[2].end.quaternion[0], q2.w(), 1e-6f);
  // The angular velocities of the rates (in the tool frame of end point 1): about the axis seen
  // from there, at 0.04 rad/s of rotation (0.02 rad/s of slerp angle).
  const Eigen::Vector3f body = q1.conjugate() * axis;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(j.w_prev[k], 0.04f * body[k], 1e-4f);
    EXPECT_NEAR(j.w_next[k], 0.04f * body[k], 1e-4f);
  }

  // A joint segment on one side: cosine and rates 0, its own angle entry untouched.
  plan.angle[0] = 7.0f;
  plan.segment_type[0] = KA_SEGMENT_JOINT;
  j = quaternion_included_angle(&plan, 1);
  EXPECT_EQ(j.cos_angle, 0.0f);
  EXPECT_EQ(j.dq_prev[0], 0.0f);
  EXPECT_EQ(plan.angle[0], 7.0f);

  // A full-turn circle before the junction: angle 0, and the next segment is measured from the
  // circle's start orientation.
  plan.end_point_count = 4;
  plan.segment_type[0] = KA_SEGMENT_LINE;
  plan.segment_type[1] = KA_SEGMENT_CIRCLE;
  plan.loop[1] = 1;
  plan.segment_type[2] = KA_SEGMENT_LINE;
  set_quat(plan.end_point[2].end, q2);
  set_quat(plan.end_point[3].end, q2);
  quaternion_included_angle(&plan, 2);
  EXPECT_EQ(plan.angle[1], 0.0f);
  // From q1 (the circle's start), not from q2 (its stored end): 0.2 rad of rotation.
  EXPECT_NEAR(plan.angle[2], 0.10f, 1e-5f);
  // Outside the junctions: the zero record.
  EXPECT_EQ(quaternion_included_angle(&plan, 0).cos_angle, 0.0f);
  EXPECT_EQ(quaternion_included_angle(&plan, 3).cos_angle, 0.0f);
  EXPECT_EQ(quaternion_included_angle(nullptr, 1).cos_angle, 0.0f);
}

}  // namespace
