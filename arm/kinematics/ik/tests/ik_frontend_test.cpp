// Front end: the 7-joint settings, dispatch by model, the reference pull-back, the joint
// checks and the choice of one all-solutions row; and the small numeric utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "ik_test_support.hpp"

extern "C" int ik_c_header_select(const ikine_all_result_t* r);

namespace {

using namespace ik_test;

class FrontEnd : public testing::Test {
 protected:
  void SetUp() override { load_model(0); }
  void TearDown() override { libalgo_init(); }
};

TEST_F(FrontEnd, SevenJointSettingsKeepThePairConsistent) {
  EXPECT_EQ(ikine_get_7dof_solver_search_strategy(), 1);
  EXPECT_FLOAT_EQ(ikine_get_solution_range_velto(), 0.013f);
  ikine_set_7dof_solver_search_strategy(2);
  EXPECT_EQ(ikine_get_7dof_solver_search_strategy(), 2);
  EXPECT_FLOAT_EQ(ikine_get_solution_range_velto(), 3.14f);
  ikine_set_7dof_solver_search_strategy(1);
  EXPECT_FLOAT_EQ(ikine_get_solution_range_velto(), 0.013f);
  struct {
    float range;
    int strategy;
  } table[] = {
      {1.0f, 1}, {1.0001f, 0}, {0.5f, 1}, {6.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const auto& row : table) {
    ikine_set_solution_range_velto(row.range);
    EXPECT_EQ(ikine_get_7dof_solver_search_strategy(), row.strategy) << row.range;
    if (!std::isnan(row.range)) {
      EXPECT_EQ(ikine_get_solution_range_velto(), row.range);
    }
  }
  ikine_set_7dof_solver_search_strategy(1);
}

TEST_F(FrontEnd, ModelsWithoutSolverAnswerMinusFour) {
  const pose_t pose = to_pose(oracle_pose(0, std::array<double, 8>{0, 0.3, 0.4, 0, 0.5, 0}.data()));
  const float ref[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.0f};
  // Codes 1, 7 and 11 are the 7-joint arms (single solutions only), 9 is the lengthless
  // model, 2 is refused by the load (its code is still stored).
  for (int code : {1, 2, 7, 9, 11}) {
    libalgo_set_robot_and_sensor_type(code, 0);
    if (code == 2 || code == 9) {
      float out[8];
      std::memset(out, 0x5a, sizeof out);
      float before[8];
      std::memcpy(before, out, sizeof out);
      EXPECT_EQ(inverse_kinematics(ref, &pose, out, 0), -4) << code;
      EXPECT_EQ(std::memcmp(out, before, sizeof out), 0) << "q_out written for model " << code;
    }
    const ikine_all_result_t all = inverse_kinematics_all(ref, &pose, 0);
    EXPECT_EQ(all.count, -1) << code;
    EXPECT_EQ(all.flag, 0);
    const int dof = libalgo_get_rbt_dof();
    for (int j = 0; j < 8; ++j) EXPECT_EQ(all.q_ref[j], j < dof ? ref[j] : 0.0f) << code;
    for (const auto& row : all.q_solve)
      for (float v : row) EXPECT_EQ(v, 0.0f);
  }
}

// QuellC has a geometry of its own (d1, d2): the single answer and every all-solutions row reach
// the pose by the DH oracle, and the single answer is the configuration the pose was made from,
// which is also its reference.
TEST_F(FrontEnd, QuellCAnswersReachThePoseByTheOracle) {
  load_model(4);
  const std::array<double, 8> q{0.3, -0.4, 0.9, 0.5, 0.7, -0.6};
  const Mat4 target = oracle_pose(4, q.data());
  const pose_t pose = to_pose(target);
  const auto ref = to_float(q);
  float out[8] = {};
  ASSERT_EQ(inverse_kinematics(ref.data(), &pose, out, 0), 0);
  EXPECT_TRUE(on_target(pose_error(oracle_pose(4, out), target)));
  EXPECT_LT(joint_distance(out, q.data()), 1e-4);
  const ikine_all_result_t all = inverse_kinematics_all(ref.data(), &pose, 0);
  ASSERT_GT(all.count, 0);
  ASSERT_LE(all.count, static_cast<int>(std::size(all.q_solve)));
  bool has_q = false;
  for (int i = 0; i < all.count; ++i) {
    EXPECT_TRUE(on_target(pose_error(oracle_pose(4, all.q_solve[i]), target))) << "row " << i;
    has_q = has_q || joint_distance(all.q_solve[i], q.data()) < 1e-4;
  }
  EXPECT_TRUE(has_q) << "the configuration the pose was made from is among the rows";
}

TEST_F(FrontEnd, FlagSelectsEulerOrQuaternion) {
  const std::array<double, 8> q{0.2, 0.3, -0.5, 0.4, 0.6, 0.7};
  pose_t pose = to_pose(oracle_pose(0, q.data()));
  const matrix4_t by_quat = calc_Tbase2tool_from_Pose(&pose, 0);
  const matrix4_t by_euler = calc_Tbase2tool_from_Pose(&pose, 1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(by_quat.data[i][j], by_euler.data[i][j], 2e-6);
  pose_t spoiled = pose;
  spoiled.euler[0] += 1.0f;  // ignored with flag 0
  const matrix4_t still = calc_Tbase2tool_from_Pose(&spoiled, 0);
  EXPECT_EQ(std::memcmp(&still, &by_quat, sizeof still), 0);
  spoiled = pose;
  spoiled.quaternion[1] += 0.5f;  // ignored with flag 1
  const matrix4_t still_e = calc_Tbase2tool_from_Pose(&spoiled, 1);
  EXPECT_EQ(std::memcmp(&still_e, &by_euler, sizeof still_e), 0);
}

// The last joint's reference just beyond one turn is pulled back to 6.283185 (so its whole-
// turn count stays 0); beyond one turn plus 2 degrees it is left alone. Each answer reaches the
// pose by the DH oracle; a reference given just beyond the turn answers exactly as the pulled-back
// one does; near the pose's own last joint (6.2) the answer is the configuration itself.
TEST_F(FrontEnd, ReferenceJustBeyondOneTurnIsPulledBack) {
  const std::array<double, 8> q{0.2, 0.3, -0.5, 0.4, 0.6, 6.2};
  const Mat4 target = oracle_pose(0, q.data());
  const pose_t pose = to_pose(target);
  struct {
    float given, seen;
    bool own_configuration;
  } table[] = {{6.30f, 6.283185f, true},
               {-6.30f, -6.283185f, false},
               {6.32f, 6.32f, true},
               {6.2f, 6.2f, true}};
  for (const auto& row : table) {
    float ref[8] = {0.2f, 0.3f, -0.5f, 0.4f, 0.6f, row.given};
    float given[8] = {}, seen[8] = {};
    ASSERT_EQ(inverse_kinematics(ref, &pose, given, 0), 0) << row.given;
    EXPECT_TRUE(on_target(pose_error(oracle_pose(0, given), target))) << row.given;
    if (row.own_configuration) {
      EXPECT_LT(joint_distance(given, q.data()), 1e-4) << row.given;
    }
    ref[5] = row.seen;
    ASSERT_EQ(inverse_kinematics(ref, &pose, seen, 0), 0) << row.seen;
    EXPECT_EQ(std::memcmp(given, seen, 6 * sizeof(float)), 0) << row.given;
  }
}

TEST_F(FrontEnd, JointChecks) {
  float vmax[8] = {1, 1, 1, 1, 1, 1, 0, 0};
  libalgo_set_joint_vel_maxlim(vmax);
  libalgo_set_control_loop_period(0.01f);
  const float a[8] = {0, 0, 0, 0, 0, 0};
  const float b[8] = {0, 0, 0.005f, 0.02f, 0, 0};
  EXPECT_EQ(joint_overspeed_judgment(a, b, 1.0f), 4);
  EXPECT_EQ(joint_overspeed_judgment(a, b, 3.0f), 0);
  EXPECT_EQ(joint_overspeed_judgment(a, b, -1.0f), 3);  // negative ratio: any motion
  EXPECT_EQ(joint_overspeed_judgment(a, a, 0.0f), 0);
  EXPECT_EQ(ikine_check_joint_velocity_limit(a, b, 0.01f), 4);
  EXPECT_EQ(ikine_check_joint_velocity_limit(a, b, 0.05f), 0);
  EXPECT_EQ(ikine_check_joint_velocity_limit(a, a, -0.1f), 1);  // bound not clamped

  float hi[8], lo[8];
  libalgo_get_jointlim_max(hi);
  libalgo_get_jointlim_min(lo);
  float q[8] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ikine_check_joint_position_limit(q), 0);
  q[2] = hi[2] + 1e-4f;
  q[4] = lo[4] - 1e-4f;
  EXPECT_EQ(ikine_check_joint_position_limit(q), 3);
  // A joint that is not a finite number fails every check (it used to pass them all).
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    q[2] = bad;
    EXPECT_EQ(ikine_check_joint_position_limit(q), 3);
    float c[8] = {0, 0, 0, 0, 0, 0};
    c[1] = bad;
    EXPECT_EQ(joint_overspeed_judgment(a, c, 3.0f), 2);
    EXPECT_EQ(joint_overspeed_judgment(c, a, 3.0f), 2);
    EXPECT_EQ(ikine_check_joint_velocity_limit(a, c, 10.0f), 2);
  }
  // A missing vector is refused like a NaN one (joint 1 offends), never "within limits".
  EXPECT_EQ(ikine_check_joint_position_limit(nullptr), 1);
  EXPECT_EQ(joint_overspeed_judgment(nullptr, a, 3.0f), 1);
  EXPECT_EQ(joint_overspeed_judgment(a, nullptr, 3.0f), 1);
  EXPECT_EQ(ikine_check_joint_velocity_limit(nullptr, a, 10.0f), 1);
  EXPECT_EQ(ikine_check_joint_velocity_limit(a, nullptr, 10.0f), 1);
}

TEST_F(FrontEnd, CallableFromC) {
  ikine_all_result_t none;
  std::memset(&none, 0, sizeof none);
  EXPECT_EQ(ik_c_header_select(&none), -1);
}

TEST_F(FrontEnd, SelectionTakesTheCheapestInLimitRow) {
  ikine_all_result_t set;
  std::memset(&set, 0, sizeof set);
  const float w[8] = {1, 1, 1, 1, 1, 1};
  float hi[8];
  libalgo_get_jointlim_max(hi);
  set.count = 4;
  const float rows[4][6] = {{hi[0] + 0.01f, 0, 0, 0, 0, 0},  // cheapest, beyond joint 1's limit
                            {0.3f, 0, 0, 0, 0, 0},
                            {0, 0, 0, 0, 0, -0.3f},  // same cost as row 1: the first stays
                            {1.0f, 0, 0, 0, 0, 0}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j) set.q_solve[i][j] = rows[i][j];
  set.q_ref[0] = hi[0];
  EXPECT_EQ(ikine_select_ik_solve(w, &set), 3);  // nearest to a reference at the limit
  set.q_ref[0] = 0;
  EXPECT_EQ(ikine_select_ik_solve(w, &set), 1);
  set.count = 0;
  EXPECT_EQ(ikine_select_ik_solve(w, &set), -1);
  set.count = -1;
  EXPECT_EQ(ikine_select_ik_solve(w, &set), -1);
  set.count = 1;  // only the out-of-limit row
  EXPECT_EQ(ikine_select_ik_solve(w, &set), -1);
  set.count = 2;
  set.q_solve[1][0] = 1000.0f;  // cost 1000000 or more never wins
  EXPECT_EQ(ikine_select_ik_solve(w, &set), -1);
}

// ---- utilities --------------------------------------------------------------------------

TEST(Utilities, TransformProductsIgnoreTheBottomRow) {
  float a[16], b[16], c[16];
  double ad[16], bd[16], cd[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = float(0.1 * (i + 1));
    b[i] = float(0.05 * (16 - i));
    ad[i] = a[i];
    bd[i] = b[i];
  }
  for (int i = 12; i < 16; ++i) a[i] = b[i] = 99.0f;  // never read
  marr_m(a, b, c);
  marr_mD(ad, bd, cd);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) {
      double s = k == 3 ? ad[4 * r + 3] : 0.0;
      for (int m = 0; m < 3; ++m) s += ad[4 * r + m] * bd[4 * m + k];
      EXPECT_NEAR(c[4 * r + k], s, 1e-5);
      EXPECT_NEAR(cd[4 * r + k], s, 1e-12);
    }
  EXPECT_EQ(c[12], 0.0f);
  EXPECT_EQ(c[15], 1.0f);
  EXPECT_EQ(cd[14], 0.0);
}

