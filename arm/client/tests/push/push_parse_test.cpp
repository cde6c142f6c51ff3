// The real-time push parser against datagrams written by hand from the push format: one row
// per case, expected values computed here, never taken from the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ka_realtime.h"
#include "push_templates.h"
#include "support.h"

namespace {

// Captures the log from debug level up for each test, so that a row can check a logged line, and
// takes the callback out again afterwards.
class PushParse : public ::testing::Test {
 protected:
  void SetUp() override { kt::LogCapture::get().install(KA_LOG_DEBUG); }
  void TearDown() override { ka_set_log_callback(nullptr, KA_LOG_ERROR); }
  static bool logged(const std::string& text) { return kt::LogCapture::get().contains(text); }
};

// The smallest push the parser accepts: the three required parts.
std::string with(
    const std::string& extra, const std::string& joint_status = "{}",
    const std::string& waypoint =
        R"({"position":[100000,-200000,300000],"quat":[1000000,0,0,0],"euler":[10,-20,3141]})",
    const std::string& err = "[0]") {
  // extra is raw member text without a trailing comma, and it goes in front of the required parts.
  // Nothing is escaped or checked, so a row can pass broken JSON in one part and leave the others
  // good.
  std::string s = "{";
  if (!extra.empty()) s += extra + ",";
  s +=
      R"("joint_status":)" + joint_status + R"(,"waypoint":)" + waypoint + R"(,"err":)" + err + "}";
  return s;
}

// One case of the table. The members are filled in this order by brace lists, so a new member
// belongs at the end with a default, as log has, or the existing rows would shift.
struct Row {
  const char* name;
  std::string datagram;
  int rc;
  // May be null when only the return code matters. It also runs for a datagram that fails, which
  // lets a row look at what was filled before the failure.
  std::function<void(const ka_realtime_arm_joint_state&)> check;
  const char* log = nullptr;  // a line that must have been logged
};

std::vector<Row> rows() {
  using S = const ka_realtime_arm_joint_state&;
  return {
      {"minimal", with(""), 0,
       [](S s) {
         // Positions and quaternions are sent in millionths and Euler angles in thousandths:
         // 100000 gives 0.1, 1000000 gives 1.0 and 10 gives 0.01.
         EXPECT_FLOAT_EQ(s.waypoint.position[0], 0.1f);
         EXPECT_FLOAT_EQ(s.waypoint.position[1], -0.2f);
         EXPECT_FLOAT_EQ(s.waypoint.position[2], 0.3f);
         EXPECT_FLOAT_EQ(s.waypoint.quaternion[0], 1.0f);
         EXPECT_FLOAT_EQ(s.waypoint.euler[0], 0.01f);
         EXPECT_FLOAT_EQ(s.waypoint.euler[1], -0.02f);
         EXPECT_FLOAT_EQ(s.waypoint.euler[2], 3.141f);
         // A single 0 in the list still counts as an entry, so len is 1. An empty list, in a later
         // row, fails the parse.
         EXPECT_EQ(s.err.len, 1);
         // Neither a status nor an end effector part was sent, and that is no error: both fields
         // read as their zero or idle value.
         EXPECT_EQ(s.arm_current_status, KA_ARM_IDLE);
         EXPECT_EQ(s.ka_plus_status, 0);
       }},
      {"joint status conversions",
       with(
           "",
           R"({"joint_current":[1500,-2],"joint_en_flag":[1,0,7,true,false],"joint_err_code":[65537,70000,-1],)"
           R"("joint_position":[12345,-90000],"joint_temperature":[36600],"joint_voltage":[48000],)"
           R"("joint_speed":[100,-1000]})"),
       0,
       [](S s) {
         const ka_joint_status_t& j = s.joint_status;
         EXPECT_FLOAT_EQ(j.joint_current[0], 1.5f);
         EXPECT_FLOAT_EQ(j.joint_current[1], -0.002f);
         // Only two currents were sent. The caller filled the record with 0x5A, so this 0 comes
         // from the clearing at the start of the parse.
         EXPECT_EQ(j.joint_current[2], 0.0f);
         // Numbers and booleans are both accepted as flags, and a number other than 0 counts as
         // true, as the 7 shows.
         EXPECT_TRUE(j.joint_en_flag[0]);
         EXPECT_FALSE(j.joint_en_flag[1]);
         EXPECT_TRUE(j.joint_en_flag[2]);
         EXPECT_TRUE(j.joint_en_flag[3]);
         EXPECT_FALSE(j.joint_en_flag[4]);
         EXPECT_EQ(j.joint_err_code[0], 1);     // low 16 bits
         EXPECT_EQ(j.joint_err_code[1], 4464);  // 70000 - 65536
         // -1 keeps its low 16 bits as well, which are all set, hence 65535. An error code out of
         // range is cut this way and does not fail the parse.
         EXPECT_EQ(j.joint_err_code[2], 65535);
         EXPECT_FLOAT_EQ(j.joint_position[0], 12.345f);
         EXPECT_FLOAT_EQ(j.joint_position[1], -90.0f);
         EXPECT_FLOAT_EQ(j.joint_temperature[0], 36.6f);
         EXPECT_FLOAT_EQ(j.joint_voltage[0], 48.0f);
         EXPECT_FLOAT_EQ(j.joint_speed[0], 0.6f);  // x 6 / 1000
         EXPECT_FLOAT_EQ(j.joint_speed[1], -6.0f);
       }},
      {"joint arrays longer than the record are cut",
       with("", R"({"joint_position":[1000,2000,3000,4000,5000,6000,7000,8000,9000]})"), 0,
       [](S s) {
         // Nine values were sent and the seventh is still stored. The check after it uses an array
         // that was not sent: it must stay 0, and its absence is no error.
         EXPECT_FLOAT_EQ(s.joint_status.joint_position[6], 7.0f);
         EXPECT_FLOAT_EQ(s.joint_status.joint_speed[0], 0.0f);
       }},
      {"status move_J", with(R"("arm_current_status":"move_J")"), 0,
       [](S s) { EXPECT_EQ(s.arm_current_status, KA_ARM_MOVE_J); }},
      {"status tech_demonstration", with(R"("arm_current_status":"tech_demonstration")"), 0,
       [](S s) { EXPECT_EQ(s.arm_current_status, KA_ARM_TECH_DEMONSTRATION); }},
      {"status unknown text reads idle", with(R"("arm_current_status":"unknown")"), 0,
       [](S s) { EXPECT_EQ(s.arm_current_status, KA_ARM_IDLE); }},
      {"status with a NUL inside is not a status", with(R"("arm_current_status":"move_J\u0000x")"),
       0, [](S s) { EXPECT_EQ(s.arm_current_status, KA_ARM_IDLE); }},
      {"status not a string", with(R"("arm_current_status":2)"), -3, nullptr},
      {"end effector offline", with(R"("ka_plus_state":"offline")"), 0,
       [](S s) { EXPECT_EQ(s.ka_plus_status, 2); }},
      {"end effector base disabled", with(R"("ka_plus_base":"disable")"), 0,
       [](S s) { EXPECT_EQ(s.ka_plus_status, 1); }},
      {"end effector base other text fails", with(R"("ka_plus_base":"foo")"), -3, nullptr,
       "[ka_realtime_arm_joint_state] parse ka_plus_state :foo"},
      {"end effector state of another type is ignored", with(R"("ka_plus_state":5)"), 0,
       [](S s) { EXPECT_EQ(s.ka_plus_status, 0); }},
      {"end effector state record",
       with(R"("ka_plus_state":{"sys_state":3,"pos":[1,2,3,4,5,6,7,8,9,10,11,12,13,14],)"
            R"("normal_force":[-5],"tsa":[-1,4294967296,4294967295,7],"tma":[2.9]})"),
       0,
       [](S s) {
         // Lists in this part are read more leniently than the joint arrays: an element out of
         // range is skipped here, while a joint value beyond int32 fails the whole datagram with
         // -3.
         const ka_plus_state_info_t& p = s.ka_plus_state;
         EXPECT_EQ(p.sys_state, 3);
         EXPECT_EQ(p.pos[11], 12);  // 14 elements, 12 kept
         EXPECT_EQ(p.normal_force[0], -5);
         EXPECT_EQ(p.tsa[0], 0u);  // out of range: skipped
         EXPECT_EQ(p.tsa[1], 0u);
         // 4294967295 is the largest unsigned 32-bit value and still fits. It sits at index 2
         // because the two skipped elements before it keep their places and do not close up.
         EXPECT_EQ(p.tsa[2], 4294967295u);
         EXPECT_EQ(p.tsa[3], 7u);
         // 2.9 loses its fraction, as numbers sent for the joints do.
         EXPECT_EQ(p.tma[0], 2u);
       }},
      {"end effector base record",
       with(
           R"("ka_plus_base":{"manu":"ABCDEFGHIJKL","type":2,"hv":"h1","dof":6,"force":0,"touch":true,)"
           R"("pos_up":[1,2,3,4,5,6,7,8,9,10,11,12,13,14]})"),
       0,
       [](S s) {
         // Twelve characters were sent for manu and the first nine are stored. A member that is
         // absent stays empty or 0, but one of the wrong type, such as the text for dof in the
         // next row, fails the parse.
         const ka_plus_base_info_t& b = s.ka_plus_base;
         EXPECT_STREQ(b.manu, "ABCDEFGHI");  // 9 characters kept
         EXPECT_EQ(b.type, 2);
         EXPECT_STREQ(b.hv, "h1");
         EXPECT_STREQ(b.sv, "");
         EXPECT_EQ(b.dof, 6);
         EXPECT_EQ(b.id, 0);  // absent: stays cleared in a push
         // force was sent as the number 0 and touch as a boolean, so both forms are read as flags.
         EXPECT_FALSE(b.force);
         EXPECT_TRUE(b.touch);
         EXPECT_EQ(b.pos_up[11], 12);
       }},
      {"end effector base member of the wrong type", with(R"("ka_plus_base":{"dof":"six"})"), -3,
       nullptr},
      {"aloha", with(R"("aloha_state":{"io1_state":1,"io2_state":0})"), 0,
       [](S s) {
         // Both members are needed: the next row sends io1_state alone and fails.
         EXPECT_EQ(s.aloha_state.io1_state, 1);
         EXPECT_EQ(s.aloha_state.io2_state, 0);
       }},
      {"aloha lacks io2", with(R"("aloha_state":{"io1_state":1})"), -3, nullptr},
      {"hand",
       with(
           R"("hand":{"hand_pos":[1,2,3,4,5,6,7,8],"hand_angle":[-1],"hand_force":[],"hand_state":[9],"hand_err":4})"),
       0,
       [](S s) {
         // Eight positions were sent and the sixth is read back. The empty hand_force list passes,
         // whereas the next two rows show that a missing hand_err, or a number in place of a list,
         // gives -3.
         EXPECT_EQ(s.hand.hand_pos[5], 6);
         EXPECT_EQ(s.hand.hand_angle[0], -1);
         EXPECT_EQ(s.hand.hand_state[0], 9);
         EXPECT_EQ(s.hand.hand_err, 4);
       }},
      {"hand lacks hand_err",
       with(R"("hand":{"hand_pos":[],"hand_angle":[],"hand_force":[],"hand_state":[]})"), -3,
       nullptr},
      {"hand array is a number",
       with(
           R"("hand":{"hand_pos":1,"hand_angle":[],"hand_force":[],"hand_state":[],"hand_err":0})"),
       -3, nullptr},
      {"lift",
       with(R"("lift_state":{"pos":1234,"height":50,"current":-3,"err_flag":1,"en_flag":1})"), 0,
       [](S s) {
         // Only pos is scaled, 1234 to 1.234; height and current are stored as sent. Leaving out
         // en_flag, as in the next row, fails the parse.
         EXPECT_FLOAT_EQ(s.lift_state.pos, 1.234f);
         EXPECT_EQ(s.lift_state.height, 50);
         EXPECT_EQ(s.lift_state.current, -3);
         EXPECT_EQ(s.lift_state.err_flag, 1);
         EXPECT_EQ(s.lift_state.en_flag, 1);
       }},
      {"lift lacks en_flag", with(R"("lift_state":{"pos":1,"height":2,"current":3,"err_flag":0})"),
       -3, nullptr},
      {"expand",
       with(
           R"("expand_state":{"joint_id":2,"mode":1,"pos":-500,"current":7,"err_flag":0,"en_flag":1})"),
       0,
       [](S s) {
         EXPECT_EQ(s.expand_state.joint_id, 2);
         EXPECT_EQ(s.expand_state.mode, 1);
         // -500 is divided by 1000 like the lift position, and the sign is kept. The row after
         // this one leaves out mode and fails.
         EXPECT_FLOAT_EQ(s.expand_state.pos, -0.5f);
         EXPECT_EQ(s.expand_state.current, 7);
         EXPECT_EQ(s.expand_state.en_flag, 1);
       }},
      {"expand lacks mode",
       with(R"("expand_state":{"joint_id":2,"pos":1,"current":7,"err_flag":0,"en_flag":1})"), -3,
       nullptr},
      {"six-axis force sensor",
       with(
           R"("six_force_sensor":{"force":[1000,-2000,3,4,5,6,7],"zero_force":[500],"coordinate":1})"),
       0,
       [](S s) {
         EXPECT_FLOAT_EQ(s.force_sensor.force[0], 1.0f);
         EXPECT_FLOAT_EQ(s.force_sensor.force[1], -2.0f);
         // The sixth of seven values, 6 / 1000. Forces and zero forces share this scale, while
         // coordinate is taken as it is.
         EXPECT_FLOAT_EQ(s.force_sensor.force[5], 0.006f);
         EXPECT_FLOAT_EQ(s.force_sensor.zero_force[0], 0.5f);
         EXPECT_EQ(s.force_sensor.coordinate, 1);
       }},
      {"the one-axis sensor, read second, wins",
       with(
           R"("one_force_sensor":{"force":[9000]},"six_force_sensor":{"force":[1000,2000],"coordinate":2})"),
       0,
       [](S s) {
         // The one-axis part stands first in the text and still wins, so the order comes from the
         // parser and not from the datagram. It overwrites just the elements it carries: 9000
         // gives 9.0 in place of the 1.0 from the six-axis part.
         EXPECT_FLOAT_EQ(s.force_sensor.force[0], 9.0f);
         EXPECT_FLOAT_EQ(s.force_sensor.force[1], 2.0f);  // not in the second: the first's stays
         EXPECT_EQ(s.force_sensor.coordinate, 2);
       }},
      {"errors cut to the record",
       with("", "{}", R"({"position":[0,0,0],"quat":[0,0,0,0],"euler":[0,0,0]})",
            "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27]"),
       0,
       [](S s) {
         // len counts the codes kept, not the 27 sent, so a reader that loops up to len stays
         // inside the record.
         EXPECT_EQ(s.err.len, KA_MAX_ERR);
         EXPECT_EQ(s.err.err[23], 24);
       }},
      {"empty error list",
       with("", "{}", R"({"position":[0,0,0],"quat":[0,0,0,0],"euler":[0,0,0]})", "[]"), -3,
       nullptr},
      {"error list is an object",
       with("", "{}", R"({"position":[0,0,0],"quat":[0,0,0,0],"euler":[0,0,0]})", "{}"), -3,
       nullptr},
      {"no waypoint: joint status is still filled",
       R"({"joint_status":{"joint_position":[1000]},"err":[0]})", -3,
       [](S s) { EXPECT_FLOAT_EQ(s.joint_status.joint_position[0], 1.0f); }},
      {"quaternion of three",
       with("", "{}", R"({"position":[0,0,0],"quat":[1,0,0],"euler":[0,0,0]})"), -3, nullptr},
      {"euler of four",
       with("", "{}", R"({"position":[0,0,0],"quat":[1,0,0,0],"euler":[0,0,0,0]})"), -3, nullptr},
      {"position element not a number",
       with("", "{}", R"({"position":[0,"1",0],"quat":[1,0,0,0],"euler":[0,0,0]})"), -3, nullptr},
      {"no joint status",
       R"({"waypoint":{"position":[0,0,0],"quat":[1,0,0,0],"euler":[0,0,0]},"err":[0]})", -3,
       nullptr},
      {"joint status is a number", with("", "5"), -3, nullptr},
      {"joint array element is a string", with("", R"({"joint_current":[1,"2"]})"), -3, nullptr},
      {"joint array is an object", with("", R"({"joint_current":{}})"), -3, nullptr},
      {"joint value beyond int32", with("", R"({"joint_position":[3000000000]})"), -3, nullptr},
      {"joint value with a fraction truncates", with("", R"({"joint_position":[1999.9,-1999.9]})"),
       0,
       [](S s) {
         // The number is truncated to an integer before it is scaled: 1999.9 becomes 1999 and then
         // 1.999. Scaling first would give 1.9999. The negative value moves toward zero in the
         // same way.
         EXPECT_FLOAT_EQ(s.joint_status.joint_position[0], 1.999f);
         EXPECT_FLOAT_EQ(s.joint_status.joint_position[1], -1.999f);
       }},
      {"null where a number belongs", with("", R"({"joint_current":[null]})"), -3, nullptr},
      {"numbers with fraction and exponent", with("", R"({"joint_position":[1.5e3,-2E-1,25e-1]})"),
       0,
       [](S s) {
         // Exponents are applied before truncation: 1.5e3 is 1500 and gives 1.5, and 25e-1 is 2.5,
         // which truncates to 2 and gives 0.002.
         EXPECT_FLOAT_EQ(s.joint_status.joint_position[0], 1.5f);
         EXPECT_FLOAT_EQ(s.joint_status.joint_position[1], 0.0f);  // -0.2 truncates to 0
         EXPECT_FLOAT_EQ(s.joint_status.joint_position[2], 0.002f);
       }},
      {"many digits take the general conversion",
       with("", R"({"joint_position":[1999.9999999999]})"), 0,
       [](S s) { EXPECT_FLOAT_EQ(s.joint_status.joint_position[0], 1.999f); }},
      {"sixteen-digit integer is beyond int32",
       with("", R"({"joint_position":[1000000000000000]})"), -3, nullptr},
      {"long integer inside int32", with("", R"({"joint_position":[2147483647.0000000001]})"), 0,
       [](S s) { EXPECT_FLOAT_EQ(s.joint_status.joint_position[0], 2147483.647f); }},
      {"leading zero", with("", R"({"joint_position":[01]})"), -3, nullptr},
      {"number beyond a double", with("", R"({"joint_position":[1e400]})"), -3, nullptr},
      {"lone minus", with("", R"({"joint_position":[-]})"), -3, nullptr},
      {"fraction without digits", with("", R"({"joint_position":[1.]})"), -3, nullptr},
      {"blanks everywhere",
       " {\n \"joint_status\" : { \"joint_position\" : [ 1000 , 2000 ] } ,\t\"waypoint\":"
       "{\"position\":[0,0,0],\"quat\":[1,0,0,0],\"euler\":[0,0,0]},\r\n\"err\":[ 0 ] } ",
       0, [](S s) { EXPECT_FLOAT_EQ(s.joint_status.joint_position[1], 2.0f); }},
      {"keys match in any case, the first match wins",
       R"({"JOINT_STATUS":{"joint_position":[1000]},"joint_status":{"joint_position":[2000]},)"
       R"("Waypoint":{"position":[0,0,0],"quat":[1,0,0,0],"euler":[0,0,0]},"err":[0]})",
       0, [](S s) { EXPECT_FLOAT_EQ(s.joint_status.joint_position[0], 1.0f); }},
      {"escaped key", with("", R"({"joint_\u0070osition":[3000]})"), 0,
       [](S s) { EXPECT_FLOAT_EQ(s.joint_status.joint_position[0], 3.0f); }},
      {"text after the first value is ignored", with("") + "garbage{", 0, nullptr},
      {"not JSON", "garbage", -3, nullptr, "[ka_realtime_arm_joint_state] parse err"},
      {"empty text", "", -3, nullptr},
      {"truncated", with("").substr(0, 40), -3, nullptr},
      {"nesting deeper than any push",
       with(R"("x":)" + std::string(200, '[') + std::string(200, ']')), -3, nullptr},
      {"full push", jx::sim::push_full(7), 0,
       [](S s) {
         // Many optional parts arrive together here, which shows that reading one does not disturb
         // another. Changing the template's values means changing these checks.
         EXPECT_EQ(s.arm_current_status, KA_ARM_MOVE_J);
         EXPECT_EQ(s.err.err[0], 7);  // the sequence number of the template
         EXPECT_EQ(s.ka_plus_base.dof, 6);
         EXPECT_EQ(s.ka_plus_state.sys_state, 1);
         EXPECT_EQ(s.hand.hand_err, 0);
         EXPECT_FLOAT_EQ(s.waypoint.quaternion[0], 1.0f);
       }},
  };
}

// Runs the rows in order through one parser call each. The checks do not stop the test, so one
// failing row does not hide the ones after it.
TEST_F(PushParse, Table) {
  for (const Row& row : rows()) {
    // The rows share one test, so this name is what tells which of them failed.
    SCOPED_TRACE(row.name);
    ka_realtime_arm_joint_state s;
    // Fresh stack memory could be 0 by chance; with this fill, a check for 0 passes only if the
    // parser wrote the field.
    std::memset(&s, 0x5A, sizeof s);  // the parser clears the record first
    EXPECT_EQ(parse_ka_realtime_arm_joint_state(row.datagram.c_str(), &s), row.rc);
    // Not tied to rc: the row without a waypoint returns -3 and still expects joint position 1.0,
    // so joint status has to be read before the waypoint is missed.
    if (row.check) row.check(s);
    if (row.log) {
      EXPECT_TRUE(logged(row.log)) << row.log;
    }
    // A successful parse must also record its result in the structure, for readers that see the
    // record and not the return value.
    if (row.rc == 0) {
      EXPECT_EQ(s.parse_result, 0);
    }
  }
}

TEST_F(PushParse, RecordIsClearedFirst) {
  ka_realtime_arm_joint_state s;
  std::memset(&s, 0x5A, sizeof s);
  // Stops here on failure, since the fields below mean nothing unless the parse succeeded. The
  // minimal push carries none of them, so their zeros come from the clearing.
  ASSERT_EQ(parse_ka_realtime_arm_joint_state(with("").c_str(), &s), 0);
  EXPECT_EQ(s.sender_ip[0], '\0');
  EXPECT_EQ(s.hand.hand_err, 0);
  // The last of the twelve elements, so the clearing has to reach the end of the array and not
  // just its start.
  EXPECT_EQ(s.ka_plus_state.tsa[11], 0u);
}

TEST_F(PushParse, NullArguments) {
  ka_realtime_arm_joint_state s;
  // Null text gives the same code as text that is not JSON, so a caller handles both alike.
  EXPECT_EQ(parse_ka_realtime_arm_joint_state(nullptr, &s), -3);
  // A null record has to be noticed before the clearing, which would write through it.
  EXPECT_EQ(parse_ka_realtime_arm_joint_state("{}", nullptr), -3);
}

TEST_F(PushParse, StatusNames) {
  // Each wire name against the public status it stands for.
  const struct {
    const char* name;
    ka_arm_current_status_t status;
  } rows[] = {
      {"idle", KA_ARM_IDLE},
      {"move_L", KA_ARM_MOVE_L},
      {"move_J", KA_ARM_MOVE_J},
      {"move_C", KA_ARM_MOVE_C},
      {"move_S", KA_ARM_MOVE_S},
      {"move_through_joint", KA_ARM_MOVE_THROUGH_JOINT},
      {"move_through_pose", KA_ARM_MOVE_THROUGH_POSE},
      {"move_through_force_pose", KA_ARM_MOVE_THROUGH_FORCE_POSE},
      {"move_through_current", KA_ARM_MOVE_THROUGH_CURRENT},
      {"stop", KA_ARM_STOP},
      {"slow_stop", KA_ARM_SLOW_STOP},
      {"pause", KA_ARM_PAUSE},
      {"current_drag", KA_ARM_CURRENT_DRAG},
      {"sensor_drag", KA_ARM_SENSOR_DRAG},
      {"tech_demonstration", KA_ARM_TECH_DEMONSTRATION},
  };
  // Calls the lookup directly, without a datagram around it; the name is printed when an entry
  // does not match.
  for (const auto& row : rows)
    EXPECT_EQ(get_arm_status_from_string(row.name), static_cast<int>(row.status)) << row.name;
  // Status names must match in case, unlike the keys of a datagram, which match in any case. An
  // unmatched name and a null pointer both give 0 and no error code.
  EXPECT_EQ(get_arm_status_from_string("Move_J"), 0);
  EXPECT_EQ(get_arm_status_from_string(nullptr), 0);
}

}  // namespace
