// The acceptance rule of every six-joint solver, against the test tree's independent DH
// oracle, with random tool, work and installation frames: every reachable target is solved,
// no success misses the pose (1e-5 m, 1e-4 rad), the single answer is the nearest valid
// in-limit solution by the solver's own metric (against a brute-force scan over the
// all-solutions rows and the turns of each joint), every all-solutions row reaches the pose
// and the branch of the configuration that made the target is among them. Then the
// singular sets: aligned and nearly aligned wrists, the shoulder over the base axis, the
// stretched elbow and just beyond, unreachable, non-finite and null inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ik_test_support.hpp"
#include "ka_jacobian.h"

namespace {

using namespace ik_test;
using Q = std::array<double, 8>;

std::string vec(const float* v) {
  std::string s;
  for (int i = 0; i < 6; ++i) s += std::to_string(v[i]) + " ";
  return s;
}

bool nimbo_family(int code) {
  return code == 5 || code == 6 || code == 8;
}

// Output window margin of each solver beyond the configured limits (the header's rule).
double window_margin(int code) {
  return code == 0 ? 0.0 : (nimbo_family(code) ? 0.008726646259972 : 0.0087);
}

// The solver's metric of a machine vector against the reference.
// The joints the metric is taken over (all six, or a part of them).
using Mask = std::array<bool, 6>;
constexpr Mask kAll{true, true, true, true, true, true};

double metric(int code, const float* q, const float* ref, const Mask& mask) {
  double s = 0.0;
  for (int i = 0; i < 6; ++i) {
    if (!mask[size_t(i)]) continue;
    const double d = std::fabs(double(q[i]) - double(ref[i]));
    s += (i < 3 ? 2.4 : 1.0) * (nimbo_family(code) ? d : d * d);
  }
  return s;
}

struct Limits {
  float lo[8], hi[8];
  static Limits of_store() {
    Limits l;
    libalgo_get_jointlim_min(l.lo);
    libalgo_get_jointlim_max(l.hi);
    return l;
  }
};

// The nearest valid in-limit solution by brute force: every all-solutions row that reaches the
// pose, each joint on every turn within +-3 turns that lies in its window. NaN when none.
double brute_force_best(int code, const ikine_all_result_t& all, const float* ref,
                        const Mat4& target, const Frames& f, const Limits& lim, const Mask& mask) {
  const double margin = window_margin(code);
  double best = std::numeric_limits<double>::quiet_NaN();
  for (int r = 0; r < all.count; ++r) {
    if (!on_target(pose_error(oracle_pose(code, all.q_solve[r], f), target))) continue;
    float q[8] = {};
    bool ok = true;
    for (int j = 0; j < 6 && ok; ++j) {
      double pick = std::numeric_limits<double>::quiet_NaN(), dist = 1e300;
      for (int k = -3; k <= 3; ++k) {
        const double v = double(all.q_solve[r][j]) + k * 2 * kPi;
        if (v < double(lim.lo[j]) - margin || v > double(lim.hi[j]) + margin) continue;
        if (std::fabs(v - ref[j]) < dist) {
          dist = std::fabs(v - ref[j]);
          pick = v;
        }
      }
      ok = pick == pick;
      q[j] = float(pick);
    }
    if (!ok) continue;
    const double s = metric(code, q, ref, mask);
    if (!(s >= best)) best = s;
  }
  return best;
}

class Acceptance : public testing::TestWithParam<int> {
 protected:
  void TearDown() override { libalgo_init(); }

  // Solves through the front end; every success is checked against the oracle here, so that
  // no test of this file can let a success that misses the pose pass.
  static int solve(int code, const float* ref, const Mat4& target, const Frames& f, float* out) {
    const pose_t pose = to_pose(target);
    for (int i = 0; i < 8; ++i) out[i] = 77.0f;
    const int rc = inverse_kinematics(ref, &pose, out, 0);
    if (rc == 0) {
      const PoseError e = pose_error(oracle_pose(code, out, f), target);
      EXPECT_TRUE(on_target(e)) << "success that misses: model " << code << " " << e.position
                                << " m " << e.rotation << " rad";
      const Limits lim = Limits::of_store();
      for (int j = 0; j < 6; ++j) {
        EXPECT_GE(out[j], lim.lo[j] - window_margin(code) - 1e-6) << "joint " << j + 1;
        EXPECT_LE(out[j], lim.hi[j] + window_margin(code) + 1e-6) << "joint " << j + 1;
      }
    }
    return rc;
  }

