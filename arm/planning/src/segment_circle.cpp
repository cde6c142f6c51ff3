// Circles and arc blends: a circle target stored and measured for pre-planning, the lengths the
// linear look-ahead needs in metres, and the per-cycle runner that moves along the circle
// record on an arc-angle profile synchronised with the orientation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

// A record the runner can move along: built (or built and resumed), with a real radius and
// frame. A zeroed record (never measured) has no radius.
bool usable(const circle_record_t& c) {
  return (c.status == 0 || c.status == 3) && std::isfinite(c.radius) && c.radius > 0.0f &&
         std::isfinite(c.start_angle) && (c.direction == 1.0f || c.direction == -1.0f);
}

bool same_position(const pose_t& a, const pose_t& b) {
  return std::memcmp(a.position, b.position, sizeof a.position) == 0;
}

point3_t at(const trajectory_plan_t& p, int k) {
  const float* x = p.end_point[k].end.position;
  return point3_t{x[0], x[1], x[2]};
}

// The point at arc angle delta from the start S of the circle (S itself at start_angle): the
// record's formula taken as a difference from S, so that the large plane coordinates of a
// large radius do not cancel, and S and the point just after it are exactly continuous.
void arc_point(const circle_record_t& c, const float start[3], double delta, float out[3]) {
  const double mid = double(c.start_angle) + 0.5 * delta, h = std::sin(0.5 * delta);
  const double du = -2.0 * std::sin(mid) * h * c.radius, dw = 2.0 * std::cos(mid) * h * c.radius;
  for (int i = 0; i < 3; ++i)
    out[i] = static_cast<float>(start[i] + du * c.axis_u[i] + dw * c.axis_w[i]);
}

}  // namespace

bool store_circle_target(trajectory_plan_t& p, const queue_point_t& q) {
  const int n = p.end_point_count;
  if (n < 1 || n >= KA_PLAN_SEGMENTS || !finite_pose(q.pose_end)) return false;
  pose_t& via = p.end_point[n - 1].via;
  via = q.pose;
  normalise(via.quaternion);
  set_euler(via);
  pose_t& end = p.end_point[n].end;
  std::memcpy(end.position, q.pose_end.position, sizeof end.position);
  std::memcpy(end.quaternion, q.pose_end.quaternion, sizeof end.quaternion);
  std::memcpy(p.joint_end[n], q.joint, sizeof q.joint);
  p.circle_end[n] = 1;
  return true;
}

uint8_t measure_circle(trajectory_plan_t& p, int a, point3_t* near_start, point3_t* near_end) {
  if (a < 0 || a + 2 > p.end_point_count || a + 1 >= KA_PLAN_SEGMENTS) return 2;
  const bool was_closed = same_position(p.end_point[a + 1].end, p.end_point[a].end);
  const uint8_t status = length_circle(at(p, a), &p, a, near_start, near_end);
  if (status != 0 || was_closed || !same_position(p.end_point[a + 1].end, p.end_point[a].end))
    return status;
  // The circle was closed just now: it keeps its start orientation, and the segment after it
  // starts where the circle started.
  p.angle[a] = 0.0f;
  const int next = a + 1;
  if (next + 1 >= p.end_point_count) return 0;
  // A line or a joint move after it is measured again by its chord from there.
  const BlendSide after = kind_of(p.segment_type[next]).side;
  if (after == BlendSide::line || after == BlendSide::joint)
    p.length[next] = length_line(at(p, next), at(p, next + 1));
  const float* q0 = p.end_point[next].end.quaternion;
  float* q1 = p.end_point[next + 1].end.quaternion;
  const bool turned = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3] < 0.0f;
  p.angle[next] = orientation_change(q0, q1);
  // A turned end quaternion takes every later one with it, so each stays in the hemisphere of
  // the one before.
  if (turned)
    for (int k = next + 2; k < p.end_point_count; ++k)
      for (float& v : p.end_point[k].end.quaternion) v = -v;
  return 0;
}

void path_lengths(const trajectory_plan_t& p, float out[KA_PLAN_SEGMENTS]) {
  for (int i = 0; i < KA_PLAN_SEGMENTS; ++i) {
    const SegmentKind& kind = kind_of(p.segment_type[i]);
    float r = 1.0f;
    // An arc blend's radius is its arc factor once pre-planning has set one.
    if (kind.arc() && !kind.circle_target && p.arc_factor[i] > 0.0f)
      r = p.arc_factor[i];
    else if (kind.arc())
      r = usable(p.circle[i]) ? p.circle[i].radius : 0.0f;
    out[i] = p.length[i] * r;
  }
}

namespace {
// Share of the acceleration limit a curve's centripetal acceleration may take; the rest of the
// vector, sqrt(1 - k^2) = 0.8 of it, is left along the path.
constexpr double kCentripetal = 0.6;
// The ratio k / sqrt(1 - k^2): a capped acceleration limit a_t gives the speed cap
// sqrt(kCapOfAlong a_t R) = sqrt(k A R).
constexpr double kCapOfAlong = 0.75;

// The speed at which a bend of any angle steps the velocity by at most half of one period's
// acceleration (a full reversal steps it by twice the speed).
float creep(float a_max, float period) {
  return 0.25f * a_max * period;
}
}  // namespace

