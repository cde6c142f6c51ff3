// Orocos KDL as the second oracle: flange transforms and the base-frame Jacobian on the same
// chains.
#include <gtest/gtest.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "support/dh_oracle.hpp"
#include "support/kdl_chain.hpp"
#include "support/kin_test_util.hpp"

namespace {

using namespace kin_test;

class KdlPerModel : public KinematicsTest, public ::testing::WithParamInterface<int> {};

TEST_P(KdlPerModel, FlangeAndBaseJacobianAgreeWithKdl) {
  const int code = GetParam();
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
  const kin_oracle::Dh dh = kin_oracle::dh_of(code);
  const KDL::Chain chain = kin_oracle::kdl_chain(dh);
  KDL::ChainFkSolverPos_recursive fk(chain);
  KDL::ChainJntToJacSolver jac_solver(chain);
  kin_oracle::Sampler s(7000u + static_cast<unsigned>(code));
  for (int n = 0; n < 200; ++n) {
    const Joints q = joints(s.joints(code));
    // Closed form (with the QuellC half turn) and generic chain (without).
    for (const bool closed : {true, false}) {
      KDL::Frame f;
      ASSERT_GE(fk.JntToCart(kin_oracle::kdl_joints(dh, q.d.data(), closed && code == 4), f), 0);
      const matrix4_t got = closed ? forward_kinematics_e(q.f.data())
                                   : kin_universal_kinematics_Tn(q.f.data(), "machine", "T0n");
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.data[i][j], f.M(i, j), 2e-6) << n;
        EXPECT_NEAR(got.data[i][3], f.p(i), 2e-6) << n;
      }
    }
    // KDL's Jacobian is in the base frame, reference point at the flange; ours in the flange
    // frame: J_base = [R 0; 0 R] Jn.
    KDL::Frame f;
    fk.JntToCart(kin_oracle::kdl_joints(dh, q.d.data()), f);
    KDL::Jacobian jb(static_cast<unsigned>(dh.dof));
    ASSERT_GE(jac_solver.JntToJac(kin_oracle::kdl_joints(dh, q.d.data()), jb), 0);
    const matrix_more_t jn = kin_calc_jacobe_Jn(q.f.data(), "machine");
    ASSERT_EQ(jn.cols, dh.dof);
    for (int c = 0; c < dh.dof; ++c)
      for (int block = 0; block < 6; block += 3)
        for (int i = 0; i < 3; ++i) {
          double v = 0;
          for (int k = 0; k < 3; ++k) v += f.M(i, k) * jn.data[block + k][c];
          EXPECT_NEAR(v, jb(static_cast<unsigned>(block + i), static_cast<unsigned>(c)), 3e-6) << n;
        }
  }
}

INSTANTIATE_TEST_SUITE_P(AllModels, KdlPerModel, ::testing::ValuesIn(kin_oracle::arm_codes()),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "model" + std::to_string(i.param);
                         });

}  // namespace
