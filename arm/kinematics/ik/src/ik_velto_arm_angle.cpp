// The seven-joint Velto arm (model code 1): the arm angle psi of a configuration, and the
// closed-form inverse kinematics that reaches a pose with a prescribed psi.
//
// The arm has a spherical shoulder (joints 1 to 3), an elbow (joint 4) and a spherical
// wrist (joints 5 to 7); for a fixed flange pose the elbow may turn about the line from the
// shoulder to the wrist, and psi names that turn, measured from the reference plane (joint 1
// turned toward the wrist, joint 3 at 0). The closed form takes the model's layout (twists
// -90, +90, -90, +90, -90, +90, 0 degrees, all lengths a zero) and reads only d[0], d[2],
// d[4], d[6] and the offsets of the store.
#include <array>
#include <cmath>
#include <cstdint>

#include "ik_internal.hpp"
#include "ka_kinematics.h"

namespace ka::ik {

namespace {

constexpr int kVeltoJoints = 7;
constexpr int kVeltoType = 1;
constexpr double kNearZero = 1.7453292519943296e-6;   // about 0.0001 degree
constexpr double kRaisedTo = 0.00017453292519943296;  // 0.01 degree

using V3 = std::array<double, 3>;
using M3 = std::array<std::array<double, 3>, 3>;

// A cosine used as it is below magnitude 1, else replaced by its sign.
double clamp_cos(double x) {
  return std::fabs(x) < 1.0 ? x : (x < 0 ? -1.0 : 1.0);
}
double sign_of(double x) {
  return x < 0 ? -1.0 : 1.0;
}

V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V3& a, const V3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 normalised(const V3& a) {
  const double n = std::sqrt(dot(a, a));
  return n > 0 ? V3{a[0] / n, a[1] / n, a[2] / n} : a;
}

M3 mul(const M3& a, const M3& b) {
  M3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}
M3 transposed(const M3& a) {
  M3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}
M3 combine(const M3& a, double sa, const M3& b, double sb, const M3& c) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][j] * sa + b[i][j] * sb + c[i][j];
  return r;
}

// The wrist seen from the shoulder, for a flange rotation R and position p.
struct Wrist {
  V3 w;
  double L;
  V3 u;
  double phi;  // reference azimuth
};

Wrist wrist_of(const M3& R, const V3& p, const float* d) {
  Wrist s;
  s.w = {p[0] - double(d[6]) * R[0][2], p[1] - double(d[6]) * R[1][2],
         p[2] - double(d[6]) * R[2][2] - double(d[0])};
  s.L = std::sqrt(dot(s.w, s.w));
  s.u = s.L > 0 ? V3{s.w[0] / s.L, s.w[1] / s.L, s.w[2] / s.L} : V3{0, 0, 1};
  // Straight above (or below) the shoulder the azimuth is taken as 0.
  s.phi = (s.w[0] * s.w[0] + s.w[1] * s.w[1]) > 0 ? std::atan2(s.w[1], s.w[0]) : 0.0;
  return s;
}

double elbow_cos(const Wrist& s, const float* d) {
  const double d2 = d[2], d4 = d[4];
  return clamp_cos((s.L * s.L - d2 * d2 - d4 * d4) / (2 * d2 * d4));
}

// Virtual joint 2 of the reference plane.
double reference_theta(const Wrist& s, const float* d, double s4) {
  const double d2 = d[2], d4 = d[4];
  const double b = clamp_cos((s.L * s.L + d2 * d2 - d4 * d4) / (2 * s.L * d2));
  return std::atan2(std::sqrt(s.w[0] * s.w[0] + s.w[1] * s.w[1]), s.w[2]) - s4 * std::acos(b);
}

void split(const matrix4_t& T, M3* R, V3* p) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) (*R)[i][j] = T.data[i][j];
    (*p)[i] = T.data[i][3];
  }
}

