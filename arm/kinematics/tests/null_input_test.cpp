// Null and non-finite joint vectors: every forward kinematics front end and closed form gives
// its all-zero record, the Jacobians a zero matrix, the singularity tests "not regular";
// nothing reads through the null pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "ka_jacobian.h"
#include "ka_kinematics.h"
#include "support/kin_test_util.hpp"

namespace {

using kin_test::KinematicsTest;

template <class R>
bool all_zero(const R& r) {
  R zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

class NullInput : public KinematicsTest {};

TEST_F(NullInput, FrontEndsClosedFormsAndJacobians) {
  for (int code : {0, 1, 4, 5, 7}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
    EXPECT_TRUE(all_zero(forward_kinematics_e(nullptr)));
    EXPECT_TRUE(all_zero(forward_kinematics_world_to_flange(nullptr)));
    EXPECT_TRUE(all_zero(forward_kinematics_rotate_flange(nullptr)));
    EXPECT_TRUE(all_zero(forward_kinematics_rotate(nullptr)));
    EXPECT_TRUE(all_zero(forward_kinematics_pos(nullptr)));
    EXPECT_TRUE(all_zero(forward_kinematics_pos_calibration(nullptr)));
    EXPECT_TRUE(all_zero(forward_kinematics_for_unity(nullptr)));
    EXPECT_TRUE(all_zero(forward_kinematics(nullptr)));
    dh_value_t dh;
    libalgo_get_dh_value(&dh);
    EXPECT_TRUE(all_zero(forward_kinematics_double_arm(nullptr, 0, dh.param)));
    for (auto f : {forward_kinematics_tarsa, forward_kinematics_velto, forward_kinematics_quellb,
                   forward_kinematics_quellc, forward_kinematics_nimb, forward_kinematics_holl})
      EXPECT_TRUE(all_zero(f(nullptr, KA_FK_KIND_TRANSFORM, dh)));
    const int dof = libalgo_get_rbt_dof();
    for (auto j : {kin_calc_jacobe_Jn, kin_calc_jacobe_Jt, kin_calc_jacobe_J0}) {
      const matrix_more_t z = j(nullptr, "machine");
      EXPECT_EQ(z.rows, 6);
      EXPECT_EQ(z.cols, dof < 7 ? dof : 7);
      for (const auto& row : z.data)
        for (float v : row) EXPECT_EQ(v, 0.0f);
    }
    float dist = 1.0f;
    EXPECT_EQ(kin_robot_singularity_analyse(nullptr, "machine", &dist), KA_SINGULARITY_SHOULDER);
    EXPECT_TRUE(std::isnan(dist));
    EXPECT_EQ(kine_robot_universal_singularity_analyse(nullptr, nullptr), KA_SINGULARITY_ELBOW);
  }
}

// A joint that is not finite: the geometric test used to call such a vector regular (every
// comparison with NaN is false).
TEST_F(NullInput, NonFiniteJointsAreNotRegular) {
  for (int code : {0, 3, 5, 1}) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
      for (int j = 0; j < libalgo_get_rbt_dof(); ++j) {
        float q[8] = {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.0f};
        q[j] = bad;
        float dist = 1.0f;
        EXPECT_NE(kin_robot_singularity_analyse(q, "machine", &dist), KA_SINGULARITY_NONE)
            << code << " " << j;
        EXPECT_NE(kine_robot_universal_singularity_analyse(q, nullptr), KA_SINGULARITY_NONE)
            << code << " " << j;
      }
    }
  }
}

}  // namespace
