// Corner blends against double-precision checks written here (circumcentres, tangency, the
// distance of points from their lines, a DH chain for the tool centre point), the blend table
// of pre-planning, and the joint-joint blend run period by period.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "blend.hpp"
#include "ka_bezier.h"
#include "ka_blend.h"
#include "ka_kinematics.h"
#include "ka_trajectory.h"
#include "plan.hpp"
#include "plan_oracle.hpp"
#include "queue.hpp"
#include "segments.hpp"
#include "support/dh_oracle.hpp"

namespace ka::plan {
namespace {

using V3 = std::array<double, 3>;
constexpr double kPi = 3.141592653589793;

V3 v3(const float* p) {
  return {p[0], p[1], p[2]};
}
V3 v3(point3_t p) {
  return {p.x, p.y, p.z};
}
V3 operator-(const V3& a, const V3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 operator+(const V3& a, const V3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
V3 operator*(double k, const V3& a) {
  return {k * a[0], k * a[1], k * a[2]};
}
double dot(const V3& a, const V3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double len(const V3& a) {
  return std::sqrt(dot(a, a));
}
// Distance of x from the segment a-b.
double off_segment(const V3& a, const V3& b, const V3& x) {
  const V3 ab = b - a;
  const double t = dot(ab, ab) > 0 ? std::clamp(dot(x - a, ab) / dot(ab, ab), 0.0, 1.0) : 0.0;
  return len(a + t * ab - x);
}
// Circumcentre of a triangle (barycentric form).
V3 circumcentre(const V3& a, const V3& b, const V3& c) {
  const V3 ab = b - a, ac = c - a, n = cross(ab, ac);
  return a + (1.0 / (2.0 * dot(n, n))) * (dot(ac, ac) * cross(n, ab) + dot(ab, ab) * cross(ac, n));
}
point3_t p3(const V3& a) {
  return {float(a[0]), float(a[1]), float(a[2])};
}
pose_t pose_at(const V3& a, std::array<float, 4> q = {1, 0, 0, 0}) {
  pose_t p{};
  for (int i = 0; i < 3; ++i) p.position[i] = float(a[static_cast<size_t>(i)]);
  for (int i = 0; i < 4; ++i) p.quaternion[i] = q[static_cast<size_t>(i)];
  return p;
}
// Quaternion of a rotation about z.
std::array<float, 4> about_z(double a) {
  return {float(std::cos(a / 2)), 0.0f, 0.0f, float(std::sin(a / 2))};
}

queue_point_t line_to(const V3& x, float blend = 0.0f, std::array<float, 4> q = {1, 0, 0, 0}) {
  queue_point_t t{};
  t.move_type = KA_MOVE_LINE;
  t.pose = pose_at(x, q);
  t.blend_ratio = blend;
  t.speed_ratio = 1.0f;
  t.acc_ratio = 1.0f;
  return t;
}
queue_point_t joint_to(std::array<float, 6> j, float blend = 0.0f) {
  queue_point_t t{};
  t.move_type = KA_MOVE_JOINT;
  for (int i = 0; i < 6; ++i) t.joint[i] = j[static_cast<size_t>(i)];
  t.pose.quaternion[0] = 1.0f;
  t.blend_ratio = blend;
  t.speed_ratio = 1.0f;
  t.acc_ratio = 1.0f;
  return t;
}

class Blend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
    ASSERT_EQ(queue.create(KA_QUEUE_SLOTS), 1);
    libalgo_set_global_real_time_speed(1.0f);
    dh = kin_oracle::dh_of(LIBALGO_MODEL_TARSA, 0);
  }
  void TearDown() override { libalgo_set_global_real_time_speed(1.0f); }

  // Tool centre point of joints q by the DH chain of the test (tool and frames identity).
  V3 tcp(const float* q) const {
    double d[7] = {};
    for (int j = 0; j < 6; ++j) d[j] = q[j];
    const kin_oracle::Mat4 f = kin_oracle::flange(dh, d);
    return {f(0, 3), f(1, 3), f(2, 3)};
  }
  queue_point_t start_point() const {
    queue_point_t s = joint_to({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f});
    s.pose = kin::forward_kinematics(m, s.joint);
    return s;
  }
  // Pre-plans a start point (the arm's pose at its joints unless given) and the targets.
  uint8_t plan(const std::vector<queue_point_t>& targets, const queue_point_t* start = nullptr) {
    const queue_point_t s = start != nullptr ? *start : start_point();
    EXPECT_EQ(queue.enqueue(&s), 1);
    for (const queue_point_t& t : targets) EXPECT_EQ(queue.enqueue(&t), 1);
    return pre_plan(m, queue, *p).status;
  }
  std::vector<int32_t> kinds() const {
    return {p->segment_type, p->segment_type + std::max(p->end_point_count - 1, 0)};
  }
  V3 end(int k) const { return v3(p->end_point[k].end.position); }

  kin::Model m;
  kin_oracle::Dh dh;
  PointQueue queue;
  std::unique_ptr<trajectory_plan_t> p = std::make_unique<trajectory_plan_t>();
};

// ---- geometry --------------------------------------------------------------------------------

TEST_F(Blend, LargestBlendDistanceByNeighbours) {
  // Two 1 m lines at a right angle: the shorter side less its margin.
  const V3 a{0.2, 0.1, 0.3}, c{1.2, 0.1, 0.3}, b{1.2, 1.1, 0.3};
  p->end_point[1].end = pose_at(a);
  p->end_point[2].end = pose_at(c);
  p->segment_type[0] = p->segment_type[1] = p->segment_type[2] = KA_SEGMENT_LINE;
  queue_point_t t = line_to(b);
  EXPECT_NEAR(blend_limit(m, 3, *p, t, 0.0f, p3(a), p3(c)).distance, 0.997f, 1e-6f);
  t = line_to(V3{1.2, 0.6, 0.3});  // the outgoing side is the shorter
  EXPECT_NEAR(blend_limit(m, 3, *p, t, 0.0f, p3(a), p3(c)).distance, 0.497f, 1e-6f);
  EXPECT_EQ(blend_limit(m, 3, *p, t, 0.0f, p3(a), p3(c)).flag, 1);
  // A joint side shorter than its margin gives no less than the margin: 1.2 mm gives -1.8 mm,
  // and a side shortened below nothing by an offset exactly -3 mm (a line side goes on down).
  p->segment_type[2] = KA_SEGMENT_JOINT;
  t = line_to(V3{1.2, 0.1012, 0.3});
  EXPECT_NEAR(blend_limit(m, 3, *p, t, 0.0f, p3(a), p3(c)).distance, -0.0018f, 1e-6f);
  EXPECT_EQ(blend_limit(m, 3, *p, t, 0.01f, p3(a), p3(c)).distance, -0.003f);
  p->segment_type[2] = KA_SEGMENT_LINE;
  EXPECT_NEAR(blend_limit(m, 3, *p, t, 0.01f, p3(a), p3(c)).distance, -0.0118f, 1e-6f);
  p->segment_type[2] = KA_SEGMENT_JOINT;
  // An outgoing circle of a quarter turn offers its chord, 2 mm less on the line side.
  p->segment_type[2] = KA_SEGMENT_CIRCLE;
  queue_point_t arc =
      line_to(V3{1.2 + 0.5 * (1 - std::sqrt(0.5)), 0.1 + 0.5 * std::sqrt(0.5), 0.3});
  arc.move_type = KA_MOVE_CIRCLE;
  arc.pose_end = pose_at(V3{1.7, 0.6, 0.3});  // centre (1.7, 0.1), radius 0.5
  const double chord = 2 * 0.5 * std::sin(kPi / 4);
  EXPECT_NEAR(blend_limit(m, 3, *p, arc, 0.0f, p3(a), p3(c)).distance, chord - 0.006, 1e-5);
  EXPECT_EQ(p->circle[2].status, 0);
  EXPECT_NEAR(p->circle[2].radius, 0.5f, 1e-5f);
  // Out of the plan's range: no blend.
  EXPECT_EQ(blend_limit(m, 2, *p, t, 0.0f, p3(a), p3(c)).distance, 0.0f);
  EXPECT_EQ(blend_limit(m, KA_PLAN_SEGMENTS, *p, t, 0.0f, p3(a), p3(c)).distance, 0.0f);
  EXPECT_EQ(blend_rmax(3, nullptr, &t, 0, 0, p3(a), p3(c)).distance, 0.0f);
}

TEST_F(Blend, RightAngleArc) {
  const arc_blend_t r =
      straight_straight(0.1f, pose_at({0, 0, 0}), pose_at({1, 0, 0}), pose_at({1, 1, 0}));
  EXPECT_NEAR(r.radius, 0.1f, 1e-5f);
  EXPECT_NEAR(len(v3(r.start) - V3{0.9, 0, 0}), 0, 1e-6);
  EXPECT_NEAR(len(v3(r.end) - V3{1, 0.1, 0}), 0, 1e-6);
  // The middle on the bisector, 0.1 (sqrt 2 - 1) from the corner.
  const V3 mid = v3(r.middle) - V3{1, 0, 0};
  EXPECT_NEAR(len(mid), 0.1 * (std::sqrt(2.0) - 1), 1e-6);
  EXPECT_NEAR(mid[0], -mid[1], 1e-6);
  // Collinear lines and a reversal have no arc.
  EXPECT_EQ(
      straight_straight(0.1f, pose_at({0, 0, 0}), pose_at({1, 0, 0}), pose_at({2, 0, 0})).radius,
      0.0f);
  EXPECT_EQ(
      straight_straight(0.1f, pose_at({0, 0, 0}), pose_at({1, 0, 0}), pose_at({0, 0, 0})).radius,
      0.0f);
}

// Random corners of 1 to 179 degrees, sides of 1 cm to 1 m in random planes and places, blend
// ratios 0 to 1: the arc is tangent to both lines at distance d from the corner, its radius is
// that of the circle through its three points, it stays within d of the corner, and nothing is
// NaN or past a segment's end.
TEST_F(Blend, ArcsOverRandomCorners) {
  std::mt19937 rng(20261231u);
  std::uniform_real_distribution<double> u(-1, 1), angle(1.0, 179.0), side(0.01, 1.0),
      share(0.0, 1.0);
  int arcs = 0;
  for (int n = 0; n < 3000; ++n) {
    V3 e1{u(rng), u(rng), u(rng)}, h{u(rng), u(rng), u(rng)};
    if (len(e1) < 0.1) continue;
    e1 = (1 / len(e1)) * e1;
    V3 e2 = cross(e1, h);
    if (len(e2) < 0.1) continue;
    e2 = (1 / len(e2)) * e2;
    const double turn = angle(rng) * kPi / 180;  // direction change at the corner
    const V3 d_in = e1, d_out = std::cos(turn) * e1 + std::sin(turn) * e2;
    const V3 c{0.5 * u(rng), 0.5 * u(rng), 0.3 + 0.5 * u(rng)};
    const double l1 = side(rng), l2 = side(rng);
    const V3 a = c - l1 * d_in, b = c + l2 * d_out;
    trajectory_plan_t& plan = *p;
    plan = trajectory_plan_t{};
    plan.end_point[1].end = pose_at(a);
    plan.end_point[2].end = pose_at(c);
    plan.segment_type[0] = plan.segment_type[1] = plan.segment_type[2] = KA_SEGMENT_LINE;
    const blend_limit_t lim = blend_limit(m, 3, plan, line_to(b), 0.0f, p3(a), p3(c));
    ASSERT_TRUE(std::isfinite(lim.distance));
    EXPECT_NEAR(lim.distance, std::min(len(c - a), len(b - c)) - 0.003, 1e-5);
    const float d = lim.distance * float(share(rng));
    if (!(d > 0.001f)) continue;
    const arc_blend_t r = straight_straight(d, pose_at(a), pose_at(c), pose_at(b));
    const V3 s = v3(r.start), e = v3(r.end), mid = v3(r.middle);
    for (double x : {s[0], s[1], s[2], e[0], e[1], e[2], mid[0], mid[1], mid[2], double(r.radius)})
      ASSERT_TRUE(std::isfinite(x)) << n;
    // Blend points on their segments, d from the corner.
    ASSERT_LT(off_segment(a, c, s), 2e-6) << n;
    ASSERT_LT(off_segment(c, b, e), 2e-6) << n;
    ASSERT_NEAR(len(s - c), d, 2e-6) << n;
    ASSERT_NEAR(len(e - c), d, 2e-6) << n;
    if (r.radius == 0.0f) {
      // Only an arc whose three points are collinear within the tolerance of the unnormalised
      // cross product: a very shallow corner, or a tiny arc at a near reversal.
      ASSERT_LT(len(cross(mid - s, e - mid)), 1e-6) << n;
      continue;
    }
    ++arcs;
    // The radius of a circle tangent to both lines d from the corner.
    const double want = d / std::tan(turn / 2);
    // Single precision on metre-sized coordinates: a few micrometres, more relative error on the
    // huge radii of shallow corners.
    const double tol = (turn > 10 * kPi / 180 ? 2e-4 : 2e-2) * want + 1e-5;
    ASSERT_NEAR(r.radius, want, tol) << n << " turn " << turn * 180 / kPi;
    // Tangent: the centre through the three points lies on the normals at both tangent points.
    const V3 o = circumcentre(s, mid, e);
    if (turn > 10 * kPi / 180) {
      ASSERT_NEAR(len(o - s), want, 2e-3 * want + 2e-5) << n;
      ASSERT_LT(std::fabs(dot(o - s, d_in)), 2e-3 * want + 2e-5) << n;
      ASSERT_LT(std::fabs(dot(o - e, d_out)), 2e-3 * want + 2e-5) << n;
    }
    // The arc stays within d of the corner.
    ASSERT_LE(len(mid - c), d * (1 + 1e-5)) << n;
    ASSERT_NEAR(len(mid - c), want / std::cos(turn / 2) - want, 1e-5 + 1e-3 * want) << n;
  }
  EXPECT_GT(arcs, 2000);
}

TEST_F(Blend, LinePointOrientationSwitchesAtAFifthOfTheLine) {
  const pose_t a = pose_at({0, 0, 0}, about_z(0)), b = pose_at({1, 0, 0}, about_z(1.0));
  // d below a fifth of the line: b's orientation unchanged.
  pose_t r = find_blend_point_l(0.1f, a, b);
  EXPECT_NEAR(r.position[0], 0.9f, 1e-6f);
  EXPECT_EQ(r.quaternion[3], b.quaternion[3]);
  EXPECT_NEAR(r.euler[2], 1.0f, 1e-5f);
  // From a fifth on, the slerp at that point: 0.7 of the way, 0.7 rad about z.
  r = find_blend_point_l(0.3f, a, b);
  EXPECT_NEAR(r.position[0], 0.7f, 1e-6f);
  EXPECT_NEAR(2 * std::atan2(r.quaternion[3], r.quaternion[0]), 0.7, 1e-5);
  EXPECT_NEAR(r.euler[2], 0.7f, 1e-5f);
  // A line of no length gives its end.
  r = find_blend_point_l(0.3f, b, b);
  EXPECT_EQ(r.position[0], 1.0f);
  EXPECT_TRUE(std::isfinite(r.quaternion[0]));
}

TEST_F(Blend, CirclePointsAtTheirChord) {
  // A half circle of radius 0.5 about (1, 0, 0.2) in the plane z = 0.2, orientation turning
  // 0.8 rad about z.
  const V3 o{1, 0, 0.2};
  const pose_t s = pose_at(o + V3{-0.5, 0, 0}, about_z(0)),
               v = pose_at(o + V3{0, 0.5, 0}, about_z(0.4)),
               e = pose_at(o + V3{0.5, 0, 0}, about_z(0.8));
  const double d = 0.3;
  for (int mode : {1, 2}) {
    for (int loop : {0, 1}) {
      const circle_blend_t r = find_blend_point_c(mode, loop, float(d), s, v, e);
      const V3 x = v3(r.point.position), mid = v3(r.middle.position);
      EXPECT_NEAR(len(x - o), 0.5, 1e-6) << mode << loop;
      EXPECT_NEAR(len(mid - o), 0.5, 1e-6) << mode << loop;
      // A closed circle ends where it starts.
      const V3 from = mode == 1 && loop == 0 ? v3(e.position) : v3(s.position);
      EXPECT_NEAR(len(x - from), d, 1e-6) << mode << loop;
      const double phi = 2 * std::asin(d / 1.0);  // chord d on radius 0.5
      const double at = mode == 1 ? (loop == 0 ? kPi : 2 * kPi) - phi : phi;
      // Travel runs counter-clockwise from s (angle pi about o) through v.
      const V3 want = o + V3{0.5 * std::cos(kPi - at), 0.5 * std::sin(kPi - at), 0};
      EXPECT_LT(len(x - want), 1e-6) << mode << loop;
      // Orientation along the circle, held at e's past e on a closed circle.
      const double turn = 0.8 * std::min(at / kPi, 1.0);
      EXPECT_NEAR(2 * std::atan2(r.point.quaternion[3], r.point.quaternion[0]), turn, 1e-5);
      EXPECT_EQ(r.middle.quaternion[3], r.point.quaternion[3]);
      if (mode == 2) {
        EXPECT_EQ(r.end.position[0], loop == 0 ? e.position[0] : s.position[0]);
      } else {
        EXPECT_EQ(r.end.position[0], 0.0f);
      }
    }
  }
  // No circle (collinear): the start.
  const circle_blend_t r = find_blend_point_c(1, 0, 0.1f, s, pose_at(o), e);
  EXPECT_EQ(r.point.position[0], s.position[0]);
}

TEST_F(Blend, ChordAngleClamped) {
  EXPECT_NEAR(cal_blend_ct(0.5f, 0.5f), kPi / 3, 1e-6);
  EXPECT_NEAR(cal_blend_ct(1.5f, 0.5f), kPi, 1e-6);  // longer than the diameter
  EXPECT_EQ(cal_blend_ct(0.1f, 0.0f), 0.0f);         // no circle
  EXPECT_EQ(cal_blend_ct(0.0f, 0.5f), 0.0f);
}

TEST_F(Blend, JointPointLiesItsDistanceFromTheCorner) {
  const float qa[7] = {0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f, 0};
  const float qb[7] = {0.9f, 0.2f, -0.1f, -0.4f, 1.1f, 0.6f, 0};
  const double full = len(tcp(qa) - tcp(qb));
  ASSERT_GT(full, 0.1);
  for (double share : {0.05, 0.3, 0.7, 0.95}) {
    float out[7] = {};
    joint_blend_point(m, qa, qb, out, float(share * full));
    EXPECT_NEAR(len(tcp(out) - tcp(qb)), share * full, 1e-3) << share;
    // On the joint line from qa to qb.
    const double s = (out[0] - qa[0]) / (qb[0] - qa[0]);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(out[j], qa[j] + s * (qb[j] - qa[j]), 1e-5) << j;
  }
  // Distances that cannot be bracketed still end, on the joint line, finite.
  for (float d : {float(2 * full), -1.0f, NAN}) {
    float out[7] = {};
    EXPECT_EQ(find_R_point(qa, qb, out, d), 0);
    for (int j = 0; j < 6; ++j) EXPECT_TRUE(std::isfinite(out[j])) << d;
  }
  EXPECT_EQ(find_R_point(qa, nullptr, nullptr, 0.1f), -1);
  EXPECT_EQ(point_R(nullptr, qb, 0.5f, 0.1f), 0.0f);
}

TEST_F(Blend, HostCircleAndJointRoutines) {
  // Centre and radius against the circumcentre.
  const V3 a{0.3, -0.2, 0.5}, b{0.1, 0.4, 0.2}, c{-0.3, 0.1, 0.6};
  const point3_t pa = p3(a), pb = p3(b), pc = p3(c);
  const circle_centre_t r = cal_circlrcenter_r(&pa, &pb, &pc);
  const V3 o = circumcentre(a, b, c);
  EXPECT_LT(len(v3(r.centre) - o), 1e-5);
  EXPECT_NEAR(r.radius, len(a - o), 1e-5);
  const point3_t line = p3(V3{0.5, 0.6, 0.7});
  EXPECT_EQ(cal_circlrcenter_r(&pa, &line, &line).radius, 0.0f);
  // The frame: orthonormal, x towards p1, z the normal, centre in column 3.
  const circle_frame_t f = cal_circle_p(&pa, &pb, &pc, &r.centre);
  const auto col = [&](int j) {
    return V3{f.frame.data[0][j], f.frame.data[1][j], f.frame.data[2][j]};
  };
  EXPECT_NEAR(dot(col(0), col(1)), 0, 1e-6);
  EXPECT_NEAR(dot(col(0), col(2)), 0, 1e-6);
  EXPECT_NEAR(len(col(1)), 1, 1e-6);
  EXPECT_LT(len(col(0) - (1 / len(a - o)) * (a - o)), 1e-5);
  const V3 n = cross(b - a, c - b);
  EXPECT_LT(len(col(2) - (1 / len(n)) * n), 1e-5);
  EXPECT_LT(len(col(3) - o), 1e-5);
  EXPECT_EQ(f.frame.data[3][3], 1.0f);
  EXPECT_TRUE(f.direction == 1 || f.direction == -1);
  point3_t x{};
  const point3_t ex{1, 0, 0}, ey{0, 1, 0};
  calv1chachengv2(&ex, &ey, &x);
  EXPECT_EQ(x.z, 1.0f);
  calv1chachengv2(&ex, &ey, nullptr);
  // Joint polynomial (on the store's model): starts on qa, ends on qb when vb points from qc
  // to qb.
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
  const float qa[6] = {0, 0, 0, 0, 0, 0}, qc[6] = {0.5f, 0.2f, 0, 0, 0, 0},
              qb[6] = {1.0f, 0.4f, 0.1f, 0, 0, 0};
  const float va[6] = {0.5f, 0.2f, 0, 0, 0, 0}, vb[6] = {0.5f, 0.2f, 0.1f, 0, 0, 0};
  float out[6] = {};
  const int32_t periods = cal_blend_jj(va, vb, qc, qa, qb, 0, out);
  EXPECT_GT(periods, 0);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(out[j], qa[j], 1e-6) << j;
  const double dt = control_period(kin::store_model());
  const double tb =
      len({0.5, 0.2, 0}) / len({0.5, 0.2, 0}) + len({0.5, 0.2, 0.1}) / len({0.5, 0.2, 0.1});
  EXPECT_EQ(periods, int32_t(std::ceil(tb / dt)));
  EXPECT_EQ(cal_blend_jj(va, vb, qc, qa, qb, periods, out), periods);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(out[j], qb[j], 2e-3) << j;
  const float* none = qa;
  EXPECT_EQ(cal_blend_jj(none, vb, qc, qa, qb, 3, out), 0);  // zero speed
  for (int j = 0; j < 6; ++j) EXPECT_EQ(out[j], qa[j]);
}

// ---- the blend table of pre-planning ---------------------------------------------------------

TEST_F(Blend, LineLineCornerBecomesAnArc) {
  // The start, then three lines with a blend at the second target; a blend at the first target
  // is never used (its corner would be the first).
  const queue_point_t s = start_point();
  const V3 o = v3(s.pose.position);
  const V3 t1 = o + V3{0.1, 0, 0}, t2 = t1 + V3{0.2, 0, 0}, t3 = t2 + V3{0, 0.15, 0.05};
  ASSERT_EQ(plan({line_to(t1, 1.0f), line_to(t2, 0.5f), line_to(t3)}, &s), 0);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{3, 3, 16, 3}));
  const double limit = std::min(0.2, len(t3 - t2)) - 0.003;
  const double d = 0.5 * limit;
  EXPECT_NEAR(p->blend_radius[2], d, 1e-6);
  EXPECT_EQ(p->blend_radius[1], 0.0f);
  // The arc: from d before the corner through its middle to d after it, tangent to both lines.
  const V3 a = end(2), b = end(3), mid = v3(p->end_point[2].via.position);
  EXPECT_LT(len(a - (t2 - V3{d, 0, 0})), 1e-6);
  EXPECT_NEAR(len(b - t2), d, 1e-6);
  EXPECT_LT(off_segment(t2, t3, b), 1e-6);
  EXPECT_LT(len(end(4) - t3), 1e-6);
  const V3 c = circumcentre(a, mid, b);
  const double radius = len(c - a);
  EXPECT_NEAR(p->arc_factor[2], radius, 1e-5);
  EXPECT_EQ(p->arc_factor[3], p->arc_factor[2]);
  EXPECT_NEAR(dot(c - a, V3{1, 0, 0}), 0, 1e-5);
  EXPECT_NEAR(dot(c - b, (1 / len(t3 - t2)) * (t3 - t2)), 0, 1e-5);
  // Lengths: the shortened line, the swept angle of the arc, the remainder.
  EXPECT_NEAR(p->length[1], 0.2 - d, 1e-6);
  const double swept = std::acos(dot(a - c, b - c) / (radius * radius));
  EXPECT_NEAR(p->length[2], swept, 1e-4);
  EXPECT_NEAR(p->length[3], len(t3 - t2) - d, 1e-6);
  // Limits: the arc's chord is above 4 cm, so the full shares.
  EXPECT_GT(len(b - a), 0.04);
  EXPECT_NEAR(p->v_line[2], m.param.tcp.lin_vel_max, 1e-6);
  EXPECT_EQ(p->point_index[2], 3);
  EXPECT_EQ(p->point_index[3], 3);
}

TEST_F(Blend, ShortTransitionsRunSlower) {
  // A right-angle corner whose arc chord is 2 cm: half the speed limits.
  const queue_point_t s = start_point();
  const V3 o = v3(s.pose.position);
  const V3 t1 = o + V3{0, 0, 0.05}, t2 = t1 + V3{0.4, 0, 0}, t3 = t2 + V3{0, 0.4, 0};
  const double d = 0.02 / std::sqrt(2.0);
  ASSERT_EQ(plan({line_to(t1), line_to(t2, float(d / 0.397)), line_to(t3)}, &s), 0);
  ASSERT_EQ(kinds(), (std::vector<int32_t>{3, 3, 16, 3}));
  EXPECT_NEAR(len(end(3) - end(2)), 0.02, 1e-6);
  // The arc's radius (d for a right angle) caps its speed further: v^2 / r at most 0.6 of the
  // acceleration limit, 0.8 of it left along the arc.
  const double a = m.param.tcp.lin_acc_max;
  EXPECT_NEAR(p->v_line[2], std::min(0.5 * m.param.tcp.lin_vel_max, std::sqrt(0.6 * a * d)), 1e-5);
  EXPECT_NEAR(p->v_angle[2], 0.5 * m.param.tcp.ang_vel_max, 1e-5);
  EXPECT_NEAR(p->acc_line[2], 0.8 * a, 1e-5);
  EXPECT_EQ(p->v_line[3], m.param.tcp.lin_vel_max);
  // Slower neighbours: the faster of their shares, when below the chord's factor, and the
  // transition recorded with it.
  queue_point_t in = line_to(t2, float(d / 0.397)), out = line_to(t3);
  in.speed_ratio = 0.3f;
  out.speed_ratio = 0.4f;
  ASSERT_EQ(plan({line_to(t1), in, out}, &s), 0);
  ASSERT_EQ(kinds(), (std::vector<int32_t>{3, 3, 16, 3}));
  EXPECT_EQ(p->speed_ratio[2], 0.4f);
  EXPECT_NEAR(p->v_line[2], 0.4 * m.param.tcp.lin_vel_max, 1e-6);
  EXPECT_EQ(p->acc_ratio[2], in.acc_ratio);
}

TEST_F(Blend, LineIntoJointMoveBecomesABezierTransition) {
  // Blends make only segments the per-cycle planner runs.
  ASSERT_NE(ka::plan::kind_of(KA_SEGMENT_BEZIER).run, nullptr) << "no Bezier transition runner";
  const queue_point_t s = start_point();
  const V3 o = v3(s.pose.position);
  // The corner's joints put the tool on it.
  queue_point_t corner = joint_to({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f});
  const V3 t2 = tcp(corner.joint), t1 = o + 0.5 * (t2 - o);
  corner.move_type = KA_MOVE_LINE;
  corner.pose = pose_at(t2);
  corner.blend_ratio = 0.6f;
  queue_point_t j = joint_to({0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f});
  ASSERT_EQ(plan({line_to(t1), corner, j}, &s), 0);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{3, 3, 18, 1}));
  ASSERT_EQ(p->end_point_count, 5);
  const double fk_gap = len(tcp(j.joint) - t2);
  const double d = 0.6 * (std::min(len(t2 - t1), fk_gap) - 0.003);
  EXPECT_NEAR(p->blend_radius[2], d, 1e-5);
  // The line ends d before the corner.
  EXPECT_LT(len(end(2) - (t2 - (d / len(t2 - t1)) * (t2 - t1))), 2e-6);
  // The joint move's remainder starts on its joint line, its tool d from the corner, at the
  // pose of its joints.
  const float* r = p->joint_end[3];
  EXPECT_NEAR(len(tcp(r) - t2), d, 1e-3);
  EXPECT_LT(len(end(3) - tcp(r)), 2e-5);
  const double share = (r[0] - corner.joint[0]) / (j.joint[0] - corner.joint[0]);
  EXPECT_TRUE(share >= 0 && share <= 1) << share;
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(r[k], corner.joint[k] + share * (j.joint[k] - corner.joint[k]), 1e-5) << k;
  // Joints that do not put the tool on the corner: no blend there.
  corner.joint[1] += 0.02f;
  ASSERT_EQ(plan({line_to(t1), corner, j}, &s), 0);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{3, 3, 1}));
  corner.joint[1] -= 0.02f;
  ASSERT_EQ(plan({line_to(t1), corner, j}, &s), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(p->joint_end[4][k], j.joint[k]);
  EXPECT_LT(len(end(4) - tcp(j.joint)), 2e-5);
  // The transition takes the line's shares; the remainder the joint target's.
  EXPECT_EQ(p->speed_ratio[2], p->speed_ratio[1]);
  EXPECT_EQ(p->point_index[2], 3);
  EXPECT_EQ(p->point_index[3], 3);
}

