// Segment geometry of the plan: lengths, corner cosines, the circle through three points with
// the points just after a circle's start and end, and the orientation junction of two segments.
#include <cmath>

#include "ka_plan.h"
#include "ka_quaternion.h"
#include "plan.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

constexpr double kPiD = 3.141592653589793;

struct V3 {
  float x, y, z;
};
V3 of(point3_t p) {
  return {p.x, p.y, p.z};
}
V3 sub(V3 a, V3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 crossp(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 unit(V3 a) {
  const float n = std::sqrt(dot(a, a));
  return n > 0.0f ? V3{a.x / n, a.y / n, a.z / n} : a;
}
V3 position_of(const pose_t& p) {
  return {p.position[0], p.position[1], p.position[2]};
}

float corner_cos(float num, float l1, float l2) {
  if (l1 == 0.0f || l2 == 0.0f) return 0.0f;
  const float r = num / (l1 * l2);
  return r > 0.99f ? 1.0f : r;
}

float wrap_positive(float a) {
  return a < 0.0f ? static_cast<float>(static_cast<double>(a) + 2.0 * kPiD) : a;
}

circle_record_t circle_of(V3 s, V3 v, V3 e, float tolerance) {
  circle_record_t c{};
  const V3 a = sub(v, s), b = sub(e, v);
  const V3 n = crossp(a, b);
  const bool collinear = std::fabs(n.z) < tolerance &&
                         std::fabs(a.x * b.z - b.x * a.z) < tolerance &&
                         std::fabs(b.z * a.y - a.z * b.y) < tolerance;
  const bool closed =
      std::fabs(s.x - e.x) < 1e-6f && std::fabs(s.y - e.y) < 1e-6f && std::fabs(s.z - e.z) < 1e-6f;
  if (collinear || closed || !std::isfinite(dot(n, n))) {
    c.status = 2;
    c.total_angle = 100.0f;
    return c;
  }
  V3 u = (n.z == 0.0f && n.y == 0.0f) ? V3{-n.z, 0.0f, n.x} : V3{0.0f, n.z, -n.y};
  V3 w = crossp(n, u);
  u = unit(u);
  w = unit(w);
  // Plane coordinates relative to the via point (u, w and n are orthogonal, so the first two
  // rows of the inverse frame are u and w themselves).
  const V3 ds = sub(s, v), de = sub(e, v);
  const float xs = dot(u, ds), ys = dot(w, ds), xe = dot(u, de), ye = dot(w, de);
  const float den = xs * ye - ys * xe;
  const float rs = xs * xs + ys * ys, re = xe * xe + ye * ye;
  const float d = (-rs * ye + re * ys) / den;
  const float f = (-xs * re + xe * rs) / den;
  c.centre_u = -d / 2.0f;
  c.centre_w = -f / 2.0f;
  c.radius = 0.5f * std::sqrt(d * d + f * f);
  c.start_angle = std::atan2(ys - c.centre_w, xs - c.centre_u);
  const float tv = std::atan2(-c.centre_w, -c.centre_u);
  c.end_angle = std::atan2(ye - c.centre_w, xe - c.centre_u);
  const float sweep = wrap_positive(c.end_angle - c.start_angle);
  const float via = wrap_positive(tv - c.start_angle);
  if (sweep > via) {
    c.direction = 1.0f;
    c.total_angle = sweep;
  } else {
    c.direction = -1.0f;
    c.total_angle = static_cast<float>(2.0 * kPiD) - sweep;
  }
  c.axis_u[0] = u.x, c.axis_u[1] = u.y, c.axis_u[2] = u.z;
  c.axis_w[0] = w.x, c.axis_w[1] = w.y, c.axis_w[2] = w.z;
  c.origin[0] = v.x, c.origin[1] = v.y, c.origin[2] = v.z;
  return c;
}

point3_t point_on(const circle_record_t& c, const float origin[3], float t) {
  const float x = c.centre_u + c.radius * std::cos(t), y = c.centre_w + c.radius * std::sin(t);
  return point3_t{origin[0] + x * c.axis_u[0] + y * c.axis_w[0],
                  origin[1] + x * c.axis_u[1] + y * c.axis_w[1],
                  origin[2] + x * c.axis_u[2] + y * c.axis_w[2]};
}

// ---- orientation junction -------------------------------------------------------------------

quat_t quat_of(const pose_t& p) {
  return quat_t{p.quaternion[0], p.quaternion[1], p.quaternion[2], p.quaternion[3]};
}
void store_quat(pose_t& p, quat_t q) {
  p.quaternion[0] = q.w, p.quaternion[1] = q.x, p.quaternion[2] = q.y, p.quaternion[3] = q.z;
}

// Orientation change of segment k (1-based) from qs; stores it in angle[k - 1] and keeps the
// end quaternion in qs's hemisphere (or equal to qs for no change).
float segment_angle(trajectory_plan_t& p, int k, quat_t qs) {
  pose_t& end = p.end_point[k].end;
  const quat_t qe = quat_of(end);
  float d = dot_quat(qs, qe);
  float angle = 0.0f;
  if (d > 0.999999f) {
    store_quat(end, qs);
  } else {
    if (d < 0.0f) {
      store_quat(end, quat_t{-qe.w, -qe.x, -qe.y, -qe.z});
      d = d < -1.0f ? 1.0f : -d;
    }
    if (d > 0.999999f)
      store_quat(end, qs);
    else
      angle = std::acos(d);
  }
  p.angle[k - 1] = angle;
  return angle;
}

bool full_turn_circle(const trajectory_plan_t& p, int k) {
  return closed_circle(p, k - 1);
}

// The orientation segment k starts from: its start end point, or, after a full-turn circle,
// the circle's own start orientation.
quat_t start_of(const trajectory_plan_t& p, int k) {
  if (k >= 2 && full_turn_circle(p, k - 1)) return quat_of(p.end_point[k - 2].end);
  return quat_of(p.end_point[k - 1].end);
}

}  // namespace
}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API float length_line(point3_t a, point3_t b) {
  const V3 d = sub(of(b), of(a));
  return std::sqrt(dot(d, d));
}
KA_API float position_included_angle(point3_t a, point3_t b, point3_t c, float l1, float l2) {
  return corner_cos(dot(sub(of(b), of(a)), sub(of(c), of(b))), l1, l2);
}
KA_API float position_included_angle_circle_front(point3_t a, point3_t b, point3_t c, float l1,
                                                  float l2) {
  return corner_cos(dot(sub(of(b), of(a)), sub(of(c), of(a))), l1, l2);
}
KA_API float position_included_angle_circle_behind(point3_t a, point3_t b, point3_t c, float l1,
                                                   float l2) {
  return corner_cos(dot(sub(of(b), of(a)), sub(of(c), of(b))), l1, l2);
}
KA_API float position_included_angle_circle_circle(point3_t a, point3_t b, point3_t c, float l1,
                                                   float l2) {
  return corner_cos(dot(sub(of(b), of(a)), sub(of(c), of(a))), l1, l2);
}

