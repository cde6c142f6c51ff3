// The seven-joint Hollo arms (model codes 7 and 11): modified convention, a spherical
// shoulder (joints 1 to 3), an elbow whose axes are offset (a[3], a[4]), joints 5 and 6
// meeting in the wrist point, and joint 7 offset from it (a[6]). Joint 7 is the redundant
// parameter: the solver samples it, solves joints 1 to 6 in closed form for each sample
// (eight branches), keeps the branch nearest the reference, and under the tracking strategy
// starts from one Jacobian step and adds a null-space motion away from the joint limits.
//
// Closed form for one joint-7 value. The flange fixes frame 6 and with it the wrist point W
// and the joint-6 axis u. The distance D from the shoulder S to W depends on joint 4 alone:
// in frame 3, W - S = (a3 + a4 c4 - d4 s4, 0, d2 + a4 s4 + d4 c4), so K1 c4 + K2 s4 = K3 gives
// the two elbow angles. The shoulder rotation R03 must carry that vector onto W - S, which
// leaves one turn psi about the line S-W; it is fixed by the joint-5 axis (frame 4's y axis,
// (-s4, 0, c4) in frame 3) having to stand perpendicular to u: a sin(psi - delta) = kappa
// equation with two roots. R03 = Rz(q1) Ry(q2) Rz(q3) gives joints 1 to 3 (two sign
// choices), and R34^T R03^T R06 = Ry(q5) Rz(q6) gives joints 5 and 6. Every branch is exact;
// every one that is to win is checked against the target first.
#include <cmath>
#include <cstdint>

#include "ik_seven.hpp"

