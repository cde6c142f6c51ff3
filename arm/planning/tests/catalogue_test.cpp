// The catalogue of plans: every plan of a table (lines, joint moves, turns, corners, circles,
// spline runs, blended corners) and seeded random target lists, pre-planned and run through the
// per-cycle planner, each stream checked by the double-precision oracle
// (plan_oracle.hpp) and each plan's junction speeds checked against the reference look-ahead.
// Beside it, the look-ahead's measurement of the kinds pre-planning hands it, on hand-built
// plans checked against a circumcentre, finite differences of the forward kinematics and the
// knot table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ka_kinematics.h"
#include "ka_trajectory.h"
#include "plan.hpp"
#include "plan_oracle.hpp"
#include "queue.hpp"

namespace ka::plan {
namespace {

using oracle::V3;
constexpr double kPi = oracle::kPi;

// A unit quaternion turning by 2 h about a unit axis.
std::array<float, 4> turn(double h, V3 axis = {0, 0, 1}) {
  return {static_cast<float>(std::cos(h)), static_cast<float>(axis[0] * std::sin(h)),
          static_cast<float>(axis[1] * std::sin(h)), static_cast<float>(axis[2] * std::sin(h))};
}

queue_point_t line_to(V3 x, float speed = 1.0f, std::array<float, 4> q = {1, 0, 0, 0}) {
  return oracle::line_target(x, speed, q);
}
queue_point_t joint_to(std::array<float, 6> j, float speed = 1.0f) {
  return oracle::joint_target(j, speed);
}

// The circumcentre of three points, in double.
struct Circle {
  V3 centre;
  double radius;
};
Circle circumcircle(const V3& a, const V3& b, const V3& c) {
  const V3 ab = oracle::sub(b, a), ac = oracle::sub(c, a);
  const V3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
             ab[0] * ac[1] - ab[1] * ac[0]};
  const double n2 = oracle::dot(n, n);
  auto cross = [](const V3& x, const V3& y) {
    return V3{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  };
  const V3 t1 = cross(n, ab), t2 = cross(ac, n);
  V3 o{};
  for (int i = 0; i < 3; ++i)
    o[i] = a[i] + (oracle::dot(ac, ac) * t1[i] + oracle::dot(ab, ab) * t2[i]) / (2 * n2);
  return {o, oracle::norm(oracle::sub(a, o))};
}

V3 cross(const V3& x, const V3& y) {
  return V3{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}

// The arc of circle segment s (0-based) from its start through its via to its end: centre,
// radius, unit normal (travel counter-clockwise about it) and swept angle.
struct Arc {
  Circle c;
  V3 n;
  double sweep;
};
Arc arc_of(const trajectory_plan_t& plan, int s) {
  const V3 a = oracle::pos(plan.end_point[s].end.position),
           v = oracle::pos(plan.end_point[s].via.position),
           e = oracle::pos(plan.end_point[s + 1].end.position);
  Arc r{circumcircle(a, v, e), cross(oracle::sub(v, a), oracle::sub(e, v)), 0};
  const double nn = oracle::norm(r.n);
  for (double& x : r.n) x /= nn;
  const V3 ra = oracle::sub(a, r.c.centre), re = oracle::sub(e, r.c.centre);
  r.sweep = std::atan2(oracle::dot(r.n, cross(ra, re)), oracle::dot(ra, re));
  if (r.sweep <= 0) r.sweep += 2 * kPi;
  return r;
}
// Distance of x from the circle of segment s (in its plane and on its radius).
double off_circle(const trajectory_plan_t& plan, int s, const V3& x) {
  const Arc r = arc_of(plan, s);
  const V3 d = oracle::sub(x, r.c.centre);
  const double h = oracle::dot(d, r.n);
  const double in_plane = std::sqrt(std::max(0.0, oracle::dot(d, d) - h * h));
  return std::hypot(h, in_plane - r.c.radius);
}
// The kinds for the oracle: membership and allowances; arc lengths and tangents for the reference.
// Spline runs are checked at the limits themselves (their set-points' geometry is the spline
// segment tests' own).
oracle::Options catalogue_options() {
  oracle::Options o;
  o.membership.push_back({KA_SEGMENT_CIRCLE, off_circle});
  o.membership.push_back({KA_SEGMENT_ARC_BLEND, off_circle});
  o.joint_overlap = true;
  return o;
}
std::vector<oracle::KindGeometry> kind_geometry() {
  auto tangent = [](const trajectory_plan_t& plan, int s, int k) {
    const Arc r = arc_of(plan, s);
    return cross(r.n, oracle::sub(oracle::pos(plan.end_point[k].end.position), r.c.centre));
  };
  // A spline run in its chord-length parameter: each segment's chord over the run's chord
  // length; its limits divided by the run's chord length (shorter than its arc, so a looser
  // bound); tangents across each junction from its neighbours.
  auto run_chords = [](const trajectory_plan_t& plan, int s, double* run) {
    const int a = plan.spline_run_start[s], n = plan.spline_run_points[s];
    double total = 0;
    for (int k = a; k + 1 < a + n; ++k)
      total += oracle::norm(oracle::sub(oracle::pos(plan.end_point[k + 1].end.position),
                                        oracle::pos(plan.end_point[k].end.position)));
    *run = total;
    return oracle::norm(oracle::sub(oracle::pos(plan.end_point[s + 1].end.position),
                                    oracle::pos(plan.end_point[s].end.position)));
  };
  auto across = [](const trajectory_plan_t& plan, int k) {
    const int lo = std::max(k - 1, 0), hi = std::min(k + 1, plan.end_point_count - 1);
    return oracle::sub(oracle::pos(plan.end_point[hi].end.position),
                       oracle::pos(plan.end_point[lo].end.position));
  };
  const oracle::KindGeometry spline{
      KA_SEGMENT_SPLINE,
      [=](const trajectory_plan_t& plan, int s) {
        double run = 0;
        const double c = run_chords(plan, s, &run);
        return c / run;
      },
      [=](const trajectory_plan_t& plan, int s) { return across(plan, s + 1); },
      [=](const trajectory_plan_t& plan, int s) { return across(plan, s); },
      [=](const trajectory_plan_t& plan, int s) {
        double run = 0;
        run_chords(plan, s, &run);
        return run;
      }};
  // An arc blend between two lines: tangent to both, its length from its chord and the turn
  // between the lines.
  auto line_dir = [](const trajectory_plan_t& plan, int s) {
    return oracle::sub(oracle::pos(plan.end_point[s + 1].end.position),
                       oracle::pos(plan.end_point[s].end.position));
  };
  const oracle::KindGeometry arc{
      KA_SEGMENT_ARC_BLEND,
      [=](const trajectory_plan_t& plan, int s) {
        const V3 a = line_dir(plan, s - 1), b = line_dir(plan, s + 1);
        const double phi = std::acos(
            std::clamp(oracle::dot(a, b) / (oracle::norm(a) * oracle::norm(b)), -1.0, 1.0));
        const double c = oracle::norm(line_dir(plan, s));
        return phi > 1e-9 ? c * (phi / 2) / std::sin(phi / 2) : c;
      },
      [=](const trajectory_plan_t& plan, int s) { return line_dir(plan, s + 1); },
      [=](const trajectory_plan_t& plan, int s) { return line_dir(plan, s - 1); }};
  // A Bezier transition: tangent to its neighbours; its length at most half a turn over its
  // chord (a generous bound: the reference only bounds from above).
  const oracle::KindGeometry bezier{KA_SEGMENT_BEZIER,
                                    [=](const trajectory_plan_t& plan, int s) {
                                      return kPi / 2 * oracle::norm(line_dir(plan, s));
                                    },
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    true};
  return {spline,
          arc,
          bezier,
          {KA_SEGMENT_CIRCLE,
           [](const trajectory_plan_t& plan, int s) {
             const Arc r = arc_of(plan, s);
             return r.c.radius * r.sweep;
           },
           [=](const trajectory_plan_t& plan, int s) { return tangent(plan, s, s + 1); },
           [=](const trajectory_plan_t& plan, int s) { return tangent(plan, s, s); }}};
}

queue_point_t circle_to(const V3& via, const V3& end, float speed = 1.0f) {
  queue_point_t q = line_to(via, speed);
  q.move_type = KA_MOVE_CIRCLE;
  for (int i = 0; i < 3; ++i) q.pose_end.position[i] = static_cast<float>(end[i]);
  q.pose_end.quaternion[0] = 1.0f;
  return q;
}

constexpr std::array<float, 6> kHome = oracle::PlanFixture::kHome;
const V3 kA{0.4, 0.0, 0.3};

using Catalogue = oracle::PlanFixture;

// What a row expects of its plan beyond the oracle.
using Expect = std::function<void(const trajectory_plan_t&)>;
struct Row {
  std::string name;
  std::vector<queue_point_t> targets;  // after a line start at kA (or the home joints)
  bool joint_start = false;
  Expect expect = nullptr;
  float user = 1.0f;
  float start_speed = 0.0f;  // of a line start
};

// Interior junction speeds all above (or all equal to) zero.
Expect interior(bool lin_moves, bool ang_moves) {
  return [=](const trajectory_plan_t& p) {
    for (int k = 1; k + 1 < p.end_point_count; ++k) {
      if (lin_moves)
        EXPECT_GT(p.v_end[k], 0.0f) << "v at " << k;
      else
        EXPECT_EQ(p.v_end[k], 0.0f) << "v at " << k;
      if (ang_moves)
        EXPECT_GT(p.w_end[k], 0.0f) << "w at " << k;
      else
        EXPECT_EQ(p.w_end[k], 0.0f) << "w at " << k;
    }
  };
}

std::vector<Row> catalogue() {
  const std::array<float, 6> j1{0.3f, -0.2f, 0.6f, 0.0f, 0.4f, 0.2f};
  std::vector<Row> rows;
  rows.push_back({"one line", {line_to({0.3, 0.1, 0.4})}});
  rows.push_back(
      {"zero segment", {joint_to(j1), line_to({0.3, 0.1, 0.4}), line_to({0.3, 0.1, 0.4})}, true});
  rows.push_back({"joint to joint", {joint_to(j1, 0.3f), joint_to(kHome)}, true});
  rows.push_back({"rotating line at half the user ratio",
                  {line_to({0.3, 0.1, 0.4}), line_to({0.3, 0.1, 0.4}, 1.0f, turn(0.2)),
                   line_to({0.31, 0.1, 0.4}, 0.2f)},
                  false,
                  nullptr,
                  0.5f});
  {
    Row r{"six collinear 1 cm lines", {}, false, interior(true, false)};
    for (int i = 1; i <= 6; ++i) r.targets.push_back(line_to({0.4 + 0.01 * i, 0.0, 0.3}));
    rows.push_back(r);
  }
  {
    // Short segments of 15 to 30 periods, where a rounding rest spread over the periods would
    // lift the speed above the limit and step it at every segment's start: the largest chain
    // the queue holds (7.5 mm each, 15 periods at the speed limit) and 2 to 9 mm lines at
    // varied shares.
    Row longest{"298 collinear 7.5 mm lines", {}, false, interior(true, false)};
    for (int i = 1; i < KA_QUEUE_SLOTS - 1; ++i)
      longest.targets.push_back(line_to({kA[0], kA[1] - 0.0075 * i, kA[2]}));
    rows.push_back(longest);
    Row uneven{"40 short collinear lines", {}, false, interior(true, false)};
    double y = kA[1];
    for (int i = 1; i <= 40; ++i) {
      y += 0.002 + 0.007 * (0.5 + 0.5 * std::sin(1.7 * i));
      uneven.targets.push_back(line_to({kA[0], y, kA[2]}, 0.4f + 0.6f * float(i % 3) / 2.0f));
    }
    rows.push_back(uneven);
  }
  {
    const double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
    rows.push_back({"30 degrees then a right angle",
                    {line_to({0.5, 0, 0.3}), line_to({0.5 + 0.1 * c, 0.1 * s, 0.3}),
                     line_to({0.5 + 0.1 * c, 0.1 + 0.1 * s, 0.3})},
                    false,
                    [](const trajectory_plan_t& p) {
                      EXPECT_GT(p.v_end[1], 0.0f);
                      EXPECT_EQ(p.v_end[2], 0.0f);
                    }});
  }
  {
    // Moving 5 cm while turning 0.02 rad per segment: the linear profile is sure to be the
    // longer, so the junctions carry linear speed and the turn stops at each end point.
    Row r{"steady turn while moving", {}, false, interior(true, false)};
    for (int i = 1; i <= 5; ++i)
      r.targets.push_back(line_to({0.4 + 0.05 * i, 0.0, 0.3}, 1.0f, turn(0.02 * i)));
    rows.push_back(r);
  }
  {
    Row r{"turning in place", {}, false, interior(false, true)};
    for (int i = 1; i <= 5; ++i) r.targets.push_back(line_to(kA, 1.0f, turn(0.15 * i)));
    rows.push_back(r);
  }
  {
    // 1 mm steps with 0.2 rad turns: the angular profile leads and carries its speed.
    Row r{"turn-led chain", {}, false, interior(false, true)};
    for (int i = 1; i <= 4; ++i)
      r.targets.push_back(line_to({0.4 + 0.001 * i, 0.0, 0.3}, 1.0f, turn(0.2 * i)));
    rows.push_back(r);
  }
  {
    // Neither profile is sure to lead: a stop in both.
    Row r{"balanced move and turn", {}, false, interior(false, false)};
    for (int i = 1; i <= 3; ++i)
      r.targets.push_back(line_to({0.4 + 0.02 * i, 0.0, 0.3}, 1.0f, turn(0.05 * i)));
    rows.push_back(r);
  }
  {
    // A turn about a tilted axis between lines, and a slow segment after a fast one at a
    // shallow corner: the junction speed stays within the slow segment's limit.
    const double c = std::cos(kPi / 9), s = std::sin(kPi / 9);
    rows.push_back({"slow after fast",
                    {line_to({0.5, 0, 0.3}), line_to({0.5 + 0.1 * c, 0.1 * s, 0.3}, 0.05f)},
                    false,
                    [](const trajectory_plan_t& p) {
                      EXPECT_GT(p.v_end[1], 0.0f);
                      EXPECT_LE(p.v_end[1], p.v_line[1]);
                    }});
  }
  {
    // A first line at the host's start speed: the first group starts at it.
    Row r{"start speed",
          {line_to({0.45, 0, 0.3}), line_to({0.5, 0, 0.3})},
          false,
          [](const trajectory_plan_t& p) {
            EXPECT_FLOAT_EQ(p.v_end[0], 0.1f);
            EXPECT_GT(p.v_end[1], 0.1f);
          }};
    r.start_speed = 0.1f;
    rows.push_back(r);
  }
  {
    queue_point_t corner = joint_to({0.6f, 0.1f, 0.0f, 0.5f, 1.0f, 0.4f}, 0.4f);
    corner.blend_ratio = 0.6f;
    rows.push_back(
        {"joint moves blended",
         {joint_to(j1), corner, joint_to({0.2f, 0.5f, 0.3f, 0.8f, 0.6f, 0.9f})},
         true,
         [](const trajectory_plan_t& p) { EXPECT_EQ(p.segment_type[1], KA_SEGMENT_JOINT_BLEND); }});
  }
  rows.push_back({"joint, line, joint",
                  {joint_to(j1), line_to({0.3, 0.1, 0.4}), joint_to(kHome, 0.5f)},
                  true});
  {
    // 60 chords of a 10 cm circle, 3 degrees apart: every corner passes at its corner limit.
    Row r{"gentle curve of 60 lines", {}, false, interior(true, false)};
    for (int i = 1; i <= 60; ++i) {
      const double t = i * kPi / 60;
      r.targets.push_back(line_to({0.4 + 0.1 * std::sin(t), 0.1 - 0.1 * std::cos(t), 0.3}));
    }
    rows.push_back(r);
  }
  {
    // A line into a tangent half circle of 5 cm into a line back: both junctions pass.
    const double r = 0.05;
    rows.push_back({"line, tangent half circle, line",
                    {line_to({0.5, 0.0, 0.3}), circle_to({0.5 + r, r, 0.3}, {0.5, 2 * r, 0.3}),
                     line_to({0.4, 2 * r, 0.3})},
                    false,
                    interior(true, false)});
    // A quarter circle of 1 cm ending the plan: its junction speed is the reach of 15.7 mm.
    const double q = 0.01, s45 = std::sqrt(0.5);
    rows.push_back({"small quarter circle",
                    {line_to({0.5, 0.0, 0.3}),
                     circle_to({0.5 + q * s45, q - q * s45, 0.3}, {0.5 + q, q, 0.3})},
                    false,
                    [q](const trajectory_plan_t& p) {
                      EXPECT_GT(p.v_end[1], 0.0f);
                      EXPECT_LE(p.v_end[1], std::sqrt(4 * 1.6 * q * kPi / 2 / kPi));
                    }});
    // A circle leaving a line at a right angle (+x into +y): a stop; then an S into a second
    // circle that leaves the first along its end tangent (-y): it passes.
    rows.push_back({"circle at a right angle, then an S",
                    {line_to({0.5, 0.0, 0.3}), circle_to({0.55, 0.05, 0.3}, {0.6, 0.0, 0.3}),
                     circle_to({0.65, -0.05, 0.3}, {0.7, 0.0, 0.3})},
                    false,
                    [](const trajectory_plan_t& p) {
                      EXPECT_EQ(p.v_end[1], 0.0f);
                      EXPECT_GT(p.v_end[2], 0.0f);
                    }});
  }
  {
    // A spline run of 6 points after a line (its junctions pass), and two runs split by a line.
    auto wave = [](int k) { return V3{0.5 + 0.02 * k, 0.01 * std::sin(0.8 * k), 0.3}; };
    auto spline_to = [](V3 x) {
      queue_point_t q = line_to(x);
      q.move_type = KA_MOVE_SPLINE;
      return q;
    };
    Row one{"spline run", {line_to(wave(0))}, false, [](const trajectory_plan_t& p) {
              for (int k = 2; k < 6; ++k) EXPECT_GT(p.v_end[k], 0.0f) << k;
            }};
    for (int k = 1; k <= 6; ++k) one.targets.push_back(spline_to(wave(k)));
    rows.push_back(one);
    Row two{"two spline runs", {line_to(wave(0))}};
    for (int k = 1; k <= 7; ++k)
      two.targets.push_back(k == 4 ? line_to(wave(k)) : spline_to(wave(k)));
    rows.push_back(two);
  }
  {
    // Blended corners: a zigzag of lines on tangent arcs, a line into a circle and a circle
    // into a line on transitions; the blended junctions pass with speed.
    auto blended = [](queue_point_t q) {
      q.blend_ratio = 0.5f;
      return q;
    };
    rows.push_back({"blended zigzag",
                    {line_to({0.5, 0, 0.3}), blended(line_to({0.55, 0.05, 0.3})),
                     blended(line_to({0.6, 0, 0.3})), line_to({0.65, 0.05, 0.3})},
                    false,
                    [](const trajectory_plan_t& p) {
                      EXPECT_EQ(p.segment_type[2], KA_SEGMENT_ARC_BLEND);
                      EXPECT_GT(p.v_end[2], 0.0f);
                      EXPECT_GT(p.v_end[3], 0.0f);
                    }});
    rows.push_back({"line into a circle, blended",
                    {line_to({0.5, 0, 0.3}), blended(line_to({0.55, 0.05, 0.3})),
                     circle_to({0.6, 0.1, 0.3}, {0.65, 0.05, 0.3})},
                    false,
                    [](const trajectory_plan_t& p) {
                      EXPECT_EQ(p.segment_type[2], KA_SEGMENT_BEZIER);
                      EXPECT_GT(p.v_end[2], 0.0f);
                      EXPECT_GT(p.v_end[3], 0.0f);
                    }});
    rows.push_back({"circle into a line, blended",
                    {line_to({0.5, 0, 0.3}), blended(circle_to({0.55, 0.05, 0.3}, {0.6, 0, 0.3})),
                     line_to({0.6, -0.1, 0.3})},
                    false,
                    [](const trajectory_plan_t& p) {
                      EXPECT_EQ(p.segment_type[2], KA_SEGMENT_BEZIER);
                      EXPECT_GT(p.v_end[2], 0.0f);
                    }});
  }
  {
    // Shallow corners, each passed at the speed whose turn stays within one period's
    // acceleration: 5 degrees between lines, 8 degrees from a circle's end into a line.
    const double c5 = std::cos(5 * kPi / 180), s5 = std::sin(5 * kPi / 180);
    rows.push_back({"5 degree corner",
                    {line_to({0.6, 0, 0.3}), line_to({0.6 + 0.2 * c5, 0.2 * s5, 0.3})},
                    false,
                    [](const trajectory_plan_t& p) {
                      EXPECT_GT(p.v_end[1], 0.0f);
                      EXPECT_LT(p.v_end[1], 0.2f * p.v_line[0]);
                    }});
    // A half circle of 10 cm radius in the xy plane from kA, its end tangent -x; the line
    // leaves it 8 degrees off that tangent.
    const double r = 0.1, t8 = 8 * kPi / 180;
    const V3 e{kA[0], kA[1] + 2 * r, kA[2]};
    rows.push_back({"8 degree corner from a circle into a line",
                    {circle_to({kA[0] + r, kA[1] + r, kA[2]}, e),
                     line_to({e[0] - 0.2 * std::cos(t8), e[1] - 0.2 * std::sin(t8), e[2]})},
                    false,
                    [](const trajectory_plan_t& p) {
                      EXPECT_GT(p.v_end[1], 0.0f);
                      EXPECT_LT(p.v_end[1], 0.15f);
                    }});
    // Circles whose centripetal acceleration at full speed would be 2 to 8 times the limit:
    // a 5 mm half circle and a 2 cm three-quarter circle; an S of two 2 cm circles blended at 0.7
    // and 1.0; three blended circles, the last a full turn.
    const double q = 0.005;
    rows.push_back({"5 mm half circle",
                    {line_to({0.5, 0, 0.3}), circle_to({0.5 + q, q, 0.3}, {0.5, 2 * q, 0.3})}});
    rows.push_back({"2 cm three-quarter circle",
                    {line_to({0.5, 0, 0.3}), circle_to({0.52, 0.02, 0.3}, {0.54, 0.0, 0.3})}});
    for (float b : {0.7f, 1.0f}) {
      queue_point_t first = circle_to({0.52, 0.02, 0.3}, {0.54, 0.0, 0.3});
      first.blend_ratio = b;
      rows.push_back(
          {"S of two 2 cm circles blended at " + std::to_string(b),
           {line_to({0.5, 0, 0.3}), first, circle_to({0.56, -0.02, 0.3}, {0.58, 0, 0.3})},
           false,
           [](const trajectory_plan_t& p) { EXPECT_EQ(p.segment_type[2], KA_SEGMENT_BEZIER); }});
    }
    queue_point_t c1 = circle_to({0.53, 0.03, 0.3}, {0.56, 0.0, 0.3}),
                  c2 = circle_to({0.59, -0.03, 0.3}, {0.62, 0.0, 0.3}),
                  c3 = circle_to({0.64, 0.02, 0.3}, {0.62, 0.04, 0.3});
    c1.blend_ratio = c2.blend_ratio = 0.8f;
    c3.loop = 1;
    rows.push_back(
        {"three blended circles, the last a full turn", {line_to({0.5, 0, 0.3}), c1, c2, c3}});
  }
  return rows;
}

TEST_F(Catalogue, EveryPlanRunsWithinTheOracle) {
  for (const Row& row : catalogue()) {
    SCOPED_TRACE(row.name);
    libalgo_set_global_real_time_speed(row.user);
    queue_point_t s = row.joint_start ? start() : line_to(kA);
    s.start_speed = row.start_speed;
    oracle::Run run;
    ASSERT_TRUE(oracle::plan_and_run(m, queue, *p, s, row.targets, run, catalogue_options(),
                                     kind_geometry()));
    EXPECT_GT(run.stream.periods.size(), 10u);
    if (row.expect) row.expect(*run.before);
  }
}

// Seeded random target lists of every kind pre-planning accepts: lines with and without turns,
// turns in place, joint moves, runs of nearly collinear lines, circles, spline runs; a third
// of the corners blended.
// The shortest time any motion within the speed limits takes through a plan's end points: per
// segment its path (a line's or a curve's chord, a circle's arc) over its speed limit, its
// half-angle over its angular limit, or its largest joint displacement over that joint's limit,
// whichever is longest.
double time_bound(const kin::Model& m, const trajectory_plan_t& plan) {
  double t = 0;
  for (int s = 0; s + 1 < plan.end_point_count; ++s) {
    const int32_t kind = plan.segment_type[s];
    const double share = oracle::segment_share(plan, s);
    double seg = 0;
    if (oracle::joint_kind(kind)) {
      for (int j = 0; j < m.dof(); ++j)
        seg = std::max(seg, std::fabs(plan.joint_end[s + 1][j] - plan.joint_end[s][j]) /
                                (m.param.joint[j].vel_max * share));
    } else {
      double path = oracle::norm(oracle::sub(oracle::pos(plan.end_point[s + 1].end.position),
                                             oracle::pos(plan.end_point[s].end.position)));
      if (kind == KA_SEGMENT_CIRCLE && path > 0) {
        const Arc r = arc_of(plan, s);
        path = r.c.radius * r.sweep;
      }
      seg = std::max(path / (m.param.tcp.lin_vel_max * share),
                     oracle::half_angle(plan.end_point[s].end.quaternion,
                                        plan.end_point[s + 1].end.quaternion) /
                         (m.param.tcp.ang_vel_max * share));
    }
    t += seg;
  }
  return t;
}

TEST_F(Catalogue, SeededRandomTargetLists) {
  std::mt19937 rng(117);
  std::uniform_real_distribution<double> u(-1.0, 1.0), ratio(0.05, 1.0);
  std::vector<double> over;  // each plan's duration over its time bound
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 100;  // each period costs ten times as much under the sanitizers
#else
  constexpr int kRounds = 400;
#endif
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<queue_point_t> targets;
    const queue_point_t s0 = start();
    V3 x = oracle::pos(s0.pose.position);
    double h = 0;
    const int count = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < count; ++k) {
      const float share = static_cast<float>(ratio(rng));
      switch (rng() % 7) {
        case 0: {  // a joint move; a line after it starts at its forward kinematics
          std::array<float, 6> j{};
          for (float& v : j) v = static_cast<float>(0.5 * u(rng));
          targets.push_back(joint_to(j, share));
          const pose_t fk = kin::forward_kinematics(m, targets.back().joint);
          x = {fk.position[0], fk.position[1], fk.position[2]};
          h = 0;
          targets.back().pose.quaternion[0] = 1.0f;
          continue;
        }
        case 1:  // a turn in place
          h += 0.3 * u(rng);
          break;
        case 2:  // a run of nearly collinear short lines
          for (int i = 0; i < 3; ++i) {
            x = {x[0] + 0.01 + 0.001 * u(rng), x[1] + 0.001 * u(rng), x[2]};
            targets.push_back(line_to(x, share, turn(h)));
          }
          continue;
        case 5: {  // a circle through a random via point, of at most 50 cm radius (set-points
                   // are single precision: on larger arcs their rounding shows in the steps)
          V3 via{}, e{};
          for (int i = 0; i < 100; ++i) {
            via = {x[0] + 0.03 * u(rng), x[1] + 0.03 * u(rng), x[2] + 0.01 * u(rng)};
            e = {x[0] + 0.03 * u(rng), x[1] + 0.03 * u(rng), x[2] + 0.01 * u(rng)};
            if (circumcircle(x, via, e).radius < 0.5) break;
          }
          x = e;
          targets.push_back(circle_to(via, x, share));
          h = 0;
          continue;
        }
        case 6:  // a spline run of four points
          for (int i = 0; i < 4; ++i) {
            x = {x[0] + 0.015, x[1] + 0.005 * u(rng), x[2] + 0.002 * u(rng)};
            targets.push_back(line_to(x, share, turn(h)));
            targets.back().move_type = KA_MOVE_SPLINE;
          }
          continue;
        case 3:  // a line that also turns
          h += 0.2 * u(rng);
          [[fallthrough]];
        default:
          x = {kA[0] + 0.1 * u(rng), kA[1] + 0.1 * u(rng), kA[2] + 0.1 * u(rng)};
      }
      targets.push_back(line_to(x, share, turn(h, {0.6, 0.0, 0.8})));
    }
    // Some corners blended: between Cartesian segments, and between joint moves that start
    // from joints (a blend at a joint move next to a Cartesian target needs joints that put the
    // tool on that target: the blend tests' own).
    auto joint = [&](size_t i) { return targets[i].move_type == KA_MOVE_JOINT; };
    for (size_t i = 0; i + 1 < targets.size(); ++i) {
      const bool cartesian = !joint(i) && !joint(i + 1);
      const bool joints = joint(i) && joint(i + 1) && (i == 0 || joint(i - 1));
      if ((cartesian || joints) && rng() % 3 == 0)
        targets[i].blend_ratio = static_cast<float>(0.5 + 0.4 * u(rng));
    }
    // Random kinds after a joint start: the start's pose is its forward kinematics.
    oracle::Run run;
    ASSERT_TRUE(
        oracle::plan_and_run(m, queue, *p, s0, targets, run, catalogue_options(), kind_geometry()));
    // No plan runs faster than its speed limits allow.
    const double bound = time_bound(m, *run.before);
    const double took = run.stream.periods.size() * m.param.control_period;
    EXPECT_GE(took, bound * (1 - 1e-3));
    if (bound > 0) over.push_back(took / bound);
  }
  // How far from the bound the plans run (the look-ahead's caps and the profiles' ramps).
  std::sort(over.begin(), over.end());
  ASSERT_FALSE(over.empty());
  const double median = over[over.size() / 2], p99 = over[over.size() * 99 / 100];
  RecordProperty("duration_over_bound_median", std::to_string(median));
  RecordProperty("duration_over_bound_p99", std::to_string(p99));
  std::printf("plan duration over its time bound: median %.3f, p99 %.3f (%zu plans)\n", median, p99,
              over.size());
}

// ---- the look-ahead's measurement on hand-built plans ----------------------------------------

class Measure : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0); }
  void TearDown() override {
    for (float& k : spline_stores().knots_plan) k = 0.0f;
  }
  // End point k at x with orientation q; segment k of kind `kind` with the model's limits.
  void point(int k, V3 x, int32_t kind = 0, std::array<float, 4> q = {1, 0, 0, 0}) {
    for (int i = 0; i < 3; ++i) p->end_point[k].end.position[i] = static_cast<float>(x[i]);
    for (int i = 0; i < 4; ++i) p->end_point[k].end.quaternion[i] = q[i];
    p->end_point_count = k + 1;
    if (k == 0) return;
    const int s = k - 1;
    p->segment_type[s] = kind;
    p->speed_ratio[s] = 1.0f;
    p->v_line[s] = m.param.tcp.lin_vel_max;
    p->acc_line[s] = m.param.tcp.lin_acc_max;
    p->v_angle[s] = m.param.tcp.ang_vel_max;
    p->acc_angle[s] = m.param.tcp.ang_acc_max;
  }
  void via(int k, V3 x) {
    for (int i = 0; i < 3; ++i) p->end_point[k].via.position[i] = static_cast<float>(x[i]);
  }
  void joints(int k, std::array<float, 6> q) {
    for (int i = 0; i < 6; ++i) p->joint_end[k][i] = q[i];
    const pose_t fk = kin::forward_kinematics(m, p->joint_end[k]);
    for (int i = 0; i < 3; ++i) p->end_point[k].end.position[i] = fk.position[i];
  }
  V3 at(int k) const { return oracle::pos(p->end_point[k].end.position); }

  kin::Model m;
  std::unique_ptr<trajectory_plan_t> p = std::make_unique<trajectory_plan_t>();
};

