// The flows around the frame, state, network and RS485 rows: the stored-frame fallbacks, the
// current-frame re-reads after a change, the tool envelope request, the name-list and
// envelope parsers, the whole joint state's error list, the Wi-Fi reply's mode-dependent
// fields, and the generation-3 RS485 readers. Replies are written from the protocol.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using namespace kt;

namespace {

std::string text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}
#define EXPECT_TEXT(field, want) EXPECT_EQ(text(field, sizeof field), want)

template <class T>
T sentinel() {
  T v;
  std::memset(&v, 0xAB, sizeof v);
  return v;
}
template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class Flow : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override { start(GetParam(), 150); }
  void answer(const std::string& command, const std::string& reply, Millis delay = Millis(0)) {
    fc_.set_rule(command, Rule{{Action::reply(reply, delay)}, 1});
  }
  void silence(const std::string& command) { fc_.set_rule(command, Rule{{}, 1}); }
};

// ---- stored frames: not answered as the frame, the unknown-frame answer is awaited

TEST_P(Flow, AnUnknownToolFrameIsAnsweredFalseAfterTheFirstTimeOut) {
  answer("get_tool_frame", R"({"command":"get_tool_frame","get_state":false})");
  ka_frame_t f = sentinel<ka_frame_t>();
  const double ms = elapsed_ms([&] { EXPECT_EQ(ka_get_given_tool_frame(h_, "Ghost", &f), 1); });
  EXPECT_GE(ms, 140);  // the frame reply's time-out passed first
  EXPECT_TRUE(same_bytes(f, sentinel<ka_frame_t>()));
  EXPECT_EQ(fc_.count("get_tool_frame"), 1u);  // the fallback sends nothing

  answer("get_tool_frame", R"({"command":"get_tool_frame","get_state":true})");
  EXPECT_EQ(ka_get_given_tool_frame(h_, "Ghost", &f), 0);
  // An answer without "get_state": 1 without a receive thread, -3 with one.
  answer("get_tool_frame", R"({"command":"get_tool_frame"})");
  EXPECT_EQ(ka_get_given_tool_frame(h_, "Ghost", &f), GetParam() == 0 ? 1 : -3);
  silence("get_tool_frame");
  EXPECT_EQ(ka_get_given_tool_frame(h_, "Ghost", &f), -2);
  EXPECT_TRUE(same_bytes(f, sentinel<ka_frame_t>()));
}

TEST_P(Flow, AnUnknownWorkFrameFallsBackWithTheLongTimeOut) {
  answer("get_work_frame", R"({"command":"get_work_frame","get_state":false})");
  pose_t p = sentinel<pose_t>();
  EXPECT_EQ(ka_get_given_work_frame(h_, "Ghost", &p), 1);
  answer("get_work_frame", R"({"command":"get_work_frame"})");
  EXPECT_EQ(ka_get_given_work_frame(h_, "Ghost", &p), -3);
  // Nothing at all: without a receive thread the work frame reads as unknown (1).
  silence("get_work_frame");
  EXPECT_EQ(ka_get_given_work_frame(h_, "Ghost", &p), GetParam() == 0 ? 1 : -2);
  EXPECT_TRUE(same_bytes(p, sentinel<pose_t>()));
  // A refused argument or an unknown handle returns at once, with no fallback wait.
  ka_robot_handle_t bogus{4};
  const double ms = elapsed_ms([&] {
    EXPECT_EQ(ka_get_given_work_frame(h_, nullptr, &p), -1);
    EXPECT_EQ(ka_get_given_work_frame(&bogus, "Desk", &p), -1);
  });
  EXPECT_LT(ms, 100);
}

