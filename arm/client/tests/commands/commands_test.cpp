// The commands of the spine as a table: each row is transcribed from the protocol (request
// text, reply, outputs). Every row runs its own cases (exact request, success, missing or
// mistyped members); the shared-path cases run once per variant (see below).
#include <cjson/cJSON.h>

#include <cstring>
#include <functional>

#include "support.h"

using namespace kt;

namespace {

// Every output a row may write (Sentinel fills it before each call).
struct Outputs {
  // Shared by the joint-array rows. Entry 6 is the first past a six-joint arm and stays inside the
  // buffer, so a check can look there for a stray write.
  float f[KA_MAX_DOF + 2];
  float x, y, z;
  ka_frame_t frame;
  dh_params_t dh;
  ka_realtime_push_config_t push;
  ka_arm_software_info_t info;
  int i;
};
using Out = Sentinel<Outputs>;

using Row = CommandRow<Out>;

// Compares just the entries listed in want, so got must hold at least that many. Entries after the
// list are not looked at.
void expect_floats(const float* got, std::initializer_list<float> want) {
  size_t i = 0;
  for (float w : want) {
    EXPECT_FLOAT_EQ(got[i], w) << "index " << i;
    ++i;
  }
}

// Designated initializers must follow the declaration order of CommandRow's members, so a new
// field goes in at its place in that order. The table is also a template argument of SharedRowTest
// below, which needs an object of static storage duration.
const Row kRows[] = {
    {.name = "joint_degree",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_degree(h, o.f); },
     .request = "{\"command\":\"get_joint_degree\"}",
     .reply = "{\"state\":\"joint_degree\",\"joint\":[1000,-2000,3000,4500,-5000,6000]}",
     .members = {"joint"},
     .check =
         [](const Out& o) {
           // Joint angles arrive in thousandths of a degree: 4500 becomes 4.5.
           const float want[] = {1.0f, -2.0f, 3.0f, 4.5f, -5.0f, 6.0f};
           for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(o.f[i], want[i]);
           // A new Out holds the sentinel fill, so equal bytes mean entry 6 was not written.
           // Comparing bytes works even if the fill pattern, read as a float, is a NaN.
           Out fresh;
           EXPECT_EQ(std::memcmp(&o.f[6], &fresh.f[6], sizeof(float)), 0);  // nothing past dof
         },
     .nested = true},
    {.name = "joint_max_speed",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_max_speed(h, o.f); },
     .request = "{\"command\":\"get_joint_max_speed\"}",
     .reply = "{\"state\":\"joint_max_speed\",\"joint_speed\":[10000,10000,5000,1,0,-10000]}",
     .members = {"joint_speed"},
     .check =
         [](const Out& o) {
           // Speeds arrive in units of 6/1000 degree per second: 10000 * 6 / 1000 = 60, and the
           // smallest step, 1, gives 0.006.
           EXPECT_FLOAT_EQ(o.f[0], 60.0f);
           EXPECT_FLOAT_EQ(o.f[2], 30.0f);
           EXPECT_FLOAT_EQ(o.f[3], 0.006f);
           // A negative speed keeps its sign; it is neither clamped nor refused.
           EXPECT_FLOAT_EQ(o.f[5], -60.0f);
         },
     .nested = true,
     .kept =
         [](const ka_handle_t& k) {
           // The arm's record holds the converted values, the same as the caller gets, and not the
           // numbers of the reply.
           expect_floats(k.joint_max_speed, {60.0f, 60.0f, 30.0f, 0.006f, 0.0f, -60.0f});
         }},
    {.name = "joint_max_acc",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_max_acc(h, o.f); },
     .request = "{\"command\":\"get_joint_max_acc\"}",
     .reply = "{\"state\":\"joint_max_acc\",\"joint_acc\":[16666,16666,16666,16666,16666,50000]}",
     .members = {"joint_acc"},
     .check =
         [](const Out& o) {
           // Accelerations use the same 6/1000 factor. 16666 gives 99.996, not a round 100, so the
           // expected value is written as the product.
           EXPECT_FLOAT_EQ(o.f[0], 16666.0f * 6.0f / 1000.0f);
           EXPECT_FLOAT_EQ(o.f[5], 300.0f);
         },
     .nested = true,
     .kept =
         [](const ka_handle_t& k) {
           EXPECT_FLOAT_EQ(k.joint_max_acc[0], 16666.0f * 6.0f / 1000.0f);
           EXPECT_FLOAT_EQ(k.joint_max_acc[5], 300.0f);
         }},
    {.name = "joint_min_pos",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_min_pos(h, o.f); },
     .request = "{\"command\":\"get_joint_min_pos\"}",
     .reply = "{\"state\":\"joint_min_pos\",\"min_pos\":[-170500,1,-90000,0,-1,-360000]}",
     .members = {"min_pos"},
     .check =
         [](const Out& o) {
           // Limits are in thousandths of a degree, so -170500 becomes -170.5. The entries 1 and
           // -1 test that the smallest step survives with its sign.
           EXPECT_FLOAT_EQ(o.f[0], -170.5f);
           EXPECT_FLOAT_EQ(o.f[1], 0.001f);
           EXPECT_FLOAT_EQ(o.f[4], -0.001f);
         },
     .nested = true,
     .kept =
         [](const ka_handle_t& k) {
           expect_floats(k.joint_min_pos, {-170.5f, 0.001f, -90.0f, 0.0f, -0.001f, -360.0f});
         }},
    {.name = "joint_max_pos",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_max_pos(h, o.f); },
     .request = "{\"command\":\"get_joint_max_pos\"}",
     .reply = "{\"state\":\"joint_max_pos\",\"max_pos\":[170500,90000,90000,170000,120000,360000]}",
     .members = {"max_pos"},
     .check = [](const Out& o) { EXPECT_FLOAT_EQ(o.f[0], 170.5f); },
     .nested = true,
     .kept =
         [](const ka_handle_t& k) {
           expect_floats(k.joint_max_pos, {170.5f, 90.0f, 90.0f, 170.0f, 120.0f, 360.0f});
         }},
    {.name = "install_pose",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_install_pose(h, &o.x, &o.y, &o.z); },
     .request = "{\"command\":\"get_install_pose\"}",
     .reply = "{\"state\":\"install_pose\",\"pose\":[0,90,-45]}",
     .members = {"pose"},
     .check =
         [](const Out& o) {
           // This reply is in whole degrees, with no factor of 1000 as in the joint rows: 90 stays
           // 90. The values convert exactly, so plain equality is enough.
           EXPECT_EQ(o.x, 0.0f);
           EXPECT_EQ(o.y, 90.0f);
           EXPECT_EQ(o.z, -45.0f);
         },
     .nested = true},
    {.name = "current_tool_frame",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_current_tool_frame(h, &o.frame); },
     .request = "{\"command\":\"get_current_tool_frame\"}",
     .reply = "{\"state\":\"current_tool_frame\",\"tool_name\":\"gripper_long_name\",\"pose\":[0,0,"
              "100000,0,0,3141],\"payload\":1500,\"position\":[0,-1000,50000]}",
     .members = {"tool_name", "pose", "payload", "position"},
     .check =
         [](const Out& o) {
           EXPECT_STREQ(o.frame.name, "gripper_lo");  // 10 characters kept
           // Positions arrive in micrometres and leave in metres: 100000 becomes 0.1. Euler angles
           // arrive in thousandths of a radian, so 3141 becomes 3.141.
           EXPECT_FLOAT_EQ(o.frame.pose.position[2], 0.1f);
           EXPECT_FLOAT_EQ(o.frame.pose.euler[2], 3.141f);
           // The payload arrives in grams and leaves in kilograms: 1500 becomes 1.5.
           EXPECT_FLOAT_EQ(o.frame.payload, 1.5f);
           // The reply's top-level "position" fills the frame's x, y and z, in metres, and is
           // separate from pose.position: -1000 becomes -0.001.
           EXPECT_FLOAT_EQ(o.frame.y, -0.001f);
           EXPECT_FLOAT_EQ(o.frame.z, 0.05f);
           Out fresh;  // the reply has no quaternion: the caller's stays
           EXPECT_EQ(std::memcmp(o.frame.pose.quaternion, fresh.frame.pose.quaternion,
                                 sizeof o.frame.pose.quaternion),
                     0);
           // Reading the tool frame also sets the global Tool_Matrix, with the translation in
           // column 3. A change to this command has to keep that side effect.
           EXPECT_FLOAT_EQ(Tool_Matrix.data[2][3], 0.1f);
           // The turn of 3.141 rad about z gives cos(3.141), about -0.9999998, which is why this
           // compares with a tolerance and not exactly.
           EXPECT_NEAR(Tool_Matrix.data[0][0], -1.0f, 1e-5f);
         },
     .bad = -1},
    {.name = "current_work_frame",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_current_work_frame(h, &o.frame); },
     .request = "{\"command\":\"get_current_work_frame\"}",
     .reply = "{\"state\":\"current_work_frame\",\"frame_name\":\"table_frame_01\",\"pose\":["
              "100000,-200000,0,0,0,1571]}",
     .members = {"frame_name", "pose"},
     .check =
         [](const Out& o) {
           // The work frame's name keeps one character more than the tool's, so the two limits
           // can't be merged into one.
           EXPECT_STREQ(o.frame.name, "table_frame");  // 11 characters kept
           EXPECT_FLOAT_EQ(o.frame.pose.position[0], 0.1f);
           EXPECT_FLOAT_EQ(o.frame.pose.position[1], -0.2f);
           EXPECT_FLOAT_EQ(o.frame.pose.euler[2], 1.571f);
           // The work frame has its own global, Frame_Matrix, set from the same reply: x = 0.1 m
           // lands in row 0, column 3.
           EXPECT_FLOAT_EQ(Frame_Matrix.data[0][3], 0.1f);
         },
     .bad = -1},
    {.name = "DH_data",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_DH_data(h, &o.dh); },
     .request = "{\"command\":\"get_DH_data\"}",
     .reply = "{\"state\":\"get_DH_data\",\"joint_1\":[90000,0,240500,0],\"joint_2\":[0,256000,0,"
              "90000],\"joint_3\":[90000,0,0,0],\"joint_4\":[-90000,0,210000,0],\"joint_5\":[90000,"
              "0,0,0],\"joint_6\":[0,0,144000,-1],\"joint_7\":\"ignored on six joints\"}",
     .check =
         [](const Out& o) {
           // Each joint's four numbers are alpha, a, d, offset, in that order. Joint 1's
           // [90000,0,240500,0] gives alpha 90 degrees and d 0.2405 m; joint 2's
           // [0,256000,0,90000] gives a 0.256 m and offset 90 degrees.
           EXPECT_FLOAT_EQ(o.dh.alpha[0], 90.0f);
           EXPECT_FLOAT_EQ(o.dh.d[0], 0.2405f);
           EXPECT_FLOAT_EQ(o.dh.a[1], 0.256f);
           EXPECT_FLOAT_EQ(o.dh.offset[1], 90.0f);
           EXPECT_FLOAT_EQ(o.dh.d[5], 0.144f);
           EXPECT_FLOAT_EQ(o.dh.offset[5], -0.001f);
           Out fresh;  // joints beyond the dof keep the caller's values
           EXPECT_EQ(std::memcmp(&o.dh.d[6], &fresh.dh.d[6], sizeof(float)), 0);
         },
     .missing = {"joint_1", "joint_6"},
     .mistyped = {"joint_3"},
     .nested = true,
     .reply_wait_ms = 1000},
    {.name = "realtime_push",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_realtime_push(h, &o.push); },
     .request = "{\"command\":\"get_realtime_push\"}",
     .reply =
         "{\"state\":\"get_realtime_push\",\"cycle\":5,\"port\":8090,\"ip\":\"192.168.1.10\","
         "\"enable\":true,\"custom\":{\"joint_speed\":true,\"hand\":false,\"ka_plus_state\":1}}",
     .members = {"cycle", "port", "ip"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.push.cycle, 5);
           EXPECT_EQ(o.push.port, 8090);
           EXPECT_STREQ(o.push.ip, "192.168.1.10");
           EXPECT_TRUE(o.push.enable);
           EXPECT_EQ(o.push.force_coordinate, -1);  // no force sensor on a -P arm
           // The flags under "custom" have three values: 1 for true, 0 for false and -1 for not
           // given. Storing them as plain booleans would lose the difference between false and
           // absent.
           EXPECT_EQ(o.push.joint_speed, 1);
           EXPECT_EQ(o.push.hand, 0);
           // The reply has no lift_state at all, which reads the same as a member of the wrong
           // type.
           EXPECT_EQ(o.push.lift_state, -1);
           EXPECT_EQ(o.push.ka_plus_state, -1);  // not a boolean: not given
         },
     .missing = {"enable"},
     .nested = true},
    {.name = "arm_software_info",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_arm_software_info(h, &o.info); },
     .request = "{\"command\":\"get_arm_software_info\"}",
     .reply = "{\"state\":\"arm_software_info\",\"Product_version\":\"Tarsa-P-0123456789abcdef\","
              "\"robot_controller_version\":\"3.1.0.0.0.0\",\"plan_info\":{\"version\":\"1.2.3.4.5."
              "6\",\"build_time\":\"2026-01-02 "
              "10:11:12.5\"},\"dynamic_info\":{\"model_version\":\"123456\"}}",
     .members = {"Product_version"},
     .check =
         [](const Out& o) {
           // Each text has its own length limit and is cut by character count, wherever that
           // falls: the version below ends on a dot and the build time in the middle of its
           // seconds.
           EXPECT_STREQ(o.info.product_version, "Tarsa-P-0123456789a");  // 19
           EXPECT_STREQ(o.info.controller_version, "3.1.0.0.0");         // 9
           EXPECT_STREQ(o.info.plan_version, "1.2.3.4.");                // 8
           EXPECT_STREQ(o.info.plan_build_time, "2026-01-02 10:11:1");   // 18
           EXPECT_STREQ(o.info.dynamic_model_version, "1234");           // 4
         },
     .mistyped = {"plan_info", "dynamic_info"}},
    {.name = "get_data_common",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_data_common(h, &o.i, "get_lift", "height"); },
     .request = "{\"command\":\"get_lift\"}",
     .reply = "{\"state\":\"get_lift\",\"height\":-250}",
     .members = {"height"},
     .check = [](const Out& o) { EXPECT_EQ(o.i, -250); },
     .nested = true},
};

