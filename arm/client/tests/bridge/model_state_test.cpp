// The bridge's model state: code mapping, the unit conversions both ways, what an arm's load
// carries into the library, and the bridge's own guards (unknown arms, refused models, two
// threads on two arms).
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "bridge_support.h"

using namespace kt;
using bt::ClientModel;

namespace {

class BridgeModel : public ::testing::Test {
 protected:
  void TearDown() override {
    ka_algo_init_sys_data(0, 0);
    ka_algo_kin_singularity_thresholds_init();
  }
};

// The library's codes for a refused pair stay stored; the model is reset (no joints).
TEST_F(BridgeModel, RefusedPairsLeaveTheLibraryWithoutJoints) {
  const struct { int model, force; } refused[] = {{2, 0}, {6, 1}, {6, 2}, {7, 3}};
  for (const auto& c : refused) {
    EXPECT_EQ(ka_algo_init_sys_data(c.model, c.force), -1) << c.model << "/" << c.force;
    EXPECT_EQ(libalgo_get_rbt_dof(), 0);
  }
  EXPECT_EQ(ka_algo_init_sys_data(7, 0), 0);
  EXPECT_EQ(libalgo_get_rbt_dof(), 7);
}

// Each quantity set in client units, read back by the library in its units (the expected
// values computed here from degrees), then by the bridge's getter in client units.
TEST_F(BridgeModel, UnitsRoundTripThroughTheLibrary) {
  ASSERT_EQ(ka_algo_init_sys_data(1, 0), 0);  // seven joints: the whole client array
  const float deg[7] = {-170.5f, 12.25f, 0.0f, 90.0f, -45.0f, 359.0f, 1e-3f};
  const struct {
    const char* name;
    void (*set)(const float*);
    void (*get)(float*);
    void (*lib)(float*);
    double to_lib;  // library value per client unit
  } rows[] = {
      {"max pos", ka_algo_set_joint_max_limit, ka_algo_get_joint_max_limit,
       libalgo_get_jointlim_max, M_PI / 180},
      {"min pos", ka_algo_set_joint_min_limit, ka_algo_get_joint_min_limit,
       libalgo_get_jointlim_min, M_PI / 180},
      {"speed", ka_algo_set_joint_max_speed, ka_algo_get_joint_max_speed,
       libalgo_get_joint_vel_maxlim, M_PI / 180},
      {"acc", ka_algo_set_joint_max_acc, ka_algo_get_joint_max_acc, libalgo_get_joint_acc_maxlim,
       6 * M_PI / 180},
  };
  for (const auto& r : rows) {
    r.set(deg);
    float lib[8] = {};
    r.lib(lib);
    float back[7] = {};
    r.get(back);
    for (int j = 0; j < 7; ++j) {
      EXPECT_NEAR(lib[j], deg[j] * r.to_lib, 2e-6 * std::abs(deg[j] * r.to_lib) + 1e-9)
          << r.name << " joint " << j;
      EXPECT_NEAR(back[j], deg[j], 1e-5 * std::abs(deg[j]) + 1e-6) << r.name << " joint " << j;
    }
    EXPECT_EQ(lib[7], 0.0f) << r.name;
    r.get(nullptr);  // a null getter target is ignored
  }
  float acc[7] = {100, 100, 100, 100, 100, 100, 100};
  ka_algo_set_joint_max_acc(acc);
  float lib[8];
  libalgo_get_joint_acc_maxlim(lib);
  EXPECT_NEAR(lib[0], 10.4719755, 1e-5);

  // Installation angles: degrees in, radians in the library and in angleU/V/H, degrees out.
  ka_algo_set_angle(30, -60, 180);
  float inst[3];
  libalgo_get_robot_install_angle(inst);
  EXPECT_NEAR(inst[0], M_PI / 6, 1e-6);
  EXPECT_NEAR(angleV, -M_PI / 3, 1e-6);
  EXPECT_NEAR(angleH, M_PI, 1e-6);
  float x = 7, y = 7, z = 7;
  ka_algo_get_angle(&x, nullptr, &z);
  EXPECT_EQ(x, 7.0f);
  EXPECT_EQ(z, 7.0f);
  ka_algo_get_angle(&x, &y, &z);
  EXPECT_NEAR(x, 30, 1e-4);
  EXPECT_NEAR(y, -60, 1e-4);
  EXPECT_NEAR(z, 180, 1e-4);

  // Frames: position and Euler angles (and the tool's payload) both ways; name and
  // quaternion neither sent nor filled.
  ka_frame_t tool{};
  tool.pose = {{0.01f, -0.02f, 0.15f}, {9, 9, 9, 9}, {0.1f, -0.2f, 0.3f}};
  tool.payload = 1.5f;
  tool.x = 0.001f;
  tool.y = -0.002f;
  tool.z = 0.03f;
  ka_algo_set_toolframe(&tool);
  ka_frame_t work = tool;
  work.pose.position[0] = 0.5f;
  ka_algo_set_workframe(&work);
  ka_frame_t t{}, w{};
  std::strcpy(t.name, "keep");
  t.pose.quaternion[0] = 5;
  ka_algo_get_curr_toolframe(&t);
  ka_algo_get_curr_workframe(&w);
  EXPECT_STREQ(t.name, "keep");
  EXPECT_EQ(t.pose.quaternion[0], 5.0f);
  EXPECT_FLOAT_EQ(t.pose.position[2], 0.15f);
  EXPECT_FLOAT_EQ(t.pose.euler[1], -0.2f);
  EXPECT_FLOAT_EQ(t.payload, 1.5f);
  EXPECT_FLOAT_EQ(t.y, -0.002f);
  EXPECT_FLOAT_EQ(w.pose.position[0], 0.5f);
  EXPECT_FLOAT_EQ(w.pose.euler[2], 0.3f);
  ka_algo_get_curr_toolframe(nullptr);
  ka_algo_set_toolframe(nullptr);
  payload_params_t pl{};
  libalgo_get_payload_params(&pl);
  EXPECT_FLOAT_EQ(pl.com_z, 0.03f);
  EXPECT_EQ(pl.extra[0], 0.0f);

  // DH: seven entries per array both ways, the eighth 0.
  dh_params_t dh{};
  for (int i = 0; i < 8; ++i) {
    dh.d[i] = 0.1f * float(i + 1);
    dh.a[i] = -0.05f * float(i);
    dh.alpha[i] = 90.0f - 30.0f * float(i);
    dh.offset[i] = 15.0f * float(i);
  }
  ka_algo_set_dh(dh);
  dh_value_t v{};
  libalgo_get_dh_value(&v);
  EXPECT_NEAR(v.param.alpha[0], M_PI / 2, 1e-6);
  EXPECT_NEAR(v.param.offset[6], M_PI / 2, 1e-6);
  EXPECT_EQ(v.param.alpha[7], 0.0f);
  const dh_params_t back = ka_algo_get_dh();
  for (int i = 0; i < 7; ++i) {
    EXPECT_FLOAT_EQ(back.d[i], dh.d[i]);
    EXPECT_FLOAT_EQ(back.a[i], dh.a[i]);
    EXPECT_NEAR(back.alpha[i], dh.alpha[i], 1e-4);
    EXPECT_NEAR(back.offset[i], dh.offset[i], 1e-4);
  }
  EXPECT_EQ(back.d[7], 0.0f);
  EXPECT_EQ(back.offset[7], 0.0f);

  invoke_libalgo_set_control_loop_period(0.004f);
  EXPECT_FLOAT_EQ(libalgo_get_control_loop_period(), 0.004f);
  EXPECT_STREQ(ka_algo_version(), "1.5.3-f0364d3b");
}

TEST_F(BridgeModel, JudgmentOverposAtInsideAndBeyondEachBound) {
  ASSERT_EQ(ka_algo_init_sys_data(0, 0), 0);  // six joints
  const float hi[7] = {170, 120, 130, 170, 120, 350, 10};
  const float lo[7] = {-170, -120, -130, -170, -120, -350, -10};
  ka_algo_set_joint_max_limit(hi);
  ka_algo_set_joint_min_limit(lo);
  float lib_hi[8];
  libalgo_get_jointlim_max(lib_hi);
  // Limits read back through the getter (in degrees), so a value equal to a limit is within.
  float got_hi[7], got_lo[7];
  ka_algo_get_joint_max_limit(got_hi);
  ka_algo_get_joint_min_limit(got_lo);
  for (int j = 0; j < 6; ++j) {
    float q[7] = {0, 0, 0, 0, 0, 0, 1e6f};  // entry 7 is beyond a six-joint model
    q[j] = got_hi[j];
    EXPECT_EQ(ka_algo_judgment_overpos(q), 0) << j;
    q[j] = got_hi[j] - 0.001f;
    EXPECT_EQ(ka_algo_judgment_overpos(q), 0) << j;
    q[j] = got_hi[j] + 0.001f;
    EXPECT_EQ(ka_algo_judgment_overpos(q), -1) << j;
    q[j] = got_lo[j];
    EXPECT_EQ(ka_algo_judgment_overpos(q), 0) << j;
    q[j] = got_lo[j] - 0.001f;
    EXPECT_EQ(ka_algo_judgment_overpos(q), -1) << j;
    q[j] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ka_algo_judgment_overpos(q), -1) << j;
  }
  EXPECT_EQ(ka_algo_judgment_overpos(nullptr), -1);  // a missing vector is not within them
  // A model without joints tests nothing.
  ASSERT_EQ(ka_algo_init_sys_data(6, 1), -1);
  const float far[7] = {1e6f, 1e6f, 1e6f, 1e6f, 1e6f, 1e6f, 1e6f};
  EXPECT_EQ(ka_algo_judgment_overpos(far), 0);
}

