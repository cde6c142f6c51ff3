// Joint-space planning on a model record and a plan of the test's own: joints synchronised to
// the same phases, limits, still and backward joints, and a blended joint corner that passes
// without a stop.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "plan.hpp"

namespace ka::plan {
namespace {

class JointSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
    p->point_number = 1;
    for (int s = 0; s < 3; ++s) p->speed_ratio[s] = p->acc_ratio[s] = 0.5f;
  }
  kin::Model m;
  std::unique_ptr<trajectory_plan_t> p = std::make_unique<trajectory_plan_t>();
  float period = 0.002f;

  struct Step {
    trajectory_plan_cmd_t cmd;
  };
  // Plans the current segment and runs it to its end.
  std::vector<trajectory_plan_cmd_t> run(const joint_segment_angles_t& a,
                                         int max_periods = 100000) {
    p->segment_started = 0;
    const joint_profiles_t prof = plan_joint_segment(m, *p, a);
    for (int j = 0; j < KA_PLAN_JOINTS; ++j) p->joint_profile[j] = prof.profile[j];
    p->segment_started = 1;
    std::vector<trajectory_plan_cmd_t> out;
    for (int n = 0; n < max_periods; ++n) {
      out.push_back(run_joint_segment(m, *p));
      ++p->segment_started;
      if (out.back().status == 1) break;
    }
    return out;
  }
  void check_limits(const std::vector<trajectory_plan_cmd_t>& c, const float* start, float ratio,
                    float acc_ratio) {
    for (int j = 0; j < 6; ++j) {
      float prev_q = start[j], prev_v = 0.0f;
      for (size_t n = 0; n < c.size(); ++n) {
        const float v = c[n].joint_vel[j];
        ASSERT_LE(std::fabs(v), m.param.joint[j].vel_max * ratio * (1 + 1e-5f) + 1e-6f)
            << j << " " << n;
        ASSERT_LE(std::fabs(v - prev_v),
                  m.param.joint[j].acc_max * acc_ratio * period * (1 + 1e-5f) + 2e-6f)
            << j << " " << n;
        ASSERT_NEAR(c[n].joint[j] - prev_q, 0.5f * (v + prev_v) * period,
                    m.param.joint[j].acc_max * period * period + 2e-6f)
            << j << " " << n;
        prev_q = c[n].joint[j];
        prev_v = v;
      }
    }
  }
};

TEST_F(JointSpace, JointsShareTheirPhasesAndArriveTogether) {
  p->segment_type[0] = KA_SEGMENT_JOINT;
  joint_segment_angles_t a{};
  a.target[0] = 1.0f;
  a.target[1] = 0.1f;
  a.start[2] = 0.5f;
  a.target[2] = -0.3f;  // backwards
  a.start[3] = a.target[3] = 0.2f;
  const auto c = run(a);
  ASSERT_EQ(c.back().status, 1);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(c.back().joint[j], a.target[j], 1e-6f) << j;
  for (int j : {1, 2}) {
    EXPECT_EQ(p->joint_profile[j].n_acc, p->joint_profile[0].n_acc);
    EXPECT_EQ(p->joint_profile[j].n_cruise, p->joint_profile[0].n_cruise);
    EXPECT_EQ(p->joint_profile[j].n_total, p->joint_profile[0].n_total);
  }
  // Same phases: the joints move in proportion, a straight line in joint space.
  for (const auto& x : c) {
    ASSERT_NEAR(x.joint[1], 0.1f * x.joint[0], 2e-4f);
    ASSERT_NEAR(x.joint[2] - 0.5f, -0.8f * x.joint[0], 2e-4f);
    ASSERT_GE(x.joint[2], -0.3f - 1e-6f);  // from above, never past the target
    ASSERT_EQ(x.joint[3], 0.2f);
  }
  check_limits(c, a.start, 0.5f, 0.5f);
}

