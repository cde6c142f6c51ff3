// The kinematics wrappers in client units, against the independent DH oracle: forward and
// inverse kinematics of every model arm, the quaternion and limit guards, the joint checks,
// singularity tests at their thresholds, the seven-joint arm angle, envelope and
// self-collision.
#include <Eigen/Dense>

#include <cmath>

#include "bridge_support.h"
#include "ka_ikine.h"

using namespace kt;
using bt::ClientModel;

namespace {

class BridgeKinematics : public ::testing::Test {
 protected:
  void TearDown() override {
    ka_algo_init_sys_data(0, 0);
    ka_algo_kin_singularity_thresholds_init();
  }
};

// Seeded configurations inside the limits, away from the wrist alignment (joint 5 of a
// six-joint arm at 0 or pi), where the solvers split the wrist angle their own way.
std::vector<std::array<double, 8>> samples(int code, int n, uint32_t seed) {
  kin_oracle::Sampler s(seed);
  std::vector<std::array<double, 8>> out;
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  while (int(out.size()) < n) {
    const std::array<double, 8> q = s.joints(code, 10.0);
    if (dh.dof == 6 && std::abs(std::sin(q[4] + dh.offset[4])) < 0.3) continue;
    out.push_back(q);
  }
  return out;
}

ka_inverse_kinematics_params_t params_for(const std::array<double, 8>& q, int dof,
                                          const pose_t& target, uint8_t flag) {
  ka_inverse_kinematics_params_t p{};
  for (int j = 0; j < dof && j < 7; ++j) p.q_in[j] = float(q[size_t(j)] / bt::kDeg) + 0.5f;
  p.q_pose = target;
  p.flag = flag;
  return p;
}

// FK(IK(p)) = p for every model arm: the target is the oracle's tool pose of a sampled
// configuration, the solution is checked by the oracle's chain, and the forward wrapper at
// the solution must give the target back too.
TEST_F(BridgeKinematics, InverseThenForwardGivesTheTargetForEveryModel) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  for (const ClientModel& m : bt::client_models()) {
    SCOPED_TRACE(m.product);
    bt::Arm arm = bt::make_arm(m);
    ASSERT_GT(arm.h->id, 0);
    int solved = 0;
    for (const auto& q : samples(m.library_code, 6, 1000u + uint32_t(m.client_model))) {
      const bt::Mat4 target = bt::oracle_tcp(arm.dh, q.data());
      // The forward wrapper itself against the oracle.
      float qd[7] = {};
      for (int j = 0; j < m.dof; ++j) qd[j] = float(q[size_t(j)] / bt::kDeg);
      double qf[8] = {};
      for (int j = 0; j < m.dof; ++j) qf[j] = double(qd[j]) * bt::kDeg;
      bt::Gap g =
          bt::gap(bt::mat_of(ka_algo_forward_kinematics(arm.h, qd)), bt::oracle_tcp(arm.dh, qf));
      EXPECT_LT(g.pos, 2e-5);
      EXPECT_LT(g.rot, 2e-5);
      for (uint8_t flag : {uint8_t(1), uint8_t(0)}) {
        float out[7] = {};
        const int rc =
            ka_algo_inverse_kinematics(arm.h, out, params_for(q, m.dof, bt::pose_of(target), flag));
        ASSERT_EQ(rc, 0) << "flag " << int(flag);
        ++solved;
        double qs[8] = {};
        for (int j = 0; j < m.dof; ++j) qs[j] = double(out[j]) * bt::kDeg;
        g = bt::gap(bt::oracle_tcp(arm.dh, qs), target);
        EXPECT_LT(g.pos, 1e-4);
        EXPECT_LT(g.rot, 1e-4);
        g = bt::gap(bt::mat_of(ka_algo_forward_kinematics(arm.h, out)), target);
        EXPECT_LT(g.pos, 1e-4);
        EXPECT_LT(g.rot, 1e-4);
      }
    }
    EXPECT_EQ(solved, 12);
  }
}

