// Force sensors, drag teaching and force-position control against the simulated
// controller: rows transcribed from the protocol, the force readers' thousandths, the
// sensor and generation gates, and the force's wire truncation.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "support.h"

using namespace kt;

namespace {

struct Outputs {
  // One record holds the outputs of all the readers tested here, so that the rows share a single
  // type. A test can then ask with untouched() whether a failed call wrote to any of them.
  int i;
  ka_force_data_t force;
  ka_fz_data_t fz;
};
using Out = Sentinel<Outputs>;

using Row = CommandRow<Out>;

// The values expose the rounding. 0.7f is slightly below 0.7, so x 1000 truncates to 699 in double
// precision but gives 700 in single. 0.0019 becomes 1.9 and truncates to 1, the negative one to
// -1. The seventh value must not appear on the wire, because the default arm has six joints.
const float kPoseA[7] = {0.7f, -20.5f, 0.0f, 90.0f, -0.0019f, 0.0019f, 7.0f};
const float kPoseB[7] = {1, 2, 3, 4, 5, 6, 7};

// x 0.7, y -0.2, z 0.3 m; Euler (3.14, 0.7, -1.57) rad; quaternion (w, 0, 0, 0).
pose_t quat_pose(float w) {
  pose_t p{};
  p.position[0] = 0.7f;
  p.position[1] = -0.2f;
  p.position[2] = 0.3f;
  // Only w decides the form on the wire. The Euler angles are filled in either way, so a pose sent
  // in the wrong form would show up in the request.
  p.quaternion[0] = w;
  p.euler[0] = 3.14f;
  p.euler[1] = 0.7f;
  p.euler[2] = -1.57f;
  return p;
}

// Pose and joints are both filled, so the two rows that use this differ in flag alone: 0 has to
// send the joints and leave out the pose, 1 the reverse.
ka_force_position_move_t some_move(int flag) {
  ka_force_position_move_t m{};
  m.flag = flag;
  m.pose = quat_pose(1);
  std::copy(kPoseA, kPoseA + 7, m.joint);
  m.sensor = 1;
  m.mode = 2;
  m.follow = true;
  const int32_t control[6] = {1, 1, 1, 0, 0, 0};
  std::copy(control, control + 6, m.control_mode);
  // Forces go out in tenths, truncated toward zero: 2.7 becomes 27, and -0.59 becomes -5.9 and
  // then -5.
  m.desired_force[0] = 2.7f;
  m.desired_force[2] = -0.59f;
  // The first and the last axis are set, with 0.1 sent as 100 and 2.0 as 2000, so that a shifted
  // or shortened array would be noticed.
  m.limit_vel[0] = 0.1f;
  m.limit_vel[5] = 2.0f;
  m.trajectory_mode = 1;
  m.radio = 50;
  return m;
}

// A row holds the call, the exact request expected and, where the call awaits one, the
// controller's reply with the member that carries the result. The suites below share this table,
// so a new row joins the time-out, unknown-handle and other-generation tests too. A row without a
// reply describes a command that is only sent, and waits_ms gives the pause it makes afterwards.
const Row kRows[] = {
    {"clear_force_data", [](ka_robot_handle_t* h, Out&) { return ka_clear_force_data(h); },
     R"({"command":"clear_force_data"})", R"({"command":"clear_force_data","clear_state":true})",
     "clear_state"},
    {"stop_set_force_sensor",
     [](ka_robot_handle_t* h, Out&) { return ka_stop_set_force_sensor(h); },
     R"({"command":"stop_set_force_sensor"})",
     R"({"command":"stop_set_force_sensor","stop_state":true})", "stop_state"},
    {"clear_Fz", [](ka_robot_handle_t* h, Out&) { return ka_clear_Fz(h); },
     R"({"command":"clear_Fz"})", R"({"command":"clear_Fz","set_state":true})", "set_state"},
    {"stop_drag_teach", [](ka_robot_handle_t* h, Out&) { return ka_stop_drag_teach(h); },
     R"({"command":"stop_drag_teach"})", R"({"command":"stop_drag_teach","drag_teach":true})",
     "drag_teach"},
    {"pause_drag_trajectory",
     [](ka_robot_handle_t* h, Out&) { return ka_pause_drag_trajectory(h); },
     R"({"command":"pause_drag_trajectory"})",
     R"({"command":"pause_drag_trajectory","pause_state":true})", "pause_state"},
    {"continue_drag_trajectory",
     [](ka_robot_handle_t* h, Out&) { return ka_continue_drag_trajectory(h); },
     R"({"command":"continue_drag_trajectory"})",
     R"({"command":"continue_drag_trajectory","continue_state":true})", "continue_state"},
    {"stop_drag_trajectory", [](ka_robot_handle_t* h, Out&) { return ka_stop_drag_trajectory(h); },
     R"({"command":"stop_drag_trajectory"})",
     R"({"command":"stop_drag_trajectory","stop_state":true})", "stop_state"},
    {"stop_force_position", [](ka_robot_handle_t* h, Out&) { return ka_stop_force_position(h); },
     R"({"command":"stop_force_position"})",
     R"({"command":"stop_force_position","stop_state":true})", "stop_state"},
    {"start_force_position_move",
     [](ka_robot_handle_t* h, Out&) { return ka_start_force_position_move(h); },
     R"({"command":"Start_Force_Position_Move"})",
     R"({"command":"Start_Force_Position_Move","set_state":true})", "set_state"},
    {"stop_force_position_move",
     [](ka_robot_handle_t* h, Out&) { return ka_stop_force_position_move(h); },
     R"({"command":"Stop_Force_Position_Move"})",
     R"({"command":"Stop_Force_Position_Move","set_state":true})", "set_state"},
    {"start_drag_teach", [](ka_robot_handle_t* h, Out&) { return ka_start_drag_teach(h, 1); },
     R"({"command":"start_drag_teach","trajectory_record":1})",
     R"({"command":"start_drag_teach","drag_teach":true})", "drag_teach"},
    {.name = "set_drag_teach_sensitivity",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_drag_teach_sensitivity(h, 80); },
     .request = R"({"command":"set_drag_teach_sensitivity","grade":80})",
     .reply = R"({"command":"set_drag_teach_sensitivity","set_state":true})",
     .result = "set_state",
     .long_wait = true},
    // 2.7 N: whole newtons, then tenths.
    {"set_force_position",
     [](ka_robot_handle_t* h, Out&) { return ka_set_force_position(h, 1, 0, 2, 2.7f); },
     R"({"command":"set_force_position","sensor":1,"mode":0,"direction":2,"N":20})",
     R"({"command":"set_force_position","set_state":true})", "set_state"},
    // Calibrations: the blocking ones await the controller's "set_force_sensor" result for
    // half a minute (answered within it here); the others are sent alone and return after
    // 10 ms. Poses: degrees x 1000 truncated in double precision (0.7 -> 699).
    {.name = "set_force_sensor_block",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_force_sensor(h, true); },
     .request = R"({"command":"set_force_sensor"})",
     .reply = R"({"state":"set_force_sensor","set_state":true})",
     .result = "set_state",
     .reply_wait_ms = 30000},
    {.name = "set_force_sensor",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_force_sensor(h, false); },
     .request = R"({"command":"set_force_sensor"})",
     .waits_ms = 10},
    {.name = "auto_set_Fz_block",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_auto_set_Fz(h, true); },
     .request = R"({"command":"auto_set_Fz"})",
     .reply = R"({"state":"set_force_sensor","set_state":true})",
     .result = "set_state",
     .reply_wait_ms = 30000},
    {.name = "auto_set_Fz",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_auto_set_Fz(h, false); },
     .request = R"({"command":"auto_set_Fz"})",
     .waits_ms = 10},
    {.name = "manual_set_force_pose1_block",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_manual_set_force(h, 1, kPoseA, true); },
     .request = R"({"command":"manual_set_force_pose1","joint":[699,-20500,0,90000,-1,1]})",
     .waits_ms = 10},
    {.name = "manual_set_force_pose2",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_manual_set_force(h, 2, kPoseA, false); },
     .request = R"({"command":"manual_set_force_pose2","joint":[699,-20500,0,90000,-1,1]})",
     .waits_ms = 10},
    {.name = "manual_set_force_pose3",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_manual_set_force(h, 3, kPoseB, false); },
     .request = R"({"command":"manual_set_force_pose3","joint":[1000,2000,3000,4000,5000,6000]})",
     .waits_ms = 10},
    {.name = "manual_set_force_pose4_block",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_manual_set_force(h, 4, kPoseA, true); },
     .request = R"({"command":"manual_set_force_pose4","joint":[699,-20500,0,90000,-1,1]})",
     .reply = R"({"state":"set_force_sensor","set_state":true})",
     .result = "set_state",
     .reply_wait_ms = 30000},
    {.name = "manual_set_force_pose4",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_manual_set_force(h, 4, kPoseA, false); },
     .request = R"({"command":"manual_set_force_pose4","joint":[699,-20500,0,90000,-1,1]})",
     .waits_ms = 10},
    {.name = "manual_set_Fz_block",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_manual_set_Fz(h, kPoseA, kPoseB, true); },
     .request =
         R"({"command":"manual_set_Fz","pose1":[699,-20500,0,90000,-1,1],"pose2":[1000,2000,3000,4000,5000,6000]})",
     .reply = R"({"state":"set_force_sensor","set_state":true})",
     .result = "set_state",
     .reply_wait_ms = 30000},
    {.name = "manual_set_Fz",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_manual_set_Fz(h, kPoseB, kPoseA, false); },
     .request =
         R"({"command":"manual_set_Fz","pose1":[1000,2000,3000,4000,5000,6000],"pose2":[699,-20500,0,90000,-1,1]})",
     .waits_ms = 10},
    // Without a six-axis sensor (the default arm has none) only the frame goes.
    {"start_multi_drag_teach_new",
     [](ka_robot_handle_t* h, Out&) {
       // The free axes, frame 2 and wall 1 are all given values, so the request shows that the
       // wall and the axes are really left out and not just zero.
       return ka_start_multi_drag_teach_new(h, {{1, 0, 1, 0, 1, 0}, 2, 1});
     },
     R"({"command":"start_multi_drag_teach","frame":2})",
     R"({"command":"start_multi_drag_teach","set_state":true})", "set_state"},
    // desired_force: x 10 in single precision, then truncated (2.7 N -> 27, 0.7 N -> 7,
    // -0.55 N -> -5); limit_vel x 1000 in single precision (0.7 -> 700, 0.0019 -> 1).
    {"set_force_position_new",
     [](ka_robot_handle_t* h, Out&) {
       // Sensor 1 and mode 2 differ, so exchanging them would show; the request lists mode first
       // although the record starts with the sensor. A force of 0.05 N gives 0.5 tenths and is
       // sent as 0.
       const ka_force_position_t p{1,
                                   2,
                                   {0, 1, 2, 3, 0, 1},
                                   {2.7f, -2.7f, 0, 0.7f, 0.05f, -0.55f},
                                   {0.5f, 0.25f, 0, 0.7f, 0.0019f, 1}};
       return ka_set_force_position_new(h, p);
     },
     R"({"command":"set_force_position","mode":2,"sensor":1,"desired_force":[27,-27,0,7,0,-5],"control_mode":[0,1,2,3,0,1],"limit_vel":[500,250,0,700,1,1000]})",
     R"({"command":"set_force_position","set_state":true})", "set_state"},
    // Drag trajectory commands that await nothing.
    {.name = "drag_trajectory_origin",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_drag_trajectory_origin(h, 0); },
     .request = R"({"command":"drag_trajectory_origin"})",
     .waits_ms = 10},
    {"run_drag_trajectory", [](ka_robot_handle_t* h, Out&) { return ka_run_drag_trajectory(h, 0); },
     R"({"command":"run_drag_trajectory"})"},
    // Streamed targets: joints x 1000 in single precision (0.7 -> 700), force in whole
    // newtons x 10 (2.7 N -> 20, -3.9 N -> -30); a unit quaternion goes as "pose_quat", a
    // zero one as "pose".
    {"force_position_move_joint",
     [](ka_robot_handle_t* h, Out&) {
       // Here the force loses its fraction before scaling: 2.7 N becomes 2 and then 20, where the
       // record form sends 27 for the same force.
       return ka_force_position_move_joint(h, kPoseA, 1, 0, 2, true, 2.7f);
     },
     R"({"command":"Force_Position_Move","joint":[700,-20500,0,90000,-1,1],"follow":true,"sensor":1,"mode":0,"dir":2,"force":20})"},
    {"force_position_move_pose_quat",
     [](ka_robot_handle_t* h, Out&) {
       // The quaternion is scaled by a million like the position, so w = 1 appears as 1000000. The
       // force of -3.9 N truncates toward zero to -3 and is sent as -30.
       return ka_force_position_move_pose(h, quat_pose(1), 0, 1, 5, false, -3.9f);
     },
     R"({"command":"Force_Position_Move","follow":false,"sensor":0,"mode":1,"dir":5,"force":-30,"pose_quat":[700000,-200000,300000,1000000,0,0,0]})"},
    {"force_position_move_pose_euler",
     [](ka_robot_handle_t* h, Out&) {
       // With w = 0 the whole quaternion is zero, so the Euler angles go instead, in thousandths:
       // 3.14 rad becomes 3140, while the position stays in micrometres.
       return ka_force_position_move_pose(h, quat_pose(0), 0, 1, 5, false, 10.0f);
     },
     R"({"command":"Force_Position_Move","follow":false,"sensor":0,"mode":1,"dir":5,"force":100,"pose":[700000,-200000,300000,3140,700,-1570]})"},
    {"force_position_move_joint_target",
     [](ka_robot_handle_t* h, Out&) { return ka_force_position_move(h, some_move(0)); },
     R"({"command":"Force_Position_Move","follow":true,"sensor":1,"mode":2,"trajectory_mode":1,"radio":50,"control_mode":[1,1,1,0,0,0],"desired_force":[27,0,-5,0,0,0],"limit_vel":[100,0,0,0,0,2000],"joint":[700,-20500,0,90000,-1,1]})"},
    {"force_position_move_pose_target",
     [](ka_robot_handle_t* h, Out&) { return ka_force_position_move(h, some_move(1)); },
     R"({"command":"Force_Position_Move","follow":true,"sensor":1,"mode":2,"trajectory_mode":1,"radio":50,"control_mode":[1,1,1,0,0,0],"desired_force":[27,0,-5,0,0,0],"limit_vel":[100,0,0,0,0,2000],"pose_quat":[700000,-200000,300000,1000000,0,0,0]})"},
    {.name = "get_drag_teach_sensitivity",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_drag_teach_sensitivity(h, &o.i); },
     .request = R"({"command":"get_drag_teach_sensitivity"})",
     .reply = R"({"state":"get_drag_teach_sensitivity","grade":55})",
     .members = {"grade"},
     .check = [](const Out& o) { EXPECT_EQ(o.i, 55); },
     .nested = true},
    {"get_force_data",
     [](ka_robot_handle_t* h, Out& o) { return ka_get_force_data(h, &o.force); },
     R"({"command":"get_force_data"})",
     R"({"state":"get_force_data","force_data":[1000,-2500,3,0,1,2],"zero_force_data":[1,2,3,4,5,6],"work_zero_force_data":[10,20,30,40,50,60],"tool_zero_force_data":[-1,-2,-3,-4,-5,-6000]})",
     nullptr,
     {"force_data", "zero_force_data", "work_zero_force_data", "tool_zero_force_data"},
     [](const Out& o) {
       // Reads thousandths back into units, 1000 to 1.0. Each of the four arrays is sampled at
       // least once, partly at its last element, so that a mix-up between arrays or a short copy
       // is found.
       EXPECT_FLOAT_EQ(o.force.force_data[0], 1.0f);
       EXPECT_FLOAT_EQ(o.force.force_data[1], -2.5f);
       EXPECT_FLOAT_EQ(o.force.force_data[2], 0.003f);
       EXPECT_FLOAT_EQ(o.force.zero_force_data[5], 0.006f);
       EXPECT_FLOAT_EQ(o.force.work_zero_force_data[0], 0.01f);
       // The reply has -6000 in this place only, so -6.0 cannot come from another element.
       EXPECT_FLOAT_EQ(o.force.tool_zero_force_data[5], -6.0f);
     }},
};

