// The acceptance rule of the six-joint solvers and the Newton polish of a closed-form answer.
//
// A closed form is exact in exact arithmetic, but in single precision its answer can miss the
// pose near a singular configuration (an aligned wrist, a stretched elbow) where a few joint
// values are read from quantities that rounding dominates. Every answer is therefore checked
// against the target with the forward kinematics; one that misses is moved onto the pose by a
// few damped Newton steps on the analytic flange Jacobian, and one that still misses is no
// answer.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "chain.hpp"
#include "ik_internal.hpp"

namespace ka::ik {
namespace {

using ka::kin::rigid_product;

// Rotation vector of R (double 3x3), for rotations away from a half turn.
void rotation_vector(const double R[3][3], double out[3]) {
  const double w[3] = {R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
  const double s = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);  // 2 sin(theta)
  const double c = R[0][0] + R[1][1] + R[2][2] - 1.0;                   // 2 cos(theta)
  const double theta = std::atan2(s, c);
  const double k = s > 1e-300 ? theta / s : 0.5;
  for (int i = 0; i < 3; ++i) out[i] = k * w[i];
}

// Pose error of the flange F against the target M, in the flange frame: position, then the
// rotation vector of F^T M.
void flange_error(const matrix4_t& F, const matrix4_t& M, double e[6]) {
  double dp[3], R[3][3];
  for (int i = 0; i < 3; ++i) dp[i] = static_cast<double>(M.data[i][3]) - F.data[i][3];
  for (int i = 0; i < 3; ++i) {
    e[i] = 0.0;
    for (int k = 0; k < 3; ++k) e[i] += static_cast<double>(F.data[k][i]) * dp[k];
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += static_cast<double>(F.data[k][i]) * M.data[k][j];
      R[i][j] = s;
    }
  }
  rotation_vector(R, e + 3);
}

double norm3(const double* v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Solves (J^T J + lambda^2 I) x = J^T e for the 6 x n Jacobian (n <= 6) by Gaussian
// elimination with partial pivoting; false when the system is singular.
bool damped_step(const matrix_more_t& J, const double e[6], int n, double lambda, double* x) {
  double A[6][7] = {};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < 6; ++k) s += static_cast<double>(J.data[k][i]) * J.data[k][j];
      A[i][j] = s + (i == j ? lambda * lambda : 0.0);
    }
    double b = 0.0;
    for (int k = 0; k < 6; ++k) b += static_cast<double>(J.data[k][i]) * e[k];
    A[i][n] = b;
  }
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    if (!(std::fabs(A[p][c]) > 0.0)) return false;
    if (p != c)
      for (int j = 0; j <= n; ++j) std::swap(A[p][j], A[c][j]);
    for (int r = c + 1; r < n; ++r) {
      const double f = A[r][c] / A[c][c];
      for (int j = c; j <= n; ++j) A[r][j] -= f * A[c][j];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    double s = A[c][n];
    for (int j = c + 1; j < n; ++j) s -= A[c][j] * x[j];
    x[c] = s / A[c][c];
  }
  for (int c = 0; c < n; ++c)
    if (!std::isfinite(x[c])) return false;
  return true;
}

// The flange Jacobian of the closed form at machine angles q. The generic chain is the closed
// form but for the QuellC arm, whose closed form turns joints 5 and 6 by half a turn more.
matrix_more_t closed_form_jacobian(const Model& m, const float* q) {
  float qj[8];
  for (int i = 0; i < 8; ++i) qj[i] = q[i];
  if (m.code() == LIBALGO_MODEL_QUELLC) {
    qj[4] = static_cast<float>(qj[4] + kPi);
    qj[5] = static_cast<float>(qj[5] + kPi);
  }
  return ka::kin::kin_calc_jacobe_Jn(m, qj, "machine");
}

// Newton steps stop once the flange is this close; far inside the acceptance tolerance, so
// that the tool (at a lever arm from the flange) and an independent evaluation agree.
constexpr double kPolishPos = 2e-7;  // m
constexpr double kPolishRot = 1e-6;  // rad
constexpr int kPolishSteps = 12;
constexpr double kDamping = 1e-5;

}  // namespace

