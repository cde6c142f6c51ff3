// The single-exchange commands of motion, teach and the end effector as a table: each row
// is transcribed from the protocol (exact request, a good reply, the result or output
// members). Every row runs its own cases (exact request, success, refusal, reply shape); the
// shared-path cases run once per variant (see below).
#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "ka_motion.h"
#include "ka_plus.h"
#include "support.h"

using namespace kt;

namespace {

// One record takes the output of every reader in the table, so the rows can share a single call
// signature. Two default-built Out objects start alike: the checks compare against a fresh one to
// see that a member was not written. The two floats past KA_MAX_DOF give room behind a full set of
// joint values.
struct Outputs {
  float f[KA_MAX_DOF + 2];
  int i;
  ka_plus_base_info_t base;
  ka_plus_state_info_t state;
};
using Out = Sentinel<Outputs>;

using Row = CommandRow<Out>;

// Parsing and printing again removes differences in white space while keeping the order of the
// members. Text that does not parse becomes a marker that no expected request equals, so the
// comparison fails with a readable message.
std::string reprint(const std::string& text) {
  cJSON* root = cJSON_Parse(text.c_str());
  return root ? print_and_delete(root) : "<not JSON>";
}
// A formatted request goes over several lines; it is compared re-printed.
std::string formatted(const std::string& raw) {
  // The line break has to be checked on the raw text, because the re-print removes it. A request
  // sent compact would fail here even with the right content.
  EXPECT_NE(raw.find('\n'), std::string::npos);
  return reprint(raw);
}

// 0.7 and 179.9 are not exact in float: the double path of joint targets sends 699 and 179899.
const float kJ[6] = {12.3456f, -0.0009f, 0.7f, -90.0f, 0.0f, 179.9f};

// The parameter w picks the request form in the Cartesian streaming rows: with w = 0 they expect
// "pose" with Euler angles, with a non-zero w "pose_quat". The unset members stay 0 from the value
// initialisation.
pose_t pose(float w = 0) {
  pose_t p{};
  p.position[0] = 0.3f;
  // Scaled by 1000000 this is -1.9 and goes out as -1: the fraction is cut towards zero, where
  // rounding would give -2.
  p.position[1] = -0.0000019f;
  p.position[2] = 0.4f;
  p.quaternion[0] = w;
  p.euler[0] = 3.14f;
  // Angles are scaled by 1000, so this is -1570.7 and is sent as -1570, again cut rather than
  // rounded.
  p.euler[2] = -1.5707f;
  return p;
}

// The wire form of pose(): three positions times 1000000, then three angles times 1000. It is a
// macro so that the compiler can join it with the raw string literals around it.
#define POSE_JSON "[300000,-1,400000,3140,0,-1570]"

// Positional rows give name, call, request, reply, result member, required members and check, in
// that order. Setters name the boolean that decides the outcome; the positional readers pass
// nullptr there and list members instead. A row without a reply describes a command that awaits
// nothing. kSharedCases refers to rows by name, so a renamed row must be changed there too.
const Row kRows[] = {
    // ---- moves without waiting
    {"movej", [](ka_robot_handle_t* h, Out&) { return ka_movej(h, kJ, 20, 5, 0, 0); },
     R"({"command":"movej","v":20,"joint":[12345,0,699,-90000,0,179899],"trajectory_connect":0,"r":5})",
     R"({"command":"movej","receive_state":true})", "receive_state"},
    {"movel", [](ka_robot_handle_t* h, Out&) { return ka_movel_nblock(h, pose(), 20, 0, 0, 1); },
     R"({"command":"movel","v":20,"pose":)" POSE_JSON R"(,"trajectory_connect":0,"r":0})",
     R"({"command":"movel","receive_state":true})", "receive_state"},
    {"movel_offset",
     [](ka_robot_handle_t* h, Out&) { return ka_movel_offset(h, pose(), 20, 0, 0, 1, 0); },
     R"({"command":"movel_offset","v":20,"offset":)" POSE_JSON
     R"(,"trajectory_connect":0,"r":0,"frame_type":1})",
     R"({"command":"movel_offset","receive_state":true})", "receive_state"},
    {"moves", [](ka_robot_handle_t* h, Out&) { return ka_moves(h, pose(), 20, 0, 1, 0); },
     R"({"command":"moves","v":20,"pose":)" POSE_JSON R"(,"trajectory_connect":1,"r":0})",
     R"({"command":"moves","receive_state":true})", "receive_state"},
    {"movej_p", [](ka_robot_handle_t* h, Out&) { return ka_movej_p(h, pose(), 20, 0, 0, 0); },
     R"({"command":"movej_p","v":20,"pose":)" POSE_JSON R"(,"trajectory_connect":0,"r":0})",
     R"({"command":"movej_p","receive_state":true})", "receive_state"},
    {.name = "movec",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_movec(h, pose(), pose(), 20, 2, 3, 0, 0); },
     .request = R"({"command":"movec","pose":{"pose_via":)" POSE_JSON R"(,"pose_to":)" POSE_JSON
                R"(},"v":20,"r":2000,"loop":3,"trajectory_connect":0})",
     .reply = R"({"command":"movec","receive_state":true})",
     .result = "receive_state",
     .sent = formatted},
    // ---- stop, teach and frame
    {"slow_stop", [](ka_robot_handle_t* h, Out&) { return ka_set_arm_slow_stop(h); },
     R"({"command":"set_arm_slow_stop"})",
     R"({"command":"set_arm_slow_stop","arm_slow_stop":true})", "arm_slow_stop"},
    {"stop", [](ka_robot_handle_t* h, Out&) { return ka_set_arm_stop(h); },
     R"({"command":"set_arm_stop"})", R"({"command":"set_arm_stop","arm_stop":true})", "arm_stop"},
    {"pause", [](ka_robot_handle_t* h, Out&) { return ka_set_arm_pause(h); },
     R"({"command":"set_arm_pause"})", R"({"command":"set_arm_pause","arm_pause":true})",
     "arm_pause"},
    {"continue", [](ka_robot_handle_t* h, Out&) { return ka_set_arm_continue(h); },
     R"({"command":"set_arm_continue"})", R"({"command":"set_arm_continue","arm_continue":true})",
     "arm_continue"},
    {"delete_current_trajectory",
     [](ka_robot_handle_t* h, Out&) { return ka_set_delete_current_trajectory(h); },
     R"({"command":"set_delete_current_trajectory"})",
     R"({"command":"set_delete_current_trajectory","delete_current_trajectory":true})",
     "delete_current_trajectory"},
    {"arm_delete_trajectory",
     [](ka_robot_handle_t* h, Out&) { return ka_set_arm_delete_trajectory(h); },
     R"({"command":"set_arm_delete_trajectory"})",
     R"({"command":"set_arm_delete_trajectory","arm_delete_trajectory":true})",
     "arm_delete_trajectory"},
    {.name = "joint_teach",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_joint_teach(h, 2, 1, 30); },
     .request = R"({"command":"set_joint_teach","teach_joint":2,"v":30,"direction":"pos"})",
     .reply = R"({"command":"set_joint_teach","joint_teach":true})",
     .result = "joint_teach",
     .no_reply = -1},
    {.name = "joint_teach_neg",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_joint_teach(h, 6, 0, 5); },
     .request = R"({"command":"set_joint_teach","teach_joint":6,"v":5,"direction":"neg"})",
     .reply = R"({"command":"set_joint_teach","joint_teach":true})",
     .result = "joint_teach",
     .no_reply = -1},
    {.name = "pos_teach",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_pos_teach(h, 1, 0, 30); },
     .request = R"({"command":"set_pos_teach","v":30,"direction":0,"teach_type":"y"})",
     .reply = R"({"command":"set_pos_teach","pos_teach":true})",
     .result = "pos_teach",
     .no_reply = -1},
    {"ort_teach_no_type", [](ka_robot_handle_t* h, Out&) { return ka_set_ort_teach(h, 5, 1, 30); },
     R"({"command":"set_ort_teach","v":30,"direction":1})",
     R"({"command":"set_ort_teach","ort_teach":true})", "ort_teach"},
    {"ort_teach_rz", [](ka_robot_handle_t* h, Out&) { return ka_set_ort_teach(h, 2, 1, 30); },
     R"({"command":"set_ort_teach","v":30,"direction":1,"teach_type":"rz"})",
     R"({"command":"set_ort_teach","ort_teach":true})", "ort_teach"},
    {"stop_teach", [](ka_robot_handle_t* h, Out&) { return ka_set_stop_teach(h); },
     R"({"command":"set_stop_teach"})", R"({"command":"set_stop_teach","stop_teach":true})",
     "stop_teach"},
    {"set_teach_frame", [](ka_robot_handle_t* h, Out&) { return ka_set_teach_frame(h, 1); },
     R"({"command":"set_teach_frame","frame_type":1})",
     R"({"command":"set_teach_frame","set_state":true})", "set_state"},
    {"set_ka_plus_mode", [](ka_robot_handle_t* h, Out&) { return ka_set_ka_plus_mode(h, 3); },
     R"({"command":"set_ka_plus_mode","mode":3})",
     R"({"command":"set_ka_plus_mode","set_state":true})", "set_state"},
    {"set_ka_plus_touch", [](ka_robot_handle_t* h, Out&) { return ka_set_ka_plus_touch(h, 0); },
     R"({"command":"set_ka_plus_touch","mode":0})",
     R"({"command":"set_ka_plus_touch","set_state":true})", "set_state"},
    // ---- readers
    {"get_teach_frame",
     [](ka_robot_handle_t* h, Out& o) { return ka_get_teach_frame(h, &o.i); },
     R"({"command":"get_teach_frame"})",
     R"({"state":"get_teach_frame","frame_type":1})",
     nullptr,
     {"frame_type"},
     [](const Out& o) { EXPECT_EQ(o.i, 1); }},
    {"get_ka_plus_mode",
     [](ka_robot_handle_t* h, Out& o) { return ka_get_ka_plus_mode(h, &o.i); },
     R"({"command":"get_ka_plus_mode"})",
     R"({"state":"get_ka_plus_mode","mode":2})",
     nullptr,
     {"mode"},
     [](const Out& o) { EXPECT_EQ(o.i, 2); }},
    {"get_ka_plus_touch",
     [](ka_robot_handle_t* h, Out& o) { return ka_get_ka_plus_touch(h, &o.i); },
     R"({"command":"get_ka_plus_touch"})",
     R"({"state":"get_ka_plus_touch","mode":-1})",
     nullptr,
     {"mode"},
     [](const Out& o) { EXPECT_EQ(o.i, -1); }},
    {.name = "current_trajectory_pose",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_arm_current_trajectory(h, &o.i, o.f); },
     .request = R"({"command":"get_arm_current_trajectory"})",
     .reply =
         R"({"state":"arm_current_trajectory","type":"movel","data":[300000,-1,400000,3140,0,-1570]})",
     .members = {"type", "data"},
     .check =
         [](const Out& o) {
           // The reply's type text selects the enum value and also the scaling of data: a "movel"
           // carries a pose, so 300000 reads as 0.3 and 3140 as 3.14.
           EXPECT_EQ(o.i, KA_TRAJECTORY_MOVEL);
           EXPECT_FLOAT_EQ(o.f[0], 0.3f);
           // The reply holds -1, which is one millionth; the 0.9 cut off when such a value is sent
           // does not come back.
           EXPECT_FLOAT_EQ(o.f[1], -0.000001f);
           EXPECT_FLOAT_EQ(o.f[3], 3.14f);
           EXPECT_FLOAT_EQ(o.f[5], -1.57f);
           Out fresh;
           // Comparing bytes works whatever number the initial fill reads as, even NaN, which
           // would not equal itself as a float.
           EXPECT_EQ(std::memcmp(&o.f[6], &fresh.f[6], sizeof(float) * 6), 0);  // six values only
         },
     .bad = -1},
    {.name = "current_trajectory_joints",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_arm_current_trajectory(h, &o.i, o.f); },
     .request = R"({"command":"get_arm_current_trajectory"})",
     .reply =
         R"({"state":"arm_current_trajectory","type":"re_trajectory","data":[1000,-2500,3,4,5,6,7]})",
     .members = {"type", "data"},
     .check =
         [](const Out& o) {
           // This type carries joints instead of a pose, so all the values are divided by 1000:
           // 1000 gives 1.0 and -2500 gives -2.5. With the pose scaling the first would be 0.001.
           EXPECT_EQ(o.i, KA_TRAJECTORY_RE_TRAJECTORY);
           EXPECT_FLOAT_EQ(o.f[0], 1.0f);
           EXPECT_FLOAT_EQ(o.f[1], -2.5f);
           // A seventh value is stored here, while the pose row must stop after six; the number of
           // values follows the type and the data.
           EXPECT_FLOAT_EQ(o.f[6], 0.007f);
         },
     .bad = -1},
    {.name = "ka_plus_base_info",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_ka_plus_base_info(h, &o.base); },
     .request = R"({"command":"get_ka_plus_base_info"})",
     .reply =
         R"({"state":"get_ka_plus_base_info","get_state":true,"base_info":{"manu":"JxHandMakerX","type":2,"hv":"1.0",)"
         R"("sv":"2.1","bv":"0.3","id":7,"check":1,"bee":0,"force":0,"touch_num":18,"touch_sw":1,"hand":1,)"
         R"("pos_up":[1,2,3,4,5,6,7,8,9,10,11,12,13,14],"pos_low":[-5]}})",
     .check =
         [](const Out& o) {
           // The reply's twelve characters are cut to nine, so an overlong name is shortened and
           // still terminated instead of failing the read.
           EXPECT_STREQ(o.base.manu, "JxHandMak");
           EXPECT_EQ(o.base.type, 2);
           EXPECT_STREQ(o.base.sv, "2.1");
           EXPECT_EQ(o.base.id, 7);
           EXPECT_EQ(o.base.dof, -1);  // missing: -1
           EXPECT_FALSE(o.base.force);
           EXPECT_TRUE(o.base.touch);  // missing reads as -1, which is not 0
           // The reply sends fourteen limits. Element 11 is the last that is stored, and the two
           // further values must not run into the members behind the array.
           EXPECT_EQ(o.base.pos_up[11], 12);
           EXPECT_EQ(o.base.pos_low[0], -5);
           Out fresh;
           // pos_low came with one value, so the eleven entries after it must still hold their
           // initial bytes; a short array is not padded with zeros.
           EXPECT_EQ(std::memcmp(&o.base.pos_low[1], &fresh.base.pos_low[1], sizeof(int32_t) * 11),
                     0);
         },
     .mistyped = {"base_info"}},
    {"ka_plus_state_info",
     [](ka_robot_handle_t* h, Out& o) { return ka_get_ka_plus_state_info(h, &o.state); },
     R"({"command":"get_ka_plus_state_info"})",
     R"({"state":"get_ka_plus_state_info","get_state":true,"state_info":{"sys_state":1,"dof_state":[1,1,0],)"
     R"("touch_data":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19],"tsa":[5,-1,4294967295]}})",
     nullptr,
     {"state_info"},
     [](const Out& o) {
       Out fresh;
       EXPECT_EQ(o.state.sys_state, 1);
       EXPECT_EQ(o.state.dof_state[2], 0);
       // Nineteen touch values are sent; this is the eighteenth, so a longer list than needed does
       // not make the reader give up on the array.
       EXPECT_EQ(o.state.touch_data[17], 18);
       // The tsa values are unsigned. The three sent are an ordinary one, one below the range and
       // the largest 32-bit one.
       EXPECT_EQ(o.state.tsa[0], 5u);
       EXPECT_EQ(o.state.tsa[1], fresh.state.tsa[1]);  // skipped: keeps its value
       // 4294967295 is the largest 32-bit value and would be lost on the way through a signed int.
       // It lands at index 2, so the skipped -1 does not move later values forward.
       EXPECT_EQ(o.state.tsa[2], 4294967295u);
       EXPECT_EQ(o.state.pos[0], fresh.state.pos[0]);  // absent: unchanged
     }},
    // ---- nothing awaited
    {"joint_step_nblock",
     [](ka_robot_handle_t* h, Out&) { return ka_set_joint_step(h, 3, 25, 0, 1.5f); },
     R"({"command":"set_joint_step","joint_step":[3,1500],"v":25})"},
    {"pos_step_nblock",
     [](ka_robot_handle_t* h, Out&) { return ka_set_pos_step_nblock(h, 2, 25, 1, 0.001f); },
     R"({"command":"set_pos_step","v":25,"step":1000,"step_type":"z_step"})"},
    {"ort_step_nblock_no_type",
     [](ka_robot_handle_t* h, Out&) { return ka_set_ort_step(h, 7, 25, 0, -0.5f); },
     R"({"command":"set_ort_step","v":25,"step":-500})"},
    {"movej_canfd",
     [](ka_robot_handle_t* h, Out&) {
       // expand is scaled by 1000 like the joints, 1.5 to 1500, while trajectory_mode and radio
       // pass unscaled. The joints are given as a bare pointer, so their number must come from the
       // arm's record.
       return ka_movej_canfd(h, ka_movej_canfd_mode_t{kJ, 1.5f, true, 1, 150});
     },
     R"({"command":"movej_canfd","joint":[12345,0,699,-90000,0,179899],"follow":true,"expand":1500,)"
     R"("trajectory_mode":1,"radio":150})"},
    {"movep_canfd_quat",
     [](ka_robot_handle_t* h, Out&) {
       // With w = 1 the quaternion is sent, scaled by 1000000, and the Euler angles that pose()
       // also sets are left out of the request.
       return ka_movep_canfd(h, ka_movep_canfd_mode_t{pose(1), false, 0, 0});
     },
     R"({"command":"movep_canfd","follow":false,"pose_quat":[300000,-1,400000,1000000,0,0,0],"trajectory_mode":0,)"
     R"("radio":0})"},
    {"movep_canfd_euler",
     [](ka_robot_handle_t* h, Out&) {
       // With w = 0 the same function sends the Euler form under "pose" instead of "pose_quat".
       return ka_movep_canfd(h, ka_movep_canfd_mode_t{pose(0), true, 2, 1000});
     },
     R"({"command":"movep_canfd","follow":true,"pose":)" POSE_JSON
     R"(,"trajectory_mode":2,"radio":1000})"},
    {"movej_follow", [](ka_robot_handle_t* h, Out&) { return ka_movej_follow(h, kJ); },
     R"({"command":"movej_follow","joint":[12345,0,699,-90000,0,179899]})"},
    {"movep_follow",
     [](ka_robot_handle_t* h, Out&) {
       pose_t p = pose(0.5f);
       // With 0.5 and three times -0.5 the squares add up to 1, so this is a unit quaternion. The
       // differing sign of the first element shows a wrong order or a lost sign.
       p.quaternion[1] = p.quaternion[2] = p.quaternion[3] = -0.5f;
       return ka_movep_follow(h, p);
     },
     R"({"command":"movep_follow","pose_quat":[300000,-1,400000,500000,-500000,-500000,-500000]})"},
};

