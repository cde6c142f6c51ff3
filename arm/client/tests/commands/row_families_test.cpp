// The families built from command rows (joint configuration, the tool centre point's motion
// limits, tool and work frames, telemetry and network, IO) as a table: each row is
// transcribed from the protocol (exact request, a good reply, the result member or the
// output members), independent of the library's command tables. Every row runs its own
// cases; the shared paths run once for the row mechanism (the rule is in exchange.h).
#include <cjson/cJSON.h>

#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "support.h"

using namespace kt;

namespace {

// Holds an output slot for each kind of value the rows read, so that one type serves the whole
// table. It is used through Sentinel, which fills a fresh object with a known pattern (0xAB in the
// byte arrays). Whatever a call leaves alone therefore still equals a newly made Out, and the
// checks rely on this to prove that nothing was written past the end. A call with a new kind of
// output needs a member here.
struct Outputs {
  // The per-joint arrays are two elements longer than KA_MAX_DOF, so even an arm with the largest
  // dof leaves elements behind its last joint that must keep the fill pattern. Without this slack
  // a write past the dof would land in the next member. Calls with several separate float outputs
  // borrow the first elements: the controller state row uses f[0] to f[2].
  float f[KA_MAX_DOF + 2];
  float real;
  int i;
  uint8_t u8[KA_MAX_DOF + 2];
  uint16_t err[KA_MAX_DOF + 2];
  uint16_t brake[KA_MAX_DOF + 2];
  // Serves calls that take an int array (the IO ports) and calls that take several int pointers,
  // such as the runtime row, which passes &n[0] to &n[3] for day, hour, minute and second. The
  // second array is needed when one call fills two lists at once, as the tool IO reader does.
  int n[KA_MAX_DOF + 2];
  int n2[KA_MAX_DOF + 2];
  ka_frame_t frame;
  pose_t pose;
  // One row more than KA_FRAME_NAMES_MAX, so a full list still leaves a row that must stay
  // untouched.
  char names[KA_FRAME_NAMES_MAX + 1][KA_FRAME_NAME_SIZE];
  ka_envelope_list_t envelope;
  ka_arm_all_state_t all;
  ka_wifi_net_t wifi;
  char ip[KA_NET_ADDR_SIZE];
  char mask[KA_NET_ADDR_SIZE];
  char mac[KA_NET_MAC_SIZE];
};
using Out = Sentinel<Outputs>;

using Row = CommandRow<Out>;

// Six angles for an arm of six joints, chosen around the truncation. 0.0009 x 1000 is 0.9 and goes
// as 0, while -170.5 and 90 are exact and go as -170500 and 90000. The single-precision 0.7 is
// slightly below 0.7, so its product in double stays just under 700 and loses a unit, with either
// sign.
const float kInit[6] = {0.7f, -170.5f, 0.0009f, 90.0f, -0.7f, 179.9f};

// A fixed-size text field, compared as the C string it holds.
std::string text(const char* field, size_t size) {
  // The length search stops at the field's size, so a field that was left without a terminator, or
  // still holds the fill pattern, gives a string of at most that many characters and a readable
  // failure instead of a read beyond the field.
  return std::string(field, strnlen(field, size));
}
// The size comes from sizeof, so the field must be a real array, such as o.ip or o.frame.name.
// Given a char pointer, the macro would compile and compare no more than the pointer's own size in
// characters.
#define EXPECT_TEXT(field, want) EXPECT_EQ(text(field, sizeof field), want)

// Sent by both the manual and the update command, whose expected requests share the same numbers.
// The brace initialisation zeroes what is not assigned, which is where the zeros in those requests
// come from: the centre of mass (0.7, 0, 0.05) goes as [700000,0,50000], and the pose goes as the
// three positions followed by the three angles, [0,0,100000,700,0,3141].
const ka_frame_t kToolFrame = [] {
  ka_frame_t f{};
  std::strcpy(f.name, "Gripper");
  f.pose.position[2] = 0.1f;
  f.pose.euler[0] = 0.7f;  // single-precision products: 0.7 goes as 700 (699 in double)
  // 3141.6 after scaling, so rounding would give 3142 where truncation gives 3141.
  f.pose.euler[2] = 3.1416f;
  f.pose.quaternion[0] = 1.0f;  // never sent
  f.payload = 1.5f;
  f.x = 0.7f;  // 700000 (699999 in double)
  f.z = 0.05f;
  return f;
}();
// Read together with the expected "frame_pose" [700000,-250000,1000,0,1570,-3141]: the first three
// numbers are the position x 1000000, the last three the angles x 1000. Changing a value here
// means recalculating both rows that send it.
const pose_t kWorkPose = [] {
  pose_t p{};
  p.position[0] = 0.7f;  // 700000 in single precision (699999 in double)
  p.position[1] = -0.25f;
  p.position[2] = 0.001f;
  p.euler[0] = -0.0009f;  // truncates to 0, never -0
  p.euler[1] = 1.5708f;
  // Truncation goes towards zero: -3141.6 becomes -3141, where rounding down would give -3142.
  p.euler[2] = -3.1416f;
  return p;
}();

// The envelope of tool Gripper with n balls (none or one) and the request as compared: the
// envelope goes in the multi-line form, compared unformatted.
ka_envelope_list_t gripper_envelope(int n) {
  // The first ball is filled in whatever n is, and the count alone decides what is sent. With n =
  // 0 the request must carry an empty list although slot 0 holds a named ball, so a sender that
  // looked at the entries instead of the count would fail that row. More than one ball is not
  // prepared: a count of 2 would announce a zeroed entry.
  ka_envelope_list_t e{};
  std::strcpy(e.tool_name, "Gripper");
  e.count = n;
  std::strcpy(e.list[0].name, "palm");
  e.list[0].radius = 0.7f;  // lengths x 1000 in single precision, truncated
  // 1.5 after scaling, sent as 1, while the negative y beside it is a whole -2 and keeps its
  // value.
  e.list[0].x = 0.0015f;
  e.list[0].y = -0.002f;
  e.list[0].z = 0.3f;
  return e;
}
// Parses the raw request and prints it again, so that line breaks and indentation drop out of the
// comparison. The order of the members survives the round trip, because cJSON keeps them in the
// order it read them, so a reordered request still fails. The envelope setter rows pass this as
// their sent function.
std::string unformatted(const std::string& raw) {
  return print_and_delete(cJSON_Parse(raw.c_str()));
}

// Compares as many leading elements as the list holds, which is not necessarily six: positions,
// angles and the controller's values pass three. Both sides are widened to double and compared
// within four steps of double precision, so a float result has to match exactly. Expected
// fractions therefore need the f suffix: 0.006f widens to the same double as the stored float,
// while a plain 0.006 would differ from it and fail.
template <class T>
void expect_six(const T* got, std::initializer_list<double> want) {
  int i = 0;
  // The index is advanced inside the comparison, and the message is built afterwards and only on
  // failure, hence i - 1 to name the element that was compared.
  for (double w : want) EXPECT_DOUBLE_EQ(double(got[i++]), w) << i - 1;
}

// Plain setters list name, call, request, reply and result member by position; rows that need
// other fields name them. C++ does not allow the two styles in one initialiser, and designators
// must follow the declaration order of CommandRow. The name identifies the row and may differ from
// the command on the wire: set_collision_state sends "set_collision_stage", and set_joint_max_acc
// has two rows. A captureless lambda adapts each library function to one signature, with the
// outputs going to the Out it is given.
const Row kRows[] = {
    // ---- joint configuration setters: [joint, value] pairs; speeds / 6 x 1000 in float
    // (0.18 -> 30 and 0.36 -> 60, where double precision gives 29 and 59), positions x 1000 in
    // float (-170.1234 -> -170123, 0.7 -> 700 where double precision gives 699), truncated
    {.name = "set_joint_max_speed",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_joint_max_speed(h, 2, 0.18f); },
     .request = R"({"command":"set_joint_max_speed","joint_max_speed":[2,30]})",
     .reply = R"({"command":"set_joint_max_speed","joint_max_speed":true})",
     .result = "joint_max_speed",
     .readback = "get_joint_max_speed"},
    {.name = "set_joint_max_acc",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_joint_max_acc(h, 3, 0.36f); },
     .request = R"({"command":"set_joint_max_acc","joint_max_acc":[3,60]})",
     .reply = R"({"command":"set_joint_max_acc","joint_max_acc":true})",
     .result = "joint_max_acc",
     .readback = "get_joint_max_acc"},
    {.name = "set_joint_max_acc_truncated",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_joint_max_acc(h, 1, 0.0059f); },
     .request = R"({"command":"set_joint_max_acc","joint_max_acc":[1,0]})",
     .reply = R"({"command":"set_joint_max_acc","joint_max_acc":true})",
     .result = "joint_max_acc",
     .readback = "get_joint_max_acc"},
    {.name = "set_joint_min_pos",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_joint_min_pos(h, 3, -170.1234f); },
     .request = R"({"command":"set_joint_min_pos","joint_min_pos":[3,-170123]})",
     .reply = R"({"command":"set_joint_min_pos","joint_min_pos":true})",
     .result = "joint_min_pos",
     .readback = "get_joint_min_pos"},
    {.name = "set_joint_max_pos",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_joint_max_pos(h, 6, 0.7f); },
     .request = R"({"command":"set_joint_max_pos","joint_max_pos":[6,700]})",
     .reply = R"({"command":"set_joint_max_pos","joint_max_pos":true})",
     .result = "joint_max_pos",
     .readback = "get_joint_max_pos"},
    {"set_joint_drive_max_speed",
     [](ka_robot_handle_t* h, Out&) { return ka_set_joint_drive_max_speed(h, 4, 0.18f); },
     R"({"command":"set_joint_drive_max_speed","joint_max_speed":[4,30]})",
     R"({"command":"set_joint_drive_max_speed","joint_max_speed":true})", "joint_max_speed"},
    {"set_joint_drive_max_acc",
     [](ka_robot_handle_t* h, Out&) { return ka_set_joint_drive_max_acc(h, 5, -0.36f); },
     R"({"command":"set_joint_drive_max_acc","joint_max_acc":[5,-60]})",
     R"({"command":"set_joint_drive_max_acc","joint_max_acc":true})", "joint_max_acc"},
    {"set_joint_drive_min_pos",
     [](ka_robot_handle_t* h, Out&) { return ka_set_joint_drive_min_pos(h, 1, -0.0019f); },
     R"({"command":"set_joint_drive_min_pos","joint_min_pos":[1,-1]})",
     R"({"command":"set_joint_drive_min_pos","joint_min_pos":true})", "joint_min_pos"},
    {"set_joint_drive_max_pos",
     [](ka_robot_handle_t* h, Out&) { return ka_set_joint_drive_max_pos(h, 7, 0.7f); },
     R"({"command":"set_joint_drive_max_pos","joint_max_pos":[7,700]})",
     R"({"command":"set_joint_drive_max_pos","joint_max_pos":true})", "joint_max_pos"},
    {"set_joint_en_state",
     [](ka_robot_handle_t* h, Out&) { return ka_set_joint_en_state(h, 2, 1); },
     R"({"command":"set_joint_en_state","joint_en_state":[2,1]})",
     R"({"command":"set_joint_en_state","joint_en_state":true})", "joint_en_state"},
    {"set_joint_zero_pos", [](ka_robot_handle_t* h, Out&) { return ka_set_joint_zero_pos(h, 3); },
     R"({"command":"set_joint_zero_pos","joint_zero_pos":3})",
     R"({"command":"set_joint_zero_pos","joint_zero_pos":true})", "joint_zero_pos"},
    {"set_joint_clear_err", [](ka_robot_handle_t* h, Out&) { return ka_set_joint_clear_err(h, 0); },
     R"({"command":"set_joint_clear_err","joint_clear_err":0})",
     R"({"command":"set_joint_clear_err","joint_clear_err":true})", "joint_clear_err"},
    {.name = "auto_set_joint_limit",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_auto_set_joint_limit(h, 1); },
     .request = R"({"command":"auto_set_joint_limit","limit_mode":1})",
     .reply = R"({"command":"auto_set_joint_limit","limit_mode":true})",
     .result = "limit_mode",
     .readback = "get_joint_min_pos"},
    // The initial pose goes in double precision: 0.7 -> 699, 179.9 -> 179899.
    {"set_init_pose", [](ka_robot_handle_t* h, Out&) { return ka_set_init_pose(h, kInit); },
     R"({"command":"set_init_pose","init_pose":[699,-170500,0,90000,-699,179899]})",
     R"({"command":"set_init_pose","init_pose":true})", "init_pose"},
    // ---- joint configuration readers: exactly dof integers
    {.name = "get_joint_drive_max_speed",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_drive_max_speed(h, o.f); },
     .request = R"({"command":"get_joint_drive_max_speed"})",
     .reply = R"({"state":"get_joint_drive_max_speed","joint_speed":[10000,1,-6000,0,30000,5]})",
     .members = {"joint_speed"},
     .check =
         [](const Out& o) {
           // The reverse of the setter's scaling: wire value x 6 / 1000. So 10000 gives 60, 30000
           // gives 180, and a single unit gives 0.006. The negative entry shows that the sign is
           // kept, since -6000 gives -36.
           expect_six(o.f, {60.0f, 0.006f, -36.0f, 0.0f, 180.0f, 0.03f});
         },
     .nested = true,
     .sized = true},
    {.name = "get_joint_drive_max_acc",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_drive_max_acc(h, o.f); },
     .request = R"({"command":"get_joint_drive_max_acc"})",
     .reply = R"({"state":"get_joint_drive_max_acc","joint_acc":[1000,2000,3000,4000,5000,1]})",
     .members = {"joint_acc"},
     .check =
         [](const Out& o) {
           // Accelerations use the same factor as speeds: 1000 gives 6 and 5000 gives 30. A plain
           // division by 1000 would give 1 and 5 here.
           expect_six(o.f, {6.0f, 12.0f, 18.0f, 24.0f, 30.0f, 0.006f});
         },
     .nested = true,
     .sized = true},
    {.name = "get_joint_drive_min_pos",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_drive_min_pos(h, o.f); },
     .request = R"({"command":"get_joint_drive_min_pos"})",
     .reply = R"({"state":"get_joint_drive_min_pos","min_pos":[1,-170500,0,-90000,2,3]})",
     .members = {"min_pos"},
     .check =
         [](const Out& o) {
           // Positions have no factor of six: -170500 / 1000 is -170.5, and one unit on the wire
           // is 0.001.
           expect_six(o.f, {0.001f, -170.5f, 0.0f, -90.0f, 0.002f, 0.003f});
         },
     .nested = true,
     .sized = true},
    {.name = "get_joint_drive_max_pos",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_drive_max_pos(h, o.f); },
     .request = R"({"command":"get_joint_drive_max_pos"})",
     .reply =
         R"({"state":"get_joint_drive_max_pos","max_pos":[178500,130000,135000,178000,128000,1]})",
     .members = {"max_pos"},
     .check =
         [](const Out& o) {
           // The values differ from joint to joint, so a reader that mixed up the joints or
           // repeated the first value would fail, and the final 1 shows that the smallest step
           // survives the division.
           expect_six(o.f, {178.5f, 130.0f, 135.0f, 178.0f, 128.0f, 0.001f});
         },
     .nested = true,
     .sized = true},
    {.name = "get_joint_en_state",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_en_state(h, o.u8); },
     .request = R"({"command":"get_joint_en_state"})",
     .reply = R"({"state":"joint_en_state","en_state":[1,0,257,255,-1,2]})",
     .members = {"en_state"},
     .check =
         [](const Out& o) {
           // The outputs are single bytes, and a number outside their range keeps its low eight
           // bits: 257 becomes 1 and -1 becomes 255. The closing 2 stays 2, so the value is not
           // reduced to a plain on or off.
           expect_six(o.u8, {1, 0, 1, 255, 255, 2});
           // Index 6 is the first element behind the six joints and still holds the fill byte.
           EXPECT_EQ(o.u8[6], 0xAB);  // nothing past dof
         },
     .nested = true,
     .sized = true},
    {.name = "get_joint_err_flag",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_err_flag(h, o.err, o.brake); },
     .request = R"({"command":"get_joint_err_flag"})",
     .reply =
         R"({"state":"joint_err_flag","err_flag":[0,65537,-1,4,5,6],"brake_state":[1,1,0,0,70000,1]})",
     .members = {"err_flag", "brake_state"},
     .check =
         [](const Out& o) {
           // Here the outputs are 16 bits wide: 65537 - 65536 leaves 1, and -1 becomes 65535. A
           // caller therefore cannot tell an error flag of 65537 from a flag of 1.
           expect_six(o.err, {0, 1, 65535, 4, 5, 6});
           // 70000 - 65536 = 4464. The brake states are narrowed in the same way as the flags, and
           // they go to their own array, so the two lists of one reply must not be swapped.
           expect_six(o.brake, {1, 1, 0, 0, 4464, 1});
         },
     .nested = true,
     .sized = true},
    {.name = "get_init_pose",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_init_pose(h, o.f); },
     .request = R"({"command":"get_init_pose"})",
     .reply = R"({"state":"arm_init_pose","init_pose":[1000,-2000,0,90000,1,-179899]})",
     .members = {"init_pose"},
     .check =
         [](const Out& o) {
           // The reader divides by 1000 and cannot restore what the setter cut off: an angle of
           // -179.9 goes out as -179899 and would come back as -179.899.
           expect_six(o.f, {1.0f, -2.0f, 0.0f, 90.0f, 0.001f, -179.899f});
         },
     .nested = true,
     .sized = true},
    // ---- motion limits: x 1000 in float, truncated (0.25 -> 250, 0.0019 -> 1, -0.7 -> -700
    // where double precision gives -699)
    {"set_arm_max_line_speed",
     [](ka_robot_handle_t* h, Out&) { return ka_set_arm_max_line_speed(h, 0.25f); },
     R"({"command":"set_arm_max_line_speed","arm_line_speed":250})",
     R"({"command":"set_arm_max_line_speed","arm_line_speed":true})", "arm_line_speed"},
    {"set_arm_max_line_acc",
     [](ka_robot_handle_t* h, Out&) { return ka_set_arm_max_line_acc(h, -0.7f); },
     R"({"command":"set_arm_max_line_acc","arm_line_acc":-700})",
     R"({"command":"set_arm_max_line_acc","arm_line_acc":true})", "arm_line_acc"},
    {"set_arm_max_angular_speed",
     [](ka_robot_handle_t* h, Out&) { return ka_set_arm_max_angular_speed(h, 3.14159f); },
     R"({"command":"set_arm_max_angular_speed","arm_angular_speed":3141})",
     R"({"command":"set_arm_max_angular_speed","arm_angular_speed":true})", "arm_angular_speed"},
    {"set_arm_max_angular_acc",
     [](ka_robot_handle_t* h, Out&) { return ka_set_arm_max_angular_acc(h, 0.0019f); },
     R"({"command":"set_arm_max_angular_acc","arm_angular_acc":1})",
     R"({"command":"set_arm_max_angular_acc","arm_angular_acc":true})", "arm_angular_acc"},
    {"set_arm_tcp_init", [](ka_robot_handle_t* h, Out&) { return ka_set_arm_tcp_init(h); },
     R"({"command":"set_arm_init"})", R"({"command":"set_arm_init","arm_init":true})", "arm_init"},
    // The request member says stage, the result member state.
    {"set_collision_state", [](ka_robot_handle_t* h, Out&) { return ka_set_collision_state(h, 4); },
     R"({"command":"set_collision_stage","collision_stage":4})",
     R"({"command":"set_collision_stage","collision_state":true})", "collision_state"},
    {.name = "get_arm_max_line_speed",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_arm_max_line_speed(h, &o.real); },
     .request = R"({"command":"get_arm_max_line_speed"})",
     .reply = R"({"state":"arm_max_line_speed","arm_line_speed":600})",
     .members = {"arm_line_speed"},
     .check = [](const Out& o) { EXPECT_FLOAT_EQ(o.real, 0.6f); },
     .nested = true,
     .sized = true},
    {.name = "get_arm_max_line_acc",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_arm_max_line_acc(h, &o.real); },
     .request = R"({"command":"get_arm_max_line_acc"})",
     .reply = R"({"state":"arm_max_line_acc","arm_line_acc":-1})",
     .members = {"arm_line_acc"},
     .check = [](const Out& o) { EXPECT_FLOAT_EQ(o.real, -0.001f); },
     .nested = true,
     .sized = true},
    {.name = "get_arm_max_angular_speed",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_arm_max_angular_speed(h, &o.real); },
     .request = R"({"command":"get_arm_max_angular_speed"})",
     .reply = R"({"state":"arm_max_angular_speed","arm_angular_speed":3141})",
     .members = {"arm_angular_speed"},
     .check = [](const Out& o) { EXPECT_FLOAT_EQ(o.real, 3.141f); },
     .nested = true,
     .sized = true},
    {.name = "get_arm_max_angular_acc",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_arm_max_angular_acc(h, &o.real); },
     .request = R"({"command":"get_arm_max_angular_acc"})",
     .reply = R"({"state":"arm_max_angular_acc","arm_angular_acc":-7})",
     .members = {"arm_angular_acc"},
     .check = [](const Out& o) { EXPECT_FLOAT_EQ(o.real, -0.007f); },
     .nested = true,
     .sized = true},
    {.name = "get_collision_stage",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_collision_stage(h, &o.i); },
     .request = R"({"command":"get_collision_stage"})",
     .reply = R"({"state":"get_collision_stage","collision_stage":7})",
     .members = {"collision_stage"},
     .check = [](const Out& o) { EXPECT_EQ(o.i, 7); },
     .nested = true,
     .sized = true},

    // ---- tool and work frames: positions and centres of mass x 1e6, Euler angles x 1000,
    // payload x 1000, in float, truncated (3.1416 -> 3141); the quaternion is never sent
    {"set_auto_tool_frame", [](ka_robot_handle_t* h, Out&) { return ka_set_auto_tool_frame(h, 4); },
     R"({"command":"set_auto_tool_frame","point_num":4})",
     R"({"command":"set_auto_tool_frame","auto_tool_frame":true})", "auto_tool_frame"},
    // Answered under the teaching command's name.
    {"generate_auto_tool_frame",
     [](ka_robot_handle_t* h, Out&) {
       // After the name come the payload and then the centre of mass. The same 0.7 appears twice
       // to tell the two scales apart: as payload it goes as 700, as z coordinate as 700000. The
       // -0.0025 is a little smaller in magnitude as a float, so its product reaches -2500 only
       // when it is rounded to single precision before the cut.
       return ka_generate_auto_tool_frame(h, "Gripper", 0.7f, 0.001f, -0.0025f, 0.7f);
     },
     R"({"command":"generate_auto_tool_frame","tool_name":"Gripper","payload":700,"position":[1000,-2500,700000]})",
     R"({"command":"set_auto_tool_frame","auto_tool_frame":true})", "auto_tool_frame"},
    {"set_manual_tool_frame",
     [](ka_robot_handle_t* h, Out&) { return ka_set_manual_tool_frame(h, kToolFrame); },
     R"({"command":"set_manual_tool_frame","tool_name":"Gripper","payload":1500,"position":[700000,0,50000],"tool_pose":[0,0,100000,700,0,3141]})",
     R"({"command":"set_manual_tool_frame","manual_tool_frame":true})", "manual_tool_frame"},
    {"update_tool_frame",
     [](ka_robot_handle_t* h, Out&) { return ka_update_tool_frame(h, kToolFrame); },
     R"({"command":"update_tool_frame","tool_name":"Gripper","payload":1500,"position":[700000,0,50000],"tool_pose":[0,0,100000,700,0,3141]})",
     R"({"command":"update_tool_frame","update_state":true})", "update_state"},
    {.name = "change_tool_frame",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_change_tool_frame(h, "Gripper"); },
     .request = R"({"command":"set_change_tool_frame","tool_name":"Gripper"})",
     .reply = R"({"command":"set_change_tool_frame","change_tool_frame":true})",
     .result = "change_tool_frame",
     .readback = "get_current_tool_frame"},
    {.name = "delete_tool_frame",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_delete_tool_frame(h, "Old"); },
     .request = R"({"command":"set_delete_tool_frame","tool_name":"Old"})",
     .reply = R"({"command":"set_delete_tool_frame","delete_tool_frame":true})",
     .result = "delete_tool_frame",
     .readback = "get_current_tool_frame"},
    {"set_auto_work_frame",
     [](ka_robot_handle_t* h, Out&) { return ka_set_auto_work_frame(h, "Desk", 3); },
     R"({"command":"set_auto_work_frame","frame_name":"Desk","point_num":3})",
     R"({"command":"set_auto_work_frame","auto_work_frame":true})", "auto_work_frame"},
    {"set_manual_work_frame",
     [](ka_robot_handle_t* h, Out&) { return ka_set_manual_work_frame(h, "Desk", kWorkPose); },
     R"({"command":"set_manual_work_frame","frame_name":"Desk","frame_pose":[700000,-250000,1000,0,1570,-3141]})",
     R"({"command":"set_manual_work_frame","manual_work_frame":true})", "manual_work_frame"},
    {"update_work_frame",
     [](ka_robot_handle_t* h, Out&) { return ka_update_work_frame(h, "Desk", kWorkPose); },
     R"({"command":"update_work_frame","frame_name":"Desk","frame_pose":[700000,-250000,1000,0,1570,-3141]})",
     R"({"command":"update_work_frame","update_state":true})", "update_state"},
    {.name = "change_work_frame",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_change_work_frame(h, "Desk"); },
     .request = R"({"command":"set_change_work_frame","frame_name":"Desk"})",
     .reply = R"({"command":"set_change_work_frame","change_work_frame":true})",
     .result = "change_work_frame",
     .readback = "get_current_work_frame"},
    {.name = "delete_work_frame",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_delete_work_frame(h, "Desk"); },
     .request = R"({"command":"set_delete_work_frame","frame_name":"Desk"})",
     .reply = R"({"command":"set_delete_work_frame","delete_work_frame":true})",
     .result = "delete_work_frame",
     .readback = "get_current_work_frame"},
    {.name = "get_given_tool_frame",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_given_tool_frame(h, "Gripper", &o.frame); },
     .request = R"({"command":"get_tool_frame","tool_name":"Gripper"})",
     .reply =
         R"({"state":"given_tool_frame","tool_name":"Gripper_long_name","pose":[1000,-2000,100000,10,-20,3141],"payload":1500,"position":[0,-1000,50000]})",
     .members = {"tool_name", "pose", "payload", "position"},
     .check =
         [](const Out& o) {
           // The stored name is the one in the reply, not the one asked for: the request says
           // Gripper, and the longer answer is accepted and shortened to what the field holds.
           EXPECT_TEXT(o.frame.name, "Gripper_lo");  // ten characters kept
           // Within the one "pose" array the first three numbers are divided by 1000000 and the
           // last three by 1000: 100000 becomes 0.1, while 3141 in the last place becomes 3.141.
           expect_six(o.frame.pose.position, {0.001f, -0.002f, 0.1f});
           expect_six(o.frame.pose.euler, {0.01f, -0.02f, 3.141f});
           EXPECT_FLOAT_EQ(o.frame.payload, 1.5f);
           // The centre of mass arrives under "position" and uses the large scale, like the
           // position part of the pose: -1000 becomes -0.001 and 50000 becomes 0.05.
           EXPECT_FLOAT_EQ(o.frame.y, -0.001f);  // a centre of mass may lie on either side
           EXPECT_FLOAT_EQ(o.frame.z, 0.05f);
           // A new Out carries the same fill pattern as the one passed to the call, so equal bytes
           // mean the quaternion was left alone. Comparing bytes avoids giving the pattern a
           // meaning as a float. A caller that needs the quaternion has to work it out from the
           // Euler angles.
           const Out fresh;
           EXPECT_EQ(std::memcmp(o.frame.pose.quaternion, fresh.frame.pose.quaternion,
                                 sizeof o.frame.pose.quaternion),
                     0);  // not in the reply, not written
         },
     .nested = true,
     .sized = true},
    {.name = "get_given_work_frame",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_given_work_frame(h, "Desk", &o.pose); },
     .request = R"({"command":"get_work_frame","frame_name":"Desk"})",
     .reply =
         R"({"state":"given_work_frame","frame_name":"Desk","pose":[500000,-250000,1000,0,1570,-3141]})",
     .members = {"frame_name", "pose"},
     .check =
         [](const Out& o) {
           // The same two scales as in a tool frame's pose: 500000 becomes 0.5 and 1000 becomes
           // 0.001.
           expect_six(o.pose.position, {0.5f, -0.25f, 0.001f});
           // 1570 gives 1.57, so a frame written with an angle of 1.5708 is read back without its
           // last digits.
           expect_six(o.pose.euler, {0.0f, 1.57f, -3.141f});
         },
     .nested = true,
     .sized = true},
    // The name lists are read at the top level; a list that does not parse gives -2 (below).
    {.name = "get_total_tool_frame",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_total_tool_frame(h, o.names, &o.i); },
     .request = R"({"command":"get_total_tool_frame"})",
     .reply = R"({"state":"total_tool_frame","tool_names":["Arm_Tip","Gripper","NULL","Ghost"]})",
     .check =
         [](const Out& o) {
           // The entry "NULL" ends the list: of the four names in the reply two count, and "Ghost"
           // behind the marker is ignored. Counting the array's elements would give 4.
           EXPECT_EQ(o.i, 2);
           EXPECT_TEXT(o.names[0], "Arm_Tip");
           EXPECT_TEXT(o.names[1], "Gripper");
           const Out fresh;
           // The row after the last counted name keeps its fill pattern, so the end marker is
           // neither copied nor replaced by an empty name. Callers must go by the count and not
           // look for a terminating entry.
           EXPECT_EQ(std::memcmp(o.names[2], fresh.names[2], KA_FRAME_NAME_SIZE), 0);
         },
     .sized = true},
    {.name = "get_total_work_frame",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_total_work_frame(h, o.names, &o.i); },
     .request = R"({"command":"get_total_work_frame"})",
     .reply = R"({"state":"total_work_frame","frame_names":["World","Desk_twelve_chars"]})",
     .check =
         [](const Out& o) {
           // This reply has no "NULL" entry, so the end of the array ends the list as well.
           EXPECT_EQ(o.i, 2);
           EXPECT_TEXT(o.names[0], "World");
           // Names in these lists are kept one character longer than the name inside a frame,
           // which stops at ten. A long name from the list can therefore differ from the name the
           // frame reader gives for the same frame.
           EXPECT_TEXT(o.names[1], "Desk_twelve");  // eleven characters kept
         },
     .sized = true},
    {.name = "get_tool_envelope",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_tool_envelope(h, "Gripper", &o.envelope); },
     .request = R"({"command":"get_tool_envelope","tool_name":"Gripper"})",
     .reply =
         R"({"command":"get_tool_envelope","tool_name":"Gripper","list":[{"name":"palm","radius":50,"x":0,"y":-10,"z":120},{"name":"finger","radius":25,"x":1,"y":2,"z":3}]})",
     .members = {"tool_name", "list"},
     .check =
         [](const Out& o) {
           EXPECT_TEXT(o.envelope.tool_name, "Gripper");
           // An assertion rather than an expectation, because the entries below are worth reading
           // only if two were filled. It returns from this check function alone, not from the test
           // that called it.
           ASSERT_EQ(o.envelope.count, 2);
           EXPECT_TEXT(o.envelope.list[0].name, "palm");
           // Radius and coordinates are whole thousandths, unlike the frames' positions: 50
           // becomes 0.05 and -10 becomes -0.01.
           EXPECT_FLOAT_EQ(o.envelope.list[0].radius, 0.05f);
           EXPECT_FLOAT_EQ(o.envelope.list[0].y, -0.01f);
           EXPECT_FLOAT_EQ(o.envelope.list[0].z, 0.12f);
           EXPECT_TEXT(o.envelope.list[1].name, "finger");
           EXPECT_FLOAT_EQ(o.envelope.list[1].x, 0.001f);
           const Out fresh;
           // The entry behind the last ball must keep its fill pattern: the reader writes the
           // entries the reply has and does not clear the rest of the list.
           EXPECT_EQ(
               std::memcmp(&o.envelope.list[2], &fresh.envelope.list[2], sizeof(ka_envelope_t)), 0);
         },
     .refused = "get_state",
     .sized = true},
    {.name = "set_tool_envelope",
     .call = [](ka_robot_handle_t* h,
                Out&) { return ka_set_tool_envelope(h, gripper_envelope(1)); },
     .request =
         R"({"command":"set_tool_envelope","tool_name":"Gripper","list":[{"name":"palm","radius":700,"x":1,"y":-2,"z":300}]})",
     .reply = R"({"command":"set_tool_envelope","set_state":true})",
     .result = "set_state",
     .sent = unformatted},
    {.name = "set_tool_envelope_without_balls",
     .call = [](ka_robot_handle_t* h,
                Out&) { return ka_set_tool_envelope(h, gripper_envelope(0)); },
     .request = R"({"command":"set_tool_envelope","tool_name":"Gripper","list":[]})",
     .reply = R"({"command":"set_tool_envelope","set_state":true})",
     .result = "set_state",
     .sent = unformatted},

    // ---- telemetry, power and network: measured values / 1000, odometers unscaled
    {.name = "get_current_joint_temperature",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_current_joint_temperature(h, o.f); },
     .request = R"({"command":"get_current_joint_temperature"})",
     .reply =
         R"({"state":"current_joint_temperature","joint_temperature":[25500,-1,0,40000,1,99999]})",
     .members = {"joint_temperature"},
     .check =
         [](const Out& o) {
           // Signs and single units pass through the division: -1 gives -0.001 and 99999 gives
           // 99.999.
           expect_six(o.f, {25.5f, -0.001f, 0.0f, 40.0f, 0.001f, 99.999f});
         },
     .nested = true,
     .sized = true},
    {.name = "get_current_joint_current",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_current_joint_current(h, o.f); },
     .request = R"({"command":"get_current_joint_current"})",
     .reply = R"({"state":"current_joint_current","joint_current":[1000,-90500,2,3,4,5]})",
     .members = {"joint_current"},
     .check =
         [](const Out& o) {
           // -90500 gives -90.5; a current may be negative, so the values must not be treated as
           // unsigned.
           expect_six(o.f, {1.0f, -90.5f, 0.002f, 0.003f, 0.004f, 0.005f});
         },
     .nested = true,
     .sized = true},
    {.name = "get_current_joint_voltage",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_current_joint_voltage(h, o.f); },
     .request = R"({"command":"get_current_joint_voltage"})",
     .reply =
         R"({"state":"current_joint_voltage","joint_voltage":[48000,48000,48000,48000,48000,24000]})",
     .members = {"joint_voltage"},
     .check =
         [](const Out& o) {
           expect_six(o.f, {48.0f, 48.0f, 48.0f, 48.0f, 48.0f, 24.0f});
         },
     .nested = true,
     .sized = true},
    {.name = "get_joint_odom",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_joint_odom(h, o.f); },
     .request = R"({"command":"get_joint_odom"})",
     .reply = R"({"state":"get_joint_odom","odom":[1,2,3,-4,5,123456]})",
     .members = {"odom"},
     .check =
         [](const Out& o) {
           // The numbers arrive as they are: 123456 stays 123456, where the division used for the
           // other telemetry would give 123.456. A float holds whole numbers exactly up to
           // 16777216; beyond that the odd ones are rounded.
           expect_six(o.f, {1.0f, 2.0f, 3.0f, -4.0f, 5.0f, 123456.0f});
         },
     .nested = true,
     .sized = true},
    {.name = "get_arm_power_state",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_arm_power_state(h, &o.i); },
     .request = R"({"command":"get_arm_power_state"})",
     .reply = R"({"state":"arm_power_state","power_state":1})",
     .members = {"power_state"},
     .check = [](const Out& o) { EXPECT_EQ(o.i, 1); },
     .nested = true,
     .sized = true},
    // The whole joint state's error list is checked on its own below (its length is the
    // reply's, and the rule differs nested and at the top level).
    {.name = "get_arm_all_state",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_arm_all_state(h, &o.all); },
     .request = R"({"command":"get_arm_all_state"})",
     .reply =
         R"({"state":"arm_all_state","temperature":[25500,1,2,3,4,5],"current":[-1000,0,0,0,0,900],"voltage":[48000,0,0,0,0,24000],"err_flag":[0,1,2,3,4,5],"en_flag":[1,1,1,0,1,1],"err":[]})",
     .members = {"temperature", "current", "voltage", "err_flag", "en_flag"},
     .check =
         [](const Out& o) {
           // The scaling differs within this one reply: temperatures, currents and voltages are
           // divided by 1000, while error codes and enable flags are copied as whole numbers.
           expect_six(o.all.joint_temperature, {25.5f, 0.001f, 0.002f, 0.003f, 0.004f, 0.005f});
           expect_six(o.all.joint_current, {-1.0f, 0, 0, 0, 0, 0.9f});
           expect_six(o.all.joint_voltage, {48.0f, 0, 0, 0, 0, 24.0f});
           expect_six(o.all.joint_err_code, {0, 1, 2, 3, 4, 5});
           expect_six(o.all.joint_en_flag, {1, 1, 1, 0, 1, 1});
           // The empty "err" array gives a length of 0, which also replaces the fill pattern: the
           // length is written even when there is nothing to list.
           EXPECT_EQ(o.all.sys_err_len, 0);
           const Out fresh;
           // The seventh joint lies behind this arm's six, so its four bytes, one float, must be
           // as they were before the call.
           EXPECT_EQ(std::memcmp(&o.all.joint_current[6], &fresh.all.joint_current[6], 4), 0);
         },
     .sized = true},
    {.name = "get_controller_state",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_controller_state(h, &o.f[0], &o.f[1], &o.f[2], &o.i); },
     .request = R"({"command":"get_controller_state"})",
     .reply =
         R"({"state":"controller_state","voltage":48500,"current":-1200,"temperature":41000,"err_flag":3})",
     .members = {"voltage", "current", "temperature", "err_flag"},
     .check =
         [](const Out& o) {
           // Three separate outputs that sit next to each other in f. The order is that of the
           // call's parameters, voltage, current and temperature, each divided by 1000, while the
           // error flag next to them is a plain integer.
           expect_six(o.f, {48.5f, -1.2f, 41.0f});
           EXPECT_EQ(o.i, 3);
         },
     .nested = true,
     .sized = true},
    {.name = "get_system_runtime",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_system_runtime(h, &o.n[0], &o.n[1], &o.n[2], &o.n[3]); },
     .request = R"({"command":"get_system_runtime"})",
     .reply = R"({"state":"get_system_runtime","day":12,"hour":23,"min":59,"sec":1})",
     .members = {"day", "hour", "min", "sec"},
     .check =
         [](const Out& o) {
           // Comparing the four numbers as vectors prints them together on failure, which shows at
           // once whether two of them changed places.
           EXPECT_EQ(std::vector<int>(o.n, o.n + 4), (std::vector<int>{12, 23, 59, 1}));
         },
     .nested = true,
     .sized = true},
    {.name = "get_wired_net",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_wired_net(h, o.ip, o.mask, o.mac); },
     .request = R"({"command":"get_wired_net"})",
     .reply =
         R"({"state":"get_wired_net","mask":"255.255.255.0","ip":"192.168.100.200","mac":"02:00:00:aa:bb:cc:dd"})",
     .members = {"mask", "ip", "mac"},
     .check =
         [](const Out& o) {
           // The reply gives the mask first, while the call takes the address first. The members
           // are found by name, so their order in the reply has no influence.
           EXPECT_TEXT(o.ip, "192.168.100.200");
           EXPECT_TEXT(o.mask, "255.255.255.0");
           // 17 characters and the terminator fill the field. The reply holds one more pair than
           // fits, and the surplus is dropped without failing the call.
           EXPECT_TEXT(o.mac, "02:00:00:aa:bb:cc");  // cut to its 18 bytes
         },
     .nested = true,
     .sized = true},
    // The fields after the mode are checked on their own below (they are written as they
    // parse).
    {.name = "get_wifi_net",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_wifi_net(h, &o.wifi); },
     .request = R"({"command":"get_wifi_net"})",
     .reply =
         R"({"state":"get_wifi_net","mask":"255.255.0.0","ip":"10.0.0.5","mac":"02:00:00:00:00:01","mode":"ap","channel":6,"ssid":"arm-ap","password":"s3cret!"})",
     .members = {"mask", "ip", "mac", "mode"},
     .check =
         [](const Out& o) {
           EXPECT_TEXT(o.wifi.ip, "10.0.0.5");
           EXPECT_TEXT(o.wifi.mask, "255.255.0.0");
           EXPECT_TEXT(o.wifi.mac, "02:00:00:00:00:01");
           EXPECT_TEXT(o.wifi.mode, "ap");
           // The channel is a number among text fields and sits between the mode and the network's
           // name in the reply, so a parser that took these fields by type or position would go
           // wrong here.
           EXPECT_EQ(o.wifi.channel, 6);
           EXPECT_TEXT(o.wifi.ssid, "arm-ap");
           EXPECT_TEXT(o.wifi.password, "s3cret!");
         },
     .nested = true,
     .sized = true},
    {"set_arm_power", [](ka_robot_handle_t* h, Out&) { return ka_set_arm_power(h, 0); },
     R"({"command":"set_arm_power","arm_power":0})",
     R"({"command":"set_arm_power","arm_power":true})", "arm_power"},
    {"clear_system_runtime", [](ka_robot_handle_t* h, Out&) { return ka_clear_system_runtime(h); },
     R"({"command":"clear_system_runtime"})",
     R"({"command":"clear_system_runtime","clear_state":true})", "clear_state"},
    {"clear_joint_odom", [](ka_robot_handle_t* h, Out&) { return ka_clear_joint_odom(h); },
     R"({"command":"clear_joint_odom"})", R"({"command":"clear_joint_odom","clear_state":true})",
     "clear_state"},
    {"clear_system_err", [](ka_robot_handle_t* h, Out&) { return ka_clear_system_err(h); },
     R"({"command":"clear_system_err"})", R"({"command":"clear_system_err","clear_state":true})",
     "clear_state"},
    // The network setters await their replies a fixed time (the controller restarts its link).
    {.name = "set_NetIP",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_NetIP(h, "127.0.0.9"); },
     .request = R"({"command":"set_NetIP","ip":"127.0.0.9"})",
     .reply = R"({"command":"set_NetIP","status":true})",
     .result = "status",
     .reply_wait_ms = 2000},
    {.name = "set_net_default",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_net_default(h); },
     .request = R"({"command":"set_net_default"})",
     .reply = R"({"command":"set_net_default","net_default_state":true})",
     .result = "net_default_state",
     .reply_wait_ms = 4000},
    {.name = "set_wifi_close",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_wifi_close(h); },
     .request = R"({"command":"set_wifi_close"})",
     .reply = R"({"command":"set_wifi_close","wifi_close_state":true})",
     .result = "wifi_close_state",
     .reply_wait_ms = 2000},
    {.name = "set_wifi_ap",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_wifi_ap(h, "arm-ap", "s3cret!"); },
     .request = R"({"command":"set_wifi_ap","wifi_name":"arm-ap","password":"s3cret!"})",
     .waits_ms = 800},
    {.name = "set_wifi_sta",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_wifi_sta(h, "shop-floor", "s3cret!"); },
     .request = R"({"command":"set_wifi_sta","router_name":"shop-floor","password":"s3cret!"})",
     .waits_ms = 800},
    {.name = "set_usb",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_usb(h, 460800); },
     .request = R"({"command":"set_usb","baudrate":460800})",
     .waits_ms = 800},
    {.name = "set_RS485",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_RS485(h, 115200); },
     .request = R"({"command":"set_RS485","baudrate":115200})",
     .waits_ms = 800,
     .on_other_generation = -2},

    // ---- IO and supply voltage: ports, states and voltage selections pass through
    {"set_DO_state", [](ka_robot_handle_t* h, Out&) { return ka_set_DO_state(h, 2, 1); },
     R"({"command":"set_DO_state","IO_Num":2,"state":1})",
     R"({"command":"set_DO_state","set_state":true})", "set_state"},
    {"set_tool_DO_state", [](ka_robot_handle_t* h, Out&) { return ka_set_tool_DO_state(h, 1, 0); },
     R"({"command":"set_tool_DO_state","IO_Num":1,"state":0})",
     R"({"command":"set_tool_DO_state","set_state":true})", "set_state"},
    // The tool port's mode travels under "state".
    {"set_tool_IO_mode", [](ka_robot_handle_t* h, Out&) { return ka_set_tool_IO_mode(h, 0, 3); },
     R"({"command":"set_tool_IO_mode","IO_Num":0,"state":3})",
     R"({"command":"set_tool_IO_mode","set_state":true})", "set_state"},
    {"set_voltage", [](ka_robot_handle_t* h, Out&) { return ka_set_voltage(h, 2); },
     R"({"command":"set_voltage","voltage_type":2})", R"({"command":"set_voltage","state":true})",
     "state"},
    {"set_tool_voltage", [](ka_robot_handle_t* h, Out&) { return ka_set_tool_voltage(h, 3); },
     R"({"command":"set_tool_voltage","voltage_type":3})",
     R"({"command":"set_tool_voltage","state":true})", "state"},
    {.name = "get_voltage",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_voltage(h, &o.i); },
     .request = R"({"command":"get_voltage"})",
     .reply = R"({"state":"voltage_state","voltage_type":2})",
     .members = {"voltage_type"},
     .check = [](const Out& o) { EXPECT_EQ(o.i, 2); },
     .nested = true,
     .sized = true},
    {.name = "get_tool_voltage",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_tool_voltage(h, &o.i); },
     .request = R"({"command":"get_tool_voltage"})",
     .reply = R"({"state":"tool_voltage_state","voltage_type":1})",
     .members = {"voltage_type"},
     .check = [](const Out& o) { EXPECT_EQ(o.i, 1); },
     .nested = true,
     .sized = true},
    {.name = "get_IO_input",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_IO_input(h, o.n); },
     .request = R"({"command":"get_IO_input"})",
     .reply = R"({"state":"IO_input_state","DI":[1,0,1,-1]})",
     .members = {"DI"},
     .check =
         [](const Out& o) {
           // The states are signed integers passed through unchanged: -1 stays -1 and is not
           // turned into 0 or 1.
           EXPECT_EQ(std::vector<int>(o.n, o.n + 4), (std::vector<int>{1, 0, 1, -1}));
           const Out fresh;
           // The arm has six joints, but the element after the fourth port must be untouched, so
           // this list must not be filled by the code that fills one value per joint.
           EXPECT_EQ(o.n[4], fresh.n[4]);  // four ports, whatever the dof
         },
     .nested = true,
     .sized = true},
    {.name = "get_IO_output",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_IO_output(h, o.n); },
     .request = R"({"command":"get_IO_output"})",
     .reply = R"({"state":"IO_output_state","DO":[0,0,0,1]})",
     .members = {"DO"},
     .check =
         [](const Out& o) {
           // The one set output is the last, so a list read in the opposite order would fail.
           EXPECT_EQ(std::vector<int>(o.n, o.n + 4), (std::vector<int>{0, 0, 0, 1}));
         },
     .nested = true,
     .sized = true},
    {.name = "get_tool_IO_state",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_tool_IO_state(h, o.n, o.n2); },
     .request = R"({"command":"get_tool_IO_state"})",
     .reply = R"({"state":"tool_IO_state","IO_Mode":[0,1],"IO_state":[1,0]})",
     .members = {"IO_Mode", "IO_state"},
     .check =
         [](const Out& o) {
           // Two ports, with modes and states in arrays of their own. The two lists are mirror
           // images, [0,1] and [1,0], so exchanging them would fail both comparisons.
           EXPECT_EQ(std::vector<int>(o.n, o.n + 2), (std::vector<int>{0, 1}));
           EXPECT_EQ(std::vector<int>(o.n2, o.n2 + 2), (std::vector<int>{1, 0}));
         },
     .nested = true,
     .sized = true},
    // Generation 3 only (refused on 4, below); read at the top level.
    {.name = "get_controller_RS485_mode",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_controller_RS485_mode(h, &o.n[0], &o.n[1], &o.n[2]); },
     .request = R"({"command":"get_controller_RS485_mode"})",
     .reply =
         R"({"command":"get_controller_RS485_mode","controller_RS485_mode":1,"baudrate":115200,"modbus_timeout":20})",
     .members = {"controller_RS485_mode", "baudrate"},
     .check =
         [](const Out& o) {
           // The time-out is read as well, although it is not among the row's listed members. The
           // baud rate comes through unscaled.
           EXPECT_EQ(std::vector<int>(o.n, o.n + 3), (std::vector<int>{1, 115200, 20}));
         },
     .top_level = true,
     .sized = true,
     .gated = true},
    {.name = "get_tool_RS485_mode",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_tool_RS485_mode(h, &o.n[0], &o.n[1], &o.n[2]); },
     .request = R"({"command":"get_tool_RS485_mode"})",
     .reply =
         R"({"command":"get_tool_RS485_mode","tool_RS485_mode":2,"baudrate":9600,"modbus_timeout":5})",
     .members = {"tool_RS485_mode", "baudrate"},
     .check =
         [](const Out& o) {
           // The tool port's reply has the same shape under another member name,
           // "tool_RS485_mode", so the two readers cannot share that name. The numbers differ from
           // those of the controller's row, which would expose a mix-up between them.
           EXPECT_EQ(std::vector<int>(o.n, o.n + 3), (std::vector<int>{2, 9600, 5}));
         },
     .top_level = true,
     .sized = true,
     .gated = true},
};