// The all-solutions wrapper: every solution reaches the target (oracle), the selection picks
// an in-limit row, and the guards give their codes.
TEST_F(BridgeKinematics, AllSolutionsReachTheTargetAndSelectionPicksOne) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  for (int idx : {0, 2, 4}) {  // Tarsa, Quell, Nimbo families
    const ClientModel& m = bt::client_models()[size_t(idx)];
    SCOPED_TRACE(m.product);
    bt::Arm arm = bt::make_arm(m);
    const auto q = samples(m.library_code, 1, 77u)[0];
    const bt::Mat4 target = bt::oracle_tcp(arm.dh, q.data());
    const auto params = params_for(q, 6, bt::pose_of(target), 1);
    const ka_inverse_kinematics_all_result_t all = ka_algo_inverse_kinematics_all(arm.h, params);
    ASSERT_EQ(all.result, 0);
    ASSERT_GE(all.num, 1);
    ASSERT_LE(all.num, 8);
    EXPECT_NEAR(all.q_ref[0], params.q_in[0], 1e-3);
    for (int i = 0; i < all.num; ++i) {
      double qs[8] = {};
      for (int j = 0; j < 6; ++j) qs[j] = double(all.q_solve[i][j]) * bt::kDeg;
      const bt::Gap g = bt::gap(bt::oracle_tcp(arm.dh, qs), target);
      EXPECT_LT(g.pos, 1e-4) << "row " << i;
      EXPECT_LT(g.rot, 1e-4) << "row " << i;
    }
    const float w[6] = {1, 1, 1, 1, 1, 1};
    const int pick = ka_algo_ikine_select_ik_solve(w, all);
    ASSERT_GE(pick, 0);
    ASSERT_LT(pick, all.num);
    // The pick is the closest in-limit row to the reference (computed here).
    float hi[7], lo[7];
    ka_algo_get_joint_max_limit(hi);
    ka_algo_get_joint_min_limit(lo);
    double best = 1e300;
    int want = -1;
    for (int i = 0; i < all.num; ++i) {
      bool in = true;
      double cost = 0;
      for (int j = 0; j < 6; ++j) {
        in = in && all.q_solve[i][j] >= lo[j] - 1e-3 && all.q_solve[i][j] <= hi[j] + 1e-3;
        const double d = (all.q_solve[i][j] - all.q_ref[j]) * bt::kDeg;
        cost += d * d;
      }
      if (in && cost < best) best = cost, want = i;
    }
    EXPECT_EQ(pick, want);
    ka_inverse_kinematics_all_result_t none = all;
    none.num = 0;
    EXPECT_EQ(ka_algo_ikine_select_ik_solve(w, none), -1);

    // An unreachable target: result 1, no rows.
    auto far = params;
    far.q_pose.position[0] = 5.0f;
    const auto miss = ka_algo_inverse_kinematics_all(arm.h, far);
    EXPECT_EQ(miss.result, 1);
    EXPECT_EQ(miss.num, 0);
    float out[7];
    EXPECT_EQ(ka_algo_inverse_kinematics(arm.h, out, far), 1);
  }
  // A seven-joint arm: -3, whatever model was loaded before.
  bt::Arm velto = bt::make_arm(bt::client_models()[1]);
  bt::Arm tarsa = bt::make_arm(bt::client_models()[0]);
  ka_inverse_kinematics_params_t p{};
  p.flag = 1;
  ka_algo_arm_state_set(tarsa.h);
  auto r = ka_algo_inverse_kinematics_all(velto.h, p);
  EXPECT_EQ(r.result, -3);
  EXPECT_EQ(r.num, 0);
  // ... and a six-joint arm is solved even when a seven-joint model was loaded before.
  const auto q = samples(0, 1, 5u)[0];
  p = params_for(q, 6, bt::pose_of(bt::oracle_tcp(tarsa.dh, q.data())), 1);
  ka_algo_arm_state_set(velto.h);
  EXPECT_EQ(ka_algo_inverse_kinematics_all(tarsa.h, p).result, 0);
}