// What an arm's load carries: every parameter of the record, in the library's units, after
// the reset to the model's defaults (so a direct setting does not survive the next load).
TEST_F(BridgeModel, AnArmsLoadCarriesEveryRecordParameter) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  const ClientModel& m = bt::client_models()[3];  // QuellC: library code 10
  Profile p = bt::profile_of(m);
  p.product_version = "QuellC-SX";
  p.install_pose = {0, 45, -90};
  p.tool_payload = 2500;
  p.tool_com = {1000, 2000, 30000};
  bt::Arm arm = bt::make_arm(m, p);
  ASSERT_NE(arm.h, nullptr);
  ASSERT_GT(arm.h->id, 0);

  ka_algo_init_sys_data(0, 0);
  const float direct[7] = {1, 1, 1, 1, 1, 1, 1};
  ka_algo_set_joint_max_limit(direct);
  ka_algo_arm_state_set(arm.h);

  EXPECT_EQ(libalgo_get_robot_type(), 10);
  EXPECT_EQ(libalgo_get_sensor_type(), 2);
  EXPECT_EQ(libalgo_get_rbt_dof(), 6);
  float inst[3];
  libalgo_get_robot_install_angle(inst);
  EXPECT_NEAR(inst[1], M_PI / 4, 1e-6);
  EXPECT_NEAR(inst[2], -M_PI / 2, 1e-6);
  cs_params_t tool{}, work{};
  libalgo_get_tool_cs_params(&tool);
  libalgo_get_work_cs_params(&work);
  const auto& tw = bt::tool_wire();
  const auto& ww = bt::work_wire();
  EXPECT_NEAR(tool.z, tw[2] * 1e-6, 1e-7);
  EXPECT_NEAR(tool.rz, tw[5] * 1e-3, 1e-7);
  EXPECT_NEAR(work.x, ww[0] * 1e-6, 1e-7);
  EXPECT_NEAR(work.ry, ww[4] * 1e-3, 1e-7);
  payload_params_t pl{};
  libalgo_get_payload_params(&pl);
  EXPECT_FLOAT_EQ(pl.mass, 2.5f);
  EXPECT_NEAR(pl.com_z, 0.03, 1e-7);
  const kin_oracle::Model& f = kin_oracle::model(10);
  float hi[8], lo[8], spd[8], acc[8];
  libalgo_get_jointlim_max(hi);
  libalgo_get_jointlim_min(lo);
  libalgo_get_joint_vel_maxlim(spd);
  libalgo_get_joint_acc_maxlim(acc);
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(hi[j], f.upper_deg[size_t(j)] * bt::kDeg, 1e-5) << j;
    EXPECT_NEAR(lo[j], f.lower_deg[size_t(j)] * bt::kDeg, 1e-5) << j;
    // The profile's speed and acceleration words: 30000 and 100000 in 6/1000 units.
    EXPECT_NEAR(spd[j], 180.0 * bt::kDeg, 1e-4) << j;
    EXPECT_NEAR(acc[j], 6 * 600.0 * bt::kDeg, 1e-3) << j;
  }
  dh_value_t dh{};
  libalgo_get_dh_value(&dh);
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(dh.param.d[j], arm.dh.d[size_t(j)], 1e-6) << j;
    EXPECT_NEAR(dh.param.alpha[j], arm.dh.alpha[size_t(j)], 1e-6) << j;
    EXPECT_NEAR(dh.param.offset[j], arm.dh.offset[size_t(j)], 1e-6) << j;
  }
}

