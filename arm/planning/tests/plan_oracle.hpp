// A double-precision oracle for the trajectory planner's set-point streams, written from the
// limits and the targets, not from the planner's arithmetic.
//
//   const auto before = std::make_unique<trajectory_plan_t>(plan);  // what the run is checked on
//   const Stream st = record(model, plan, start_joints);
//   EXPECT_TRUE(check_stream(model, *before, st));
//
// record() runs the per-cycle planner until the trajectory ends, feeding the host's joints back
// as a host would (a joint segment's set-point becomes the host's angles). check_stream() checks
// every period: no NaN, no error, the segment kind, every Cartesian set-point on its segment's
// geometry (lines here; other kinds through Options::membership), speeds within each segment's
// share of the limits, each segment ending on its target, and the last set-point on the last
// target with the plan cleared. The steps go through the shared stream checker
// (stream_check.hpp): the velocity vector's change from one period to the next (along the path
// and across it: a curve's centripetal acceleration, a corner's turn) within one period's
// acceleration, the motion never turning back, half-angle orientation rates and their changes,
// joint speeds and their changes, every kind at the limits themselves.
//
// Speeds and steps are held to the limits themselves, with one float rounding allowance
// (Options: 0.1 % on speeds, 1 % on speed steps, and 1e-4 m/s or 1e-3 rad/s on speeds, about a
// single-precision set-point's resolution over one period, some 3 % of one period's step; on
// steps the checker's rounding of the coordinates, and 1e-4 rad/s on orientation rates).
// The half-sine profile as built needs one allowance, named and visible here:
//  - count: whole period counts let a joint profile run up to 1 / n_total above its speed
//    limit (read from the live profiles while the stream is recorded).
//
// The reference look-ahead, reference_junction_speeds(), is a plain two-pass junction-speed
// planner in double with no rounding margin: under the half-sine profile a segment of length L
// takes v0 to at most sqrt(v0^2 + 4 A L / pi). A planner's junction speeds must be reachable
// from both neighbours (junctions_reachable) and at most the reference's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ka_kinematics.h"
#include "ka_model.hpp"
#include "ka_plan.h"
#include "ka_trajectory.h"
#include "plan.hpp"
#include "queue.hpp"
#include "stream_check.hpp"