// Long enough for every answered exchange on a busy machine; the no-reply case sets its own
// short time-out.
class MotionCommand : public RowTest<Row> {};
KT_ROW_TESTS(MotionCommand, kRows);

// The shared paths, once per variant the code has rather than once per row (the rule for
// every command table): the unknown-handle guard costs no wait, so one fixture tries it on
// every row of every kind; no reply and a stale reply run once for each distinct sender and
// reader (moves, the circle move, bare and argument set commands, the generic set and get
// with the long time-out, the teach-frame reader, the trajectory reader with its fixed
// time-out, the end-effector records) in thread mode 1, and for the move in modes 0 and 2.
class MotionCommandGuard : public GuardTest {};

TEST_F(MotionCommandGuard, AnUnknownHandleSendsNothingInEveryRow) {
  expect_unknown_handle_sends_nothing<Out>(kRows, fc_, h_);
}

// The table itself is the template argument, which lets the cases below name a row and a thread
// mode without repeating the row's contents.
class MotionCommandShared : public SharedRowTest<kRows> {};

// The first member must match the name of a row in kRows. movej stands here three times, once per
// thread mode; the other rows run in the dual mode alone.
const SharedCase kSharedCases[] = {
    {"movej", KA_DUAL_THREAD_MODE},
    {"movej", KA_SINGLE_THREAD_MODE},
    {"movej", KA_TRIPLE_THREAD_MODE},
    {"movec", KA_DUAL_THREAD_MODE},
    {"stop", KA_DUAL_THREAD_MODE},
    {"joint_teach", KA_DUAL_THREAD_MODE},
    {"set_ka_plus_mode", KA_DUAL_THREAD_MODE},
    {"get_ka_plus_mode", KA_DUAL_THREAD_MODE},
    {"get_teach_frame", KA_DUAL_THREAD_MODE},
    {"current_trajectory_pose", KA_DUAL_THREAD_MODE},
    {"ka_plus_base_info", KA_DUAL_THREAD_MODE},
};
KT_SHARED_PATH_TESTS(MotionCommandShared, kSharedCases);