TEST_F(Blend, JointMoveIntoLineTakesItsBlendPointByKinematics) {
  // Blends make only segments the per-cycle planner runs.
  ASSERT_NE(ka::plan::kind_of(KA_SEGMENT_BEZIER).run, nullptr) << "no Bezier transition runner";
  const queue_point_t s = start_point();
  queue_point_t j = joint_to({0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f}, 0.5f);
  const V3 c = tcp(j.joint);
  const V3 t2 = c + V3{0, 0, 0.15};
  ASSERT_EQ(plan({joint_to({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}), j, line_to(t2)}, &s), 0);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{1, 1, 18, 3}));
  const double d = p->blend_radius[2];
  ASSERT_GT(d, 0.001);
  EXPECT_NEAR(len(tcp(p->joint_end[2]) - c), d, 1e-3);
  EXPECT_LT(len(end(2) - tcp(p->joint_end[2])), 2e-5);
  EXPECT_LT(len(end(3) - (c + V3{0, 0, d})), 1e-5);
  EXPECT_LT(len(end(4) - t2), 1e-6);
}

TEST_F(Blend, JointCornersBlendWithoutATransition) {
  const queue_point_t s = start_point();
  const std::array<float, 6> q1{0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f},
      q2{0.9f, 0.2f, -0.1f, 0.0f, 1.2f, 0.6f};
  ASSERT_EQ(
      plan({joint_to({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}), joint_to(q1, 0.5f), joint_to(q2)}, &s),
      0);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{1, 9, 1}));
  const double d = p->blend_radius[2];
  ASSERT_GT(d, 0.001);
  // The blend leaves the first move where its tool is d from the corner, and ends on the second
  // where its tool is d from it.
  const float* q0 = p->joint_end[1];
  const double f = p->joint_blend_start[1];
  float r1[7] = {};
  for (int k = 0; k < 6; ++k) r1[k] = float(q0[k] + f * (q1[static_cast<size_t>(k)] - q0[k]));
  EXPECT_NEAR(len(tcp(r1) - tcp(q1.data())), d, 1e-3);
  EXPECT_NEAR(len(tcp(p->joint_blend_point[2]) - tcp(q1.data())), d, 1e-3);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(p->qd_end[2][k], 0.0f);
}