TEST_P(Flow, ALateUnknownFrameAnswerDoesNotAnswerTheNextQuery) {
  // An answer left over from an earlier query sits queued; this query's frame reply is late.
  fc_.push("{\"command\":\"get_tool_frame\",\"get_state\":false}\r\n");
  ASSERT_TRUE(settle(fc_, h_));
  answer(
      "get_tool_frame",
      R"({"state":"given_tool_frame","tool_name":"G","pose":[0,0,0,0,0,0],"payload":0,"position":[0,0,0]})",
      Millis(400));
  ka_frame_t f = sentinel<ka_frame_t>();
  EXPECT_EQ(ka_get_given_tool_frame(h_, "G", &f), -2);  // not the leftover's 1
  EXPECT_TRUE(same_bytes(f, sentinel<ka_frame_t>()));
}

// ---- change and delete re-read the current frame into the arm record

TEST_P(Flow, ChangingAFrameReReadsItIntoTheArmRecord) {
  answer("set_change_tool_frame",
         R"({"command":"set_change_tool_frame","change_tool_frame":true})");
  answer(
      "get_current_tool_frame",
      R"({"state":"current_tool_frame","tool_name":"Gripper","pose":[0,0,150000,0,0,1000],"payload":700,"position":[0,0,20000]})");
  ASSERT_EQ(ka_change_tool_frame(h_, "Gripper"), 0);
  const ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  ASSERT_NE(rec, nullptr);
  EXPECT_TEXT(rec->tool_frame.name, "Gripper");
  EXPECT_FLOAT_EQ(rec->tool_frame.pose.position[2], 0.15f);
  EXPECT_FLOAT_EQ(rec->tool_frame.payload, 0.7f);
  EXPECT_FLOAT_EQ(Tool_Matrix.data[2][3], 0.15f);

  // The re-read's result is the result: a reply without its payload fails it, and the arm
  // record keeps the frame it had.
  answer("set_delete_work_frame",
         R"({"command":"set_delete_work_frame","delete_work_frame":true})");
  answer("get_current_work_frame", R"({"state":"current_work_frame","frame_name":"Desk"})");
  const ka_frame_t before = rec->work_frame;
  EXPECT_EQ(ka_delete_work_frame(h_, "Desk"), -1);
  EXPECT_TRUE(same_bytes(rec->work_frame, before));
}

TEST_P(Flow, TheCurrentFramesReadAreKeptInTheArmRecord) {
  answer(
      "get_current_tool_frame",
      R"({"state":"current_tool_frame","tool_name":"gripper01xyz","pose":[1000,-2000,100000,100,-200,3141],"payload":1500,"position":[0,1,50000]})");
  answer(
      "get_current_work_frame",
      R"({"state":"current_work_frame","frame_name":"workframe1xy","pose":[1000,-2000,100000,100,-200,3141]})");
  ka_frame_t f{};
  ASSERT_EQ(ka_get_current_tool_frame(h_, &f), 0);
  const ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  ASSERT_NE(rec, nullptr);
  EXPECT_TEXT(rec->tool_frame.name, "gripper01x");  // as the caller's, ten characters
  EXPECT_FLOAT_EQ(rec->tool_frame.payload, 1.5f);
  EXPECT_FLOAT_EQ(rec->tool_frame.pose.euler[1], -0.2f);
  ASSERT_EQ(ka_get_current_work_frame(h_, &f), 0);
  EXPECT_TEXT(rec->work_frame.name, "workframe1x");  // eleven characters
  EXPECT_FLOAT_EQ(rec->work_frame.pose.position[1], -0.002f);
}

// ---- the tool envelope request