class MotionCommandCase : public ClientTest<> {
 protected:
  // A reply time-out of 150 ms keeps a call that wrongly waits from holding up the run for long.
  void SetUp() override { start(KA_DUAL_THREAD_MODE, 150); }
};

// Every call here must be turned down on its arguments, before a request is written. The single
// check at the end covers them all, so a further refused call belongs above it.
TEST_F(MotionCommandCase, RefusedArgumentsSendNothing) {
  // The NaN sits in the middle, so testing the first joint alone would not find it.
  const float bad[6] = {1, 2, std::nanf(""), 4, 5, 6};
  // The value is finite, but 1e10 times 1000 is 1e13, far beyond the 2147483647 of a 32-bit
  // integer.
  const float huge[6] = {1e10f, 0, 0, 0, 0, 0};
  EXPECT_EQ(ka_movej(h_, bad, 20, 0, 0, 0), -1);
  // This one asks to block, so the refusal has to come before the wait for a completion as well.
  EXPECT_EQ(ka_movej(h_, huge, 20, 0, 0, 1), -1);
  EXPECT_EQ(ka_movej(h_, nullptr, 20, 0, 0, 0), -1);
  pose_t p = pose();
  p.position[0] = INFINITY;
  EXPECT_EQ(ka_movel(h_, p, 20, 0, 0, 0), -1);
  EXPECT_EQ(ka_movep_follow(h_, p), -1);
  // A finite step is refused too when it cannot be scaled to an integer.
  EXPECT_EQ(ka_set_pos_step(h_, 0, 20, 0, 1e30f), -1);
  // A circle's trajectory_connect other than 0 or 1 is refused before anything else.
  EXPECT_EQ(ka_movec(h_, pose(), pose(), 20, 0, 1, 2, 0), -6);
  // The connect argument has its own result, -6, and its own log line, while the bad numbers above
  // give -1.
  EXPECT_TRUE(LogCapture::get().contains("[ka_movec] trajectory_connect check err!"));
  expect_nothing_sent(fc_, h_);
}

