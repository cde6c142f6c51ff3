// The seven-joint chain in double precision, the acceptance test and the damped Newton polish
// shared by the Velto and Hollo solvers.
#include "ik_seven.hpp"

namespace ka::ik {

SearchCounts& seven_joint_counts() {
  static thread_local SearchCounts counts;
  return counts;
}

PoseGap pose_gap(const Pose& cur, const Pose& target) {
  PoseGap g;
  g.dp = minus(target.p, cur.p);
  g.position = norm(g.dp);
  const M3 R = mul(target.R, transposed(cur.R));
  const V3 w{R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
  const double s = 0.5 * norm(w);
  const double c = 0.5 * (R[0][0] + R[1][1] + R[2][2] - 1.0);
  g.rotation = std::atan2(s, c);
  if (s > 1e-12) {
    g.dr = scaled(w, g.rotation / (2.0 * s));
  } else if (c > 0) {
    g.dr = scaled(w, 0.5);
  } else {
    // A half turn: the axis from the symmetric part (only a far start gets here; the polish
    // needs just a direction that reduces the error).
    int m = 0;
    for (int i = 1; i < 3; ++i)
      if (R[i][i] > R[m][m]) m = i;
    V3 u{};
    u[m] = std::sqrt(std::fmax(0.0, 0.5 * (R[m][m] + 1.0)));
    for (int i = 0; i < 3; ++i)
      if (i != m) u[i] = u[m] > 0 ? 0.25 * (R[i][m] + R[m][i]) / u[m] : 0.0;
    g.dr = scaled(normalised(u), kPi);
  }
  return g;
}

Chain7 Chain7::of(const Model& m, bool standard, const int (&quarter_twists)[kSeven],
                  unsigned d_used, unsigned a_used) {
  Chain7 c;
  c.standard = standard;
  const StoreSnapshot s(m);
  for (int k = 0; k < kSeven; ++k) {
    c.d[k] = (d_used >> k) & 1u ? double(s.d()[k]) : 0.0;
    c.a[k] = (a_used >> k) & 1u ? double(s.a()[k]) : 0.0;
    c.off[k] = s.offset()[k];
    c.off_f[k] = s.offset()[k];
    c.ca[k] = quarter_twists[k] == 0 ? 1.0 : 0.0;
    c.sa[k] = double(quarter_twists[k]);
    c.lo[k] = s.model_min[k];
    c.hi[k] = s.model_max[k];
  }
  for (int k = 0; k < kSeven; ++k) c.vmax[k] = m.param.joint[k].vel_max;
  c.period = m.param.control_period;
  const matrix4_t& tool = m.param.tool_matrix;
  c.tool_lever = std::sqrt(double(tool.data[0][3]) * tool.data[0][3] +
                           double(tool.data[1][3]) * tool.data[1][3] +
                           double(tool.data[2][3]) * tool.data[2][3]);
  return c;
}

namespace {

// Accumulated frame: rotation and origin.
struct Frame {
  M3 R{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  V3 p{};
};

// Local link transform of joint k at model angle theta, as rotation rows and translation.
void link(const Chain7& c, int k, double theta, M3* R, V3* p) {
  const double ct = std::cos(theta), st = std::sin(theta);
  const double ca = c.ca[k], sa = c.sa[k], a = c.a[k], d = c.d[k];
  if (c.standard) {  // Rz(theta) Tz(d) Tx(a) Rx(alpha)
    *R = M3{{{ct, -st * ca, st * sa}, {st, ct * ca, -ct * sa}, {0, sa, ca}}};
    *p = V3{a * ct, a * st, d};
  } else {  // Rx(alpha) Tx(a) Rz(theta) Tz(d)
    *R = M3{{{ct, -st, 0}, {st * ca, ct * ca, -sa}, {st * sa, ct * sa, ca}}};
    *p = V3{a, -sa * d, ca * d};
  }
}

void advance(Frame* f, const M3& R, const V3& p) {
  const V3 step = apply(f->R, p);
  for (int i = 0; i < 3; ++i) f->p[i] += step[i];
  f->R = mul(f->R, R);
}

}  // namespace

Pose chain_pose(const Chain7& c, const double* theta) {
  Frame f;
  for (int k = 0; k < kSeven; ++k) {
    M3 R;
    V3 p;
    link(c, k, theta[k], &R, &p);
    advance(&f, R, p);
  }
  return Pose{f.R, f.p};
}

Pose chain_jacobian(const Chain7& c, const double* theta, double J[6][kSeven]) {
  // Joint k turns about z of the frame before its link (standard convention) or of the frame
  // after it (modified convention; the link's own Tz(d) moves along that axis only).
  V3 axis[kSeven], origin[kSeven];
  Frame f;
  for (int k = 0; k < kSeven; ++k) {
    M3 R;
    V3 p;
    link(c, k, theta[k], &R, &p);
    if (c.standard) {
      axis[k] = column(f.R, 2);
      origin[k] = f.p;
    }
    advance(&f, R, p);
    if (!c.standard) {
      axis[k] = column(f.R, 2);
      origin[k] = f.p;
    }
  }
  for (int k = 0; k < kSeven; ++k) {
    const V3 lin = cross(axis[k], minus(f.p, origin[k]));
    for (int i = 0; i < 3; ++i) {
      J[i][k] = lin[i];
      J[3 + i][k] = axis[k][i];
    }
  }
  return Pose{f.R, f.p};
}

bool damped_step(const double J[6][kSeven], const double e[6], double damping, double dq[kSeven],
                 double* det) {
  // A = J J^T + damping I, factored as L L^T.
  double A[6][6];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < kSeven; ++k) s += J[i][k] * J[j][k];
      A[i][j] = s + (i == j ? damping : 0.0);
    }
  double L[6][6] = {};
  double product = 1.0;
  for (int j = 0; j < 6; ++j) {
    double s = A[j][j];
    for (int k = 0; k < j; ++k) s -= L[j][k] * L[j][k];
    // Relative to the diagonal: a pivot lost in rounding means a singular J J^T.
    if (!(s > 1e-13 * (A[j][j] + 1e-300))) {
      if (det != nullptr) *det = 0.0;
      return false;
    }
    L[j][j] = std::sqrt(s);
    product *= s;
    for (int i = j + 1; i < 6; ++i) {
      double t = A[i][j];
      for (int k = 0; k < j; ++k) t -= L[i][k] * L[j][k];
      L[i][j] = t / L[j][j];
    }
  }
  if (det != nullptr) *det = product;
  double y[6], x[6];
  for (int i = 0; i < 6; ++i) {
    double s = e[i];
    for (int k = 0; k < i; ++k) s -= L[i][k] * y[k];
    y[i] = s / L[i][i];
  }
  for (int i = 5; i >= 0; --i) {
    double s = y[i];
    for (int k = i + 1; k < 6; ++k) s -= L[k][i] * x[k];
    x[i] = s / L[i][i];
  }
  for (int k = 0; k < kSeven; ++k) {
    double s = 0;
    for (int i = 0; i < 6; ++i) s += J[i][k] * x[i];
    dq[k] = s;
  }
  return true;
}

namespace {

void write_output(const Chain7& c, const double* theta, float* q_out) {
  for (int k = 0; k < kSeven; ++k) q_out[k] = static_cast<float>(theta[k] - c.off[k]);
}

PoseGap output_gap(const Chain7& c, const float* q_out, const Pose& target) {
  double t[kSeven];
  model_of_output(c, q_out, t);
  return pose_gap(chain_pose(c, t), target);
}

// Damping of the Newton steps: small against the squared singular values of a regular arm
// (about 1e-2 and up), so that away from singular sets each step is a Newton step.
constexpr double kNewtonDamping = 1e-9;
// Largest joint move of one step (rad): a step beyond it is scaled down.
constexpr double kNewtonMaxStep = 0.1;
// Where Newton stops: far below the acceptance bounds, so that the float rounding of the
// answer is all that remains.
constexpr double kNewtonDone = 1e-10;
// How far inside its limits a joint pushed back into them is aimed.
constexpr double kLimitInset = 1e-6;

}  // namespace

bool on_target(const Chain7& c, const PoseGap& g) {
  return g.position + g.rotation * c.tool_lever <= kAcceptPosition && g.rotation <= kAcceptRotation;
}

bool newton(const Chain7& c, double* theta, const Pose& target, int max_steps, bool into_limits) {
  SearchCounts& counts = seven_joint_counts();
  double J[6][kSeven];
  PoseGap e = pose_gap(chain_jacobian(c, theta, J), target);
  // The joint farthest beyond its limits (aimed a little inside, so that the float answer
  // stays inside) and how far it has to move; -1 when every joint lies inside.
  double move = 0;
  const auto beyond = [&] {
    int worst = -1;
    move = 0;
    for (int k = 0; k < kSeven; ++k) {
      const double lo = double(c.lo[k]) + kLimitInset, hi = double(c.hi[k]) - kLimitInset;
      const double g = theta[k] < lo ? lo - theta[k] : (theta[k] > hi ? hi - theta[k] : 0.0);
      if (std::fabs(g) > std::fabs(move)) {
        worst = k;
        move = g;
      }
    }
    return worst;
  };
  int joint = into_limits ? beyond() : -1;
  bool outside = joint >= 0;
  for (int step = 0;
       step < max_steps && (outside || !(e.position < kNewtonDone && e.rotation < kNewtonDone));
       ++step) {
    ++counts.polish_steps;
    const double ev[6] = {e.dp[0], e.dp[1], e.dp[2], e.dr[0], e.dr[1], e.dr[2]};
    double dq[kSeven];
    if (!damped_step(J, ev, kNewtonDamping, dq)) return false;
    if (outside) {
      // Along the self-motion (the part of that joint's own direction that leaves the pose
      // as it is), as far as brings the joint to its limit.
      double Je[6], x[kSeven], h[kSeven];
      for (int i = 0; i < 6; ++i) Je[i] = J[i][joint];
      if (!damped_step(J, Je, kNewtonDamping, x)) return false;
      for (int k = 0; k < kSeven; ++k) h[k] = (k == joint ? 1.0 : 0.0) - x[k];
      if (!(std::fabs(h[joint]) > 1e-6)) return false;  // the self-motion does not move it
      for (int k = 0; k < kSeven; ++k) dq[k] += move / h[joint] * h[k];
    }
    double largest = 0;
    for (double v : dq) largest = std::fmax(largest, std::fabs(v));
    const double scale = largest > kNewtonMaxStep ? kNewtonMaxStep / largest : 1.0;
    for (int k = 0; k < kSeven; ++k) theta[k] += scale * dq[k];
    e = pose_gap(chain_jacobian(c, theta, J), target);
    joint = into_limits ? beyond() : -1;
    outside = joint >= 0;
  }
  return on_target(c, e) && !outside;
}

Accept accept_answer(const Chain7& c, double* theta, const Pose& target, float* q_out,
                     bool polish) {
  ++seven_joint_counts().checked;
  write_output(c, theta, q_out);
  PoseGap g = output_gap(c, q_out, target);
  if (!on_target(c, g)) {
    if (!polish || !(g.position <= kPolishReachPosition && g.rotation <= kPolishReachRotation))
      return Accept::kOffTarget;
    newton(c, theta, target, kPolishSteps);
    write_output(c, theta, q_out);
    if (!on_target(c, output_gap(c, q_out, target))) return Accept::kOffTarget;
  }
  return inside_limits(c, theta) ? Accept::kOnTarget : Accept::kOutsideLimits;
}

}  // namespace ka::ik