TEST_P(Flow, TheEnvelopeIsSentFormattedWithOnlyItsBallsInUse) {
  answer("set_tool_envelope", R"({"command":"set_tool_envelope","set_state":true})");
  ka_envelope_list_t env = sentinel<ka_envelope_list_t>();
  std::strcpy(env.tool_name, "Gripper");
  env.count = 2;
  std::strcpy(env.list[0].name, "palm");
  env.list[0].radius = 0.05f;
  env.list[0].x = 0.0f;
  env.list[0].y = -0.0105f;  // -10.5 mm: truncated to -10
  env.list[0].z = 0.12f;
  std::memcpy(env.list[1].name, "finger_tip_x", KA_ENVELOPE_NAME_SIZE);  // no terminator
  env.list[1].radius = 0.025f;
  env.list[1].x = 0.001f;
  env.list[1].y = 0.002f;
  env.list[1].z = 0.003f;
  ASSERT_EQ(ka_set_tool_envelope(h_, env), 0);
  const auto j = fc_.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].raw.find('\n'), std::string::npos);  // the multi-line form
  cJSON* got = cJSON_Parse(j[0].raw.c_str());
  cJSON* want = cJSON_Parse(
      R"({"command":"set_tool_envelope","tool_name":"Gripper","list":[{"name":"palm","radius":50,"x":0,"y":-10,"z":120},{"name":"finger_tip_x","radius":25,"x":1,"y":2,"z":3}]})");
  EXPECT_TRUE(cJSON_Compare(got, want, true)) << j[0].raw;
  cJSON_Delete(got);
  cJSON_Delete(want);
  EXPECT_EQ(j[0].members, (std::vector<std::string>{"command", "tool_name", "list"}));

  // No balls: an empty list.
  fc_.clear_journal();
  answer("set_tool_envelope", R"({"command":"set_tool_envelope","set_state":false})");
  env.count = 0;
  LogCapture::get().clear();
  EXPECT_EQ(ka_set_tool_envelope(h_, env), 1);
  EXPECT_TRUE(LogCapture::get().contains("Set tool envelope return false!"));
  got = cJSON_Parse(fc_.journal().at(0).raw.c_str());
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(got, "list");
  EXPECT_TRUE(cJSON_IsArray(list) && cJSON_GetArraySize(list) == 0);
  cJSON_Delete(got);
}

TEST_P(Flow, AnEnvelopeThatCannotBeSentIsRefusedWithNothingSent) {
  ka_envelope_list_t env{};
  std::strcpy(env.tool_name, "Gripper");
  env.count = KA_ENVELOPE_BALLS + 1;
  EXPECT_EQ(ka_set_tool_envelope(h_, env), -1);
  env.count = -1;
  EXPECT_EQ(ka_set_tool_envelope(h_, env), -1);
  env.count = 1;
  env.list[0].radius = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ka_set_tool_envelope(h_, env), -1);
  // Five balls with long names and large numbers print beyond the request limit.
  env.count = KA_ENVELOPE_BALLS;
  for (ka_envelope_t& b : env.list) {
    std::strcpy(b.name, "ball_eleven");
    b.radius = b.x = b.y = b.z = -2000000.0f;
  }
  EXPECT_EQ(ka_set_tool_envelope(h_, env), -1);
  expect_nothing_sent(fc_, h_);
}

TEST_P(Flow, FrameSettersRefuseWhatCannotBeSent) {
  ka_frame_t f{};
  std::strcpy(f.name, "Tool");
  f.payload = std::numeric_limits<float>::infinity();
  EXPECT_EQ(ka_set_manual_tool_frame(h_, f), -1);
  f.payload = 1.0f;
  f.pose.euler[0] = 3e9f;  // beyond int32 on the wire
  EXPECT_EQ(ka_update_tool_frame(h_, f), -1);
  EXPECT_EQ(ka_generate_auto_tool_frame(h_, nullptr, 1, 0, 0, 0), -1);
  EXPECT_EQ(ka_generate_auto_tool_frame(h_, "T", 1, std::numeric_limits<float>::quiet_NaN(), 0, 0),
            -1);
  pose_t p{};
  p.position[1] = 5000.0f;  // 5e9 um
  EXPECT_EQ(ka_set_manual_work_frame(h_, "Desk", p), -1);
  EXPECT_EQ(ka_set_auto_work_frame(h_, nullptr, 3), -1);
  EXPECT_EQ(ka_change_tool_frame(h_, nullptr), -1);
  expect_nothing_sent(fc_, h_);
  // A twelve-byte name without its terminator goes as the twelve characters.
  answer("set_manual_tool_frame",
         R"({"command":"set_manual_tool_frame","manual_tool_frame":false})");
  std::memcpy(f.name, "ABCDEFGHIJKL", KA_FRAME_NAME_SIZE);
  f.pose.euler[0] = 0;
  LogCapture::get().clear();
  EXPECT_EQ(ka_set_manual_tool_frame(h_, f), 1);
  EXPECT_TRUE(LogCapture::get().contains("Failed to create the tool frame system"));
  EXPECT_NE(fc_.journal().at(0).raw.find(R"("tool_name":"ABCDEFGHIJKL")"), std::string::npos);
}

