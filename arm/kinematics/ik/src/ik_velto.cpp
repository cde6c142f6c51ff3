// The seven-joint Velto arm (model code 1): the arm angle psi of a configuration, the
// closed-form inverse kinematics that reaches a pose with a prescribed psi, and the
// single-solution solver of the front end built on both.
//
// The arm has a spherical shoulder (joints 1 to 3), an elbow (joint 4) and a spherical
// wrist (joints 5 to 7); for a fixed flange pose the elbow may turn about the line from the
// shoulder to the wrist, and psi names that turn, measured from the reference plane (joint 1
// turned toward the wrist, joint 3 at 0). The closed form takes the model's layout (standard
// convention, twists -90, +90, -90, +90, -90, +90, 0 degrees, all lengths a zero) and reads
// only d[0], d[2], d[4], d[6] and the offsets of the store. Everything here is computed in
// double precision; every answer passes the acceptance test of ik_seven.hpp before it is
// reported as a success.
#include <cmath>
#include <cstdint>

#include "ik_seven.hpp"

namespace ka::ik {

namespace {

constexpr int kVeltoType = 1;
constexpr int kVeltoTwists[kSeven] = {-1, 1, -1, 1, -1, 1, 0};
constexpr unsigned kVeltoLengths = 0b1010101u;        // d[0], d[2], d[4], d[6]
constexpr double kNearZero = 1.7453292519943296e-6;   // about 0.0001 degree
constexpr double kRaisedTo = 0.00017453292519943296;  // 0.01 degree
// Whole turns taken off joint 7 of the reference (the value the arm's software used).
constexpr double kTurnOff = 6.283185307179588;
// Near-singular bands of the reference: joints 2 and 6 within 5 degrees, joint 3 within
// 8 degrees, of zero or of one turn.
constexpr double kBand26 = 0.08726646259971647;
constexpr double kBand3 = 0.13962634015954636;
constexpr double kNullGain = -0.014285715;  // -1/70
// The global sweep: psi from -pi in single-precision steps of 0.06 while not beyond pi.
constexpr float kSweepStart = -3.1415927f;
constexpr float kSweepEnd = 3.1415927f;
constexpr float kSweepStep = 0.06f;
constexpr int kSweepMax = 105;
constexpr float kSweepRange = 3.14f;  // a search range that sweeps

Chain7 velto_chain(const Model& m) {
  return Chain7::of(m, true, kVeltoTwists, kVeltoLengths, 0u);
}

double sign_of(double x) {
  return x < 0 ? -1.0 : 1.0;
}

// Reduced into [-pi, pi]: whole turns toward zero off, then one more turn beyond pi.
double reduce(double r) {
  r -= std::trunc(r / kTwoPi) * kTwoPi;
  if (r > kPi) r -= kTwoPi;
  if (r < -kPi) r += kTwoPi;
  return r;
}

// atan2(-y, -x) from a = atan2(y, x).
double opposite(double a) {
  return a > 0 ? a - kPi : a + kPi;
}

// The wrist seen from the shoulder.
struct Wrist {
  V3 w;
  double L;
  V3 u;
  double phi;        // reference azimuth
  double elbow_cos;  // before clamping: beyond 1 in magnitude when out of reach
};

Wrist wrist_of(const Pose& F, const Chain7& c) {
  Wrist s;
  s.w = {F.p[0] - c.d[6] * F.R[0][2], F.p[1] - c.d[6] * F.R[1][2],
         F.p[2] - c.d[6] * F.R[2][2] - c.d[0]};
  s.L = norm(s.w);
  s.u = s.L > 0 ? scaled(s.w, 1.0 / s.L) : V3{0, 0, 1};
  // Straight above (or below) the shoulder the azimuth is taken as 0.
  s.phi = (s.w[0] * s.w[0] + s.w[1] * s.w[1]) > 0 ? std::atan2(s.w[1], s.w[0]) : 0.0;
  s.elbow_cos = (s.L * s.L - c.d[2] * c.d[2] - c.d[4] * c.d[4]) / (2 * c.d[2] * c.d[4]);
  return s;
}

// Virtual joint 2 of the reference plane.
double reference_theta(const Wrist& s, const Chain7& c, double s4) {
  const double d2 = c.d[2], d4 = c.d[4];
  const double b = clamp_cos((s.L * s.L + d2 * d2 - d4 * d4) / (2 * s.L * d2));
  return std::atan2(std::sqrt(s.w[0] * s.w[0] + s.w[1] * s.w[1]), s.w[2]) - s4 * std::acos(b);
}

// Arm angle of an elbow direction given by model joints 1 and 2, elbow sign s4. The plane
// exactly opposite the reference plane measures pi (the sign of a zero turn counts as +).
double arm_angle(const Wrist& s, const Chain7& c, double q1, double q2, double s4) {
  const double theta = reference_theta(s, c, s4);
  const V3 e0 = normalised(
      {std::cos(s.phi) * std::sin(theta), std::sin(s.phi) * std::sin(theta), std::cos(theta)});
  const V3 e = normalised({std::cos(q1) * std::sin(q2), std::sin(q1) * std::sin(q2), std::cos(q2)});
  const V3 nr = normalised(cross(s.u, e0));
  const V3 na = normalised(cross(s.u, e));
  return std::acos(clamp_cos(dot(na, nr))) * sign_of(dot(s.w, cross(nr, na)));
}

M3 combine(const M3& a, double sa, const M3& b, double sb, const M3& c) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][j] * sa + b[i][j] * sb + c[i][j];
  return r;
}