// The joint array comes without a length, so the count is taken from the arm's record. With a
// count of 0 there is nothing valid to read, and both joint commands must stop with -1.
TEST_F(MotionCommandCase, AnArmOfUnknownDofSendsNoJointMove) {
  ASSERT_EQ(ka_set_robot_dof(h_, 6), 0);
  // The test reaches into the library's own record because the state it needs, a live connection
  // with dof 0, does not stay once the arm is set up.
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  ASSERT_NE(rec, nullptr);
  rec->dof = 0;  // as before the software information arrived
  EXPECT_EQ(ka_movej(h_, kJ, 20, 0, 0, 0), -1);
  EXPECT_EQ(ka_movej_follow(h_, kJ), -1);
  EXPECT_TRUE(LogCapture::get().contains("[ka_movej] The robotic arm has been disconnected"));
  // The empty journal also shows that ka_set_robot_dof above changed the record without asking the
  // controller.
  EXPECT_TRUE(fc_.journal().empty());
}

// An odd radio for the chosen trajectory_mode is logged and still sent: the test uses 150 in mode
// 1 and 1 in mode 0, and both calls give 0.
TEST_F(MotionCommandCase, TheRadioWarningDoesNotStopTheCommand) {
  EXPECT_EQ(ka_movej_canfd(h_, ka_movej_canfd_mode_t{kJ, 0, false, 1, 150}), 0);
  EXPECT_TRUE(LogCapture::get().contains(
      "[ka_movej_canfd] ka_movej_canfd_mode_t config warn, invaild radio: 150!"));
  EXPECT_EQ(ka_movep_canfd(h_, ka_movep_canfd_mode_t{pose(), false, 0, 1}), 0);
  EXPECT_TRUE(LogCapture::get().contains(
      "[ka_movep_canfd] ka_movep_canfd_mode_t config warn, invaild radio: 1!"));
  // The result 0 tells no more than that the request was sent, as no answer is awaited. The
  // arrival therefore has to be waited for before the test ends.
  EXPECT_TRUE(fc_.wait_for("movep_canfd", 1, Millis(1000)));
}