// ---- the whole joint state: the error list and the joint counts

TEST_P(Flow, TheSystemErrorListTakesItsLengthFromTheNestedReply) {
  auto reply = [](const char* err, bool nested) {
    const std::string members =
        std::string(R"("temperature":[1,2,3,4,5,6],"current":[1,2,3,4,5,6],)"
                    R"("voltage":[1,2,3,4,5,6],"err_flag":[0,0,0,0,0,0],)"
                    R"("en_flag":[1,1,1,1,1,1],"err":)") +
        err;
    return nested ? R"({"state":"arm_all_state","all_state":{)" + members + "}}"
                  : R"({"state":"arm_all_state",)" + members + "}";
  };
  ka_arm_all_state_t s = sentinel<ka_arm_all_state_t>();
  answer("get_arm_all_state", reply("[3,7]", true));
  ASSERT_EQ(ka_get_arm_all_state(h_, &s), 0);
  EXPECT_EQ(s.sys_err_len, 2);
  EXPECT_EQ(s.sys_err[0], 3);
  EXPECT_EQ(s.sys_err[1], 7);
  EXPECT_EQ(s.sys_err[2], sentinel<ka_arm_all_state_t>().sys_err[2]);
  EXPECT_FLOAT_EQ(s.joint_voltage[5], 0.006f);

  // Nested it holds at least one code, at the top level none; otherwise -3, untouched.
  for (const std::string& bad :
       {reply("[]", true), reply("[3]", false), reply("7", true), reply("[1,\"x\"]", true)}) {
    ka_arm_all_state_t t = sentinel<ka_arm_all_state_t>();
    answer("get_arm_all_state", bad);
    EXPECT_EQ(ka_get_arm_all_state(h_, &t), -3) << bad;
    EXPECT_TRUE(same_bytes(t, sentinel<ka_arm_all_state_t>())) << bad;
  }

  // A list longer than the record keeps: the first KA_SYS_ERR_MAX, with their count.
  std::string many = "[";
  for (int i = 1; i <= KA_SYS_ERR_MAX + 6; ++i)
    many += std::to_string(i) + (i > KA_SYS_ERR_MAX + 5 ? "]" : ",");
  answer("get_arm_all_state", reply(many.c_str(), true));
  ASSERT_EQ(ka_get_arm_all_state(h_, &s), 0);
  EXPECT_EQ(s.sys_err_len, KA_SYS_ERR_MAX);
  EXPECT_EQ(s.sys_err[KA_SYS_ERR_MAX - 1], KA_SYS_ERR_MAX);
}

TEST_P(Flow, TheWholeStateOfMoreJointsThanTheRecordKeepsWritesSeven) {
  ASSERT_EQ(ka_set_robot_dof(h_, 8), 0);
  answer(
      "get_arm_all_state",
      R"({"state":"arm_all_state","temperature":[1,2,3,4,5,6,7,8000],"current":[0,0,0,0,0,0,0,0],"voltage":[0,0,0,0,0,0,0,0],"err_flag":[0,0,0,0,0,0,0,0],"en_flag":[1,1,1,1,1,1,1,1],"err":[]})");
  ka_arm_all_state_t s = sentinel<ka_arm_all_state_t>();
  ASSERT_EQ(ka_get_arm_all_state(h_, &s), 0);
  EXPECT_FLOAT_EQ(s.joint_temperature[6], 0.007f);
  EXPECT_EQ(s.sys_err_len, 0);
  // Six values for eight joints: -3.
  answer(
      "get_arm_all_state",
      R"({"state":"arm_all_state","temperature":[1,2,3,4,5,6],"current":[0,0,0,0,0,0],"voltage":[0,0,0,0,0,0],"err_flag":[0,0,0,0,0,0],"en_flag":[1,1,1,1,1,1],"err":[]})");
  EXPECT_EQ(ka_get_arm_all_state(h_, &s), -3);
}