class ArmCommand : public RowTest<Row> {};
KT_ROW_TESTS(ArmCommand, kRows);

// Rows whose members may sit inside "arm_state" (the frame and information replies are read
// at the top level only).
class ArmCommandNested : public RowTest<Row> {};
KT_NESTED_ROW_TESTS(ArmCommandNested, kRows);

class ArmCommandOtherGeneration : public OtherGenerationRowTest<Row> {};
KT_OTHER_GENERATION_TESTS(ArmCommandOtherGeneration, kRows);

// DH_data is the one row that sets reply_wait_ms; the others leave it at its default.
KT_REPLY_TIME_OUT_TEST(ArmCommandTimeOuts, kRows);

// The shared paths. Every row runs through one lookup and one exchange; their cases run
// once per variant the code has, not once per row (the rule for every command table):
// - the unknown-handle guard costs no wait, so one fixture tries it on every row;
// - no reply and a stale reply run once for each distinct reader (joint arrays, frames,
//   installation pose, DH with its fixed time-out and its lookup first, push configuration
//   with its robot-information lookup first, software information, the generic reader with
//   the long time-out) in thread mode 1, and for one of them in modes 0 and 2, whose waits
//   differ.
class ArmCommandGuard : public GuardTest {};

// The test takes the whole table, so a new row comes under this guard without an edit here.
TEST_F(ArmCommandGuard, AnUnknownHandleSendsNothingInEveryRow) {
  expect_unknown_handle_sends_nothing<Out>(kRows, fc_, h_);
}

