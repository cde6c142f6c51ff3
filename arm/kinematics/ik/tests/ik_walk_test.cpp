// Continuity walks: a target moving along a straight Cartesian line, each result fed back as
// the next reference, as the planner drives inverse kinematics once per control period. Every
// step must reach its target and no joint may jump.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ik_test_support.hpp"

namespace {

using namespace ik_test;
using Q = std::array<double, 8>;

struct Walk {
  int code;
  Q start;
  double move[3];  // translation of the whole line, m (work frame)
  double turn;     // rotation about the flange z axis over the whole line, rad
  int steps;
  int avoid_flag;  // avoid-singularity setting
};

std::string walk_name(const testing::TestParamInfo<Walk>& info) {
  return "model" + std::to_string(info.param.code) +
         (info.param.turn != 0.0 ? "_aligned_turn" : "_line") + "_" + std::to_string(info.index);
}

Mat4 rot_z(double a) {
  Mat4 t = Mat4::identity();
  t(0, 0) = std::cos(a);
  t(0, 1) = -std::sin(a);
  t(1, 0) = std::sin(a);
  t(1, 1) = std::cos(a);
  return t;
}

class ContinuityWalk : public testing::TestWithParam<Walk> {
 protected:
  void TearDown() override { libalgo_init(); }
};

constexpr double kMaxJointStep = 0.02;  // rad per step; the targets move ~1 mm or 5 mrad

TEST_P(ContinuityWalk, EveryStepOnTargetWithoutJumps) {
  const Walk w = GetParam();
  for (bool with_frames : {false, true}) {
    load_model(w.code);
    libalgo_set_is_avoid_Singularity(w.avoid_flag);
    kin_oracle::Sampler rng(500u + unsigned(w.code));
    const Frames f = with_frames ? Frames::random(rng) : Frames::identity();
    f.apply();
    if (w.turn == 0.0) {
      ASSERT_GT(sigma_min(w.code, w.start.data()), 0.02)
          << "start not regular";  // a line, not a fixture of singularities
    }
    // The line in the work frame, with the tool turning about the flange z axis.
    const Mat4 flange0 =
        kin_oracle::flange(kin_oracle::dh_of(w.code, 0), w.start.data(), w.code == 4);
    const Mat4 base = kin_oracle::rigid_inverse(f.work_m) * f.install_m;
    std::array<float, 8> ref = to_float(w.start);
    double worst_step = 0.0;
    for (int s = 0; s <= w.steps; ++s) {
      const double u = double(s) / w.steps;
      Mat4 target = base * flange0 * rot_z(u * w.turn) * f.tool_m;
      for (int i = 0; i < 3; ++i) target(i, 3) += u * w.move[i];
      const pose_t pose = to_pose(target);
      float out[8] = {};
      ASSERT_EQ(inverse_kinematics(ref.data(), &pose, out, 0), 0)
          << "step " << s << " frames " << with_frames;
      const PoseError e = pose_error(oracle_pose(w.code, out, f), target);
      ASSERT_TRUE(on_target(e)) << "step " << s << " error " << e.position << " m " << e.rotation
                                << " rad, frames " << with_frames;
      double step = 0.0;
      for (int j = 0; j < 6; ++j) step = std::fmax(step, std::fabs(out[j] - ref[size_t(j)]));
      worst_step = std::fmax(worst_step, step);
      ASSERT_LE(step, kMaxJointStep)
          << "step " << s << " frames " << with_frames << " from " << ref[0] << " " << ref[1] << " "
          << ref[2] << " " << ref[3] << " " << ref[4] << " " << ref[5] << " to " << out[0] << " "
          << out[1] << " " << out[2] << " " << out[3] << " " << out[4] << " " << out[5];
      for (int j = 0; j < 6; ++j) ref[size_t(j)] = out[j];
    }
    RecordProperty(with_frames ? "worst_step_frames" : "worst_step", std::to_string(worst_step));
  }
}

// Straight lines of 7 to 14 cm for every model (300 steps), and, for the arms whose wrist
// split resolves the aligned wrist, a turn of 1.1 turns of the flange about its own axis with
// joint 5 at its aligned position: the combined angle of joints 4 and 6 crosses +-pi on the
// way, and each of them must take half of every step.
std::vector<Walk> walks() {
  return {
      {0, Q{0.3, 0.2, 1.2, 0.4, 0.9, 0.3}, {-0.08, 0.06, -0.07}, 0.0, 300, 0},
      {3, Q{0.6, -0.1, -2.2, -0.7, -1.9, -2.0}, {-0.07, 0.09, 0.05}, 0.0, 300, 0},
      {10, Q{-0.5, -0.3, 0.8, -0.4, 1.0, 0.6}, {0.06, 0.08, -0.07}, 0.0, 300, 0},
      {4, Q{0.6, -0.1, -2.2, -0.7, -1.9, -2.0}, {0.05, -0.09, 0.06}, 0.0, 300, 0},
      {5, Q{0.2, -1.0, 1.4, -0.6, 0.8, 0.3}, {0.07, 0.05, -0.06}, 0.0, 300, 0},
      {6, Q{0.2, -1.0, 1.3, -0.5, 0.9, 0.3}, {0.04, -0.03, 0.04}, 0.0, 300, 0},
      {8, Q{-0.4, -1.1, 1.2, -0.5, 1.0, -0.2}, {0.08, 0.06, 0.07}, 0.0, 300, 0},
      {0, Q{0.3, 0.2, 0.5, -1.6, 0.0, 0.0}, {0, 0, 0}, 6.9, 1400, 1},
      {3, Q{0.3, -0.4, 0.9, -1.6, 0.0, 0.0}, {0, 0, 0}, 6.9, 1400, 1},
      {10, Q{0.3, -0.4, 0.9, 1.6, 0.0, 0.0}, {0, 0, 0}, -6.9, 1400, 1},
      {4, Q{0.3, -0.4, 0.9, -1.6, 0.0, 0.0}, {0, 0, 0}, 6.9, 1400, 0},
  };
}

INSTANTIATE_TEST_SUITE_P(SixJoint, ContinuityWalk, testing::ValuesIn(walks()), walk_name);

}  // namespace