TEST_F(Blend, CornersThatAreNotBlended) {
  const queue_point_t s = start_point();
  const V3 o = v3(s.pose.position);
  // Collinear lines, a blend too small to use, a zero-length side.
  const V3 t1 = o + V3{0.1, 0, 0}, t2 = t1 + V3{0.1, 0, 0};
  ASSERT_EQ(plan({line_to(t1), line_to(t2, 1.0f), line_to(t2 + V3{0.1, 0, 0})}, &s), 0);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{3, 3, 3}));
  ASSERT_EQ(plan({line_to(t1), line_to(t2, 0.001f), line_to(t2 + V3{0, 0.1, 0})}, &s), 0);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{3, 3, 3}));
  ASSERT_EQ(plan({line_to(t1), line_to(t2, 1.0f), line_to(t2)}, &s), 0);
  EXPECT_EQ(kinds(), (std::vector<int32_t>{3, 3, 3}));
  // A blend ratio outside [0, 1] (or NaN) is refused, the plan cleared.
  for (float bad : {1.5f, -0.1f, NAN}) {
    EXPECT_EQ(plan({line_to(t1), line_to(t2, bad), line_to(t2 + V3{0, 0.1, 0})}, &s), 1);
    EXPECT_EQ(p->end_point_count, 0);
    queue.clear();
  }
}

