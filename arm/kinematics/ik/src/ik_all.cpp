// All-solutions inverse kinematics of the six-joint arms: one frame (reference, target,
// branch normalisation) and the closed-form branches of the Tarsa, Nimbo and Quell arms.
#include <cmath>
#include <cstring>

#include "ik_internal.hpp"

namespace {

using namespace ka::ik;

int sign_of(double v) {
  return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
}

// What differs between the three solvers in the frame around their geometry.
struct AllSolverSetup {
  int ref_entries;      // reference entries copied into the record
  bool ref_beyond_dof;  // joints at and beyond dof still take the caller's reference
  bool widen_limits;    // limits + 0.0087 rad
  bool quell_wrist;     // Quell: joint 5/6 limits lowered by pi, offsets - pi unless code 4
};

// Frame input of a geometry: the flange in the arm base and the model references.
struct GeometryInput {
  matrix4_t M;
  const float* d;
  const float* a;
  double ref[kJoints];  // model angles, joint 6 reduced by its whole turns
  const float* q_ref;   // the caller's machine references
};

using Geometry = bool (*)(const GeometryInput& in, Branches* out);

void put_row(double* row, const double (&q)[kJoints]) {
  std::memcpy(row, q, sizeof q);
}

double r(const matrix4_t& M, int i, int j) {
  return static_cast<double>(M.data[i][j]);
}

// ---- Tarsa: spherical wrist, no shoulder offset ------------------------------------------

constexpr double kTarsaEps = 3e-7;

bool tarsa_branches(const GeometryInput& in, Branches* out) {
  const matrix4_t& M = in.M;
  const double d0 = in.d[0], d3 = in.d[3], d5 = in.d[5], a2 = in.a[2];
  const double wx = r(M, 0, 3) - d5 * r(M, 0, 2);
  const double wy = r(M, 1, 3) - d5 * r(M, 1, 2);
  const double wz = r(M, 2, 3) - d5 * r(M, 2, 2) - d0;
  double q1c[2];
  if (std::fabs(wx) < kTarsaEps && std::fabs(wy) < kTarsaEps) {
    // Wrist centre on the joint-1 axis: joint 1 is free; keep the caller's value.
    q1c[0] = in.q_ref[0];
    q1c[1] = -static_cast<double>(in.q_ref[0]);
  } else {
    q1c[0] = std::atan2(wy, wx);
    q1c[1] = std::atan2(-wy, -wx);
  }
  for (int i = 0; i < 2; ++i) {
    const double q1 = q1c[i], s1 = std::sin(q1), c1 = std::cos(q1);
    const double rr = wx * c1 + wy * s1;
    double s = (rr * rr + wz * wz - a2 * a2 - d3 * d3) / (2.0 * a2 * d3);
    if (std::fabs(s) - 1.0 > 1e-4) {  // beyond that, out of reach (the rows are checked)
      for (int b = 0; b < 4; ++b) out->invalid[4 * i + b] = true;
      continue;
    }
    if (s > 1.0) s = 1.0;
    if (s < -1.0) s = -1.0;
    const double q3a = static_cast<double>(std::asin(static_cast<float>(s)));
    const double q3c[2] = {q3a, kPi - q3a};
    for (int j = 0; j < 2; ++j) {
      const double q3 = q3c[j], s3 = std::sin(q3), c3 = std::cos(q3);
      const double k1 = a2 + d3 * s3, k2 = -d3 * c3;
      const double q2 = std::atan2(k1 * wz - k2 * rr, k2 * wz + k1 * rr);
      const double s2 = std::sin(q2), c2 = std::cos(q2);
      const double s23 = std::sin(q2 + q3), c23 = std::cos(q2 + q3);
      // The target's z axis in the frame of joint 4 at q4 = 0: its cosine against the wrist
      // axis is c5, its two other components carry sin q5. Joint 5 from both (the arc cosine
      // alone turns the rounding of a cosine near 1 into a joint 5 of up to 1e-3 rad, whose
      // two wrist branches then collapse into one).
      const double w02 = r(M, 0, 2) * c1 + r(M, 1, 2) * s1;
      const double c5 = w02 * s23 - r(M, 2, 2) * c23;
      const double s5m =
          std::hypot(r(M, 0, 2) * s1 - r(M, 1, 2) * c1, w02 * c23 + r(M, 2, 2) * s23);
      const double a5 = std::atan2(s5m, c5);
      // Below this sine the wrist is aligned (or flipped) within rounding: one row of the
      // split, for its two wrist branches are the same configurations there.
      const bool aligned_wrist = s5m < kAlignedSine;
      const double q5c[2] = {a5, -a5};
      for (int k = 0; k < (aligned_wrist ? 1 : 2); ++k) {
        const double q5 = aligned_wrist ? (c5 > 0.0 ? 0.0 : kPi) : q5c[k];
        const double s5 = std::sin(q5), cq5 = std::cos(q5);
        double q4, q6;
        if (aligned_wrist) {
          // Aligned or flipped is decided by the sign of cos q5: at cos q5 = -1 the sine is
          // also ~0, and testing it first would treat a flipped wrist as aligned.
          const double R4 = in.q_ref[3], R6 = in.q_ref[5];
          if (cq5 > 0.0) {
            const double phi =
                std::atan2(r(M, 0, 0) * s1 - r(M, 1, 0) * c1, r(M, 0, 1) * s1 - r(M, 1, 1) * c1);
            split_wrist(phi, R4, R6, true, &q4, &q6);
          } else {
            const double phi =
                std::atan2(r(M, 1, 0) * c1 - r(M, 0, 0) * s1, r(M, 0, 1) * s1 - r(M, 1, 1) * c1);
            split_wrist(-phi, R4, R6, false, &q4, &q6);  // q4 - q6 = phi
          }
        } else {
          const double sigma = sign_of(s5);
          double X;
          const double cx = r(M, 2, 2) * s2 + r(M, 0, 2) * c1 * c2 + r(M, 1, 2) * c2 * s1;
          if (std::fabs(c3 - 1.0) < kTarsaEps)
            X = cx;
          else if (std::fabs(c3 + 1.0) < kTarsaEps)
            X = -cx;
          else
            X = (cq5 * c3 + r(M, 2, 2) * c2 - r(M, 0, 2) * c1 * s2 - r(M, 1, 2) * s2 * s1) / s3;
          q4 = std::atan2(sigma * (r(M, 0, 2) * s1 - r(M, 1, 2) * c1), sigma * X);
          q6 = std::atan2(-sigma * (r(M, 2, 1) * c23 - (r(M, 0, 1) * c1 + r(M, 1, 1) * s1) * s23),
                          sigma * (r(M, 2, 0) * c23 - (r(M, 0, 0) * c1 + r(M, 1, 0) * s1) * s23));
        }
        put_row(out->q[4 * i + 2 * j + k], {q1, q2, q3, q4, q5, q6});
      }
      if (aligned_wrist) out->invalid[4 * i + 2 * j + 1] = true;
    }
  }
  return true;
}

// ---- Quell: shoulder offset a1 and elbow offset a3 -----------------------------------------

// Lengths cut to whole micrometres, as the controller's tables hold them. (Truncation in
// floating point: no integer conversion that a NaN length could make undefined.)
double micrometres(float v) {
  return static_cast<double>(std::trunc(v * 1000000.0f)) / 1000000.0;
}

bool quell_branches(const GeometryInput& in, Branches* out) {
  const matrix4_t& M = in.M;
  const double d0 = micrometres(in.d[0]), d1 = micrometres(in.d[1]), d3 = micrometres(in.d[3]);
  const double d5 = micrometres(in.d[5]), a1 = micrometres(in.a[1]), a2 = micrometres(in.a[2]);
  const double a3 = micrometres(in.a[3]);
  const double wx = r(M, 0, 3) - d5 * r(M, 0, 2);
  const double wy = r(M, 1, 3) - d5 * r(M, 1, 2);
  const double wz = r(M, 2, 3) - d5 * r(M, 2, 2) - d0;
  const double D = wx * wx + wy * wy - d1 * d1;
  if (D < 0.0) return false;
  const double base = std::atan2(-wx, wy), g = std::atan2(std::sqrt(D), d1);
  const double q1c[2] = {base + g, base - g};
  const double L = a3 * a3 + d3 * d3;
  for (int i = 0; i < 2; ++i) {
    const double q1 = q1c[i], s1 = std::sin(q1), c1 = std::cos(q1);
    const double x = wx * c1 + wy * s1 - a1, z = wz;
    const double P = (a2 * a2 + x * x + z * z - L) / (2.0 * a2);
    const double E = x * x + z * z - P * P;
    if (E < 0.0 && std::fabs(E) >= 1e-5) {  // likewise
      for (int b = 0; b < 4; ++b) out->invalid[4 * i + b] = true;
      continue;
    }
    const double root = E < 0.0 ? 0.0 : std::sqrt(E);
    const double theta = std::atan2(-z, x), beta = std::atan2(root, P);
    const double q2c[2] = {theta + beta, theta - beta};
    for (int j = 0; j < 2; ++j) {
      const double q2 = q2c[j], s2 = std::sin(q2), c2 = std::cos(q2);
      const double u = x - a2 * c2, v = z + a2 * s2;
      const double Sw = d3 * u - a3 * v, Cw = a3 * u + d3 * v;
      const double q3 = std::atan2(Sw, Cw) - q2;
      const double S23 = Sw / L, C23 = Cw / L;
      const double w = r(M, 0, 2) * c1 + r(M, 1, 2) * s1;
      // Joint 5 from its cosine and the two components that carry its sine (as for Tarsa:
      // the arc cosine near 1 would merge the two wrist branches of a nearly aligned wrist).
      const double c5 = w * S23 + r(M, 2, 2) * C23;
      const double A4 = r(M, 1, 2) * c1 - r(M, 0, 2) * s1, B4 = C23 * w - S23 * r(M, 2, 2);
      const double s5m = std::hypot(A4, B4);
      const double s3 = std::sin(q3), c3 = std::cos(q3);
      const double c23 = c2 * c3 - s2 * s3, s23 = s2 * c3 + c2 * s3;
      const double a5 = std::atan2(s5m, c5);
      // Aligned or flipped within rounding: one row of the split (both wrist branches are
      // the same configurations there).
      const bool aligned_wrist = s5m < kAlignedSine;
      for (int k = 0; k < (aligned_wrist ? 1 : 2); ++k) {
        const double q5 = aligned_wrist ? (c5 > 0.0 ? 0.0 : kPi) : (k == 0 ? a5 : -a5);
        double q4, q6;
        if (!aligned_wrist) {
          const double sigma = k == 0 ? 1.0 : -1.0;
          q4 = std::atan2(sigma * A4, sigma * B4);
          q6 = std::atan2(sigma * (r(M, 2, 1) * c23 + (r(M, 0, 1) * c1 + r(M, 1, 1) * s1) * s23),
                          sigma * (-r(M, 2, 0) * c23 - (r(M, 0, 0) * c1 + r(M, 1, 0) * s1) * s23));
        } else {
          const double phi =
              std::atan2(r(M, 1, 0) * c1 - r(M, 0, 0) * s1, r(M, 1, 1) * c1 - r(M, 0, 1) * s1);
          split_wrist(phi, in.q_ref[3], in.q_ref[5], c5 > 0.0, &q4, &q6);
        }
        put_row(out->q[4 * i + 2 * j + k], {q1, q2, q3, q4, q5, q6});
      }
      if (aligned_wrist) out->invalid[4 * i + 2 * j + 1] = true;
    }
  }
  return true;
}

bool nimbo_geometry(const GeometryInput& in, Branches* out) {
  return nimbo_branches(in.M, in.d, in.a, in.ref, out);
}

// Row `row` equals one of the rows before it (every joint within 1e-4 rad, whole turns
// aside).
bool already_in(const ikine_all_result_t& res, int row) {
  for (int r = 0; r < row; ++r) {
    bool same = true;
    for (int k = 0; k < kJoints && same; ++k)
      same = std::fabs(std::remainder(static_cast<double>(res.q_solve[row][k]) - res.q_solve[r][k],
                                      kTwoPi)) < 1e-4;
    if (same) return true;
  }
  return false;
}

// The frame every all-solutions solver runs in.
ikine_all_result_t all_solutions(const Model& m, const AllSolverSetup& setup, Geometry geometry,
                                 const float* q_ref, const matrix4_t& T) {
  ikine_all_result_t res;
  std::memset(&res, 0, sizeof res);
  if (q_ref == nullptr) return res;
  const int dof = m.dof();
  for (int k = 0; k < setup.ref_entries; ++k) res.q_ref[k] = q_ref[k];

  GeometryInput in;
  for (int k = 0; k < kJoints; ++k)
    in.ref[k] = (setup.ref_beyond_dof || k < dof) ? static_cast<double>(q_ref[k]) : 0.0;
  double turns;
  if (!all_finite(q_ref, kJoints) || !whole_turns(q_ref[5], &turns)) return res;
  const double wrap = turns * kTwoPi;
  in.ref[5] -= wrap;

  const StoreSnapshot store(m);
  double lo[kJoints], hi[kJoints], off[kJoints];
  const bool code4 = m.code() == 4;
  for (int k = 0; k < kJoints; ++k) {
    float mx = store.model_max[k], mn = store.model_min[k];
    if (setup.widen_limits) {
      mx = widen_max(mx);
      mn = widen_min(mn);
    }
    off[k] = store.offset()[k];
    if (setup.quell_wrist && k >= 4) {
      // The Quell geometry measures joints 5 and 6 half a turn from their model angles.
      mx -= 3.1415927f;
      mn -= 3.1415927f;
      if (!code4) off[k] -= kPi;
    }
    lo[k] = mn;
    hi[k] = mx;
    in.ref[k] += off[k];
  }
  in.M = flange_in_arm_base(m, T);
  // A target that is not a number would come back as eight rows of NaN marked valid.
  for (int i = 0; i < 3; ++i)
    if (!all_finite(in.M.data[i], 4)) return res;
  in.d = store.d();
  in.a = store.a();
  in.q_ref = q_ref;

  Branches br;
  if (!geometry(in, &br)) return res;

  int count = 0;
  for (int b = 0; b < 8; ++b) {
    if (br.invalid[b]) continue;
    for (int k = 0; k < kJoints; ++k) {
      double v = br.q[b][k];
      if (v < lo[k])
        v += kTwoPi;
      else if (v > hi[k])
        v -= kTwoPi;
      if (v - in.ref[k] > kPi)
        v -= kTwoPi;
      else if (v - in.ref[k] < -kPi)
        v += kTwoPi;
      float f = static_cast<float>(v);
      if (k == 5) f = static_cast<float>(static_cast<double>(f) + wrap);
      res.q_solve[count][k] = static_cast<float>(static_cast<double>(f) - off[k]);
    }
    // Only rows that reach the pose count (one near a singular configuration is polished
    // onto it first); at an aligned wrist joints 4 and 6 take the split nearest the
    // references.
    // Two starts that the polish (or a stretched elbow, where both elbows meet) takes onto
    // one configuration give it once.
    if (settle(m, res.q_solve[count], T)) {
      nearest_split(m, res.q_solve[count], q_ref, T, nullptr, nullptr);
      if (!already_in(res, count)) ++count;
    }
    if (count < 8) std::memset(res.q_solve[count], 0, sizeof res.q_solve[count]);
  }
  res.count = count;
  res.flag = count > 0 ? 1 : 0;
  return res;
}

}  // namespace