// A line into a quarter circle of radius 1 cm that ends the plan: the circle is measured by its
// swept angle, its corner with the line is straight, and the linear pass takes its length in
// metres, so the junction speed is bounded by the reach of the 15.7 mm arc, not of 1.57 "m";
// on so small a circle the centripetal acceleration bounds it first: v^2 / r at most 0.6 of the
// acceleration limit, the arc's own acceleration limit 0.8 of it (the two together within it).
TEST_F(Measure, LineIntoACircleInMetres) {
  const double r = 0.01, s45 = std::sqrt(0.5);
  point(0, {0.4, 0.0, 0.3});
  point(1, {0.5, 0.0, 0.3}, KA_SEGMENT_LINE);
  via(1, {0.5 + r * s45, r - r * s45, 0.3});
  point(2, {0.5 + r, r, 0.3}, KA_SEGMENT_CIRCLE);
  ASSERT_EQ(look_ahead(m, *p), 0);
  const Circle c = circumcircle(at(1), oracle::pos(p->end_point[1].via.position), at(2));
  EXPECT_NEAR(c.radius, r, 1e-6);
  EXPECT_NEAR(p->length[1], kPi / 2, 1e-4);
  EXPECT_NEAR(p->circle[1].radius, c.radius, 1e-6);
  EXPECT_FLOAT_EQ(p->line_corner_cos[0], 1.0f);
  EXPECT_EQ(p->line_group_count, 1);
  look_ahead_speeds(m, *p);
  EXPECT_NEAR(p->length[1], kPi / 2, 1e-4);  // the swept angle again after the pass
  const double a = m.param.tcp.lin_acc_max;
  EXPECT_NEAR(p->acc_line[1], 0.8 * a, 1e-5);
  const double reach = std::sqrt(4 * 0.8 * a * r * kPi / 2 / kPi);
  const double centripetal = std::sqrt(0.6 * a * r);
  ASSERT_LT(centripetal, reach);
  EXPECT_NEAR(p->v_end[1], centripetal, 1e-4 * centripetal);
  EXPECT_NEAR(p->v_line[1], centripetal, 1e-4 * centripetal);
  EXPECT_EQ(p->v_end[2], 0.0f);
}