TEST_F(Blend, BlendedTargetsBeyondThePlanAreRefused) {
  // Each blended corner adds an end point: 150 targets make 299, 151 would make 301.
  const queue_point_t s = start_point();
  const V3 o = v3(s.pose.position);
  for (int count : {150, 151}) {
    std::vector<queue_point_t> t;
    for (int i = 0; i < count; ++i)
      t.push_back(line_to(o + V3{0.01 * ((i + 1) / 2), 0.01 * (i / 2), 0}, 0.5f));
    const uint8_t status = plan(t, &s);
    if (count == 150) {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(p->end_point_count, 299);
      EXPECT_EQ(p->segment_type[2], KA_SEGMENT_ARC_BLEND);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(p->end_point_count, 0);
    }
    queue.clear();
  }
}

// ---- blended plans run end to end ------------------------------------------------------------

// Distance of x from the circle of segment s through its start, via and end (circles and arcs).
double off_arc(const trajectory_plan_t& plan, int s, const oracle::V3& x) {
  const V3 a = v3(plan.end_point[s].end.position), v = v3(plan.end_point[s].via.position),
           e = v3(plan.end_point[s + 1].end.position);
  const V3 o = circumcentre(a, v, e);
  V3 n = cross(v - a, e - v);
  n = (1 / len(n)) * n;
  const V3 d = V3{x[0], x[1], x[2]} - o;
  const double h = dot(d, n);
  return std::hypot(h, std::sqrt(std::max(0.0, dot(d, d) - h * h)) - len(a - o));
}

