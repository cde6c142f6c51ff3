// Independent kinematics oracle for the arm tests.
//
// A double-precision Denavit-Hartenberg chain written from the textbook link formulas, with the
// factory tables of every arm model typed in here by hand. It shares no code with the library
// (it does not include a single library header), so an agreement between the two means something.
// Angles in the tables are degrees, lengths metres, exactly as the factory sheets give them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kin_oracle {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Row-major 4x4 homogeneous transform.
struct Mat4 {
  std::array<double, 16> m{};
  double& operator()(int r, int c) { return m[static_cast<std::size_t>(r * 4 + c)]; }
  double operator()(int r, int c) const { return m[static_cast<std::size_t>(r * 4 + c)]; }
  static Mat4 identity() {
    Mat4 t;
    for (int i = 0; i < 4; ++i) t(i, i) = 1.0;
    return t;
  }
};

inline Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

// Inverse of a rigid transform [R p; 0 1] = [R^T, -R^T p].
inline Mat4 rigid_inverse(const Mat4& t) {
  Mat4 r = Mat4::identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = t(j, i);
    r(i, 3) = -(t(0, i) * t(0, 3) + t(1, i) * t(1, 3) + t(2, i) * t(2, 3));
  }
  return r;
}

// Modified (Craig) convention: Rx(alpha) Tx(a) Rz(theta) Tz(d).
inline Mat4 link_modified(double theta, double d, double a, double alpha) {
  const double ct = std::cos(theta), st = std::sin(theta);
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  Mat4 t;
  // clang-format off
  t(0, 0) = ct;      t(0, 1) = -st;     t(0, 2) = 0.0;  t(0, 3) = a;
  t(1, 0) = st * ca; t(1, 1) = ct * ca; t(1, 2) = -sa;  t(1, 3) = -sa * d;
  t(2, 0) = st * sa; t(2, 1) = ct * sa; t(2, 2) = ca;   t(2, 3) = ca * d;
  // clang-format on
  t(3, 3) = 1.0;
  return t;
}

// Standard convention: Rz(theta) Tz(d) Tx(a) Rx(alpha).
inline Mat4 link_standard(double theta, double d, double a, double alpha) {
  const double ct = std::cos(theta), st = std::sin(theta);
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  Mat4 t;
  // clang-format off
  t(0, 0) = ct; t(0, 1) = -st * ca; t(0, 2) = st * sa;  t(0, 3) = a * ct;
  t(1, 0) = st; t(1, 1) = ct * ca;  t(1, 2) = -ct * sa; t(1, 3) = a * st;
  t(2, 1) = sa; t(2, 2) = ca;       t(2, 3) = d;
  // clang-format on
  t(3, 3) = 1.0;
  return t;
}

// Rotation R = Rz(rz) Ry(ry) Rx(rx) with translation (x, y, z).
inline Mat4 frame_xyz_rpy(double x, double y, double z, double rx, double ry, double rz) {
  const double cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry);
  const double cz = std::cos(rz), sz = std::sin(rz);
  Mat4 t = Mat4::identity();
  // clang-format off
  t(0, 0) = cy * cz; t(0, 1) = sx * sy * cz - cx * sz; t(0, 2) = cx * sy * cz + sx * sz;
  t(1, 0) = cy * sz; t(1, 1) = sx * sy * sz + cx * cz; t(1, 2) = cx * sy * sz - sx * cz;
  t(2, 0) = -sy;     t(2, 1) = sx * cy;                t(2, 2) = cx * cy;
  t(0, 3) = x; t(1, 3) = y; t(2, 3) = z;
  // clang-format on
  return t;
}

// Factory description of one model, sensor code 0, as printed in the model sheets.
struct Model {
  int code;
  int dof;
  bool standard;  // standard DH convention (only the Velto arm)
  std::array<double, 7> d, a, alpha_deg, offset_deg;
  std::array<double, 7> upper_deg, lower_deg, speed_deg;
  std::array<double, 7> direction;
  std::array<double, 4> last_d_by_sensor;  // the last link's d for sensor codes 0..3 (0: refused)
  double d1_by_sensor[4];                  // QuellC only: d1 for sensor codes 0..2
  double end_mass;                         // mass of link 1 (spot check of the inertial table)
};