// The closed form of one target for one elbow sign: R03 = As sin psi + Bs cos psi + Cs and
// R47 = Aw sin psi + Bw cos psi + Cw.
struct Arm {
  double q4;
  M3 As, Bs, Cs, Aw, Bw, Cw;
};

Arm arm_for(const Pose& F, const Wrist& s, const Chain7& c, double s4) {
  Arm arm;
  arm.q4 = s4 * std::acos(clamp_cos(s.elbow_cos));
  const double theta = reference_theta(s, c, s4);
  const double c1 = std::cos(s.phi), s1 = std::sin(s.phi), c2 = std::cos(theta),
               sn2 = std::sin(theta);
  const M3 R03o{{{c1 * c2, -c1 * sn2, -s1}, {s1 * c2, -s1 * sn2, c1}, {-sn2, -c2, 0}}};
  const V3& u = s.u;
  const M3 ux{{{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}}};
  const M3 uu{{{u[0] * u[0], u[0] * u[1], u[0] * u[2]},
               {u[1] * u[0], u[1] * u[1], u[1] * u[2]},
               {u[2] * u[0], u[2] * u[1], u[2] * u[2]}}};
  arm.As = mul(ux, R03o);
  arm.Bs = mul(mul(ux, ux), R03o);
  for (auto& row : arm.Bs)
    for (double& x : row) x = -x;
  arm.Cs = mul(uu, R03o);
  const double c4 = std::cos(arm.q4), sn4 = std::sin(arm.q4);
  const M3 R34t = transposed(M3{{{c4, 0, sn4}, {sn4, 0, -c4}, {0, 1, 0}}});
  arm.Aw = mul(mul(R34t, transposed(arm.As)), F.R);
  arm.Bw = mul(mul(R34t, transposed(arm.Bs)), F.R);
  arm.Cw = mul(mul(R34t, transposed(arm.Cs)), F.R);
  return arm;
}

// Joints 1 to 3 from R03 for the shoulder sign g, joints 5 to 7 from R47 for the wrist sign
// h. Rounding can carry a rotation's element just past 1; the arc cosines are kept defined.
void shoulder_of(const M3& R03, double g, double a2, double* q) {
  q[1] = g * a2;  // a2 = acos(-R03(2,1)), the cosine clamped
  q[0] = std::atan2(-g * R03[1][1], -g * R03[0][1]);
  q[2] = std::atan2(g * R03[2][2], -g * R03[2][0]);
}
void wrist_of_rotation(const M3& R47, double h, double a6, double* q) {
  q[5] = h * a6;  // a6 = acos(R47(2,2)), the cosine clamped
  q[4] = std::atan2(h * R47[1][2], h * R47[0][2]);
  q[6] = std::atan2(h * R47[2][1], -h * R47[2][0]);
}

// The same joints for the opposite sign: the other half of each pair at no arc tangent's cost.
void flip3(const double* from, double* to, int first) {
  to[first] = opposite(from[first]);
  to[first + 1] = -from[first + 1];
  to[first + 2] = opposite(from[first + 2]);
}

bool near_turn(double x, double band) {
  x = std::fabs(x);
  return x < band || (x > kTwoPi - band && x < kTwoPi + band && x != kTwoPi);
}

