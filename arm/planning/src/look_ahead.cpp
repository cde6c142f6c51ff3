// Look-ahead junction speeds: the segments measured by kind, the end points where the tool must
// stop, the boundary directions of the transitions, and the largest linear and angular speeds
// at the end points that the acceleration limits allow.
//
// Under the half-sine profile a segment of length L and acceleration limit A takes a speed v0 to
// at most sqrt(v0^2 + 4 A L / pi): speeds combine by their squares. Junction speeds come from a
// forward pass (what can be reached from the previous junction) and a backward pass (what can
// still be braked to the next one), each capped by the corner limit and by the speed limits of
// both segments at the junction, so no segment is ever handed an end speed it cannot reach.
//
// Stops: every junction of a joint move (its profiles run in joint space from rest to rest), a
// corner sharper than 60 degrees, a pair of kinds without a common tangent, and, in each of the
// two passes, a segment that does not move in that pass's sense. A segment that both moves and
// turns runs its two profiles synchronised, the shorter stretched to the longer and ending at
// rest; so only the one of the two that is sure to be the longer (at its fastest it still takes
// longer than the other from rest to rest) may carry speed through its ends, and where neither
// is sure the segment stops in both.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ka_bezier.h"
#include "ka_model.hpp"
#include "ka_plan.h"
#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

constexpr float kBoundary = 0.5f;
// Share of one period's acceleration a corner's turn may take at the junction speed: the rest is
// left to the speed change of the profiles on either side in the same period.
constexpr double kCornerShare = 0.95;
// The angular pass keeps counting an orientation corner above this cosine as straight: its
// cosine is read from slerp rates a step into each segment, too coarse for shallow turns.
constexpr float kAngularStraight = 0.99f;
float angular_corner(float c) {
  return c > kAngularStraight ? 1.0f : c;
}
// Radius of curvature stored for a transition with a cusp (none would mean straight).
constexpr float kCusp = 1e-9f;
constexpr double kPiD = 3.141592653589793;
// Share of the reach the passes use: the profile planner works in single precision, and a
// junction speed exactly on the reach would leave it no rounding room.
constexpr double kReachShare = 0.98;
// Periods by which the longer of a segment's two profiles must be sure to outlast the other
// (whole period counts and the rounding rest).
constexpr float kLeadPeriods = 3.0f;

point3_t at(const trajectory_plan_t& p, int k) {
  const float* x = p.end_point[k].end.position;
  return point3_t{x[0], x[1], x[2]};
}
float dist(point3_t a, point3_t b) {
  return length_line(a, b);
}
point3_t minus(point3_t a, point3_t b) {
  return point3_t{a.x - b.x, a.y - b.y, a.z - b.z};
}

// Cosine of the turn from direction a to direction b, in double and not rounded to straight
// however shallow the turn; 0 (a stop) when either has no length.
float turn_cos(point3_t a, point3_t b) {
  const double na = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
  const double nb = std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
  if (!(na > 0.0) || !(nb > 0.0)) return 0.0f;
  const double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
  return static_cast<float>(std::clamp(d / (na * nb), -1.0, 1.0));
}

// The unit tangent of arc segment s in its sense of travel, at its start or at its end (its
// start angle on from the swept angle, full turns included).
point3_t arc_tangent(const trajectory_plan_t& p, int s, bool at_end) {
  const circle_record_t& c = p.circle[s];
  const double t = double(c.start_angle) + (at_end ? double(c.direction) * p.length[s] : 0.0);
  const double du = -std::sin(t) * c.direction, dw = std::cos(t) * c.direction;
  return point3_t{static_cast<float>(du * c.axis_u[0] + dw * c.axis_w[0]),
                  static_cast<float>(du * c.axis_u[1] + dw * c.axis_w[1]),
                  static_cast<float>(du * c.axis_u[2] + dw * c.axis_w[2])};
}

// Cartesian length estimate of a joint move: the chords through the tool point of the joint
// midpoint.
float joint_length(const kin::Model& m, const float* qa, const float* qb, point3_t a, point3_t b) {
  float mid[LIBALGO_MAX_JOINTS] = {};
  for (int i = 0; i < std::min(m.dof(), KA_PLAN_JOINTS); ++i) mid[i] = 0.5f * (qa[i] + qb[i]);
  const fk_position_t c = kin::forward_kinematics_pos(m, mid);
  const point3_t pm{c.x, c.y, c.z};
  return dist(a, pm) + dist(pm, b);
}