TEST_F(JointSpace, ASegmentEndingAtSpeedEndsInItsLastPeriodWithoutAHalt) {
  // Into a transition the junction velocity is not 0: the last period must carry it, not an
  // extra period at rest.
  p->segment_type[0] = KA_SEGMENT_JOINT;
  p->qd_end[1][0] = 0.3f;
  joint_segment_angles_t a{};
  a.start[0] = 1.2f;  // float steps of 1.2e-7 rad here
  a.target[0] = 2.0f;
  const auto c = run(a);
  ASSERT_EQ(static_cast<int32_t>(c.size()), p->joint_profile[0].n_total);
  EXPECT_EQ(c.back().status, 1);
  EXPECT_EQ(c.back().joint[0], 2.0f);
  EXPECT_NEAR(c.back().joint_vel[0], p->qd_end[1][0], 1e-3f);
  for (size_t n = 1; n < c.size(); ++n) ASSERT_GT(c[n].joint[0], c[n - 1].joint[0]) << n;
}

TEST_F(JointSpace, NoJointMovesAndZeroRatio) {
  p->segment_type[0] = KA_SEGMENT_JOINT;
  joint_segment_angles_t a{};
  a.start[0] = 0.3f;
  a.target[0] = 0.30005f;
  auto c = run(a);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].status, 1);
  EXPECT_EQ(c[0].joint[0], 0.30005f);
  // A share of 0 means no motion: the commands hold the start.
  p->speed_ratio[0] = 0.0f;
  a.target[0] = 1.0f;
  p->segment_started = 0;
  const joint_profiles_t prof = plan_joint_segment(m, *p, a);
  EXPECT_EQ(prof.profile[0].n_total, 0);
}

TEST_F(JointSpace, ABlendedCornerPassesWithoutStopping) {
  p->segment_type[0] = KA_SEGMENT_JOINT_BLEND;
  p->segment_type[1] = KA_SEGMENT_JOINT;
  joint_segment_angles_t first{}, second{};
  first.target[0] = 0.6f;
  first.target[1] = 0.3f;
  second.start[0] = 0.6f;
  second.start[1] = 0.3f;
  second.target[0] = 0.6f;
  second.target[1] = 0.9f;  // a right-angle corner in joint space
  p->segment_started = 0;
  joint_profiles_t prof = plan_joint_segment(m, *p, first);
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) p->joint_profile[j] = prof.profile[j];
  p->segment_started = 1;  // the current one runs: plan the following one
  prof = plan_joint_segment(m, *p, second);
  for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
    p->joint_profile_next[j] = prof.profile[j];
    p->joint_end_next[j] = second.start[j];
  }
  p->blend_start_cycle =
      static_cast<int32_t>(0.7f * static_cast<float>(p->joint_profile[0].n_total));
  std::vector<trajectory_plan_cmd_t> c;
  size_t corner = 0;
  const size_t blend_start = static_cast<size_t>(p->blend_start_cycle);
  for (int n = 0; n < 100000; ++n) {
    c.push_back(run_joint_segment(m, *p));
    ++p->segment_started;
    if (c.back().status == 1) {
      if (p->point_number == 2) break;
      corner = c.size() - 1;
      // The planner moves on; the following segment keeps the profiles carried over.
      p->point_number = 2;
      p->segment_started = 1;
      ASSERT_GT(p->segment_cycle, 0);
    }
  }
  ASSERT_EQ(p->point_number, 2);
  EXPECT_NEAR(c.back().joint[0], 0.6f, 1e-6f);
  EXPECT_NEAR(c.back().joint[1], 0.9f, 1e-6f);
  // Never at rest around the corner, and smooth everywhere (two overlapping profiles at most
  // double the acceleration of one).
  ASSERT_GT(corner, blend_start);
  const float start[8] = {};
  float prev_q[2] = {0, 0}, prev_v[2] = {0, 0};
  for (size_t n = 0; n + 1 < c.size(); ++n) {
    const float speed = std::hypot(c[n].joint_vel[0], c[n].joint_vel[1]);
    if (n >= blend_start && n <= corner + 10) {
      ASSERT_GT(speed, 0.05f) << n;
    }
    for (int j = 0; j < 2; ++j) {
      const float v = c[n].joint_vel[j];
      ASSERT_LE(std::fabs(v - prev_v[j]), 2.0f * m.param.joint[j].acc_max * 0.5f * period + 2e-6f)
          << n;
      ASSERT_NEAR(c[n].joint[j] - prev_q[j], 0.5f * (v + prev_v[j]) * period, 1e-5f) << n;
      prev_q[j] = c[n].joint[j];
      prev_v[j] = v;
    }
  }
  (void)start;
}

}  // namespace
}  // namespace ka::plan
