// An independent transcription of the controller protocol of the joint configuration,
// telemetry, IO and force commands: one row per exported function with
// the request it must send (command name, member names in order, wire values with their
// units, scales and truncation), the reply name it must wait for, its result member and its
// time-out and generation rules. Written from the protocol tables alone, not from the
// library's command tables nor from the other command tests, so a slip copied into both of
// those shows here.
//
// Every row runs the same cases against the simulated controller:
// - answered under the awaited name, the exact request goes out and the call gives `want`,
//   with the outputs converted as the protocol states;
// - a setter answered false gives 1 (so the result member read is the one named);
// - the same answer under another name (the command's own name when the reply is named
//   otherwise) does not satisfy the wait, and the wait lasts the row's time-out: tried once
//   per time-out class (the answered case already shows the name each row awaits, since the
//   queue matches names exactly), and for every row whose other name has a verdict of its own;
// - on the other generation (or another sensor) the row sends the same request, or is
//   refused with nothing sent.
// The default and long reply time-outs are equal once ka_set_timeout has been called; the
// case at the end runs in a fresh process, where they still differ (500 and 1000 ms).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "armclient.h"
#include "ka_peripherals.h"
#include "support.h"

namespace kt {
namespace {

// The simulated arms: a model without force sensor, with the one-axis and with the
// six-axis sensor, on controller generations 3 and 4.
enum Arm { P3, P4, QT3, SX3, SX4, kArms, None };

Profile profile_of(Arm a) {
  switch (a) {
    case P4:
      return Profile::gen4("Tarsa-P");
    case QT3: {
      Profile p;
      p.product_version = "Tarsa-QT";
      return p;
    }
    case SX3: {
      Profile p;
      p.product_version = "Tarsa-SX";
      return p;
    }
    case SX4:
      return Profile::gen4("Tarsa-SX");
    default:
      return Profile{};
  }
}

constexpr int kReplyWaitMs = 60;   // ka_set_timeout for the rows' cases
constexpr int kTimeoutReply = -2;  // row time-out: the default or long reply time-out
constexpr int kSame = 1000;        // other arm: the main case's result
constexpr int kNotTried = 1001;    // wrong_want: the case costs the row's whole time-out

// Outputs of the calls: zeroed before each call, read by the rows' checks.
struct Outputs {
  float f[4][KA_MAX_DOF];
  int n[4][KA_MAX_DOF];
  uint8_t u8[KA_MAX_DOF];
  uint16_t u16[2][KA_MAX_DOF];
  char text[3][64];
  ka_frame_t frame;
  pose_t pose;
  char names[KA_FRAME_NAMES_MAX][KA_FRAME_NAME_SIZE];
  ka_envelope_list_t envelope;
  ka_arm_all_state_t all;
  ka_wifi_net_t wifi;
  ka_io_state_t io;
  ka_gripper_state_t gripper;
  ka_axis_state_t axis;
  ka_fz_data_t fz;
};
Outputs g;

struct AuditRow {
  const char* fn;                                           // the exported function (and case)
  std::function<int(ka_robot_handle_t*)> call;              // with representative arguments
  const char* request;                                      // exact request; null: nothing is sent
  const char* key = nullptr;                                // reply awaited; null: none
  const char* result = nullptr;                             // setters: the boolean result member
  const char* members = nullptr;                            // readers: reply members after the name
  std::function<void(ka_robot_handle_t*)> check = nullptr;  // outputs after the answer
  int want = 0;                                             // result when answered (result true)
  int timeout = kTimeoutReply;  // kTimeoutReply or fixed ms (0: no wait)
  Arm arm = P3;
  Arm other = P4;                       // the other generation (or sensor); None: not run
  int other_want = kSame;               // its result
  bool other_sends = true;              // false: refused there with nothing sent
  const char* other_request = nullptr;  // when it sends another request
  const char* false_reply = nullptr;    // readers with a verdict: the reply that gives 1
  int wrong_want = -2;                  // result when answered under another name
  bool long_wait = false;  // kTimeoutReply rows: the long reply time-out, not the default
};
void PrintTo(const AuditRow& r, std::ostream* os) {
  *os << r.fn;
}

// Named by "state", or by "command" where the result member itself is called "state".
std::string reply_of(const AuditRow& r, const std::string& key, bool verdict = true) {
  const bool by_command = r.result && std::string_view(r.result) == "state";
  std::string s = std::string("{\"") + (by_command ? "command" : "state") + "\":\"" + key + "\"";
  if (r.result) s += std::string(",\"") + r.result + "\":" + (verdict ? "true" : "false");
  if (r.members) s += std::string(",") + r.members;
  return s + "}";
}

std::string normalised(const std::string& json) {
  cJSON* root = cJSON_Parse(json.c_str());
  if (!root) return "(not JSON) " + json;
  return print_and_delete(root);
}

// A drag-teach save file of this process.
const std::string& save_path() {
  static const std::string p =
      ::testing::TempDir() + "audit_" + std::to_string(::getpid()) + "/run.teach";
  return p;
}

void expect_floats(const float* got, std::initializer_list<float> want) {
  size_t i = 0;
  for (float w : want) {
    EXPECT_FLOAT_EQ(got[i], w) << "index " << i;
    ++i;
  }
}
void expect_ints(const int* got, std::initializer_list<int> want) {
  size_t i = 0;
  for (int w : want) {
    EXPECT_EQ(got[i], w) << "index " << i;
    ++i;
  }
}

// clang-format off
const AuditRow kRows[] = {
    // Joint limits the arm record keeps, the joint configuration setters, the drive limits,
    // the enable, error and initial pose readers: transcribed once, in the family tables of
    // commands_test.cpp and row_families_test.cpp (with the record, the time-out classes and
    // the other generation).

    // Motion limits and collision stage: transcribed once, in the family table of
    // row_families_test.cpp (exact requests with their truncation, result members, the members
    // inside "arm_state", the other generation and the reply time-out classes).

    // Tool and work frames, the tool envelope: transcribed once, in the family table of
    // row_families_test.cpp (exact requests with their single-precision values, result
    // members, the other generation and the reply time-out classes; the current frames in
    // commands_test.cpp, the unknown-frame answers and the arm record in frames_state_test.cpp).

    // ---- the whole joint state nested in "all_state". The joint angles are transcribed once
    // in the family table of commands_test.cpp, the other telemetry, power, runtime, odometer
    // and network commands in that of row_families_test.cpp (with the time-out classes, the
    // fixed waits and the fixed reply waits at their full time, and the other generation).
    {.fn = "ka_get_arm_all_state", .call = [](auto h) { return ka_get_arm_all_state(h, &g.all); },
     .request = R"({"command":"get_arm_all_state"})", .key = "arm_all_state",
     .members = R"("all_state":{"temperature":[36500,1,2,3,4,5],"current":[1500,1,2,3,4,5],"voltage":[48000,1,2,3,4,5],"err_flag":[7,0,0,0,0,9],"en_flag":[1,1,1,1,1,0],"err":[3,7]})",
     .check = [](auto) {
       expect_floats(g.all.joint_temperature, {36.5f, 0.001f});
       expect_floats(g.all.joint_current, {1.5f, 0.001f});
       expect_floats(g.all.joint_voltage, {48.0f, 0.001f});
       expect_ints(g.all.joint_err_code, {7, 0, 0, 0, 0, 9});
       expect_ints(g.all.joint_en_flag, {1, 1, 1, 1, 1, 0});
       EXPECT_EQ(g.all.sys_err_len, 2);
       expect_ints(g.all.sys_err, {3, 7});
     }},

    // ---- IO modes and states (written out, with their argument checks). The digital outputs,
    // tool port modes, supply voltages, the port readers and the generation-3 RS485 mode
    // readers are transcribed once, in the family table of row_families_test.cpp (with the
    // time-out classes, the other generation and the members inside "arm_state").
    {.fn = "ka_set_IO_mode (real-time speed)",
     .call = [](auto h) { return ka_set_IO_mode(h, 1, ka_io_config_t{14, 100, 1}); },
     .request = R"({"command":"set_IO_mode","IO_Num":1,"IO_mode":14,"realtime_speed":{"speed":100,"mode":1}})",
     .key = "set_IO_mode", .result = "set_state"},
    {.fn = "ka_set_IO_mode", .call = [](auto h) { return ka_set_IO_mode(h, 4, ka_io_config_t{3, 100, 1}); },
     .request = R"({"command":"set_IO_mode","IO_Num":4,"IO_mode":3})", .key = "set_IO_mode", .result = "set_state"},
    {.fn = "ka_set_IO_mode (io number 5)", .call = [](auto h) { return ka_set_IO_mode(h, 5, ka_io_config_t{3, 0, 0}); },
     .request = nullptr, .want = 1, .other = None},
    {.fn = "ka_set_IO_mode (io mode 15)", .call = [](auto h) { return ka_set_IO_mode(h, 0, ka_io_config_t{15, 0, 0}); },
     .request = nullptr, .want = 1, .other = None},
    {.fn = "ka_set_IO_mode (io number -1)", .call = [](auto h) { return ka_set_IO_mode(h, -1, ka_io_config_t{3, 0, 0}); },
     .request = nullptr, .want = 1, .other = None},
    {.fn = "ka_get_IO_state (io number 5)", .call = [](auto h) { return ka_get_IO_state(h, 5, &g.io); },
     .request = nullptr, .want = 1, .other = None},
    {.fn = "ka_get_IO_state", .call = [](auto h) { return ka_get_IO_state(h, 1, &g.io); },
     .request = R"({"command":"get_IO_state","IO_Num":1})", .key = "IO_state",
     .members = R"("IO_state":1,"IO_Mode":14,"realtime_speed":{"speed":100,"mode":2})",
     .check = [](auto) {
       EXPECT_EQ(g.io.state, 1);
       EXPECT_EQ(g.io.mode, 14);
       EXPECT_EQ(g.io.speed, 100);
       EXPECT_EQ(g.io.speed_mode, 2);
     }},

    // Grippers, dexterous hand, lift and expand axes: transcribed once, in the family table
    // of peripherals_test.cpp (exact requests, result members, the other generation and the
    // reply time-out classes; the hand's follow commands in its own cases there).

    // ---- force sensor, drag teaching, force-position control: transcribed once in the family
    // table of force_test.cpp (exact requests with their truncations, result members, the
    // calibrations' reply name and verdict, fixed waits, time-out classes, the other
    // generation, the members inside "arm_state"), but for the commands that depend on the
    // arm's sensor and the save's time-out class.
    {.fn = "ka_get_Fz", .call = [](auto h) { return ka_get_Fz(h, &g.fz); },
     .request = R"({"command":"get_Fz"})", .key = "get_Fz",
     .members = R"("Fz":1500,"zero_Fz":-1,"work_zero_Fz":2,"tool_zero_Fz":3)",
     .check = [](auto) {
       EXPECT_FLOAT_EQ(g.fz.Fz, 1.5f);
       EXPECT_FLOAT_EQ(g.fz.zero_Fz, -0.001f);
       EXPECT_FLOAT_EQ(g.fz.work_zero_Fz, 0.002f);
       EXPECT_FLOAT_EQ(g.fz.tool_zero_Fz, 0.003f);
     },
     .arm = QT3, .other = SX3, .other_want = -4, .other_sends = false},
    {.fn = "ka_start_multi_drag_teach", .call = [](auto h) { return ka_start_multi_drag_teach(h, 2, 1); },
     .request = R"({"command":"start_multi_drag_teach","mode":2,"singular_wall":1})", .key = "start_multi_drag_teach",
     .result = "set_state", .arm = SX4, .other = SX3, .other_want = -4, .other_sends = false},
    {.fn = "ka_start_multi_drag_teach (no six-axis sensor)", .call = [](auto h) { return ka_start_multi_drag_teach(h, 2, 1); },
     .request = nullptr, .want = 1, .arm = P4, .other = None},
    {.fn = "ka_set_force_drag_mode", .call = [](auto h) { return ka_set_force_drag_mode(h, 1); },
     .request = R"({"command":"set_force_drag_mode","mode":1})", .key = "set_force_drag_mode", .result = "set_state",
     .arm = QT3, .other = P3, .other_want = -4, .other_sends = false, .long_wait = true},
    {.fn = "ka_get_force_drag_mode", .call = [](auto h) { return ka_get_force_drag_mode(h, g.n[0]); },
     .request = R"({"command":"get_force_drag_mode"})", .key = "get_force_drag_mode", .members = R"("mode":1)",
     .check = [](auto) { EXPECT_EQ(g.n[0][0], 1); }, .arm = SX3, .other = P4, .other_want = -4,
     .other_sends = false},
    {.fn = "ka_save_trajectory",
     .call = [](auto h) { return ka_save_trajectory(h, save_path().c_str(), g.n[0]); },
     .request = R"({"command":"save_trajectory","trajectory_name":"run"})", .key = "save_trajectory",
     .result = "save_state", .want = -3},

    // Generation-3 Modbus: transcribed once, in the family table of modbus3_test.cpp (exact
    // requests, result members, the generation gate and the Modbus time-out class).

    // Installation pose and software versions: transcribed once, in the family table of
    // installation_test.cpp (exact requests, result members, the members inside "arm_state",
    // the other generation and the reply time-out classes).
};
// clang-format on

// Readers whose members the protocol looks up inside an "arm_state" member when the reply has
// one (the others' are in their family tables).
const std::vector<std::string> kNestedAccepted = {"ka_get_force_drag_mode"};
bool listed(const std::vector<std::string>& names, const char* fn) {
  return std::find(names.begin(), names.end(), fn) != names.end();
}

// The library in thread mode 1 and one handle per simulated arm, for the process (each test
// of this suite usually runs in its own process).
class ProtocolAudit : public ::testing::TestWithParam<AuditRow> {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(std::filesystem::path(save_path()).parent_path());
    lib_ = new Library(KA_DUAL_THREAD_MODE, kReplyWaitMs);
    for (int a = 0; a < kArms; ++a) {
      fc_[a] = new FakeController(profile_of(Arm(a)));
      h_[a] = create(*fc_[a]);
    }
  }
  static void TearDownTestSuite() {
    delete lib_;
    lib_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(save_path()).parent_path(), ec);
    for (auto*& f : fc_) {
      delete f;
      f = nullptr;
    }
  }
  void SetUp() override {
    for (int a = 0; a < kArms; ++a) {
      ASSERT_NE(h_[a], nullptr) << "arm " << a;
      ASSERT_EQ(ka_set_robot_dof(h_[a], 6), 0);  // a version list may have changed it
    }
  }