// Setters, readers (whose array members hold exactly the dof, and most of which find their
// members inside "arm_state" as well) and rows that await nothing but a fixed wait.
class RowFamilyCommand : public RowTest<Row> {};
// The table is handed over whole, and so it is to the three macros that follow: a new row in kRows
// joins the groups without further registration, and its own fields say which special cases apply
// to it.
KT_ROW_TESTS(RowFamilyCommand, kRows);

class RowFamilyNested : public RowTest<Row> {};
// These cases have a fixture of their own, so that a failure with members placed inside
// "arm_state" can be told by its test name from a failure of the ordinary reply.
KT_NESTED_ROW_TESTS(RowFamilyNested, kRows);

class RowFamilyOtherGeneration : public OtherGenerationRowTest<Row> {};
// The base class differs from that of the two groups above, because these cases need a controller
// of the other generation.
KT_OTHER_GENERATION_TESTS(RowFamilyOtherGeneration, kRows);

KT_REPLY_TIME_OUT_TEST(RowFamilyTimeOuts, kRows);

// The shared paths of the row mechanism: the guard on every row, no reply and a stale reply
// for one setter and one array reader.
class RowFamilyGuard : public GuardTest {};

// Goes through the whole table in a single test. It needs the output type as an explicit template
// argument in order to make the Out that each row's call is given.
TEST_F(RowFamilyGuard, AnUnknownHandleSendsNothingInEveryRow) {
  expect_unknown_handle_sends_nothing<Out>(kRows, fc_, h_);
}