// The Cartesian direction joint displacement dq produces at q (the linear rows of the
// Jacobian).
point3_t joint_direction(const kin::Model& m, const float* q, const float* dq) {
  float qq[LIBALGO_MAX_JOINTS] = {};
  const int dof = std::min(m.dof(), KA_PLAN_JOINTS);
  std::copy(q, q + dof, qq);
  const matrix_more_t j = kin::kin_calc_jacobe_J0(m, qq, "machine");
  float r[3] = {};
  for (int row = 0; row < 3; ++row)
    for (int i = 0; i < dof; ++i) r[row] += j.data[row][i] * dq[i];
  return point3_t{r[0], r[1], r[2]};
}

// One measuring pass over a plan.
struct Measure {
  const kin::Model& m;
  trajectory_plan_t& p;
  float knots[KA_PLAN_SEGMENTS];
  // Per segment index: the points just after a circle's start and just after its end.
  point3_t ns[KA_PLAN_SEGMENTS];
  point3_t ne[KA_PLAN_SEGMENTS];
  // Per end point: a stop in the linear and in the angular pass.
  bool line_stop[KA_PLAN_SEGMENTS];
  bool angle_stop[KA_PLAN_SEGMENTS];

  // Length of segment index s by its kind (transitions are measured by their junction); false
  // when its circle cannot be built.
  bool measure(int s) {
    switch (kind_of(p.segment_type[s]).path) {
      case SegmentPath::line:
        p.length[s] = dist(at(p, s), at(p, s + 1));
        break;
      case SegmentPath::arc: {
        if (measure_circle(p, s, &ns[s], &ne[s]) != 0) return false;
        // The directions at the arc's ends from its tangents, not from the points a step along
        // it, which read them a quarter of that step off.
        const float h = 0.0174f * p.circle[s].radius;
        const point3_t ts = arc_tangent(p, s, false), te = arc_tangent(p, s, true);
        const point3_t a = at(p, s), b = at(p, s + 1);
        ns[s] = point3_t{a.x + h * ts.x, a.y + h * ts.y, a.z + h * ts.z};
        ne[s] = point3_t{b.x + h * te.x, b.y + h * te.y, b.z + h * te.z};
        break;
      }
      case SegmentPath::spline:
        p.length[s] = knots[s + 1] - knots[s];
        break;
      case SegmentPath::joint:
        p.length[s] = joint_length(m, p.joint_end[s], p.joint_end[s + 1], at(p, s), at(p, s + 1));
        break;
      case SegmentPath::curve:  // measured with its corner
      case SegmentPath::none:
        break;
    }
    return true;
  }

  // Joint displacement from end point a to end point b, stored as the joint direction of end
  // point i, and the Cartesian direction it gives there.
  point3_t joint_dir(int i, int a, int b) {
    for (int j = 0; j < KA_PLAN_JOINTS; ++j)
      p.qd_end[i][j] = j < m.dof() ? p.joint_end[b][j] - p.joint_end[a][j] : 0.0f;
    return joint_direction(m, p.joint_end[i], p.qd_end[i]);
  }

  // Corner cosine of a plain junction k (the true turn, shallow ones included), or -1 for a
  // pair of kinds without a common tangent.
  float plain_corner(int k) {
    using P = SegmentPath;
    const P a = kind_of(p.segment_type[k - 1]).path, b = kind_of(p.segment_type[k]).path;
    const point3_t ek = at(p, k);
    const bool line_in = a == P::line, line_out = b == P::line;
    if ((line_in || a == P::arc) && (line_out || b == P::arc))
      return turn_cos(line_in ? minus(ek, at(p, k - 1)) : minus(ne[k - 1], ek),
                      line_out ? minus(at(p, k + 1), ek) : minus(ns[k], ek));
    if (a == P::spline && b == P::spline) return 1.0f;
    return -1.0f;
  }