class ArmCommandShared : public SharedRowTest<kRows> {};

// The names must match the .name of a row in kRows, so renaming a row means changing it here too.
// joint_degree stands for the five joint-array rows and current_tool_frame for both frame rows.
const SharedCase kSharedCases[] = {
    {"joint_degree", KA_DUAL_THREAD_MODE},    {"joint_degree", KA_SINGLE_THREAD_MODE},
    {"joint_degree", KA_TRIPLE_THREAD_MODE},  {"current_tool_frame", KA_DUAL_THREAD_MODE},
    {"install_pose", KA_DUAL_THREAD_MODE},    {"DH_data", KA_DUAL_THREAD_MODE},
    {"realtime_push", KA_DUAL_THREAD_MODE},   {"arm_software_info", KA_DUAL_THREAD_MODE},
    {"get_data_common", KA_DUAL_THREAD_MODE},
};
KT_SHARED_PATH_TESTS(ArmCommandShared, kSharedCases);

// Rows that need a profile of their own.
TEST(ArmCommandVariants, SevenJointArmNeedsJointSevenOfTheDhReply) {
  // Declared first and so destroyed last, after the controller below it.
  Library lib(KA_DUAL_THREAD_MODE, 300);
  Profile p;
  p.product_version = "Velto-P";
  p.dof = 7;
  FakeController fc(p);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->id, 1);
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h);
  // A copy by value, taken before the bad reply. rec->dh is read again after the call, so a partly
  // stored reply would show up as a difference.
  const dh_params_t kept = rec->dh;
  // Six well-formed joints and no joint_7. Each would give d = 0.000001 m, so storing them one by
  // one before noticing the gap would change the record.
  fc.set_rule(
      "get_DH_data",
      Rule{{Action::reply("{\"state\":\"get_DH_data\",\"joint_1\":[0,0,1,0],\"joint_2\":[0,0,1,0],"
                          "\"joint_3\":[0,0,1,0],\"joint_4\":[0,0,1,0],\"joint_5\":[0,0,1,0],"
                          "\"joint_6\":[0,0,1,0]}")},
           1});
  dh_params_t dh{};
  // One missing joint refuses the whole reply. On a six-joint arm joint_7 isn't even looked at, as
  // the DH_data row shows with a string in its place.
  EXPECT_EQ(ka_get_DH_data(h, &dh), -3);
  EXPECT_EQ(std::memcmp(&kept, &rec->dh, sizeof kept), 0);
  float q[KA_MAX_DOF];
  // The arm still answers after the refused reply, and index 6, the seventh joint, is now filled
  // because the dof is 7.
  EXPECT_EQ(ka_get_joint_degree(h, q), 0);
  EXPECT_FLOAT_EQ(q[6], 7.0f);
}