// The table itself is the template argument, which works because kRows is an array at namespace
// scope and so has a fixed address.
class RowFamilyShared : public SharedRowTest<kRows> {};

// Each entry pairs the name of a row in kRows with the threading mode to run it in. Renaming or
// removing a row there means changing it here too. The list stays short because these paths belong
// to the shared mechanism: one row for each request or reply shape is enough, and both modes occur
// among the setters as well as the readers.
const SharedCase kSharedCases[] = {
    {"set_joint_drive_max_speed", KA_DUAL_THREAD_MODE},
    {"get_joint_err_flag", KA_DUAL_THREAD_MODE},
    {"get_collision_stage", KA_SINGLE_THREAD_MODE},
    // The frame and text-and-number request shapes, the member-list and parsed reply shapes.
    {"set_manual_tool_frame", KA_DUAL_THREAD_MODE},
    {"set_auto_work_frame", KA_SINGLE_THREAD_MODE},
    {"get_controller_state", KA_SINGLE_THREAD_MODE},
    {"get_wifi_net", KA_DUAL_THREAD_MODE},
};
KT_SHARED_PATH_TESTS(RowFamilyShared, kSharedCases);

// The flows around the rows.
class RowFamilyFlow : public ClientTest<> {
 protected:
  // The 300 given to the library is far below the fixed waits of 2000 and 4000 that some rows
  // carry, so a call that used the general time-out in place of its own wait would come back much
  // too early.
  void SetUp() override { start(KA_DUAL_THREAD_MODE, 300); }
};