float curve_radius(const trajectory_plan_t& p, int s) {
  if (s < 0 || s >= KA_PLAN_SEGMENTS) return std::numeric_limits<float>::infinity();
  const int32_t kind = p.segment_type[s];
  float r = std::numeric_limits<float>::infinity();
  if (kind == KA_SEGMENT_ARC_BLEND && p.arc_factor[s] > 0.0f)
    r = p.arc_factor[s];
  else if (arc_kind(kind) && usable(p.circle[s]))
    r = p.circle[s].radius;
  else if (kind_of(kind).path == SegmentPath::curve && p.arc_factor[s] > 0.0f)
    r = p.arc_factor[s];
  return r;
}

void cap_by_curvature(trajectory_plan_t& p, int s, float v_top, float a_max, float period) {
  const double r = curve_radius(p, s);
  if (!std::isfinite(r) || !(a_max > 0.0f)) return;
  const double cap = std::sqrt(kCentripetal * a_max * r);
  const double fastest = std::min<double>(v_top, cap);
  const double across =
      r > 0.0 ? std::min(fastest * fastest / r, kCentripetal * a_max) : kCentripetal * a_max;
  const double along = std::sqrt(std::max(double(a_max) * a_max - across * across, 0.0));
  p.acc_line[s] = std::min(p.acc_line[s], static_cast<float>(along));
  p.v_line[s] =
      std::min(p.v_line[s], std::max(static_cast<float>(cap), creep(p.acc_line[s], period)));
}

float curve_speed(const trajectory_plan_t& p, int s, float period) {
  const double r = curve_radius(p, s);
  if (!std::isfinite(r)) return std::numeric_limits<float>::infinity();
  const float a = p.acc_line[s];
  return std::max(static_cast<float>(std::sqrt(kCapOfAlong * a * r)), creep(a, period));
}

float chord_angle(float d, float r) {
  if (!(r > 0.0f) || !std::isfinite(d)) return 0.0f;
  const double x = 1.0 - 0.5 * double(d) * d / (double(r) * r);
  return static_cast<float>(std::acos(std::clamp(x, -1.0, 1.0)));
}

float arc_share(float phi, float total) {
  if (!(total != 0.0f) || !std::isfinite(phi / total)) return 0.0f;
  return std::clamp(phi / total, 0.0f, 1.0f);
}

bool run_circle(const kin::Model& m, trajectory_plan_t& p, int s, const float* /*joints*/,
                trajectory_plan_cmd_t& cmd) {
  circle_record_t& c = p.circle[s];
  const pose_t& a = p.end_point[s].end;
  const pose_t& b = p.end_point[s + 1].end;
  const bool first = p.line_cycle == 0 && p.angle_cycle == 0;
  if (first && !usable(c)) {
    // The circle cannot be built: the set-point stays where the segment starts, and the
    // segment never advances, so every later period reports the same.
    cmd.error = 2;
    cmd.pose = a;
    set_euler(cmd.pose);
    cmd.line_speed = p.line_speed_now = 0.0f;
    cmd.angle_speed = p.angle_speed_now = 0.0f;
    return false;
  }
  const bool lin = moves_over(p, p.length[s]), ang = moves_over(p, p.angle[s]);
  if (!lin && !ang) {
    cmd.pose = b;
    c.status = 0;
    return true;
  }
  const float r = c.radius;
  if (first) {
    // A resumed circle keeps the arc acceleration it ran on; from rest it runs to the limit in
    // force, as a line does: the limit kept from its own start would hold a circle begun at a
    // crawl (a ratio of 0) at that crawl for good, whatever the ratio did since.
    if (c.status != 3 || !(p.circle_a_max > 0.0f)) {
      p.circle_v_max = p.v_line[s] / r;
      p.circle_a_max = p.acc_line[s] / r;
    } else {
      p.circle_v_max = rescaled_limit(p.change_speed_line, p.v_line[s]) / r;
    }
    p.v_end[s] /= r;
    p.v_end[s + 1] /= r;
  }
  ReplanState arc = trajectory_speed().replan(), turn = arc;
  arc.change_speed = p.change_speed_line / r;
  turn.change_speed = p.change_speed_angle;
  const PathProfile path{&p.arc_profile,
                         &p.s_arc,
                         p.circle_a_max,
                         p.circle_v_max,
                         p.s_line_prev,
                         p.length[s],
                         &p.v_end[s + 1],
                         p.v_end[s],
                         arc,
                         rescaled_limit(p.change_speed_line, p.v_line[s]) / r};
  if (first) {
    plan_cartesian(m, p, s, path, turn);
    p.line_cycle = p.angle_cycle = 1;
  }
  float arc_speed = 0.0f;
  const bool ended = step_cartesian(m, p, s, path, &arc_speed, cmd);
  if (ended || !lin) {
    std::memcpy(cmd.pose.position, b.position, sizeof cmd.pose.position);
  } else {
    // The profile's single-precision sums may run a little past the end before its last
    // period lands on it; the set-point stops at the end instead of stepping back to it (a
    // full loop would otherwise pass its start and return).
    const float arc = std::min(p.s_arc, p.s_line_prev + p.length[s]);
    arc_point(c, a.position, double(c.direction) * arc, cmd.pose.position);
  }
  set_euler(cmd.pose);
  cmd.line_speed = p.line_speed_now = r * arc_speed;
  if (ended) c.status = 0;
  return ended;
}

}  // namespace ka::plan
