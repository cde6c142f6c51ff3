// The seven-joint solvers (Velto, code 1; Hollo, codes 7 and 11) against the test's own DH
// chain: round trips with near and far references, with identity and random tool, work and
// installation frames; the Velto arm angle and its inverse; the Hollo elbow band; near-singular
// references; unreachable targets; continuity walks; bounded searches. Every answer with
// result 0 is checked by the oracle's forward kinematics and against the factory limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ik_search_counts.hpp"
#include "ik_test_support.hpp"

namespace {

using namespace ik_test;
using Q = std::array<double, 8>;

// Success as the header promises it.
constexpr double kPromisePosition = 1e-5;
constexpr double kPromiseRotation = 1e-4;

template <class T>
std::string joints(const T* q) {
  std::string text;
  for (int j = 0; j < 7; ++j) text += (j ? " " : "") + std::to_string(double(q[j]));
  return text;
}

bool promised(const PoseError& e) {
  return e.position <= kPromisePosition && e.rotation <= kPromiseRotation;
}

bool inside_factory_limits(int code, const float* q) {
  const kin_oracle::Model& m = kin_oracle::model(code);
  for (int j = 0; j < 7; ++j)
    if (q[j] > m.upper_deg[size_t(j)] * kin_oracle::kDeg + 1e-6 ||
        q[j] < m.lower_deg[size_t(j)] * kin_oracle::kDeg - 1e-6)
      return false;
  return true;
}

// det(J J^T) of the oracle's flange Jacobian. The Hollo tracking strategy takes a reference
// below 1e-5 for near singular and refuses an answer there that is worse conditioned still.
double manipulability(int code, const double* q) {
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  double qq[7] = {};
  for (int i = 0; i < 7; ++i) qq[i] = q[i];
  const auto cols = kin_oracle::jacobian_base(dh, qq, Mat4::identity());
  Eigen::MatrixXd J(6, 7);
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 6; ++i) J(i, j) = cols[size_t(j)][size_t(i)];
  return (J * J.transpose()).determinant();
}

// Regular for the seven-joint solvers: away from every singular set, and outside the band
// where the Hollo tracking strategy counts a reference as near singular.
bool regular7(int code, const double* q) {
  return sigma_min(code, q) >= 0.02 && (code == 1 || manipulability(code, q) >= 2e-5);
}

// Search settings of a case: the default (Velto local, Hollo tracking) or the full search
// (Velto sweep, Hollo joint-7 samples).
enum class Mode { kDefault, kFull };

void set_mode(Mode m) {
  if (m == Mode::kDefault) {
    ikine_set_7dof_solver_search_strategy(1);
  } else {
    ikine_set_7dof_solver_search_strategy(0);
  }
}

struct Case {
  int code;
  bool frames;
  Mode mode;
  double noise;  // reference = q + N(0, noise)
};

std::string case_name(const testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return "model" + std::to_string(c.code) + (c.frames ? "_frames" : "_plain") +
         (c.mode == Mode::kDefault ? "_default" : "_full") + (c.noise < 0.1 ? "_near" : "_far");
}

// An answer with result 0 must reach the target inside the limits; nothing else may claim it.
void expect_sound(int code, int rc, const float* out, const Mat4& target, const Frames& f,
                  const std::string& where) {
  if (rc != 0) return;
  const PoseError e = pose_error(oracle_pose(code, out, f), target);
  EXPECT_TRUE(promised(e)) << where << ": success off target by " << e.position << " m "
                           << e.rotation << " rad";
  EXPECT_TRUE(inside_factory_limits(code, out)) << where << ": success outside the limits";
}

class SevenRoundTrip : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    load_model(GetParam().code);
    if (HasFatalFailure()) return;
    set_mode(GetParam().mode);
    kin_oracle::Sampler frame_rng(2000u + unsigned(GetParam().code));
    frames_ = GetParam().frames ? Frames::random(frame_rng) : Frames::identity();
    frames_.apply();
  }
  void TearDown() override {
    libalgo_init();
    ikine_set_7dof_solver_search_strategy(1);
  }
  Frames frames_;
};

constexpr int kSamples = 200;