// The dof set by the caller, not the arm's model, decides how many values a joint reply must have.
TEST(ArmCommandVariants, ForceSensorArmReadsTheForceFrameAndCallerDofDrivesTheArrays) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  Profile p;
  // With this version the push configuration reports its force_coordinate; the -P arm of the
  // realtime_push row gives -1 instead.
  p.product_version = "Tarsa-SX";
  p.force_coordinate = 2;
  FakeController fc(p);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->id, 1);
  ka_realtime_push_config_t c{};
  EXPECT_EQ(ka_get_realtime_push(h, &c), 0);
  EXPECT_EQ(c.force_coordinate, 2);
  // A caller-set dof of 8: eight values expected and filled, seven kept in the record.
  ASSERT_EQ(ka_set_robot_dof(h, 8), 0);
  fc.set_rule("get_joint_max_pos",
              Rule{{Action::reply("{\"state\":\"joint_max_pos\",\"max_pos\":[1000,2000,3000,4000,"
                                  "5000,6000,7000,8000]}")},
                   1});
  // The caller's array has to hold as many entries as the dof set above, here eight.
  float q[KA_MAX_DOF] = {};
  ASSERT_EQ(ka_get_joint_max_pos(h, q), 0);
  EXPECT_FLOAT_EQ(q[7], 8.0f);
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h);
  // The record's last entry is index 6, so it ends with 7000 / 1000 = 7.0 while the caller also
  // gets the eighth value.
  EXPECT_FLOAT_EQ(rec->joint_max_pos[6], 7.0f);
  // The wrong length for this dof is refused and writes nothing.
  fc.set_rule(
      "get_joint_max_pos",
      Rule{{Action::reply("{\"state\":\"joint_max_pos\",\"max_pos\":[1,2,3,4,5,6,7]}")}, 1});
  // Filled with 5, which this reply can't produce: its first value would convert to 0.001.
  float untouched[KA_MAX_DOF];
  std::fill(std::begin(untouched), std::end(untouched), 5.0f);
  EXPECT_EQ(ka_get_joint_max_pos(h, untouched), -3);
  EXPECT_EQ(untouched[0], 5.0f);
  // The record keeps the 7.0 of the earlier good reply; storing the refused one would have left
  // 0.007.
  EXPECT_FLOAT_EQ(rec->joint_max_pos[6], 7.0f);
}