// A circle whose points are collinear cannot be built: result 2, as the plan's only segment
// and after a line.
TEST_F(Measure, CollinearCircleGivesTwo) {
  for (int seg : {1, 2}) {
    SCOPED_TRACE(seg);
    *p = trajectory_plan_t{};
    point(0, {0.4, 0.0, 0.3});
    if (seg == 2) point(1, {0.45, 0.0, 0.3}, KA_SEGMENT_LINE);
    via(seg - 1, {0.5, 0.0, 0.3});
    point(seg, {0.55, 0.0, 0.3}, KA_SEGMENT_CIRCLE);
    EXPECT_EQ(look_ahead(m, *p), 2);
  }
}

// A spline run: each segment's length is its knot step and its corners are straight.
TEST_F(Measure, SplineRunByItsKnots) {
  const float knots[] = {0.0f, 0.3f, 0.7f, 1.0f};
  for (int i = 0; i < 4; ++i) spline_stores().knots_plan[i] = knots[i];
  point(0, {0.4, 0.0, 0.3});
  point(1, {0.43, 0.01, 0.3}, KA_SEGMENT_SPLINE);
  point(2, {0.47, 0.0, 0.3}, KA_SEGMENT_SPLINE);
  point(3, {0.5, 0.02, 0.3}, KA_SEGMENT_SPLINE);
  ASSERT_EQ(look_ahead(m, *p), 0);
  for (int s = 0; s < 3; ++s) EXPECT_FLOAT_EQ(p->length[s], knots[s + 1] - knots[s]);
  EXPECT_FLOAT_EQ(p->line_corner_cos[0], 1.0f);
  EXPECT_FLOAT_EQ(p->line_corner_cos[1], 1.0f);
  EXPECT_EQ(p->line_group_count, 1);
}