TEST_P(SevenRoundTrip, EverySuccessReachesThePoseAndNearReferencesAlwaysSucceed) {
  const Case c = GetParam();
  kin_oracle::Sampler rng(4242u + unsigned(c.code) * 7u + (c.frames ? 1u : 0u));
  std::normal_distribution<double> noise(0.0, c.noise);
  const kin_oracle::Model& m = kin_oracle::model(c.code);
  int tested = 0, solved = 0, none = 0, beyond = 0;
  double worst_pos = 0, worst_rot = 0, worst_dist = 0;
  for (int n = 0; n < kSamples; ++n) {
    const Q q = rng.joints(c.code);
    if (!regular7(c.code, q.data())) continue;
    const Mat4 target = oracle_pose(c.code, q.data(), frames_);
    Q ref_d = q;
    for (int j = 0; j < 7; ++j) {
      const auto k = size_t(j);
      ref_d[k] = std::clamp(ref_d[k] + noise(rng.rng), m.lower_deg[k] * kin_oracle::kDeg,
                            m.upper_deg[k] * kin_oracle::kDeg);
    }
    const auto ref = to_float(ref_d);
    const pose_t pose = to_pose(target);
    float out[8] = {};
    const int rc = inverse_kinematics(ref.data(), &pose, out, 0);
    ++tested;
    expect_sound(c.code, rc, out, target, frames_, "sample " + std::to_string(n));
    if (rc != 0) {
      EXPECT_TRUE(rc == -1 || rc == -2) << rc;
      (rc == -1 ? none : beyond) += 1;
      if (c.noise < 0.1)
        ADD_FAILURE() << "sample " << n << ": near reference not solved, result " << rc;
      continue;
    }
    ++solved;
    const PoseError e = pose_error(oracle_pose(c.code, out, frames_), target);
    worst_pos = std::fmax(worst_pos, e.position);
    worst_rot = std::fmax(worst_rot, e.rotation);
    worst_dist = std::fmax(worst_dist, joint_distance(out, ref_d.data(), 7));
    // From a near reference the answer stays near it (the self-motion picks the one nearest).
    if (c.noise < 0.1) {
      EXPECT_LT(joint_distance(out, ref_d.data(), 7), 0.5) << "sample " << n;
    }
  }
  ASSERT_GT(tested, kSamples / 2);
  // Far references: the answer may be refused (-1, -2); the Hollo tracking strategy also
  // refuses to step deeper into a singularity from a reference it counts as near singular.
  const int expected = c.noise < 0.1 ? tested : tested * 97 / 100;
  EXPECT_GE(solved, expected) << solved << " of " << tested;
  RecordProperty("solved", std::to_string(solved) + " of " + std::to_string(tested) +
                               ", -1: " + std::to_string(none) + ", -2: " + std::to_string(beyond));
  RecordProperty("worst_position_m", std::to_string(worst_pos));
  RecordProperty("worst_rotation_rad", std::to_string(worst_rot));
  RecordProperty("worst_distance_from_reference", std::to_string(worst_dist));
}

std::vector<Case> round_trip_cases() {
  std::vector<Case> v;
  for (int code : {1, 7, 11})
    for (bool frames : {false, true})
      for (Mode mode : {Mode::kDefault, Mode::kFull})
        for (double noise : {0.02, 0.5}) v.push_back({code, frames, mode, noise});
  return v;
}

INSTANTIATE_TEST_SUITE_P(SevenJoint, SevenRoundTrip, testing::ValuesIn(round_trip_cases()),
                         case_name);

class Seven : public testing::Test {
 protected:
  void TearDown() override {
    libalgo_init();
    ikine_set_7dof_solver_search_strategy(1);
  }
};

// The arm angle of a configuration and the solve for that arm angle invert each other, with
// random frames and both orientation flags; neither touches the caller's arrays.
TEST_F(Seven, VeltoArmAngleAndItsSolveInvertEachOther) {
  load_model(1);
  kin_oracle::Sampler rng(99u);
  const Frames f = Frames::random(rng);
  f.apply();
  int turned_ok = 0, tested = 0;
  for (int n = 0; n < 100; ++n) {
    const Q q = rng.joints(1, 10.0);
    if (sigma_min(1, q.data()) < 0.02) continue;
    ++tested;
    const Mat4 target = oracle_pose(1, q.data(), f);
    const pose_t pose = to_pose(target);
    auto cfg = to_float(q);
    const auto keep = cfg;
    float psi = 99;
    ASSERT_EQ(calculate_arm_angle_from_config_velto(cfg.data(), &psi), 0);
    EXPECT_EQ(std::memcmp(cfg.data(), keep.data(), sizeof cfg), 0) << "configuration changed";
    for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
      if (flag == 1 && std::fabs(target(2, 0)) > 0.99)
        continue;  // Euler angles at +-90 degrees of pitch
      auto ref = to_float(q);
      float out[8] = {};
      ASSERT_EQ(inverse_kinematics_velto_for_arm_angle(flag, ref.data(), out, psi, pose), 0) << n;
      EXPECT_EQ(std::memcmp(ref.data(), keep.data(), sizeof ref), 0) << "reference changed";
      EXPECT_LT(joint_distance(out, q.data(), 7), 2e-3) << "sample " << n << " flag " << int(flag);
      expect_sound(1, 0, out, target, f, "sample " + std::to_string(n));
    }
    // The elbow turned by 0.3 rad keeps the pose and measures psi + 0.3.
    auto ref = to_float(q);
    float turned[8] = {};
    const int rc = inverse_kinematics_velto_for_arm_angle(0, ref.data(), turned, psi + 0.3f, pose);
    ASSERT_TRUE(rc == 0 || rc == -2) << rc;
    if (rc != 0) continue;
    expect_sound(1, 0, turned, target, f, "turned " + std::to_string(n));
    float psi2 = 99;
    ASSERT_EQ(calculate_arm_angle_from_config_velto(turned, &psi2), 0);
    EXPECT_NEAR(std::remainder(psi2 - (psi + 0.3f), 2 * kPi), 0.0, 1e-4) << n;
    ++turned_ok;
  }
  EXPECT_GT(turned_ok, tested / 2);
}

