// Tool envelope, capsule and extreme-point models and the self-collision clearance, against the
// independent arm oracle (oracle_arm.hpp) and small fixtures built from tool spheres.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "geometry.hpp"
#include "ka_model.hpp"
#include "ka_robot_param.h"
#include "ka_safety.h"
#include "oracle_arm.hpp"
#include "test_support.hpp"

namespace {

using oracle::Sphere;

using namespace safety_test;

int joints_of(int code) {
  return tables::family_of(code).joints;
}

struct Pose {
  std::array<float, 8> q{};
  std::array<double, 8> qd{};
};

Pose random_pose(std::mt19937& rng, int joints, double range = 2.0) {
  std::uniform_real_distribution<double> u(-range, range);
  Pose p;
  for (int j = 0; j < joints; ++j) {
    p.q[static_cast<std::size_t>(j)] = static_cast<float>(u(rng));
    p.qd[static_cast<std::size_t>(j)] = p.q[static_cast<std::size_t>(j)];
  }
  return p;
}

void expect_point(const point3_t& got, const oracle::P& want, double tol, const char* what) {
  EXPECT_NEAR(got.x, static_cast<double>(want.x), tol) << what;
  EXPECT_NEAR(got.y, static_cast<double>(want.y), tol) << what;
  EXPECT_NEAR(got.z, static_cast<double>(want.z), tol) << what;
}

// ---- envelope -------------------------------------------------------------------------------

// The tool segments made from the working table reveal which spheres it holds and in which
// order: three spheres in a row up the flange axis, radii 0.01, 0.02, 0.04.
TEST(ToolEnvelope, WorkingTableIsCompactedInIndexOrder) {
  load(0);
  const tool_sphere_t s0{0.01f, 0, 0, 0.2f}, s1{0.02f, 0, 0, 0.4f}, s2{0.04f, 0, 0, 0.6f};
  const tool_sphere_t none{0, 0, 0, 0};
  const float q[6] = {0, 0, 0, 0, 0, 0};
  libalgo_set_tool_envelope(0, &s0);
  libalgo_set_tool_envelope(1, &s1);
  libalgo_set_tool_envelope(2, &s2);
  ASSERT_EQ(update_ToolSpheresModel(), 3);
  tool_segment_info_t t = calc_all_end_points_Tarsa(q, 3);
  ASSERT_EQ(t.n_tool_segments, 3);
  EXPECT_FLOAT_EQ(t.tool_segment_radius[1], 0.015f);
  // Sphere 1 cleared: spheres 0 and 2 are used, in that order (not the cleared sphere 1).
  libalgo_set_tool_envelope(1, &none);
  ASSERT_EQ(update_ToolSpheresModel(), 2);
  t = calc_all_end_points_Tarsa(q, 2);
  ASSERT_EQ(t.n_tool_segments, 2);
  EXPECT_FLOAT_EQ(t.tool_segment_radius[0], 0.02f);
  EXPECT_FLOAT_EQ(t.tool_segment_radius[1], 0.025f);
  // Only slots 2 and 4 set: both are used.
  set_envelope({});
  libalgo_set_tool_envelope(2, &s0);
  libalgo_set_tool_envelope(4, &s2);
  ASSERT_EQ(update_ToolSpheresModel(), 2);
  t = calc_all_end_points_Tarsa(q, 2);
  ASSERT_EQ(t.n_tool_segments, 2);
  EXPECT_FLOAT_EQ(t.tool_segment_radius[1], 0.025f);
}

TEST(ToolEnvelope, RadiusRulesAndBadArguments) {
  load(0);
  const tool_sphere_t tiny{1e-7f, 0, 0, 0.2f}, negative{-0.02f, 0, 0, 0.2f};
  libalgo_set_tool_envelope(0, &tiny);
  EXPECT_EQ(update_ToolSpheresModel(), 0);
  libalgo_set_tool_envelope(0, &negative);
  EXPECT_EQ(update_ToolSpheresModel(), 1);
  tool_sphere_t back{};
  libalgo_get_tool_envelope(0, &back);
  EXPECT_EQ(back.radius, -0.02f);  // returned as set
  // The working sphere counts with radius 0.02: the flange segment has (0.02 + 0.03) / 2.
  const float q[6] = {0, 0, 0, 0, 0, 0};
  const tool_segment_info_t t = calc_all_end_points_Tarsa(q, 1);
  ASSERT_EQ(t.n_tool_segments, 1);
  EXPECT_FLOAT_EQ(t.tool_segment_radius[0], 0.025f);
  // Out-of-range indices and null records are ignored; nothing is written.
  const tool_sphere_t big{0.5f, 1, 1, 1};
  libalgo_set_tool_envelope(5, &big);
  libalgo_set_tool_envelope(-1, &big);
  libalgo_set_tool_envelope(1, nullptr);
  tool_sphere_t out{7, 7, 7, 7};
  libalgo_get_tool_envelope(5, &out);
  libalgo_get_tool_envelope(-3, &out);
  EXPECT_EQ(out.radius, 7.0f);
  libalgo_get_tool_envelope(0, nullptr);
  EXPECT_EQ(update_ToolSpheresModel(), 1);
}

// ---- capsule and extreme-point models ---------------------------------------------------------

TEST(CapsuleModel, EveryPartMatchesTheIndependentChain) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> tilt(-1.0, 1.0);
  for (int code : kArmCodes) {
    ka::kin::Model m;
    ASSERT_EQ(ka::kin::load_model(m, code, 0), 0);
    const ka::safety::Family* fam = ka::safety::family_for_code(code);
    ASSERT_NE(fam, nullptr);
    for (int i = 0; i < 20; ++i) {
      const double install[3] = {tilt(rng), tilt(rng), tilt(rng)};
      const float ia[3] = {static_cast<float>(install[0]), static_cast<float>(install[1]),
                           static_cast<float>(install[2])};
      ka::kin::set_install_angle(m, ia);
      const double ind[3] = {ia[0], ia[1], ia[2]};
      const Pose p = random_pose(rng, joints_of(code));
      const std::vector<Sphere> tool = random_tool(rng, 1 + i % 5);
      std::vector<tool_sphere_t> ts;
      for (const Sphere& s : tool)
        ts.push_back({static_cast<float>(s.r), static_cast<float>(s.x), static_cast<float>(s.y),
                      static_cast<float>(s.z)});
      ka::safety::CapsuleModel cm;
      ka::safety::capsule_model(*fam, m, p.q.data(), {ts.data(), static_cast<int>(ts.size())}, cm);
      ka::safety::ExtremeModel em;
      ka::safety::extreme_points(*fam, m, p.q.data(), {ts.data(), static_cast<int>(ts.size())}, em);
      const oracle::Parts want = oracle::arm_parts(code, p.qd.data(), ind, tool);
      SCOPED_TRACE("code " + std::to_string(code) + " case " + std::to_string(i));
      const double tol = 3e-6;
      for (int k = 0; k < 4; ++k) {
        expect_point(cm.ja[k], want.joint[static_cast<std::size_t>(k)][0], tol, "joint A");
        expect_point(cm.jb[k], want.joint[static_cast<std::size_t>(k)][1], tol, "joint B");
      }
      ASSERT_EQ(static_cast<std::size_t>(fam->links), want.link.size());
      for (std::size_t l = 0; l < want.link.size(); ++l) {
        expect_point(cm.la[l], want.link[l][0], tol, "link A");
        expect_point(cm.lb[l], want.link[l][1], tol, "link B");
      }
      for (std::size_t t = 0; t < tool.size(); ++t) {
        expect_point(cm.centre[t], want.centre[t], tol, "sphere");
        expect_point(em.centre[t], want.centre[t], tol, "sphere (extreme points)");
      }
      ASSERT_EQ(static_cast<std::size_t>(cm.segments.n_tool_segments), want.segment.size());
      for (std::size_t s = 0; s < want.segment.size(); ++s) {
        expect_point(cm.la[want.link.size() + s], want.segment[s][0], tol, "segment A");
        expect_point(cm.lb[want.link.size() + s], want.segment[s][1], tol, "segment B");
        EXPECT_NEAR(cm.segments.tool_segment_radius[s], want.segment_radius[s], 1e-7);
      }
      for (int s = cm.segments.n_tool_segments; s < 5; ++s)
        EXPECT_EQ(cm.segments.tool_segment_radius[s], 0.0f);
      for (int k = 0; k < 3; ++k) {
        expect_point(em.lo[k], want.extreme[static_cast<std::size_t>(k)][0], tol, "extreme lo");
        expect_point(em.hi[k], want.extreme[static_cast<std::size_t>(k)][1], tol, "extreme hi");
      }
    }
  }
}

