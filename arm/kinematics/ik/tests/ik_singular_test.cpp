// Near-singular fixtures, the mended faults, the intended approximations with their pinned
// bounds, and the failure codes of the solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ik_test_support.hpp"

namespace {

using namespace ik_test;
using Q = std::array<double, 8>;

class Singular : public testing::Test {
 protected:
  void TearDown() override { libalgo_init(); }

  // Single solution through the front end, q_out pre-filled so that writes show.
  static int solve(const Q& ref_d, const Mat4& target, float* out, float fill = 77.0f) {
    const auto ref = to_float(ref_d);
    const pose_t pose = to_pose(target);
    for (int i = 0; i < 8; ++i) out[i] = fill;
    return inverse_kinematics(ref.data(), &pose, out, 0);
  }
  static ikine_all_result_t solve_all(const Q& ref_d, const Mat4& target) {
    const auto ref = to_float(ref_d);
    const pose_t pose = to_pose(target);
    return inverse_kinematics_all(ref.data(), &pose, 0);
  }
  // Difference reduced to (-pi, pi].
  static double wrapped(double a) { return std::remainder(a, 2 * kPi); }

  // Random configuration with joint 5 given, its target, and a reference within +-noise.
  struct Draw {
    Q q, ref;
    Mat4 target;
  };
  static Draw draw(kin_oracle::Sampler& rng, int code, double q5, double noise) {
    Draw d;
    d.q = rng.joints(code);
    d.q[4] = q5;
    d.target = oracle_pose(code, d.q.data());
    d.ref = d.q;
    for (int j = 0; j < 6; ++j) d.ref[size_t(j)] += rng.uniform(-noise, noise);
    return d;
  }