TEST_F(Seven, VeltoArmAngleOfTheOppositePlaneIsAHalfTurnAndReachIsChecked) {
  load_model(1);
  // Wide limits, so that the elbow turned to the opposite plane stays inside them.
  const float wide_max[8] = {6.28f, 6.28f, 6.28f, 6.28f, 6.28f, 6.28f, 6.28f, 0};
  const float wide_min[8] = {-6.28f, -6.28f, -6.28f, -6.28f, -6.28f, -6.28f, -6.28f, 0};
  libalgo_set_jointlim_max(wide_max);
  libalgo_set_jointlim_min(wide_min);
  const Q q{0.4, 0.8, 0.0, 1.0, 0.3, 0.6, 0.2};
  const pose_t pose = to_pose(oracle_pose(1, q.data()));
  auto ref = to_float(q);
  float out[8] = {};
  ASSERT_EQ(inverse_kinematics_velto_for_arm_angle(0, ref.data(), out, 3.1415926f, pose), 0);
  float psi = 0;
  ASSERT_EQ(calculate_arm_angle_from_config_velto(out, &psi), 0);
  EXPECT_NEAR(std::fabs(psi), kPi, 1e-4);
  libalgo_init();
  load_model(1);
  // A target beyond the stretched arm: no stretched "solution", -1 with the reference.
  pose_t far = pose;
  for (float& p : far.position) p *= 3.0f;
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(inverse_kinematics_velto_for_arm_angle(0, ref.data(), out, 0.0f, far), -1);
  for (int j = 0; j < 7; ++j) EXPECT_EQ(out[j], ref[size_t(j)]);
}

// Near-singular Velto references: joints 2 or 6 near 0, joint 3 near 0, the home pose. The
// answer reaches the target or is refused; a reachable target near the reference is solved.
TEST_F(Seven, VeltoNearSingularReferencesGiveTheRightConfigurationOrMinusOne) {
  for (Mode mode : {Mode::kDefault, Mode::kFull}) {
    load_model(1);
    set_mode(mode);
    kin_oracle::Sampler rng(314u);
    int solved = 0, tested = 0;
    for (int n = 0; n < 120; ++n) {
      Q q = rng.joints(1);
      const int which = n % 4;
      if (which == 0) q[1] = rng.uniform(-0.08, 0.08);
      if (which == 1) q[5] = rng.uniform(-0.08, 0.08);
      if (which == 2) q[2] = rng.uniform(-0.13, 0.13);
      if (which == 3) q = Q{};  // home
      // The target: a step of up to 2 cm and 0.05 rad away from the reference's pose.
      Q t = q;
      for (int j = 0; j < 7; ++j) t[size_t(j)] += rng.uniform(-0.03, 0.03);
      const Mat4 target = oracle_pose(1, t.data());
      const auto ref = to_float(q);
      const pose_t pose = to_pose(target);
      float out[8] = {};
      const int rc = inverse_kinematics(ref.data(), &pose, out, 0);
      ++tested;
      expect_sound(1, rc, out, target, Frames{}, "case " + std::to_string(n));
      EXPECT_TRUE(rc == 0 || rc == -1 || rc == -2) << rc;
      if (rc == 0) ++solved;
    }
    // The home pose and joint 2 at 0 are real singularities; joint 3 near 0 is not.
    EXPECT_GE(solved, tested * 3 / 4) << solved << " of " << tested;
  }
}