queue_point_t circle_to(const V3& via, const V3& e, float blend = 0.0f) {
  queue_point_t q = line_to(via, blend);
  q.move_type = KA_MOVE_CIRCLE;
  q.pose_end = pose_at(e);
  return q;
}

// Every pair of the blend table (but joint-joint, whose overlap runs above a joint's own limit
// by design, tested below) planned and run: the kinds after planning, and the set-point stream
// checked by the oracle (on lines, circles and arcs; speeds and steps within the limits; each
// segment ending on its target, the last on the last target).
TEST_F(Blend, BlendedPlansRunToTheirLastTarget) {
  const queue_point_t s = start_point();
  const V3 o = v3(s.pose.position);
  // Joints whose tool points are known, for corners and ends of joint moves.
  const std::array<float, 6> qa{0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f},
      qb{0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f};
  const V3 ta = tcp(qa.data()), tb = tcp(qb.data());
  queue_point_t line_at_b = line_to(tb, 0.5f);  // a line ending on qb's tool point, with qb
  std::copy(qb.begin(), qb.end(), line_at_b.joint);
  queue_point_t circle_at_b = circle_to(0.5 * (ta + tb) + V3{0, 0, 0.03}, tb, 0.5f);
  std::copy(qb.begin(), qb.end(), circle_at_b.joint);
  const V3 up{0, 0, 0.1}, side{0, 0.12, 0};
  struct Row {
    const char* name;
    std::vector<queue_point_t> targets;
    std::vector<int32_t> kinds;
  };
  const std::vector<Row> rows = {
      {"line-line, turning",
       {line_to(o + up), line_to(o + up + side, 0.7f, about_z(0.2)),
        line_to(o + side + V3{0.1, 0.1, 0.1}, 0.0f, about_z(0.5))},
       {3, 3, 16, 3}},
      {"line-joint", {line_to(ta + up), line_to(ta, 0.5f), joint_to(qa)}, {}},
      {"line-joint at consistent joints",
       {line_to(tb + up), line_at_b, joint_to(qa)},
       {3, 3, 18, 1}},
      {"joint-line", {joint_to(qb), joint_to(qa, 0.5f), line_to(ta + up)}, {1, 1, 18, 3}},
      {"joint-circle",
       {joint_to(qb), joint_to(qa, 0.5f), circle_to(ta + V3{0.05, 0.05, 0}, ta + V3{0.1, 0, 0})},
       {1, 1, 18, 2}},
      {"line-circle",
       {line_to(o + up), line_to(o + up + side, 0.5f),
        circle_to(o + up + side + V3{0.05, 0.05, 0}, o + up + side + V3{0.1, 0, 0})},
       {3, 3, 18, 2}},
      {"circle-line",
       {line_to(o + up), circle_to(o + up + V3{0.05, 0.05, 0}, o + up + V3{0.1, 0, 0}, 0.5f),
        line_to(o + up + V3{0.1, -0.1, 0.02})},
       {3, 2, 18, 3}},
      {"circle-circle",
       {line_to(o + up), circle_to(o + up + V3{0.05, 0.05, 0}, o + up + V3{0.1, 0, 0}, 0.5f),
        circle_to(o + up + V3{0.15, -0.05, 0.01}, o + up + V3{0.2, 0, 0})},
       {3, 2, 18, 2}},
      {"circle-joint", {line_to(ta + up), circle_at_b, joint_to(qa)}, {3, 2, 18, 1}},
  };
  oracle::Options opt;
  opt.membership.push_back({KA_SEGMENT_CIRCLE, off_arc});
  opt.membership.push_back({KA_SEGMENT_ARC_BLEND, off_arc});
  for (const Row& r : rows) {
    ASSERT_EQ(plan(r.targets, &s), 0) << r.name;
    if (!r.kinds.empty()) {
      EXPECT_EQ(kinds(), r.kinds) << r.name;
    } else {
      // The corner's own joints (none given) do not put the tool on it: no blend.
      EXPECT_EQ(kinds(), (std::vector<int32_t>{3, 3, 1})) << r.name;
    }
    const auto before = std::make_unique<trajectory_plan_t>(*p);
    std::array<float, 8> j{};
    std::copy(s.joint, s.joint + 6, j.begin());
    const oracle::Stream st = oracle::record(m, *p, j);
    EXPECT_TRUE(oracle::check_stream(m, *before, st, opt)) << r.name;
    // Every segment ran, the transitions included.
    int ran = 0;
    for (const oracle::Period& x : st.periods) ran += x.cmd.status != 0;
    EXPECT_EQ(ran, before->end_point_count - 1) << r.name;
  }
}