// A line into a transition into a circle: the transition's boundary directions are the line's
// direction and the circle's start tangent, its length at least its chord, both of its
// junctions straight; its end is an angular stop.
TEST_F(Measure, TransitionBetweenALineAndACircle) {
  point(0, {0.4, 0.0, 0.3});
  point(1, {0.5, 0.0, 0.3}, KA_SEGMENT_LINE, turn(0.04));
  point(2, {0.51, 0.005, 0.3}, 14, turn(0.05));
  via(2, {0.52, 0.015, 0.3});
  point(3, {0.51, 0.025, 0.3}, KA_SEGMENT_CIRCLE, turn(0.1));
  ASSERT_EQ(look_ahead(m, *p), 0);
  const V3 d1 = oracle::pos(p->bezier[1].position), d2 = oracle::pos(p->bezier[2].position);
  const V3 line = oracle::sub(at(1), at(0));
  EXPECT_NEAR(oracle::dot(d1, line) / (oracle::norm(d1) * oracle::norm(line)), 1.0, 1e-6);
  const Circle c = circumcircle(at(2), oracle::pos(p->end_point[2].via.position), at(3));
  const V3 radial = oracle::sub(at(2), c.centre);
  EXPECT_LT(std::fabs(oracle::dot(d2, radial)) / (oracle::norm(d2) * oracle::norm(radial)), 0.02);
  const double chord = oracle::norm(oracle::sub(at(2), at(1)));
  EXPECT_GE(p->length[1], chord * (1 - 1e-5));
  EXPECT_LE(p->length[1], chord * 1.6);
  EXPECT_FLOAT_EQ(p->line_corner_cos[0], 1.0f);
  EXPECT_FLOAT_EQ(p->line_corner_cos[1], 1.0f);
  EXPECT_GT(p->angle_corner_cos[0], 0.5f);
  EXPECT_EQ(p->angle_corner_cos[1], 0.0f);
  EXPECT_GT(oracle::norm(oracle::pos(p->bezier[1].euler)), 0.0);  // the orientation rates
}