  // Calls the row on arm a answered with reply (none when empty); the result, the requests
  // received (sends: the row's request is awaited; else a stray one given time to land) and
  // the time taken.
  struct Outcome {
    int result;
    std::vector<jx::sim::JournalEntry> sent;
    double ms;
  };
  Outcome run(const AuditRow& r, Arm a, const std::string& reply, bool sends = true,
              bool retry = true) {
    // A wait of a few milliseconds may miss a prompt answer on a loaded machine: it is
    // tried again then (not for the answer under another name, which must time out).
    const bool short_wait = retry && r.key && r.timeout > 0 && r.timeout < 100;
    for (int i = 0;; ++i) {
      Outcome o = run_once(r, a, reply, sends);
      if (!short_wait || o.result != -2 || i == 4) return o;
    }
  }
  Outcome run_once(const AuditRow& r, Arm a, const std::string& reply, bool sends) {
    FakeController& fc = *fc_[a];
    const std::string command = r.request ? request_command(r.request) : "";
    if (!command.empty()) {
      if (reply.empty())
        fc.set_rule(command, Rule{{}, -1});
      else
        fc.set_rule(command, Rule{{Action::reply(reply)}, 1, false});
    }
    fc.clear_journal();
    std::memset(&g, 0, sizeof g);
    Outcome o{};
    o.ms = elapsed_ms([&] { o.result = r.call(h_[a]); });
    if (sends && r.request) {  // a request that awaits nothing may still be on its way
      EXPECT_TRUE(fc.wait_for(command, 1, Millis(3000))) << "nothing sent";
      o.sent = fc.journal();
    } else {
      o.sent = sent_before_sentinel(fc, h_[a]);
    }
    if (!command.empty()) fc.clear_rule(command);
    return o;
  }