// A fixed reply wait lasts its full time, whatever the reply time-out: the rows that have
// one, unanswered and all at once, each give their no-reply code after their wait.
TEST_F(RowFamilyFlow, FixedReplyWaitsLastTheirFullTime) {
  // Pointers suffice, since kRows outlives the test and its threads.
  std::vector<const Row*> fixed;
  // Keeps the rows that have a wait of their own and belong to generation 3. These are the
  // address, network default and WLAN close setters, with waits of 2000, 4000 and 2000 ms.
  for (const Row& r : kRows)
    if (r.reply_wait_ms > 0 && r.generation == 3) fixed.push_back(&r);
  // With nothing selected the loops below would check nothing and the test would pass, so an empty
  // selection is a failure.
  ASSERT_FALSE(fixed.empty());
  // An empty action list makes the fake controller stay silent. The rule is keyed by the command
  // inside the request and not by the row's name, since the two can differ.
  for (const Row* r : fixed) fc_.set_rule(request_command(r->request), Rule{{}, 1});
  // Both result vectors get their full size before the threads start. Each thread writes to its
  // own index, so no lock is needed, but growing a vector while they run would move the elements
  // under them.
  std::vector<int> got(fixed.size());
  std::vector<double> ms(fixed.size());
  std::vector<std::thread> threads;
  // All the calls run side by side on the one handle, so the test lasts about as long as the
  // longest wait, 4 seconds, and not the 8 seconds of the three in turn. The index is captured by
  // value because the loop changes it while the threads run; the rest is captured by reference and
  // must outlive the join.
  for (size_t i = 0; i < fixed.size(); ++i)
    threads.emplace_back([&, i] {
      // An Out for each thread, so that the calls share no output memory.
      Out o;
      ms[i] = elapsed_ms([&] { got[i] = fixed[i]->call(h_, o); });
    });
  // The results may be read only after this: joining makes the threads' writes visible here.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < fixed.size(); ++i) {
    // The code for a missing reply is taken from the row, because it is not the same for all
    // commands.
    EXPECT_EQ(got[i], fixed[i]->no_reply) << fixed[i]->name;
    EXPECT_GE(ms[i], fixed[i]->reply_wait_ms) << fixed[i]->name;
    // The margin of 1500 ms leaves room for a busy machine: a wait of 2000 may take up to 3500. It
    // still catches a call that waits twice, which would need at least 4000.
    EXPECT_LT(ms[i], fixed[i]->reply_wait_ms + 1500) << fixed[i]->name;
  }
}