TEST(Utilities, NearestTurnAndSmallestEntry) {
  struct {
    double lo, hi, ref, q, tol, q_after, result;
  } table[] = {{-6.3, 6.4, 6.2, 0.1, 0.0, 0.1 + 6.28318530717959, 0.1 + 6.28318530717959 - 6.2},
               {-6.3, 6.3, 6.2, 0.1, 0.0, 0.1, 6.1},  // 0.1 + 2 pi lies beyond hi
               {-6.3, 6.3, 6.2, 0.1, 0.09, 0.1 + 6.28318530717959,
                0.1 + 6.28318530717959 - 6.2},               // the tolerance admits it
               {1.0, 2.0, 0.0, 20.0, 0.1, 20.0, 1000000.0},  // no turn fits: unchanged
               {-20, 20, 12.0, -0.5, 0.0, -0.5 + 12.56637061435918, 0.0663706}};
  for (const auto& row : table) {
    double q = row.q;
    const double r = find_nearest_joint(row.lo, row.hi, &row.ref, &q, &row.tol);
    EXPECT_NEAR(q, row.q_after, 1e-9);
    EXPECT_NEAR(r, row.result, 1e-6);
  }
  const double v[3] = {3, 1, 1};
  EXPECT_EQ(find_min_index(v, 3), 1);
  EXPECT_EQ(find_min_index(v, 1), 0);
  EXPECT_EQ(find_min_index(v, 0), 0);
  EXPECT_DOUBLE_EQ(recalcu_q46(3.0, -3.0), 3.0 - 6.28318530717959);
  EXPECT_DOUBLE_EQ(recalcu_q46(-3.0, 3.0), -3.0 + 6.28318530717959);
  EXPECT_DOUBLE_EQ(recalcu_q46(0.5, 0.4), 0.5);
}