// Reduced into [-pi, pi]: whole turns toward zero off, then one more turn beyond pi.
double reduce(double r) {
  r -= std::trunc(r / kTwoPi) * kTwoPi;
  if (r > kPi) r -= kTwoPi;
  if (r < -kPi) r += kTwoPi;
  return r;
}

}  // namespace

int calculate_arm_angle_from_config_velto(const Model& m, float* q, float* psi) {
  if (m.code() != kVeltoType || !q) return -1;
  const StoreSnapshot store(m);
  const float* d = store.d();
  M3 R;
  V3 p;
  ka::kin::ChainProducts products{};
  split(ka::kin::kin_universal_kinematics_Tn(m, q, "machine", "T0n", products), &R, &p);
  for (int k = 0; k < kVeltoJoints; ++k) q[k] += store.offset()[k];
  const Wrist s = wrist_of(R, p, d);
  const double theta = reference_theta(s, d, q[3] < 0 ? -1.0 : 1.0);
  const V3 e0 = normalised(
      {std::cos(s.phi) * std::sin(theta), std::sin(s.phi) * std::sin(theta), std::cos(theta)});
  const double q1 = q[0], q2 = q[1];
  const V3 e = normalised({std::cos(q1) * std::sin(q2), std::sin(q1) * std::sin(q2), std::cos(q2)});
  const V3 nr = normalised(cross(s.u, e0));
  const V3 na = normalised(cross(s.u, e));
  const double side = dot(s.w, cross(nr, na));
  const double value = std::acos(clamp_cos(dot(na, nr))) * (side > 0 ? 1.0 : side < 0 ? -1.0 : 0.0);
  if (psi) *psi = static_cast<float>(value);
  return 0;
}