  static void expect_request(const Outcome& o, const char* want) {
    ASSERT_FALSE(o.sent.empty()) << "nothing sent";
    EXPECT_EQ(normalised(o.sent[0].raw), normalised(want));
  }

  static Library* lib_;
  static FakeController* fc_[kArms];
  static ka_robot_handle_t* h_[kArms];
};
Library* ProtocolAudit::lib_ = nullptr;
FakeController* ProtocolAudit::fc_[kArms] = {};
ka_robot_handle_t* ProtocolAudit::h_[kArms] = {};

// Whether r is the first row of its time-out class (fixed milliseconds, or the default or long
// reply time-out) among the rows whose answer under another name is a plain time-out.
bool first_of_its_timeout_class(const AuditRow& r) {
  for (const AuditRow& o : kRows) {
    if (!o.key || o.wrong_want != -2) continue;
    if (o.timeout == r.timeout && o.long_wait == r.long_wait) return std::string_view(o.fn) == r.fn;
  }
  return false;
}

TEST_P(ProtocolAudit, MatchesTheProtocol) {
  const AuditRow& r = GetParam();
  const std::string answer = r.key ? reply_of(r, r.key) : "";

  // Answered under the awaited name: the exact request, the result, the outputs.
  {
    SCOPED_TRACE("answered");
    const Outcome o = run(r, r.arm, answer, r.request != nullptr);
    EXPECT_EQ(o.result, r.want);
    if (r.request) {
      expect_request(o, r.request);
    } else {
      EXPECT_TRUE(o.sent.empty()) << o.sent[0].raw;
    }
    if (r.check && o.result == 0) r.check(h_[r.arm]);
    // Rows that await nothing wait their fixed time (or nothing) after the send.
    if (r.request && !r.key && r.timeout > 0) {
      EXPECT_GE(o.ms, r.timeout - 5);
    }
  }
  // The reply's members inside "arm_state": read there.
  if (r.members && listed(kNestedAccepted, r.fn)) {
    SCOPED_TRACE("members inside arm_state");
    const std::string nested =
        std::string("{\"state\":\"") + r.key + "\",\"arm_state\":{" + r.members + "}}";
    const Outcome o = run(r, r.arm, nested);
    EXPECT_EQ(o.result, r.want);
    if (r.check && o.result == 0) r.check(h_[r.arm]);
  }
  // The verdict: false gives 1.
  if (r.result || r.false_reply) {
    SCOPED_TRACE("answered false");
    const Outcome o = run(r, r.arm, r.false_reply ? r.false_reply : reply_of(r, r.key, false));
    EXPECT_EQ(o.result, 1);
  }
  // Another reply name does not answer it; the wait is the row's time-out.
  if (r.key && r.wrong_want != kNotTried && (r.wrong_want != -2 || first_of_its_timeout_class(r))) {
    SCOPED_TRACE("answered under another name");
    const std::string command = request_command(r.request);
    const std::string other = command != r.key ? command : std::string(r.key) + "_other";
    const Outcome o = run(r, r.arm, reply_of(r, other), true, false);
    EXPECT_EQ(o.result, r.wrong_want);
    if (r.timeout == kTimeoutReply) {
      EXPECT_LT(o.ms, 8 * kReplyWaitMs) << "longer than the reply time-out";
    } else {
      EXPECT_GE(o.ms, r.timeout - 5);
      EXPECT_LT(o.ms, r.timeout + 1500);
    }
  }
  // The other generation or sensor.
  if (r.other != None) {
    SCOPED_TRACE("on the other arm");
    const Outcome o = run(r, r.other, answer, r.other_sends);
    EXPECT_EQ(o.result, r.other_want == kSame ? r.want : r.other_want);
    if (r.other_sends) {
      expect_request(o, r.other_request ? r.other_request : r.request);
    } else {
      EXPECT_TRUE(o.sent.empty()) << "sent on the refusing arm";
    }
  }
}