  // Worst pose error over a fixture, recorded with the test.
  struct Worst {
    double pos = 0, rot = 0;
    void add(const PoseError& e) {
      pos = std::fmax(pos, e.position);
      rot = std::fmax(rot, e.rotation);
    }
    void record(const std::string& what) const {
      RecordProperty(what + "_worst_position_m", std::to_string(pos));
      RecordProperty(what + "_worst_rotation_rad", std::to_string(rot));
    }
  };
};

// Rows of a wrist-singular target are still whole poses; in float the cosine of joint 5 is
// only known to ~1e-7, which leaves up to ~1e-3 rad of the aligned or flipped angle (and
// that angle times the flange length in position).
constexpr double kSingularRotTol = 1.5e-3;
constexpr double kSingularPosTol = 2e-4;

// Tarsa all-solutions at a flipped wrist (q5 = pi): deciding aligned or flipped by the sign
// of cos q5 gives the flipped formula; testing the sine first took a quarter of these rows
// half a turn off.
TEST_F(Singular, TarsaAllSolutionsFlippedAndAlignedWristRowsReachThePose) {
  load_model(0);
  for (double q5 : {kPi, -kPi, 0.0}) {
    for (int n = 0; n < 10; ++n) {
      const Q q{0.3 - 0.1 * n, 0.2 + 0.05 * n, 0.4, 0.5 + 0.2 * n, q5, 0.6 - 0.3 * n};
      const Mat4 target = oracle_pose(0, q.data());
      const ikine_all_result_t all = solve_all(q, target);
      ASSERT_GT(all.count, 0);
      for (int i = 0; i < all.count; ++i) {
        const PoseError e = pose_error(oracle_pose(0, all.q_solve[i]), target);
        EXPECT_LT(e.position, kSingularPosTol) << "q5 " << q5 << " n " << n << " row " << i;
        EXPECT_LT(e.rotation, kSingularRotTol) << "q5 " << q5 << " n " << n << " row " << i;
      }
    }
  }
}

// Quell all-solutions at an exactly aligned or flipped wrist: joint 5 within rounding of
// aligned counts as aligned, so no row is lost and none takes q4, q6 from rounding noise; the
// combined angle is split evenly around the references on its turn nearest to them.
TEST_F(Singular, QuellAllSolutionsAlignedWristKeepsEveryRowAndSplitsNearTheReferences) {
  for (int code : {3, 10, 4}) {
    load_model(code);
    for (double q5 : {0.0, kPi}) {
      for (int n = 0; n < 12; ++n) {
        const Q q{0.4 - 0.1 * n, -0.6 + 0.05 * n, 0.8 - 0.07 * n, -1.0 + 0.3 * n, q5,
                  -1.9 + 0.4 * n};
        const Mat4 target = oracle_pose(code, q.data());
        // References of joints 4 and 6 far from the target's own, their sum a turn away from
        // the combined angle: only the nearest turn keeps both moves small.
        Q ref = q;
        ref[3] = q[3] + 1.3;
        ref[5] = q[5] + 1.6;
        const ikine_all_result_t all = solve_all(ref, target);
        ASSERT_GE(all.count, 1) << "code " << code << " q5 " << q5 << " n " << n;
        int split_rows = 0;
        for (int i = 0; i < all.count; ++i) {
          const float* row = all.q_solve[i];
          const PoseError e = pose_error(oracle_pose(code, row), target);
          EXPECT_LT(e.position, kSingularPosTol) << code << " row " << i;
          EXPECT_LT(e.rotation, kSingularRotTol) << code << " row " << i;
          // Other arm branches of the same target have a regular wrist.
          if (std::fabs(std::sin(row[4])) > 1e-6) continue;
          ++split_rows;
          const double m4 = wrapped(row[3] - ref[3]), m6 = wrapped(row[5] - ref[5]);
          // Aligned: both joints move by the same amount; flipped: by opposite amounts.
          EXPECT_NEAR(std::fabs(m4), std::fabs(m6), 1e-4) << code << " row " << i;
          EXPECT_LE(std::fabs(m4), kPi / 2 + 1e-4) << code << " row " << i;
        }
        // The two wrist branches of an aligned wrist are one family of configurations: one
        // row holds it.
        EXPECT_EQ(split_rows, 1) << code << " q5 " << q5 << " n " << n;
      }
    }
  }
}

// The single solvers with a wrist split: QuellC always at |cos q5| within 1e-6 of 1, Tarsa
// and QuellB when the avoid-singularity flag is 1. The split moves joints 4 and 6 by the same
// amount; its combined angle takes the turn nearest the references.
TEST_F(Singular, SingleSolverSplitTakesTheTurnNearestTheReferences) {
  for (int code : {4, 0, 3}) {
    load_model(code);
    if (code != 4) libalgo_set_is_avoid_Singularity(1);
    for (double offset4 : {1.3, -1.4, 2.9}) {
      const Q q{0.3, -0.5, 0.7, -1.0, 0.0, -1.9};
      const Mat4 target = oracle_pose(code, q.data());
      Q ref = q;
      ref[3] = q[3] + offset4;
      ref[5] = q[5] + 1.6;
      float out[8];
      ASSERT_EQ(solve(ref, target, out), 0) << code;
      const double m4 = out[3] - ref[3], m6 = out[5] - ref[5];
      EXPECT_NEAR(m4, m6, 1e-4) << code << " " << offset4;
      EXPECT_LE(std::fabs(m4), kPi / 2 + 1e-4) << code << " " << offset4;
      const PoseError e = pose_error(oracle_pose(code, out), target);
      EXPECT_LT(e.position, kSingularPosTol) << code;
      EXPECT_LT(e.rotation, kSingularRotTol) << code;
    }
  }
}

// QuellC at joint 5 = 0: q4 + q6 = phi and q4 - q6 = ref4 - ref6 (up to whole turns); at
// joint 5 = pi: q6 - q4 = phi and q4 + q6 = ref4 + ref6.
TEST_F(Singular, QuellCWristSplitRelations) {
  load_model(4);
  for (double q5 : {0.0, kPi}) {
    const Q q{0.2, -0.4, 0.6, 0.5, q5, 0.3};
    const Mat4 target = oracle_pose(4, q.data());
    Q ref = q;
    ref[3] = 0.9;
    ref[5] = -0.2;
    float out[8];
    // Joint 5 at pi lies beyond its limits: that solution is written with -2 unless another
    // branch reaches the pose inside them.
    const int rc = solve(ref, target, out);
    if (q5 != 0.0 && rc == 0) {
      EXPECT_TRUE(on_target(pose_error(oracle_pose(4, out), target)));
      continue;
    }
    ASSERT_EQ(rc, q5 == 0.0 ? 0 : -2);
    if (q5 == 0.0) {
      EXPECT_NEAR(wrapped(out[3] + out[5] - (q[3] + q[5])), 0.0, 2e-3);
      EXPECT_NEAR(wrapped(out[3] - out[5] - (ref[3] - ref[5])), 0.0, 1e-5);
    } else {
      EXPECT_NEAR(wrapped(out[5] - out[3] - (q[5] - q[3])), 0.0, 2e-3);
      EXPECT_NEAR(wrapped(out[3] + out[5] - (ref[3] + ref[5])), 0.0, 1e-5);
    }
  }
}

// Tarsa and QuellB avoid-singularity flag 1: near an aligned wrist (|q5| < 0.087) the answer
// starts from the split of joints 4 and 6 around the references and is polished onto the
// pose, so it is exact like the answer of flag 0 or 2 and, away from the last milliradian of
// joint 5 (where the split joints choose the branch), the same configuration. The QuellB
// arm's aligned wrist is at machine 0 too (model angle pi).
TEST_F(Singular, AvoidSingularityFlagAnswersAreExact) {
  for (int code : {0, 3}) {
    load_model(code);
    kin_oracle::Sampler rng(9u + unsigned(code));
    Worst worst;
    for (int n = 0; n < 200; ++n) {
      Draw d = draw(rng, code, rng.uniform(-0.085, 0.085), 0.1);
      if (std::fabs(d.ref[5]) > 6.2) continue;  // clear of the front end's pull-back
      const Q& q = d.q;
      float exact[8], split[8];
      for (int flag : {0, 2}) {
        libalgo_set_is_avoid_Singularity(flag);
        ASSERT_EQ(solve(d.ref, d.target, exact), 0);
        EXPECT_TRUE(on_target(pose_error(oracle_pose(code, exact), d.target)))
            << code << " " << q[4];
      }
      libalgo_set_is_avoid_Singularity(1);
      ASSERT_EQ(solve(d.ref, d.target, split), 0);
      const PoseError e = pose_error(oracle_pose(code, split), d.target);
      EXPECT_TRUE(on_target(e)) << code << " n " << n << " q5 " << q[4];
      worst.add(e);
      // Joints 4 and 6 are weakly determined this close to the aligned wrist: their
      // difference moves the tool by |q5| times as much.
      if (std::fabs(q[4]) > 2e-3) {
        for (int j : {0, 1, 2, 4}) EXPECT_NEAR(split[j], exact[j], 1e-3) << "joint " << j + 1;
      }
      if (std::fabs(q[4]) > 0.02) {
        for (int j : {3, 5}) EXPECT_NEAR(split[j], exact[j], 1e-3) << "joint " << j + 1;
      }
    }
    worst.record("flag1_" + std::to_string(code));
  }
}

// Nimbo family at and near an aligned wrist: joints 5 and 6 come from the target (below
// 2 degrees joint 6 used to stay at its reference, off by up to 6 mm and 0.07 rad), and every
// answer reaches the pose.
TEST_F(Singular, NimboNearAlignedWristIsExact) {
  for (int code : {5, 6, 8}) {
    load_model(code);
    kin_oracle::Sampler rng(31u + unsigned(code));
    Worst worst;
    for (int n = 0; n < 200; ++n) {
      const double mag = std::pow(10.0, rng.uniform(-6.0, std::log10(0.035)));
      const Draw d = draw(rng, code, mag * (n % 2 ? 1 : -1), 0.05);
      float out[8];
      ASSERT_EQ(solve(d.ref, d.target, out), 0) << code << " q5 " << d.q[4];
      const PoseError e = pose_error(oracle_pose(code, out), d.target);
      EXPECT_TRUE(on_target(e)) << code << " q5 " << d.q[4] << " " << e.position << " "
                                << e.rotation;
      worst.add(e);
    }
    worst.record("near_aligned_" + std::to_string(code));
  }
}

// Nimbo family at an exactly aligned wrist: joint 5 comes from the target, not from the
// reference (whose joint 5 of 0.02 used to come back whenever rounding pushed the wrist cosine
// past 1, 0.05 rad off the pose).
TEST_F(Singular, NimboAlignedWristSolvesJointFiveFromTheTarget) {
  load_model(5);
  for (int n = 0; n < 40; ++n) {
    const Q q{-0.8 + 0.04 * n, -1.2 + 0.02 * n, 1.9, 1.2, 0.0, 0.4 + 0.05 * n};
    const Mat4 target = oracle_pose(5, q.data());
    Q ref = q;
    ref[4] = 0.02;
    float out[8];
    ASSERT_EQ(solve(ref, target, out), 0);
    EXPECT_TRUE(on_target(pose_error(oracle_pose(5, out), target))) << n;
    EXPECT_LT(std::fabs(out[4]), 1e-3) << n;
  }
}

// Nimbo family at an exactly or nearly aligned wrist (|q5| 0 to 1e-3), with the target made
// by an in-limit configuration (so an in-limit solution exists) and a near reference: never
// -2. Keeping joint 6 at its reference there can push joint 2 or 4 beyond its window, while
// another joint 6 of the aligned family keeps every joint inside. The first row is such a
// target.
TEST_F(Singular, NimboAlignedWristFindsTheInLimitSolution) {
  struct Row {
    int code;
    Q q, ref;
  };
  // The second: an aligned wrist that the rounding of the single-precision target puts at
  // |q5| = 1.06e-5, just above where joint 6 keeps its reference.
  const Row fixed[] = {
      {5,
       {-1.534969, -1.327377, 0.318492, 2.318245, 1e-06, -2.442906},
       {-1.55114, -1.250805, 0.257769, 2.342942, -0.000574, -2.533149}},
      {6,
       {0.132724871, -2.878983944, -0.84319613, 0.081673181, 0.0, 5.532509431},
       {0.07637592, -2.793442391, -0.886595385, 0.110875091, 0.087421335, 5.519466068}}};
  const auto expect_solved = [](int code, const Q& q, const Q& ref, const std::string& what) {
    const Mat4 target = oracle_pose(code, q.data());
    float out[8];
    const int rc = solve(ref, target, out);
    const auto text = [](const auto& v) {
      std::string t;
      for (int j = 0; j < 6; ++j) t += " " + std::to_string(double(v[j]));
      return t;
    };
    EXPECT_EQ(rc, 0) << what << " q" << text(q) << " ref" << text(ref) << " out" << text(out);
    if (rc == 0) {
      EXPECT_TRUE(on_target(pose_error(oracle_pose(code, out), target))) << what;
    }
    return rc == 0;
  };
  for (const Row& r : fixed) {
    load_model(r.code);
    expect_solved(r.code, r.q, r.ref, "fixed");
  }
  int refused = 0;
  for (int code : {5, 6, 8}) {
    load_model(code);
    kin_oracle::Sampler rng(51u + unsigned(code));
    for (int n = 0; n < 2000; ++n) {
      const double q5 = n % 4 == 0 ? 0.0 : (n % 2 ? 1e-6 : -1e-6) * std::pow(10.0, n % 4);
      const Draw d = draw(rng, code, q5, 0.1);
      if (!expect_solved(code, d.q, d.ref, "code " + std::to_string(code))) ++refused;
    }
  }
  RecordProperty("refused", std::to_string(refused));
}

// Flange target moved by delta along the stretched arm (from the joint-2 to the joint-4
// origin) of a Nimbo configuration with joint 3 at 0.
Mat4 beyond_stretch(int code, const Q& q, double delta) {
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  const Mat4 p2 = kin_oracle::flange(dh, q.data(), false, 2);
  const Mat4 p4 = kin_oracle::flange(dh, q.data(), false, 4);
  double u[3], n = 0;
  for (int i = 0; i < 3; ++i) {
    u[i] = p4(i, 3) - p2(i, 3);
    n += u[i] * u[i];
  }
  Mat4 t = oracle_pose(code, q.data());
  for (int i = 0; i < 3; ++i) t(i, 3) += delta * u[i] / std::sqrt(n);
  return t;
}

// Nimbo at and beyond the stretched elbow: the stretched target is solved exactly; 1 mm and
// 3 mm beyond have no solution (the elbow used to be snapped to the stop and reported as a
// success 1 mm off).
TEST_F(Singular, NimboStretchedElbowAndBeyond) {
  load_model(5);
  const Q q{0.4, -0.8, 0.0, 0.9, 1.1, 0.3};
  float out[8];
  Q ref = q;
  ref[2] = 0.05;
  const Mat4 at = beyond_stretch(5, q, 0.0);
  ASSERT_EQ(solve(ref, at, out), 0);
  EXPECT_TRUE(on_target(pose_error(oracle_pose(5, out), at)));
  EXPECT_NEAR(out[2], 0.0, 2e-3);
  for (double delta : {0.001, 0.003}) {
    EXPECT_EQ(solve(ref, beyond_stretch(5, q, delta), out, 5.0f), -1) << delta;
    EXPECT_EQ(out[0], 5.0f);  // not written
  }
}

// QuellB at full stretch: rounding can leave L^2 - K^2 a hair below zero; such a target is
// reachable and solved with the stretched elbow instead of being lost.
TEST_F(Singular, QuellBFullStretchIsSolved) {
  for (int code : {3, 10}) {
    load_model(code);
    const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
    const double stretched =
        std::atan2(dh.a[3], -dh.d[3]) - kPi / 2 - dh.offset[2];  // machine angle of joint 3
    int solved = 0, tried = 0;
    for (int n = 0; n < 40; ++n) {
      const Q q{-1.0 + 0.05 * n, -0.3 + 0.01 * n, stretched + (n % 5 - 2) * 1e-7, 0.4, 0.9, 0.2};
      float out[8];
      ++tried;
      const int rc = solve(q, oracle_pose(code, q.data()), out);
      if (rc == 0) {
        ++solved;
        EXPECT_LT(pose_error(oracle_pose(code, out), oracle_pose(code, q.data())).position, 1e-4);
      }
    }
    EXPECT_EQ(solved, tried) << code;
  }
}

// Tarsa with the wrist centre on the joint-1 axis: joint 1 keeps its reference.
TEST_F(Singular, TarsaWristCentreOnTheBaseAxisKeepsJointOne) {
  load_model(0);
  const kin_oracle::Dh dh = kin_oracle::dh_of(0, 0);
  // Joint 2 such that the wrist centre (origin of frame 5) sits above the base: bisection on
  // its horizontal distance, signed along the arm plane.
  Q q{0.7, 0.0, 0.5, 0.3, 0.8, -0.4};
  auto horizontal = [&](double q2) {
    Q t = q;
    t[1] = q2;
    const Mat4 w = kin_oracle::flange(dh, t.data(), false, 5);
    return w(0, 3) * std::cos(q[0]) + w(1, 3) * std::sin(q[0]);
  };
  double lo = -1.5, hi = 1.5;
  ASSERT_LT(horizontal(lo) * horizontal(hi), 0.0);
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (horizontal(lo) * horizontal(mid) <= 0 ? hi : lo) = mid;
  }
  q[1] = 0.5 * (lo + hi);
  const Mat4 target = oracle_pose(0, q.data());
  Q ref = q;
  ref[0] = 0.25;  // any value: joint 1 is free here
  float out[8];
  ASSERT_EQ(solve(ref, target, out), 0);
  EXPECT_FLOAT_EQ(out[0], float(ref[0]));
  EXPECT_TRUE(on_target(pose_error(oracle_pose(0, out), target)));
  // All solutions: the two shoulder choices are the reference of joint 1 and its negation.
  const ikine_all_result_t all = solve_all(ref, target);
  ASSERT_GT(all.count, 0);
  for (int i = 0; i < all.count; ++i)
    EXPECT_TRUE(all.q_solve[i][0] == float(ref[0]) || all.q_solve[i][0] == -float(ref[0])) << i;
}