// The reference prepared as the solvers take it: model angles, joint 7 without its whole
// turns (returned in *turns). False for a reference that is not finite.
bool prepare_reference(const Chain7& c, const float* q_ref, float* b, double* turns) {
  if (!all_finite(q_ref, kSeven)) return false;
  *turns = std::trunc(double(q_ref[6]) / kTwoPi);
  for (int k = 0; k < 6; ++k) b[k] = q_ref[k] + c.off_f[k];
  b[6] = static_cast<float>((double(q_ref[6]) + c.off[6]) - *turns * kTurnOff);
  return true;
}

// Finish of both searches: each joint placed near the prepared reference, joint 7's turns
// added back, then the acceptance test.
int finish(const Chain7& c, double* cand, const float* b, double turns, const Pose& F,
           float* q_out) {
  for (int k = 0; k < kSeven; ++k) cand[k] = place_in_limits(cand[k], c.lo[k], c.hi[k], b[k]);
  cand[6] += turns * kTwoPi;
  return result_of(accept_answer(c, cand, F, q_out));
}

// A search result costing more than this (local: plus twice the cost of the predictor's
// step) is not near the reference: see rescue().
constexpr double kRescueSlack = 0.01;

double cost_from(const double* q, const float* b, double turns) {
  double cost = 0;
  for (int k = 0; k < kSeven; ++k) {
    const double d = q[k] - b[k] - (k == 6 ? turns * kTwoPi : 0.0);
    cost += d * d;
  }
  return cost;
}

// The search's answer (result rc, answer in model angles as finish left it, q_out written)
// stands when it is a success at most `enough` from the reference. Otherwise, as where the
// arm-angle grid or the prediction's signs land on a solution far from the reference or
// beyond a limit, Newton from `from` follows the self-motion near the reference; the nearer
// success is kept.
// An answer beyond a limit (the nearest candidate of the search) is moved into the limits
// along the self-motion the same way before -2 is given.
int rescue(const Chain7& c, int rc, const double* answer, const double* from, const float* b,
           double turns, double enough, const Pose& F, float* q_out) {
  const double cost_a = rc == 0 ? cost_from(answer, b, turns) : 0.0;
  if (rc == 0 && cost_a <= enough) return 0;
  const double* starts[2] = {from, rc == -2 ? answer : nullptr};
  bool found = false;
  double best = 0;
  float best_out[kSeven];
  for (const double* start : starts) {
    if (start == nullptr) continue;
    double t[kSeven];
    for (int k = 0; k < kSeven; ++k) t[k] = start[k];
    if (start == answer) t[6] -= turns * kTwoPi;  // the answer carries joint 7's turns
    if (!newton(c, t, F, kRescueSteps, true)) continue;
    for (int k = 0; k < kSeven; ++k) t[k] = place_in_limits(t[k], c.lo[k], c.hi[k], b[k]);
    t[6] += turns * kTwoPi;
    float out[kSeven];
    if (accept_answer(c, t, F, out, false) != Accept::kOnTarget) continue;
    const double cost = cost_from(t, b, turns);
    if (found && !(cost < best)) continue;
    found = true;
    best = cost;
    for (int k = 0; k < kSeven; ++k) best_out[k] = out[k];
  }
  if (!found) return rc;
  if (rc == 0 && !(best < cost_a)) return 0;
  for (int k = 0; k < kSeven; ++k) q_out[k] = best_out[k];
  return 0;
}

// Candidates of the closed form at a series of arm angles.
struct Sweep {
  const Chain7& c;
  const float* b;   // prepared reference
  const double* r;  // the same reduced into [-pi, pi]
  double turns;     // of joint 7
  double s2, s6;    // shoulder and wrist signs tried first
  // The nearest candidate inside the limits, and the nearest beyond them (which only counts
  // while none inside is known).
  double best = kNoScore, best_beyond = kNoScore;
  bool found = false, found_beyond = false;
  double q[kSeven] = {}, beyond[kSeven] = {};

  bool inside_placed(const double* x) const {
    for (int k = 0; k < kSeven; ++k) {
      const double v =
          place_in_limits(x[k], c.lo[k], c.hi[k], b[k]) + (k == 6 ? turns * kTwoPi : 0.0);
      if (!(v >= c.lo[k] && v <= c.hi[k])) return false;
    }
    return true;
  }