TEST_F(BridgeKinematics, QuaternionNormAndReferenceLimitGuards) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  bt::Arm arm = bt::make_arm(bt::client_models()[0]);
  const auto q = samples(0, 1, 9u)[0];
  auto p = params_for(q, 6, bt::pose_of(bt::oracle_tcp(arm.dh, q.data())), 0);
  float out[7];
  const struct {
    float w;
    int want;
  } norms[] = {{1.0f, 0}, {0.99f, -2}, {0.995f, 1}, {1.0485f, 1}, {1.0489f, -2}, {NAN, -2}};
  for (const auto& n : norms) {
    auto t = p;
    t.q_pose.quaternion[0] = n.w;
    t.q_pose.quaternion[1] = t.q_pose.quaternion[2] = t.q_pose.quaternion[3] = 0;
    const int rc = ka_algo_inverse_kinematics(arm.h, out, t);
    // Accepted norms reach the solver (0 or 1 depending on the target); refused ones -2.
    if (n.want == -2) {
      EXPECT_EQ(rc, -2) << n.w;
      EXPECT_EQ(ka_algo_inverse_kinematics_all(arm.h, t).result, -2) << n.w;
    } else {
      EXPECT_NE(rc, -2) << n.w;
    }
    t.flag = 1;  // Euler angles: no norm check
    EXPECT_NE(ka_algo_inverse_kinematics(arm.h, out, t), -2) << n.w;
  }
  // A reference 0.001 degree beyond its maximum: -1 from both wrappers; on the limit: solved.
  p.flag = 1;
  float hi[7];
  ka_algo_arm_state_set(arm.h);
  ka_algo_get_joint_max_limit(hi);
  for (int j = 0; j < 6; ++j) {
    auto t = p;
    t.q_in[j] = hi[j] + 0.001f;
    EXPECT_EQ(ka_algo_inverse_kinematics(arm.h, out, t), -1) << j;
    EXPECT_EQ(ka_algo_inverse_kinematics_all(arm.h, t).result, -1) << j;
    t.q_in[j] = hi[j];
    EXPECT_NE(ka_algo_inverse_kinematics(arm.h, out, t), -1) << j;
  }
}

TEST_F(BridgeKinematics, JointChecksAtInsideAndBeyondTheirBounds) {
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);
  float hi[7], lo[7], v[7];
  ka_algo_get_joint_max_limit(hi);
  ka_algo_get_joint_min_limit(lo);
  ka_algo_get_joint_max_speed(v);
  for (int j = 0; j < 6; ++j) {
    float q[6] = {};
    q[j] = hi[j] - 0.01f;
    EXPECT_EQ(ka_algo_ikine_check_joint_position_limit(q), 0) << j;
    q[j] = hi[j] + 0.01f;
    EXPECT_EQ(ka_algo_ikine_check_joint_position_limit(q), j + 1) << j;
    q[j] = lo[j] - 0.01f;
    EXPECT_EQ(ka_algo_ikine_check_joint_position_limit(q), j + 1) << j;
    // Steps of 0.999 and 1.001 times what the speed limit allows in t.
    const float t = 0.01f;
    float a[6] = {}, b[6] = {};
    b[j] = v[j] * t * 0.999f;
    EXPECT_EQ(ka_algo_ikine_check_joint_velocity_limit(a, b, t), 0) << j;
    b[j] = -v[j] * t * 1.001f;
    EXPECT_EQ(ka_algo_ikine_check_joint_velocity_limit(a, b, t), j + 1) << j;
    // The per-period check: control period x speed limit x ratio.
    const float period = libalgo_get_control_loop_period();
    b[j] = v[j] * period * 0.5f * 0.999f;
    EXPECT_EQ(invoke_joint_overspeed_judgment(a, b, 0.5f), 0) << j;
    b[j] = v[j] * period * 0.5f * 1.001f;
    EXPECT_EQ(invoke_joint_overspeed_judgment(a, b, 0.5f), j + 1) << j;
  }
  // A missing joint vector is refused (it used to read as all zero, within the limits).
  const float a[6] = {};
  EXPECT_EQ(ka_algo_ikine_check_joint_position_limit(nullptr), 1);
  EXPECT_EQ(ka_algo_ikine_check_joint_velocity_limit(nullptr, a, 1), 1);
  EXPECT_EQ(ka_algo_ikine_check_joint_velocity_limit(a, nullptr, 1), 1);
  EXPECT_EQ(invoke_joint_overspeed_judgment(nullptr, a, 1), 1);
  EXPECT_EQ(invoke_joint_overspeed_judgment(a, nullptr, 1), 1);
  ASSERT_EQ(ka_algo_init_sys_data(1, 0), 0);  // seven joints: not for these checks
  const float z[7] = {};
  EXPECT_EQ(ka_algo_ikine_check_joint_position_limit(z), -1);
  EXPECT_EQ(ka_algo_ikine_check_joint_velocity_limit(z, z, 1), -1);
  EXPECT_EQ(ka_algo_kin_robot_singularity_analyse(z, nullptr), -4);
}