  // A reachable target: solved, on target, nearest (brute force), and the all-solutions rows
  // all reach it with the configuration's branch among them.
  // Near a singular configuration (an aligned wrist within 2 degrees, the shoulder or the
  // elbow) the tolerance leaves the weakly fixed joints some play: the branch and the metric
  // are compared more loosely there.
  static void expect_sound(int code, const Q& q, const float* ref, const Frames& f,
                           const std::string& what, bool singular = false) {
    SCOPED_TRACE(what);
    const Mat4 target = oracle_pose(code, q.data(), f);
    float out[8];
    ASSERT_EQ(solve(code, ref, target, f, out), 0) << "q5 " << q[4];
    const pose_t pose = to_pose(target);
    const ikine_all_result_t all = inverse_kinematics_all(ref, &pose, 0);
    ASSERT_GT(all.count, 0);
    // At an aligned wrist the target fixes a family of configurations: on the spherical
    // wrists joints 4 and 6 share one angle, on the Nimbo family joint 6 and the arm joints 2
    // to 4 do. Near it (|q5| < 0.02) joints 4 and 6 are only weakly fixed (the tolerance
    // leaves them 1e-4 / |q5| rad of play), so the metric compares the rest there.
    const bool aligned = std::fabs(q[4]) <= 1e-5;
    const bool near_aligned = std::fabs(q[4]) < 0.036 || singular;
    const Mask decided = nimbo_family(code) ? Mask{true, false, false, false, true, false}
                                            : Mask{true, true, true, false, true, false};
    bool has_branch = false;
    for (int r = 0; r < all.count; ++r) {
      EXPECT_TRUE(on_target(pose_error(oracle_pose(code, all.q_solve[r], f), target)))
          << "row " << r;
      // The branch of q: the same configuration up to whole turns and the family at an
      // aligned wrist.
      bool same = true;
      for (int j = 0; j < 6; ++j)
        if (decided[size_t(j)] || !near_aligned)
          same = same && std::fabs(std::remainder(all.q_solve[r][j] - q[size_t(j)], 2 * kPi)) <
                             (near_aligned ? 2e-2 : 2e-3);
      has_branch = has_branch || same;
    }
    EXPECT_TRUE(has_branch) << "the configuration's branch is missing: q "
                            << vec(to_float(q).data()) << " rows " << all.count << " first "
                            << vec(all.q_solve[0]);
    const Mask mask = aligned ? decided : kAll;
    const double best = brute_force_best(code, all, ref, target, f, Limits::of_store(), mask);
    ASSERT_TRUE(best == best);
    // Near a singular configuration the tolerance itself leaves the joints a little play.
    EXPECT_LE(metric(code, out, ref, mask), best * (1 + 1e-3) + (near_aligned ? 5e-2 : 1e-4))
        << "not the nearest solution: " << vec(out) << " ref " << vec(ref) << " q "
        << vec(to_float(q).data());
    // (When the answer is an aligned wrist too: another branch may be the nearest in-limit one.)
    const bool out_aligned = std::fabs(std::sin(out[4] + kin_oracle::dh_of(code, 0).offset[4] +
                                                (code == 4 ? kPi : 0.0))) < 1e-5;
    const Limits lim = Limits::of_store();
    const auto at_edge = [&](int j) {
      const double m = window_margin(code) + 1e-3;
      return std::fabs(out[j] - lim.lo[j]) < m || std::fabs(out[j] - lim.hi[j]) < m;
    };
    // (Equal moves unless a window stops one of the joints.)
    if (aligned && out_aligned && !nimbo_family(code) && !at_edge(3) && !at_edge(5)) {
      // The split of the combined angle nearest the references: equal moves of joints 4 and 6.
      EXPECT_NEAR(std::remainder((out[3] - ref[3]) - (out[5] - ref[5]), 2 * kPi), 0.0, 1e-3)
          << "split";
    }
  }
};

// Random targets from in-limit configurations with near (0.05) and far (any in-limit)
// references, identity and random frames, flags 0 and 1.
TEST_P(Acceptance, RandomTargetsNearAndFarReferences) {
  const int code = GetParam();
  kin_oracle::Sampler rng(1200u + unsigned(code));
  for (int set = 0; set < 4; ++set) {
    load_model(code);
    const Frames f = set == 0 ? Frames::identity() : Frames::random(rng);
    f.apply();
    libalgo_set_is_avoid_Singularity(set == 3 ? 1 : 0);
    for (int n = 0; n < 60; ++n) {
      const Q q = rng.joints(code);
      Q ref = q;
      if (n % 2 == 0) {
        for (int j = 0; j < 6; ++j) ref[size_t(j)] += rng.uniform(-0.05, 0.05);
      } else {
        ref = rng.joints(code);
      }
      expect_sound(code, q, to_float(ref).data(), f,
                   "set " + std::to_string(set) + " n " + std::to_string(n));
    }
  }
}

// Aligned and nearly aligned wrists (machine q5 = 0 is aligned on every model), both flags.
TEST_P(Acceptance, AlignedAndNearlyAlignedWrists) {
  const int code = GetParam();
  kin_oracle::Sampler rng(1300u + unsigned(code));
  for (double q5 : {0.0, 1e-6, -1e-6, 1e-3, -1e-3, 0.02, 2 * kin_oracle::kDeg}) {
    for (int flag : {0, 1}) {
      load_model(code);
      const Frames f = Frames::random(rng);
      f.apply();
      libalgo_set_is_avoid_Singularity(flag);
      for (int n = 0; n < 25; ++n) {
        Q q = rng.joints(code);
        q[4] = q5;
        Q ref = q;
        for (int j = 0; j < 6; ++j) ref[size_t(j)] += rng.uniform(-0.1, 0.1);
        expect_sound(code, q, to_float(ref).data(), f,
                     "q5 " + std::to_string(q5) + " flag " + std::to_string(flag));
      }
    }
  }
}

// The wrist point within a few millimetres of the shoulder-singular surface (joint 1 nearly
// free): found by sampling with the library's geometric test, judged by the oracle.
TEST_P(Acceptance, ShoulderSingular) {
  const int code = GetParam();
  kin_oracle::Sampler rng(1400u + unsigned(code));
  load_model(code);
  const Frames f = Frames::random(rng);
  f.apply();
  int found = 0;
  for (int n = 0; n < 200000 && found < 20; ++n) {
    const Q q = rng.joints(code);
    float dist = 1.0f;
    (void)kin_robot_singularity_analyse(to_float(q).data(), "machine", &dist);
    if (dist > 0.003f) continue;
    ++found;
    Q ref = q;
    for (int j = 0; j < 6; ++j) ref[size_t(j)] += rng.uniform(-0.05, 0.05);
    expect_sound(code, q, to_float(ref).data(), f, "shoulder " + std::to_string(dist), true);
  }
  EXPECT_GT(found, 0);
}

// The origin of modified-DH frame `links` (the oracle's chain) for machine angles q.
std::array<double, 3> origin(int code, const Q& q, int links) {
  const Mat4 t = kin_oracle::flange(kin_oracle::dh_of(code, 0), q.data(), code == 4, links);
  return {t(0, 3), t(1, 3), t(2, 3)};
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// Stretched elbow: joint 3 at the value where the wrist (frame 5, or frame 4 on the Nimbo
// family) lies farthest from joint 2, found by the oracle. There the target is solved; moved
// 1 mm farther along the arm it has no solution (and q_out is not written).
TEST_P(Acceptance, StretchedElbowAndJustBeyond) {
  const int code = GetParam();
  kin_oracle::Sampler rng(1500u + unsigned(code));
  load_model(code);
  const int wrist = nimbo_family(code) ? 4 : 5;
  for (int n = 0; n < 10; ++n) {
    Q q = rng.joints(code);
    // Golden-section search of the stretch over joint 3.
    const auto reach = [&](double q3) {
      Q t = q;
      t[2] = q3;
      return distance(origin(code, t, 2), origin(code, t, wrist));
    };
    double a = -kPi, b = kPi;
    double best = a, best_r = -1;
    for (int i = 0; i < 64; ++i) {
      const double x = a + (b - a) * i / 63.0;
      if (reach(x) > best_r) {
        best_r = reach(x);
        best = x;
      }
    }
    a = best - 0.1;
    b = best + 0.1;
    for (int i = 0; i < 80; ++i) {
      const double m1 = b - (b - a) * 0.618, m2 = a + (b - a) * 0.618;
      if (reach(m1) < reach(m2))
        a = m1;
      else
        b = m2;
    }
    q[2] = (a + b) / 2;
    float lo[8], hi[8];
    libalgo_get_jointlim_min(lo);
    libalgo_get_jointlim_max(hi);
    if (q[2] < lo[2] || q[2] > hi[2]) continue;
    Q ref = q;
    for (int j = 0; j < 6; ++j) ref[size_t(j)] += rng.uniform(-0.05, 0.05);
    const auto reff = to_float(ref);
    const Frames none = Frames::identity();
    expect_sound(code, q, reff.data(), none, "stretched", true);
    // 1 mm beyond, along the arm from joint 2 to the wrist centre (the spherical wrists
    // only: on the Nimbo family the wrist joints can take up a move of the flange).
    if (nimbo_family(code)) continue;
    const auto p2 = origin(code, q, 2), pw = origin(code, q, wrist);
    const double len = distance(p2, pw);
    Mat4 target = oracle_pose(code, q.data());
    for (int i = 0; i < 3; ++i) target(i, 3) += 1e-3 * (pw[size_t(i)] - p2[size_t(i)]) / len;
    // Beyond reach only if the moved wrist centre is farther than the stretch from joint 2
    // for every joint 1 (an offset shoulder turned the other way may still reach it).
    {
      bool beyond = true;
      for (int k = 0; k < 720 && beyond; ++k) {
        Q t = q;
        t[0] = k * kPi / 360;
        std::array<double, 3> moved = pw;
        for (int i = 0; i < 3; ++i)
          moved[size_t(i)] += 1e-3 * (pw[size_t(i)] - p2[size_t(i)]) / len;
        beyond = distance(origin(code, t, 2), moved) > len + 2e-4;
      }
      if (!beyond) continue;
    }
    float out[8];
    EXPECT_EQ(solve(code, reff.data(), target, none, out), -1) << "1 mm beyond the stretch";
    EXPECT_EQ(out[0], 77.0f);
  }
}

// Targets out of reach, non-finite references and targets, null pointers.
TEST_P(Acceptance, UnreachableNonFiniteAndNull) {
  const int code = GetParam();
  load_model(code);
  const Q q{0.3, -0.4, 0.5, 0.6, 0.7, 0.8};
  const auto ref = to_float(q);
  Mat4 far = oracle_pose(code, q.data());
  far(0, 3) += 3.0;
  float out[8];
  EXPECT_EQ(solve(code, ref.data(), far, Frames{}, out), -1);
  EXPECT_EQ(out[0], 77.0f);
  const pose_t far_pose = to_pose(far);
  EXPECT_EQ(inverse_kinematics_all(ref.data(), &far_pose, 0).count, 0);

  const pose_t pose = to_pose(oracle_pose(code, q.data()));
  const float inf = std::numeric_limits<float>::infinity(),
              nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {inf, -inf, nan}) {
    for (int j = 0; j < 6; ++j) {
      auto r = ref;
      r[size_t(j)] = bad;
      EXPECT_EQ(inverse_kinematics(r.data(), &pose, out, 0), -1) << j;
      EXPECT_EQ(inverse_kinematics_all(r.data(), &pose, 0).count, 0) << j;
    }
    for (int k = 0; k < 10; ++k) {
      pose_t p = pose;
      float* field = k < 3 ? &p.position[k] : (k < 7 ? &p.quaternion[k - 3] : &p.euler[k - 7]);
      *field = bad;
      const uint8_t flag = k < 7 ? 0 : 1;
      EXPECT_EQ(inverse_kinematics(ref.data(), &p, out, flag), -1) << k;
      EXPECT_EQ(inverse_kinematics_all(ref.data(), &p, flag).count, 0) << k;
    }
  }
  EXPECT_EQ(inverse_kinematics(nullptr, &pose, out, 0), -1);
  EXPECT_EQ(inverse_kinematics(ref.data(), nullptr, out, 0), -1);
  EXPECT_EQ(inverse_kinematics(ref.data(), &pose, nullptr, 0), -1);
  EXPECT_EQ(inverse_kinematics_all(nullptr, &pose, 0).count, 0);
  EXPECT_EQ(inverse_kinematics_all(ref.data(), nullptr, 0).count, 0);
}

// The wrist-flipped twin of a spherical-wrist configuration: joints 4 and 6 half a turn on,
// joint 5 mirrored (the wrist centre and the flange stay where they are).
Q wrist_flipped(const float* q) {
  Q f{};
  for (int j = 0; j < 6; ++j) f[size_t(j)] = q[j];
  f[3] += kPi;
  f[4] = -f[4];
  f[5] += kPi;
  return f;
}

// The same configuration up to whole turns. Near an aligned wrist the tolerance leaves joints 4
// and 6 a little play (about 1e-6 / |q5| rad after the polish), never the half turn that
// separates two wrist branches.
bool same_configuration(const Q& a, const float* b) {
  for (int j = 0; j < 6; ++j) {
    const double tol = (j == 3 || j == 5) ? 2e-2 : 5e-4;
    if (std::fabs(std::remainder(a[size_t(j)] - double(b[j]), 2 * kPi)) > tol) return false;
  }
  return true;
}

// Every branch that reaches the pose is in the all-solutions record, and only once. The exact
// solutions are the configuration that made the target, every row, and the wrist-flipped twin
// of each (an exact solution whenever the original is, confirmed here by the oracle); the
// record must hold each of them in one row. Nearly aligned wrists (|q5| of a milliradian or
// two) are where the two wrist branches lie closest; regular wrists are the control.
TEST(AllSolutions, EveryWristBranchOnceNearAnAlignedWrist) {
  int expected = 0, missing = 0, duplicates = 0;
  for (int code : {0, 3, 4, 10}) {
    kin_oracle::Sampler rng(1700u + unsigned(code));
    load_model(code);
    const Frames f = Frames::random(rng);
    f.apply();
    for (double q5 : {1e-3, -1e-3, 2e-3, -2e-3, 0.02, 0.4}) {
      for (int n = 0; n < 10; ++n) {
        Q q = rng.joints(code);
        q[4] = q5;
        const Mat4 target = oracle_pose(code, q.data(), f);
        Q ref = q;
        for (int j = 0; j < 6; ++j) ref[size_t(j)] += rng.uniform(-0.1, 0.1);
        const pose_t pose = to_pose(target);
        const ikine_all_result_t all = inverse_kinematics_all(to_float(ref).data(), &pose, 0);
        SCOPED_TRACE("code " + std::to_string(code) + " q5 " + std::to_string(q5) + " n " +
                     std::to_string(n));
        std::vector<Q> exact = {q};
        const auto qf = to_float(q);
        exact.push_back(wrist_flipped(qf.data()));
        for (int r = 0; r < all.count; ++r) {
          Q row{};
          for (int j = 0; j < 6; ++j) row[size_t(j)] = all.q_solve[r][j];
          exact.push_back(row);
          exact.push_back(wrist_flipped(all.q_solve[r]));
          for (int o = 0; o < r; ++o)
            if (same_configuration(row, all.q_solve[o])) {
              ++duplicates;
              ADD_FAILURE() << "rows " << o << " and " << r
                            << " are one configuration: " << vec(all.q_solve[r]);
            }
        }
        // Distinct exact solutions, each confirmed by the oracle.
        std::vector<Q> distinct;
        for (const Q& e : exact) {
          ASSERT_TRUE(on_target(pose_error(oracle_pose(code, e.data(), f), target)))
              << "not a solution: " << vec(to_float(e).data());
          bool seen = false;
          for (const Q& d : distinct) seen = seen || same_configuration(d, to_float(e).data());
          if (!seen) distinct.push_back(e);
        }
        for (const Q& e : distinct) {
          ++expected;
          bool in_record = false;
          for (int r = 0; r < all.count; ++r)
            in_record = in_record || same_configuration(e, all.q_solve[r]);
          if (!in_record) {
            ++missing;
            ADD_FAILURE() << "branch missing from the record: " << vec(to_float(e).data());
          }
        }
      }
    }
  }
  RecordProperty("exact_solutions", std::to_string(expected));
  RecordProperty("missing", std::to_string(missing));
  RecordProperty("duplicates", std::to_string(duplicates));
}

INSTANTIATE_TEST_SUITE_P(SixJoint, Acceptance, testing::ValuesIn(six_joint_codes()),
                         [](const testing::TestParamInfo<int>& i) {
                           return "code" + std::to_string(i.param);
                         });

}  // namespace