// Model code 10 runs the QuellB solvers on the store's DH values: loaded with the code-3 table,
// its single answers and every all-solutions row reach the targets of the code-3 oracle (the
// code-10 table differs in d1 and d6, so a solver that read its own factory values instead
// would miss them by millimetres).
TEST_F(Singular, QuellCodeTenSolvesWithTheStoresDhValues) {
  load_model(3);
  dh_value_t dh3;
  libalgo_get_dh_value(&dh3);
  load_model(10);
  libalgo_set_dh_params(&dh3.param);
  kin_oracle::Sampler rng(355u);
  for (int n = 0; n < 40; ++n) {
    const Draw d = draw(rng, 3, rng.uniform(-2.5, 2.5), 0.05);
    float out[8];
    ASSERT_EQ(solve(d.ref, d.target, out), 0) << n;
    EXPECT_TRUE(on_target(pose_error(oracle_pose(3, out), d.target))) << n;
    EXPECT_LT(joint_distance(out, d.q.data()), 1e-3) << n;
    const ikine_all_result_t all = solve_all(d.ref, d.target);
    ASSERT_GT(all.count, 0) << n;
    for (int i = 0; i < all.count; ++i)
      EXPECT_TRUE(on_target(pose_error(oracle_pose(3, all.q_solve[i]), d.target)))
          << n << " row " << i;
  }
}