KA_API circle_record_t circle(point3_t start, point3_t via, point3_t end) {
  return circle_of(of(start), of(via), of(end), 1e-6f);
}

KA_API circle_record_t circle_trajectory(int32_t a, trajectory_plan_t* plan, point3_t start) {
  if (plan == nullptr || a < 0 || a + 1 >= KA_PLAN_SEGMENTS) {
    circle_record_t c{};
    c.status = 2;
    c.total_angle = 100.0f;
    return c;
  }
  return circle_of(of(start), position_of(plan->end_point[a].via),
                   position_of(plan->end_point[a + 1].end), 1e-7f);
}

KA_API uint8_t length_circle(point3_t start, trajectory_plan_t* plan, int32_t a,
                             point3_t* near_start, point3_t* near_end) {
  if (plan == nullptr || a < 0 || a + 1 >= KA_PLAN_SEGMENTS) return 2;
  trajectory_plan_t& p = *plan;
  const SegmentKind& kind = kind_of(p.segment_type[a]);
  const int32_t turns = p.loop[a];
  // A circle beside a transition curve ends on its blend point, not where it started.
  const bool beside_transition =
      (a >= 1 && kind_of(p.segment_type[a - 1]).transition) ||
      (a + 1 < KA_PLAN_SEGMENTS && kind_of(p.segment_type[a + 1]).transition);
  // A closed circle measured before already ends where it starts: its record stays, since
  // rebuilding it with its own start as end would call it degenerate.
  const pose_t& s_end = p.end_point[a].end;
  const pose_t& e_end = p.end_point[a + 1].end;
  const bool closed_before = closed_circle(p, a) && !beside_transition && p.circle[a].status == 0 &&
                             p.circle[a].radius > 0.0f && s_end.position[0] == e_end.position[0] &&
                             s_end.position[1] == e_end.position[1] &&
                             s_end.position[2] == e_end.position[2];
  if (kind.arc() && !closed_before) p.circle[a] = circle_trajectory(a, plan, start);
  const circle_record_t& c = p.circle[a];
  if (c.status != 0) return c.status;
  float t0 = 0.0f;
  if (turns <= 0) {
    p.length[a] = c.total_angle;
  } else if (beside_transition) {
    p.length[a] = static_cast<float>((2.0 * turns - 2.0) * kPiD + c.total_angle);
    t0 = c.total_angle + c.start_angle;
  } else {
    // A closed circle ends where it starts.
    p.length[a] = static_cast<float>(2.0 * turns * kPiD);
    p.end_point[a + 1].end = p.end_point[a].end;
    for (int j = 0; j < KA_PLAN_JOINTS; ++j) p.joint_end[a + 1][j] = p.joint_end[a][j];
    t0 = c.start_angle;
  }
  const float step = c.direction * 0.0174f;
  if (kind.circle_target) {
    const float* origin = p.end_point[a].via.position;
    if (near_start != nullptr) *near_start = point_on(c, origin, c.start_angle + step);
    if (near_end != nullptr)
      *near_end = point_on(c, origin, (a >= 2 && turns > 0 ? t0 : c.end_angle) + step);
  } else if (kind.arc()) {
    if (near_start != nullptr) *near_start = point_on(c, c.origin, c.start_angle + step);
    if (near_end != nullptr) *near_end = point_on(c, c.origin, c.end_angle + step);
  }
  return 0;
}