  // The eight candidates at arm angle psi: elbow s4 then -s4, each with (g, h) = (s2, s6),
  // (s2, -s6), (-s2, s6), (-s2, -s6).
  void at(const Arm (&arms)[2], double psi) {
    SearchCounts& counts = seven_joint_counts();
    ++counts.samples;
    const double sp = std::sin(psi), cp = std::cos(psi);
    for (const Arm& arm : arms) {
      // Every term of the cost is at least 0, so partial sums prune: the elbow first, then
      // joint 2 (one arc cosine: both shoulder signs lie at least | |q2| - |r2| | from the
      // reference), then the shoulder, then joint 6 likewise before the wrist.
      const double bound = found ? best : kNoScore;
      const double e4 = angle_gap(arm.q4, r[3]);
      const double elbow = e4 * e4;
      if (!(elbow < bound)) continue;
      const double a2 =
          std::acos(clamp_cos(-(arm.As[2][1] * sp + arm.Bs[2][1] * cp + arm.Cs[2][1])));
      if (!(elbow + (a2 - std::fabs(r[1])) * (a2 - std::fabs(r[1])) < bound)) continue;
      double sh[2][kSeven], wr[2][kSeven], sh_cost[2], wr_cost[2];
      shoulder_of(combine(arm.As, sp, arm.Bs, cp, arm.Cs), s2, a2, sh[0]);
      flip3(sh[0], sh[1], 0);
      for (int i = 0; i < 2; ++i) {
        sh_cost[i] = elbow;
        for (int k = 0; k < 3; ++k) {
          const double d = angle_gap(sh[i][k], r[k]);
          sh_cost[i] += d * d;
        }
      }
      counts.candidates += 4;
      const double shoulder = std::fmin(sh_cost[0], sh_cost[1]);
      if (!(shoulder < bound)) continue;
      const double a6 = std::acos(clamp_cos(arm.Aw[2][2] * sp + arm.Bw[2][2] * cp + arm.Cw[2][2]));
      if (!(shoulder + (a6 - std::fabs(r[5])) * (a6 - std::fabs(r[5])) < bound)) continue;
      wrist_of_rotation(combine(arm.Aw, sp, arm.Bw, cp, arm.Cw), s6, a6, wr[0]);
      flip3(wr[0], wr[1], 4);
      for (int i = 0; i < 2; ++i) {
        wr_cost[i] = 0;
        for (int k = 4; k < kSeven; ++k) {
          const double d = angle_gap(wr[i][k], r[k]);
          wr_cost[i] += d * d;
        }
      }
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          const double cost = sh_cost[i] + wr_cost[j];
          if (!(cost < best) && (found || !(cost < best_beyond))) continue;
          double x[kSeven];
          for (int k = 0; k < 3; ++k) x[k] = sh[i][k];
          x[3] = arm.q4;
          for (int k = 4; k < kSeven; ++k) x[k] = wr[j][k];
          const bool inside = inside_placed(x);
          if (!(cost < (inside ? best : best_beyond))) continue;
          (inside ? best : best_beyond) = cost;
          (inside ? found : found_beyond) = true;
          for (int k = 0; k < kSeven; ++k) (inside ? q : beyond)[k] = x[k];
        }
    }
  }

  bool result(double* out) const {
    if (!found && !found_beyond) return false;
    for (int k = 0; k < kSeven; ++k) out[k] = found ? q[k] : beyond[k];
    return true;
  }
};