// The Hollo band of model joint-4 angles around (-0.075, 0), where the elbow's helper point
// lies behind the shoulder: every branch there is found and every answer reaches the pose.
// The band lies next to the stretched elbow; there the tracking strategy may refuse (-1) an
// answer worse conditioned than a reference it counts as near singular.
TEST_F(Seven, HolloElbowBandIsSolvedExactly) {
  for (int code : {7, 11})
    for (Mode mode : {Mode::kDefault, Mode::kFull}) {
      load_model(code);
      set_mode(mode);
      kin_oracle::Sampler rng(271u + unsigned(code));
      int tested = 0, refused = 0;
      for (int n = 0; n < 80; ++n) {
        Q q = rng.joints(code);
        q[3] = rng.uniform(-0.075, 0.0);
        if (sigma_min(code, q.data()) < 0.005)
          continue;  // the band lies next to the stretched elbow
        ++tested;
        const Mat4 target = oracle_pose(code, q.data());
        Q ref_d = q;
        for (int j = 0; j < 7; ++j) ref_d[size_t(j)] += rng.uniform(-0.01, 0.01);
        const auto ref = to_float(ref_d);
        const pose_t pose = to_pose(target);
        float out[8] = {};
        const int rc = inverse_kinematics(ref.data(), &pose, out, 0);
        expect_sound(code, rc, out, target, Frames{}, "case " + std::to_string(n));
        if (rc == -1 && mode == Mode::kDefault && manipulability(code, ref_d.data()) < 1e-5) {
          ++refused;
          for (int j = 0; j < 7; ++j) EXPECT_EQ(out[j], ref[size_t(j)]);
          continue;
        }
        ASSERT_EQ(rc, 0) << "model " << code << " case " << n;
        EXPECT_LT(joint_distance(out, ref_d.data(), 7), 0.1) << "case " << n;
      }
      EXPECT_GT(tested, 40);
      EXPECT_LT(refused, tested / 2);
    }
}

// The tracking strategy near a singular reference (det(J J^T) below 1e-5): an answer worse
// conditioned than the reference is refused with the reference in q_out; one better
// conditioned is given. Here the elbow is near its stretch (joint 4 at -0.217).
TEST_F(Seven, HolloTrackingRefusesToStepDeeperIntoASingularity) {
  load_model(7);
  kin_oracle::Sampler rng(808u);
  int deeper = 0, out_of_it = 0;
  for (int n = 0; n < 60; ++n) {
    Q ref_d = rng.joints(7);
    ref_d[3] = -0.30;
    if (manipulability(7, ref_d.data()) >= 1e-5) continue;
    for (double q4 : {-0.25, -0.40}) {
      Q q = ref_d;
      q[3] = q4;
      const bool worse = manipulability(7, q.data()) < manipulability(7, ref_d.data());
      const Mat4 target = oracle_pose(7, q.data());
      const auto ref = to_float(ref_d);
      const pose_t pose = to_pose(target);
      float out[8] = {};
      const int rc = inverse_kinematics(ref.data(), &pose, out, 0);
      expect_sound(7, rc, out, target, Frames{}, "case " + std::to_string(n));
      if (worse && rc == -1) {
        ++deeper;
        for (int j = 0; j < 7; ++j) EXPECT_EQ(out[j], ref[size_t(j)]);
      }
      if (!worse && rc == 0) ++out_of_it;
    }
  }
  EXPECT_GT(deeper, 5);
  EXPECT_GT(out_of_it, 5);
}

// Unreachable and malformed targets: -1 for every model and mode, never a success.
TEST_F(Seven, UnreachableAndMalformedTargetsAreRefused) {
  for (int code : {1, 7, 11})
    for (Mode mode : {Mode::kDefault, Mode::kFull}) {
      load_model(code);
      set_mode(mode);
      kin_oracle::Sampler rng(55u + unsigned(code));
      for (int n = 0; n < 20; ++n) {
        const Q q = rng.joints(code);
        Mat4 target = oracle_pose(code, q.data());
        // Out along the base-to-flange line, beyond the sum of the links.
        const double scale =
            1.5 / std::sqrt(target(0, 3) * target(0, 3) + target(1, 3) * target(1, 3) +
                            (target(2, 3) - 0.2) * (target(2, 3) - 0.2));
        for (int i = 0; i < 3; ++i)
          target(i, 3) = (i == 2 ? 0.2 : 0.0) + (target(i, 3) - (i == 2 ? 0.2 : 0.0)) * scale;
        const auto ref = to_float(q);
        const pose_t pose = to_pose(target);
        float out[8] = {};
        EXPECT_EQ(inverse_kinematics(ref.data(), &pose, out, 0), -1)
            << "model " << code << " case " << n;
      }
      // Not a number in the target or the reference; null pointers.
      const Q q = rng.joints(code);
      const auto ref = to_float(q);
      pose_t bad = to_pose(oracle_pose(code, q.data()));
      bad.position[1] = std::numeric_limits<float>::quiet_NaN();
      float out[8] = {};
      EXPECT_EQ(inverse_kinematics(ref.data(), &bad, out, 0), -1);
      auto nan_ref = ref;
      nan_ref[6] = std::numeric_limits<float>::infinity();
      const pose_t good = to_pose(oracle_pose(code, q.data()));
      EXPECT_EQ(inverse_kinematics(nan_ref.data(), &good, out, 0), -1);
      EXPECT_EQ(inverse_kinematics(nullptr, &good, out, 0), -1);
      EXPECT_EQ(inverse_kinematics(ref.data(), &good, nullptr, 0), -1);
    }
  // The arm angle with nowhere to write it is refused, not reported as computed.
  load_model(1);
  float q[8] = {0.1f, 0.5f, 0.2f, 0.9f, 0.3f, 0.6f, 0.4f, 0};
  EXPECT_EQ(calculate_arm_angle_from_config_velto(q, nullptr), -1);
}