// Seeded random target lists of lines, joint moves and circles with random blend ratios:
// every plan holds only runnable kinds, no NaN, every blend point on its segment (within the
// blend radius of its corner), and its stream passes the oracle.
TEST_F(Blend, SeededBlendedTargetLists) {
  std::mt19937 rng(2031u);
  std::uniform_real_distribution<double> u(-1.0, 1.0), share(0.2, 1.0), blend(0.0, 1.0);
  const queue_point_t s = start_point();
  oracle::Options opt;
  opt.membership.push_back({KA_SEGMENT_CIRCLE, off_arc});
  opt.membership.push_back({KA_SEGMENT_ARC_BLEND, off_arc});
  int transitions = 0, arcs = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<queue_point_t> t;
    V3 x = v3(s.pose.position);
    const int count = 3 + static_cast<int>(rng() % 6);
    for (int k = 0; k < count; ++k) {
      const float b = rng() % 4 == 0 ? 0.0f : float(blend(rng));
      switch (rng() % 4) {
        case 0: {  // a joint move, or a line to the tool point of its joints, with them
          std::array<float, 6> j{};
          for (float& v : j) v = float(0.6 * u(rng));
          queue_point_t q = joint_to(j, b);
          x = tcp(q.joint);
          if (rng() % 2 == 0) {
            q.move_type = KA_MOVE_LINE;
            q.pose = pose_at(x, about_z(0.2 * u(rng)));
          }
          t.push_back(q);
          break;
        }
        case 1: {  // a circle through a random via point
          const V3 via = x + V3{0.04 * u(rng), 0.04 * u(rng), 0.02 * u(rng)};
          x = x + V3{0.06 * u(rng), 0.06 * u(rng), 0.02 * u(rng)};
          t.push_back(circle_to(via, x, b));
          break;
        }
        default:  // a line, turning a little
          x = x + V3{0.1 * u(rng), 0.1 * u(rng), 0.05 * u(rng)};
          t.push_back(line_to(x, b, about_z(0.3 * u(rng))));
      }
      t.back().speed_ratio = float(share(rng));
    }
    // Joint-joint corners overlap two profiles, which may run a joint above its own limit (the
    // test above measures it): kept out of the oracle's lists.
    for (size_t k = 0; k + 1 < t.size(); ++k)
      if (t[k].move_type == KA_MOVE_JOINT && t[k + 1].move_type == KA_MOVE_JOINT)
        t[k].blend_ratio = 0.0f;
    ASSERT_EQ(plan(t, &s), 0);
    const trajectory_plan_t& pl = *p;
    for (int i = 0; i + 1 < pl.end_point_count; ++i) {
      const int32_t kind = pl.segment_type[i];
      ASSERT_TRUE(kind == 1 || kind == 2 || kind == 3 || kind == 16 || kind == 18) << i;
      transitions += kind == 18;
      arcs += kind == 16;
      for (float v : pl.end_point[i + 1].end.position) ASSERT_TRUE(std::isfinite(v)) << i;
      ASSERT_TRUE(std::isfinite(pl.length[i]) && std::isfinite(pl.v_line[i])) << i;
      ASSERT_GT(pl.v_line[i], 0.0f) << i;
    }
    queue.clear();
    const auto before = std::make_unique<trajectory_plan_t>(*p);
    std::array<float, 8> j{};
    std::copy(s.joint, s.joint + 6, j.begin());
    const oracle::Stream st = oracle::record(m, *p, j);
    ASSERT_TRUE(oracle::check_stream(m, *before, st, opt));
  }
  EXPECT_GT(transitions, 10);
  EXPECT_GT(arcs, 5);
}

