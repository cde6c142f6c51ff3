// Kinematics on explicit model records: a record built with load_model and the frame setters
// follows its own model and frames (judged by the independent DH oracle), whatever the store
// holds; two threads
// computing on two different records at once (run under TSan too) agree with the results
// computed on one thread; one thread switching between records gets each record's results
// (the per-thread caches never hand one model's frames to another).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "ik_test_support.hpp"
#include "ka_ikine_model.hpp"
#include "ka_jacobian.h"
#include "ka_kinematics.h"
#include "ka_model.hpp"

namespace {

using ka::kin::Model;

struct Arm {
  int code;
  ik_test::Frames frames;
  Model model;
};

Arm make_arm(int code, kin_oracle::Sampler& s) {
  Arm a{code, ik_test::Frames::random(s), {}};
  EXPECT_EQ(ka::kin::load_model(a.model, code, 0), 0);
  const auto& f = a.frames;
  ka::kin::set_tool_frame(
      a.model, cs_params_t{float(f.tool[0]), float(f.tool[1]), float(f.tool[2]), float(f.tool[3]),
                           float(f.tool[4]), float(f.tool[5])});
  ka::kin::set_work_frame(
      a.model, cs_params_t{float(f.work[0]), float(f.work[1]), float(f.work[2]), float(f.work[3]),
                           float(f.work[4]), float(f.work[5])});
  const float inst[3] = {float(f.install[0]), float(f.install[1]), float(f.install[2])};
  ka::kin::set_install_angle(a.model, inst);
  return a;
}

// Everything one configuration gives: FK, Jacobians, both singularity tests, IK.
struct Results {
  pose_t pose;
  matrix4_t flange, chain;
  matrix_more_t jn, j0;
  int geometric, universal;
  float shoulder_distance;
  int ik;
  float q_out[8];
  ikine_all_result_t all;

  bool operator==(const Results& o) const {
    return std::memcmp(&pose, &o.pose, sizeof pose) == 0 &&
           std::memcmp(&flange, &o.flange, sizeof flange) == 0 &&
           std::memcmp(&chain, &o.chain, sizeof chain) == 0 &&
           std::memcmp(&jn, &o.jn, sizeof jn) == 0 && std::memcmp(&j0, &o.j0, sizeof j0) == 0 &&
           geometric == o.geometric && universal == o.universal &&
           std::memcmp(&shoulder_distance, &o.shoulder_distance, sizeof(float)) == 0 &&
           ik == o.ik && std::memcmp(q_out, o.q_out, sizeof q_out) == 0 && all.flag == o.all.flag &&
           all.count == o.all.count &&
           std::memcmp(all.q_solve, o.all.q_solve, sizeof all.q_solve) == 0;
  }
};

Results on_model(const Model& m, const std::array<float, 8>& q, const std::array<float, 8>& ref) {
  Results r{};
  ka::kin::ChainProducts products{};
  r.pose = ka::kin::forward_kinematics(m, q.data());
  r.flange = ka::kin::forward_kinematics_e(m, q.data());
  r.chain = ka::kin::kin_universal_kinematics_Tn(m, q.data(), "machine", "Twt", products);
  r.jn = ka::kin::kin_calc_jacobe_Jn(m, q.data(), "machine");
  r.j0 = ka::kin::kin_calc_jacobe_J0(m, q.data(), "machine");
  r.geometric =
      ka::kin::kin_robot_singularity_analyse(m, q.data(), "machine", &r.shoulder_distance);
  r.universal = ka::kin::kine_robot_universal_singularity_analyse(m, q.data(), nullptr);
  r.ik = ka::ik::inverse_kinematics(m, ref.data(), &r.pose, r.q_out, 0);
  r.all = ka::ik::inverse_kinematics_all(m, ref.data(), &r.pose, 0);
  return r;
}

struct Sample {
  std::vector<std::array<float, 8>> q, ref;
};

Sample sample(int code, kin_oracle::Sampler& s, int n) {
  Sample out;
  for (int i = 0; i < n; ++i) {
    const auto q = s.joints(code);
    auto ref = q;
    for (int j = 0; j < 6; ++j) ref[size_t(j)] += s.uniform(-0.2, 0.2);
    out.q.push_back(ik_test::to_float(q));
    out.ref.push_back(ik_test::to_float(ref));
  }
  return out;
}

class ModelRecord : public ::testing::Test {
 protected:
  void TearDown() override { libalgo_init(); }
};

// Transform of a pose as the library reports it (position and quaternion), for the oracle.
kin_oracle::Mat4 transform_of(const pose_t& p) {
  const Eigen::Quaterniond q(p.quaternion[0], p.quaternion[1], p.quaternion[2], p.quaternion[3]);
  const Eigen::Matrix3d R = q.normalized().toRotationMatrix();
  kin_oracle::Mat4 t = kin_oracle::Mat4::identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t(i, j) = R(i, j);
    t(i, 3) = p.position[i];
  }
  return t;
}