// The geometric test at its windows: a window of w degrees around a wrist angle of 0 flags
// w - 0.05 and passes w + 0.05; the shoulder distance matches the oracle's wrist centre.
TEST_F(BridgeKinematics, GeometricSingularityAtItsThresholds) {
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);  // Tarsa: joint 5 offset 0
  ka_algo_kin_set_singularity_thresholds(12, 8, 0.02f);
  float e, w, s;
  ka_algo_kin_get_singularity_thresholds(&e, &w, &s);
  EXPECT_NEAR(e, 12, 1e-4);
  EXPECT_NEAR(w, 8, 1e-4);
  EXPECT_FLOAT_EQ(s, 0.02f);
  float q[6] = {0, 10, 60, 0, 0, 0};  // elbow and shoulder well clear
  for (const auto& c : {std::pair{7.95f, -3},
                        {8.05f, 0},
                        {-7.95f, -3},
                        {-8.05f, 0},
                        {180.0f - 7.95f, -3},
                        {180.0f - 8.05f, 0}}) {
    q[4] = c.first;
    EXPECT_EQ(ka_algo_kin_robot_singularity_analyse(q, nullptr), c.second) << c.first;
  }
  q[4] = 30;
  float dist = -1;
  ASSERT_EQ(ka_algo_kin_robot_singularity_analyse(q, &dist), 0);
  // Oracle: the wrist centre (origin of frame 4, where the wrist axes meet) off axis 1.
  const kin_oracle::Dh dh = kin_oracle::dh_of(0, 0);
  double qr[7] = {};
  for (int j = 0; j < 6; ++j) qr[j] = double(q[j]) * bt::kDeg;
  const bt::Mat4 wc = kin_oracle::flange(dh, qr, false, 4);
  EXPECT_NEAR(dist, std::hypot(wc(0, 3), wc(1, 3)), 1e-4);
  // The shoulder window just above and just below that distance.
  ka_algo_kin_set_singularity_thresholds(12, 8, dist * 1.001f);
  EXPECT_EQ(ka_algo_kin_robot_singularity_analyse(q, nullptr), -1);
  ka_algo_kin_set_singularity_thresholds(12, 8, dist * 0.999f);
  EXPECT_EQ(ka_algo_kin_robot_singularity_analyse(q, nullptr), 0);
  ka_algo_kin_singularity_thresholds_init();
  ka_algo_kin_get_singularity_thresholds(&e, &w, &s);
  EXPECT_NEAR(e, 10, 1e-4);
  EXPECT_NEAR(w, 10, 1e-4);
  EXPECT_FLOAT_EQ(s, 0.05f);
}

// The universal test against the smallest singular value of the oracle's flange Jacobian.
TEST_F(BridgeKinematics, UniversalSingularityAtTheSmallestSingularValue) {
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);
  const kin_oracle::Dh dh = kin_oracle::dh_of(0, 0);
  for (const auto& qd : {std::array<float, 6>{10, 20, 30, 40, 50, 60},
                         std::array<float, 6>{10, 10, 60, 20, 4, 30}}) {
    double qr[7] = {};
    for (int j = 0; j < 6; ++j) qr[j] = double(qd[size_t(j)]) * bt::kDeg;
    const auto cols = kin_oracle::jacobian_base(dh, qr, bt::Mat4::identity());
    Eigen::Matrix<double, 6, 6> jac;
    for (int c = 0; c < 6; ++c)
      for (int r = 0; r < 6; ++r) jac(r, c) = cols[size_t(c)][size_t(r)];
    const double sigma = Eigen::JacobiSVD<Eigen::Matrix<double, 6, 6>>(jac).singularValues()(5);
    ASSERT_LT(sigma, 0.9);
    EXPECT_EQ(ka_algo_universal_singularity_analyse(qd.data(), float(sigma * 1.01)), -1);
    EXPECT_EQ(ka_algo_universal_singularity_analyse(qd.data(), float(sigma * 0.99)), 0);
    EXPECT_EQ(ka_algo_universal_singularity_analyse(qd.data(), -float(sigma * 1.01)), -1);
  }
  const float q[6] = {10, 20, 30, 40, 50, 60};
  EXPECT_EQ(ka_algo_universal_singularity_analyse(q, 5.0f), -1);  // counts as 1
}