mat18_t transform(const Mat4& t) {
  mat18_t m;
  std::memset(&m, 0, sizeof m);
  m.rows = 4;
  m.cols = 4;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.data[i][j] = float(t(i, j));
  return m;
}

// Rotation of angle theta about the unit axis u, by Rodrigues' formula (independent of the
// library).
Mat4 axis_angle(const double u[3], double theta, double x = 0, double y = 0, double z = 0) {
  const double c = std::cos(theta), s = std::sin(theta), v = 1 - c;
  Mat4 t = Mat4::identity();
  t(0, 0) = c + u[0] * u[0] * v;
  t(0, 1) = u[0] * u[1] * v - u[2] * s;
  t(0, 2) = u[0] * u[2] * v + u[1] * s;
  t(1, 0) = u[1] * u[0] * v + u[2] * s;
  t(1, 1) = c + u[1] * u[1] * v;
  t(1, 2) = u[1] * u[2] * v - u[0] * s;
  t(2, 0) = u[2] * u[0] * v - u[1] * s;
  t(2, 1) = u[2] * u[1] * v + u[0] * s;
  t(2, 2) = c + u[2] * u[2] * v;
  t(0, 3) = x;
  t(1, 3) = y;
  t(2, 3) = z;
  return t;
}

TEST(Utilities, AngleAxisDifference) {
  const double r2 = 1.0 / std::sqrt(2.0), r3 = 1.0 / std::sqrt(3.0);
  const double axes[][3] = {{0, 0, 1}, {1, 0, 0}, {r2, r2, 0}, {r3, -r3, r3}, {-0.6, 0.0, 0.8}};
  const double angles[] = {0.0, 0.3, -1.2, 2.9, 3.1, 3.14, kPi - 1e-3, kPi};
  kin_oracle::Sampler rng(5);
  for (const auto& u : axes)
    for (double th : angles) {
      const Mat4 t1 = kin_oracle::frame_of(rng.frame());
      const Mat4 rot = axis_angle(u, th, 0.1, -0.2, 0.3);
      Mat4 t2 = rot * t1;
      for (int i = 0; i < 3; ++i) t2(i, 3) = t1(i, 3) + rot(i, 3);
      const mat18_t d = utils_angle_axis_diff(transform(t1), transform(t2));
      ASSERT_EQ(d.rows, 6);
      ASSERT_EQ(d.cols, 1);
      EXPECT_NEAR(d.data[0][0], 0.1, 1e-6);
      EXPECT_NEAR(d.data[1][0], -0.2, 1e-6);
      EXPECT_NEAR(d.data[2][0], 0.3, 1e-6);
      // At a half turn u and -u describe the same rotation.
      const double sense =
          (th == kPi && d.data[3][0] * u[0] + d.data[4][0] * u[1] + d.data[5][0] * u[2] < 0) ? -1
                                                                                             : 1;
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(d.data[3 + i][0], sense * th * u[i], 2e-3)
            << "axis " << u[0] << " " << u[1] << " " << u[2] << " angle " << th;
    }
  // Exact half turn about (1, 1, 0)/sqrt 2: the axis keeps its length and signs.
  Mat4 half = Mat4::identity();
  half(0, 0) = 0;
  half(0, 1) = 1;
  half(1, 0) = 1;
  half(1, 1) = 0;
  half(2, 2) = -1;
  const mat18_t h = utils_angle_axis_diff(transform(Mat4::identity()), transform(half));
  const float sign = h.data[3][0] < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(sign * h.data[3][0], kPi * r2, 1e-5);
  EXPECT_NEAR(sign * h.data[4][0], kPi * r2, 1e-5);
  EXPECT_NEAR(h.data[5][0], 0.0, 1e-6);
  // Half turn about z: (0, 0, pi).
  Mat4 hz = Mat4::identity();
  hz(0, 0) = -1;
  hz(1, 1) = -1;
  const mat18_t z = utils_angle_axis_diff(transform(Mat4::identity()), transform(hz));
  EXPECT_NEAR(z.data[3][0], 0.0, 1e-7);
  EXPECT_NEAR(z.data[4][0], 0.0, 1e-7);
  EXPECT_NEAR(z.data[5][0], kPi, 1e-6);
  // Equal transforms: six zeros.
  const Mat4 t = kin_oracle::frame_of(rng.frame());
  const mat18_t e = utils_angle_axis_diff(transform(t), transform(t));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(e.data[i][0], 0.0f, 1e-6);
}

TEST(Utilities, ZeroVector) {
  mat18_t v;
  std::memset(&v, 0, sizeof v);
  v.rows = 3;
  v.cols = 1;
  EXPECT_TRUE(utils_is_zero_vec(v));
  v.data[1][0] = 1e-6f;
  EXPECT_FALSE(utils_is_zero_vec(v));
  v.rows = 0;
  EXPECT_TRUE(utils_is_zero_vec(v));
}

}  // namespace