// The front end: the turn pull-back reaches joint 7 of the Velto arm (not joint 6) and not
// the Hollo arms, whose solver takes the caller's reference; F is the flange in the arm base.
TEST_F(Seven, FrontEndPullBackAndFlangeTransform) {
  const Q q{0.3, 0.6, -0.4, 1.1, 0.5, 0.7, 0.2};
  kin_oracle::Sampler rng(7u);
  for (int code : {1, 7}) {
    load_model(code);
    const Frames f = Frames::random(rng);
    f.apply();
    const pose_t pose = to_pose(oracle_pose(code, q.data(), f));
    auto ref = to_float(q);
    ref[5] = 6.30f;
    ref[6] = 6.30f;
    float via_front[8] = {}, direct[8] = {};
    const int rc_front = inverse_kinematics(ref.data(), &pose, via_front, 0);
    // The same solve by hand: the target transform, the frames removed, the pull-back applied.
    const matrix4_t T = calc_Tbase2tool_from_Pose(&pose, 0);
    matrix4_t inst, tool;
    libalgo_get_robot_install_angle_matrix(&inst);
    libalgo_get_tool_cs_matrix(&tool);
    const mat18_t F = matrix_to_mat(matrix_m(matrix_m(matrix_inv_coordinate_system(inst), T),
                                             matrix_inv_coordinate_system(tool)));
    auto hand = ref;
    int rc_direct = 0;
    if (code == 1) {
      hand[6] = 6.283185f;
      rc_direct = inverse_kinematics_velto(hand.data(), direct, F);
    } else {
      rc_direct = inverse_kinematics_holl(hand.data(), direct, F);
    }
    EXPECT_EQ(rc_front, rc_direct) << code;
    for (int j = 0; j < 7; ++j)
      EXPECT_NEAR(via_front[j], direct[j], 1e-5) << "model " << code << " joint " << j;
  }
}

// A Velto reference near a singular joint whose joint 7 lies beyond a turn: the answer keeps
// the turns, never the reference less a turn as a success. The prediction there lies beyond
// joint 7's limit, so the arm angle is searched for a solution inside the limits near it.
TEST_F(Seven, VeltoNearSingularPathKeepsJointSevensTurns) {
  load_model(1);
  const Q q{0.3, 0.04, 0.5, 1.0, 0.4, 0.8, -6.30 + 2 * kPi};
  const Mat4 target = oracle_pose(1, q.data());
  const pose_t pose = to_pose(target);
  auto ref = to_float(q);
  ref[6] = -6.30f;
  const mat18_t F = matrix_to_mat(calc_Tbase2tool_from_Pose(&pose, 0));
  float out[8] = {};
  const int rc = inverse_kinematics_velto(ref.data(), out, F);
  ASSERT_TRUE(rc == 0 || rc == -2) << rc;
  expect_sound(1, rc, out, target, Frames{}, "turns");
  EXPECT_LT(std::fabs(out[6] - -6.30), 0.5);  // near the reference with its turn, not near 0
  // The reference comes back prepared: offsets added (zero here), joint 7 without its turn.
  EXPECT_NEAR(ref[6], -6.30 + 2 * kPi, 1e-5);
}

// Joint 7 next to +-pi: a reference on the other side of the seam is as near as its wrapped
// difference says, so neither the arm-angle solve nor the sweep takes the flipped wrist.
TEST_F(Seven, VeltoChoosesAcrossThePlusMinusPiSeam) {
  load_model(1);
  kin_oracle::Sampler rng(17u);
  int tested = 0;
  for (int n = 0; n < 40; ++n) {
    Q q = rng.joints(1, 10.0);
    q[6] = 3.13;
    if (sigma_min(1, q.data()) < 0.02) continue;
    ++tested;
    const Mat4 target = oracle_pose(1, q.data());
    const pose_t pose = to_pose(target);
    Q ref_d = q;
    ref_d[6] = 3.13 + 0.03 - 2 * kPi;  // 0.03 past the seam, written on its other side
    const auto ref = to_float(ref_d);
    auto cfg = to_float(q);
    float psi = 0, out[8] = {};
    ASSERT_EQ(calculate_arm_angle_from_config_velto(cfg.data(), &psi), 0);
    auto r1 = ref;
    ASSERT_EQ(inverse_kinematics_velto_for_arm_angle(0, r1.data(), out, psi, pose), 0) << n;
    EXPECT_LT(joint_distance(out, q.data(), 7), 2e-3) << n;
    ikine_set_solution_range_velto(3.14f);
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(inverse_kinematics(ref.data(), &pose, out, 0), 0) << n;
    expect_sound(1, 0, out, target, Frames{}, "case " + std::to_string(n));
    EXPECT_LT(joint_distance(out, ref_d.data(), 7), 0.3) << n;
    ikine_set_solution_range_velto(0.013f);
  }
  EXPECT_GT(tested, 20);
}