class Force : public RowTest<Row> {};
KT_ROW_TESTS(Force, kRows);

class ForceNested : public RowTest<Row> {};
KT_NESTED_ROW_TESTS(ForceNested, kRows);

// The table is reused under a fixture class of its own, because googletest groups tests by fixture
// and these need a different setup from the plain rows.
class ForceOtherGeneration : public OtherGenerationRowTest<Row> {};
KT_OTHER_GENERATION_TESTS(ForceOtherGeneration, kRows);

KT_REPLY_TIME_OUT_TEST(ForceTimeOuts, kRows);

// The sensor-gated commands on arms with each kind of sensor.
Profile with_product(const std::string& product, bool gen4) {
  // The default profile stands for the older generation. The product is written in both cases,
  // since the force gates depend on it.
  Profile p = gen4 ? Profile::gen4(product) : Profile{};
  p.product_version = product;
  return p;
}

// There is no SetUp here because the product differs from test to test. Each test has to call
// start_with first: until then no client runs and h_ is not usable.
class ForceGate : public ClientTest<> {
 protected:
  void start_with(const std::string& product, bool gen4 = false) {
    fc_.set_profile(with_product(product, gen4));
    start(KA_DUAL_THREAD_MODE, 300);
  }
  void answer(const char* command, const std::string& reply) {
    // The rule answers once, so a test has to call this again before each further command that
    // awaits a reply.
    fc_.set_rule(command, Rule{{Action::reply(reply)}, 1});
  }
  // This member hides the function of the same name, so the kt:: prefix is needed to reach the one
  // that takes two arguments.
  void expect_nothing_sent() { kt::expect_nothing_sent(fc_, h_); }
};