// ---- the joint-joint blend run ----------------------------------------------------------------

TEST_F(Blend, JointBlendPassesTheCornerWithoutStopping) {
  const queue_point_t s = start_point();
  const std::array<float, 6> q1{0.6f, 0.1f, 0.0f, 0.5f, 1.0f, 0.4f},
      q2{0.2f, 0.5f, 0.3f, 0.8f, 0.6f, 0.9f};
  ASSERT_EQ(plan({joint_to(q1, 0.4f), joint_to(q2)}, &s), 0);
  // The corner at the first target is never blended: a second joint target first.
  ASSERT_EQ(kinds(), (std::vector<int32_t>{1, 1}));
  ASSERT_EQ(
      plan({joint_to({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}), joint_to(q1, 0.4f), joint_to(q2)}, &s),
      0);
  ASSERT_EQ(kinds(), (std::vector<int32_t>{1, 9, 1}));
  const auto plan_copy = std::make_unique<trajectory_plan_t>(*p);
  const trajectory_plan_t& pl = *plan_copy;
  const float* q0 = pl.joint_end[1];
  const double period = m.param.control_period;
  std::array<float, 7> q{};
  for (int j = 0; j < 6; ++j) q[static_cast<size_t>(j)] = s.joint[j];
  int overlap = 0, at_rest_inside = 0, seg = 1, seg3 = 0;
  bool moved = false;
  std::vector<float> last(q.begin(), q.end());
  for (int n = 0; n < 200000; ++n) {
    const trajectory_plan_cmd_t c = plan_period(m, *p, q.data());
    double step = 0, vmax_share = 0;
    for (int j = 0; j < 6; ++j) {
      step = std::max(step, double(std::fabs(c.joint[j] - last[static_cast<size_t>(j)])));
      vmax_share = std::max(vmax_share, std::fabs(c.joint[j] - last[static_cast<size_t>(j)]) /
                                            (period * m.param.joint[j].vel_max));
    }
    // Two profiles add in the overlap: at most twice a joint's limit (the known risk).
    ASSERT_LE(vmax_share, 2.0 * 1.05) << n;
    if (seg == 3) ++seg3;
    // From the first move of the blended segment to a few periods into the next: never halted.
    if (seg == 2) moved = moved || step > 1e-6;
    if ((seg == 2 && moved) || (seg == 3 && seg3 <= 5))
      if (step < 1e-7) ++at_rest_inside;
    if (seg == 2) {
      bool in_overlap = false;
      for (int j = 0; j < 6; ++j) in_overlap = in_overlap || c.joint_next[j] != 0.0f;
      if (in_overlap) {
        ++overlap;
        // The output is the current move's position plus the next move's displacement from
        // the corner: the current part lies on the first move's joint line.
        double part[6];
        for (int j = 0; j < 6; ++j)
          part[j] = c.joint[j] - (c.joint_next[j] - q1[static_cast<size_t>(j)]);
        const double f = (part[0] - q0[0]) / (q1[0] - q0[0]);
        ASSERT_GE(f, -1e-4) << n;
        ASSERT_LE(f, 1 + 1e-4) << n;
        for (int j = 0; j < 6; ++j)
          ASSERT_NEAR(part[j], q0[j] + f * (q1[static_cast<size_t>(j)] - q0[j]), 2e-4)
              << n << " " << j;
        // And the next part on the second move's.
        const double g = (c.joint_next[0] - q1[0]) / (q2[0] - q1[0]);
        for (int j = 0; j < 6; ++j)
          ASSERT_NEAR(c.joint_next[j],
                      q1[static_cast<size_t>(j)] +
                          g * (q2[static_cast<size_t>(j)] - q1[static_cast<size_t>(j)]),
                      2e-4)
              << n;
      }
    }
    for (int j = 0; j < 6; ++j)
      last[static_cast<size_t>(j)] = q[static_cast<size_t>(j)] = c.joint[j];
    if (c.status == 1) ++seg;
    if (c.status == 2) break;
    ASSERT_LT(n, 199999);
  }
  EXPECT_GT(overlap, 10);
  EXPECT_EQ(at_rest_inside, 0);  // no halt at the corner
  for (int j = 0; j < 6; ++j)
    EXPECT_NEAR(q[static_cast<size_t>(j)], q2[static_cast<size_t>(j)], 1e-5) << j;
}