// ---- joint limits, reach and references --------------------------------------------------

TEST_F(Singular, JointLimitCodes) {
  struct Row {
    int code;
    int joint;      // 0-based joint pushed beyond its upper limit
    double beyond;  // rad
    int expected;   // result code
  } table[] = {
      {0, 1, 0.005, -2},  // Tarsa joint 2: found inside the margin, reported -2
      {3, 2, 0.005, 0},   // QuellB: the margin also holds in the final test
      {4, 1, 0.005, 0},   // QuellC likewise
      {5, 1, 0.014, 0},   // Nimbo: 0.8 degree beyond 180: the turn below is inside
  };
  for (const Row& r : table) {
    load_model(r.code);
    float hi[8];
    libalgo_get_jointlim_max(hi);
    Q q{0.3, -0.2, 0.5, 0.4, 0.9, 0.1};
    if (r.code == 0) q = Q{0.3, 0.2, 0.5, 0.4, 0.9, 0.1};
    q[size_t(r.joint)] = hi[r.joint] + r.beyond;
    const Mat4 target = oracle_pose(r.code, q.data());
    float out[8];
    EXPECT_EQ(solve(q, target, out), r.expected) << "model " << r.code;
    EXPECT_NEAR(wrapped(out[r.joint] - q[size_t(r.joint)]), 0.0, 1e-3) << "model " << r.code;
  }
  // Tarsa joints 3 and 5 have no window margin: a configuration just beyond is no in-limit
  // solution; with no other branch in the limits the answer is that configuration and -2.
  load_model(0);
  float hi[8];
  libalgo_get_jointlim_max(hi);
  for (int j : {2, 4}) {
    Q q{0.3, 0.2, 0.5, 0.4, 0.9, 0.1};
    q[size_t(j)] = hi[j] + 0.005;
    float out[8];
    const int rc = solve(q, oracle_pose(0, q.data()), out);
    EXPECT_TRUE(rc == 0 || rc == -2) << "joint " << j + 1;
    if (rc == 0) {
      EXPECT_LE(out[j], hi[j]);
    } else {
      EXPECT_NEAR(out[j], q[size_t(j)], 1e-3);
    }
  }
}