namespace ka::ik {

bool nimbo_shoulders(const matrix4_t& M, const float* d, double q1[2]) {
  const double wx = r(M, 0, 3) - d[5] * r(M, 0, 2), wy = r(M, 1, 3) - d[5] * r(M, 1, 2);
  const double d3 = d[3];
  const double D = wx * wx + wy * wy - d3 * d3;
  double root;
  if (D >= 1e-7)
    root = std::sqrt(D);
  else if (D > -1e-7)
    root = std::fabs(D) > 1e-12 ? std::sqrt(std::fabs(D)) : 0.0;
  else
    return false;
  const double base = std::atan2(-wx, wy), g = std::atan2(root, d3);
  q1[0] = base + g;
  q1[1] = base - g;
  return true;
}

bool nimbo_branches(const matrix4_t& M, const float* d, const float* a, const double* ref,
                    Branches* out, double aligned_sine) {
  double q1c[2];
  if (!nimbo_shoulders(M, d, q1c)) return false;
  for (int i = 0; i < 2; ++i)
    nimbo_shoulder_branches(M, d, a, ref, i, q1c[i], out, nullptr, aligned_sine);
  return true;
}

void nimbo_shoulder_branches(const matrix4_t& M, const float* d, const float* a, const double* ref,
                             int i, double q1, Branches* out, NimboVisitor* visitor,
                             double aligned_sine) {
  const double px = r(M, 0, 3), py = r(M, 1, 3), pz = r(M, 2, 3);
  const double wx = px - d[5] * r(M, 0, 2), wy = py - d[5] * r(M, 1, 2);
  const double d4 = d[4], a4 = a[4], a2 = a[2], a3 = a[3];
  {
    const double s1 = std::sin(q1), c1 = std::cos(q1);
    // Joint 5 from its cosine and the sine that the joint-6 arguments carry: at and near an
    // aligned wrist the arc cosine alone would turn the rounding of the cosine into a
    // joint 5 of up to 5e-4 rad (and a cosine just past 1 into none).
    const double c5 = r(M, 1, 2) * c1 - r(M, 0, 2) * s1;
    const double A6 = r(M, 1, 0) * c1 - r(M, 0, 0) * s1, B6 = r(M, 1, 1) * c1 - r(M, 0, 1) * s1;
    const double a5 = std::atan2(std::sqrt(A6 * A6 + B6 * B6), c5);
    const double q5c[2] = {a5, -a5};
    for (int j = 0; j < 2; ++j) {
      const double q5 = q5c[j], s5 = std::sin(q5);
      if (visitor != nullptr && visitor->skip_early(i, j, q5)) {
        out->invalid[4 * i + 2 * j] = out->invalid[4 * i + 2 * j + 1] = true;
        continue;
      }
      // At an aligned wrist joint 6 shares its axis with joints 2 to 4 and only their sum is
      // known: joint 6 keeps its reference and joint 4 takes the rest. Anywhere else joint 6
      // comes from the target (near alignment only to within the rounding over sin q5, which
      // the acceptance polish removes).
      const double cq5 = std::cos(q5);
      // The wrist point in the arm plane and the elbow cosine for a joint 6 of q6.
      struct Arm {
        double phi, x, z, c3;
      };
      const auto arm_for = [&](double q6) {
        const double s6 = std::sin(q6), c6 = std::cos(q6);
        const double V = r(M, 2, 1) * c6 + r(M, 2, 0) * s6;
        const double U = r(M, 2, 0) * cq5 * c6 - r(M, 2, 2) * s5 - r(M, 2, 1) * cq5 * s6;
        Arm p;
        p.phi = std::fabs(V) >= 1e-6 ? std::atan2(-U, -V) : -sign_of(U) * (kPi / 2.0);
        p.x = c1 * wx + s1 * wy - a[1] + a4 * V + d4 * U;
        p.z = d[0] - d4 * V + a4 * U - (pz - d[5] * r(M, 2, 2));
        p.c3 = (p.x * p.x + p.z * p.z - a2 * a2 - a3 * a3) / (2.0 * a2 * a3);
        return p;
      };
      const auto joint6 = [&] {
        const double sigma = s5 < 0.0 ? -1.0 : 1.0;
        return std::atan2(-sigma * B6, sigma * A6);
      };
      // At an aligned wrist joint 6 shares its axis with joints 2 to 4 and the target fixes
      // only a family of configurations: joint 6 keeps its reference where the elbow reaches
      // (its arguments are rounding there). Anywhere else joint 6 comes from the target (near
      // alignment only to within the rounding over sin q5, which the acceptance polish
      // removes).
      const bool aligned = std::fabs(s5) < aligned_sine;
      double q6 = aligned ? ref[5] : joint6();
      Arm p = arm_for(q6);
      // Where the elbow cannot reach with the reference's joint 6 (near the stretch), the
      // joint-6 value nearest the reference on a grid of 0.05 rad that it can reach is taken.
      for (int k = 1; aligned && std::fabs(p.c3) > 1.0 && k <= 63; ++k) {
        const double trial = ref[5] + (k % 2 ? 1 : -1) * 0.05 * ((k + 1) / 2);
        const Arm t = arm_for(trial);
        if (std::fabs(t.c3) <= 1.0) {
          q6 = trial;
          p = t;
        }
      }
      if (visitor != nullptr && visitor->skip(i, j, q1, q5, q6)) {
        out->invalid[4 * i + 2 * j] = out->invalid[4 * i + 2 * j + 1] = true;
        continue;
      }
      const double phi = p.phi, x = p.x, z = p.z;
      double c3 = p.c3;
      // A stretched (or folded) elbow within 0.01 in the cosine is solved at the stop (the
      // acceptance check decides whether that reaches the pose). Near an aligned wrist the
      // joint-6 rounding moves the wrist point by up to millimetres, so the stop is granted
      // 0.1 there: the polish takes such a start onto the pose.
      const double snap = std::fabs(s5) < 1e-3 ? 0.1 : 0.01;
      if (c3 > 1.0 && c3 - 1.0 < snap) c3 = 1.0;
      if (c3 < -1.0 && -1.0 - c3 < snap) c3 = -1.0;
      const double a3c = std::acos(c3);
      const double q3c[2] = {a3c, -a3c};
      for (int k = 0; k < 2; ++k) {
        const double q3 = q3c[k], s3 = std::sin(q3), cq3 = std::cos(q3);
        const double k1 = a2 + a3 * cq3;
        const double N = x * a3 * s3 - z * k1, X = k1 * x + a3 * s3 * z;
        const double q2 = std::fabs(X) >= 1e-7 ? std::atan2(-N, X) : -sign_of(N) * (kPi / 2.0);
        const double q4 = phi - q2 - q3;
        const int b = 4 * i + 2 * j + k;
        put_row(out->q[b], {q1, q2, q3, q4, q5, q6});
        out->invalid[b] = std::isnan(q3);
      }
      if (visitor != nullptr) visitor->done(i, j);
    }
  }
}

ikine_all_result_t ikine_tars_solver(const Model& m, const float* q_ref, const matrix4_t& T) {
  static constexpr AllSolverSetup kTarsa{kJoints, false, true, false};
  return all_solutions(m, kTarsa, tarsa_branches, q_ref, T);
}

ikine_all_result_t ikine_nimb_solver(const Model& m, const float* q_ref, const matrix4_t& T) {
  const int dof = m.dof();
  const AllSolverSetup nimbo{dof < kJoints ? dof : kJoints, false, false, false};
  return all_solutions(m, nimbo, nimbo_geometry, q_ref, T);
}

ikine_all_result_t ikine_quellb_solver(const Model& m, const float* q_ref, const matrix4_t& T) {
  static constexpr AllSolverSetup kQuell{kJoints, true, true, true};
  return all_solutions(m, kQuell, quell_branches, q_ref, T);
}

}  // namespace ka::ik

extern "C" {

double recalcu_q46(double q, double ref) {
  const auto dist = [ref](double v) { return std::fabs(static_cast<float>(v - ref)); };
  double best = q;
  if (dist(q - kTwoPi) <= dist(q)) best = q - kTwoPi;
  if (dist(q + kTwoPi) < dist(best)) best = q + kTwoPi;
  return best;
}

ikine_all_result_t ikine_tars_solver(const float* q_ref, matrix4_t T) {
  return ka::ik::ikine_tars_solver(ka::kin::store_model(), q_ref, T);
}

ikine_all_result_t ikine_nimb_solver(const float* q_ref, matrix4_t T) {
  return ka::ik::ikine_nimb_solver(ka::kin::store_model(), q_ref, T);
}

ikine_all_result_t ikine_quellb_solver(const float* q_ref, matrix4_t T) {
  return ka::ik::ikine_quellb_solver(ka::kin::store_model(), q_ref, T);
}

}  // extern "C"