KA_API orientation_junction_t quaternion_included_angle(trajectory_plan_t* plan, int32_t a) {
  orientation_junction_t j{};
  if (plan == nullptr || a < 1 || a > plan->end_point_count - 2 || a + 1 >= KA_PLAN_SEGMENTS)
    return j;
  trajectory_plan_t& p = *plan;
  const bool joint_before = kind_of(p.segment_type[a - 1]).side == BlendSide::joint;
  const bool joint_after = kind_of(p.segment_type[a]).side == BlendSide::joint;
  float before = 0.0f, after = 0.0f;
  if (!joint_before) {
    if (full_turn_circle(p, a)) {
      // A full turn keeps its start orientation to its end, where the next segment starts
      // (also when a transition follows and the circle ends on its blend point, whose own
      // orientation the circle would otherwise jump to).
      before = p.angle[a - 1] = 0.0f;
      store_quat(p.end_point[a].end, start_of(p, a));
      set_euler(p.end_point[a].end);
    } else {
      before = segment_angle(p, a, start_of(p, a));
    }
  }
  // The segment whose start rate meets the junction: the next one, or the one after a
  // transition or blend.
  int next = a + 1;
  if (!joint_after) after = segment_angle(p, a + 1, start_of(p, a + 1));
  if (kind_of(p.segment_type[a]).bridge) {
    if (a + 2 <= p.end_point_count - 1 && a + 2 < KA_PLAN_SEGMENTS &&
        kind_of(p.segment_type[a + 1]).side != BlendSide::joint) {
      next = a + 2;
      after = segment_angle(p, a + 2, start_of(p, a + 2));
    }
  }
  if (joint_before || joint_after || before == 0.0f || after == 0.0f) return j;
  const quat_t qa = quat_of(p.end_point[a].end);
  const quat_t dq_prev = d_slerp(start_of(p, a), qa, 0.999f * before, 0.02f);
  const quat_t dq_next =
      d_slerp(start_of(p, next), quat_of(p.end_point[next].end), 0.001f * after, 0.02f);
  const angular_velocity_t wp = Vquat2Veulr(dq_prev, qa), wn = Vquat2Veulr(dq_next, qa);
  const float norms = std::sqrt(dot_quat(dq_prev, dq_prev)) * std::sqrt(dot_quat(dq_next, dq_next));
  j.cos_angle = norms != 0.0f ? dot_quat(dq_prev, dq_next) / norms : 0.0f;
  j.dq_prev[0] = dq_prev.w, j.dq_prev[1] = dq_prev.x, j.dq_prev[2] = dq_prev.y,
  j.dq_prev[3] = dq_prev.z;
  j.dq_next[0] = dq_next.w, j.dq_next[1] = dq_next.x, j.dq_next[2] = dq_next.y,
  j.dq_next[3] = dq_next.z;
  j.w_prev[0] = wp.x, j.w_prev[1] = wp.y, j.w_prev[2] = wp.z;
  j.w_next[0] = wn.x, j.w_next[1] = wn.y, j.w_next[2] = wn.z;
  return j;
}

}  // extern "C"