// The setter names one joint, but on a true answer the library asks for the limits of the whole
// arm and stores that reply in its record.
TEST_F(RowFamilyFlow, ALimitSetterAnsweredTrueRefreshesTheArmRecord) {
  fc_.set_rule("set_joint_max_pos",
               Rule{{Action::reply(R"({"command":"set_joint_max_pos","joint_max_pos":true})")}, 1});
  fc_.set_rule(
      "get_joint_max_pos",
      Rule{
          {Action::reply(R"({"state":"joint_max_pos","max_pos":[1000,2000,3000,4000,5000,6000]})")},
          1});
  ASSERT_EQ(ka_set_joint_max_pos(h_, 1, 1.0f), 0);
  // The record belongs to the library; the test only looks at it through a const pointer.
  const ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  ASSERT_NE(rec, nullptr);
  // The expected values are those of the read-back reply: 1000 to 6000 divided by 1000. Joints 2
  // to 6 were not part of the setter's request, so a record updated from the arguments alone would
  // fail here.
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(rec->joint_max_pos[i], float(i + 1));
}

// The controller accepts the new limit, but the read-back holds one value where six are needed.
// The caller gets the reader's -3, so a negative result from a limit setter does not mean that the
// limit was refused.
TEST_F(RowFamilyFlow, TheLimitSetterGivesTheReadBacksResult) {
  fc_.set_rule(
      "set_joint_max_speed",
      Rule{{Action::reply(R"({"command":"set_joint_max_speed","joint_max_speed":true})")}, 1});
  fc_.set_rule("get_joint_max_speed",
               Rule{{Action::reply(R"({"state":"joint_max_speed","joint_speed":[1]})")}, 1});
  EXPECT_EQ(ka_set_joint_max_speed(h_, 1, 10.0f), -3);
}