// The single-solution solver on a prepared reference b (changed in place by the caller's
// contract) and the flange target F.
int solve_velto(const Chain7& c, const float* b, double turns, const Pose& F, float range,
                float* q_out) {
  SearchCounts& counts = seven_joint_counts();
  const bool local = range <= 1.0f;  // a range that is not a number sweeps

  // Predictor: one pseudo-inverse step from the reference toward the target; in the local
  // search with a joint-limit-avoiding step in the Jacobian's null space.
  double theta[kSeven];
  for (int k = 0; k < kSeven; ++k) theta[k] = b[k];
  double J[6][kSeven];
  const PoseGap e = pose_gap(chain_jacobian(c, theta, J), F);
  const double ev[6] = {e.dp[0], e.dp[1], e.dp[2], e.dr[0], e.dr[1], e.dr[2]};
  double dq[kSeven] = {};
  const bool invertible = damped_step(J, ev, 0.0, dq);
  if (!invertible)
    for (double& v : dq) v = 0;
  double pred[kSeven];
  for (int k = 0; k < kSeven; ++k) pred[k] = theta[k] + dq[k];
  if (local) {
    double g[kSeven], Jg[6] = {}, dqn[kSeven];
    for (int k = 0; k < kSeven; ++k) {
      const double mid = (double(c.hi[k]) + c.lo[k]) / 2, span = double(c.hi[k]) - c.lo[k];
      g[k] = (theta[k] - mid) * kNullGain / span / span;
    }
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < kSeven; ++k) Jg[i] += J[i][k] * g[k];
    double x[kSeven] = {};
    if (!invertible || !damped_step(J, Jg, 0.0, x))
      for (double& v : x) v = 0;
    bool within = true;
    for (int k = 0; k < kSeven; ++k) {
      dqn[k] = g[k] - x[k];
      within = within && std::fabs(dq[k] + dqn[k]) / c.period <= c.vmax[k];
    }
    if (within)
      for (int k = 0; k < kSeven; ++k) pred[k] += dqn[k];
  }

  // Near a singular reference the local search answers with the prediction, but only when
  // it reaches the target inside the limits; otherwise the closed form decides.
  if (local && (near_turn(b[1], kBand26) || near_turn(b[5], kBand26) || near_turn(b[2], kBand3))) {
    counts.candidates = 1;
    double cand[kSeven];
    for (int k = 0; k < kSeven; ++k) cand[k] = pred[k];
    cand[6] += turns * kTwoPi;
    if (accept_answer(c, cand, F, q_out, false) == Accept::kOnTarget) return 0;
  }

  // The closed form: the local search at the arm angle of the prediction, the global search
  // over the sweep of arm angles; at each, both elbows and the four sign pairs. The candidate
  // nearest the reference wins (sum of squared joint differences across the +-pi seam),
  // preferring one inside the limits.
  const Wrist s = wrist_of(F, c);
  const double* sign_from = local ? pred : theta;
  const double s2 = sign_of(sign_from[1]), s4 = sign_of(sign_from[3]), s6 = sign_of(sign_from[5]);
  double r[kSeven];
  for (int k = 0; k < kSeven; ++k) r[k] = reduce(b[k]);
  Sweep sweep{c, b, r, turns, s2, s6};
  const Arm arms[2] = {arm_for(F, s, c, s4), arm_for(F, s, c, -s4)};
  double step_cost = 0, enough = kRescueSlack;
  const double* rescue_from = theta;
  if (local) {
    const double psi0 = arm_angle(s, c, pred[0], pred[1], s4);
    if (std::isfinite(psi0)) sweep.at(arms, psi0);
    for (int k = 0; k < kSeven; ++k) step_cost += (pred[k] - theta[k]) * (pred[k] - theta[k]);
    enough += 2 * step_cost;
    rescue_from = pred;
  } else {
    int n = 0;
    for (float psi = kSweepStart; !(psi > kSweepEnd) && n < kSweepMax; psi += kSweepStep, ++n)
      sweep.at(arms, double(psi));
  }
  double cand[kSeven];
  const bool found = sweep.result(cand);
  const int rc = found ? finish(c, cand, b, turns, F, q_out) : -1;
  const int result = rescue(c, rc, cand, rescue_from, b, turns, enough, F, q_out);
  // No local answer (a prediction far from the target, as from a distant reference) or one
  // beyond a limit (as next to a limit the nearest arm angle may be): the sweep looks for the
  // nearest one inside the limits before -1 or -2 is given.
  if (local && result != 0) return solve_velto(c, b, turns, F, kSweepRange, q_out);
  return result;
}

}  // namespace

int inverse_kinematics_velto(const Model& m, float* q_ref, float* q_out, const mat18_t& F) {
  seven_joint_counts() = SearchCounts{};
  if (q_ref == nullptr || q_out == nullptr || !finite_pose(F)) return -1;
  const Chain7 c = velto_chain(m);
  float b[kSeven];
  double turns = 0;
  if (!prepare_reference(c, q_ref, b, &turns)) return -1;
  for (int k = 0; k < kSeven; ++k) q_ref[k] = b[k];
  return solve_velto(c, b, turns, pose_of(F), ka::kin::velto_range(m), q_out);
}

int calculate_arm_angle_from_config_velto(const Model& m, float* q, float* psi) {
  if (m.code() != kVeltoType || q == nullptr || psi == nullptr || !all_finite(q, kSeven)) return -1;
  // The caller's configuration is read, never changed.
  const Chain7 c = velto_chain(m);
  double theta[kSeven];
  model_of_output(c, q, theta);
  const Wrist s = wrist_of(chain_pose(c, theta), c);
  const double value = arm_angle(s, c, theta[0], theta[1], sign_of(theta[3]));
  *psi = static_cast<float>(value);
  return 0;
}