std::string row_name(const ::testing::TestParamInfo<AuditRow>& i) {
  std::string s;
  for (const char* p = i.param.fn; *p; ++p)
    s += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return s;
}

INSTANTIATE_TEST_SUITE_P(Rows, ProtocolAudit, ::testing::ValuesIn(kRows), row_name);

// The rows on the reply time-outs, answered 750 ms late, all at once (one waiter per reply
// name and arm): those on the long time-out (1000 ms) take the answer, the others (500 ms)
// give -2 first; a row that awaits nothing on the long time-out waits it after the send.
// Returns the number of rows that did otherwise, each logged on stderr.
int timeout_class_mismatches() {
  LogCapture::get().install(KA_LOG_ERROR);
  const std::filesystem::path dir = std::filesystem::path(save_path()).parent_path();
  std::filesystem::create_directories(dir);
  if (ka_init(KA_DUAL_THREAD_MODE) != 0) return 100;
  std::unique_ptr<FakeController> fc[kArms];
  ka_robot_handle_t* h[kArms] = {};
  for (int a = 0; a < kArms; ++a) {
    fc[a] = std::make_unique<FakeController>(profile_of(Arm(a)));
    h[a] = create(*fc[a]);
    if (!h[a]) return 101;
  }
  std::vector<const AuditRow*> rows;
  std::vector<std::pair<Arm, std::string>> keys;
  for (const AuditRow& r : kRows) {
    if (!r.request || r.timeout != kTimeoutReply || r.wrong_want != -2) continue;
    if (r.key) {
      const std::pair<Arm, std::string> k{r.arm, r.key};
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
      keys.push_back(k);
      fc[r.arm]->set_rule(request_command(r.request),
                          Rule{{Action::reply(reply_of(r, r.key), Millis(750))}, 1});
    }
    rows.push_back(&r);
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (const AuditRow* r : rows)
    threads.emplace_back([&, r] {
      int got = 0;
      const double ms = elapsed_ms([&] { got = r->call(h[r->arm]); });
      const int want = r->key && !r->long_wait ? -2 : r->want;
      const bool ok = got == want && (r->key || ms >= 995);
      if (!ok) {
        std::fprintf(stderr, "%s: %d after %.0f ms, want %d on the %s reply time-out\n", r->fn, got,
                     ms, want, r->long_wait ? "long" : "default");
        ++bad;
      }
    });
  for (std::thread& t : threads) t.join();
  ka_destory();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return bad.load();
}

// The default and long reply time-outs differ only until ka_set_timeout is first called, so
// this case runs in a fresh copy of the test program.
TEST(ProtocolAuditTimeouts, DefaultAndLongReplyTimeOutsAsTheProtocolStates) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(timeout_class_mismatches()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kt