// An unknown arm: int-returning wrappers refuse (-1), the library keeps its model; a model
// the library refuses: the wrappers give their failure codes, never a result.
TEST_F(BridgeModel, UnknownArmsAndRefusedModelsGiveFailureCodes) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  bt::Arm good = bt::make_arm(bt::client_models()[0]);
  Profile bad_p = bt::profile_of(bt::client_models()[5]);  // Nimbu
  bad_p.product_version = "Nimbu-SX";                      // a sensor Nimbu does not take
  bt::Arm bad = bt::make_arm(bt::client_models()[5], bad_p);
  ASSERT_NE(good.h, nullptr);
  ASSERT_NE(bad.h, nullptr);

  ka_inverse_kinematics_params_t params{};
  params.flag = 1;
  ka_algo_arm_state_set(good.h);
  const float q0[7] = {10, 20, 30, 40, 50, 60, 0};
  params.q_pose = ka_algo_forward_kinematics(good.h, q0);
  float out[7] = {};
  ASSERT_EQ(ka_algo_inverse_kinematics(good.h, out, params), 0);

  ka_robot_handle_t unknown{4};
  LogCapture::get().clear();
  float untouched[7] = {-7, -7, -7, -7, -7, -7, -7};
  EXPECT_EQ(ka_algo_inverse_kinematics(&unknown, untouched, params), -1);
  EXPECT_TRUE(LogCapture::get().contains("The robotic arm is not connected!"));
  EXPECT_EQ(untouched[0], -7.0f);
  EXPECT_EQ(ka_algo_inverse_kinematics_all(&unknown, params).result, -1);
  EXPECT_EQ(libalgo_get_robot_type(), 0);  // the good arm's model stays
  // A pose-returning wrapper computes with the model held (the good arm's).
  const pose_t held = ka_algo_forward_kinematics(&unknown, q0);
  const pose_t own = ka_algo_forward_kinematics(good.h, q0);
  EXPECT_EQ(std::memcmp(&held, &own, sizeof held), 0);

  EXPECT_EQ(ka_algo_inverse_kinematics(bad.h, untouched, params), -1);
  EXPECT_EQ(untouched[0], -7.0f);
  const ka_inverse_kinematics_all_result_t all = ka_algo_inverse_kinematics_all(bad.h, params);
  EXPECT_EQ(all.result, -1);
  EXPECT_EQ(all.num, 0);
  const pose_t zero{};
  for (const pose_t& p :
       {ka_algo_forward_kinematics(bad.h, q0), ka_algo_end2tool(bad.h, params.q_pose),
        ka_algo_cartesian_tool(bad.h, q0, 0, 0, 0.1f), ka_algo_rotate_move(bad.h, q0, 1, 10, zero),
        ka_algo_pose_move(bad.h, nullptr, 0, params.q_pose)})
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
  // The good arm computes again as soon as it loads.
  EXPECT_EQ(ka_algo_inverse_kinematics(good.h, out, params), 0);
}

// Two threads computing for two arms of different models at once: each thread's forward
// kinematics must always be its own arm's (checked against the oracle).
TEST_F(BridgeModel, TwoThreadsOnTwoArmsNeverMixModels) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  bt::Arm a = bt::make_arm(bt::client_models()[0]);  // Tarsa
  bt::Arm b = bt::make_arm(bt::client_models()[4]);  // Nimbo
  ASSERT_GT(a.h->id, 0);
  ASSERT_GT(b.h->id, 0);
  const float qd[7] = {15, -25, 35, -45, 55, -65, 0};
  double qr[7] = {};
  for (int j = 0; j < 6; ++j) qr[j] = double(qd[j]) * bt::kDeg;
  std::atomic<int> wrong{0};
  auto worker = [&](const bt::Arm& arm) {
    const bt::Mat4 want = bt::oracle_tcp(arm.dh, qr);
    for (int i = 0; i < 200; ++i) {
      const bt::Gap g = bt::gap(bt::mat_of(ka_algo_forward_kinematics(arm.h, qd)), want);
      if (g.pos > 1e-4 || g.rot > 1e-4) ++wrong;
    }
  };
  std::thread t1(worker, std::cref(a)), t2(worker, std::cref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