// The distance the seven-joint solvers minimise: the sum of squared joint differences (each
// across the +-pi seam), joints 1 to 3 counted twice on the Hollo arms.
double solver_metric(int code, const float* a, const double* b) {
  double s = 0;
  for (int j = 0; j < 7; ++j) {
    const double d = std::remainder(double(a[j]) - b[j], 2 * kPi);
    s += (code != 1 && j < 3 ? 2.0 : 1.0) * d * d;
  }
  return s;
}

// Targets made by in-limit configurations q, references near q (the same turns): the answer
// is a success, and no farther from the reference than q itself is (q is an in-limit solution
// 0.1 rad or so away; a distant branch of the self-motion is no answer to a near reference).
// Both search settings, both seven-joint families; joint 7 sampled over its whole range, where
// the nearest turn of a sampled branch can lie beyond its limit.
TEST_F(Seven, NearReferencesGetTheNearSolutionInsideTheLimits) {
  int refused = 0, distant = 0, tested = 0;
  for (int code : {1, 7, 11})
    for (Mode mode : {Mode::kDefault, Mode::kFull}) {
      load_model(code);
      set_mode(mode);
      kin_oracle::Sampler rng(7100u + unsigned(code) * 3u + (mode == Mode::kFull ? 1u : 0u));
      const kin_oracle::Model& m = kin_oracle::model(code);
      for (int n = 0; n < 2000; ++n) {
        Q q = rng.joints(code, 0.5);
        // Every other sample with one joint next to a limit (joint 7 every fourth), where the
        // nearest turn or the nearest sampled branch can lie beyond it.
        if (n % 2 == 0) {
          const auto k = size_t(n % 4 == 0 ? 6 : (n / 2) % 6);
          const double hi = m.upper_deg[k] * kin_oracle::kDeg,
                       lo = m.lower_deg[k] * kin_oracle::kDeg;
          q[k] = n % 8 < 4 ? hi - rng.uniform(0.001, 0.1) : lo + rng.uniform(0.001, 0.1);
        }
        if (!regular7(code, q.data())) continue;
        Q ref_d = q;
        for (int j = 0; j < 7; ++j) {
          const auto k = size_t(j);
          ref_d[k] =
              std::clamp(ref_d[k] + rng.uniform(-0.06, 0.06), m.lower_deg[k] * kin_oracle::kDeg,
                         m.upper_deg[k] * kin_oracle::kDeg);
        }
        const Mat4 target = oracle_pose(code, q.data());
        const auto ref = to_float(ref_d);
        const pose_t pose = to_pose(target);
        float out[8] = {};
        const int rc = inverse_kinematics(ref.data(), &pose, out, 0);
        ++tested;
        const std::string where = "model " + std::to_string(code) +
                                  (mode == Mode::kFull ? " full" : " default") + " sample " +
                                  std::to_string(n) + " q " + joints(q.data());
        expect_sound(code, rc, out, target, Frames{}, where);
        if (rc != 0) {
          ++refused;
          ADD_FAILURE() << where << ": result " << rc << " although q is in its limits";
          continue;
        }
        const auto qf = to_float(q);
        const double own = solver_metric(code, qf.data(), ref_d.data());
        const double got = solver_metric(code, out, ref_d.data());
        if (got > own + 0.15) {
          ++distant;
          ADD_FAILURE() << where << ": answer " << got << " from the reference, q " << own << ": "
                        << joints(out) << " ref " << joints(ref.data());
        }
      }
    }
  RecordProperty("tested", std::to_string(tested));
  RecordProperty("refused", std::to_string(refused));
  RecordProperty("distant", std::to_string(distant));
}