int inverse_kinematics_velto_for_arm_angle(const Model& m, uint8_t flag, float* q_ref, float* q_out,
                                           float psi, const pose_t& pose) {
  if (m.code() != kVeltoType || !q_ref || !q_out) return -3;
  const StoreSnapshot store(m);
  const float* d = store.d();
  const float* off = store.offset();
  M3 R07;
  V3 p;
  split(flange_in_arm_base(m, calc_Tbase2tool_from_Pose(m, &pose, flag)), &R07, &p);

  // The reference, as model angles; joint 7 without its whole turns.
  for (int k = 0; k < 6; ++k) q_ref[k] += off[k];
  double turns = 0;
  if (!whole_turns(q_ref[6], &turns) || std::fabs(turns) > 2147483647.0) turns = 0;
  const double n = double(int32_t(turns));
  double r[kVeltoJoints];
  for (int k = 0; k < 6; ++k) r[k] = reduce(q_ref[k]);
  r[6] = reduce(double(q_ref[6]) + off[6]);
  q_ref[6] = static_cast<float>((double(q_ref[6]) + off[6]) - n * kTwoPi);
  const auto give_reference = [&] {
    for (int k = 0; k < kVeltoJoints; ++k) q_out[k] = q_ref[k] - off[k];
    q_out[6] = static_cast<float>(double(q_out[6]) + n * kTwoPi);
  };
  if (std::fabs(q_ref[1]) < kNearZero || std::fabs(q_ref[5]) < kNearZero) {
    give_reference();
    return -1;
  }
  for (int k : {1, 5})
    if (std::fabs(q_ref[k]) < kRaisedTo)
      q_ref[k] = static_cast<float>(q_ref[k] < 0 ? -kRaisedTo : kRaisedTo);
  const double s2 = sign_of(q_ref[1]), s4 = sign_of(q_ref[3]), s6 = sign_of(q_ref[5]);

  // Shoulder: the reference plane's rotation turned by psi about the shoulder-to-wrist line.
  const Wrist s = wrist_of(R07, p, d);
  const double q4 = s4 * std::acos(elbow_cos(s, d));
  const double theta = reference_theta(s, d, s4);
  const double c1 = std::cos(s.phi), s1 = std::sin(s.phi), c2 = std::cos(theta),
               sn2 = std::sin(theta);
  const M3 R03o{{{c1 * c2, -c1 * sn2, -s1}, {s1 * c2, -s1 * sn2, c1}, {-sn2, -c2, 0}}};
  const V3& u = s.u;
  const M3 ux{{{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}}};
  const M3 uu{{{u[0] * u[0], u[0] * u[1], u[0] * u[2]},
               {u[1] * u[0], u[1] * u[1], u[1] * u[2]},
               {u[2] * u[0], u[2] * u[1], u[2] * u[2]}}};
  const M3 As = mul(ux, R03o);
  M3 Bs = mul(mul(ux, ux), R03o);
  for (auto& row : Bs)
    for (double& x : row) x = -x;
  const M3 Cs = mul(uu, R03o);
  const double sp = std::sin(double(psi)), cp = std::cos(double(psi));
  const M3 R03 = combine(As, sp, Bs, cp, Cs);
  // Wrist: what remains after the shoulder and the elbow.
  const double c4 = std::cos(q4), sn4 = std::sin(q4);
  const M3 R34t = transposed(M3{{{c4, 0, sn4}, {sn4, 0, -c4}, {0, 1, 0}}});
  const M3 Aw = mul(mul(R34t, transposed(As)), R07);
  const M3 Bw = mul(mul(R34t, transposed(Bs)), R07);
  const M3 Cw = mul(mul(R34t, transposed(Cs)), R07);
  const M3 R47 = combine(Aw, sp, Bw, cp, Cw);

  // Four candidates (shoulder and wrist sign), the one nearest the reference wins.
  const double signs[4][2] = {{s2, s6}, {s2, -s6}, {-s2, s6}, {-s2, -s6}};
  double best[kVeltoJoints] = {};
  double best_cost = 0;
  for (int c = 0; c < 4; ++c) {
    const double g = signs[c][0], h = signs[c][1];
    double q[kVeltoJoints];
    q[1] = g * std::acos(clamp_cos(-R03[2][1]));
    q[0] = std::atan2(-g * R03[1][1], -g * R03[0][1]);
    q[2] = std::atan2(g * R03[2][2], -g * R03[2][0]);
    q[3] = q4;
    // Rounding can carry the rotation's element just past 1; the arc cosine is kept defined.
    q[5] = h * std::acos(clamp_cos(R47[2][2]));
    q[4] = std::atan2(h * R47[1][2], h * R47[0][2]);
    q[6] = std::atan2(h * R47[2][1], -h * R47[2][0]);
    double cost = 0;
    for (int k = 0; k < kVeltoJoints; ++k) cost += std::fabs(q[k] - r[k]);
    if (c == 0) cost = std::fmin(cost, double(kNoScore));
    if (c == 0 || cost < best_cost) {
      best_cost = cost;
      for (int k = 0; k < kVeltoJoints; ++k) best[k] = q[k];
    }
  }

  // Into the model limits and near the reference, joint 7 with its turns back.
  bool inside = true;
  for (int k = 0; k < kVeltoJoints; ++k) {
    float v = wrap_into(static_cast<float>(best[k]), store.model_min[k], store.model_max[k]);
    v = bring_near(v, q_ref[k]);
    if (k == 6) v = static_cast<float>(double(v) + n * kTwoPi);
    q_out[k] = v;
    inside = inside && lies_in(v, widen_min(store.model_min[k]), widen_max(store.model_max[k]));
  }
  if (!inside) {
    give_reference();
    return -2;
  }
  for (int k = 0; k < kVeltoJoints; ++k) q_out[k] -= off[k];
  return 0;
}

}  // namespace ka::ik

extern "C" {

KA_API int calculate_arm_angle_from_config_velto(float* q, float* psi) {
  return ka::ik::calculate_arm_angle_from_config_velto(ka::kin::store_model(), q, psi);
}

KA_API int inverse_kinematics_velto_for_arm_angle(uint8_t flag, float* q_ref, float* q_out,
                                                  float psi, pose_t pose) {
  return ka::ik::inverse_kinematics_velto_for_arm_angle(ka::kin::store_model(), flag, q_ref, q_out,
                                                        psi, pose);
}

}  // extern "C"