// Setting the limits automatically is followed by two read-backs, the minimum and then the
// maximum, and the call returns the result of the second. A failure of the first is not reported,
// so a result of 0 does not prove that the minimum in the record is fresh.
TEST_F(RowFamilyFlow, AutoLimitGivesTheMaximumReadBacksResult) {
  // The minimum read-back fails, the maximum succeeds: 0.
  fc_.set_rule("auto_set_joint_limit",
               Rule{{Action::reply(R"({"command":"auto_set_joint_limit","limit_mode":true})")}, 1});
  fc_.set_rule("get_joint_min_pos",
               Rule{{Action::reply(R"({"state":"joint_min_pos","min_pos":[1]})")}, 1});
  EXPECT_EQ(ka_auto_set_joint_limit(h_, 2), 0);
  // The short minimum list must not end the sequence: the maximum is still requested after it, and
  // in this order.
  EXPECT_EQ(commands(fc_), (std::vector<std::string>{"auto_set_joint_limit", "get_joint_min_pos",
                                                     "get_joint_max_pos"}));
  // And the maximum's failure is the result.
  fc_.clear_journal();
  fc_.set_rule("auto_set_joint_limit",
               Rule{{Action::reply(R"({"command":"auto_set_joint_limit","limit_mode":true})")}, 1});
  // A text where the array belongs makes the maximum's reader fail with -3, which now becomes the
  // result of the whole call.
  fc_.set_rule("get_joint_max_pos",
               Rule{{Action::reply(R"({"state":"joint_max_pos","max_pos":"x"})")}, 1});
  EXPECT_EQ(ka_auto_set_joint_limit(h_, 2), -3);
}