PoseMiss pose_miss(const Model& m, const float* q, const matrix4_t& T) {
  matrix4_t tool = ka::kin::closed_form(m, q, KA_FK_KIND_TRANSFORM);
  // Identity installation and tool frames (the defaults) add nothing to the product.
  if (!is_identity4(m.param.install_matrix)) tool = rigid_product(m.param.install_matrix, tool);
  if (!is_identity4(m.param.tool_matrix)) tool = rigid_product(tool, m.param.tool_matrix);
  // R = tool^T T, R[i][j] = (F[0][i] T[0][j] + F[1][i] T[1][j]) + F[2][i] T[2][j] in double
  // over the widened floats of the tool rotation F and of T, rows 0 and 1 of R two at a time.
  using v2d = double __attribute__((vector_size(16)));
  using v2f = float __attribute__((vector_size(8)));
  const auto pair = [](const float* p) {
    v2f v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, v2d);
  };
  const auto splat = [](double v) { return v2d{v, v}; };
  const v2d f0 = pair(tool.data[0]), f1 = pair(tool.data[1]), f2 = pair(tool.data[2]);
  const v2d t0 = pair(T.data[0]), t1 = pair(T.data[1]), t2 = pair(T.data[2]);
  const double g0 = tool.data[0][2], g1 = tool.data[1][2], g2 = tool.data[2][2];
  const double u0 = T.data[0][2], u1 = T.data[1][2], u2 = T.data[2][2];
  const v2d c0 = (f0 * splat(t0[0]) + f1 * splat(t1[0])) + f2 * splat(t2[0]);  // R00, R10
  const v2d c1 = (f0 * splat(t0[1]) + f1 * splat(t1[1])) + f2 * splat(t2[1]);  // R01, R11
  const v2d c2 = (f0 * splat(u0) + f1 * splat(u1)) + f2 * splat(u2);           // R02, R12
  const v2d r2 = (splat(g0) * t0 + splat(g1) * t1) + splat(g2) * t2;           // R20, R21
  const double R22 = (g0 * u0 + g1 * u1) + g2 * u2;
  double dp = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = static_cast<double>(tool.data[i][3]) - T.data[i][3];
    dp += d * d;
  }
  // The angle of R from sin and cos: small angles (every answer that is nearly right) by the
  // series of the arc sine, the rest by the arc tangent.
  const double w[3] = {r2[1] - c2[1], c2[0] - r2[0], c0[1] - c1[0]};
  const double s = 0.5 * norm3(w), c = 0.5 * (c0[0] + c1[1] + R22 - 1.0);
  const double angle = (s < 1e-2 && c > 0.0) ? s * (1.0 + s * s / 6.0) : std::atan2(s, c);
  PoseMiss miss{std::sqrt(dp), angle};
  if (!std::isfinite(miss.position) || !std::isfinite(miss.rotation))
    miss = PoseMiss{HUGE_VAL, HUGE_VAL};
  return miss;
}

bool reaches(const Model& m, const float* q, const matrix4_t& T) {
  const PoseMiss miss = pose_miss(m, q, T);
  return miss.position <= kSixAcceptPosition && miss.rotation <= kSixAcceptRotation;
}

bool polish(const Model& m, float* q, const matrix4_t& T) {
  const int n = m.dof() < kJoints ? m.dof() : kJoints;
  const matrix4_t M = flange_in_arm_base(m, T);
  if (!finite4(M) || !all_finite(q, n)) return false;
  // Levenberg-Marquardt: a step that does not lower the error is taken back and the damping
  // raised; one that does is kept and the damping lowered.
  const auto error_of = [&](const float* v, double e[6]) {
    flange_error(ka::kin::closed_form(m, v, KA_FK_KIND_TRANSFORM), M, e);
    return norm3(e) + norm3(e + 3) * 0.1;  // 0.1 m per radian
  };
  double e[6];
  double err = error_of(q, e);
  double lambda = kDamping;
  for (int step = 0; step < kPolishSteps; ++step) {
    if (norm3(e) <= kPolishPos && norm3(e + 3) <= kPolishRot) break;
    double dq[6];
    if (!damped_step(closed_form_jacobian(m, q), e, n, lambda, dq)) return false;
    float trial[8];
    for (int i = 0; i < 8; ++i) trial[i] = q[i];
    for (int i = 0; i < n; ++i) trial[i] = static_cast<float>(static_cast<double>(q[i]) + dq[i]);
    double et[6];
    const double trial_err = error_of(trial, et);
    if (trial_err < err) {
      for (int i = 0; i < 8; ++i) q[i] = trial[i];
      for (int i = 0; i < 6; ++i) e[i] = et[i];
      err = trial_err;
      lambda = std::fmax(lambda * 0.1, kDamping);
    } else {
      lambda *= 10.0;
    }
  }
  return reaches(m, q, T);
}