// Every search is bounded, whatever the target: reachable, out of reach, or on a singular set
// (joint 2, 4 or 6 at zero). The bounds follow from the problem, not from the solvers' loops:
// a search visits the arm angle (Velto) or joint 7 (Hollo) over at most one turn on the 0.06 rad
// grid the header promises, plus the reference itself and the one sample of the default
// search before it; each sample has at most eight closed-form branches (two shoulders, two
// elbows, two wrists), each checked against the target at most once; and the Newton polishes
// together never cost more than one more sweep (each step costs about what one sample's
// closed form does).
TEST_F(Seven, EverySearchIsBounded) {
  using ka::ik::seven_joint_counts;
  const int per_turn = int(std::floor(2 * kPi / 0.06)) + 2;  // grid points of a turn, reference
  const int most = 1 + per_turn;
  kin_oracle::Sampler rng(11u);
  for (int code : {1, 7, 11})
    for (Mode mode : {Mode::kDefault, Mode::kFull}) {
      load_model(code);
      set_mode(mode);
      int most_samples = 0, most_polish = 0;
      for (int n = 0; n < 90; ++n) {
        Q q = rng.joints(code);
        if (n % 3 == 1) q[size_t(1 + 2 * ((n / 3) % 3))] = 0.0;  // joint 2, 4 or 6 at zero
        Mat4 target = oracle_pose(code, q.data());
        if (n % 3 == 2) {  // out of reach: 3 m from the base along the same direction
          const double r = std::sqrt(target(0, 3) * target(0, 3) + target(1, 3) * target(1, 3) +
                                     target(2, 3) * target(2, 3));
          for (int i = 0; i < 3; ++i) target(i, 3) *= 3.0 / r;
        }
        Q ref_d = q;
        for (int j = 0; j < 7; ++j) ref_d[size_t(j)] += rng.uniform(-0.3, 0.3);
        const auto ref = to_float(ref_d);
        const pose_t pose = to_pose(target);
        float out[8] = {};
        const int rc = inverse_kinematics(ref.data(), &pose, out, 0);
        expect_sound(code, rc, out, target, Frames{}, "case " + std::to_string(n));
        if (n % 3 == 2) {
          EXPECT_EQ(rc, -1) << "out of reach, case " << n;
        }
        const auto counts = seven_joint_counts();
        most_samples = std::max(most_samples, counts.samples);
        most_polish = std::max(most_polish, counts.polish_steps);
        EXPECT_LE(counts.samples, most) << "case " << n;
        EXPECT_LE(counts.candidates, 8 * counts.samples + 1) << "case " << n;  // + a prediction
        EXPECT_LE(counts.checked, 8 * most) << "case " << n;  // at most once per branch
        EXPECT_LE(counts.polish_steps, per_turn) << "case " << n;
      }
      const std::string name =
          "model" + std::to_string(code) + (mode == Mode::kFull ? "_full" : "_default");
      RecordProperty(name + "_most_samples", std::to_string(most_samples));
      RecordProperty(name + "_most_polish", std::to_string(most_polish));
    }
}

// ---- continuity walks ----------------------------------------------------------------------

struct Walk {
  int code;
  Mode mode;
  Q start;
  double move[3];  // whole line, m, in the arm base (the same physical line with every frame set)
  double radial;   // when above 0: the line runs this far along shoulder-to-wrist instead
};

std::string walk_name(const testing::TestParamInfo<Walk>& info) {
  return "model" + std::to_string(info.param.code) +
         (info.param.mode == Mode::kDefault ? "_default" : "_full") + "_" +
         std::to_string(info.index);
}

class SevenWalk : public testing::TestWithParam<Walk> {
 protected:
  void TearDown() override {
    libalgo_init();
    ikine_set_7dof_solver_search_strategy(1);
  }
};

// Shoulder, elbow and wrist points of the oracle chain (links counted from the base).
struct ArmPoints {
  double s[3], e[3], w[3];
};

ArmPoints arm_points(int code, const float* q) {
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  double qd[7];
  for (int j = 0; j < 7; ++j) qd[j] = q[j];
  const int elbow_links = code == 1 ? 3 : 4;
  const Mat4 S = kin_oracle::flange(dh, qd, false, 1),
             E = kin_oracle::flange(dh, qd, false, elbow_links),
             W = kin_oracle::flange(dh, qd, false, 5);
  ArmPoints p{};
  for (int i = 0; i < 3; ++i) {
    p.s[i] = S(i, 3);
    p.e[i] = E(i, 3);
    p.w[i] = W(i, 3);
  }
  return p;
}

// Turn of the elbow about the shoulder-wrist line between two configurations.
double elbow_turn(const ArmPoints& a, const ArmPoints& b) {
  auto across = [](const ArmPoints& p, double* out) {
    double u[3], v[3];
    for (int i = 0; i < 3; ++i) {
      u[i] = p.w[i] - p.s[i];
      v[i] = p.e[i] - p.s[i];
    }
    const double uu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& x : u) x /= uu;
    const double along = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
    for (int i = 0; i < 3; ++i) out[i] = v[i] - along * u[i];
    const double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    for (int i = 0; i < 3; ++i) out[i] /= n;
  };
  double x[3], y[3];
  across(a, x);
  across(b, y);
  const double c = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