// The tool chain rules, on Tarsa at the zero pose with spheres up the flange axis.
TEST(CapsuleModel, ToolSegmentRules) {
  struct Row {
    const char* what;
    std::vector<Sphere> spheres;
    std::vector<float> radii;
  };
  const std::vector<Row> rows = {
      {"no sphere", {}, {}},
      {"0.05 from the flange, r 0.03: no flange segment", {{0.03, 0, 0, 0.05}}, {}},
      {"0.1 from the flange, r 0.03", {{0.03, 0, 0, 0.1}}, {0.03f}},
      {"touching spheres get no segment", {{0.02, 0, 0, 0.02}, {0.02, 0, 0, 0.05}}, {}},
      {"0.05 apart: radius 0.02, taking index 0",
       {{0.02, 0, 0, 0.02}, {0.02, 0, 0, 0.07}},
       {0.02f}},
      {"five in a row, each clear",
       {{0.01, 0, 0, 0.1},
        {0.01, 0, 0, 0.2},
        {0.01, 0, 0, 0.3},
        {0.01, 0, 0, 0.4},
        {0.01, 0, 0, 0.5}},
       {0.02f, 0.01f, 0.01f, 0.01f, 0.01f}},
  };
  load(0);
  const float q[6] = {0, 0, 0, 0, 0, 0};
  for (const Row& r : rows) {
    set_envelope(r.spheres);
    const int n = update_ToolSpheresModel();
    const tool_segment_info_t t = calc_all_end_points_Tarsa(q, n);
    ASSERT_EQ(t.n_tool_segments, static_cast<int>(r.radii.size())) << r.what;
    for (std::size_t s = 0; s < r.radii.size(); ++s)
      EXPECT_FLOAT_EQ(t.tool_segment_radius[s], r.radii[s]) << r.what;
  }
  set_envelope({});
  const tool_segment_info_t none = calc_all_end_points_Tarsa(q, -3);
  EXPECT_EQ(none.n_tool_segments, 0);
}