// The factory tables. Entry j-1 belongs to joint j.
inline const std::vector<Model>& models() {
  // clang-format off
  static const std::vector<Model> table = {
      {0, 6, false,
       {0.2405, 0, 0, 0.21, 0, 0.144, 0}, {0, 0, 0.256, 0, 0, 0, 0},
       {0, 90, 0, 90, -90, 90, 0}, {0, 90, 90, 0, 0, 0, 0},
       {178, 130, 135, 178, 128, 360, 0}, {-178, -130, -135, -178, -128, -360, 0},
       {180, 180, 225, 225, 225, 225, 0}, {1, 1, 1, 1, 1, 1, 1},
       {0.144, 0.152, 0.1725, 0.1612}, {0, 0, 0, 0}, 1.51},
      {1, 7, true,
       {0.2405, 0, 0.256, 0, 0.21, 0, 0.144}, {0, 0, 0, 0, 0, 0, 0},
       {-90, 90, -90, 90, -90, 90, 0}, {0, 0, 0, 0, 0, 0, 0},
       {178, 130, 178, 135, 178, 128, 360}, {-178, -130, -178, -135, -178, -128, -360},
       {180, 180, 225, 225, 225, 225, 225}, {1, 1, 1, 1, 1, 1, 1},
       {0.144, 0.152, 0.1725, 0.1612}, {0, 0, 0, 0}, 1.574},
      {3, 6, false,
       {0.172, 0, 0, 0.405, 0, 0.115, 0}, {0, -0.086, 0.38, 0.069, 0, 0, 0},
       {0, -90, 0, 90, -90, -90, 0}, {0, -90, 90, 0, 180, 180, 0},
       {178, 178, 145, 178, 178, 360, 0}, {-178, -178, -178, -178, -178, -360, 0},
       {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, 1, 1, 1, 1},
       {0.115, 0.123, 0.1435, 0.1322}, {0, 0, 0, 0}, 1.837},
      {4, 6, false,
       {0.162, -0.0084, 0, 0.405, 0, 0.115, 0}, {0, -0.086, 0.38, 0.069, 0, 0, 0},
       {0, -90, 0, 90, -90, -90, 0}, {0, -90, 90, 0, 0, 0, 0},
       {178, 178, 145, 178, 178, 360, 0}, {-178, -178, -178, -178, -178, -360, 0},
       {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, 1, 1, 1, 1},
       {0.115, 0.123, 0.1435, 0}, {0.162, 0.172, 0.172, 0}, 0.0},
      {5, 6, false,
       {0.1625, 0, 0, -0.05888, 0.11, 0.0795, 0}, {0, -0.086, 0.26, 0.24, 0, 0, 0},
       {0, -90, 0, 0, 90, -90, 0}, {0, -90, 0, 90, 0, 0, 0},
       {180, 180, 145, 140, 180, 180, 0}, {-180, -180, -160, -140, -180, -180, 0},
       {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, -1, 1, 1, 1},
       {0.0795, 0.0875, 0.108, 0.0967}, {0, 0, 0, 0}, 1.5078},
      {6, 6, false,
       {0.136, 0, 0, -0.0585, 0.071, 0.0707, 0}, {0, -0.07, 0.148, 0.136, 0, 0, 0},
       {0, -90, 0, 0, 90, -90, 0}, {0, -90, 0, 90, 0, 0, 0},
       {178, 110, 155, 178, 178, 360, 0}, {-178, -170, -155, -178, -178, -360, 0},
       {225, 225, 225, 180, 180, 180, 0}, {1, -1, 1, -1, 1, 1, 1},
       {0.0707, 0, 0, 0}, {0, 0, 0, 0}, 1.1957},
      {7, 7, false,
       {0.218, 0, 0.28, 0, 0.2525, 0, 0.0905}, {0, 0, 0, 0.04, -0.019, 0, 0.067},
       {0, -90, 90, 90, -90, 90, 90}, {0, 0, 0, 0, 0, 90, 0},
       {172, 105, 172, 55, 172, 120, 172}, {-172, -105, -172, -170, -172, -90, -172},
       {180, 180, 180, 180, 225, 225, 225}, {-1, 1, -1, 1, -1, 1, -1},
       {0.0905, 0, 0, 0}, {0, 0, 0, 0}, 0.849},
      {8, 6, false,
       {0.1625, 0, 0, -0.0589, 0.11, 0.0795, 0}, {0, -0.086, 0.41, 0.38, 0, 0, 0},
       {0, -90, 0, 0, 90, -90, 0}, {0, -90, 0, 90, 0, 0, 0},
       {178, 135, 158, 178, 178, 360, 0}, {-178, -178, -168, -178, -178, -360, 0},
       {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, -1, 1, 1, 1},
       {0.0795, 0.0875, 0.108, 0.0967}, {0, 0, 0, 0}, 1.6026},
      {9, 7, false,
       {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
       {360, 360, 360, 360, 360, 360, 360}, {-360, -360, -360, -360, -360, -360, -360},
       {300, 300, 300, 300, 300, 300, 300}, {1, 1, 1, 1, 1, 1, 1},
       {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0},
      {10, 6, false,
       {0.1625, 0, 0, 0.405, 0, 0.1151, 0}, {0, -0.086, 0.38, 0.069, 0, 0, 0},
       {0, -90, 0, 90, -90, -90, 0}, {0, -90, 90, 0, 180, 180, 0},
       {178, 178, 145, 178, 178, 360, 0}, {-178, -178, -178, -178, -178, -360, 0},
       {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, 1, 1, 1, 1},
       {0.1151, 0.1231, 0.1436, 0.1323}, {0, 0, 0, 0}, 1.5979},
      {11, 7, false,
       {0.2052, 0, 0.28, 0, 0.2525, 0, 0.0787}, {0, 0, 0, 0.04, -0.019, 0, 0.067},
       {0, -90, 90, 90, -90, 90, 90}, {0, 0, 0, 0, 0, 90, 0},
       {172, 105, 172, 55, 172, 120, 172}, {-172, -105, -172, -170, -172, -90, -172},
       {180, 180, 180, 180, 225, 225, 225}, {-1, 1, -1, 1, -1, 1, -1},
       {0.0787, 0, 0, 0}, {0, 0, 0, 0}, 1.019},
      // clang-format on
  };
  return table;
}

inline const Model& model(int code) {
  for (const Model& m : models())
    if (m.code == code) return m;
  return models().front();
}

// The models whose geometry is a real arm (code 9 has no lengths at all).
inline std::vector<int> arm_codes() {
  return {0, 1, 3, 4, 5, 6, 7, 8, 10, 11};
}

// DH table of a model for a sensor code, in radians, as the store should hold it.
struct Dh {
  int dof = 0;
  bool standard = false;
  std::array<double, 7> d{}, a{}, alpha{}, offset{};
};

inline Dh dh_of(int code, int sensor = 0) {
  const Model& m = model(code);
  Dh r;
  r.dof = m.dof;
  r.standard = m.standard;
  for (int j = 0; j < m.dof; ++j) {
    const auto k = static_cast<std::size_t>(j);
    r.d[k] = m.d[k];
    r.a[k] = m.a[k];
    r.alpha[k] = m.alpha_deg[k] * kDeg;
    r.offset[k] = m.offset_deg[k] * kDeg;
  }
  if (m.dof > 0 && code != 9)
    r.d[static_cast<std::size_t>(m.dof - 1)] = m.last_d_by_sensor[static_cast<std::size_t>(sensor)];
  if (code == 4) r.d[0] = m.d1_by_sensor[sensor];
  return r;
}

// Partial product of the first `links` link transforms at model angles theta.
inline Mat4 chain_model_angles(const Dh& dh, const double* theta, int links) {
  Mat4 t = Mat4::identity();
  for (int j = 0; j < links; ++j) {
    const auto k = static_cast<std::size_t>(j);
    t = t * (dh.standard ? link_standard(theta[j], dh.d[k], dh.a[k], dh.alpha[k])
                         : link_modified(theta[j], dh.d[k], dh.a[k], dh.alpha[k]));
  }
  return t;
}

// Flange in the arm base for machine angles q (offsets added). `half_turn_56` adds pi to joints
// 5 and 6 as the QuellC closed form does.
inline Mat4 flange(const Dh& dh, const double* q, bool half_turn_56 = false, int links = -1) {
  double theta[7] = {};
  for (int j = 0; j < dh.dof; ++j) theta[j] = q[j] + dh.offset[static_cast<std::size_t>(j)];
  if (half_turn_56) {
    theta[4] += kPi;
    theta[5] += kPi;
  }
  return chain_model_angles(dh, theta, links < 0 ? dh.dof : links);
}

// The closed form of model code 9 evaluates the 6-joint Tarsa twists with zero lengths.
inline Dh code9_closed_form_dh() {
  Dh r;
  r.dof = 6;
  const double tw[6] = {0, 90, 0, 90, -90, 90};
  for (int j = 0; j < 6; ++j) r.alpha[static_cast<std::size_t>(j)] = tw[j] * kDeg;
  return r;
}

// Geometric Jacobian (6 x n, linear rows first) by central differences of the oracle chain.
// The linear part is d p / d q; the angular part is vex(dR R^T) in the base frame.
inline std::vector<std::array<double, 6>> jacobian_base(const Dh& dh, const double* q,
                                                        const Mat4& tool, bool half_turn_56 = false,
                                                        double h = 1e-6) {
  std::vector<std::array<double, 6>> cols(static_cast<std::size_t>(dh.dof));
  for (int j = 0; j < dh.dof; ++j) {
    double qp[7], qm[7];
    for (int k = 0; k < 7; ++k) qp[k] = qm[k] = q[k];
    qp[j] += h;
    qm[j] -= h;
    const Mat4 tp = flange(dh, qp, half_turn_56) * tool;
    const Mat4 tm = flange(dh, qm, half_turn_56) * tool;
    const Mat4 t0 = flange(dh, q, half_turn_56) * tool;
    auto& c = cols[static_cast<std::size_t>(j)];
    for (int i = 0; i < 3; ++i) c[static_cast<std::size_t>(i)] = (tp(i, 3) - tm(i, 3)) / (2 * h);
    // dR = (Rp - Rm) / 2h ; W = dR R^T
    double w[3][3];
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) {
        double acc = 0.0;
        for (int k = 0; k < 3; ++k) acc += (tp(r, k) - tm(r, k)) / (2 * h) * t0(s, k);
        w[r][s] = acc;
      }
    c[3] = 0.5 * (w[2][1] - w[1][2]);
    c[4] = 0.5 * (w[0][2] - w[2][0]);
    c[5] = 0.5 * (w[1][0] - w[0][1]);
  }
  return cols;
}

// Seeded random machine configurations inside the factory limits shrunk by `margin_deg`.
struct Sampler {
  std::mt19937 rng;
  explicit Sampler(std::uint32_t seed) : rng(seed) {}
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  }
  std::array<double, 8> joints(int code, double margin_deg = 2.0) {
    const Model& m = model(code);
    std::array<double, 8> q{};
    for (int j = 0; j < m.dof; ++j) {
      const auto k = static_cast<std::size_t>(j);
      q[k] = uniform((m.lower_deg[k] + margin_deg) * kDeg, (m.upper_deg[k] - margin_deg) * kDeg);
    }
    return q;
  }
  // A rigid frame within +-0.3 m and +-pi rad.
  std::array<double, 6> frame() {
    std::array<double, 6> f{};
    for (int i = 0; i < 3; ++i) f[static_cast<std::size_t>(i)] = uniform(-0.3, 0.3);
    for (int i = 3; i < 6; ++i) f[static_cast<std::size_t>(i)] = uniform(-kPi, kPi);
    return f;
  }
};

inline Mat4 frame_of(const std::array<double, 6>& f) {
  return frame_xyz_rpy(f[0], f[1], f[2], f[3], f[4], f[5]);
}

}  // namespace kin_oracle