// ---- Wi-Fi: what each mode writes

TEST_P(Flow, WifiFieldsFollowTheMode) {
  const std::string head =
      R"({"state":"get_wifi_net","mask":"255.255.255.0","ip":"10.1.1.2","mac":"02:00:00:00:00:02",)";
  // Off: the addresses and mode only.
  ka_wifi_net_t w = sentinel<ka_wifi_net_t>();
  answer("get_wifi_net", head + R"("mode":"off","channel":3,"ssid":"x","password":"y"})");
  ASSERT_EQ(ka_get_wifi_net(h_, &w), 0);
  EXPECT_TEXT(w.ip, "10.1.1.2");
  EXPECT_TEXT(w.mode, "off");
  EXPECT_EQ(w.channel, sentinel<ka_wifi_net_t>().channel);
  EXPECT_EQ(std::memcmp(w.ssid, sentinel<ka_wifi_net_t>().ssid, sizeof w.ssid), 0);
  EXPECT_EQ(std::memcmp(w.password, sentinel<ka_wifi_net_t>().password, sizeof w.password), 0);

  // Station without a network name: -3, with name and password emptied, the rest written.
  w = sentinel<ka_wifi_net_t>();
  answer("get_wifi_net", head + R"("mode":"sta","password":"s3cret!"})");
  EXPECT_EQ(ka_get_wifi_net(h_, &w), -3);
  EXPECT_TEXT(w.mode, "sta");
  EXPECT_TEXT(w.ssid, "");
  EXPECT_TEXT(w.password, "");
  EXPECT_EQ(w.channel, sentinel<ka_wifi_net_t>().channel);

  // Station: a long network name is cut to its field.
  w = sentinel<ka_wifi_net_t>();
  answer(
      "get_wifi_net",
      head +
          R"("mode":"sta","ssid":"a-network-name-of-forty-characters-long!","password":"s3cret!"})");
  ASSERT_EQ(ka_get_wifi_net(h_, &w), 0);
  EXPECT_TEXT(w.ssid, std::string("a-network-name-of-forty-characters-long!").substr(0, 32));
  EXPECT_TEXT(w.password, "s3cret!");

  // Access point without its channel: -3, though the network name and password came.
  w = sentinel<ka_wifi_net_t>();
  answer("get_wifi_net", head + R"("mode":"ap","ssid":"arm-ap","password":"s3cret!"})");
  EXPECT_EQ(ka_get_wifi_net(h_, &w), -3);
  EXPECT_TEXT(w.ssid, "arm-ap");

  ASSERT_TRUE(settle(fc_, h_));
  for (const std::string& l : LogCapture::get().lines())
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

// ---- generation-3 RS485 mode

TEST_P(Flow, AnRs485PortOutsideModbusModeReportsNoTimeOut) {
  answer("get_tool_RS485_mode",
         R"({"command":"get_tool_RS485_mode","tool_RS485_mode":0,"baudrate":115200})");
  int mode = 9, baud = 9, timeout = 9;
  LogCapture::get().clear();
  ASSERT_EQ(ka_get_tool_RS485_mode(h_, &mode, &baud, &timeout), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(baud, 115200);
  EXPECT_EQ(timeout, 0);
  EXPECT_TRUE(LogCapture::get().contains("the modbus_timeout field does not exist"));
  // Inside "arm_state" the members are not looked for.
  answer(
      "get_controller_RS485_mode",
      R"({"command":"get_controller_RS485_mode","arm_state":{"controller_RS485_mode":1,"baudrate":9600,"modbus_timeout":3}})");
  mode = baud = timeout = 9;
  EXPECT_EQ(ka_get_controller_RS485_mode(h_, &mode, &baud, &timeout), -3);
  EXPECT_EQ(mode + baud + timeout, 27);
}

INSTANTIATE_TEST_SUITE_P(Modes, Flow, ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "mode" + std::to_string(i.param);
                         });

TEST(RowJoints, TheWholeStateOfASevenJointArmFillsSeven) {
  Profile p;
  p.product_version = "Velto-P";  // a seven-joint model
  p.dof = 7;
  FakeController fc(p);
  Library lib(KA_DUAL_THREAD_MODE, 300);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  fc.set_rule(
      "get_arm_all_state",
      Rule{
          {Action::reply(
              R"({"state":"arm_all_state","temperature":[1,2,3,4,5,6,7],"current":[1,2,3,4,5,6,7],"voltage":[1,2,3,4,5,6,7],"err_flag":[1,2,3,4,5,6,7],"en_flag":[1,1,1,1,1,1,0],"err":[]})")},
          1});
  ka_arm_all_state_t s{};
  ASSERT_EQ(ka_get_arm_all_state(h, &s), 0);
  EXPECT_FLOAT_EQ(s.joint_current[6], 0.007f);
  EXPECT_EQ(s.joint_err_code[6], 7);
  EXPECT_EQ(s.joint_en_flag[6], 0);
}

// ---- the public parsers, without the network

TEST(FrameNameList, ParsedAsTheControllerListsThem) {
  struct Case {
    const char* reply;
    int rc;
    int count;  // -7: left as it was
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {R"({"frame_names":["A","B","NULL","C"]})", 0, 2, {"A", "B"}},
      {R"({"frame_names":["W"],"tool_names":["T"]})", 0, 1, {"W"}},
      {R"({"tool_names":["T1","T2","T3"]})", 0, 3, {"T1", "T2", "T3"}},
      {R"({"tool_names":[]})", 0, -7, {}},
      {R"({"tool_names":["NULL","A"]})", 0, -7, {}},
      {R"({"tool_names":["twelve_chars"]})", 0, 1, {"twelve_char"}},
      {R"({"tool_names":"A"})", -2, -7, {}},
      {R"({"names":["A"]})", -2, -7, {}},
      {R"({"tool_names":["A",3]})", -2, -7, {}},
      {"not json", -2, -7, {}},
  };
  for (const Case& c : cases) {
    char names[KA_FRAME_NAMES_MAX][KA_FRAME_NAME_SIZE];
    std::memset(names, 0xAB, sizeof names);
    int count = -7;
    EXPECT_EQ(parse_ka_get_total_frame(c.reply, names, &count), c.rc) << c.reply;
    EXPECT_EQ(count, c.count) << c.reply;
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_TEXT(names[i], c.names[i]) << c.reply;
    EXPECT_EQ(static_cast<unsigned char>(names[c.names.size()][0]), 0xABu) << c.reply;
  }
  EXPECT_EQ(parse_ka_get_total_frame(nullptr, nullptr, nullptr), -2);
}

TEST(FrameNameList, ALongListFillsTheCapacityAndNoMore) {
  std::string reply = R"({"tool_names":[)";
  for (int i = 0; i < KA_FRAME_NAMES_MAX + 10; ++i)
    reply += (i ? ",\"n" : "\"n") + std::to_string(i) + "\"";
  reply += "]}";
  struct {
    char names[KA_FRAME_NAMES_MAX][KA_FRAME_NAME_SIZE];
    char guard[64];
  } buf;
  std::memset(&buf, 0xAB, sizeof buf);
  int count = 0;
  ASSERT_EQ(parse_ka_get_total_frame(reply.c_str(), buf.names, &count), 0);
  EXPECT_EQ(count, KA_FRAME_NAMES_MAX);
  EXPECT_TEXT(buf.names[KA_FRAME_NAMES_MAX - 1], "n" + std::to_string(KA_FRAME_NAMES_MAX - 1));
  for (unsigned char c : buf.guard) EXPECT_EQ(c, 0xABu);
}

TEST(ToolEnvelopeParser, ReadsTheBallsTheRecordHolds) {
  const ka_envelope_list_t fresh = sentinel<ka_envelope_list_t>();
  ka_envelope_list_t e = fresh;
  // Answered false: 1, the record untouched.
  EXPECT_EQ(Parser_Get_Tool_Envelope("t", R"({"get_state":false,"tool_name":"G","list":[]})", &e),
            1);
  EXPECT_TRUE(same_bytes(e, fresh));
  // No balls: 0 with the tool name and a count of 0.
  ASSERT_EQ(Parser_Get_Tool_Envelope("t", R"({"tool_name":"G","list":[]})", &e), 0);
  EXPECT_EQ(e.count, 0);
  EXPECT_TEXT(e.tool_name, "G");
  // Seven balls: the first five; a long ball name keeps eleven characters.
  std::string seven = R"({"tool_name":"G","list":[)";
  for (int i = 0; i < 7; ++i)
    seven += std::string(i ? "," : "") + R"({"name":"ball_with_long_name)" + std::to_string(i) +
             R"(","radius":)" + std::to_string(10 * (i + 1)) + R"(,"x":1,"y":2,"z":3})";
  seven += "]}";
  e = fresh;
  ASSERT_EQ(Parser_Get_Tool_Envelope("t", seven.c_str(), &e), 0);
  EXPECT_EQ(e.count, KA_ENVELOPE_BALLS);
  EXPECT_TEXT(e.list[0].name, "ball_with_l");
  EXPECT_FLOAT_EQ(e.list[4].radius, 0.05f);
  // A ball member of the wrong type: -3, the record untouched.
  for (const char* bad :
       {R"({"tool_name":"G","list":[{"name":"a","radius":"5","x":1,"y":2,"z":3}]})",
        R"({"tool_name":"G","list":[{"name":"a","radius":5,"x":1,"y":2}]})",
        R"({"tool_name":"G","list":[{"name":1,"radius":5,"x":1,"y":2,"z":3}]})", R"({"list":[]})",
        "{", static_cast<const char*>(nullptr)}) {
    e = fresh;
    EXPECT_EQ(Parser_Get_Tool_Envelope("t", bad, &e), -3) << (bad ? bad : "null");
    EXPECT_TRUE(same_bytes(e, fresh));
  }
}