// The dof can be changed by the caller, and the array commands follow it in both directions: eight
// values are expected in a reply and eight are sent. The library's record has room for
// KA_RECORD_JOINTS joints, so the eighth value reaches the caller but not the record.
TEST_F(RowFamilyFlow, ACallerSetDofDrivesTheArraysAndTheRecordKeepsSeven) {
  // Has to come before the reader is called: the length of a reply's array is checked against the
  // dof, and eight values would be refused for an arm of six.
  ASSERT_EQ(ka_set_robot_dof(h_, 8), 0);
  fc_.set_rule(
      "get_joint_max_acc",
      Rule{
          {Action::reply(
              R"({"state":"joint_max_acc","joint_acc":[1000,1000,1000,1000,1000,1000,1000,2000]})")},
          1});
  Out o;
  ASSERT_EQ(ka_get_joint_max_acc(h_, o.f), 0);
  // The eighth value differs from the others, 2000 x 6 / 1000 = 12 against 6, so it cannot be
  // confused with a copy of a neighbour.
  EXPECT_FLOAT_EQ(o.f[7], 12.0f);
  const Out fresh;
  // The ninth element must keep the fill pattern; the slack in Outputs makes this element
  // available even at this dof.
  EXPECT_EQ(std::memcmp(&o.f[8], &fresh.f[8], sizeof(float)), 0);
  const ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  // The first seven joints hold 6. The 12 of the eighth must not appear in the record's last
  // place.
  for (int i = 0; i < KA_RECORD_JOINTS; ++i) EXPECT_FLOAT_EQ(rec->joint_max_acc[i], 6.0f);
  // The initial pose sends eight values.
  const float pose[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  fc_.set_rule("set_init_pose",
               Rule{{Action::reply(R"({"command":"set_init_pose","init_pose":true})")}, 1});
  // Forgets the requests made so far, so that the first entry read below is the initial pose.
  fc_.clear_journal();
  ASSERT_EQ(ka_set_init_pose(h_, pose), 0);
  EXPECT_EQ(fc_.journal().at(0).raw,
            R"({"command":"set_init_pose","init_pose":[1000,2000,3000,4000,5000,6000,7000,8000]})");
}

// Each call gives -1 before anything goes out. The check comes first because JSON has no way to
// write a NaN or an infinity.
TEST_F(RowFamilyFlow, RefusedArgumentsSendNothing) {
  // The NaN is in the third place, so a check of the first value alone would let it through.
  const float bad[6] = {0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
  EXPECT_EQ(ka_set_init_pose(h_, bad), -1);
  EXPECT_EQ(ka_set_init_pose(h_, nullptr), -1);
  EXPECT_EQ(ka_set_joint_max_speed(h_, 1, std::numeric_limits<float>::infinity()), -1);
  // Even before the scaling 3000000000 is above the largest 32-bit integer, 2147483647, and the
  // wire value would be 1000 times larger. Converting such a float to an integer type that cannot
  // hold it is undefined behaviour in C++, so the range has to be checked first.
  EXPECT_EQ(ka_set_arm_max_line_speed(h_, 3e9f), -1);  // beyond int32 on the wire
  expect_nothing_sent(fc_, h_);
}

// A plain test instead of one with the common fixture, because it needs a controller of generation
// 4. The code depends on the function: the setter gives -2, the two mode readers give -4.
TEST(RowFamilyGate, Rs485OnGenerationFourGivesMinusTwoAndSendsNothing) {
  // Declared before the library, so it is destroyed after it, and the library still has its peer
  // while it shuts down.
  FakeController fc(Profile::gen4());
  Library lib(KA_DUAL_THREAD_MODE, 300);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->id, 1);
  // Drops what connecting has sent, so that the check further down sees the refused calls alone.
  fc.clear_journal();
  EXPECT_EQ(ka_set_RS485(h, 115200), -2);
  // The generation-3 RS485 mode readers: -4, outputs untouched.
  int mode = 9, baud = 9, timeout = 9;
  EXPECT_EQ(ka_get_controller_RS485_mode(h, &mode, &baud, &timeout), -4);
  EXPECT_EQ(ka_get_tool_RS485_mode(h, &mode, &baud, &timeout), -4);
  // Three nines make 27, so the refused readers have written to none of the three variables.
  EXPECT_EQ(mode + baud + timeout, 27);
  expect_nothing_sent(fc, h);
  // The handle still works.
  fc.set_rule("get_arm_power_state",
              Rule{{Action::reply(R"({"state":"arm_power_state","power_state":1})")}, 1});
  // Reuses mode as the output, which is possible because its old value was checked above. The
  // refusals must not have spoiled the connection: an ordinary command is still answered.
  EXPECT_EQ(ka_get_arm_power_state(h, &mode), 0);
}

// Follows the password in both directions: it is in the two requests, and the answer to the first
// one repeats it, so the logging of received messages is tested as well.
TEST_F(RowFamilyFlow, WifiPasswordsNeverReachTheLog) {
  // Debug level, so that the most detailed messages are captured, and installed before the calls,
  // whose log lines would otherwise be missed.
  LogCapture::get().install(KA_LOG_DEBUG);
  fc_.set_rule("set_wifi_ap",
               Rule{{Action::reply(R"({"command":"set_wifi_ap","password":"s3cret!"})")}, 1});
  ASSERT_EQ(ka_set_wifi_ap(h_, "arm-ap", "s3cret!"), 0);
  ASSERT_EQ(ka_set_wifi_sta(h_, "shop-floor", "s3cret!"), 0);
  // The setter does not wait for a reply, so the test has to wait until the second request has
  // arrived and the traffic has come to rest. Reading the log earlier could miss lines that are
  // still to be written.
  ASSERT_TRUE(fc_.wait_for("set_wifi_sta", 1, Millis(2000)));
  ASSERT_TRUE(settle(fc_, h_));
  // Guards against an empty log, in which no password would be found either.
  bool sent_logged = false;
  for (const std::string& l : LogCapture::get().lines()) {
    // Searches for the beginning of the password and not the whole of it, so a text cut off before
    // its last character is found too.
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    sent_logged = sent_logged || l.find("set_wifi_sta") != std::string::npos;
  }
  EXPECT_TRUE(sent_logged);  // the request was logged, masked
}

// The missing text is once the single argument, once the second and once the first of two, so each
// position is checked by itself. The result is -1, and no half-filled request goes out.
TEST_F(RowFamilyFlow, NullTextsAreRefused) {
  EXPECT_EQ(ka_set_NetIP(h_, nullptr), -1);
  EXPECT_EQ(ka_set_wifi_ap(h_, "arm-ap", nullptr), -1);
  EXPECT_EQ(ka_set_wifi_sta(h_, nullptr, "x"), -1);
  expect_nothing_sent(fc_, h_);
}

// This setter reports a refused argument with 1, not with the -1 of the table's commands, and a
// false answer from the controller gives 1 as well. The result alone does not tell the two apart;
// whether a request went out does.
TEST_F(RowFamilyFlow, IoModeChecksItsArgumentsAndSendsTheSpeedOnlyInModeFourteen) {
  // Port and mode: ports 5 and -1 lie outside the range, then modes 15 and -1 with a valid port 0.
  // One value is wrong in each pair, so both checks are tested separately.
  for (const auto& bad : {std::pair{5, 0}, std::pair{-1, 0}, std::pair{0, 15}, std::pair{0, -1}}) {
    EXPECT_EQ(ka_set_IO_mode(h_, bad.first, ka_io_config_t{bad.second, 0, 0}), 1);
  }
  // The reader checks the port in the same way and also gives 1.
  ka_io_state_t st{};
  EXPECT_EQ(ka_get_IO_state(h_, 5, &st), 1);
  expect_nothing_sent(fc_, h_);
  fc_.set_rule("set_IO_mode",
               Rule{{Action::reply(R"({"command":"set_IO_mode","set_state":true})")}, 1});
  // The configuration is mode, speed and speed mode. Mode 14 is the highest accepted one and the
  // one that adds the "realtime_speed" object, here with speed 100 and mode 1.
  EXPECT_EQ(ka_set_IO_mode(h_, 2, ka_io_config_t{14, 100, 1}), 0);
  fc_.set_rule("set_IO_mode",
               Rule{{Action::reply(R"({"command":"set_IO_mode","set_state":false})")}, 1});
  // The same speed values with mode 3: they are left out of the request without an error, so a
  // caller gets no hint that they had no effect.
  EXPECT_EQ(ka_set_IO_mode(h_, 0, ka_io_config_t{3, 100, 1}), 1);
  const auto j = fc_.journal();
  // Two requests for two accepted calls. Asserted, because the entries are indexed next.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(
      j[0].raw,
      R"({"command":"set_IO_mode","IO_Num":2,"IO_mode":14,"realtime_speed":{"speed":100,"mode":1}})");
  EXPECT_EQ(j[1].raw, R"({"command":"set_IO_mode","IO_Num":0,"IO_mode":3})");
}

