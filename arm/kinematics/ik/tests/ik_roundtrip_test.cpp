// Round trips of every six-joint solver against the test's own DH chain: random in-limit
// configurations q, pose = FK(q), reference = q + noise. The single solver must reach the
// pose and give back q when the reference is close; every all-solutions row must reach the
// pose and q must be one of the rows. Once with identity frames, once with random tool, work
// and installation frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "ik_test_support.hpp"

namespace {

using namespace ik_test;

struct Case {
  int code;
  bool frames;
  uint8_t flag;  // 1: target given by Euler angles
};

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return "model" + std::to_string(info.param.code) + (info.param.frames ? "_frames" : "_plain") +
         (info.param.flag == 1 ? "_euler" : "");
}

class RoundTrip : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    load_model(GetParam().code);
    if (HasFatalFailure()) return;
    kin_oracle::Sampler frame_rng(1000u + unsigned(GetParam().code));
    frames_ = GetParam().frames ? Frames::random(frame_rng) : Frames::identity();
    frames_.apply();
  }
  void TearDown() override { libalgo_init(); }

  // Samples near a singularity (smallest singular value of the Jacobian below 0.01) are kept
  // for the singular fixtures: there joint angles are ill-conditioned in the pose. Euler
  // targets near +-90 degrees of pitch are not representable to the tolerance.
  bool regular(const std::array<double, 8>& q, const Mat4& target) const {
    if (sigma_min(GetParam().code, q.data()) < 0.01) return false;
    return GetParam().flag != 1 || std::fabs(target(2, 0)) < 0.99;
  }

  // One random case: q, its pose, the reference q + noise (double and float) and the target.
  struct Sample {
    std::array<double, 8> q;
    Mat4 target;
    std::array<double, 8> ref_d;
    std::array<float, 8> ref;
    pose_t pose;
  };
  struct Samples {
    explicit Samples(unsigned seed) : rng(seed) {}
    kin_oracle::Sampler rng;
    std::normal_distribution<double> noise{0.0, 0.02};
    Sample s{};
  };
  // Draws the next sample; false when it is not a regular one.
  bool next(Samples& g) const {
    const int code = GetParam().code;
    g.s.q = g.rng.joints(code);
    g.s.target = oracle_pose(code, g.s.q.data(), frames_);
    if (!regular(g.s.q, g.s.target)) return false;
    g.s.ref_d = g.s.q;
    for (int j = 0; j < 6; ++j) g.s.ref_d[size_t(j)] += g.noise(g.rng.rng);
    g.s.ref = to_float(g.s.ref_d);
    g.s.pose = to_pose(g.s.target);
    return true;
  }

  Frames frames_;
};

constexpr int kSamples = 300;

TEST_P(RoundTrip, SingleSolutionReachesThePoseAndKeepsTheBranch) {
  const Case c = GetParam();
  Samples samples(42u + unsigned(c.code));
  int tested = 0, same = 0;
  double worst_pos = 0, worst_rot = 0;
  for (int n = 0; n < kSamples; ++n) {
    if (!next(samples)) continue;
    ++tested;
    const auto& [q, target, ref_d, ref, pose] = samples.s;
    float out[8] = {};
    ASSERT_EQ(inverse_kinematics(ref.data(), &pose, out, c.flag), 0) << "sample " << n;
    const PoseError e = pose_error(oracle_pose(c.code, out, frames_), target);
    worst_pos = std::fmax(worst_pos, e.position);
    worst_rot = std::fmax(worst_rot, e.rotation);
    EXPECT_TRUE(on_target(e)) << "sample " << n << " error " << e.position << " m " << e.rotation
                              << " rad";
    if (joint_distance(out, q.data()) < 1e-3) {
      ++same;
    } else {
      // Another configuration may only win when it is at least as near the reference.
      EXPECT_LE(solver_cost(c.code, out, ref_d.data()),
                solver_cost(c.code, ref.data(), q.data()) + 1e-4)
          << "sample " << n;
    }
  }
  ASSERT_GT(tested, kSamples * 6 / 10);
  // The few others sit where two branches meet (stretched elbow, wrist centre near the axis).
  EXPECT_GE(same, tested * 97 / 100) << same << " of " << tested;
  RecordProperty("worst_position_m", std::to_string(worst_pos));
  RecordProperty("worst_rotation_rad", std::to_string(worst_rot));
}

TEST_P(RoundTrip, EveryRowOfAllSolutionsReachesThePoseAndOneIsQ) {
  const Case c = GetParam();
  Samples samples(77u + unsigned(c.code));
  const bool nimbo = c.code == 5 || c.code == 6 || c.code == 8;
  int tested = 0;
  for (int n = 0; n < kSamples; ++n) {
    if (!next(samples)) continue;
    ++tested;
    const auto& [q, target, ref_d, ref, pose] = samples.s;
    const ikine_all_result_t all = inverse_kinematics_all(ref.data(), &pose, c.flag);
    ASSERT_EQ(all.flag, 1) << "sample " << n;
    ASSERT_GT(all.count, 0);
    ASSERT_LE(all.count, 8);
    bool found = false;
    for (int i = 0; i < all.count; ++i) {
      const float* row = all.q_solve[i];
      found = found || joint_distance(row, q.data()) < 2e-3;
      // The Nimbo family's intended approximations (joint 6 frozen below 2 degrees of
      // joint 5, elbow snapped at the stop) are pinned in the singular fixtures.
      if (nimbo && (std::fabs(row[4]) < 0.0349066 || std::fabs(std::sin(row[2])) < 1e-6)) continue;
      const PoseError e = pose_error(oracle_pose(c.code, row, frames_), target);
      EXPECT_TRUE(on_target(e)) << "sample " << n << " row " << i << " error " << e.position
                                << " m " << e.rotation << " rad";
    }
    EXPECT_TRUE(found) << "sample " << n << ": q is not among the " << all.count << " rows";
    if (!found && getenv("IK_DEBUG")) {
      for (int j = 0; j < 6; ++j) printf("%g ", q[size_t(j)]);
      printf(" <- q\n");
      for (int i = 0; i < all.count; ++i) {
        for (int j = 0; j < 6; ++j) printf("%g ", all.q_solve[i][j]);
        const PoseError e = pose_error(oracle_pose(c.code, all.q_solve[i], frames_), target);
        printf(" err %g %g\n", e.position, e.rotation);
      }
    }
    for (int i = all.count; i < 8; ++i)
      for (int j = 0; j < 8; ++j) EXPECT_EQ(all.q_solve[i][j], 0.0f);
  }
  ASSERT_GT(tested, kSamples * 6 / 10);
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (int code : six_joint_codes()) {
    v.push_back({code, false, 0});
    v.push_back({code, true, 0});
  }
  v.push_back({0, true, 1});
  v.push_back({5, true, 1});
  v.push_back({4, true, 1});
  return v;
}

INSTANTIATE_TEST_SUITE_P(SixJoint, RoundTrip, testing::ValuesIn(all_cases()), case_name);

}  // namespace