constexpr double kMaxJointStep = 0.05;  // rad between neighbouring 1 mm steps

TEST_P(SevenWalk, EveryMillimetreOnTargetWithoutJumpsOrBranchChanges) {
  const Walk w = GetParam();
  for (bool with_frames : {false, true}) {
    load_model(w.code);
    set_mode(w.mode);
    kin_oracle::Sampler rng(600u + unsigned(w.code));
    const Frames f = with_frames ? Frames::random(rng) : Frames::identity();
    f.apply();
    ASSERT_GT(sigma_min(w.code, w.start.data()), 0.02) << "start not regular";
    const Mat4 start = oracle_pose(w.code, w.start.data(), f);
    double d[3] = {w.move[0], w.move[1], w.move[2]}, move[3];
    if (w.radial > 0) {
      const ArmPoints p = arm_points(w.code, to_float(w.start).data());
      double n = 0;
      for (int i = 0; i < 3; ++i) n += (p.w[i] - p.s[i]) * (p.w[i] - p.s[i]);
      for (int i = 0; i < 3; ++i) d[i] = (p.w[i] - p.s[i]) / std::sqrt(n) * w.radial;
    }
    const Mat4 to_work = kin_oracle::rigid_inverse(f.work_m) * f.install_m;
    for (int i = 0; i < 3; ++i)
      move[i] = to_work(i, 0) * d[0] + to_work(i, 1) * d[1] + to_work(i, 2) * d[2];
    const double length = std::sqrt(move[0] * move[0] + move[1] * move[1] + move[2] * move[2]);
    const int steps = int(std::ceil(length / 0.001));
    std::array<float, 8> ref = to_float(w.start);
    double worst_step = 0.0, worst_turn = 0.0;
    for (int s = 1; s <= steps; ++s) {
      const double u = double(s) / steps;
      Mat4 target = start;
      for (int i = 0; i < 3; ++i) target(i, 3) += u * move[i];
      const pose_t pose = to_pose(target);
      float out[8] = {};
      ASSERT_EQ(inverse_kinematics(ref.data(), &pose, out, 0), 0)
          << "step " << s << " frames " << with_frames;
      const PoseError e = pose_error(oracle_pose(w.code, out, f), target);
      ASSERT_TRUE(promised(e)) << "step " << s << " error " << e.position << " m " << e.rotation
                               << " rad";
      double step = 0.0;
      for (int j = 0; j < 7; ++j) step = std::fmax(step, std::fabs(out[j] - ref[size_t(j)]));
      const double turn = elbow_turn(arm_points(w.code, ref.data()), arm_points(w.code, out));
      worst_step = std::fmax(worst_step, step);
      worst_turn = std::fmax(worst_turn, turn);
      ASSERT_LE(step, kMaxJointStep) << "step " << s << " frames " << with_frames << " from "
                                     << joints(ref.data()) << " to " << joints(out);
      ASSERT_LE(turn, kMaxJointStep)
          << "arm angle jumped at step " << s << " frames " << with_frames;
      for (int j = 0; j < 7; ++j) ref[size_t(j)] = out[j];
    }
    RecordProperty(with_frames ? "worst_step_frames" : "worst_step", std::to_string(worst_step));
    RecordProperty(with_frames ? "worst_turn_frames" : "worst_turn", std::to_string(worst_turn));
  }
}

std::vector<Walk> walks() {
  const Q velto{0.3, 0.7, -0.5, 1.2, 0.4, 0.9, 0.2};
  const Q hollo{0.2, 0.6, -0.3, -1.0, 0.5, 0.4, 0.3};
  const Q hollo_band{-0.4, 0.5, 0.6, 0.25, -0.6, 0.7, -0.2};
  return {
      {1, Mode::kDefault, velto, {-0.08, 0.06, -0.07}, 0},
      {1, Mode::kDefault, velto, {0.05, -0.09, 0.04}, 0},
      {7, Mode::kDefault, hollo, {-0.08, 0.06, -0.07}, 0},
      {7, Mode::kFull, hollo, {0.06, 0.05, -0.08}, 0},
      {11, Mode::kDefault, hollo, {-0.08, 0.06, -0.07}, 0},
      {11, Mode::kFull, hollo, {-0.07, -0.05, 0.06}, 0},
      // Into the elbow band of joint 4 around (-0.075, 0): the elbow straightens from 0.25
      // to about -0.02 (the stretch is at -0.217).
      {7, Mode::kDefault, hollo_band, {0, 0, 0}, 0.0118},
      {7, Mode::kFull, hollo_band, {0, 0, 0}, 0.0118},
  };
}

INSTANTIATE_TEST_SUITE_P(SevenJoint, SevenWalk, testing::ValuesIn(walks()), walk_name);

}  // namespace