// Velto: the arm angle of a configuration, and the inverse kinematics for that angle giving
// a configuration that reaches the same pose (oracle).
TEST_F(BridgeKinematics, VeltoArmAngleRoundTrip) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  const ClientModel& m = bt::client_models()[1];
  bt::Arm arm = bt::make_arm(m);
  ka_algo_arm_state_set(arm.h);
  int solved = 0;
  for (const auto& q : samples(1, 5, 31u)) {
    float qd[7];
    for (int j = 0; j < 7; ++j) qd[j] = float(q[size_t(j)] / bt::kDeg);
    float psi = 1e9f;
    ASSERT_EQ(ka_algo_calculate_arm_angle_from_config_velto(qd, &psi), 0);
    ASSERT_TRUE(std::isfinite(psi));
    const bt::Mat4 target = bt::oracle_tcp(arm.dh, q.data());
    auto p = params_for(q, 7, bt::pose_of(target), 1);
    float out[7] = {};
    const int rc = ka_algo_inverse_kinematics_velto_for_arm_angle(out, psi, p);
    if (rc != 0) continue;  // -2: outside a limit at that angle
    ++solved;
    double qs[8] = {};
    for (int j = 0; j < 7; ++j) qs[j] = double(out[j]) * bt::kDeg;
    const bt::Gap g = bt::gap(bt::oracle_tcp(arm.dh, qs), target);
    EXPECT_LT(g.pos, 1e-4);
    EXPECT_LT(g.rot, 1e-4);
  }
  EXPECT_GE(solved, 3);
  float psi = 5;
  EXPECT_EQ(ka_algo_calculate_arm_angle_from_config_velto(nullptr, &psi), -2);
  float qd[7] = {10, 20, 30, 40, 50, 60, 70};
  EXPECT_EQ(ka_algo_calculate_arm_angle_from_config_velto(qd, nullptr), -2);  // used to give 0
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);
  const float z[7] = {};
  EXPECT_EQ(ka_algo_calculate_arm_angle_from_config_velto(z, &psi), -1);
  EXPECT_EQ(psi, 5.0f);
  float out[7] = {-7};
  EXPECT_EQ(ka_algo_inverse_kinematics_velto_for_arm_angle(out, 0, {}), -3);
  EXPECT_EQ(out[0], -7.0f);
}

// The seven-joint search: the single-solution wrapper selects the whole range before each
// solve until the traversal mode is set once; the timed solve tracks near the reference.
TEST_F(BridgeKinematics, SevenJointSearchSelection) {
  ASSERT_EQ(ka_algo_init_sys_data(1, 0), 0);
  ASSERT_EQ(defaut_traversal_mode, 1);
  const kin_oracle::Dh dh = kin_oracle::dh_of(1, 0);
  const auto q = samples(1, 1, 11u)[0];
  ka_inverse_kinematics_params_t p =
      params_for(q, 7, bt::pose_of(kin_oracle::flange(dh, q.data())), 1);
  ikine_set_7dof_solver_search_strategy(1);
  float out[7];
  EXPECT_EQ(ka_algo_inverse_kinematics(nullptr, out, p), 0);
  EXPECT_EQ(ikine_get_7dof_solver_search_strategy(), 0);
  EXPECT_FLOAT_EQ(ikine_get_solution_range_velto(), 3.14f);
  invoke_inverse_kinematics_with_judgment_overspeed(p.q_in, &p.q_pose, out, 1);
  EXPECT_FLOAT_EQ(ikine_get_solution_range_velto(), 0.013f);

  ka_algo_set_redundant_parameter_traversal_mode(false);
  EXPECT_EQ(defaut_traversal_mode, 0);
  EXPECT_EQ(ikine_get_7dof_solver_search_strategy(), 1);
  EXPECT_FLOAT_EQ(ikine_get_solution_range_velto(), 0.013f);
  EXPECT_EQ(ka_algo_inverse_kinematics(nullptr, out, p), 0);
  EXPECT_EQ(ikine_get_7dof_solver_search_strategy(), 1);  // left as set
  ka_algo_set_redundant_parameter_traversal_mode(true);
  EXPECT_EQ(ikine_get_7dof_solver_search_strategy(), 0);
  EXPECT_FLOAT_EQ(ikine_get_solution_range_velto(), 3.14f);
  // Back to the process's start state for the other tests.
  defaut_traversal_mode = 1;
  ikine_set_7dof_solver_search_strategy(1);
}