// A joint move into a transition into a line: the joint direction at the junction is the last
// joint displacement, its Cartesian direction the forward kinematics' derivative along it; a
// joint move ends at rest, so that junction stops.
TEST_F(Measure, JointMoveIntoATransition) {
  const std::array<float, 6> q0 = kHome, q1{0.15f, -0.25f, 0.45f, 0.2f, 0.45f, -0.1f};
  point(0, {});
  joints(0, q0);
  point(1, {}, KA_SEGMENT_JOINT);
  joints(1, q1);
  const V3 e1 = at(1);
  point(2, {e1[0] + 0.01, e1[1], e1[2]}, 10);
  point(3, {e1[0] + 0.06, e1[1], e1[2]}, KA_SEGMENT_LINE);
  ASSERT_EQ(look_ahead(m, *p), 0);
  float dq[7] = {};
  for (int j = 0; j < 6; ++j) {
    dq[j] = q1[j] - q0[j];
    EXPECT_FLOAT_EQ(p->qd_end[1][j], dq[j]);
  }
  // Central difference of the forward kinematics along dq.
  const double h = 1e-3;
  float qa[7] = {}, qb[7] = {};
  for (int j = 0; j < 6; ++j) qa[j] = q1[j] + static_cast<float>(h) * dq[j];
  for (int j = 0; j < 6; ++j) qb[j] = q1[j] - static_cast<float>(h) * dq[j];
  const pose_t fa = kin::forward_kinematics(m, qa), fb = kin::forward_kinematics(m, qb);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(p->bezier[1].position[i], (fa.position[i] - fb.position[i]) / (2 * h), 2e-4) << i;
  const V3 d2 = oracle::pos(p->bezier[2].position);
  EXPECT_NEAR(d2[0], 0.05, 1e-6);
  EXPECT_GT(p->length[0], 0.0f);  // the joint move's Cartesian estimate
  EXPECT_GT(p->length[2], 0.049f);
  look_ahead_speeds(m, *p);
  EXPECT_EQ(p->v_end[1], 0.0f);
  EXPECT_GT(p->v_end[2], 0.0f);  // the transition passes into the line
}

