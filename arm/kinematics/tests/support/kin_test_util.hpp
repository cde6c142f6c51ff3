// Test helpers that bridge the library records and the independent oracle.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "dh_oracle.hpp"
#include "ka_jacobian.h"
#include "ka_kinematics.h"
#include "ka_robot_param.h"

namespace kin_test {

using kin_oracle::Mat4;

// Every process-wide setting of the kinematics back to its load value: GoogleTest runs every
// test of a binary in one process.
class KinematicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(libalgo_init(), 0);
    kin_singularity_thresholds_init();
  }
  void TearDown() override {
    libalgo_init();
    kin_singularity_thresholds_init();
  }
};

inline Mat4 to_mat(const matrix4_t& m) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r(i, j) = m.data[i][j];
  return r;
}

// Joint vector as the library takes it, and the same float values widened for the oracle.
struct Joints {
  std::array<float, 8> f{};
  std::array<double, 8> d{};
};

inline Joints joints(const std::array<double, 8>& q) {
  Joints j;
  for (std::size_t i = 0; i < 8; ++i) {
    j.f[i] = static_cast<float>(q[i]);
    j.d[i] = j.f[i];
  }
  return j;
}

// Largest element difference of the rotation blocks and of the translations.
struct Diff {
  double rot = 0, pos = 0;
};

inline Diff diff(const Mat4& a, const Mat4& b) {
  Diff d;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) d.rot = std::fmax(d.rot, std::fabs(a(i, j) - b(i, j)));
    d.pos = std::fmax(d.pos, std::fabs(a(i, 3) - b(i, 3)));
  }
  return d;
}

inline ::testing::AssertionResult near_transform(const Mat4& got, const Mat4& want, double rot_tol,
                                                 double pos_tol) {
  const Diff d = diff(got, want);
  if (d.rot <= rot_tol && d.pos <= pos_tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "rotation off by " << d.rot << ", position off by " << d.pos;
}

// Library frame record and the oracle transform of the same six numbers (the float values).
struct Frame {
  cs_params_t cs{};
  Mat4 m = Mat4::identity();
};

inline Frame frame(const std::array<double, 6>& f) {
  Frame r;
  r.cs = cs_params_t{static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2]),
                     static_cast<float>(f[3]), static_cast<float>(f[4]), static_cast<float>(f[5])};
  r.m = kin_oracle::frame_xyz_rpy(r.cs.x, r.cs.y, r.cs.z, r.cs.rx, r.cs.ry, r.cs.rz);
  return r;
}

// Random tool, work and installation frames set in the store, with their oracle transforms
// (W is the inverse of the work frame: base to work coordinates).
struct StoreFrames {
  Mat4 tool = Mat4::identity(), work_inv = Mat4::identity(), install = Mat4::identity();
};

inline StoreFrames set_random_frames(kin_oracle::Sampler& s) {
  StoreFrames r;
  const Frame tool = frame(s.frame());
  const Frame work = frame(s.frame());
  const Frame inst = frame(s.frame());
  libalgo_set_tool_cs_params(&tool.cs);
  libalgo_set_work_cs_params(&work.cs);
  const float angles[3] = {inst.cs.rx, inst.cs.ry, inst.cs.rz};
  libalgo_set_robot_install_angle(angles);
  r.tool = tool.m;
  r.work_inv = kin_oracle::rigid_inverse(work.m);
  r.install = kin_oracle::frame_xyz_rpy(0, 0, 0, angles[0], angles[1], angles[2]);
  return r;
}

// Every accepted (model, sensor) pair with a real geometry.
struct Load {
  int code, sensor;
};

inline std::vector<Load> geometry_loads() {
  std::vector<Load> r;
  for (int code : kin_oracle::arm_codes()) {
    const int sensors = (code == 6 || code == 7 || code == 11) ? 1 : (code == 4 ? 3 : 4);
    for (int s = 0; s < sensors; ++s) r.push_back({code, s});
  }
  return r;
}

inline std::string load_name(const ::testing::TestParamInfo<Load>& info) {
  return "model" + std::to_string(info.param.code) + "_sensor" + std::to_string(info.param.sensor);
}

}  // namespace kin_test