TEST_F(MotionCommandCase, IdleTrajectoryTeachesTheDof) {
  // An idle arm reports type "none" with its joint values. Their number, seven here, is taken over
  // as the arm's dof.
  fc_.set_rule(
      "get_arm_current_trajectory",
      Rule{{Action::reply(
               R"({"state":"arm_current_trajectory","type":"none","data":[1,2,3,4,5,6,7]})")},
           1});
  int type = -1;
  float data[KA_MAX_DOF];
  ASSERT_EQ(ka_get_arm_current_trajectory(h_, &type, data), 0);
  EXPECT_EQ(type, KA_TRAJECTORY_NONE);
  int dof = 0;
  ASSERT_EQ(ka_get_arm_dof(h_, &dof), 0);
  EXPECT_EQ(dof, 7);
  // A short pose is refused rather than read past its end.
  fc_.set_rule(
      "get_arm_current_trajectory",
      Rule{{Action::reply(R"({"state":"arm_current_trajectory","type":"movec","data":[1,2,3]})")},
           1});
  // A marker that is no result of the first read: it must survive, which shows that a refused
  // reply leaves the type alone as well as the data.
  type = -7;
  // "movec" carries a pose and needs six values. Three make the reply malformed, which gives -3.
  EXPECT_EQ(ka_get_arm_current_trajectory(h_, &type, data), -3);
  EXPECT_EQ(type, -7);
}