// A start point alone: both group tables {0, 0}; one segment: {0, 1}.
TEST_F(Measure, StartAloneAndOneSegment) {
  point(0, {0.4, 0.0, 0.3});
  ASSERT_EQ(look_ahead(m, *p), 0);
  EXPECT_EQ(p->line_group_count, 1);
  EXPECT_EQ(p->line_group[1], 0);
  EXPECT_EQ(p->angle_group[1], 0);
  look_ahead_speeds(m, *p);
  EXPECT_EQ(p->v_end[0], 0.0f);
  *p = trajectory_plan_t{};
  point(0, {0.4, 0.0, 0.3});
  point(1, {0.5, 0.0, 0.3}, KA_SEGMENT_LINE);
  ASSERT_EQ(look_ahead(m, *p), 0);
  EXPECT_EQ(p->line_group[1], 1);
  EXPECT_NEAR(p->length[0], 0.1, 1e-6);
}

// Through the exports on the parameter store's model: the pass and the group speeds of a chain
// of collinear lines and of turns in place, against the reference look-ahead; null plans and
// groups outside the plan write nothing.
TEST_F(Measure, ThroughTheExports) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
  const kin::Model& store = kin::store_model();
  point(0, {0.4, 0.0, 0.3});
  for (int k = 1; k <= 4; ++k) point(k, {0.4 + 0.01 * k, 0.0, 0.3}, KA_SEGMENT_LINE);
  for (int k = 5; k <= 8; ++k) point(k, {0.44, 0.0, 0.3}, KA_SEGMENT_LINE, turn(0.1 * (k - 4)));
  ASSERT_EQ(Look_ahead_algorithm(p.get()), 0);
  for (int g = 0; g < p->line_group_count; ++g)
    look_ahead_algorithm_v(p->v_end[0], p->acc_line, p->v_line, g, p.get());
  for (int g = 0; g < p->angle_group_count; ++g)
    look_ahead_algorithm_vom(p->w_end[0], p->acc_angle, p->v_angle, g, p.get());
  for (int k = 1; k < 4; ++k) EXPECT_GT(p->v_end[k], 0.0f) << k;
  for (int k = 5; k < 8; ++k) EXPECT_GT(p->w_end[k], 0.0f) << k;
  EXPECT_EQ(p->v_end[4], 0.0f);  // into the turns in place
  EXPECT_EQ(p->w_end[4], 0.0f);
  EXPECT_TRUE(oracle::feasible_junctions(store, *p));
  // Nothing happens to a null plan or outside the groups.
  EXPECT_EQ(Look_ahead_algorithm(nullptr), 0);
  look_ahead_algorithm_v(0.0f, p->acc_line, p->v_line, 0, nullptr);
  const float before = p->v_end[2];
  look_ahead_algorithm_v(0.0f, p->acc_line, p->v_line, p->line_group_count, p.get());
  look_ahead_algorithm_v(0.0f, nullptr, p->v_line, 0, p.get());
  look_ahead_algorithm_vom(0.0f, p->acc_angle, p->v_angle, -1, p.get());
  EXPECT_EQ(p->v_end[2], before);
  const point3_t d = velocity_blend(point3_t{1, 2, 3}, point3_t{4, 6, 8});
  EXPECT_EQ(d.x, 3.0f);
  EXPECT_EQ(d.y, 4.0f);
  EXPECT_EQ(d.z, 5.0f);
}

}  // namespace
}  // namespace ka::plan