TEST_F(BridgeKinematics, ForwardKinematicsForms) {
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);
  const pose_t zero{};
  const pose_t p = ka_algo_forward_kinematics(nullptr, nullptr);
  EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
  const float q[6] = {10, -20, 30, -40, 50, -60};
  double qr[7] = {};
  for (int j = 0; j < 6; ++j) qr[j] = double(q[j]) * bt::kDeg;
  const kin_oracle::Dh dh = kin_oracle::dh_of(0, 0);
  bt::Gap g = bt::gap(bt::mat_of(invoke_forward_kinematics_e(q)), kin_oracle::flange(dh, qr));
  EXPECT_LT(g.pos, 2e-5);
  EXPECT_LT(g.rot, 2e-5);
  // With no frames, the tool pose as a matrix is the flange.
  g = bt::gap(bt::mat_of(Forward_Kinematics_e(q)), kin_oracle::flange(dh, qr));
  EXPECT_LT(g.pos, 2e-5);
  EXPECT_LT(g.rot, 2e-5);
}

TEST_F(BridgeKinematics, TimedInverseKinematicsKeepsItsExtremes) {
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);
  const kin_oracle::Dh dh = kin_oracle::dh_of(0, 0);
  const auto q = samples(0, 1, 3u)[0];
  const pose_t target = bt::pose_of(kin_oracle::flange(dh, q.data()));
  float ref[6];
  for (int j = 0; j < 6; ++j) ref[j] = float(q[size_t(j)] / bt::kDeg);
  invoke_inverse_time_total_min = 10000.0;
  invoke_inverse_time_total_max = 0.0;
  float out[6] = {};
  // A reference equal to the solution: the step is nothing, so no overspeed.
  EXPECT_EQ(invoke_inverse_kinematics_with_judgment_overspeed(ref, &target, out, 1), 0);
  EXPECT_LT(invoke_inverse_time_total_min, 10000.0);  // the first call sets the minimum
  EXPECT_EQ(invoke_inverse_time_total_max, 0.0);      // ... and not the maximum
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(out[j], ref[j], 1e-2);
  // A reference a whole degree away exceeds one period's step.
  float far[6];
  for (int j = 0; j < 6; ++j) far[j] = ref[j] + 1.0f;
  EXPECT_GT(invoke_inverse_kinematics_with_judgment_overspeed(far, &target, out, 1), 0);
  // A call that cannot lower the minimum raises the maximum.
  invoke_inverse_time_total_min = -1.0;
  invoke_inverse_time_total_max = -1.0;
  EXPECT_EQ(invoke_inverse_kinematics_with_judgment_overspeed(ref, &target, out, 1), 0);
  EXPECT_EQ(invoke_inverse_time_total_min, -1.0);
  EXPECT_GE(invoke_inverse_time_total_max, 0.0);
  invoke_inverse_time_total_min = 10000.0;
  invoke_inverse_time_total_max = 0.0;
  timeval tv{};
  EXPECT_EQ(get_time_of_day(&tv), 0);
  EXPECT_GT(tv.tv_sec, 1700000000);
  EXPECT_EQ(get_time_of_day(nullptr), -1);
}

TEST_F(BridgeKinematics, EnvelopeAndSelfCollision) {
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);
  const tool_sphere_t s{0.05f, 0.01f, -0.02f, 0.1f};
  ka_algo_set_tool_envelope(2, s);
  tool_sphere_t back{};
  ka_algo_get_tool_envelope(2, &back);
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
  ka_algo_get_tool_envelope(2, nullptr);
  ka_algo_set_tool_envelope(2, tool_sphere_t{});

  float hi[7];
  ka_algo_get_joint_max_limit(hi);
  float q[6] = {0, 0, 0, 0, 30, 0};
  float qr[8] = {};
  for (int j = 0; j < 6; ++j) qr[j] = float(double(q[j]) * bt::kDeg);
  const bool clear = isCollision_self_tool(qr) >= 1e-5f;
  EXPECT_TRUE(clear);
  EXPECT_EQ(ka_algo_safety_robot_self_collision_detection(q), 0);
  q[1] = hi[1] + 0.01f;  // beyond a limit: a collision without any clearance computed
  EXPECT_EQ(ka_algo_safety_robot_self_collision_detection(q), 1);
  q[1] = NAN;  // not a number never passes as clear
  EXPECT_EQ(ka_algo_safety_robot_self_collision_detection(q), 1);
}

}  // namespace
