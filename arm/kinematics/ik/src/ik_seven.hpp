// Pieces shared by the two seven-joint solvers (Velto, Hollo): the model's chain in double
// precision with its twists fixed by the arm's layout, its flange pose and base-frame
// Jacobian, the pose error, the acceptance test every answer passes before it is reported as
// a success, and the bounded damped Newton polish that brings an approximate answer onto the
// target (or shows that it cannot be). Internal to the library.
//
// Acceptance: an answer is a success only when the flange pose of its joint values, as they
// are handed out (float machine angles), lies within kAcceptPosition / kAcceptRotation of the
// target the solver was given, and every joint lies inside its limits. The bounds are half the
// tolerance that ka_ikine.h promises, so that the float rounding of the target itself (pose,
// frames) stays inside the promise.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "ik_internal.hpp"
#include "ik_search_counts.hpp"

namespace ka::ik {

inline constexpr int kSeven = 7;
inline constexpr double kAcceptPosition = 5e-6;  // m
inline constexpr double kAcceptRotation = 5e-5;  // rad
// Newton steps of one polish; each costs one pose, one Jacobian and one 6x6 solve. The
// solvers' approximations (a linear step, a snapped cosine) sit well inside the quadratic
// convergence range, so a handful suffices; a target out of reach never converges and is
// refused after them.
inline constexpr int kPolishSteps = 8;
// Newton steps of a solve that starts from the reference instead of a search result.
inline constexpr int kRescueSteps = 12;
// An answer further than this from the target is no approximation worth polishing.
inline constexpr double kPolishReachPosition = 0.02;  // m
inline constexpr double kPolishReachRotation = 0.2;   // rad

using V3 = std::array<double, 3>;
using M3 = std::array<std::array<double, 3>, 3>;

inline V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const V3& a, const V3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double norm(const V3& a) {
  return std::sqrt(dot(a, a));
}
inline V3 scaled(const V3& a, double s) {
  return {a[0] * s, a[1] * s, a[2] * s};
}
inline V3 minus(const V3& a, const V3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline V3 normalised(const V3& a) {
  const double n = norm(a);
  return n > 0 ? scaled(a, 1.0 / n) : a;
}
inline M3 mul(const M3& a, const M3& b) {
  M3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return c;
}
inline M3 transposed(const M3& a) {
  M3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}
inline V3 apply(const M3& a, const V3& v) {
  return {dot(a[0], v), dot(a[1], v), dot(a[2], v)};
}
inline V3 column(const M3& a, int j) {
  return {a[0][j], a[1][j], a[2][j]};
}

// A cosine used as it is below magnitude 1, else replaced by its sign.
inline double clamp_cos(double x) {
  return std::fabs(x) < 1.0 ? x : (x < 0 ? -1.0 : 1.0);
}
// Difference of two angles reduced to [-pi, pi]: the distance across the +-pi seam is small.
// The solvers' angles lie within a turn of each other, so one turn off almost always does.
inline double angle_gap(double a, double b) {
  double d = a - b;
  if (d > kPi) {
    d -= kTwoPi;
  } else if (d < -kPi) {
    d += kTwoPi;
  }
  return std::fabs(d) > kPi ? std::remainder(d, 2.0 * kPi) : d;
}

// Once into [lo, hi] (a turn at most), then within pi of ref.
inline double wrap_near(double v, double lo, double hi, double ref) {
  if (v < lo) {
    v += kTwoPi;
  } else if (v > hi) {
    v -= kTwoPi;
  }
  if (v - ref > kPi) {
    v -= kTwoPi;
  } else if (v - ref < -kPi) {
    v += kTwoPi;
  }
  return v;
}

// A joint value v on its turn nearest ref that lies inside [lo, hi]; where no turn does, once
// into [lo, hi] and then within pi of ref (the nearest beyond them). After those two
// corrections v is the turn nearest ref overall (ref and v lie within a few turns of each
// other): inside, it is the answer; above hi only the turn below it can be nearer inside, below
// lo only the turn above it.
inline double place_in_limits(double v, double lo, double hi, double ref) {
  v = wrap_near(v, lo, hi, ref);
  if (!(std::fabs(v - ref) <= kPi)) {  // far apart (or not a number): the general search
    const double inside = nearest_in_window(v, lo, hi, ref);
    return inside == inside ? inside : v;
  }
  if (v > hi) return v - kTwoPi >= lo ? v - kTwoPi : v;
  if (v < lo) return v + kTwoPi <= hi ? v + kTwoPi : v;
  return v;
}

struct Pose {
  M3 R{};
  V3 p{};
};

inline Pose pose_of(const mat18_t& F) {
  Pose t;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t.R[i][j] = F.data[i][j];
    t.p[i] = F.data[i][3];
  }
  return t;
}

inline bool finite_pose(const mat18_t& F) {
  if (F.rows < 3 || F.cols < 4) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      if (!std::isfinite(F.data[i][j])) return false;
  return true;
}

// Position error and rotation vector (angle times unit axis of Rt Rc^T) from cur to target,
// both in base coordinates.
struct PoseGap {
  V3 dp{}, dr{};
  double position = 0, rotation = 0;
};
PoseGap pose_gap(const Pose& cur, const Pose& target);

// The model's seven-joint chain: DH lengths and offsets from the store, twists as the arm's
// layout fixes them (exact cosines and sines), model limits, speed limits and period.
struct Chain7 {
  bool standard = false;
  double d[kSeven]{}, a[kSeven]{}, ca[kSeven]{}, sa[kSeven]{}, off[kSeven]{};
  float off_f[kSeven]{};
  float lo[kSeven]{}, hi[kSeven]{};  // model limits (limits plus offsets)
  float vmax[kSeven]{};
  float period = 0;
  // Distance of the tool point from the flange: a flange turn of e rad moves the tool point
  // (where the target is given) by up to e times this.
  double tool_lever = 0;
  // Twists in quarter turns (-1, 0 or +1 per link); d_used and a_used: bit k set when the
  // layout has a length d[k] or a[k] (the others are zero by construction and not read, as
  // in the closed-form forward kinematics of the family).
  static Chain7 of(const Model& m, bool standard, const int (&quarter_twists)[kSeven],
                   unsigned d_used, unsigned a_used);
};

// Flange pose at model angles theta.
Pose chain_pose(const Chain7& c, const double* theta);
// Flange pose and geometric Jacobian at the flange, both in base coordinates (rows: linear,
// then angular velocity; column j belongs to joint j + 1).
Pose chain_jacobian(const Chain7& c, const double* theta, double J[6][kSeven]);

// J^T (J J^T + damping I)^-1 e. False (dq untouched) when J J^T + damping I is not positive
// definite to working precision. det (may be null) receives det(J J^T + damping I).
bool damped_step(const double J[6][kSeven], const double e[6], double damping, double dq[kSeven],
                 double* det = nullptr);

// Model angles of a machine answer as it is handed out (float), and back.
inline void model_of_output(const Chain7& c, const float* q_out, double* theta) {
  for (int k = 0; k < kSeven; ++k) theta[k] = double(q_out[k]) + c.off[k];
}

// True when every model angle lies inside its model limits (no margin).
inline bool inside_limits(const Chain7& c, const double* theta) {
  for (int k = 0; k < kSeven; ++k)
    if (!(theta[k] >= c.lo[k] && theta[k] <= c.hi[k])) return false;
  return true;
}

// Outcome of the acceptance of one candidate.
enum class Accept { kOnTarget, kOffTarget, kOutsideLimits };

// Pose gap within the acceptance bounds, measured at the tool point.
bool on_target(const Chain7& c, const PoseGap& g);

// Up to max_steps damped Newton steps from theta (model angles, changed in place) toward the
// target; true when theta then lies on the target (in double precision). Each step moves no
// joint by more than 0.1 rad. With into_limits, a joint beyond its limits is also pushed back
// inside them along the self-motion (the null space of the Jacobian), and the result counts
// only when it lies inside them too.
bool newton(const Chain7& c, double* theta, const Pose& target, int max_steps,
            bool into_limits = false);

// The solvers' result for an acceptance: 0, -2 (outside the limits) or -1 (off the target).
inline int result_of(Accept a) {
  return a == Accept::kOnTarget ? 0 : (a == Accept::kOutsideLimits ? -2 : -1);
}

// Writes the candidate (model angles) to q_out as float machine angles and checks it; a
// candidate off the target but within polishing reach is polished first (theta changes)
// unless `polish` is false. Only kOnTarget leaves an answer that may be reported as a success;
// on kOutsideLimits q_out holds the (on-target) answer, on kOffTarget it holds the last try.
Accept accept_answer(const Chain7& c, double* theta, const Pose& target, float* q_out,
                     bool polish = true);

}  // namespace ka::ik