// get_state false is an answer and not an error, so it gives 1 instead of a negative result.
TEST_F(MotionCommandCase, NoEndEffectorIsOneAndLeavesTheRecord) {
  fc_.set_rule("get_ka_plus_state_info",
               Rule{{Action::reply(R"({"state":"get_ka_plus_state_info","get_state":false})")}, 1});
  // The same object goes through all three calls, so the one check at the end proves that none of
  // them wrote to it.
  Out o;
  EXPECT_EQ(ka_get_ka_plus_state_info(h_, &o.state), 1);
  fc_.set_rule("get_ka_plus_base_info",
               Rule{{Action::reply(R"({"state":"get_ka_plus_base_info","get_state":false})")}, 1});
  EXPECT_EQ(ka_get_ka_plus_base_info(h_, &o.base), 1);
  // A base reply without its record has nothing to report.
  fc_.set_rule("get_ka_plus_base_info",
               Rule{{Action::reply(R"({"state":"get_ka_plus_base_info","get_state":true})")}, 1});
  // A missing base_info gives 0 with the record unchanged, so a result of 0 alone does not mean
  // the record was filled. The table treats a base_info of the wrong type separately, under
  // mistyped.
  EXPECT_EQ(ka_get_ka_plus_base_info(h_, &o.base), 0);
  EXPECT_TRUE(o.untouched());
}

