// Cubic Bezier transitions: control points, curves, lengths, the parameter of an arc length,
// and the velocity conversions at a transition's end points.
#include "ka_bezier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ka_jacobian.h"
#include "ka_model.hpp"
#include "plan.hpp"

namespace ka::plan {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kMaxDepth = 30;  // float intervals stop halving long before this

// One set of inner control points serves the whole process. The calculateControlPoint functions
// write it and the point, derivative and integration functions read it, so a curve must be
// evaluated before another transition's controls are stored. Position, attitude and joint parts
// are written separately, and a call leaves the other parts as they were.
struct Controls {
  pose_t p1{}, p2{};
  float joint_1[KA_PLAN_JOINTS] = {}, joint_2[KA_PLAN_JOINTS] = {};
};
Controls& ctl() {
  static Controls c;
  return c;
}

point3_t add(point3_t a, point3_t b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
point3_t sub(point3_t a, point3_t b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
point3_t mul(float k, point3_t a) {
  return {k * a.x, k * a.y, k * a.z};
}
float norm(point3_t a) {
  return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}
point3_t pos_of(const pose_t& p) {
  return {p.position[0], p.position[1], p.position[2]};
}
void set_pos(pose_t& p, point3_t v) {
  p.position[0] = v.x, p.position[1] = v.y, p.position[2] = v.z;
}
quat_t q_of(const float* q) {
  return quat_t{q[0], q[1], q[2], q[3]};
}
quat_t q_of(const pose_t& p) {
  return q_of(p.quaternion);
}
// The Euler angles are rederived from the quaternion here, so the two forms of the attitude in a
// pose cannot drift apart.
void set_q(pose_t& p, quat_t q) {
  p.quaternion[0] = q.w, p.quaternion[1] = q.x, p.quaternion[2] = q.y, p.quaternion[3] = q.z;
  const euler_t e = quat_to_euler(q);
  p.euler[0] = e.rx, p.euler[1] = e.ry, p.euler[2] = e.rz;
}
point3_t e_of(const euler_t& e) {
  return {e.rx, e.ry, e.rz};
}

// The rotation vector of an angular velocity scaled by k, in its own component order: the
// velocity records hold body-frame rates (dq2dpos, Vquat2Veulr), which right multiplication of
// the end quaternion takes as they are.
angular_velocity_t handle(point3_t w, float k) {
  return {k * w.x, k * w.y, k * w.z};
}

// Adaptive Simpson rule over the curve stored in ctl(). One Simpson estimate of [a, b] is compared
// with the sum over its two halves; where they differ by more than eps, each half is integrated
// again with half the tolerance, so the tolerances still add up to the original eps.
float simpson_position(point3_t p0, point3_t p3, float a, float b, float eps, int depth) {
  auto f = [&](float u) { return Derivative_Bezier(p0, p3, u); };
  const float h = (b - a) / 6.0f, m = (a + b) / 2.0f;
  const float fa = f(a), fm = f(m), fb = f(b);
  const float whole = h * (fa + 4.0f * fm + fb);
  const float left = (h / 2.0f) * (fa + 4.0f * f((a + m) / 2.0f) + fm);
  const float right = (h / 2.0f) * (fm + 4.0f * f((m + b) / 2.0f) + fb);
  // The floor keeps repeated halving from asking for an agreement finer than the float sums can
  // show.
  if (static_cast<double>(eps) < 1e-8) eps = 1e-8f;
  if (std::fabs(whole - (left + right)) - eps <= 0.0f || depth >= kMaxDepth) return left + right;
  return simpson_position(p0, p3, a, m, eps / 2.0f, depth + 1) +
         simpson_position(p0, p3, m, b, eps / 2.0f, depth + 1);
}

// Same scheme as simpson_position, for the angular speed from derivative_bezier_attitude. The
// interval arithmetic is in double, and the parameter is narrowed to float just for the sample.
double simpson_attitude(const float* q0, const float* q3, double a, double b, double eps,
                        int depth) {
  auto f = [&](double u) {
    return static_cast<double>(derivative_bezier_attitude(q0, q3, static_cast<float>(u)));
  };
  const double h = (b - a) / 6.0, m = (a + b) / 2.0;
  const double fa = f(a), fm = f(m), fb = f(b);
  const double whole = h * (fa + 4.0 * fm + fb);
  const double halves = (h / 2.0) * (fa + 4.0 * f((a + m) / 2.0) + fm) +
                        (h / 2.0) * (fm + 4.0 * f((m + b) / 2.0) + fb);
  // Written as a negated comparison so that a NaN estimate ends the recursion at once instead of
  // splitting down to kMaxDepth.
  if (!(std::fabs(whole - halves) - eps > 0.0) || depth >= kMaxDepth) return halves;
  return simpson_attitude(q0, q3, a, m, eps / 2.0, depth + 1) +
         simpson_attitude(q0, q3, m, b, eps / 2.0, depth + 1);
}

const kin::Model& model() {
  return kin::store_model();
}

// The inner control points of a transition: a third of the chord along each boundary
// direction (none along a zero direction).
void handles(point3_t p0, point3_t vs, point3_t p3, point3_t ve, point3_t* p1, point3_t* p2) {
  // Just the direction of vs and ve matters, as their length is divided out. With p0 at the
  // origin, p3 = (3, 0, 0) and vs = (0, 2, 0), l is 0.99 and p1 is (0, 0.99, 0). p2 is set back
  // from p3 against ve, so the curve arrives along ve. Equal end points give l = 0 and both inner
  // points fall on the ends.
  const float l = 0.33f * norm(sub(p3, p0));
  const float ns = norm(vs), ne = norm(ve);
  *p1 = ns == 0.0f ? p0 : add(p0, mul(l / ns, vs));
  *p2 = ne == 0.0f ? p3 : sub(p3, mul(l / ne, ve));
}

}  // namespace

namespace {
// The derivative of a transition's cubic, from its control points, in double.
struct CubicSpeed {
  double d[3][3];  // the derivative's quadratic control points (3 (b[i+1] - b[i]))
  // The control points are computed locally, so the functions built on this struct neither read
  // nor change the shared set in ctl().
  CubicSpeed(point3_t p0, point3_t vs, point3_t p3, point3_t ve) {
    point3_t c1{}, c2{};
    handles(p0, vs, p3, ve, &c1, &c2);
    const double b[4][3] = {
        {p0.x, p0.y, p0.z}, {c1.x, c1.y, c1.z}, {c2.x, c2.y, c2.z}, {p3.x, p3.y, p3.z}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) d[i][j] = 3.0 * (b[i + 1][j] - b[i][j]);
  }
  // Speed |B'(u)| of the curve per unit of u, from the quadratic Bernstein form of the derivative.
  double at(double u) const {
    const double v = 1.0 - u;
    double n = 0.0;
    for (int j = 0; j < 3; ++j) {
      const double t = v * v * d[0][j] + 2.0 * u * v * d[1][j] + u * u * d[2][j];
      n += t * t;
    }
    return std::sqrt(n);
  }
  // Arc length from 0 to u: five-point Gauss-Legendre over fixed panels, so that it is smooth
  // in u (an adaptive rule changes its subdivision as u moves, and its result jumps with it).
  double length(double u) const {
    static constexpr double kX[5] = {-0.906179845938664, -0.538469310105683, 0.0, 0.538469310105683,
                                     0.906179845938664};
    static constexpr double kW[5] = {0.236926885056189, 0.478628670499366, 0.568888888888889,
                                     0.478628670499366, 0.236926885056189};
    constexpr int kPanels = 16;
    double sum = 0.0;
    for (int k = 0; k < kPanels; ++k) {
      const double lo = double(k) / kPanels;
      // The last panel is cut at u. For u = 0.1 the first panel covers 0 to 0.0625, the second
      // 0.0625 to 0.1, and the third would start at 0.125, so the loop ends.
      if (lo >= u) break;
      const double hi = std::min(double(k + 1) / kPanels, u);
      // Maps the nodes from [-1, 1] onto the panel; half is also the factor that scales the
      // weights to its width.
      const double mid = 0.5 * (lo + hi), half = 0.5 * (hi - lo);
      for (int i = 0; i < 5; ++i) sum += kW[i] * half * at(mid + half * kX[i]);
    }
    return sum;
  }
};
}  // namespace

float bezier_length(point3_t p0, point3_t vs, point3_t p3, point3_t ve) {
  return static_cast<float>(CubicSpeed(p0, vs, p3, ve).length(1.0));
}

// Point at arc length s from p0. A negative s gives p0 and an s beyond the total length gives p3,
// because the bracket closes on that end and u stays there.
point3_t bezier_at_length(point3_t p0, point3_t vs, point3_t p3, point3_t ve, double s) {
  const CubicSpeed c(p0, vs, p3, ve);
  const double total = c.length(1.0);
  // The first guess assumes constant speed: s = 0.5 on a curve of length 2 starts at u = 0.25. The
  // test on total avoids dividing by zero when the curve has no length.
  double lo = 0.0, hi = 1.0, u = total > 0.0 ? std::clamp(s / total, 0.0, 1.0) : 0.0;
  // Newton on the arc length, kept inside a bracket that shrinks by bisection where a step
  // would leave it (a near cusp has almost no speed).
  for (int i = 0; i < 60; ++i) {
    const double f = c.length(u) - s;
    if (std::fabs(f) < 1e-10) break;
    // Arc length never falls as u grows, so too long a length makes u the upper bound and too
    // short a length makes it the lower one.
    if (f > 0.0)
      hi = u;
    else
      lo = u;
    const double speed = c.at(u);
    // With zero speed there is no Newton step; -1 lies outside every bracket and so forces the
    // bisection below.
    double next = speed > 0.0 ? u - f / speed : -1.0;
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    // Tested before u is replaced, so the result is the parameter whose length was just measured.
    if (hi - lo < 1e-12) break;
    u = next;
  }
  point3_t c1{}, c2{};
  handles(p0, vs, p3, ve, &c1, &c2);
  const double v = 1.0 - u;
  const double w0 = v * v * v, w1 = 3.0 * v * v * u, w2 = 3.0 * v * u * u, w3 = u * u * u;
  return point3_t{static_cast<float>(w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * p3.x),
                  static_cast<float>(w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * p3.y),
                  static_cast<float>(w0 * p0.z + w1 * c1.z + w2 * c2.z + w3 * p3.z)};
}

// Smallest radius of curvature found by sampling. A sample whose cross product is exactly zero
// counts as infinite, so a curve on which every sample is like that returns infinity, meaning no
// bend to limit.
float bezier_min_radius(point3_t p0, point3_t vs, point3_t p3, point3_t ve) {
  point3_t c1{}, c2{};
  handles(p0, vs, p3, ve, &c1, &c2);
  // The derivative's control points (times 3) and the second derivative's (times 6), in double.
  const double b[4][3] = {
      {p0.x, p0.y, p0.z}, {c1.x, c1.y, c1.z}, {c2.x, c2.y, c2.z}, {p3.x, p3.y, p3.z}};
  double d[3][3], dd[2][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d[i][j] = 3.0 * (b[i + 1][j] - b[i][j]);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) dd[i][j] = 2.0 * (d[i + 1][j] - d[i][j]);
  // Sampled, then sampled again finely around the smallest sample, where a sharp bend peaks;
  // a cusp (a zero derivative) has radius 0.
  constexpr int kSamples = 128;
  double smallest = std::numeric_limits<double>::infinity(), at = 0.0;
  auto radius = [&](double u) {
    const double v = 1.0 - u;
    double t[3], a[3];
    for (int j = 0; j < 3; ++j) {
      t[j] = v * v * d[0][j] + 2.0 * u * v * d[1][j] + u * u * d[2][j];
      a[j] = v * dd[0][j] + u * dd[1][j];
    }
    const double cx = t[1] * a[2] - t[2] * a[1], cy = t[2] * a[0] - t[0] * a[2],
                 cz = t[0] * a[1] - t[1] * a[0];
    const double speed = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    const double bend = std::sqrt(cx * cx + cy * cy + cz * cz);
    // radius |B'|^3 / |B' x B''|
    return bend > 0.0 ? speed * speed * speed / bend : std::numeric_limits<double>::infinity();
  };
  auto sample = [&](double u) {
    const double r = radius(std::clamp(u, 0.0, 1.0));
    if (r < smallest) smallest = r, at = u;
  };
  for (int k = 0; k <= kSamples; ++k) sample(double(k) / kSamples);
  // Copied because sample() moves at whenever the fine pass finds a smaller radius, and the fine
  // pass must stay centred on the coarse result.
  const double around = at;
  // The fine step is 1/16384, and 128 of them either way reach exactly one coarse step (1/128) to
  // each side. sample() clamps the parameter, so a minimum at an end of the curve does not lead
  // outside it.
  for (int k = -kSamples; k <= kSamples; ++k) sample(around + double(k) / (kSamples * kSamples));
  return static_cast<float>(smallest);
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API void calculateControlPoint_position(point3_t p0, point3_t vs, point3_t p3, point3_t ve) {
  point3_t p1{}, p2{};
  handles(p0, vs, p3, ve, &p1, &p2);
  set_pos(ctl().p1, p1);
  set_pos(ctl().p2, p2);
}

// The inner quaternions are body-frame steps: forward from q0 along ws and backward from q3 along
// we. A zero rate leaves the inner quaternion on its end. Null q0 or q3 keeps the controls stored
// before.
KA_API void calculateControlPoint_attitude(const float* q0, point3_t ws, const float* q3,
                                           point3_t we) {
  if (q0 == nullptr || q3 == nullptr) return;
  const quat_t a = q_of(q0), b = q_of(q3);
  const float la = 0.33f * length_euler(e_of(quat_to_euler(a)), e_of(quat_to_euler(b)));
  const point3_t zero{0, 0, 0};
  const float m0 = length_euler(ws, zero), m3 = length_euler(we, zero);
  quat_t p1 = m0 == 0.0f ? a : multi_q0q1(a, exp_omiga(handle(ws, la / m0)));
  // q and -q are the same rotation, so the signs are chained, p1 to the start and then p2 to p1.
  // Neighbouring controls therefore lie in one hemisphere.
  same_direction_om(&p1, a);
  quat_t p2 = m3 == 0.0f ? b : multi_q0q1(b, inv_quat(exp_omiga(handle(we, la / m3))));
  same_direction_om(&p2, p1);
  set_q(ctl().p1, p1);
  set_q(ctl().p2, p2);
}

// The velocity poses carry the linear velocity in position and the angular velocity in euler, the
// layout dq2dpos fills; their quaternions are not read.
KA_API void calculateControlPoint(pose_t start, pose_t start_vel, pose_t end, pose_t end_vel) {
  calculateControlPoint_position(pos_of(start), pos_of(start_vel), pos_of(end), pos_of(end_vel));
  calculateControlPoint_attitude(
      start.quaternion, point3_t{start_vel.euler[0], start_vel.euler[1], start_vel.euler[2]},
      end.quaternion, point3_t{end_vel.euler[0], end_vel.euler[1], end_vel.euler[2]});
}

// Each input needs KA_PLAN_JOINTS entries even for an arm with fewer joints: the chord and both
// norms run over all of them, while just the first dof controls are written. Entries past dof
// should be equal in q0 and q3 and zero in the velocities, or they change the handle length.
KA_API void calculateControlPoint_joint(const float* q0, const float* vs, const float* q3,
                                        const float* ve) {
  if (q0 == nullptr || vs == nullptr || q3 == nullptr || ve == nullptr) return;
  const int dof = std::min(model().dof(), KA_PLAN_JOINTS);
  float l = 0.0f, ns = 0.0f, ne = 0.0f;
  for (int i = 0; i < KA_PLAN_JOINTS; ++i) l += (q3[i] - q0[i]) * (q3[i] - q0[i]);
  for (int i = 0; i < KA_PLAN_JOINTS; ++i) ns += vs[i] * vs[i], ne += ve[i] * ve[i];
  l = std::sqrt(l), ns = std::sqrt(ns), ne = std::sqrt(ne);
  for (int i = 0; i < dof; ++i) {
    // One common factor for all joints keeps the direction in joint space. With l = 1 and vs =
    // (0.3, 0.4), ns is 0.5 and the first two joints move by 0.198 and 0.264.
    ctl().joint_1[i] = ns == 0.0f ? q0[i] : q0[i] + 0.33f * l / ns * vs[i];
    ctl().joint_2[i] = ne == 0.0f ? q3[i] : q3[i] - 0.33f * l / ne * ve[i];
  }
}

// p0 and p3 must be the end points the stored controls were computed with, since p1 and p2 come
// from ctl().
KA_API point3_t calculateBezierPoint_position(point3_t p0, point3_t p3, float u) {
  const point3_t p1 = pos_of(ctl().p1), p2 = pos_of(ctl().p2);
  const float v = 1.0f - u;
  return add(add(mul(v * v * v, p0), mul(3.0f * v * v * u, p1)),
             add(mul(3.0f * v * u * u, p2), mul(u * u * u, p3)));
}

// Cumulative form of the cubic: the three slerps are chained, with the inverses of b and c
// cancelling the shared ends. At u = 0 the product reduces to a, at u = 1 to d (up to sign). The
// conjugate stands in for the inverse, so the inputs must be unit quaternions. A null input gives
// the identity.
KA_API quat_t cubic_bezier_quat(const float* q0, const float* q1, const float* q2, const float* q3,
                                float u) {
  if (q0 == nullptr || q1 == nullptr || q2 == nullptr || q3 == nullptr) return quat_t{1, 0, 0, 0};
  // Sums of the cubic Bernstein weights, each rising from 0 to 1: the last three, the last two and
  // the last one. At u = 0.5 they are 0.875, 0.5 and 0.125.
  const float t1 = u * u * u - 3.0f * u * u + 3.0f * u, t2 = 3.0f * u * u - 2.0f * u * u * u,
              t3 = u * u * u;
  const quat_t a = q_of(q0), b = q_of(q1), c = q_of(q2), d = q_of(q3);
  const quat_t r1 = my_slerp(a, b, t1), r2 = my_slerp(b, c, t2), r3 = my_slerp(c, d, t3);
  return multi_q0q1(multi_q0q1(multi_q0q1(multi_q0q1(r1, inv_quat(b)), r2), inv_quat(c)), r3);
}

KA_API quat_t calculateBezierPoint_attitude(const float* q0, const float* q3, float u) {
  // Parameters just short of 1 or past it are taken as the end, so rounding in a caller's u cannot
  // carry the attitude beyond q3.
  const double uu = static_cast<double>(u) > 0.99999 ? 1.0 : u;
  return cubic_bezier_quat(q0, ctl().p1.quaternion, ctl().p2.quaternion, q3,
                           static_cast<float>(uu));
}

// Needs calculateControlPoint_joint first, as the joint's inner controls come from ctl(). An index
// outside the table gives 0.
KA_API float calculateBezierPoint_joint(int i, float a, float b, float u) {
  if (i < 0 || i >= KA_PLAN_JOINTS) return 0.0f;
  const float v = 1.0f - u;
  return v * v * v * a + 3.0f * v * v * u * ctl().joint_1[i] + 3.0f * v * u * u * ctl().joint_2[i] +
         u * u * u * b;
}

// Speed |B'(u)| with the derivative expanded in powers of u; at u = 0 it is 3 |p1 - p0|.
// simpson_position integrates it to get arc length.
KA_API float Derivative_Bezier(point3_t p0, point3_t p3, float u) {
  const point3_t p1 = pos_of(ctl().p1), p2 = pos_of(ctl().p2);
  const point3_t c1 = sub(p1, p0);
  const point3_t c2 = add(sub(p0, mul(2.0f, p1)), p2);
  const point3_t c3 = add(sub(sub(mul(3.0f, p1), p0), mul(3.0f, p2)), p3);
  return norm(mul(3.0f, add(add(c1, mul(2.0f * u, c2)), mul(u * u, c3))));
}

// The same speed as Derivative_Bezier, in Bernstein form; the Newton searches below divide by it.
KA_API float DerivativeNorm(point3_t p0, point3_t p3, float u) {
  const point3_t p1 = pos_of(ctl().p1), p2 = pos_of(ctl().p2);
  const float v = 1.0f - u;
  return norm(add(add(mul(3.0f * v * v, sub(p1, p0)), mul(6.0f * v * u, sub(p2, p1))),
                  mul(3.0f * u * u, sub(p3, p2))));
}

// Size of the second derivative with respect to u, not to time. The vector runs linearly from 6
// (p0 - 2 p1 + p2) at u = 0 to 6 (p1 - 2 p2 + p3) at u = 1.
KA_API float secondDerivativeNorm(point3_t p0, point3_t p3, float u) {
  const point3_t p1 = pos_of(ctl().p1), p2 = pos_of(ctl().p2);
  return norm(add(mul(6.0f * (1.0f - u), add(sub(p2, mul(2.0f, p1)), p0)),
                  mul(6.0f * u, add(sub(p3, mul(2.0f, p2)), p1))));
}

// Difference quotient of the slerp angle around u. At u = 0.5 the samples are at 0.495 and 0.505,
// and 0.002 rad between them gives 0.2 rad per unit of u. length_om may negate a, which is a local
// copy.
KA_API float derivative_bezier_attitude(const float* q0, const float* q3, float u) {
  quat_t a = calculateBezierPoint_attitude(q0, q3, u - 0.005f);
  const quat_t b = calculateBezierPoint_attitude(q0, q3, u + 0.005f);
  return static_cast<float>(static_cast<double>(length_om(&a, b)) / 0.01);
}

KA_API float simpsonIntegration_bezier_position(point3_t p0, point3_t p3, float a, float b,
                                                float eps) {
  return simpson_position(p0, p3, a, b, eps, 0);
}

KA_API float simpsonIntegration_bezier_position_length(point3_t p0, point3_t p3, point3_t vs,
                                                       point3_t ve, float a, float b) {
  // Controls are computed just for the full range. A part of the curve is measured with the
  // controls already stored, so the call for 0 to 1, or calculateControlPoint_position, has to
  // come first.
  if (a == 0.0f && b == 1.0f) calculateControlPoint_position(p0, vs, p3, ve);
  return simpson_position(p0, p3, a, b, 1e-7f, 0);
}

// The three terms must not be evenly spaced: 1, 2, 3 makes the denominator 0 and the result
// infinite. accelerated_newton_raphson applies the same formula with its own test for that.
KA_API float aitken_acceleration(float x0, float x1, float x2) {
  // Aitken's extrapolation from the first term, x0 - (x1 - x0)^2 / (x0 + x2 - 2 x1): measured
  // from x1 the same correction lands beside the limit (1.25 for 1.5, 1.25, 1.125 instead of 1).
  const double d = static_cast<double>(x1) - x0;
  return static_cast<float>(x0 - d * d / (static_cast<double>(x0) + x2 - 2.0 * x1));
}

// Point at arc length s from p0 on the stored curve. Newton is applied to the square of the length
// error, which gives half the usual step, so the error roughly halves each time and Aitken's
// formula can extrapolate the limit. On a curve of length and speed 1 with s = 0.5, starting at u
// = 1, the iterates are 0.75 and 0.625 and the extrapolation gives 0.5.
KA_API point3_t accelerated_newton_raphson(int max_iter, point3_t p0, point3_t p3, float u_init,
                                           point3_t /*unused*/, float s, float tol) {
  auto F = [&](float u) { return simpson_position(p0, p3, 0.0f, u, 1e-7f, 0) - s; };
  auto dF = [&](float u) { return DerivativeNorm(p0, p3, u); };
  float u = std::clamp(u_init, 0.0f, 1.0f);
  for (int i = 0; i < max_iter;) {
    const float f0 = F(u);
    // The negated test also ends the loop on a NaN length.
    if (!(std::fabs(f0) >= tol)) break;
    const float d = 2.0f * f0 * dF(u);
    if (d == 0.0f) break;
    // A step out of [0, 1] is clamped into it: repeating it unchanged made no progress and
    // spent every iteration on the same two integrations.
    const float u1 = std::clamp(u - f0 * f0 / d, 0.0f, 1.0f);
    const float f1 = F(u1);
    const float d1 = 2.0f * f1 * dF(u1);
    if (d1 == 0.0f || !(std::fabs(f1) >= tol)) {
      u = u1;
      break;
    }
    const float u2 = std::clamp(u1 - f1 * f1 / d1, 0.0f, 1.0f);
    const float den = u2 - 2.0f * u1 + u;
    // Evenly spaced iterates give nothing to extrapolate and would divide by zero, so the second
    // Newton iterate is taken as the result.
    if (den == 0.0f) {
      u = u2;
      break;
    }
    const float next = u - (u1 - u) * (u1 - u) / den;
    // max_iter counts Newton steps and each round makes two, so 10 allows at most five rounds.
    i += 2;
    if (next > 0.0f && next < 1.0f) {
      // The extrapolation no longer moves u in float, so further rounds would repeat the same
      // integrals.
      if (next == u) break;
      u = next;
    } else if (next <= 0.0f) {
      u = 1e-10f;
    } else {
      // An extrapolation past the end goes on from the last Newton iterate: going back to the
      // first guess returned a point short of the arc length near the end of the curve.
      if (u2 == u) break;
      u = u2;
    }
  }
  // Reached on convergence and also when the iterations run out; the result does not tell which.
  return calculateBezierPoint_position(p0, p3, u);
}

// Unlike accelerated_newton_raphson, s is the straight-line distance from q, not an arc length.
// The curve's speed serves as the slope of that distance. Each round counts as two towards n, and
// n <= 0 returns the origin.
KA_API point3_t newton_raphson(int n, point3_t p0, point3_t p3, float u, point3_t q, float s,
                               float tol) {
  point3_t b{0, 0, 0};
  for (int i = 0; i < n; i += 2) {
    b = calculateBezierPoint_position(p0, p3, u);
    const float f = norm(sub(b, q)) - s;
    // tol is compared with the squared error: 1e-6 accepts a distance error below 1e-3.
    if (f * f < tol) return b;
    const float d = 2.0f * f * DerivativeNorm(p0, p3, u);
    if (d == 0.0f || !std::isfinite(d)) return b;
    u = u - f * f / d;
  }
  // b belongs to the parameter tested in the last round; the step taken after it is not evaluated.
  return b;
}

KA_API float simpsonIntegration_bezier_attitude(const float* q0, const float* q3, float a, float b,
                                                float eps) {
  if (q0 == nullptr || q3 == nullptr) return 0.0f;
  return static_cast<float>(simpson_attitude(q0, q3, a, b, eps, 0));
}

// Computes and stores the attitude controls on each call, then integrates the angular speed over
// the whole curve.
KA_API float simpsonIntegration_bezier_attitude_length(const float* q0, const float* q3,
                                                       point3_t ws, point3_t we) {
  if (q0 == nullptr || q3 == nullptr) return 0.0f;
  calculateControlPoint_attitude(q0, ws, q3, we);
  return static_cast<float>(simpson_attitude(q0, q3, 0.0, 1.0, 0.0585, 0));
}

// Sum of ten chords at steps of 0.1 in u, a quick estimate that, rounding aside, does not exceed
// the true arc length. It also leaves the position controls stored.
KA_API float calculateBezierLength_position(point3_t p0, point3_t p3, point3_t vs, point3_t ve) {
  calculateControlPoint_position(p0, vs, p3, ve);
  float sum = 0.0f;
  point3_t prev = calculateBezierPoint_position(p0, p3, 0.0f);
  for (int k = 1; k <= 10; ++k) {
    const point3_t b = calculateBezierPoint_position(p0, p3, 0.1f * static_cast<float>(k));
    sum += norm(sub(b, prev));
    prev = b;
  }
  return sum;
}

KA_API float calculateBezierLength_attitude(const float* q0, const float* q3, point3_t ws,
                                            point3_t we) {
  if (q0 == nullptr || q3 == nullptr) return 0.0f;
  calculateControlPoint_attitude(q0, ws, q3, we);
  float sum = 0.0f;
  quat_t prev = q_of(q0);
  for (int k = 1; k <= 10; ++k) {
    quat_t q = calculateBezierPoint_attitude(q0, q3, 0.1f * static_cast<float>(k));
    sum += length_om(&q, prev);
    // length_om may have negated q to match prev, so the sign carried on stays consistent along
    // the curve.
    prev = q;
    // No rotation at all up to u = 0.5 is taken as no rotation, and the other five samples are
    // skipped.
    if (k == 5 && sum == 0.0f) return 0.0f;
  }
  return sum;
}

KA_API void calculateBezierLength_joint(const float* q0, const float* q3, const float* vs,
                                        const float* ve, float* out) {
  if (q0 == nullptr || q3 == nullptr || vs == nullptr || ve == nullptr || out == nullptr) return;
  calculateControlPoint_joint(q0, vs, q3, ve);
  const int dof = std::min(model().dof(), KA_PLAN_JOINTS);
  for (int i = 0; i < dof; ++i) {
    out[i] = 0.0f;
    float prev = q0[i];
    for (int k = 1; k <= 10; ++k) {
      const float q = calculateBezierPoint_joint(i, q0[i], q3[i], 0.1f * static_cast<float>(k));
      out[i] += std::fabs(q - prev);
      prev = q;
    }
  }
}

// Takes both poses before both velocities, unlike calculateControlPoint. The exact limits 0 and 1
// make the position call compute its controls, so afterwards the position and attitude controls of
// this transition are both stored.
KA_API bezier_length_t calculateBezierLength(pose_t start, pose_t end, pose_t start_vel,
                                             pose_t end_vel) {
  bezier_length_t r;
  r.position = simpsonIntegration_bezier_position_length(
      pos_of(start), pos_of(end), pos_of(start_vel), pos_of(end_vel), 0.0f, 1.0f);
  r.angle = simpsonIntegration_bezier_attitude_length(
      start.quaternion, end.quaternion,
      point3_t{start_vel.euler[0], start_vel.euler[1], start_vel.euler[2]},
      point3_t{end_vel.euler[0], end_vel.euler[1], end_vel.euler[2]});
  return r;
}

// Estimates the tool path of a joint move by two chords through the position at the middle of the
// joint move. pa and pb must be the tool positions at qa and qb. With pa = (0, 0, 0), the middle
// at (3, 4, 0) and pb = (6, 0, 0) it gives 10, where the straight line is 6.
KA_API float length_joint(const float* qa, const float* qb, point3_t pa, point3_t pb) {
  if (qa == nullptr || qb == nullptr) return 0.0f;
  float mid[LIBALGO_MAX_JOINTS] = {};
  const int dof = std::min(model().dof(), KA_PLAN_JOINTS);
  for (int i = 0; i < dof; ++i) mid[i] = 0.5f * (qa[i] + qb[i]);
  const fk_position_t m = ka::kin::forward_kinematics_pos(model(), mid);
  const point3_t pm{m.x, m.y, m.z};
  return norm(sub(pa, pm)) + norm(sub(pm, pb));
}

KA_API float length_2joint(const float* a, const float* b) {
  if (a == nullptr || b == nullptr) return 0.0f;
  float s = 0.0f;
  for (int i = 0; i < KA_PLAN_JOINTS; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

// Plain distance between two angle triples, not the angle of the rotation between them. Negative
// angles are moved up by one turn first, so 3.14 and -3.14 differ by about 0.003 instead of 6.28.
KA_API float length_euler(point3_t e1, point3_t e2) {
  auto wrap = [](float x) { return x < 0.0f ? static_cast<float>(x + kTwoPi) : x; };
  const point3_t a{wrap(e1.x), wrap(e1.y), wrap(e1.z)}, b{wrap(e2.x), wrap(e2.y), wrap(e2.z)};
  return norm(sub(a, b));
}

KA_API float distance(point3_t a, point3_t b) {
  return norm(sub(b, a));
}

// Tool velocity J(q) dq, with the linear part in position and the angular part in euler. The
// quaternion of the result is zero, so it must not be used as an attitude.
KA_API void dq2dpos(pose_t* out, const float* q, const float* dq) {
  if (out == nullptr || q == nullptr || dq == nullptr) return;
  float qq[LIBALGO_MAX_JOINTS] = {};
  const int dof = std::min(model().dof(), KA_PLAN_JOINTS);
  for (int i = 0; i < dof; ++i) qq[i] = q[i];
  const matrix_more_t j = ka::kin::kin_calc_jacobe_J0(model(), qq, "machine");
  float r[6] = {};
  for (int row = 0; row < 6; ++row)
    for (int i = 0; i < dof; ++i) r[row] += j.data[row][i] * dq[i];
  *out = pose_t{};
  out->position[0] = r[0], out->position[1] = r[1], out->position[2] = r[2];
  out->euler[0] = r[3], out->euler[1] = r[4], out->euler[2] = r[5];
}

KA_API quat_t dpos2dq(int a, float* dq, float* rate, const trajectory_plan_t* plan) {
  if (plan == nullptr) return quat_t{0, 0, 0, 0};
  return ka::plan::dpos2dq(model(), a, dq, rate, *plan);
}

}  // extern "C"

namespace ka::plan {

// Scales the joint rates dq in place to the speed v_end at the end of segment a + 1, and returns
// the quaternion rate there. Segment a + 2 is read too, so with 300 segments the largest a is 297.
// A bad index or null dq returns the zero quaternion and leaves dq and rate untouched.
quat_t dpos2dq(const kin::Model& m, int a, float* dq, float* rate, const trajectory_plan_t& p) {
  if (dq == nullptr || a < 0 || a + 2 >= KA_PLAN_SEGMENTS) return quat_t{0, 0, 0, 0};
  const int c = a + 1;
  const int dof = std::min(m.dof(), KA_PLAN_JOINTS);
  float q[LIBALGO_MAX_JOINTS] = {};
  for (int i = 0; i < dof; ++i) q[i] = p.joint_end[c][i];
  const matrix_more_t j = ka::kin::kin_calc_jacobe_J0(m, q, "machine");
  const float n = norm(pos_of(p.bezier[c]));
  // A stored velocity of length 0.5 and v_end = 0.2 scale dq by 0.4. A zero velocity has no
  // direction to scale, so dq becomes zero.
  const float k = n != 0.0f ? p.v_end[c] / n : 0.0f;
  for (int i = 0; i < dof; ++i) dq[i] *= k;
  float r[6] = {};
  for (int row = 0; row < 6; ++row)
    for (int i = 0; i < dof; ++i) r[row] += j.data[row][i] * dq[i];
  const quat_t qc = q_of(p.end_point[c].end);
  const quat_t qdot = Veulr2Vq(angular_velocity_t{r[3], r[4], r[5]}, qc);
  // Projects the quaternion rate onto the slerp towards the next end attitude, taken at its start
  // (s = 0). rate is optional.
  if (rate != nullptr) *rate = d_slerp_vom(qc, q_of(p.end_point[c + 1].end), 0.0f, qdot);
  return qdot;
}

}  // namespace ka::plan