TEST_F(Blend, ChainedJointBlendsEndOnTheLastTarget) {
  // Two blended corners in a row: each blended move hands its overlap on to the next.
  const queue_point_t s = start_point();
  const std::array<float, 6> q1{0.6f, 0.1f, 0.0f, 0.5f, 1.0f, 0.4f},
      q2{0.2f, 0.5f, 0.3f, 0.8f, 0.6f, 0.9f}, q3{-0.2f, 0.2f, 0.6f, 0.4f, 0.9f, 0.5f};
  ASSERT_EQ(plan({joint_to({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}), joint_to(q1, 0.5f),
                  joint_to(q2, 0.5f), joint_to(q3)},
                 &s),
            0);
  ASSERT_EQ(kinds(), (std::vector<int32_t>{1, 9, 9, 1}));
  // The second corner's incoming side starts where the first blend ends on its move.
  const double e = len(tcp(p->joint_blend_point[2]) - tcp(q2.data()));
  const double t = len(tcp(q3.data()) - tcp(q2.data()));
  EXPECT_LT(e, len(tcp(q1.data()) - tcp(q2.data())) - 1e-3);
  EXPECT_NEAR(p->blend_radius[3], 0.5 * (std::min(e, t) - 0.003), 1e-5);
  std::array<float, 7> q{};
  std::copy(s.joint, s.joint + 6, q.begin());
  const double period = m.param.control_period;
  int seg = 1, halts = 0;
  bool moving = false;
  for (int n = 0; n < 200000; ++n) {
    const trajectory_plan_cmd_t c = plan_period(m, *p, q.data());
    double step = 0;
    for (int j = 0; j < 6; ++j) {
      const double dq = std::fabs(c.joint[j] - q[static_cast<size_t>(j)]);
      step = std::max(step, dq);
      ASSERT_LE(dq, 2.1 * period * m.param.joint[j].vel_max) << n << " " << j;
    }
    // Between the first move's end and the last move's deceleration the arm never halts.
    if (seg >= 2 && seg <= 3) moving = moving || step > 1e-6;
    if (moving && seg >= 2 && seg <= 3 && step < 1e-7) ++halts;
    std::copy(c.joint, c.joint + 7, q.begin());
    if (c.status == 1) ++seg;
    if (c.status == 2) break;
    ASSERT_LT(n, 199999);
  }
  EXPECT_EQ(seg, 4);
  EXPECT_EQ(halts, 0);
  for (int j = 0; j < 6; ++j)
    EXPECT_NEAR(q[static_cast<size_t>(j)], q3[static_cast<size_t>(j)], 1e-5) << j;
}

TEST_F(Blend, OrientationHandlesTurnAboutTheirOwnAxis) {
  // An orientation curve from the identity to a turn about x, leaving with a rate about x: every
  // point of it turns about x alone (a rate taken in reversed component order would turn it
  // about z).
  const float q0[4] = {1, 0, 0, 0};
  const float q3[4] = {float(std::cos(0.25)), float(std::sin(0.25)), 0, 0};
  calculateControlPoint_attitude(q0, point3_t{0.4f, 0, 0}, q3, point3_t{0.4f, 0, 0});
  for (float u : {0.1f, 0.3f, 0.6f, 0.9f}) {
    const quat_t q = calculateBezierPoint_attitude(q0, q3, u);
    EXPECT_GT(std::fabs(q.x), 1e-3f) << u;
    EXPECT_NEAR(q.y, 0.0f, 1e-6f) << u;
    EXPECT_NEAR(q.z, 0.0f, 1e-6f) << u;
  }
}

// Joint blends under storms of speed changes and of stops with resumes, cut mid-overlap or
// before it: the joints never jump (every step within twice a joint's speed limit, the two
// overlapping moves), nothing is NaN, and the plan ends on its last target.
TEST_F(Blend, JointBlendsUnderRatioAndResumeStorms) {
  const queue_point_t s = start_point();
  const std::array<float, 6> q1{0.6f, 0.1f, 0.0f, 0.5f, 1.0f, 0.4f},
      q2{0.2f, 0.5f, 0.3f, 0.8f, 0.6f, 0.9f}, q3{-0.2f, 0.2f, 0.6f, 0.4f, 0.9f, 0.5f};
  const double period = m.param.control_period;
  std::mt19937 rng(4242u);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(plan({joint_to({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}), joint_to(q1, 0.6f),
                    joint_to(q2, 0.6f), joint_to(q3)},
                   &s),
              0);
    ASSERT_EQ(kinds(), (std::vector<int32_t>{1, 9, 9, 1}));
    std::array<float, 7> q{};
    std::copy(s.joint, s.joint + 6, q.begin());
    trajectory_plan_cmd_t last{};
    const int every = 5 + static_cast<int>(rng() % 40);
    const bool resumes = round % 2 == 1;
    bool ended = false;
    for (int n = 0; n < 400000 && !ended; ++n) {
      if (n % every == every - 1) {
        if (resumes && rng() % 3 == 0 && last.point_number > 0)
          resume(*p, last);  // the arm stood still since the last period
        else
          trajectory_speed().set_safety(0.1f + 0.9f * float(rng() % 100) / 100.0f);
      }
      last = plan_period(m, *p, q.data());
      for (int j = 0; j < 6; ++j) {
        ASSERT_TRUE(std::isfinite(last.joint[j])) << n;
        ASSERT_LE(std::fabs(last.joint[j] - q[static_cast<size_t>(j)]),
                  2.1 * period * m.param.joint[j].vel_max)
            << n << " joint " << j;
      }
      std::copy(last.joint, last.joint + 7, q.begin());
      ended = last.status == 2;
    }
    ASSERT_TRUE(ended);
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(q[static_cast<size_t>(j)], q3[static_cast<size_t>(j)], 1e-5) << j;
    libalgo_set_global_real_time_speed(1.0f);
  }
}

}  // namespace
}  // namespace ka::plan