// ---- self-collision ----------------------------------------------------------------------------

TEST(SelfCollision, EqualsTheListedPairsOverTheIndependentModel) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> tilt(-0.8, 0.8);
  int clear = 0, touching = 0;
  for (int code : kArmCodes) {
    for (int i = 0; i < 60; ++i) {
      const double install[3] = {tilt(rng), tilt(rng), tilt(rng)};
      load(code, install);
      float ia[3];
      libalgo_get_robot_install_angle(ia);
      const double ind[3] = {ia[0], ia[1], ia[2]};
      const Pose p = random_pose(rng, joints_of(code), 2.2);
      const std::vector<Sphere> tool = random_tool(rng, i % 6);
      set_envelope(tool);
      const float got = isCollision_self_tool(p.q.data());
      const oracle::Parts parts = oracle::arm_parts(code, p.qd.data(), ind, tool);
      const double want = oracle::self_clearance(code, parts, tool);
      SCOPED_TRACE("code " + std::to_string(code) + " case " + std::to_string(i));
      if (want > 1e-5) {
        EXPECT_NEAR(got, want, 5e-6);
        ++clear;
      } else if (want < -1e-5) {
        EXPECT_LE(got, 0.0f);  // the scan stops at the first touching pair
        ++touching;
      }
      EXPECT_LE(got, 1.0f);
    }
  }
  EXPECT_GT(clear, 100);
  EXPECT_GT(touching, 50);
}

