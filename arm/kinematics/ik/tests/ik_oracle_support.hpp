// Shared pieces of the inverse kinematics tests and benchmark: frames set in the store and
// mirrored in the independent DH oracle, poses built from the oracle, and pose errors
// measured by it. No test framework here (the benchmark uses it too).
#pragma once

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <array>
#include <cmath>
#include <vector>

#include "ka_ikine.h"
#include "ka_robot_param.h"
#include "support/dh_oracle.hpp"

namespace ik_test {

using kin_oracle::kPi;
using kin_oracle::Mat4;

// The six-joint models that have closed-form solvers.
inline const std::vector<int>& six_joint_codes() {
  static const std::vector<int> codes = {0, 3, 4, 5, 6, 8, 10};
  return codes;
}

// Tool, work and installation frames, applied to the store and to the oracle alike.
struct Frames {
  std::array<double, 6> tool{}, work{};
  std::array<double, 3> install{};
  Mat4 tool_m = Mat4::identity(), work_m = Mat4::identity(), install_m = Mat4::identity();

  static Frames identity() { return Frames{}; }
  static Frames random(kin_oracle::Sampler& s) {
    Frames f;
    f.tool = s.frame();
    f.work = s.frame();
    for (auto& a : f.install) a = s.uniform(-kPi, kPi);
    f.tool_m = kin_oracle::frame_of(f.tool);
    f.work_m = kin_oracle::frame_of(f.work);
    f.install_m = kin_oracle::frame_xyz_rpy(0, 0, 0, f.install[0], f.install[1], f.install[2]);
    return f;
  }
  void apply() const {
    const cs_params_t t{float(tool[0]), float(tool[1]), float(tool[2]),
                        float(tool[3]), float(tool[4]), float(tool[5])};
    const cs_params_t w{float(work[0]), float(work[1]), float(work[2]),
                        float(work[3]), float(work[4]), float(work[5])};
    const float inst[3] = {float(install[0]), float(install[1]), float(install[2])};
    libalgo_set_tool_cs_params(&t);
    libalgo_set_work_cs_params(&w);
    libalgo_set_robot_install_angle(inst);
  }
};

// Tool pose in the work frame for machine angles q (QuellC's closed form turns joints 5
// and 6 by half a turn).
inline Mat4 oracle_pose(int code, const double* q, const Frames& f = Frames{}) {
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  return kin_oracle::rigid_inverse(f.work_m) * f.install_m * kin_oracle::flange(dh, q, code == 4) *
         f.tool_m;
}

inline Mat4 oracle_pose(int code, const float* q, const Frames& f = Frames{}) {
  double qd[8] = {};
  for (int i = 0; i < 8; ++i) qd[i] = q[i];
  return oracle_pose(code, qd, f);
}

// pose_t of a transform: position, quaternion and (R = Rz Ry Rx) Euler angles.
inline pose_t to_pose(const Mat4& t) {
  Eigen::Matrix3d R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R(i, j) = t(i, j);
  const Eigen::Quaterniond q(R);
  pose_t p{};
  for (int i = 0; i < 3; ++i) p.position[i] = float(t(i, 3));
  p.quaternion[0] = float(q.w());
  p.quaternion[1] = float(q.x());
  p.quaternion[2] = float(q.y());
  p.quaternion[3] = float(q.z());
  p.euler[0] = float(std::atan2(t(2, 1), t(2, 2)));
  p.euler[1] = float(std::asin(-std::fmax(-1.0, std::fmin(1.0, t(2, 0)))));
  p.euler[2] = float(std::atan2(t(1, 0), t(0, 0)));
  return p;
}

struct PoseError {
  double position;  // m
  double rotation;  // rad
};

inline PoseError pose_error(const Mat4& a, const Mat4& b) {
  PoseError e{};
  double s = 0.0;
  for (int i = 0; i < 3; ++i) s += (a(i, 3) - b(i, 3)) * (a(i, 3) - b(i, 3));
  e.position = std::sqrt(s);
  double tr = 0.0;  // trace of Ra^T Rb
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) tr += a(k, i) * b(k, i);
  e.rotation = std::acos(std::fmax(-1.0, std::fmin(1.0, (tr - 1.0) / 2.0)));
  return e;
}

// Accuracy of the single-precision solvers, measured with the oracle over every model and
// frame set and pinned here: about 10x the worst case seen.
inline constexpr double kPosTol = 2e-5;  // m
inline constexpr double kRotTol = 1e-4;  // rad

inline bool on_target(const PoseError& e) {
  return e.position <= kPosTol && e.rotation <= kRotTol;
}

// Largest joint distance, each difference reduced to (-pi, pi].
inline double joint_distance(const float* a, const double* b, int n = 6) {
  double m = 0.0;
  for (int i = 0; i < n; ++i) m = std::fmax(m, std::fabs(std::remainder(a[i] - b[i], 2 * kPi)));
  return m;
}

inline std::array<float, 8> to_float(const std::array<double, 8>& q) {
  std::array<float, 8> f{};
  for (int i = 0; i < 8; ++i) f[size_t(i)] = float(q[size_t(i)]);
  return f;
}

// Model angle of joint j (0-based) of a machine vector.
inline double model_angle(int code, const double* q, int j) {
  return q[j] + kin_oracle::dh_of(code, 0).offset[size_t(j)] + ((code == 4 && j >= 4) ? kPi : 0.0);
}

// Wrist close to aligned or flipped (joint 5 near 0 or pi in the closed form's angles).
inline bool wrist_near_singular(int code, const double* q, double margin) {
  return std::fabs(std::sin(model_angle(code, q, 4))) < margin;
}

// Smallest singular value of the oracle's flange Jacobian: how far q is from every
// singularity (shoulder, elbow, wrist) at once.
inline double sigma_min(int code, const double* q) {
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  double qq[7] = {};
  for (int i = 0; i < dh.dof; ++i) qq[i] = q[i];
  const auto cols = kin_oracle::jacobian_base(dh, qq, Mat4::identity(), code == 4);
  Eigen::MatrixXd J(6, dh.dof);
  for (int j = 0; j < dh.dof; ++j)
    for (int i = 0; i < 6; ++i) J(i, j) = cols[size_t(j)][size_t(i)];
  return Eigen::JacobiSVD<Eigen::MatrixXd>(J).singularValues().minCoeff();
}

// Weighted distance the solvers minimise: 2.4 for joints 1 to 3, 1 for 4 to 6; squared for
// the Tarsa and Quell solvers, absolute for the Nimbo family. Differences within (-pi, pi].
inline double solver_cost(int code, const float* a, const double* b) {
  const bool l1 = code == 5 || code == 6 || code == 8;
  double s = 0.0;
  for (int i = 0; i < 6; ++i) {
    const double d = std::fabs(std::remainder(a[i] - b[i], 2 * kPi));
    s += (i < 3 ? 2.4 : 1.0) * (l1 ? d : d * d);
  }
  return s;
}

}  // namespace ik_test