TEST_F(RowFamilyFlow, IoStateReadsTheSpeedOnlyInModeFourteen) {
  fc_.set_rule("get_IO_state",
               Rule{{Action::reply(R"({"state":"IO_state","IO_state":1,"IO_Mode":2})")}, 1});
  // The sevens mark which fields a call has written.
  ka_io_state_t st{7, 7, 7, 7};
  ASSERT_EQ(ka_get_IO_state(h_, 3, &st), 0);
  EXPECT_EQ(fc_.journal().at(0).raw, R"({"command":"get_IO_state","IO_Num":3})");
  EXPECT_EQ(st.state, 1);
  EXPECT_EQ(st.mode, 2);
  // In a mode without a speed the call reports -1 for both speed fields and does not leave the
  // caller's 7.
  EXPECT_EQ(st.speed, -1);
  EXPECT_EQ(st.speed_mode, -1);
  struct Case {
    const char* reply;
    int rc;
    ka_io_state_t want;  // from {7, 7, 7, 7}
  };
  // The parser writes each field as soon as it is valid and does not undo it when a later one
  // fails: a reply without a mode gives -3, yet the state is already 1. The speed pair goes in
  // together or not at all, so a speed of -5 leaves both sevens. Mode 15, which the setter
  // refuses, is accepted here, and the speed is left alone.
  const Case cases[] = {
      {R"({"state":"IO_state","IO_state":0,"IO_Mode":14,"realtime_speed":{"speed":250,"mode":1}})",
       0,
       {0, 14, 250, 1}},
      {R"({"state":"IO_state","IO_state":1,"IO_Mode":14})",
       -3,
       {1, 14, 7, 7}},  // written so far stays
      {R"({"state":"IO_state","IO_state":1,"IO_Mode":14,"realtime_speed":{"speed":-5,"mode":1}})",
       -3,
       {1, 14, 7, 7}},
      {R"({"state":"IO_state","IO_state":1,"IO_Mode":15})", 0, {1, 15, 7, 7}},
      {R"({"state":"IO_state","IO_state":-1,"IO_Mode":2})", -3, {7, 7, 7, 7}},
      {R"({"state":"IO_state","IO_state":1})", -3, {1, 7, 7, 7}},
      {"not json", -3, {7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    // Starts from sevens again for each case, so that one reply's values cannot hide a missing
    // write in the next.
    ka_io_state_t got{7, 7, 7, 7};
    EXPECT_EQ(prase_get_IO_state(c.reply, &got), c.rc) << c.reply;
    // Joined into vectors, so that the four fields are compared and printed as one.
    EXPECT_EQ(std::vector<int>({got.state, got.mode, got.speed, got.speed_mode}),
              std::vector<int>({c.want.state, c.want.mode, c.want.speed, c.want.speed_mode}))
        << c.reply;
  }
  // Neither a missing reply nor a missing output may crash the parser; it gives the same -3 as
  // text that is not JSON.
  EXPECT_EQ(prase_get_IO_state(nullptr, nullptr), -3);
}

// After an accepted setter the library reads the pose back and fills its record from that reply.
// The angles travel as whole units without a factor, so fractions are lost on the way.
TEST_F(RowFamilyFlow, InstallPoseIsSentTruncatedAndReadBackIntoTheRecord) {
  fc_.set_rule("set_install_pose",
               Rule{{Action::reply(R"({"command":"set_install_pose","set_state":true})")}, 1});
  fc_.set_rule("get_install_pose",
               Rule{{Action::reply(R"({"state":"install_pose","pose":[0,90,-45]})")}, 1});
  // 90.7 is cut to 90 and -45.2 to -45, towards zero; rounding down would send -46.
  ASSERT_EQ(ka_set_install_pose(h_, 0.0f, 90.7f, -45.2f), 0);
  const auto j = fc_.journal();
  // The setter and its read-back, both finished by the time the call returns.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].raw, R"({"command":"set_install_pose","pose":[0,90,-45]})");
  EXPECT_EQ(j[1].command, "get_install_pose");
  const ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  // The record holds the whole number that was read back, not the 90.7 the caller passed.
  EXPECT_FLOAT_EQ(rec->install_angle[1], 90.0f);
  EXPECT_FLOAT_EQ(rec->install_angle[2], -45.0f);
  // Answered false: 1 and no read-back; a non-finite angle is refused before sending.
  fc_.clear_journal();
  fc_.set_rule("set_install_pose",
               Rule{{Action::reply(R"({"command":"set_install_pose","set_state":false})")}, 1});
  EXPECT_EQ(ka_set_install_pose(h_, 1, 2, 3), 1);
  EXPECT_EQ(ka_set_install_pose(h_, std::numeric_limits<float>::quiet_NaN(), 0, 0), -1);
  // One request for two calls: the refused pose was sent but not followed by a read-back, and the
  // NaN was stopped before sending.
  const auto sent = sent_before_sentinel(fc_, h_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, "set_install_pose");
  // A handle made by the caller and not by the library. It is refused with -1 although its first
  // field holds a plausible 1, so filling in that field does not make a handle valid.
  ka_robot_handle_t bogus{1};
  EXPECT_EQ(ka_set_install_pose(&bogus, 1, 2, 3), -1);
}

}  // namespace