TEST_F(ForceGate, FzNeedsTheOneAxisSensor) {
  start_with("Tarsa-QT");
  answer("get_Fz",
         R"({"state":"get_Fz","Fz":2500,"zero_Fz":-1,"work_zero_Fz":0,"tool_zero_Fz":7000})");
  Out o;
  ASSERT_EQ(ka_get_Fz(h_, &o.fz), 0);
  EXPECT_EQ(fc_.journal().at(0).raw, R"({"command":"get_Fz"})");
  // The readings arrive in thousandths: 2500 is 2.5, and the -1 of zero_Fz is -0.001. The four
  // differ, so a value stored in the wrong field is noticed.
  EXPECT_FLOAT_EQ(o.fz.Fz, 2.5f);
  EXPECT_FLOAT_EQ(o.fz.zero_Fz, -0.001f);
  EXPECT_FLOAT_EQ(o.fz.work_zero_Fz, 0.0f);
  EXPECT_FLOAT_EQ(o.fz.tool_zero_Fz, 7.0f);
  // Each member is taken out in turn. The call has to give -3 and leave all outputs alone, which
  // means that nothing may be stored before the whole reply has been checked.
  for (const char* m : {"Fz", "zero_Fz", "work_zero_Fz", "tool_zero_Fz"}) {
    answer("get_Fz",
           edit(R"({"state":"get_Fz","Fz":1,"zero_Fz":1,"work_zero_Fz":1,"tool_zero_Fz":1})", m,
                "delete"));
    // A fresh record for each round, since o already holds the values of the successful read.
    Out p;
    EXPECT_EQ(ka_get_Fz(h_, &p.fz), -3) << m;
    EXPECT_TRUE(p.untouched()) << m;
  }
  // The one-axis sensor has the force drag mode, not the six-axis drag.
  answer("get_force_drag_mode", R"({"state":"get_force_drag_mode","mode":1})");
  ASSERT_EQ(ka_get_force_drag_mode(h_, &o.i), 0);
  EXPECT_EQ(o.i, 1);
  // The earlier commands are in the journal, so it has to be emptied before the check that nothing
  // was sent.
  fc_.clear_journal();
  // This 1 is the library's own refusal and not a false set_state from the controller: no request
  // goes out. On a six-axis arm of the wrong generation the same call gives -4.
  EXPECT_EQ(ka_start_multi_drag_teach(h_, 1, 0), 1);
  EXPECT_TRUE(LogCapture::get().contains("Non-six-dimensional force version"));
  expect_nothing_sent();
}