  // The orientation junction at end point a into the angular corners a - 1 and a (the end of
  // a transition: 0) and the boundary records of end points a and a + 1.
  void transition_orientation(int a) {
    if (a < 1) return;
    const orientation_junction_t r = quaternion_included_angle(&p, a);
    p.angle_corner_cos[a - 1] = angular_corner(r.cos_angle);
    p.angle_corner_cos[a] = r.zero;
    std::copy(r.dq_prev, r.dq_prev + 4, p.bezier[a].quaternion);
    std::copy(r.w_prev, r.w_prev + 3, p.bezier[a].euler);
    std::copy(r.dq_next, r.dq_next + 4, p.bezier[a + 1].quaternion);
    std::copy(r.w_next, r.w_next + 3, p.bezier[a + 1].euler);
  }

  // A transition (or joint blend) as segment k + 1 between segment k and segment k + 2: its
  // boundary directions, its length and that of segment k + 2; false for a pair that is no
  // transition, or a circle that cannot be built (*bad).
  bool transition(int k, bool* bad) {
    const int n = p.end_point_count;
    const BlendSide a = kind_of(p.segment_type[k - 1]).side;
    const SegmentKind& t = kind_of(p.segment_type[k]);
    if (k + 2 > n - 1) return false;
    if (!t.bridge || t.from != a) return false;
    if (!measure(k + 1)) {
      *bad = true;
      return true;
    }
    const point3_t ek = at(p, k), ek1 = at(p, k + 1);
    point3_t dk{}, dk1{};
    if (a == BlendSide::circle) dk = velocity_blend(ek, ne[k - 1]);
    if (a == BlendSide::line) dk = velocity_blend(at(p, k - 1), ek);
    if (a == BlendSide::joint) dk = joint_dir(k, k - 1, k);
    // A joint blend's far direction is its own move's; a transition's that of the segment after.
    if (t.joint()) {
      dk1 = joint_dir(k + 1, k, k + 1);
    } else if (t.to == BlendSide::line) {
      dk1 = velocity_blend(ek1, at(p, k + 2));
    } else if (t.to == BlendSide::circle) {
      dk1 = velocity_blend(ek1, ns[k + 1]);
    } else if (t.to == BlendSide::joint) {
      dk1 = joint_dir(k + 1, k + 1, k + 2);
    }
    p.bezier[k].position[0] = dk.x, p.bezier[k].position[1] = dk.y, p.bezier[k].position[2] = dk.z;
    p.bezier[k + 1].position[0] = dk1.x, p.bezier[k + 1].position[1] = dk1.y,
                 p.bezier[k + 1].position[2] = dk1.z;
    p.length[k] = t.joint() ? joint_length(m, p.joint_end[k], p.joint_end[k + 1], ek, ek1)
                            : bezier_length(ek, dk, ek1, dk1);
    p.line_corner_cos[k - 1] = p.line_corner_cos[k] = 1.0f;
    if (!t.joint()) {
      const float r = bezier_min_radius(ek, dk, ek1, dk1);
      p.arc_factor[k] = std::isfinite(r) ? std::max(r, kCusp) : 0.0f;
    }
    // A joint move ends at rest.
    if (a == BlendSide::joint) line_stop[k] = true;
    if (t.to == BlendSide::joint) line_stop[k + 1] = true;
    transition_orientation(k);
    return true;
  }

  // The stops that keep each segment's two profiles sound (see the top of the file).
  void lead_stops(float period) {
    const int n = p.end_point_count;
    float metres[KA_PLAN_SEGMENTS];
    path_lengths(p, metres);
    for (int s = 0; s + 1 < n; ++s) {
      const bool joint = kind_of(p.segment_type[s]).joint();
      const float L = metres[s], th = p.angle[s];
      const bool lin = std::isfinite(L) && L >= kTiny && !joint;
      const bool ang = th >= kTiny && !joint;
      bool lin_passes = lin, ang_passes = ang;
      if (lin && ang) {
        const float margin = kLeadPeriods * period;
        lin_passes = L / p.v_line[s] >= rest_to_rest(th, p.v_angle[s], p.acc_angle[s]) + margin;
        ang_passes = th / p.v_angle[s] >= rest_to_rest(L, p.v_line[s], p.acc_line[s]) + margin;
      }
      if (!lin_passes) line_stop[s] = line_stop[s + 1] = true;
      if (!ang_passes) angle_stop[s] = angle_stop[s + 1] = true;
    }
  }