TEST(SelfCollision, InvariantUnderJointOneAndTheInstallation) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> turn(-3.0, 3.0), tilt(-1.2, 1.2);
  for (int code : kArmCodes) {
    for (int i = 0; i < 10; ++i) {
      load(code);
      set_envelope(random_tool(rng, 3));
      Pose p = random_pose(rng, joints_of(code), 1.5);
      const float base = isCollision_self_tool(p.q.data());
      p.q[0] = static_cast<float>(turn(rng));
      EXPECT_NEAR(isCollision_self_tool(p.q.data()), base, 1e-5) << code;
      const double install[3] = {tilt(rng), tilt(rng), tilt(rng)};
      tool_sphere_t saved[5];
      for (int k = 0; k < 5; ++k) libalgo_get_tool_envelope(k, &saved[k]);
      load(code, install);
      for (int k = 0; k < 5; ++k) libalgo_set_tool_envelope(k, &saved[k]);
      EXPECT_NEAR(isCollision_self_tool(p.q.data()), base, 1e-5) << code;
    }
  }
}

// Sphere placed in the base: every family sees it (every link is tested against every sphere).
// The zero pose without a tool is clear.
TEST(SelfCollision, KnownClearAndCollidingPoses) {
  for (int code : kArmCodes) {
    load(code);
    const float zero[8] = {};
    const float c = isCollision_self_tool(zero);
    EXPECT_GT(c, 0.0f) << code;
    EXPECT_LE(c, 1.0f) << code;
    // A sphere of radius 0.02 at (0.01, 0, 0.06) of the base: put it in the flange frame.
    const double qd[8] = {};
    const kin_oracle::Mat4 fl = kin_oracle::flange(kin_oracle::dh_of(code), qd);
    const kin_oracle::Mat4 inv = kin_oracle::rigid_inverse(fl);
    const double bx = 0.01, by = 0, bz = 0.06;
    const Sphere s{0.02, inv(0, 0) * bx + inv(0, 1) * by + inv(0, 2) * bz + inv(0, 3),
                   inv(1, 0) * bx + inv(1, 1) * by + inv(1, 2) * bz + inv(1, 3),
                   inv(2, 0) * bx + inv(2, 1) * by + inv(2, 2) * bz + inv(2, 3)};
    set_envelope({s});
    EXPECT_LE(isCollision_self_tool(zero), 0.0f) << code;
  }
}

// A small sphere just beyond the flange overlaps joint capsule 3 (which ends at the flange) and
// no other part. As sphere 0 it is a neighbour of joint capsule 3 in the pair list, so the arm
// stays clear; as sphere 1 it is tested against it and touches. Sphere 0 then sits far out on
// the flange axis, and its flange segment runs through link 3, a pair that is not tested on the
// four-link families.
TEST(SelfCollision, ExcludedAndTestedPairsThroughToolSpheres) {
  for (int code : kArmCodes) {
    load(code);
    const float zero[8] = {};
    set_envelope({{0.005, 0, 0, 0.02}});
    EXPECT_GT(isCollision_self_tool(zero), 0.0f) << code;
    set_envelope({{0.01, 0, 0, 0.3}, {0.005, 0, 0, 0.02}});
    EXPECT_LE(isCollision_self_tool(zero), 0.0f) << code;
    if (tables::family_of(code).link.size() == 4) {
      set_envelope({{0.01, 0, 0, 0.3}});
      EXPECT_GT(isCollision_self_tool(zero), 0.0f) << code;
    }
  }
}