TEST_F(ForceGate, ASixAxisArmHasNoFzAndItsMultiDragNeedsGenerationFour) {
  start_with("Tarsa-SX");
  Out o;
  EXPECT_EQ(ka_get_Fz(h_, &o.fz), -4);
  EXPECT_TRUE(LogCapture::get().contains("arm force type check err!"));
  // The sensor would allow this drag; the older generation is what stops it. The record form in
  // the row table has no such gate.
  EXPECT_EQ(ka_start_multi_drag_teach(h_, 1, 0), -4);
  EXPECT_TRUE(o.untouched());
  // Has to come before the drag mode is set, because that command is allowed on this arm and does
  // send.
  expect_nothing_sent();
  answer("set_force_drag_mode", R"({"command":"set_force_drag_mode","set_state":true})");
  ASSERT_EQ(ka_set_force_drag_mode(h_, 2), 0);
  EXPECT_EQ(fc_.journal().at(0).raw, R"({"command":"set_force_drag_mode","mode":2})");
}

TEST_F(ForceGate, MultiDragOnAGenerationFourSixAxisArm) {
  start_with("Tarsa-SXP", true);
  answer("start_multi_drag_teach", R"({"command":"start_multi_drag_teach","set_state":true})");
  // This form sends a mode and the wall, where the record form sends a frame and the free axes
  // under the same command name.
  ASSERT_EQ(ka_start_multi_drag_teach(h_, 3, 1), 0);
  EXPECT_EQ(fc_.journal().at(0).raw,
            R"({"command":"start_multi_drag_teach","mode":3,"singular_wall":1})");
  // The first rule was used up by the call above. A set_state of false from the controller gives
  // 1.
  answer("start_multi_drag_teach", R"({"command":"start_multi_drag_teach","set_state":false})");
  EXPECT_EQ(ka_start_multi_drag_teach(h_, 3, 1), 1);
}