TEST_F(Singular, UnreachableTargets) {
  Mat4 far = Mat4::identity();
  far(0, 3) = 3.0;
  far(2, 3) = 0.5;
  for (int code : six_joint_codes()) {
    load_model(code);
    const Q ref{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    float out[8];
    EXPECT_EQ(solve(ref, far, out), -1) << code;
    // The Tarsa and QuellB solvers write their placeholder; the others leave q_out alone.
    if (code == 4 || code == 5 || code == 6 || code == 8) {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 77.0f) << code;
    }
    const ikine_all_result_t all = solve_all(ref, far);
    EXPECT_EQ(all.flag, 0) << code;
    EXPECT_EQ(all.count, 0) << code;
    EXPECT_FLOAT_EQ(all.q_ref[2], 0.3f);
  }
  // QuellC: a wrist centre inside the cylinder of radius d2 around the base axis.
  load_model(4);
  Mat4 inside = Mat4::identity();
  inside(0, 3) = 0.002;
  inside(2, 3) = 0.9 + 0.115;
  float out[8];
  EXPECT_EQ(solve(Q{}, inside, out), -1);
  EXPECT_EQ(out[0], 77.0f);
}

// A reference that is not a finite number gives -1 (the whole-turn count of joint 6 went
// through an integer conversion that is undefined for it); huge finite ones are defined; a
// target that is not a number has no solution.
TEST_F(Singular, NonFiniteReferencesAreRefused) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (int code : six_joint_codes()) {
    load_model(code);
    const Q q{0.3, -0.2, 0.5, 0.4, 0.9, 0.1};
    const pose_t pose = to_pose(oracle_pose(code, q.data()));
    for (float b : bad)
      for (int j : {0, 5}) {
        auto ref = to_float(q);
        ref[size_t(j)] = b;
        float out[8];
        for (float& v : out) v = 5.0f;
        EXPECT_EQ(inverse_kinematics(ref.data(), &pose, out, 0), -1) << code << " joint " << j;
        EXPECT_EQ(out[2], 5.0f);
        const ikine_all_result_t all = inverse_kinematics_all(ref.data(), &pose, 0);
        EXPECT_EQ(all.count, 0) << code;
      }
    // A target that is not a number: no solution, not rows of NaN.
    pose_t nan_pose = pose;
    nan_pose.position[1] = std::numeric_limits<float>::quiet_NaN();
    float nan_out[8];
    EXPECT_EQ(inverse_kinematics(to_float(q).data(), &nan_pose, nan_out, 0), -1) << code;
    const ikine_all_result_t nan_all = inverse_kinematics_all(to_float(q).data(), &nan_pose, 0);
    EXPECT_EQ(nan_all.count, 0) << code;
    EXPECT_EQ(nan_all.flag, 0) << code;
    auto ref = to_float(q);
    ref[5] = 1e30f;
    float out[8];
    const int rc = inverse_kinematics(ref.data(), &pose, out, 0);
    EXPECT_TRUE(rc == 0 || rc == -1 || rc == -2) << rc;
    (void)inverse_kinematics_all(ref.data(), &pose, 0);
  }
}

