// Corner blends: the largest blend distance at a corner, the arc between two lines, the blend
// points on lines, circles and joint moves, and the blend steps of pre-planning (the table of
// transitions by the kinds of the two segments at a corner, the joint-joint blend, the
// junction joint velocities and the transitions made Bezier segments).
#include "blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ka_bezier.h"
#include "ka_kinematics.h"
#include "ka_quaternion.h"
#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

constexpr double kPiD = 3.141592653589793;
constexpr float kMargin = 0.003f;        // m kept free on each side of a blend
constexpr float kCircleMargin = 0.002f;  // m, the other side's share beside one circle
constexpr float kMinBlend = 0.001f;      // m: a shorter blend distance is no blend
constexpr float kStill = 1e-4f;          // rad: a joint moving less does not move
constexpr float kChordKnee = 0.04f;      // m: shorter transitions run slower
constexpr float kMinFactor = 1e-3f;      // a transition never runs at a zero speed limit
constexpr int kMaxHalvings = 60;         // bisection steps of the joint blend point

point3_t sub(point3_t a, point3_t b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
point3_t add(point3_t a, point3_t b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
point3_t scale(float k, point3_t a) {
  return {k * a.x, k * a.y, k * a.z};
}
float dot(point3_t a, point3_t b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
float norm(point3_t a) {
  return std::sqrt(dot(a, a));
}
point3_t cross(point3_t a, point3_t b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
point3_t unit(point3_t a) {
  const float n = norm(a);
  return n > 0.0f ? scale(1.0f / n, a) : a;
}
point3_t pos(const pose_t& p) {
  return point3_of(p.position);
}
void set_pos(pose_t& p, point3_t v) {
  p.position[0] = v.x, p.position[1] = v.y, p.position[2] = v.z;
}
// The quaternion, with the Euler angles that go with it.
void set_quat(pose_t& p, quat_t q) {
  put_quat(p.quaternion, q);
  set_euler(p);
}
// All three components of a cross product below tol: the points are collinear.
bool collinear(point3_t n, float tol) {
  return std::fabs(n.x) < tol && std::fabs(n.y) < tol && std::fabs(n.z) < tol;
}
bool coincident(point3_t a, point3_t b) {
  return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f &&
         std::fabs(a.z - b.z) < 1e-6f;
}

int dof_of(const kin::Model& m) {
  return std::clamp(m.dof(), 0, KA_PLAN_JOINTS);
}

point3_t tcp(const kin::Model& m, const float* q) {
  float qq[LIBALGO_MAX_JOINTS] = {};
  for (int j = 0; j < dof_of(m); ++j) qq[j] = q[j];
  const fk_position_t t = kin::forward_kinematics_pos(m, qq);
  return {t.x, t.y, t.z};
}

void interpolate(const kin::Model& m, const float* qa, const float* qb, float s, float* out) {
  for (int j = 0; j < dof_of(m); ++j) out[j] = (1.0f - s) * qa[j] + s * qb[j];
}

// A point of a circle record at plane angle t.
point3_t on_circle(const circle_record_t& c, point3_t origin, double t) {
  const float x = static_cast<float>(c.centre_u + c.radius * std::cos(t));
  const float y = static_cast<float>(c.centre_w + c.radius * std::sin(t));
  return add(origin, add(scale(x, point3_t{c.axis_u[0], c.axis_u[1], c.axis_u[2]}),
                         scale(y, point3_t{c.axis_w[0], c.axis_w[1], c.axis_w[2]})));
}

// The chord a circle side offers a blend: the diameter past half a turn.
float chord(const circle_record_t& c, double angle) {
  return angle > kPiD ? 2.0f * c.radius : 2.0f * c.radius * static_cast<float>(std::sin(angle / 2));
}

}  // namespace

// ---- geometry ----------------------------------------------------------------------------

blend_limit_t blend_limit(const kin::Model& m, int n, trajectory_plan_t& p,
                          const queue_point_t& target, float offset, point3_t prev_start,
                          point3_t corner) {
  blend_limit_t r{0.0f, 1};
  if (n < 3 || n >= KA_PLAN_SEGMENTS) return r;
  const SegmentKind &k0 = kind_of(p.segment_type[n - 3]), &k1 = kind_of(p.segment_type[n - 2]),
                    &k2 = kind_of(p.segment_type[n - 1]);
  const bool in_circle = k1.side == BlendSide::circle, out_circle = k2.side == BlendSide::circle;
  // Incoming side: after a joint blend the move starts where that blend ends.
  float e = k0.overlaps_next && k1.side == BlendSide::joint
                ? norm(sub(tcp(m, p.joint_blend_point[n - 2]), corner))
                : norm(sub(pos(p.end_point[n - 1].end), pos(p.end_point[n - 2].end)));
  // Outgoing side from the corner, also after a circle of full turns: a blended one ends on its
  // own end point (only an unblended one closes on its start).
  float t = norm(sub(pos(target.pose), pos(p.end_point[n - 1].end))) - offset;
  if (in_circle) {
    p.circle[n - 2] = circle(prev_start, pos(p.end_point[n - 2].via), pos(p.end_point[n - 1].end));
    e = chord(p.circle[n - 2], p.circle[n - 2].total_angle);
  }
  if (out_circle) {
    const circle_record_t& c = p.circle[n - 1] =
        circle(corner, pos(target.pose), pos(target.pose_end));
    const double beta =
        c.total_angle -
        std::acos(
            std::clamp(1.0 - double(offset) * offset / (2.0 * c.radius * c.radius), -1.0, 1.0));
    t = chord(c, beta);
    if (in_circle && c.total_angle > kPiD) t = 2.0f * c.radius - offset;
  }
  if (in_circle && out_circle) {
    e -= kMargin, t -= kMargin;
  } else if (in_circle) {
    e -= kMargin, t -= kCircleMargin;
  } else if (out_circle) {
    e -= kCircleMargin, t -= kMargin;
  }
  float v = e - kMargin, u = t - kMargin;
  if (k1.side == BlendSide::joint && e < 0.0f) v = -kMargin;
  if (k2.side == BlendSide::joint && t < 0.0f) u = -kMargin;
  r.distance = v <= u ? v : u;
  if (!std::isfinite(r.distance)) r.distance = 0.0f;
  return r;
}

float tcp_gap(const kin::Model& m, const float* qa, const float* qb, float s, float d) {
  float q[KA_PLAN_JOINTS] = {};
  interpolate(m, qa, qb, s, q);
  return norm(sub(tcp(m, q), tcp(m, qb))) - d;
}

void joint_blend_point(const kin::Model& m, const float* qa, const float* qb, float* out, float d) {
  float fa = tcp_gap(m, qa, qb, 0.0f, d);
  if (fa == 0.0f) {
    interpolate(m, qa, qb, 0.0f, out);
    return;
  }
  float lo = 0.0f, hi = 1.0f, fb = tcp_gap(m, qa, qb, 1.0f, d);
  // The tool centre point moves continuously along the joint line, so the bracket shrinks onto
  // the distance d; the cap ends a search that has nothing to bracket (d out of range, NaN).
  for (int i = 0; i < kMaxHalvings && std::fabs(fa - fb) > 0.001f; ++i) {
    const float mid = 0.5f * (lo + hi);
    const float fm = tcp_gap(m, qa, qb, mid, d);
    if (fm == 0.0f) {
      interpolate(m, qa, qb, mid, out);
      return;
    }
    if (fm * fa < 0.0f) {
      hi = mid, fb = fm;
    } else {
      lo = mid, fa = fm;
    }
  }
  interpolate(m, qa, qb, 0.5f * (lo + hi), out);
}

// ---- the blend steps of pre-planning ------------------------------------------------------

namespace {

constexpr float kKeepOrientation = 0.8f;  // blend ratios from here keep the incoming orientation
constexpr float kCornerJoints = 1e-3f;    // m between a corner and its joints' tool point

// One end of a blend: its pose, the joints there, and the new via of the circle beside it.
struct BlendEnd {
  pose_t at{};
  pose_t via{};
  bool has_via = false;
  float joints[KA_PLAN_JOINTS] = {};
};

pose_t fk_pose(const kin::Model& m, const float* q) {
  float qq[LIBALGO_MAX_JOINTS] = {};
  for (int j = 0; j < dof_of(m); ++j) qq[j] = q[j];
  return kin::forward_kinematics(m, qq);
}

// The blend end on the segment from `far` to the corner, d from the corner.
BlendEnd blend_end(const kin::Model& m, BlendSide side, int32_t loop, float d, int circle_mode,
                   const pose_t& far, const pose_t& via, const pose_t& corner,
                   const float* far_joints, const float* corner_joints) {
  BlendEnd b;
  std::memcpy(b.joints, corner_joints, sizeof b.joints);
  if (side == BlendSide::joint) {
    joint_blend_point(m, far_joints, corner_joints, b.joints, d);
    b.at = fk_pose(m, b.joints);
  } else if (side == BlendSide::circle) {
    const circle_blend_t c = circle_mode == 1 ? find_blend_point_c(1, loop, d, far, via, corner)
                                              : find_blend_point_c(2, loop, d, corner, via, far);
    b.at = c.point;
    b.via = c.middle;
    b.has_via = true;
  } else {
    b.at = find_blend_point_l(d, far, corner);
  }
  return b;
}

void copy_segment(trajectory_plan_t& p, int from, int to) {
  p.segment_type[to] = p.segment_type[from];
  p.loop[to] = p.loop[from];
  p.speed_ratio[to] = p.speed_ratio[from];
  p.acc_ratio[to] = p.acc_ratio[from];
  p.point_index[to] = p.point_index[from];
  p.part_speed[to] = p.part_speed[from];
  p.v_line[to] = p.v_line[from];
  p.acc_line[to] = p.acc_line[from];
  p.v_angle[to] = p.v_angle[from];
  p.acc_angle[to] = p.acc_angle[from];
}

// Length and orientation change of segment s from its end poses (circles and arcs are
// measured once the plan is stored; transitions get their chord until the look-ahead measures
// their curve).
void measure(trajectory_plan_t& p, int s) {
  const pose_t& a = p.end_point[s].end;
  pose_t& b = p.end_point[s + 1].end;
  if (!kind_of(p.segment_type[s]).arc()) p.length[s] = norm(sub(pos(b), pos(a)));
  p.angle[s] = orientation_change(a.quaternion, b.quaternion);
  set_euler(b);
}

// Joint-joint corner: the move into the corner becomes a joint blend whose following move
// starts at the share of it where the tool is d from the corner.
void blend_joints(const kin::Model& m, trajectory_plan_t& p, int n, float d) {
  float r1[KA_PLAN_JOINTS] = {};
  joint_blend_point(m, p.joint_end[n - 2], p.joint_end[n - 1], r1, d);
  joint_blend_point(m, p.joint_end[n], p.joint_end[n - 1], p.joint_blend_point[n - 1], d);
  p.segment_type[n - 2] = KA_SEGMENT_JOINT_BLEND;
  for (int j = 0; j < dof_of(m); ++j) {
    const float q0 = p.joint_end[n - 2][j], q1 = p.joint_end[n - 1][j];
    if (std::fabs(q1 - q0) > kStill) {
      p.joint_blend_start[n - 2] = std::clamp((r1[j] - q0) / (q1 - q0), 0.0f, 1.0f);
      break;
    }
  }
}

}  // namespace

BlendResult blend_corner(const kin::Model& m, trajectory_plan_t& p, int k, const queue_point_t& q) {
  const int n = p.end_point_count - 1;  // the target's end point
  if (n >= 2 && !(q.blend_ratio >= 0.0f && q.blend_ratio <= 1.0f)) return BlendResult::refused;
  if (n < 3 || k < 1 || k >= KA_PLAN_SEGMENTS) return BlendResult::none;
  const BlendSide pk = kind_of(p.segment_type[n - 2]).side,
                  tk = kind_of(p.segment_type[n - 1]).side;
  const float ratio = p.point_blend_ratio[k - 1];
  // The joint-joint pair blends without a segment of its own.
  const bool joints = pk == BlendSide::joint && tk == BlendSide::joint;
  const SegmentKind& blend = blend_for(pk, tk);
  if (ratio == 0.0f || (!joints && blend.code == 0)) return BlendResult::none;
  // Only into a segment kind the per-cycle planner runs (transitions run as Bezier segments).
  if (!joints && kind_of(blend.runs_as).run == nullptr) return BlendResult::none;
  const blend_limit_t lim =
      blend_limit(m, n, p, q, 0.0f, pos(p.end_point[n - 2].end), pos(p.end_point[n - 1].end));
  const float d = lim.distance * ratio;
  p.blend_radius[k - 1] = d;
  if (!(d > kMinBlend)) return BlendResult::none;
  // Into a joint move the blend runs along the joint line from the corner's joints: joints
  // that do not put the tool on the corner would make it leave the path, so such a corner
  // keeps its stop.
  if (tk == BlendSide::joint && pk != BlendSide::joint &&
      norm(sub(tcp(m, p.joint_end[n - 1]), pos(p.end_point[n - 1].end))) > kCornerJoints)
    return BlendResult::none;
  if (joints) {
    blend_joints(m, p, n, d);
    return BlendResult::blended;
  }
  // Each transition adds an end point: refused before the plan's stores would overflow.
  if (n + 2 > KA_PLAN_SEGMENTS) return BlendResult::refused;
  const pose_t from = p.end_point[n - 2].end, corner = p.end_point[n - 1].end,
               target = p.end_point[n].end;
  BlendEnd in, out;
  float factor = 0.0f;
  if (blend.arc()) {
    const arc_blend_t arc = straight_straight(d, from, corner, target);
    if (arc.radius == 0.0f) return BlendResult::none;
    in.at = out.at = corner;
    set_pos(in.at, arc.start);
    set_quat(in.at, quat_from(arc.q_start));
    set_pos(out.at, arc.end);
    set_quat(out.at, quat_from(arc.q_end));
    std::memcpy(in.joints, p.joint_end[n - 1], sizeof in.joints);
    std::memcpy(out.joints, p.joint_end[n - 1], sizeof out.joints);
    in.via = in.at;
    set_pos(in.via, arc.middle);
    factor = arc.radius;
  } else {
    in = blend_end(m, pk, p.loop[n - 2], d, 1, from, p.end_point[n - 2].via, corner,
                   p.joint_end[n - 2], p.joint_end[n - 1]);
    out = blend_end(m, tk, p.loop[n - 1], d, 2, target, p.end_point[n - 1].via, corner,
                    p.joint_end[n], p.joint_end[n - 1]);
  }
  // A large blend on a line or circle keeps its start orientation to the blend point.
  if (pk != BlendSide::joint && ratio >= kKeepOrientation && lim.flag == 1)
    set_quat(in.at, quat_from(from.quaternion));
  // The target's segment moves one on: it becomes the remainder after the transition.
  copy_segment(p, n - 1, n);
  p.end_point[n + 1].end = target;
  std::memcpy(p.joint_end[n + 1], p.joint_end[n], sizeof p.joint_end[n]);
  p.circle_end[n + 1] = p.circle_end[n];
  p.circle_end[n] = 0;
  // The move into the corner ends at the first blend point.
  p.end_point[n - 1].end = in.at;
  std::memcpy(p.joint_end[n - 1], in.joints, sizeof in.joints);
  if (pk == BlendSide::circle) p.end_point[n - 2].via = in.via;
  p.end_point[n - 1].via = blend.arc() ? in.via : pose_t{};
  if (blend.arc()) set_quat(p.end_point[n - 1].via, quat_from(in.at.quaternion));
  // The remainder starts at the second.
  p.end_point[n].end = out.at;
  std::memcpy(p.joint_end[n], out.joints, sizeof out.joints);
  p.end_point[n].via = tk == BlendSide::circle ? out.via : pose_t{};
  // The transition: the faster of the two speed shares, which it is then recorded with (the
  // share the supervisor and a speed change read), slower when its chord is short; the
  // incoming segment's acceleration share.
  const int s = n - 1;
  const int faster = p.speed_ratio[n] > p.speed_ratio[n - 2] ? n : n - 2;
  p.segment_type[s] = blend.code;
  p.loop[s] = 0;
  p.speed_ratio[s] = p.speed_ratio[faster];
  p.part_speed[s] = p.part_speed[faster];
  p.acc_ratio[s] = p.acc_ratio[n - 2];
  p.point_index[s] = k;
  p.point_index[n] = k;
  const float chord = norm(sub(pos(out.at), pos(in.at)));
  const float c = chord >= kChordKnee ? 1.0f : chord / kChordKnee;
  const float f = std::max(std::min(p.speed_ratio[s], c), kMinFactor);
  const tcp_config_t& tcp_limits = m.param.tcp;
  p.v_line[s] = tcp_limits.lin_vel_max * f;
  p.v_angle[s] = tcp_limits.ang_vel_max * f;
  p.acc_line[s] = tcp_limits.lin_acc_max;
  p.acc_angle[s] = tcp_limits.ang_acc_max;
  if (blend.arc()) p.arc_factor[s] = p.arc_factor[n] = factor;
  p.end_point_count = n + 2;
  for (int i = n - 2; i <= n; ++i) measure(p, i);
  return BlendResult::blended;
}

void finish_blends(const kin::Model& m, trajectory_plan_t& p) {
  const int segs = std::min(p.end_point_count - 1, KA_PLAN_SEGMENTS - 1);
  for (int i = 0; i < segs; ++i) {
    const SegmentKind& a = kind_of(p.segment_type[i]);
    const SegmentKind& b = kind_of(i + 1 < segs ? p.segment_type[i + 1] : 0);
    const bool junction = (a.joint() && b.transition && b.from == BlendSide::joint) ||
                          (a.transition && a.to == BlendSide::joint && b.joint());
    if (junction && i + 2 < KA_PLAN_SEGMENTS) {
      // The joint velocities at the junction with the transition; the returned quaternion
      // rate is kept in the quaternion field of the segment's record, which the transition
      // never reads (its directions are in the position field).
      float rate = 0.0f;
      const quat_t r = dpos2dq(m, i, p.qd_end[i + 1], &rate, p);
      p.bezier[i].quaternion[0] = r.w, p.bezier[i].quaternion[1] = r.x;
      p.bezier[i].quaternion[2] = r.y, p.bezier[i].quaternion[3] = r.z;
    }
    if (a.overlaps_next) {
      // The blended joint profiles meet at rest; their overlap carries the corner.
      std::fill(p.qd_end[i + 1], p.qd_end[i + 1] + KA_PLAN_JOINTS, 0.0f);
      if (i > 0 && joint_kind(p.segment_type[i - 1]))
        std::fill(p.qd_end[i], p.qd_end[i] + KA_PLAN_JOINTS, 0.0f);
    }
  }
  for (int i = 0; i < segs; ++i)
    if (kind_of(p.segment_type[i]).transition)
      p.segment_type[i] = kind_of(p.segment_type[i]).runs_as;
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API blend_limit_t blend_rmax(int32_t n, trajectory_plan_t* plan, const queue_point_t* target,
                                float /*prev_distance*/, float offset, point3_t prev_start,
                                point3_t corner) {
  if (plan == nullptr || target == nullptr) return blend_limit_t{0.0f, 1};
  return blend_limit(ka::kin::store_model(), n, *plan, *target, offset, prev_start, corner);
}

KA_API pose_t find_blend_point_l(float d, pose_t a, pose_t b) {
  const float len = norm(sub(pos(b), pos(a)));
  if (!(len > 0.0f)) return b;
  const float k = 1.0f - d / len;
  pose_t r = b;
  set_pos(r, add(pos(a), scale(k, sub(pos(b), pos(a)))));
  const quat_t qa = quat_from(a.quaternion), qb = quat_from(b.quaternion);
  set_quat(r, std::fabs(dot_quat(qa, qb)) > 0.9999f || k > 0.8f ? qb : my_slerp(qa, qb, k));
  return r;
}

KA_API arc_blend_t straight_straight(float d, pose_t a, pose_t c, pose_t b) {
  arc_blend_t r{};
  const pose_t s = find_blend_point_l(d, a, c), e = find_blend_point_l(d, b, c);
  const point3_t pa = pos(a), pc = pos(c), pb = pos(b);
  const point3_t n = cross(sub(pc, pa), sub(pb, pc));
  if (collinear(n, 1e-7f) || coincident(pa, pb)) return r;
  r.start = pos(s);
  r.end = pos(e);
  std::memcpy(r.q_start, s.quaternion, sizeof r.q_start);
  std::memcpy(r.q_end, e.quaternion, sizeof r.q_end);
  // Plane frame at the corner: u, w in the plane of the two lines (orthonormal), n its normal.
  point3_t u =
      n.z == 0.0f && n.y == 0.0f ? cross(n, point3_t{0, 1, 0}) : cross(n, point3_t{1, 0, 0});
  u = unit(u);
  const point3_t w = unit(cross(n, u));
  const point3_t s0 = sub(r.start, pc), e0 = sub(r.end, pc);
  const float x1 = dot(s0, u), y1 = dot(s0, w), x2 = dot(e0, u), y2 = dot(e0, w);
  // Centre: where the normals of the two lines at the tangent points meet.
  float cx = 0.0f, cy = 0.0f, radius = 0.0f;
  if (std::fabs(y1) > 1e-6f) {
    cx = (y1 * (x2 * x2 + y2 * y2) - y2 * (x1 * x1 + y1 * y1)) / (y1 * x2 - x1 * y2);
    cy = (x1 * x1 + y1 * y1 - cx * x1) / y1;
    radius = std::hypot(x1 - cx, y1 - cy);
  } else {
    cx = x1;
    cy = (y2 * y2 + (x2 - x1) * (x2 - x1)) / (2.0f * y2);
    radius = std::fabs(cy);
  }
  float t1 = static_cast<float>(std::atan2(double(y1) - cy, double(x1) - cx));
  float t2 = static_cast<float>(std::atan2(double(y2) - cy, double(x2) - cx));
  if (t2 - t1 > kPiD && t1 < 0.0f)
    t1 = static_cast<float>(t1 + 2.0 * kPiD);
  else if (t1 - t2 > kPiD && t2 < 0.0f)
    t2 = static_cast<float>(t2 + 2.0 * kPiD);
  const float sense = t2 <= t1 ? -1.0f : 1.0f;
  const float span = std::fabs(t2 - t1);
  const double mid = double(t1) + sense * span / 2.0;
  const float mx = static_cast<float>(cx + radius * std::cos(mid));
  const float my = static_cast<float>(cy + radius * std::sin(mid));
  r.middle = add(pc, add(scale(mx, u), scale(my, w)));
  const bool flat = collinear(cross(sub(r.middle, r.start), sub(r.end, r.middle)), 1e-7f) ||
                    coincident(r.start, r.end);
  r.radius = flat || !std::isfinite(radius) ? 0.0f : radius;
  return r;
}

KA_API float cal_blend_ct(float d, float r) {
  return chord_angle(d, r);
}

KA_API circle_blend_t find_blend_point_c(int32_t mode, int32_t loop, float d, pose_t s, pose_t v,
                                         pose_t e) {
  circle_blend_t r{};
  const circle_record_t c = circle(pos(s), pos(v), pos(e));
  const double total = c.status == 0 ? c.total_angle : 0.0;
  const double sweep = loop > 0 ? 2.0 * kPiD : total;  // where the circle's own turn ends
  double phi = 0.0, mid = 0.0;
  if (c.status != 0) {
    mode = 0;  // no circle: the start, as for an unknown mode
  } else if (mode == 1) {
    phi = sweep - chord_angle(d, c.radius);
    mid = phi / 2.0;
  } else if (mode == 2) {
    phi = chord_angle(d, c.radius);
    mid = (phi + sweep) / 2.0;
    r.end = loop > 0 ? s : e;
  }
  if (mode != 1 && mode != 2) {
    r.point = r.middle = s;
    return r;
  }
  const point3_t origin = pos(v);
  r.point = s;
  set_pos(r.point, on_circle(c, origin, c.start_angle + c.direction * phi));
  r.middle = s;
  set_pos(r.middle, on_circle(c, origin, c.start_angle + c.direction * mid));
  // The orientation follows the circle from s to e; past e on a closed circle it stays at e.
  const float f = arc_share(static_cast<float>(phi), static_cast<float>(total));
  const quat_t q = my_slerp(quat_from(s.quaternion), quat_from(e.quaternion), f);
  set_quat(r.point, q);
  set_quat(r.middle, q);
  return r;
}

KA_API float point_R(const float* qa, const float* qb, float s, float d) {
  if (qa == nullptr || qb == nullptr) return 0.0f;
  return tcp_gap(ka::kin::store_model(), qa, qb, s, d);
}

KA_API int32_t find_R_point(const float* qa, const float* qb, float* out, float d) {
  if (qa == nullptr || qb == nullptr || out == nullptr) return -1;
  joint_blend_point(ka::kin::store_model(), qa, qb, out, d);
  return 0;
}

KA_API int32_t cal_blend_jj(const float va[6], const float vb[6], const float qc[6],
                            const float qa[6], const float qb[6], int32_t k, float out[6]) {
  if (va == nullptr || vb == nullptr || qc == nullptr || qa == nullptr || qb == nullptr ||
      out == nullptr)
    return 0;
  constexpr int kJoints = 6;
  const float dt = control_period(ka::kin::store_model());
  float nca = 0, ncb = 0, nva = 0, nvb = 0;
  for (int i = 0; i < kJoints; ++i) {
    nca += (qc[i] - qa[i]) * (qc[i] - qa[i]);
    ncb += (qc[i] - qb[i]) * (qc[i] - qb[i]);
    nva += va[i] * va[i];
    nvb += vb[i] * vb[i];
  }
  const float t1 = std::sqrt(nca) / std::sqrt(nva), t2 = std::sqrt(ncb) / std::sqrt(nvb);
  const float tb = t1 + t2;
  if (!(nva > 0 && nvb > 0 && t2 > 0 && tb > 0 && dt > 0 && std::isfinite(tb))) {
    std::memcpy(out, qa, kJoints * sizeof(float));
    return 0;
  }
  const float t = k * dt, s = t / tb;
  const float y = 10 * s * s * s - 15 * s * s * s * s + 6 * s * s * s * s * s;
  const float x = s * s * s * s * s * s - 3 * s * s * s * s * s + 3 * s * s * s * s - s * s * s;
  for (int i = 0; i < kJoints; ++i) {
    const float delta = -7.5f * tb * (vb[i] - va[i]);
    const float a = qa[i] + va[i] * t;
    const float b = qb[i] - (qb[i] - qc[i]) * tb / t2 + vb[i] * t;
    out[i] = a + (b - a) * y + delta * x;
  }
  return static_cast<int32_t>(std::ceil(tb / dt));
}

KA_API void calv1chachengv2(const point3_t* a, const point3_t* b, point3_t* out) {
  if (a == nullptr || b == nullptr || out == nullptr) return;
  *out = cross(*a, *b);
}

KA_API circle_centre_t cal_circlrcenter_r(const point3_t* p1, const point3_t* p2,
                                          const point3_t* p3) {
  circle_centre_t r{};
  if (p1 == nullptr || p2 == nullptr || p3 == nullptr) return r;
  const point3_t n = cross(sub(*p1, *p3), sub(*p2, *p3));
  if (!(norm(n) > 1e-12f)) return r;  // collinear: no circle
  const point3_t r1 = sub(*p2, *p1), r2 = sub(*p3, *p2);
  matrix4_t a = zero_matrix(3, 3), b = zero_matrix(3, 1);
  const point3_t rows[3] = {n, r1, r2};
  for (int i = 0; i < 3; ++i) {
    a.data[i][0] = rows[i].x, a.data[i][1] = rows[i].y, a.data[i][2] = rows[i].z;
  }
  b.data[0][0] = dot(n, *p3);
  b.data[1][0] = 0.5f * (dot(*p2, *p2) - dot(*p1, *p1));
  b.data[2][0] = 0.5f * (dot(*p3, *p3) - dot(*p2, *p2));
  const matrix4_t x = matrix_m(matrix_inv(a), b);
  r.centre = point3_t{x.data[0][0], x.data[1][0], x.data[2][0]};
  r.radius = norm(sub(*p1, r.centre));
  return r;
}

KA_API circle_frame_t cal_circle_p(const point3_t* p1, const point3_t* p2, const point3_t* p3,
                                   const point3_t* centre) {
  circle_frame_t r{};
  if (p1 == nullptr || p2 == nullptr || p3 == nullptr || centre == nullptr) return r;
  auto unit_of = [](point3_t v) {
    const float in[3] = {v.x, v.y, v.z};
    float o[3] = {};
    vector2norm(in, o);
    return point3_t{o[0], o[1], o[2]};
  };
  const point3_t x = unit_of(sub(*p1, *centre));
  const point3_t a = sub(*p2, *p1), b = sub(*p3, *p2);
  point3_t n{}, y{};
  calv1chachengv2(&a, &b, &n);
  const point3_t z = unit_of(n);
  calv1chachengv2(&z, &x, &y);
  y = unit_of(y);
  r.frame = unit_matrix(4);
  const point3_t cols[4] = {x, y, z, *centre};
  for (int j = 0; j < 4; ++j) {
    r.frame.data[0][j] = cols[j].x, r.frame.data[1][j] = cols[j].y, r.frame.data[2][j] = cols[j].z;
  }
  const matrix4_t inv = matrix_inv(r.frame);
  auto angle_of = [&](const point3_t& p) {
    matrix4_t v = zero_matrix(4, 1);
    v.data[0][0] = p.x, v.data[1][0] = p.y, v.data[2][0] = p.z, v.data[3][0] = 1.0f;
    const matrix4_t l = matrix_m(inv, v);
    const double t = std::atan2(double(l.data[1][0]), double(l.data[0][0]));
    return static_cast<float>(t < 0.0 ? t + 2.0 * kPiD : t);
  };
  const float tv = angle_of(*p2), te = angle_of(*p3);
  r.direction = te > tv ? 1 : -1;
  r.angle = te > tv ? te : tv;
  return r;
}

}  // extern "C"