// Without a force sensor both the setter and the readers are refused with -4 before anything is
// sent, and the readers leave their outputs as they were.
TEST_F(ForceGate, AnArmWithoutSensorHasNoForceDragModeAndNoFz) {
  start_with("Tarsa-P");
  Out o;
  EXPECT_EQ(ka_set_force_drag_mode(h_, 1), -4);
  EXPECT_EQ(ka_get_force_drag_mode(h_, &o.i), -4);
  EXPECT_TRUE(LogCapture::get().contains("KA_MODEL_KA_P_E not support force drag mode"));
  EXPECT_EQ(ka_get_Fz(h_, &o.fz), -4);
  EXPECT_TRUE(o.untouched());
  expect_nothing_sent();
}

TEST_F(ForceGate, AForceThatCannotGoOnTheWireSendsNothing) {
  start_with("Tarsa-P");
  EXPECT_EQ(ka_set_force_position(h_, 1, 0, 2, std::numeric_limits<float>::quiet_NaN()), -1);
  // 3e8 N x 10 is 3e9, past the int32 maximum of about 2.1e9.
  EXPECT_EQ(ka_set_force_position(h_, 1, 0, 2, 3e8f), -1);  // tenths beyond int32
  expect_nothing_sent();
  answer("set_force_position", R"({"command":"set_force_position","set_state":true})");
  // The truncation goes toward zero for negative forces too: -2.7 becomes -2 and is sent as -20,
  // where rounding down would give -30.
  ASSERT_EQ(ka_set_force_position(h_, 1, 1, 0, -2.7f), 0);
  EXPECT_EQ(fc_.journal().at(0).raw,
            R"({"command":"set_force_position","sensor":1,"mode":1,"direction":0,"N":-20})");
}