// Whole turns of joint 6: the solvers place joint 6 on its in-limit turn nearest a reference
// beyond one turn (Tarsa joint 6: +-2 pi).
TEST_F(Singular, JointSixTurns) {
  load_model(0);
  const Q q{0.3, 0.2, 0.5, 0.4, 0.9, 0.7};
  const Mat4 target = oracle_pose(0, q.data());
  for (double r6 : {-7.0 + 2 * kPi, 0.7, 5.5}) {
    Q ref = q;
    ref[5] = r6;
    float out[8];
    EXPECT_EQ(solve(ref, target, out), 0);
    EXPECT_LE(std::fabs(out[5] - r6), kPi) << r6;
  }
  {
    // 7.0 lies beyond the limit, and so does 0.7 + 2 pi: an in-limit answer is still found
    // (here the flipped wrist, whose joint 6 at 0.7 + pi is the nearest in-limit value).
    Q ref = q;
    ref[5] = 7.0;
    float out[8];
    EXPECT_EQ(solve(ref, target, out), 0);
    EXPECT_LE(std::fabs(out[5]), 2 * kPi);
    EXPECT_TRUE(on_target(pose_error(oracle_pose(0, out), target)));
  }
  Q ref = q;
  ref[5] = -7.0;  // whole turns -1 (toward zero)
  float out[8];
  solve(ref, target, out);
  EXPECT_NEAR(out[5], 0.7 - 2 * kPi, 1e-4);
  // All solutions: a reference of 7.0 puts every joint 6 one turn above those for 0.7.
  ref[5] = 0.7;
  const ikine_all_result_t low = solve_all(ref, target);
  ref[5] = 0.7 + 2 * kPi;
  const ikine_all_result_t high = solve_all(ref, target);
  ASSERT_EQ(low.count, high.count);
  for (int i = 0; i < low.count; ++i)
    EXPECT_NEAR(high.q_solve[i][5] - low.q_solve[i][5], 2 * kPi, 1e-5);

  // Nimbo with joint 6 limits of +-2 pi: reference 0.72 gives 0.72; so does 7.0, whose nearer
  // turn 0.72 + 2 pi lies beyond the limit.
  load_model(5);
  float hi[8], lo[8];
  libalgo_get_jointlim_max(hi);
  libalgo_get_jointlim_min(lo);
  hi[5] = 6.2831853f;
  lo[5] = -6.2831853f;
  libalgo_set_jointlim_max(hi);
  libalgo_set_jointlim_min(lo);
  const Q qn{0.3, -0.2, 0.5, 0.4, 0.9, 0.72};
  const Mat4 tn = oracle_pose(5, qn.data());
  Q rn = qn;
  ASSERT_EQ(solve(rn, tn, out), 0);
  EXPECT_NEAR(out[5], 0.72, 1e-4);
  rn[5] = 7.0;
  EXPECT_EQ(solve(rn, tn, out), 0);
  EXPECT_NEAR(out[5], 0.72, 1e-4);
}

}  // namespace