int inverse_kinematics_velto_for_arm_angle(const Model& m, uint8_t flag, float* q_ref, float* q_out,
                                           float psi, const pose_t& pose) {
  if (m.code() != kVeltoType || q_ref == nullptr || q_out == nullptr) return -3;
  seven_joint_counts() = SearchCounts{};
  const Chain7 c = velto_chain(m);
  const matrix4_t T = flange_in_arm_base(m, calc_Tbase2tool_from_Pose(m, &pose, flag));
  const mat18_t F18 = matrix_to_mat(T);
  float b[kSeven];
  double turns = 0;
  // The caller's reference is read, never changed: the prepared form lives here.
  if (!std::isfinite(psi) || !finite_pose(F18) || !prepare_reference(c, q_ref, b, &turns))
    return -1;
  const Pose F = pose_of(F18);
  const auto give_reference = [&] {
    for (int k = 0; k < kSeven; ++k) q_out[k] = q_ref[k];
  };
  if (std::fabs(b[1]) < kNearZero || std::fabs(b[5]) < kNearZero) {
    give_reference();
    return -1;
  }
  // Reference values of the choice: the model angles before the raising, joint 7 with its
  // turns, each reduced into [-pi, pi].
  double r[kSeven];
  for (int k = 0; k < kSeven; ++k)
    r[k] = reduce(k == 6 ? double(q_ref[6]) + c.off[6] : double(b[k]));
  for (int k : {1, 5})
    if (std::fabs(b[k]) < kRaisedTo) b[k] = static_cast<float>(b[k] < 0 ? -kRaisedTo : kRaisedTo);

  const Wrist s = wrist_of(F, c);
  const Arm arm = arm_for(F, s, c, sign_of(b[3]));
  const double sp = std::sin(double(psi)), cp = std::cos(double(psi));
  double sh[2][kSeven], wr[2][kSeven];
  const M3 R03 = combine(arm.As, sp, arm.Bs, cp, arm.Cs);
  shoulder_of(R03, sign_of(b[1]), std::acos(clamp_cos(-R03[2][1])), sh[0]);
  flip3(sh[0], sh[1], 0);
  const M3 R47 = combine(arm.Aw, sp, arm.Bw, cp, arm.Cw);
  wrist_of_rotation(R47, sign_of(b[5]), std::acos(clamp_cos(R47[2][2])), wr[0]);
  flip3(wr[0], wr[1], 4);
  // Four candidates (shoulder and wrist sign), the one nearest the reference wins; joint
  // differences are taken across the +-pi seam.
  double best[kSeven] = {};
  double best_cost = 0;
  for (int n = 0; n < 4; ++n) {
    const int i = n / 2, j = n % 2;
    double q[kSeven];
    for (int k = 0; k < 3; ++k) q[k] = sh[i][k];
    q[3] = arm.q4;
    for (int k = 4; k < kSeven; ++k) q[k] = wr[j][k];
    double cost = 0;
    for (int k = 0; k < kSeven; ++k) cost += std::fabs(angle_gap(q[k], r[k]));
    if (n == 0) cost = std::fmin(cost, double(kNoScore));
    if (n == 0 || cost < best_cost) {
      best_cost = cost;
      for (int k = 0; k < kSeven; ++k) best[k] = q[k];
    }
  }
  seven_joint_counts().samples = 1;
  seven_joint_counts().candidates = 4;
  const int rc = finish(c, best, b, turns, F, q_out);
  if (rc != 0) give_reference();
  return rc;
}

}  // namespace ka::ik

extern "C" {

KA_API int inverse_kinematics_velto(float* q_ref, float* q_out, mat18_t F) {
  return ka::ik::inverse_kinematics_velto(ka::kin::store_model(), q_ref, q_out, F);
}

KA_API int calculate_arm_angle_from_config_velto(float* q, float* psi) {
  return ka::ik::calculate_arm_angle_from_config_velto(ka::kin::store_model(), q, psi);
}

KA_API int inverse_kinematics_velto_for_arm_angle(uint8_t flag, float* q_ref, float* q_out,
                                                  float psi, pose_t pose) {
  return ka::ik::inverse_kinematics_velto_for_arm_angle(ka::kin::store_model(), flag, q_ref, q_out,
                                                        psi, pose);
}

}  // extern "C"