// The shared paths: the guard on every row (and the gated and written-out commands), no
// reply and a stale reply for the long time-out class, a written-out reader and a gated one.
class ForceGuard : public GuardTest {};

TEST_F(ForceGuard, AnUnknownHandleSendsNothingInEveryRow) {
  expect_unknown_handle_sends_nothing<Out>(kRows, fc_, h_);
  // A handle the library never issued, built on the stack. It has to be recognised as unknown
  // rather than used.
  ka_robot_handle_t bogus{1};
  Out o;
  // The gated commands are not in the table, so they are called by hand. The -1 also fixes the
  // order of the checks: the handle comes first, since a sensor gate would give -4 or 1.
  EXPECT_EQ(ka_get_Fz(&bogus, &o.fz), -1);
  EXPECT_EQ(ka_start_multi_drag_teach(&bogus, 1, 1), -1);
  EXPECT_EQ(ka_set_force_drag_mode(&bogus, 1), -1);
  EXPECT_EQ(ka_get_force_drag_mode(nullptr, &o.i), -1);
  EXPECT_TRUE(o.untouched());
  expect_nothing_sent(fc_, h_);
}

class ForceShared : public SharedRowTest<kRows> {};

// The names refer to rows of kRows and have to change with them. The selection covers the long
// time-out, a reader with outputs and an ordinary setter, and one case runs in single-thread mode.
const SharedCase kSharedCases[] = {
    {"set_drag_teach_sensitivity", KA_DUAL_THREAD_MODE},
    {"get_force_data", KA_SINGLE_THREAD_MODE},
    {"set_force_position", KA_DUAL_THREAD_MODE},
};
KT_SHARED_PATH_TESTS(ForceShared, kSharedCases);

// The calibrations' result is awaited for half a minute (not waited out here); a stale
// result queued before the request is not taken, in either kind of wait.
class ForceCalibrationShared : public ForceShared {};
// The risk is real for calibrations because they share the state "set_force_sensor": a late result
// of one would also match the wait of the next, whichever command started it.
TEST_P(ForceCalibrationShared, StaleResultBeforeTheRequestIsNotTaken) {
  expect_stale_reply_not_taken<Out>(fc_, h_, row());
}
// One case per thread mode, since each mode has its own kind of wait. Both rows await their result
// for 30000 ms.
const SharedCase kCalibrationCases[] = {
    {"auto_set_Fz_block", KA_DUAL_THREAD_MODE},
    {"manual_set_force_pose4_block", KA_SINGLE_THREAD_MODE},
};
// A TEST_P belongs to the suite it names, so deriving from ForceShared brings its helpers but not
// its tests. These rows therefore run the stale-result test alone, and no case has to sit through
// the half minute.
INSTANTIATE_TEST_SUITE_P(Rows, ForceCalibrationShared, ::testing::ValuesIn(kCalibrationCases),
                         shared_case_name);

}  // namespace