TEST(SelfCollision, ModelsWithoutGeometryAndBadJoints) {
  const float nan_q[8] = {0, NAN, 0, 0, 0, 0, 0, 0};
  const float inf_q[8] = {0, 0, 0, 0, 0, 0, INFINITY, 0};
  for (int code : {4, 9}) {
    load(code);
    EXPECT_EQ(isCollision_self_tool(nan_q), 1.0f) << code;
  }
  // Model code 2 is refused by the store; whatever code it keeps, nothing is measured.
  libalgo_set_robot_and_sensor_type(2, 0);
  EXPECT_EQ(isCollision_self_tool(nan_q), 1.0f);
  for (int code : kArmCodes) {
    load(code);
    // A non-finite or missing joint vector counts as a collision, never as clear.
    EXPECT_EQ(isCollision_self_tool(nan_q), 0.0f) << code;
    EXPECT_EQ(isCollision_self_tool(nullptr), 0.0f) << code;
    if (joints_of(code) == 7) {
      EXPECT_EQ(isCollision_self_tool(inf_q), 0.0f) << code;
    }
  }
  load(0);
  EXPECT_EQ(isCollision_self_tool_Tarsa(nan_q, 0), 0.0f);
  EXPECT_EQ(calc_all_end_points_Tarsa(nan_q, 0).n_tool_segments, 0);
}

// Members called directly use their family's geometry with the store's DH; the Nimbo member
// picks the Nimbu geometry for model code 6.
TEST(SelfCollision, MembersAndTheNimboMember) {
  std::mt19937 rng(41);
  for (int code : {5, 6, 8}) {
    load(code);
    for (int i = 0; i < 20; ++i) {
      const Pose p = random_pose(rng, 6, 2.0);
      const std::vector<Sphere> tool = random_tool(rng, 2);
      set_envelope(tool);
      const int n = update_ToolSpheresModel();
      const float member = isCollision_self_tool_Nimbo(p.q.data(), n);
      EXPECT_EQ(member, isCollision_self_tool(p.q.data())) << code;
      const double zero[3] = {0, 0, 0};
      const double want =
          oracle::self_clearance(code, oracle::arm_parts(code, p.qd.data(), zero, tool), tool);
      if (want > 1e-5) {
        EXPECT_NEAR(member, want, 5e-6) << code;
      }
    }
  }
  load(0);
  const float zero[8] = {};
  EXPECT_EQ(isCollision_self_tool_Tarsa(zero, 0), isCollision_self_tool(zero));
}

// Two arms of different models computed at once on two threads, each on its own model record,
// give what they give alone.
TEST(SelfCollision, TwoModelsOnTwoThreads) {
  auto run = [](int code, std::vector<float>& out) {
    ka::kin::Model m;
    ka::kin::load_model(m, code, 0);
    const ka::safety::Family* fam = ka::safety::family_for_code(code);
    const tool_sphere_t tool[2] = {{0.03f, 0, 0, 0.1f}, {0.02f, 0.02f, 0, 0.2f}};
    std::mt19937 rng(static_cast<unsigned>(code));
    for (int i = 0; i < 400; ++i) {
      const Pose p = random_pose(rng, fam->joints);
      ka::safety::CapsuleModel cm;
      ka::safety::capsule_model(*fam, m, p.q.data(), {tool, 2}, cm);
      out.push_back(ka::safety::self_clearance(*fam, cm, {tool, 2}));
    }
  };
  std::vector<float> a1, b1, a2, b2;
  run(0, a1);
  run(7, b1);
  std::thread ta([&] { run(0, a2); });
  std::thread tb([&] { run(7, b2); });
  ta.join();
  tb.join();
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1, b2);
}

}  // namespace