// The result is 1 for a finished motion, 0 for a failed one and -3 for a malformed message. Device
// and connect are checked first and written together; the state is looked at after that.
TEST(MoveMessage, ParsesTheTrajectoryState) {
  struct Case {
    const char* text;
    // An expected 99 means the output was not written. A bad device or connect leaves both at 99,
    // while a missing or non-boolean trajectory_state gives -3 after both were stored, so callers
    // must look at the result before using them.
    int rc, device, connect;
  } cases[] = {
      {R"({"state":"current_trajectory_state","trajectory_state":true,"device":0,"trajectory_connect":0})",
       1, 0, 0},
      {R"({"trajectory_state":false,"device":2,"trajectory_connect":1})", 0, 2, 1},
      {R"({"trajectory_state":true,"device":-1,"trajectory_connect":0})", -3, 99, 99},
      {R"({"trajectory_state":true,"device":"0","trajectory_connect":0})", -3, 99, 99},
      {R"({"trajectory_state":true,"device":0})", -3, 99, 99},
      {R"({"device":0,"trajectory_connect":0})", -3, 0, 0},
      {R"({"trajectory_state":1,"device":0,"trajectory_connect":0})", -3, 0, 0},
      {"not json", -3, 99, 99},
  };
  for (const Case& c : cases) {
    // Set again for every case, otherwise values written by one case could pass for those of the
    // next.
    int d = 99, k = 99;
    EXPECT_EQ(parse_ka_move_command(c.text, &d, &k), c.rc) << c.text;
    EXPECT_EQ(d, c.device) << c.text;
    EXPECT_EQ(k, c.connect) << c.text;
  }
  // Null text is malformed input like any other, and the null outputs must not be written on that
  // path.
  EXPECT_EQ(parse_ka_move_command(nullptr, nullptr, nullptr), -3);
}

}  // namespace