  // Time of the fastest half-sine move over d from rest to rest.
  static float rest_to_rest(float d, float vmax, float acc) {
    const double full = kPiD * double(vmax) * vmax / (2.0 * acc);
    if (d >= full) return static_cast<float>(d / vmax + kPiD * vmax / (2.0 * acc));
    return static_cast<float>(kPiD * std::sqrt(2.0 * acc * d / kPiD) / acc);
  }

  uint8_t run() {
    const int n = p.end_point_count;
    p.line_group_count = p.angle_group_count = 0;
    p.line_group[0] = p.angle_group[0] = 0;
    if (n > KA_PLAN_SEGMENTS) return 0;
    std::fill(line_stop, line_stop + KA_PLAN_SEGMENTS, false);
    std::fill(angle_stop, angle_stop + KA_PLAN_SEGMENTS, false);
    std::copy(spline_stores().knots_plan, spline_stores().knots_plan + KA_PLAN_SEGMENTS, knots);
    if (n == 2) {
      if (!measure(0)) return 2;
      if (kind_of(p.segment_type[0]).path == SegmentPath::spline)
        p.length[0] = dist(at(p, 0), at(p, 1));
      p.angle_corner_cos[0] = quaternion_included_angle(&p, 1).cos_angle;
    } else if (n > 2 && !measure(0)) {
      return 2;
    }
    for (int k = 1; k + 1 < n;) {
      bool bad = false;
      if (transition(k, &bad)) {
        if (bad) return 2;
        k += 2;
        continue;
      }
      if (!measure(k)) return 2;
      const float c = plain_corner(k);
      p.line_corner_cos[k - 1] = std::max(c, 0.0f);
      if (c < kBoundary) line_stop[k] = true;
      if (kind_of(p.segment_type[k - 1]).bridge && k >= 2) {
        transition_orientation(k - 1);
      } else {
        const float w = quaternion_included_angle(&p, k).cos_angle;
        p.angle_corner_cos[k - 1] = c < 0.0f ? 0.0f : angular_corner(w);
        if (c < 0.0f || w < kBoundary) angle_stop[k] = true;
      }
      ++k;
    }
    // Curved segments within their curvature's speed and acceleration caps, before the stops
    // and junction speeds are judged on their limits.
    for (int s = 0; s + 1 < n; ++s)
      cap_by_curvature(p, s, m.param.tcp.lin_vel_max, m.param.tcp.lin_acc_max, control_period(m));
    lead_stops(control_period(m));
    for (int k = 1; k + 1 < n; ++k) {
      if (line_stop[k]) p.line_group[++p.line_group_count] = k;
      if (angle_stop[k]) p.angle_group[++p.angle_group_count] = k;
    }
    const int last = std::max(n - 1, 0);
    p.line_group[++p.line_group_count] = last;
    p.angle_group[++p.angle_group_count] = last;
    // The orientation junctions may have moved end quaternions into one hemisphere.
    for (int k = 0; k < n; ++k) set_euler(p.end_point[k].end);
    return 0;
  }
};

}  // namespace

float corner_speed(float period, float acc, float c) {
  if (!(c < 1.0f)) return std::numeric_limits<float>::infinity();
  const double half = std::sqrt((1.0 - double(c)) / 2.0);  // sine of half the turn
  return static_cast<float>(kCornerShare * period * acc / (2.0 * half));
}

float reach(float v0, float length, float acc) {
  const double r = double(v0) * v0 + kReachShare * 4.0 * double(length) * acc / kPiD;
  return static_cast<float>(std::sqrt(std::max(r, 0.0)));
}

// The reach backwards from v1 in whole periods: the fastest start from which one braking phase
// of a whole number of periods ends at v1 exactly on the length. The continuous reach would ask
// a short segment to brake in a fraction of a period more than it has.
float whole_reach(float period, float v1, float length, float acc) {
  const float r = reach(v1, length, acc);
  const double alpha = kReachShare * 2.0 * double(acc) * period / kPiD;
  if (!(alpha > 0.0) || !(length > 0.0f) || !(v1 >= 0.0f)) return r;
  const double l = double(length) / period;
  const double lo = (std::sqrt(double(v1) * v1 + 2.0 * alpha * l) - v1) / alpha;
  if (!(lo < 1e9)) return r;
  const double n = std::max(1.0, std::ceil(lo - 1e-9));
  const double v0 = 2.0 * l / n - v1;
  return std::min(r, static_cast<float>(std::max(v0, double(v1))));
}