namespace ka::ik {

namespace {

constexpr int kHolloTwists[kSeven] = {0, -1, 1, 1, -1, 1, 1};
constexpr unsigned kHolloLengthsD = 0b1010101u;  // d[0], d[2], d[4], d[6]
constexpr unsigned kHolloLengthsA = 0b1011000u;  // a[3], a[4], a[6]
constexpr double kSampleStep = 0.06;             // rad of joint 7 between samples
constexpr int kMaxSamples = 110;                 // a window of at most 2 pi holds 107
// Cosines a little beyond 1 are rounding at a stretched elbow or a grazing wrist: snapped,
// and the branch's pose check decides.
constexpr double kSnap = 0.001;
constexpr double kNullGain = -0.2857143;  // -2/7
// Joint acceleration bound of the null-space motion: 300 degrees per second squared.
constexpr double kNullAcceleration = 300.0 * 0.017453292;
constexpr double kManipulabilityFloor = 0.00001;
// A search result costing more than this (tracking: plus twice the cost of the pseudo-inverse
// step) is not near the reference: see rescue().
constexpr double kRescueSlack = 0.01;

Chain7 hollo_chain(const Model& m) {
  return Chain7::of(m, false, kHolloTwists, kHolloLengthsD, kHolloLengthsA);
}

double opposite(double a) {
  return a > 0 ? a - kPi : a + kPi;
}

// Once into [lo, hi], then within pi of ref: the factory joint windows of these arms are under
// a turn wide, so this is the in-window turn nearest ref wherever one is near it.
double place(double v, float lo, float hi, double ref) {
  return wrap_near(v, lo, hi, ref);
}

bool model_on_target(const Chain7& c, const double* theta, const Pose& F) {
  return on_target(c, pose_gap(chain_pose(c, theta), F));
}

// The solver's distance from the reference: joints 1 to 3 count twice.
double weighted_cost(const double* q, const double* r) {
  double cost = 0;
  for (int k = 0; k < kSeven; ++k) cost += (k < 3 ? 2.0 : 1.0) * (q[k] - r[k]) * (q[k] - r[k]);
  return cost;
}

// Joint 7 with its whole turns inside the limits, like the others.
bool within_limits(const Chain7& c, const double* q, double turns) {
  double t[kSeven];
  for (int k = 0; k < kSeven; ++k) t[k] = q[k];
  t[6] += turns * kTwoPi;
  return inside_limits(c, t);
}

// Search state of one solve.
struct Search {
  const Chain7& c;
  const Pose& F;
  const double* r;  // model reference, joint 7 without its turns
  bool tracking;    // any strategy but 0
  bool snap_all;    // tracking with an admissible step: every cosine beyond 1 is snapped
  double turns;     // whole turns of joint 7's reference
  // The nearest branch so far inside the limits, and the nearest beyond them (which only
  // counts while no branch inside the limits is known).
  // Equal costs keep the branch of the earlier joint-7 sample (index: the sample's place in
  // the grid from the window's lower end; the samples are visited outward from the reference).
  double best = 10000.0, best_beyond = 10000.0;
  bool found = false, found_beyond = false;
  int index = 0, best_index = 0, best_beyond_index = 0;
  double q[kSeven] = {}, q_beyond[kSeven] = {};
  // No branch costing more than this can still win: every term of the cost is at least 0,
  // so a partial sum above it prunes the rest.
  double bound() const { return found ? best : 1e300; }
  // After the search: the branch beyond the limits when none inside was found.
  void settle() {
    if (found || !found_beyond) return;
    found = true;
    best = best_beyond;
    for (int k = 0; k < kSeven; ++k) q[k] = q_beyond[k];
  }
};

// A cosine-like value beyond 1 in magnitude: snapped when close (or when allowed), else the
// branch does not exist.
bool snapped(double* x, bool allow) {
  const double m = std::fabs(*x);
  if (m <= 1.0) return true;
  if (m - 1.0 < kSnap || allow) {
    *x = *x < 0 ? -1.0 : 1.0;
    return true;
  }
  return false;
}

// One candidate of eight: placed, scored, and taken when it is nearer than the best so far
// and reaches the target.
void offer(Search& s, double* theta) {
  ++seven_joint_counts().candidates;
  for (int k = 0; k < kSeven; ++k) theta[k] = place(theta[k], s.c.lo[k], s.c.hi[k], s.r[k]);
  const double cost = weighted_cost(theta, s.r);
  const auto beats = [&](double best, int best_index) {
    return cost < best || (cost == best && s.index < best_index);
  };
  if (!beats(s.best, s.best_index) && (s.found || !beats(s.best_beyond, s.best_beyond_index)))
    return;
  const bool inside = within_limits(s.c, theta, s.turns);
  if (!(inside ? beats(s.best, s.best_index) : beats(s.best_beyond, s.best_beyond_index))) return;
  ++seven_joint_counts().checked;
  if (!model_on_target(s.c, theta, s.F)) return;  // a branch that misses never wins
  (inside ? s.best : s.best_beyond) = cost;
  (inside ? s.found : s.found_beyond) = true;
  (inside ? s.best_index : s.best_beyond_index) = s.index;
  for (int k = 0; k < kSeven; ++k) (inside ? s.q : s.q_beyond)[k] = theta[k];
}

// Joints 1 and 3 of an aligned shoulder (joint 2 at 0): only their sum phi is fixed; the turn
// of phi nearest the references' sum is split so that both move by the same amount.
void split_shoulder(double phi, const double* r, double* q1, double* q3) {
  phi = recalcu_q46(phi, r[0] + r[2]);
  const double t = (phi - r[0] - r[2]) / 2.0;
  *q1 = r[0] + t;
  *q3 = r[2] + t;
}

// The eight branches of one joint-7 value q7.
void solve_sample(Search& s, double q7) {
  const Chain7& c = s.c;
  ++seven_joint_counts().samples;
  const M3& R = s.F.R;
  const double c7 = std::cos(q7), s7 = std::sin(q7);
  // Frame 6: x6 = v, y6 = -z7, z6 = u (the joint-6 axis).
  const V3 z7 = column(R, 2);
  const V3 v = apply(R, V3{c7, -s7, 0});
  const V3 u = apply(R, V3{s7, c7, 0});
  const M3 R06{{{v[0], -z7[0], u[0]}, {v[1], -z7[1], u[1]}, {v[2], -z7[2], u[2]}}};
  const V3 Wp{s.F.p[0] - c.d[6] * z7[0] - c.a[6] * v[0], s.F.p[1] - c.d[6] * z7[1] - c.a[6] * v[1],
              s.F.p[2] - c.d[6] * z7[2] - c.a[6] * v[2] - c.d[0]};
  const double D2 = dot(Wp, Wp), D = std::sqrt(D2);
  if (!(D > 1e-9)) return;
  const double a3 = c.a[3], a4 = c.a[4], d2 = c.d[2], d4 = c.d[4];
  const double K1 = 2 * (a3 * a4 + d2 * d4), K2 = 2 * (d2 * a4 - a3 * d4);
  const double K3 = D2 - (a3 * a3 + a4 * a4 + d2 * d2 + d4 * d4);
  const double rho = std::sqrt(K1 * K1 + K2 * K2);
  double k4 = K3 / rho;
  if (!snapped(&k4, s.snap_all)) return;
  const double beta = std::atan2(K2, K1), e = std::acos(k4);
  const double q4s[2] = {beta + e, beta - e};
  // Under the full search a sample whose elbow angles both leave joint 4's range is skipped.
  if (!s.tracking) {
    bool any = false;
    for (double q4 : q4s) {
      const double p = place(q4, c.lo[3], c.hi[3], s.r[3]);
      any = any || (p >= c.lo[3] && p <= c.hi[3]);
    }
    if (!any) return;
  }
  const V3 Wn = scaled(Wp, 1.0 / D);
  // Two unit vectors across the line S-W.
  const V3 seed =
      std::fabs(Wn[0]) < 0.6 ? V3{1, 0, 0} : (std::fabs(Wn[1]) < 0.6 ? V3{0, 1, 0} : V3{0, 0, 1});
  const V3 e1 = normalised(minus(seed, scaled(Wn, dot(seed, Wn))));
  const V3 e2 = cross(Wn, e1);
  const double P = dot(e1, u), Q = dot(e2, u), rho2 = std::sqrt(P * P + Q * Q);
  const double delta = std::atan2(Q, P);
  const double gap7 = place(q7, c.lo[6], c.hi[6], s.r[6]) - s.r[6];
  for (double q4 : q4s) {
    const double gap4 = place(q4, c.lo[3], c.hi[3], s.r[3]) - s.r[3];
    const double elbow_cost = gap4 * gap4 + gap7 * gap7;
    if (elbow_cost > s.bound()) continue;
    const double c4 = std::cos(q4), s4 = std::sin(q4);
    const V3 w3{a3 + a4 * c4 - d4 * s4, 0, d2 + a4 * s4 + d4 * c4};
    const V3 wn = scaled(w3, 1.0 / norm(w3));
    const V3 t3 = cross(V3{0, 1, 0}, wn);
    const V3 n3{-s4, 0, c4};
    const double a = dot(n3, wn), b = dot(n3, t3);
    if (!(std::fabs(b) > 1e-12 && rho2 > 1e-12)) continue;  // joint 5 along S-W or u along S-W
    double kappa = -a * dot(Wn, u) / (b * rho2);
    if (!snapped(&kappa, false)) continue;
    const double as = std::asin(kappa);
    for (double psi : {delta + as, delta + kPi - as}) {
      const double cp = std::cos(psi), sp = std::sin(psi);
      const V3 Y{cp * e1[0] + sp * e2[0], cp * e1[1] + sp * e2[1], cp * e1[2] + sp * e2[2]};
      const V3 T = cross(Y, Wn);
      // R03 = Wn wn^T + T t3^T + Y y3^T.
      M3 R03{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          R03[i][j] = Wn[i] * wn[j] + T[i] * t3[j] + (j == 1 ? Y[i] : 0.0);
      // Joints 1 to 3 of R03 = Rz(q1) Ry(q2) Rz(q3), both signs of joint 2.
      double th[kSeven] = {0, 0, 0, q4, 0, 0, q7};
      const double sin2 = std::hypot(R03[0][2], R03[1][2]);
      th[1] = std::atan2(sin2, R03[2][2]);
      const bool aligned = sin2 < 1e-9;
      if (aligned) {
        split_shoulder(std::atan2(R03[1][0], R03[0][0]), s.r, &th[0], &th[2]);
      } else {
        th[0] = std::atan2(R03[1][2], R03[0][2]);
        th[2] = std::atan2(R03[2][1], -R03[2][0]);
      }
      double other[kSeven] = {opposite(th[0]), -th[1], opposite(th[2]), q4, 0, 0, q7};
      const auto shoulder_cost = [&](const double* x) {
        double cost = elbow_cost;
        for (int k = 0; k < 3; ++k) {
          const double d = place(x[k], c.lo[k], c.hi[k], s.r[k]) - s.r[k];
          cost += 2.0 * d * d;
        }
        return cost;
      };
      const bool keep_first = shoulder_cost(th) <= s.bound();
      const bool keep_other = !aligned && shoulder_cost(other) <= s.bound();
      if (!keep_first && !keep_other) continue;
      // Joints 5 and 6: R34^T R03^T R06 with R34 = Rx(90) Rz(q4).
      const M3 R36 = mul(transposed(R03), R06);
      const M3 R34{{{c4, -s4, 0}, {0, 0, -1}, {s4, c4, 0}}};
      const M3 M = mul(transposed(R34), R36);
      th[4] = other[4] = std::atan2(M[0][2], M[2][2]);
      th[5] = other[5] = std::atan2(M[1][0], M[1][1]);
      if (keep_first) offer(s, th);
      if (keep_other) offer(s, other);
    }
  }
}

// Where the self-motion of the pose turns back in joint 7 (a fold), a joint-7 sample may have
// no branch near the reference, or none at all, or only one beyond a limit. When the search
// found nothing as near as `enough` inside the limits, Newton from `from` follows the
// self-motion instead; the nearer on-target answer inside the limits is kept.
// A search whose nearest branch lies beyond a limit (joint 7 sampled next to one, say) moves
// that branch into the limits along the self-motion the same way before -2 is given.
void rescue(Search& s, const double* from, double enough, double turns) {
  const bool inside = s.found && within_limits(s.c, s.q, turns);
  if (inside && s.best <= enough) return;
  double beyond[kSeven];
  for (int k = 0; k < kSeven; ++k) beyond[k] = s.q[k];
  const double* starts[2] = {from, s.found && !inside ? beyond : nullptr};
  bool improved = false;
  for (const double* start : starts) {
    if (start == nullptr) continue;
    double t[kSeven];
    for (int k = 0; k < kSeven; ++k) t[k] = start[k];
    if (!newton(s.c, t, s.F, kRescueSteps, true)) continue;
    for (int k = 0; k < kSeven; ++k) t[k] = place(t[k], s.c.lo[k], s.c.hi[k], s.r[k]);
    if (!within_limits(s.c, t, turns)) continue;
    const double cost = weighted_cost(t, s.r);
    if ((inside || improved) && !(cost < s.best)) continue;
    improved = true;
    s.found = true;
    s.best = cost;
    for (int k = 0; k < kSeven; ++k) s.q[k] = t[k];
  }
}

// Singular reference of the tracking strategy: joint 2 within 2 degrees of 0 or a full turn,
// joint 5 within 2 degrees of a quarter turn (model angles).
bool singular_reference(const double* r) {
  const double j2 = std::fabs(r[1]), j5 = std::fabs(r[4]);
  const bool shoulder = j2 < 0.0349 || (6.248285307179589 < j2 && j2 < 6.2831855) ||
                        (6.2831855 < j2 && j2 < 6.31808530717959);
  const bool wrist = (1.5359 < j5 && j5 < 1.6057) ||
                     (4.67748530717959 < j5 && j5 < 4.74728530717959) ||
                     (7.81908530717959 < j5 && j5 < 7.8888853071795895);
  return shoulder || wrist;
}

double jjt_det(const double J[6][kSeven]) {
  const double zero[6] = {};
  double dq[kSeven], det = 0;
  damped_step(J, zero, 0.0, dq, &det);
  return det;
}

int solve_hollo(const Chain7& c, const float* q_ref, float* q_out, const Pose& F, int strategy) {
  // Reference in model angles; joint 7 without its whole turns.
  const double turns = std::trunc(double(q_ref[6]) / kTwoPi);
  double r[kSeven];
  for (int k = 0; k < 6; ++k) r[k] = double(q_ref[k]) + c.off[k];
  r[6] = (double(q_ref[6]) - turns * kTwoPi) + c.off[6];
  const bool tracking = strategy != 0;

  if (!tracking) {
    // Joint 7 over a full turn around its reference, the reference itself always sampled.
    const double lo = std::fmax(c.lo[6], r[6] - kPi), hi = std::fmin(c.hi[6], r[6] + kPi);
    if (!(lo <= hi)) return -1;
    Search s{c, F, r, false, false, turns};
    double grid[kMaxSamples];
    bool reference_done = false;
    int n = 0, at = 0;
    for (double q7 = lo; q7 <= hi && n < kMaxSamples; ++n) {
      if (!reference_done && q7 >= r[6]) {
        q7 = r[6];
        reference_done = true;
        at = n;
      }
      grid[n] = q7;
      q7 += kSampleStep;
    }
    if (!reference_done) at = n - 1;  // the reference beyond the window: its upper end first
    // Outward from the reference: joint 7's own term of the cost grows with every sample, so
    // once it alone exceeds the best cost no sample further out can win.
    int below = at - 1, above = at + 1;
    s.index = at;
    solve_sample(s, grid[at]);
    while (below >= 0 || above < n) {
      const double gap_below = below >= 0 ? r[6] - grid[below] : 1e300;
      const double gap_above = above < n ? grid[above] - r[6] : 1e300;
      const int next = gap_below <= gap_above ? below-- : above++;
      const double gap = std::fmin(gap_below, gap_above);
      if (gap * gap > s.bound()) break;
      s.index = next;
      solve_sample(s, grid[next]);
    }
    s.settle();
    rescue(s, r, kRescueSlack, turns);
    if (!s.found) return -1;
    s.q[6] += turns * kTwoPi;
    return result_of(accept_answer(c, s.q, F, q_out));
  }

  // Tracking: one pseudo-inverse step from the reference gives joint 7.
  double J[6][kSeven];
  const PoseGap e = pose_gap(chain_jacobian(c, r, J), F);
  const double ev[6] = {e.dp[0], e.dp[1], e.dp[2], e.dr[0], e.dr[1], e.dr[2]};
  double det = 0, dq[kSeven] = {};
  const bool invertible = damped_step(J, ev, 0.0, dq, &det);
  if (!invertible)
    for (double& v : dq) v = 0;
  const bool near_singular = std::fabs(det) < kManipulabilityFloor;
  bool admissible = true;
  for (int k = 0; k < kSeven; ++k)
    admissible = admissible && std::fabs(dq[k]) < double(c.vmax[k]) * c.period - 0.0001;
  double step[kSeven];
  for (int k = 0; k < kSeven; ++k) step[k] = r[k] + dq[k];
  const double q7 = std::fmin(std::fmax(step[6], double(c.lo[6])), double(c.hi[6]));

  // An elbow out of reach at the stepped joint-7 value leaves the answer to rescue() below.
  Search s{c, F, r, true, admissible, turns};
  solve_sample(s, q7);
  s.settle();
  double step_cost = 0;
  for (int k = 0; k < kSeven; ++k) step_cost += (k < 3 ? 2.0 : 1.0) * dq[k] * dq[k];
  rescue(s, step, 2 * step_cost + kRescueSlack, turns);

  // Null-space stage. Without a search result it starts from the step joints.
  double q[kSeven];
  for (int k = 0; k < kSeven; ++k) q[k] = s.found ? s.q[k] : step[k];
  double g[kSeven], Jg[6] = {}, x[kSeven] = {}, h[kSeven];
  for (int k = 0; k < kSeven; ++k) {
    const double span = double(c.hi[k]) - c.lo[k];
    g[k] = kNullGain * (r[k] - (double(c.lo[k]) + c.hi[k]) / 2) / (span * span);
  }
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < kSeven; ++k) Jg[i] += J[i][k] * g[k];
  if (!invertible || !damped_step(J, Jg, 0.0, x))
    for (double& v : x) v = 0;
  double largest = 0;
  for (int k = 0; k < kSeven; ++k) {
    h[k] = g[k] - x[k];
    largest = std::fmax(largest, std::fabs(h[k]));
  }
  const double bound = double(c.period) * kNullAcceleration * c.period;
  if (largest / bound > 1.0)
    for (double& v : h) v *= bound / largest;
  // A reference on a singular set, or an answer that would move faster than the joints can,
  // takes the step joints instead.
  bool too_fast = false;
  for (int k = 0; k < kSeven; ++k)
    too_fast = too_fast || std::fabs(q[k] - r[k]) / c.period >= c.vmax[k];
  if (admissible && (singular_reference(r) || too_fast))
    for (int k = 0; k < kSeven; ++k) q[k] = step[k];
  double moved[kSeven];
  bool over = false;
  for (int k = 0; k < kSeven; ++k) {
    moved[k] = q[k] + h[k];
    over = over || std::fabs(moved[k] - r[k]) / c.period > c.vmax[k];
  }
  q[6] += turns * kTwoPi;
  moved[6] += turns * kTwoPi;
  if (strategy == 1 && near_singular) {
    // Near a singular reference an answer must not be worse conditioned than the reference.
    double J2[6][kSeven];
    chain_jacobian(c, q, J2);
    if (std::trunc(std::fabs(jjt_det(J2)) * 1000000.0) < std::trunc(std::fabs(det) * 1000000.0)) {
      for (int k = 0; k < kSeven; ++k) q_out[k] = q_ref[k];
      return -1;
    }
  }
  const int result = result_of(accept_answer(c, over ? q : moved, F, q_out));
  // No tracked answer (the stepped joint-7 value far from any solution, as from a distant
  // reference) or one beyond a limit (as next to a limit the nearest joint-7 value may be):
  // the full search looks for the nearest one inside the limits before -1 or -2 is given.
  if (result != 0) return solve_hollo(c, q_ref, q_out, F, 0);
  return result;
}

}  // namespace

int inverse_kinematics_holl(const Model& m, const float* q_ref, float* q_out, const mat18_t& F) {
  seven_joint_counts() = SearchCounts{};
  if (q_ref == nullptr || q_out == nullptr || !finite_pose(F) || !all_finite(q_ref, kSeven))
    return -1;
  return solve_hollo(hollo_chain(m), q_ref, q_out, pose_of(F), ka::kin::search_strategy(m));
}

}  // namespace ka::ik

extern "C" {

KA_API int inverse_kinematics_holl(const float* q_ref, float* q_out, mat18_t F) {
  return ka::ik::inverse_kinematics_holl(ka::kin::store_model(), q_ref, q_out, F);
}

}  // extern "C"
