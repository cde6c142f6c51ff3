// Shared pieces of the bridge tests: arms of every model created against the simulated
// controller from the independent factory tables of the kinematics oracle, and the oracle's
// view of what the bridge should compute for them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "dh_oracle.hpp"
#include "support.h"

namespace bt {

using kin_oracle::kDeg;
using kin_oracle::Mat4;

// One client model: its product text, the library model it loads and its joint count.
struct ClientModel {
  const char* product;
  int client_model;
  int library_code;
  int dof;
};

inline const std::array<ClientModel, 8>& client_models() {
  static const std::array<ClientModel, 8> t = {{{"Tarsa-P", 0, 0, 6},
                                                {"Velto-P", 1, 1, 7},
                                                {"Quell-P", 3, 3, 6},
                                                {"QuellC-P", 4, 10, 6},
                                                {"Nimbo-P", 5, 5, 6},
                                                {"Nimbu-P", 6, 6, 6},
                                                {"Hollo-P", 7, 7, 7},
                                                {"Nimbi-P", 8, 8, 6}}};
  return t;
}

// Tool and work frames every model arm carries (wire units: um and mrad).
inline const std::vector<int>& tool_wire() {
  static const std::vector<int> v = {10000, -20000, 120000, 100, -50, 200};
  return v;
}
inline const std::vector<int>& work_wire() {
  static const std::vector<int> v = {150000, -80000, 30000, 50, -120, 400};
  return v;
}

inline Mat4 frame_from_wire(const std::vector<int>& w) {
  return kin_oracle::frame_xyz_rpy(w[0] * 1e-6, w[1] * 1e-6, w[2] * 1e-6, w[3] * 1e-3, w[4] * 1e-3,
                                   w[5] * 1e-3);
}

// The controller profile of a model arm: the factory DH and limits of its library model
// (sensor 0), the frames above, no installation angle.
inline kt::Profile profile_of(const ClientModel& m) {
  const kin_oracle::Model& f = kin_oracle::model(m.library_code);
  const kin_oracle::Dh dh = kin_oracle::dh_of(m.library_code, 0);
  kt::Profile p;
  p.product_version = m.product;
  p.dof = m.dof;
  p.tool_pose = tool_wire();
  p.work_pose = work_wire();
  p.dh.assign(7, {0, 0, 0, 0});
  for (int j = 0; j < 7; ++j) {
    const auto k = size_t(j);
    p.dh[k] = {int(std::lround(dh.alpha[k] / kDeg * 1000)), int(std::lround(dh.a[k] * 1e6)),
               int(std::lround(dh.d[k] * 1e6)), int(std::lround(dh.offset[k] / kDeg * 1000))};
    p.max_pos[k] = j < m.dof ? int(std::lround(f.upper_deg[k] * 1000)) : 0;
    p.min_pos[k] = j < m.dof ? int(std::lround(f.lower_deg[k] * 1000)) : 0;
  }
  return p;
}

// A simulated controller and the handle of the arm it serves (deleted with it: the table
// holds KA_MAX_ARMS arms).
struct Arm {
  std::unique_ptr<kt::FakeController> fc;
  ka_robot_handle_t* h = nullptr;
  kin_oracle::Dh dh;
  ClientModel model;
  Arm() = default;
  Arm(Arm&& o) noexcept
      : fc(std::move(o.fc)), h(std::exchange(o.h, nullptr)), dh(o.dh), model(o.model) {}
  Arm& operator=(Arm&&) = delete;
  ~Arm() {
    if (h) ka_delete_robot_arm(h);
  }
};

inline Arm make_arm(const ClientModel& m, kt::Profile p) {
  Arm a;
  a.model = m;
  a.dh = kin_oracle::dh_of(m.library_code, 0);
  a.fc = std::make_unique<kt::FakeController>(p);
  a.h = kt::create(*a.fc);
  EXPECT_NE(a.h, nullptr);
  EXPECT_TRUE(a.h && a.h->id > 0) << m.product;
  return a;
}
inline Arm make_arm(const ClientModel& m) {
  return make_arm(m, profile_of(m));
}

// The tool centre point in the work frame for machine angles q (radians), by the oracle.
inline Mat4 oracle_tcp(const kin_oracle::Dh& dh, const double* q) {
  return kin_oracle::rigid_inverse(frame_from_wire(work_wire())) * kin_oracle::flange(dh, q) *
         frame_from_wire(tool_wire());
}

// Euler angles of R = Rz Ry Rx, and the unit quaternion (w first) of a rotation.
inline std::array<double, 3> euler_of(const Mat4& t) {
  return {std::atan2(t(2, 1), t(2, 2)), std::asin(-std::clamp(t(2, 0), -1.0, 1.0)),
          std::atan2(t(1, 0), t(0, 0))};
}
inline std::array<double, 4> quat_of(const Mat4& t) {
  const double w = std::sqrt(std::max(0.0, 1 + t(0, 0) + t(1, 1) + t(2, 2))) / 2;
  const double x = std::copysign(std::sqrt(std::max(0.0, 1 + t(0, 0) - t(1, 1) - t(2, 2))) / 2,
                                 t(2, 1) - t(1, 2));
  const double y = std::copysign(std::sqrt(std::max(0.0, 1 - t(0, 0) + t(1, 1) - t(2, 2))) / 2,
                                 t(0, 2) - t(2, 0));
  const double z = std::copysign(std::sqrt(std::max(0.0, 1 - t(0, 0) - t(1, 1) + t(2, 2))) / 2,
                                 t(1, 0) - t(0, 1));
  return {w, x, y, z};
}

inline pose_t pose_of(const Mat4& t) {
  pose_t p{};
  const auto e = euler_of(t);
  const auto q = quat_of(t);
  for (int i = 0; i < 3; ++i) {
    p.position[i] = float(t(i, 3));
    p.euler[i] = float(e[size_t(i)]);
  }
  for (int i = 0; i < 4; ++i) p.quaternion[i] = float(q[size_t(i)]);
  return p;
}

inline Mat4 mat_of(const pose_t& p) {
  return kin_oracle::frame_xyz_rpy(p.position[0], p.position[1], p.position[2], p.euler[0],
                                   p.euler[1], p.euler[2]);
}

inline Mat4 mat_of(const matrix4_t& m) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r(i, j) = m.data[i][j];
  return r;
}

// Largest difference of the translations and of the rotation entries.
struct Gap {
  double pos = 0, rot = 0;
};
inline Gap gap(const Mat4& a, const Mat4& b) {
  Gap g;
  for (int i = 0; i < 3; ++i) {
    g.pos = std::max(g.pos, std::abs(a(i, 3) - b(i, 3)));
    for (int j = 0; j < 3; ++j) g.rot = std::max(g.rot, std::abs(a(i, j) - b(i, j)));
  }
  return g;
}

}  // namespace bt