// Computations on a record follow that record's model and frames, never the store's: with the
// store holding another model and no frames, the record's forward kinematics is the oracle's
// pose under the record's frames, and its inverse kinematics (one answer and every row) reaches
// such poses by the oracle.
TEST_F(ModelRecord, RecordsFollowTheirOwnModelAndFramesNotTheStores) {
  kin_oracle::Sampler s(16001);
  for (int code : ik_test::six_joint_codes()) {
    SCOPED_TRACE(code);
    const Arm arm = make_arm(code, s);
    ik_test::load_model(code == 0 ? 5 : 0);
    for (int i = 0; i < 30; ++i) {
      const auto qd = s.joints(code);
      auto refd = qd;
      for (int j = 0; j < 6; ++j) refd[size_t(j)] += s.uniform(-0.05, 0.05);
      const auto q = ik_test::to_float(qd), ref = ik_test::to_float(refd);
      const kin_oracle::Mat4 want = ik_test::oracle_pose(code, q.data(), arm.frames);
      const pose_t pose = ka::kin::forward_kinematics(arm.model, q.data());
      const ik_test::PoseError fk = ik_test::pose_error(transform_of(pose), want);
      EXPECT_LT(fk.position, 1e-5) << i;
      EXPECT_LT(fk.rotation, 1e-5) << i;
      // The flange Jacobian of the record's chain (the generic chain: no QuellC half turn),
      // in flange coordinates: the oracle's base-frame columns turned by the flange rotation.
      const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
      const kin_oracle::Mat4 fl = kin_oracle::flange(dh, qd.data());
      const auto cols = kin_oracle::jacobian_base(dh, qd.data(), kin_oracle::Mat4::identity());
      const matrix_more_t jn = ka::kin::kin_calc_jacobe_Jn(arm.model, q.data(), "machine");
      double worst = 0;
      for (int j = 0; j < 6; ++j)
        for (int r = 0; r < 6; ++r) {
          const int b = r < 3 ? 0 : 3;
          double v = 0;
          for (int k = 0; k < 3; ++k) v += fl(k, r - b) * cols[size_t(j)][size_t(b + k)];
          worst = std::fmax(worst, std::fabs(double(jn.data[r][j]) - v));
        }
      EXPECT_LT(worst, 1e-4) << i;
      float out[8] = {};
      ASSERT_EQ(ka::ik::inverse_kinematics(arm.model, ref.data(), &pose, out, 0), 0) << i;
      EXPECT_TRUE(ik_test::on_target(
          ik_test::pose_error(ik_test::oracle_pose(code, out, arm.frames), want)))
          << i;
      const ikine_all_result_t all =
          ka::ik::inverse_kinematics_all(arm.model, ref.data(), &pose, 0);
      ASSERT_GT(all.count, 0) << i;
      for (int r = 0; r < all.count; ++r)
        EXPECT_TRUE(ik_test::on_target(
            ik_test::pose_error(ik_test::oracle_pose(code, all.q_solve[r], arm.frames), want)))
            << i << " row " << r;
    }
  }
}

// Two threads on two models at once, each on its own record; then one thread alternating
// between the two records. Every result equals the one computed alone beforehand.
TEST_F(ModelRecord, TwoThreadsOnTwoModelsAgreeWithOneThread) {
  kin_oracle::Sampler s(16002);
  const Arm arms[2] = {make_arm(LIBALGO_MODEL_TARSA, s), make_arm(LIBALGO_MODEL_NIMBO, s)};
  Sample samples[2];
  std::vector<Results> expected[2];
  for (int a = 0; a < 2; ++a) {
    samples[a] = sample(arms[a].code, s, 200);
    for (size_t i = 0; i < samples[a].q.size(); ++i)
      expected[a].push_back(on_model(arms[a].model, samples[a].q[i], samples[a].ref[i]));
  }
  // The single-thread answers are real solutions: FK of every successful IK answer reaches the
  // pose by the test's own chain.
  for (int a = 0; a < 2; ++a)
    for (size_t i = 0; i < expected[a].size(); ++i) {
      const Results& r = expected[a][i];
      if (r.ik != 0) continue;
      const auto e = ik_test::pose_error(
          ik_test::oracle_pose(arms[a].code, r.q_out, arms[a].frames),
          ik_test::oracle_pose(arms[a].code, samples[a].q[i].data(), arms[a].frames));
      EXPECT_TRUE(ik_test::on_target(e)) << a << " " << i << " " << e.position << " " << e.rotation;
    }

  std::atomic<int> mismatches[2] = {0, 0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int a = 0; a < 2; ++a)
    threads.emplace_back([&, a] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < samples[a].q.size(); ++i)
          if (!(on_model(arms[a].model, samples[a].q[i], samples[a].ref[i]) == expected[a][i]))
            ++mismatches[a];
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches[0].load(), 0);
  EXPECT_EQ(mismatches[1].load(), 0);

  int alternating = 0;
  for (size_t i = 0; i < samples[0].q.size(); ++i)
    for (int a = 0; a < 2; ++a)
      if (!(on_model(arms[a].model, samples[a].q[i], samples[a].ref[i]) == expected[a][i]))
        ++alternating;
  EXPECT_EQ(alternating, 0);
}

// The seven-joint search settings of the store may be set while another thread reads them.
TEST_F(ModelRecord, SearchSettingsOfTheStoreAreSharedSafely) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const int s = ikine_get_7dof_solver_search_strategy();
      const float r = ikine_get_solution_range_velto();
      EXPECT_TRUE(s == 0 || s == 1);
      EXPECT_TRUE(r == 0.013f || r == 3.14f || r == 2.0f);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    ikine_set_7dof_solver_search_strategy(i % 2);
    ikine_set_solution_range_velto(2.0f);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(ikine_get_7dof_solver_search_strategy(), 0);
  EXPECT_EQ(ikine_get_solution_range_velto(), 2.0f);
  ikine_set_7dof_solver_search_strategy(1);
}

}  // namespace