TEST(Rs485Parser, ReadsItemsAtTheTopLevelAndOnlyTheThirdMayBeMissing) {
  ka_parse_item_t items[4] = {};
  items[0].type = 0;
  items[0].key = "name";
  items[1].type = 2;
  items[1].key = "list";
  items[1].count = 2;
  items[2].type = 3;
  items[2].key = "flag";
  items[3].type = 1;
  items[3].key = "after";
  ASSERT_EQ(parse_rs485(R"({"name":"port","list":[4,5],"flag":true,"after":9})", items, 4), 0);
  EXPECT_STREQ(items[0].value.string, "port");
  EXPECT_EQ(items[1].value.array[1], 5);
  EXPECT_EQ(items[2].value.boolean, 1);
  EXPECT_EQ(items[3].value.integer, 9);
  // The third missing: 0 and the rest unread.
  items[3].value.integer = 77;
  EXPECT_EQ(parse_rs485(R"({"name":"port","list":[4,5],"after":9})", items, 4), 0);
  EXPECT_EQ(items[3].value.integer, 77);
  // Any other missing or mistyped item: -3.
  for (const char* bad : {R"({"list":[4,5],"flag":true})", R"({"name":3,"list":[4,5]})",
                          R"({"name":"p","list":[4]})", R"({"name":"p","list":7})", "x"}) {
    EXPECT_EQ(parse_rs485(bad, items, 4), -3) << bad;
  }
  // A JSON-copy item is not one of its kinds.
  ka_parse_item_t copy{};
  copy.type = 4;
  copy.key = "name";
  EXPECT_EQ(parse_rs485(R"({"name":"p"})", &copy, 1), -3);
}

}  // namespace