// The return code separates a controller that says no (1) from a reply that can't be read (-3). A
// numeric 1 is not accepted as true.
TEST(ArmCommandVariants, GenericSetReadsSetState) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  const struct {
    const char* reply;
    int rc;
  } cases[] = {{"{\"state\":\"set_lift\",\"set_state\":true}", 0},
               {"{\"state\":\"set_lift\",\"set_state\":false}", 1},
               {"{\"state\":\"set_lift\",\"set_state\":1}", -3},
               {"{\"state\":\"set_lift\"}", -3}};
  for (const auto& c : cases) {
    // Emptied for each case, so the size of 1 below counts this call's request alone.
    fc.clear_journal();
    fc.set_rule("set_lift", Rule{{Action::reply(c.reply)}, 1});
    EXPECT_EQ(ka_set_data_common(h, -7, "set_lift", "height"), c.rc) << c.reply;
    // ASSERT and not EXPECT, because the next line reads entry 0 of the journal.
    ASSERT_EQ(fc.journal().size(), 1u);
    EXPECT_EQ(fc.journal()[0].raw, "{\"command\":\"set_lift\",\"height\":-7}");
  }
}

TEST(ArmCommandVariants, ItemRequestsKeepMemberOrderAndPrintIntegers) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  fc.clear_journal();
  fc.set_rule("set_thing", Rule{{Action::reply("{\"state\":\"set_thing\",\"ok\":true}")}, 1});
  // Zero, a negative and the largest int32_t: they must print in full digits, with no exponent or
  // decimal point.
  const int32_t arr[3] = {0, -1, 2147483647};
  ka_pack_item_t items[7] = {};
  // An item's first field is its type and decides which member of value is read: 0 string, 1
  // integer, 2 integer array, 3 boolean. The third field is the array's length.
  items[0] = {0, "command", 0, {}};
  items[0].value.string = "set_thing";
  items[1] = {1, "zero", 0, {}};
  // A value of zero is still sent; it doesn't count as an empty item.
  items[1].value.integer = 0;
  items[2] = {2, "arr", 3, {}};
  // The item holds a pointer to arr and not its elements, so arr must live until the request has
  // been built.
  items[2].value.array = arr;
  items[3] = {3, "flag", 0, {}};
  // Any nonzero number would do for true; 5 shows that the request prints true and not the number.
  items[3].value.boolean = 5;
  items[4] = {0, nullptr, 0, {}};  // no key: skipped
  items[4].value.string = "x";
  items[5] = {9, "bad", 0, {}};  // unknown type: skipped
  items[6] = {0, "name", 0, {}};
  items[6].value.string = "a\r\nb";  // escaped: the framing stays intact
  char buf[256];
  // The count of 7 includes the two items that get skipped. The reply comes back in buf, which the
  // parser reads next.
  const int n = ka_pack_lock_set("t", h, items, 7, "set_thing", buf, sizeof buf, 300);
  EXPECT_GT(n, 0);
  EXPECT_EQ(parse_ka_set_command("t", buf, "ok"), 0);
  ASSERT_EQ(fc.journal().size(), 1u);
  // The five usable items appear in array order, and the skipped ones leave neither a gap nor a
  // null.
  EXPECT_EQ(fc.journal()[0].raw,
            "{\"command\":\"set_thing\",\"zero\":0,\"arr\":[0,-1,2147483647],\"flag\":true,"
            "\"name\":\"a\\r\\nb\"}");
}

}  // namespace