float brake(float v0, float length, float acc) {
  const double r = double(v0) * v0 - kReachShare * 4.0 * double(length) * acc / kPiD;
  return static_cast<float>(std::sqrt(std::max(r, 0.0)));
}

uint8_t look_ahead(const kin::Model& m, trajectory_plan_t& p) {
  Measure pass{m, p, {}, {}, {}, {}, {}};
  return pass.run();
}

void junction_speeds(float period, float v_start, const float* acc, const float* vmax,
                     const float* length, const float* corner, const int32_t* groups, int g,
                     float* v_end) {
  const int s = groups[g], e = groups[g + 1];
  if (s < 0 || e <= s || e >= KA_PLAN_SEGMENTS) return;
  v_end[s] = g == 0 ? v_start : 0.0f;
  v_end[e] = 0.0f;
  for (int j = s + 1; j < e; ++j) {
    const float c = corner[j - 1];
    float vc = std::min(vmax[j - 1], vmax[j]);
    vc = std::fabs(c) < 1e-4f ? 0.0f
                              : std::min(vc, corner_speed(period, std::min(acc[j - 1], acc[j]), c));
    v_end[j] = std::min(vc, reach(v_end[j - 1], length[j - 1], acc[j - 1]));
  }
  for (int j = e - 1; j > s; --j)
    v_end[j] = std::min(v_end[j], whole_reach(period, v_end[j + 1], length[j], acc[j]));
}

void look_ahead_speeds(const kin::Model& m, trajectory_plan_t& p) {
  const int n = p.end_point_count;
  if (n < 1 || n > KA_PLAN_SEGMENTS) return;
  const float period = control_period(m);
  // The linear pass measures circles and arc blends in metres, as their speed limits are.
  float metres[KA_PLAN_SEGMENTS];
  path_lengths(p, metres);
  for (int g = 0; g < p.line_group_count; ++g)
    junction_speeds(period, p.v_end[0], p.acc_line, p.v_line, metres, p.line_corner_cos,
                    p.line_group, g, p.v_end);
  for (int g = 0; g < p.angle_group_count; ++g)
    junction_speeds(period, p.w_end[0], p.acc_angle, p.v_angle, p.angle, p.angle_corner_cos,
                    p.angle_group, g, p.w_end);
}

}  // namespace ka::plan

using namespace ka::plan;

namespace {
// The linear (v_end) or angular (w_end) junction speeds of group g, on the store's period.
void export_group(bool angular, float v_start, const float* acc, const float* vmax, int32_t g,
                  trajectory_plan_t* plan) {
  if (plan == nullptr || acc == nullptr || vmax == nullptr || g < 0 ||
      g >= (angular ? plan->angle_group_count : plan->line_group_count))
    return;
  trajectory_plan_t& p = *plan;
  junction_speeds(control_period(ka::kin::store_model()), v_start, acc, vmax,
                  angular ? p.angle : p.length, angular ? p.angle_corner_cos : p.line_corner_cos,
                  angular ? p.angle_group : p.line_group, g, angular ? p.w_end : p.v_end);
}
}  // namespace

extern "C" {

KA_API uint8_t Look_ahead_algorithm(trajectory_plan_t* plan) {
  return plan == nullptr ? 0 : look_ahead(ka::kin::store_model(), *plan);
}

KA_API void look_ahead_algorithm_v(float v_start, const float* acc, const float* vmax, int32_t g,
                                   trajectory_plan_t* plan) {
  export_group(false, v_start, acc, vmax, g, plan);
}

KA_API void look_ahead_algorithm_vom(float w_start, const float* acc, const float* vmax, int32_t g,
                                     trajectory_plan_t* plan) {
  export_group(true, w_start, acc, vmax, g, plan);
}

KA_API point3_t velocity_blend(point3_t a, point3_t b) {
  return point3_t{b.x - a.x, b.y - a.y, b.z - a.z};
}

}  // extern "C"