namespace ka::plan::oracle {

using V3 = std::array<double, 3>;
constexpr double kPi = 3.141592653589793;

inline V3 pos(const float* p) {
  return {p[0], p[1], p[2]};
}
inline double dot(const V3& a, const V3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline V3 sub(const V3& a, const V3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline double norm(const V3& a) {
  return std::sqrt(dot(a, a));
}

// Distance of x from the segment a-b.
inline double off_segment(const V3& a, const V3& b, const V3& x) {
  const V3 ab = sub(b, a), ax = sub(x, a);
  const double l2 = dot(ab, ab);
  const double t = l2 > 0 ? std::clamp(dot(ax, ab) / l2, 0.0, 1.0) : 0.0;
  return norm(sub({a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]}, x));
}

// Half the rotation angle between two unit quaternions (the slerp angle the planner's angular
// limits rate), in [0, pi/2]: the stream checker's, from the chord between the 4-vectors.
inline double half_angle(const float* a, const float* b) {
  const double ad[4] = {a[0], a[1], a[2], a[3]};
  return stream::StreamChecker::half_angle(ad, b);
}

inline bool joint_kind(int32_t kind) {
  return kind == KA_SEGMENT_JOINT || kind == KA_SEGMENT_JOINT_BLEND;
}

// The share of the speed limits segment s (0-based) may run at: its own ratio; a blend segment
// (a Bezier transition or an arc blend) the faster of its neighbours' (it joins them).
inline double segment_share(const trajectory_plan_t& plan, int s) {
  double r = plan.speed_ratio[s];
  const int32_t kind = plan.segment_type[s];
  if (kind == KA_SEGMENT_BEZIER || kind == KA_SEGMENT_ARC_BLEND) {
    if (s >= 1) r = std::max<double>(r, plan.speed_ratio[s - 1]);
    if (s + 2 < plan.end_point_count) r = std::max<double>(r, plan.speed_ratio[s + 1]);
  }
  return r;
}

// Allowance "count" of one profile: the share whole period counts may run above the limit.
inline double count_share(const sine_profile_t& pr) {
  return pr.n_total > 0 ? 1.0 / pr.n_total : 0.0;
}

// One recorded period.
struct Period {
  trajectory_plan_cmd_t cmd;
  int32_t segment;       // 1-based segment that ran (point_number before the call)
  int32_t number_after;  // point_number after the call
  std::array<float, KA_PLAN_JOINTS> joint_count;  // share
};

struct Stream {
  std::array<float, 8> start_joints{};
  std::vector<Period> periods;
  bool ended = false;       // a period returned status 2
  bool ends_again = false;  // the call after it returned status 2 again with the plan cleared
};

// Runs plan_period until status 2 (or max_periods), recording every period.
inline Stream record(const kin::Model& m, trajectory_plan_t& p, std::array<float, 8> joints,
                     int max_periods = 2000000) {
  Stream st;
  st.start_joints = joints;
  for (int n = 0; n < max_periods; ++n) {
    Period r{};
    r.segment = p.point_number;
    r.cmd = plan_period(m, p, joints.data());
    r.number_after = p.point_number;
    for (int j = 0; j < KA_PLAN_JOINTS; ++j)
      r.joint_count[j] = static_cast<float>(count_share(p.joint_profile[j]));
    st.periods.push_back(r);
    if (joint_kind(r.cmd.segment_type))
      std::copy(r.cmd.joint, r.cmd.joint + KA_PLAN_JOINTS, joints.begin());
    if (r.cmd.status == 2) {
      st.ended = true;
      const trajectory_plan_cmd_t again = plan_period(m, p, joints.data());
      st.ends_again = again.status == 2 && p.point_number == 0 && p.end_point_count == 0;
      break;
    }
  }
  return st;
}

// Distance of a Cartesian set-point x from the geometry of segment s (0-based) of the plan.
using Membership = std::function<double(const trajectory_plan_t& plan, int s, const V3& x)>;

inline double line_membership(const trajectory_plan_t& plan, int s, const V3& x) {
  return off_segment(pos(plan.end_point[s].end.position), pos(plan.end_point[s + 1].end.position),
                     x);
}

struct Options {
  // Per segment kind; a Cartesian kind without a row is checked for speeds only.
  std::vector<std::pair<int32_t, Membership>> membership = {{KA_SEGMENT_LINE, line_membership}};
  double membership_tol = 2e-5;  // m
  double end_tol = 1e-6;         // m, rad: a segment's last set-point on its target
  double quat_tol = 1e-5;        // 1 - |q . q_target|
  // Speed and step tolerances: relative and absolute (single-precision planner).
  double speed_rel = 1e-3, step_rel = 1e-2, speed_abs = 1e-4, joint_abs = 1e-3;
  bool check_angular = true;  // half-angle orientation speeds and steps
  bool check_vector = true;   // the velocity vector's change per period
  // A spline run passes the points inside it within this (m), the last point of a plan within
  // end_tol.
  double spline_point_tol = 1e-5;
  // Joint blends (kind 9): where one hands over to the next joint move their profiles add,
  // and together they keep within each joint's limits at the faster of the two speed shares;
  // the blend's own target (the corner) is passed, not visited.
  bool joint_overlap = false;
};

namespace detail {
inline const Membership* find_membership(const Options& o, int32_t kind) {
  for (const auto& [k, f] : o.membership)
    if (k == kind) return &f;
  return nullptr;
}
// A speed against its segment's share of the limit; an empty text when within.
inline std::string speed_fault(double v, double vmax, const Options& o) {
  std::ostringstream e;
  if (v > vmax * (1 + o.speed_rel) + o.speed_abs) e << "speed " << v << " above " << vmax;
  return e.str();
}
// The shared stream checker's limits for a model: the speed and acceleration limits themselves
// for every kind, steps within o.step_rel of the limit.
inline stream::StreamLimits stream_limits(const kin::Model& m, const Options& o) {
  stream::StreamLimits l;
  l.period = m.param.control_period;
  l.lin_vel = m.param.tcp.lin_vel_max;
  l.lin_acc = m.param.tcp.lin_acc_max;
  l.ang_vel = o.check_angular ? m.param.tcp.ang_vel_max : std::numeric_limits<double>::infinity();
  l.ang_acc = o.check_angular ? m.param.tcp.ang_acc_max : std::numeric_limits<double>::infinity();
  l.dof = m.dof();
  for (int j = 0; j < l.dof; ++j) {
    l.joint_vel[j] = m.param.joint[j].vel_max;
    l.joint_acc[j] = m.param.joint[j].acc_max;
  }
  l.step_share = o.step_rel;
  l.turn_rounding = o.speed_abs * l.period / 2;  // steps within o.speed_abs, as before
  l.vector = o.check_vector;
  return l;
}
inline bool finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}
}  // namespace detail

// Checks a recorded stream against the plan as it was before the run.
inline ::testing::AssertionResult check_stream(const kin::Model& m, const trajectory_plan_t& plan,
                                               const Stream& st, const Options& o = Options{}) {
  const double period = m.param.control_period;
  const tcp_config_t& tcp = m.param.tcp;
  const int dof = m.dof();
  const int count = plan.end_point_count;
  if (count < 2) return ::testing::AssertionFailure() << "the plan holds no segment";
  std::array<double, 8> q{};
  for (int j = 0; j < 8; ++j) q[j] = st.start_joints[j];
  const std::array<float, 8> q_start = st.start_joints;
  V3 last = pos(plan.end_point[0].end.position);
  const float* last_q = plan.end_point[0].end.quaternion;
  int seg = 1;
  // Velocity vectors and their changes, the motion never turning back, orientation rates and
  // joint speeds and steps: the shared checker's, with this oracle's knowledge of each period.
  stream::StreamChecker steps(detail::stream_limits(m, o), plan.end_point[0].end, q_start.data());
  for (size_t n = 0; n < st.periods.size(); ++n) {
    const Period& r = st.periods[n];
    const trajectory_plan_cmd_t& c = r.cmd;
    auto fail = [&]() {
      return ::testing::AssertionFailure()
             << "segment " << seg << " (kind " << plan.segment_type[seg - 1] << ") period " << n
             << ": ";
    };
    if (r.segment != seg) return fail() << "the planner ran segment " << r.segment;
    const int s = seg - 1;
    const int32_t kind = plan.segment_type[s];
    const double share = segment_share(plan, s);
    if (c.error != 0) return fail() << "error " << c.error;
    if (c.segment_type != kind) return fail() << "reported kind " << c.segment_type;
    if (!detail::finite(c.pose.position, 3) || !detail::finite(c.pose.quaternion, 4) ||
        !detail::finite(c.pose.euler, 3) || !std::isfinite(c.line_speed) ||
        !std::isfinite(c.angle_speed))
      return fail() << "a non-finite set-point";
    const V3 x = pos(c.pose.position);
    if (!joint_kind(kind)) {
      if (const Membership* f = detail::find_membership(o, kind)) {
        const double d = (*f)(plan, s, x);
        if (!(d < o.membership_tol)) return fail() << "set-point " << d << " m off its segment";
      }
      const V3 step = sub(x, last);
      const double v = norm(step) / period;
      const double vmax = tcp.lin_vel_max * share;
      // A spline runs its profile in the run's parameter, and so does its reported speed.
      const bool spline = kind == KA_SEGMENT_SPLINE;
      // The first period may leave from the host's start speed.
      stream::StepSlack slack;
      if (n == 0) slack.linear = plan.v_end[0];
      if (const std::string e = steps.period(c, slack); !e.empty()) return fail() << e;
      if (const std::string e = detail::speed_fault(v, vmax, o); !e.empty())
        return fail() << "linear " << e;
      const double reported_max = spline ? plan.v_line[s] : vmax;
      if (c.line_speed > reported_max * (1 + 1e-4) + 1e-6)
        return fail() << "reported speed " << c.line_speed << " above " << reported_max;
      if (o.check_angular) {
        const double w = half_angle(last_q, c.pose.quaternion) / period;
        if (const std::string e = detail::speed_fault(w, tcp.ang_vel_max * share, o); !e.empty())
          return fail() << "angular " << e;
      }
    } else {
      if (!detail::finite(c.joint, dof)) return fail() << "a non-finite joint set-point";
      if (const std::string e = steps.period(c); !e.empty()) return fail() << e;
      // A joint blend and the move after it may both run: within the faster one's share.
      double other = 0;
      if (o.joint_overlap && kind == KA_SEGMENT_JOINT_BLEND && seg + 1 < count)
        other = plan.speed_ratio[s + 1];
      if (o.joint_overlap && s >= 1 && plan.segment_type[s - 1] == KA_SEGMENT_JOINT_BLEND)
        other = plan.speed_ratio[s - 1];
      for (int j = 0; j < dof; ++j) {
        const double vmax = m.param.joint[j].vel_max * std::max(share, other);
        const double v = (c.joint[j] - q[j]) / period;
        if (std::fabs(v) > vmax * (1 + o.speed_rel + r.joint_count[j]) + o.joint_abs)
          return fail() << "joint " << j << " speed " << v << " above " << vmax;
        q[j] = c.joint[j];
      }
    }
    last = x;
    last_q = c.pose.quaternion;
    if (c.status == 0) continue;
    // A segment never passes its end faster than the look-ahead planned.
    if (!joint_kind(kind) && c.line_speed > plan.v_end[seg] * (1 + 1e-3) + 1e-4)
      return fail() << "ends at " << c.line_speed << ", planned " << plan.v_end[seg];
    if (!joint_kind(kind) && c.angle_speed > plan.w_end[seg] * (1 + 1e-3) + 1e-4)
      return fail() << "ends turning at " << c.angle_speed << ", planned " << plan.w_end[seg];
    // The segment ends on its target.
    // A blended joint corner is passed, not visited.
    const bool blended = o.joint_overlap && kind == KA_SEGMENT_JOINT_BLEND;
    if (joint_kind(kind) && !blended)
      for (int j = 0; j < dof; ++j)
        if (std::fabs(q[j] - plan.joint_end[seg][j]) > o.end_tol)
          return fail() << "ends with joint " << j << " at " << q[j] << " not "
                        << plan.joint_end[seg][j];
    const double miss = norm(sub(x, pos(plan.end_point[seg].end.position)));
    const double end_tol = kind == KA_SEGMENT_SPLINE && c.status == 1
                               ? std::max(o.spline_point_tol, o.end_tol)
                               : o.end_tol;
    if (miss > end_tol) return fail() << "ends " << miss << " m from its target";
    const double turn = half_angle(c.pose.quaternion, plan.end_point[seg].end.quaternion);
    if (1 - std::cos(turn) > o.quat_tol) return fail() << "ends " << turn << " rad off its target";
    if (c.status == 2) {
      if (seg != count - 1) return fail() << "the trajectory ended early";
      if (c.point_number != 0 || r.number_after != 0) return fail() << "the plan was not cleared";
      if (n + 1 != st.periods.size()) return fail() << "periods after the end";
      if (!st.ends_again) return fail() << "the next call did not end at once";
      return ::testing::AssertionSuccess();
    }
    if (c.status != 1) return fail() << "status " << c.status;
    ++seg;
    if (r.number_after != seg) return fail() << "next segment " << r.number_after;
  }
  return ::testing::AssertionFailure() << "the trajectory did not end (" << st.periods.size()
                                       << " periods, segment " << seg << " of " << count - 1 << ")";
}

// ---- targets -----------------------------------------------------------------------------

// A line target at x with orientation q (w, x, y, z) at a share of the speed limit.
inline queue_point_t line_target(const V3& x, float speed = 1.0f,
                                 std::array<float, 4> q = {1, 0, 0, 0}) {
  queue_point_t t{};
  t.move_type = KA_MOVE_LINE;
  for (int i = 0; i < 3; ++i) t.pose.position[i] = static_cast<float>(x[i]);
  for (int i = 0; i < 4; ++i) t.pose.quaternion[i] = q[i];
  t.speed_ratio = speed;
  t.acc_ratio = 1.0f;
  return t;
}
// A joint target (its pose is left to pre-planning's forward kinematics).
inline queue_point_t joint_target(const std::array<float, 6>& j, float speed = 1.0f) {
  queue_point_t t = line_target({0, 0, 0}, speed);
  t.move_type = KA_MOVE_JOINT;
  for (int i = 0; i < 6; ++i) t.joint[i] = j[i];
  return t;
}

// ---- the reference look-ahead ---------------------------------------------------------------

// One segment for the reference planner: length (m or rad), speed and acceleration limits.
struct RefSegment {
  double length;
  double vmax;
  double acc;
};

constexpr double kNoCap = std::numeric_limits<double>::infinity();

// The corner limit of a direction change from t_in to t_out (both non-zero): a stop beyond 60
// degrees, else the speed whose direction change within one period stays within the
// acceleration limit, however shallow the corner (none only for a straight one).
inline double corner_cap(const V3& t_in, const V3& t_out, double period, double acc) {
  const double ni = norm(t_in), no = norm(t_out);
  if (ni <= 0 || no <= 0) return 0.0;
  const double turn = std::acos(std::clamp(dot(t_in, t_out) / (ni * no), -1.0, 1.0));
  const double c = std::cos(turn);
  if (c >= 1.0) return kNoCap;
  if (c < 0.5) return 0.0;
  return period * acc / (2 * std::sqrt((1 - c) / 2));
}

// Junction speeds at end points 0 .. n (n segments): v[0] = v_start, v[n] = 0, each junction
// j capped by cap[j] (index 0 and n unused) and both neighbours' speed limits, forward then
// backward by the half-sine reach, in double without a margin.
inline std::vector<double> reference_junction_speeds(const std::vector<RefSegment>& seg,
                                                     const std::vector<double>& cap,
                                                     double v_start) {
  const size_t n = seg.size();
  std::vector<double> v(n + 1, 0.0);
  if (n == 0) return v;
  auto reach = [](double v0, const RefSegment& s) {
    return std::sqrt(v0 * v0 + 4 * s.acc * s.length / kPi);
  };
  v[0] = std::min(v_start, seg[0].vmax);
  for (size_t j = 1; j < n; ++j)
    v[j] = std::min({cap[j], seg[j - 1].vmax, seg[j].vmax, reach(v[j - 1], seg[j - 1])});
  v[n] = 0.0;
  for (size_t j = n - 1; j >= 1; --j) v[j] = std::min(v[j], reach(v[j + 1], seg[j]));
  return v;
}

// Every junction speed v[1 .. n-1] reachable from both neighbours within the segments' reach
// and limits; v[n] is 0.
inline ::testing::AssertionResult junctions_reachable(const std::vector<RefSegment>& seg,
                                                      const float* v, double tol = 1e-6) {
  const size_t n = seg.size();
  if (n == 0) return ::testing::AssertionSuccess();
  if (v[n] != 0.0f) return ::testing::AssertionFailure() << "the last end speed is " << v[n];
  for (size_t j = 1; j < n; ++j) {
    const double vj = v[j];
    const double lim = std::min(seg[j - 1].vmax, seg[j].vmax);
    if (!(vj >= 0) || vj > lim * (1 + tol) + tol)
      return ::testing::AssertionFailure() << "junction " << j << ": " << vj << " above " << lim;
    const double in = double(v[j - 1]) * v[j - 1] + 4 * seg[j - 1].acc * seg[j - 1].length / kPi;
    const double out = double(v[j + 1]) * v[j + 1] + 4 * seg[j].acc * seg[j].length / kPi;
    if (vj * vj > in * (1 + tol) + tol * tol || vj * vj > out * (1 + tol) + tol * tol)
      return ::testing::AssertionFailure()
             << "junction " << j << ": " << vj << " not reachable from its neighbours";
  }
  return ::testing::AssertionSuccess();
}

// Junction speeds at most the reference's.
inline ::testing::AssertionResult within_reference(const std::vector<double>& ref, const float* v,
                                                   double tol = 1e-5) {
  for (size_t j = 1; j + 1 < ref.size(); ++j)
    if (v[j] > ref[j] * (1 + tol) + tol)
      return ::testing::AssertionFailure()
             << "junction " << j << ": " << v[j] << " above the reference " << ref[j];
  return ::testing::AssertionSuccess();
}

// The linear reference problem of a plan of lines and joint moves, measured independently from
// its end points: chord lengths in double, the model's limits times each segment's share, line
// corners from the chords, every junction touching a joint move a stop. Kinds other than lines
// and joint moves get their tangents and lengths from `tangents` (in: the direction arriving at
// the segment's end; out: leaving its start; length); without it their junctions are stops.
struct KindGeometry {
  int32_t kind;
  std::function<double(const trajectory_plan_t&, int s)> length;
  std::function<V3(const trajectory_plan_t&, int s)> tangent_in, tangent_out;
  // The divisor of the linear limits of a kind walked in its own parameter (null: 1).
  std::function<double(const trajectory_plan_t&, int s)> limit_scale = nullptr;
  // Tangent to both neighbours by construction (a transition): no corner limit at its ends.
  bool smooth = false;
};

struct RefProblem {
  std::vector<RefSegment> seg;
  std::vector<double> cap;  // per end point
};

inline RefProblem linear_reference(const kin::Model& m, const trajectory_plan_t& plan,
                                   const std::vector<KindGeometry>& kinds = {}) {
  RefProblem r;
  const int n = plan.end_point_count - 1;
  const double period = m.param.control_period;
  auto geometry = [&](int32_t kind) -> const KindGeometry* {
    for (const KindGeometry& g : kinds)
      if (g.kind == kind) return &g;
    return nullptr;
  };
  auto chord = [&](int s) {
    return sub(pos(plan.end_point[s + 1].end.position), pos(plan.end_point[s].end.position));
  };
  for (int s = 0; s < n; ++s) {
    const int32_t kind = plan.segment_type[s];
    const KindGeometry* g = geometry(kind);
    const double len = g ? g->length(plan, s) : norm(chord(s));
    const double scale = g && g->limit_scale ? g->limit_scale(plan, s) : 1.0;
    r.seg.push_back({len, m.param.tcp.lin_vel_max * segment_share(plan, s) / scale,
                     m.param.tcp.lin_acc_max / scale});
  }
  r.cap.assign(n + 1, 0.0);
  for (int j = 1; j < n; ++j) {
    const int32_t a = plan.segment_type[j - 1], b = plan.segment_type[j];
    if (joint_kind(a) || joint_kind(b)) continue;
    const KindGeometry *ga = geometry(a), *gb = geometry(b);
    if ((a != KA_SEGMENT_LINE && !ga) || (b != KA_SEGMENT_LINE && !gb)) continue;
    if ((ga && ga->smooth) || (gb && gb->smooth)) {
      r.cap[j] = kNoCap;
      continue;
    }
    const V3 tin = ga ? ga->tangent_in(plan, j - 1) : chord(j - 1);
    const V3 tout = gb ? gb->tangent_out(plan, j) : chord(j);
    r.cap[j] = corner_cap(tin, tout, period, m.param.tcp.lin_acc_max);
  }
  return r;
}

// The angular reference problem: half-angles between consecutive end orientations in double,
// the model's angular limits times each segment's share; every junction touching a joint move
// or a segment without rotation a stop, the others capped only by the limits (the reference
// does not model the corner of the quaternion rates).
inline RefProblem angular_reference(const kin::Model& m, const trajectory_plan_t& plan) {
  RefProblem r;
  const int n = plan.end_point_count - 1;
  for (int s = 0; s < n; ++s)
    r.seg.push_back(
        {half_angle(plan.end_point[s].end.quaternion, plan.end_point[s + 1].end.quaternion),
         m.param.tcp.ang_vel_max * segment_share(plan, s), m.param.tcp.ang_acc_max});
  r.cap.assign(n + 1, 0.0);
  for (int j = 1; j < n; ++j)
    if (!joint_kind(plan.segment_type[j - 1]) && !joint_kind(plan.segment_type[j]) &&
        r.seg[j - 1].length > 0 && r.seg[j].length > 0)
      r.cap[j] = kNoCap;
  return r;
}

// Junction speeds (linear and angular) reachable and at most the references'.
inline ::testing::AssertionResult feasible_junctions(const kin::Model& m,
                                                     const trajectory_plan_t& plan,
                                                     const std::vector<KindGeometry>& kinds = {}) {
  const RefProblem lin = linear_reference(m, plan, kinds), ang = angular_reference(m, plan);
  for (const auto& [ref, v, name] :
       {std::tuple{&lin, plan.v_end, "linear"}, std::tuple{&ang, plan.w_end, "angular"}}) {
    ::testing::AssertionResult r = junctions_reachable(ref->seg, v);
    if (r) r = within_reference(reference_junction_speeds(ref->seg, ref->cap, v[0]), v);
    if (!r) return r << " (" << name << ")";
  }
  return ::testing::AssertionSuccess();
}

// A plan run end to end: the start point and targets queued, pre-planned, the stream recorded
// and checked, the junction speeds checked for feasibility.
struct Run {
  std::unique_ptr<trajectory_plan_t> before = std::make_unique<trajectory_plan_t>();
  Stream stream;
};
inline ::testing::AssertionResult plan_and_run(const kin::Model& m, PointQueue& queue,
                                               trajectory_plan_t& p, const queue_point_t& start,
                                               const std::vector<queue_point_t>& targets, Run& run,
                                               const Options& o = Options{},
                                               const std::vector<KindGeometry>& kinds = {}) {
  queue.clear();
  if (queue.enqueue(&start) != 1) return ::testing::AssertionFailure() << "queue refused";
  for (const queue_point_t& t : targets)
    if (queue.enqueue(&t) != 1) return ::testing::AssertionFailure() << "queue refused";
  const int status = pre_plan(m, queue, p).status;
  if (status != 0) return ::testing::AssertionFailure() << "pre-planning gave " << status;
  if (!queue.empty()) return ::testing::AssertionFailure() << "the queue was not drained";
  *run.before = p;
  std::array<float, 8> q{};
  std::copy(start.joint, start.joint + KA_PLAN_JOINTS, q.begin());
  run.stream = record(m, p, q);
  ::testing::AssertionResult r = check_stream(m, *run.before, run.stream, o);
  if (!r) return r;
  return feasible_junctions(m, *run.before, kinds);
}

// A model (type 0), a queue and a plan of the test's own, the user's ratio 1 around each test;
// start() is a joint start point at the home joints with their pose.
class PlanFixture : public ::testing::Test {
 public:
  static constexpr std::array<float, 6> kHome{0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f};

 protected:
  void SetUp() override {
    ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
    ASSERT_EQ(queue.create(KA_QUEUE_SLOTS), 1);
    libalgo_set_global_real_time_speed(1.0f);
  }
  void TearDown() override { libalgo_set_global_real_time_speed(1.0f); }
  queue_point_t start() const {
    queue_point_t s = joint_target(kHome);
    s.pose = kin::forward_kinematics(m, s.joint);
    return s;
  }

  kin::Model m;
  PointQueue queue;
  std::unique_ptr<trajectory_plan_t> p = std::make_unique<trajectory_plan_t>();
};

}  // namespace ka::plan::oracle