bool settle(const Model& m, float* q, const matrix4_t& T) {
  const PoseMiss miss = pose_miss(m, q, T);
  // A closed form this close needs nothing; one that is not is polished, so that every
  // answer sits well inside the tolerance, or is given up.
  if (miss.position <= 0.3 * kSixAcceptPosition && miss.rotation <= 0.3 * kSixAcceptRotation)
    return true;
  float trial[8];
  for (int i = 0; i < 8; ++i) trial[i] = q[i];
  if (polish(m, trial, T)) {
    for (int i = 0; i < 8; ++i) q[i] = trial[i];
    return true;
  }
  return miss.position <= kSixAcceptPosition && miss.rotation <= kSixAcceptRotation;
}

void nearest_split(const Model& m, float* q, const float* ref, const matrix4_t& T, const float* lo,
                   const float* hi) {
  const float q5 = q[4] + m.dh().offset[4];
  // Farther than 1e-3 from every multiple of pi (measured in double, for angles of a few
  // turns) |sin q5| is above 6e-4, so the single-precision sine cannot fall below 1e-4: most
  // answers are turned away here without it.
  if (std::fabs(q5) < 64.0f) {
    const double turns = static_cast<double>(q5) * (1.0 / kPi);
    const double k = (turns + 0x1.8p52) - 0x1.8p52;  // nearest integer (|turns| < 2^51)
    if (std::fabs(static_cast<double>(q5) - k * kPi) > 1e-3) return;
  }
  if (!(std::fabs(std::sin(q5)) < static_cast<float>(kAlignedSine))) return;
  const double r4 = ref[3], r6 = ref[5];
  // Aligned: q4 + q6 is what the pose fixes; flipped: q6 - q4. The one that keeps the pose
  // is taken.
  const double inf = HUGE_VAL;
  for (int sense : {1, -1}) {
    double q4, q6;
    const double phi = static_cast<double>(q[5]) + sense * static_cast<double>(q[3]);
    if (!window_split(phi, r4, r6, sense, lo ? lo[3] : -inf, lo ? hi[3] : inf, lo ? lo[5] : -inf,
                      lo ? hi[5] : inf, &q4, &q6))
      continue;
    float trial[8];
    for (int i = 0; i < 8; ++i) trial[i] = q[i];
    trial[3] = static_cast<float>(q4);
    trial[5] = static_cast<float>(q6);
    // The sense that keeps the pose moves the tool by |sin q5| times the move at most; the
    // split is exact on the singular set only, and just off it the polish takes it onto the
    // pose. The result is kept when it is nearer the references than q.
    const PoseMiss miss = pose_miss(m, trial, T);
    if (!(miss.rotation < 1e-3 && miss.position < 1e-3)) continue;
    if (!settle(m, trial, T)) return;
    const auto away = [&](const float* v) {
      const double d4 = v[3] - r4, d6 = v[5] - r6;
      return d4 * d4 + d6 * d6;
    };
    const bool inside =
        lo == nullptr || (lies_in(trial[3], lo[3], hi[3]) && lies_in(trial[5], lo[5], hi[5]));
    if (inside && away(trial) < away(q))
      for (int i = 0; i < 8; ++i) q[i] = trial[i];
    return;
  }
}

}  // namespace ka::ik
