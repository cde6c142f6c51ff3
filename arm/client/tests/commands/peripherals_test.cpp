// Grippers, the dexterous hand and the lift and expand axes against the simulated
// controller: rows transcribed from the protocol (requests, results, the state records), the
// shared paths once per mechanism, and the moves' completion waits against scripted
// timelines in each thread mode, with the overall bound of the axis waits.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ka_peripherals.h"
#include "motion_script.h"
#include "support.h"

using namespace kt;
using jx::sim::Completion;
using jx::sim::completion_message;

// Defined in a C source file, so it needs C linkage here for the linker to find the name.
// HandFollow calls it with a null handle.
extern "C" int peripherals_c_header_calls(ka_robot_handle_t* handle);

namespace {

// The set holds a negative number and 65535, which does not fit a signed 16-bit integer, so a
// request that narrows the values on the way would not match.
const int kAngles[KA_HAND_JOINTS] = {10, 20, -30, 40, 50, 65535};

// Lift and expand share one record type: the lift reader fills height and the expand reader fills
// pos, so a check has to look at the member of its own axis.
struct Outputs {
  ka_gripper_state_t g;
  ka_axis_state_t a;
};
using Out = Sentinel<Outputs>;

using Row = CommandRow<Out>;

// The moves appear with block false (and a time-out where the gripper needs one to await its
// acceptance): then they are one exchange.
const Row kRows[] = {
    {.name = "set_gripper_route",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_gripper_route(h, 10, 70); },
     .request = R"({"command":"set_gripper_route","min":10,"max":70})",
     .reply = R"({"command":"set_gripper_route","state":true})",
     .result = "state",
     .long_wait = true},
    {.name = "set_hand_angle",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_hand_angle(h, kAngles); },
     .request = R"({"command":"set_hand_angle","hand_angle":[10,20,-30,40,50,65535],"block":true})",
     .reply = R"({"command":"set_hand_angle","set_state":true})",
     .result = "set_state",
     .long_wait = true},
    {.name = "set_hand_speed",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_hand_speed(h, 500); },
     .request = R"({"command":"set_hand_speed","hand_speed":500})",
     .reply = R"({"command":"set_hand_speed","set_state":true})",
     .result = "set_state",
     .long_wait = true},
    {.name = "set_hand_force",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_hand_force(h, -3); },
     .request = R"({"command":"set_hand_force","hand_force":-3})",
     .reply = R"({"command":"set_hand_force","set_state":true})",
     .result = "set_state",
     .long_wait = true},
    {"set_lift_speed", [](ka_robot_handle_t* h, Out&) { return ka_set_lift_speed(h, 50); },
     R"({"command":"set_lift_speed","speed":50})",
     R"({"command":"set_lift_speed","set_state":true})", "set_state"},
    {"set_expand_speed", [](ka_robot_handle_t* h, Out&) { return ka_set_expand_speed(h, 40); },
     R"({"command":"expand_set_speed","speed":40})",
     R"({"command":"expand_set_speed","set_speed_state":true})", "set_speed_state"},
    {.name = "set_gripper_release",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_gripper_release(h, 500, false, 5); },
     .request = R"({"command":"set_gripper_release","speed":500,"block":false})",
     .reply = R"({"command":"set_gripper","state":true})",
     .result = "state",
     .long_wait = true},
    {.name = "set_gripper_pick",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_gripper_pick(h, 500, 200, false, 5); },
     .request = R"({"command":"set_gripper_pick","speed":500,"force":200,"block":false})",
     .reply = R"({"command":"set_gripper","state":true})",
     .result = "state",
     .long_wait = true},
    {.name = "set_gripper_pick_on",
     .call = [](ka_robot_handle_t* h,
                Out&) { return ka_set_gripper_pick_on(h, 600, 300, false, 1); },
     .request = R"({"command":"set_gripper_pick_on","speed":600,"force":300,"block":false})",
     .reply = R"({"command":"set_gripper","state":true})",
     .result = "state",
     .long_wait = true},
    {.name = "set_gripper_position",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_gripper_position(h, 800, false, 2); },
     .request = R"({"command":"set_gripper_position","position":800,"block":false})",
     .reply = R"({"command":"set_gripper","state":true})",
     .result = "state",
     .long_wait = true},
    // Without block and time-out nothing is awaited (even a refusal is not read): the long
    // reply time-out is waited after the send.
    {.name = "set_gripper_pick_without_time_out",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_gripper_pick(h, 500, 200, false, 0); },
     .request = R"({"command":"set_gripper_pick","speed":500,"force":200,"block":false})",
     .long_wait = true},
    // The hand awaits its acceptance even without a time-out.
    {.name = "set_hand_posture",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_hand_posture(h, 3, false, 0); },
     .request = R"({"command":"set_hand_posture","posture_num":3,"block":false})",
     .reply = R"({"command":"set_hand_posture","set_state":true})",
     .result = "set_state",
     .long_wait = true},
    {.name = "set_hand_seq",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_hand_seq(h, 2, false, 0); },
     .request = R"({"command":"set_hand_seq","seq_num":2,"block":false})",
     .reply = R"({"command":"set_hand_seq","set_state":true})",
     .result = "set_state",
     .long_wait = true},
    {"set_lift_height",
     [](ka_robot_handle_t* h, Out&) { return ka_set_lift_height(h, 30, 500, 0); },
     R"({"command":"set_lift_height","speed":30,"height":500,"block":false})",
     R"({"command":"set_lift_height","set_state":true})", "set_state"},
    {"set_expand_pos", [](ka_robot_handle_t* h, Out&) { return ka_set_expand_pos(h, 30, -200, 0); },
     R"({"command":"expand_set_pos","speed":30,"pos":-200,"block":false})",
     R"({"command":"expand_set_pos","set_pos_state":true})", "set_pos_state"},
    {"get_gripper_state",
     [](ka_robot_handle_t* h, Out& o) { return ka_get_gripper_state(h, &o.g); },
     R"({"command":"get_gripper_state"})",
     R"({"state":"get_gripper_state","enable":1,"status":2,"error":3,"mode":4,"current_force":500,"temperature":36,"actpos":-7})",
     nullptr,
     {"enable", "status", "error", "mode", "current_force", "temperature", "actpos"},
     [](const Out& o) {
       // The values differ from member to member, so two members read into each other's place
       // would be noticed.
       EXPECT_EQ(o.g.enable, 1);
       EXPECT_EQ(o.g.status, 2);
       EXPECT_EQ(o.g.error, 3);
       EXPECT_EQ(o.g.mode, 4);
       EXPECT_EQ(o.g.current_force, 500);
       EXPECT_EQ(o.g.temperature, 36);
       // The position is signed; -7 must not turn into a large positive number.
       EXPECT_EQ(o.g.actpos, -7);
     }},
    {"get_lift_state",
     [](ka_robot_handle_t* h, Out& o) { return ka_get_lift_state(h, &o.a); },
     R"({"command":"get_lift_state"})",
     R"({"state":"lift_state","height":1200,"current":5,"err_flag":0,"mode":1})",
     nullptr,
     {"height", "current", "err_flag", "mode"},
     [](const Out& o) {
       // The lift's position arrives as "height" and goes to the member of that name; pos is left
       // to the expand axis.
       EXPECT_EQ(o.a.height, 1200);
       EXPECT_EQ(o.a.current, 5);
       EXPECT_EQ(o.a.err_flag, 0);
       EXPECT_EQ(o.a.mode, 1);
     }},
    {"get_expand_state",
     [](ka_robot_handle_t* h, Out& o) { return ka_get_expand_state(h, &o.a); },
     R"({"command":"expand_get_state"})",
     R"({"state":"expand_state","pos":-300,"current":2,"err_flag":1,"mode":0})",
     nullptr,
     {"pos", "current", "err_flag", "mode"},
     [](const Out& o) {
       // The same record as for the lift, filled from "pos". err_flag and mode are 1 and 0 here
       // and 0 and 1 in the lift row, so swapping them fails in both rows.
       EXPECT_EQ(o.a.pos, -300);
       EXPECT_EQ(o.a.current, 2);
       EXPECT_EQ(o.a.err_flag, 1);
       EXPECT_EQ(o.a.mode, 0);
     }},
};

class Peripherals : public RowTest<Row> {};
KT_ROW_TESTS(Peripherals, kRows);

// Takes the same kRows, so a row added to the table is covered here too without further code.
class PeripheralsOtherGeneration : public OtherGenerationRowTest<Row> {};
KT_OTHER_GENERATION_TESTS(PeripheralsOtherGeneration, kRows);

// The long_wait flag of the rows matters here: the gripper and hand rows set it, while the lift,
// the expand axis and the state readers leave it out and use the default reply time-out.
KT_REPLY_TIME_OUT_TEST(PeripheralTimeOuts, kRows);

// ---- shared paths ----------------------------------------------------------------------------

class PeripheralGuard : public GuardTest {};

// The move rows are the unblocked forms, so the calls below add blocked ones, where a missing
// guard would lead into a completion wait, and the follow commands, which have no row.
TEST_F(PeripheralGuard, AnUnknownHandleOrANullArraySendsNothing) {
  expect_unknown_handle_sends_nothing<Out>(kRows, fc_, h_);
  // A handle object made by the test and not by the library, so it must be refused although it is
  // not null.
  ka_robot_handle_t bogus{1};
  EXPECT_EQ(ka_set_gripper_pick(&bogus, 1, 2, true, 1), -1);
  EXPECT_EQ(ka_set_gripper_release(&bogus, 1, false, 0), -1);
  EXPECT_EQ(ka_set_hand_seq(nullptr, 1, true, 1), -1);
  EXPECT_EQ(ka_set_lift_height(&bogus, 1, 2, 1), -1);
  EXPECT_EQ(ka_set_expand_pos(&bogus, 1, 2, 1), -1);
  EXPECT_EQ(ka_set_hand_follow_angle(&bogus, kAngles, false), -1);
  EXPECT_EQ(ka_set_hand_follow_pos(&bogus, kAngles, true), -1);
  // The handle is valid in these three, so the refusal comes from the array check, before an
  // element is read.
  EXPECT_EQ(ka_set_hand_angle(h_, nullptr), -1);
  EXPECT_EQ(ka_set_hand_follow_angle(h_, nullptr, false), -1);
  EXPECT_EQ(ka_set_hand_follow_pos(h_, nullptr, true), -1);
  // One check after the last call covers both the rows and the direct calls.
  expect_nothing_sent(fc_, h_);
}

class PeripheralShared : public SharedRowTest<kRows> {};

// The long time-out class, the integer-array request, a record reader (in thread mode 0) and
// the default time-out class.
const SharedCase kSharedCases[] = {
    {"set_hand_speed", KA_DUAL_THREAD_MODE},
    {"set_hand_angle", KA_TRIPLE_THREAD_MODE},
    {"get_lift_state", KA_SINGLE_THREAD_MODE},
    {"set_expand_speed", KA_DUAL_THREAD_MODE},
};
KT_SHARED_PATH_TESTS(PeripheralShared, kSharedCases);

// ---- the hand's follow commands --------------------------------------------------------------

// On either controller generation alike.
class HandFollow : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override {
    // The profile must be in place before start(), because that is where the client meets the
    // controller. Parameter 3 runs with the profile the controller has by default.
    if (GetParam() == 4) fc_.set_profile(Profile::gen4());
    // The 300 ms reply time-out lies above the 250 ms limits of the tests, so a call that waited
    // it out would be noticed.
    start(KA_DUAL_THREAD_MODE, 300);
  }
};

// The follow commands are meant for a stream of positions, so the result 0 means sent and says
// nothing about whether the controller took them.
TEST_P(HandFollow, WithoutBlockTheyAreSentAndNothingIsAwaited) {
  fc_.set_rule("hand_follow_angle", Rule{{}, -1});  // the controller answers nothing
  fc_.set_rule("hand_follow_pos", Rule{{}, -1});
  double ms = elapsed_ms([&] {
    EXPECT_EQ(ka_set_hand_follow_angle(h_, kAngles, false), 0);
    EXPECT_EQ(ka_set_hand_follow_pos(h_, kAngles, false), 0);
  });
  EXPECT_LT(ms, 250);  // well inside one reply time-out
  // The calls return without an answer, so the requests may still be on their way. The second
  // command was sent last on the same connection; once it is there, the first one is too.
  ASSERT_TRUE(fc_.wait_for("hand_follow_pos", 1, Millis(2000)));
  const auto j = fc_.journal();
  // Exactly two entries: nothing is sent twice for want of an answer, and no other request is
  // added.
  ASSERT_EQ(j.size(), 2u);
  // The request has no "block" member, unlike those of the other hand moves. The argument decides
  // what the client does and is not passed on to the controller.
  EXPECT_EQ(j[0].raw, R"({"command":"hand_follow_angle","hand_angle":[10,20,-30,40,50,65535]})");
  EXPECT_EQ(j[1].raw, R"({"command":"hand_follow_pos","hand_pos":[10,20,-30,40,50,65535]})");
  EXPECT_FALSE(LogCapture::get().contains("block is"));
}

// With block the answer is awaited for 20 ms; a loaded machine may miss that window, so a
// late answer (-2) is tried again a few times.
TEST_P(HandFollow, WithBlockTheAnswerIsAwaited) {
  struct Case {
    const char* command;
    std::function<int()> call;
    const char* request;
  } cases[] = {
      {"hand_follow_angle", [&] { return ka_set_hand_follow_angle(h_, kAngles, true); },
       R"({"command":"hand_follow_angle","hand_angle":[10,20,-30,40,50,65535]})"},
      {"hand_follow_pos", [&] { return ka_set_hand_follow_pos(h_, kAngles, true); },
       R"({"command":"hand_follow_pos","hand_pos":[10,20,-30,40,50,65535]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Both answers are tried: set_state true must give 0 and false must give 1, neither of which
    // is the -2 of a late answer.
    for (bool ok : {true, false}) {
      const std::string reply = std::string(R"({"command":")") + c.command + R"(","set_state":)" +
                                (ok ? "true" : "false") + "}";
      // The rule repeats without limit, so that the further tries of the loop below are answered
      // as well.
      fc_.set_rule(c.command, Rule{{Action::reply(reply)}, -1});
      int rc = -2;
      // Starting rc at -2 lets the loop run at least once. It stops at the first result other than
      // -2, so a wrong result is not hidden by trying again.
      for (int i = 0; i < 5 && rc == -2; ++i) rc = c.call();
      EXPECT_EQ(rc, ok ? 0 : 1);
    }
    // The first request stands for all of them; the number sent depends on how often an answer
    // came late.
    EXPECT_EQ(fc_.requests(c.command).at(0).raw, c.request);
    // From here the controller stays silent, so the call has to run through its whole short window
    // and end with -2.
    fc_.set_rule(c.command, Rule{{}, -1});
    double ms = elapsed_ms([&] { EXPECT_EQ(c.call(), -2); });
    // A little slack below the 20 ms window. The upper limit stays below the 300 ms reply
    // time-out, which shows that the short window was used.
    EXPECT_GE(ms, 15);
    EXPECT_LT(ms, 250);
  }
  EXPECT_TRUE(LogCapture::get().contains("[ka_set_hand_follow_pos] block is 1"));
}

// The streamed follow command may be sent from the library's own threads; commands that
// await an answer may not.
std::atomic<bool> g_armed{false};
// The results start at 99, which is neither of the two expected values 0 and -1. They are atomic
// because the callback writes them on a library thread while the test reads them on its own.
std::atomic<int> g_follow_rc{99};
std::atomic<int> g_speed_rc{99};
// A callback is a plain function pointer and cannot capture the fixture, so the handle reaches it
// through this global.
std::atomic<ka_robot_handle_t*> g_handle{nullptr};
// Runs on a library thread. There a command that awaits an answer is refused with -1, while the
// unblocked follow is sent.
void follow_from_callback(ka_event_data_t) {
  // The exchange lets one event through for each arming, so a further event does not send the
  // commands again.
  if (!g_armed.exchange(false)) return;
  // Stored before the follow result: once the follow result of this run is there, this one is
  // there as well.
  g_speed_rc = ka_set_hand_speed(g_handle, 5);
  g_follow_rc = ka_set_hand_follow_angle(g_handle, kAngles, false);
}

TEST_P(HandFollow, TheStreamedFollowMayBeSentFromACallback) {
  g_handle = h_;
  g_armed = true;
  // Registered after the handle and the flag are set, so an event that comes at once finds both.
  ka_get_arm_event_call_back(&follow_from_callback);
  // A completion of device 2 pushed without a move; it serves to make the library call the
  // callback.
  fc_.push(completion_message(true, 2) + "\r\n");
  ASSERT_TRUE(fc_.wait_for("hand_follow_angle", 1, Millis(3000)));
  // The request can reach the controller before the callback has stored its result, so the result
  // is polled, for 1000 times 2 ms at the most. 99 is the value held until the callback first runs
  // in the process.
  for (int i = 0; i < 1000 && g_follow_rc == 99; ++i) std::this_thread::sleep_for(Millis(2));
  EXPECT_EQ(g_follow_rc, 0);
  EXPECT_EQ(g_speed_rc, -1);
  // The refused command must not have reached the controller, so -1 means not sent and not merely
  // not answered.
  EXPECT_EQ(fc_.count("set_hand_speed"), 0u);
  // The C function joins four results with a bitwise or. As -1 has all bits set, one refusal is
  // enough to make the whole -1.
  EXPECT_EQ(peripherals_c_header_calls(nullptr), -1);  // the C callers' view of the guard
}

INSTANTIATE_TEST_SUITE_P(Generations, HandFollow, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "generation" + std::to_string(i.param);
                         });

// ---- gripper and hand moves ------------------------------------------------------------------

constexpr int kTimeoutMs = 150;  // reply time-outs of the wait scenarios

// The controller answers the four gripper moves under the common name "set_gripper" and not under
// the name of the request, so one reply text serves them all. The hand and axis moves are answered
// under their own names.
std::string gripper_reply(bool ok) {
  return std::string(R"({"command":"set_gripper","state":)") + (ok ? "true" : "false") + "}";
}

// The move request is answered with accept, then the completions follow at their times
// (after the request).
void script_move(FakeController& fc, const std::string& command, const std::string& accept,
                 const std::vector<Completion>& completions) {
  Rule r;
  // The rule serves one request and is then used up, so a scenario with several moves has to
  // script each of them anew.
  r.times = 1;
  r.actions.push_back(Action::reply(accept));
  Millis last{0};
  for (const Completion& c : completions) {
    // The delay of an action counts from the action before it, while the completions carry times
    // from the request. Times of 100, 200 and 400 ms become delays of 100, 100 and 200, so the
    // list must be in ascending order.
    r.actions.push_back(
        Action::reply(completion_message(c.state, c.device, c.connect), c.at - last));
    last = c.at;
  }
  fc.set_rule(command, r);
}

// The parameter is the thread mode. The results of these waits are expected to be the same in all
// three.
class TimedMove : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override { start(GetParam(), kTimeoutMs); }
};

std::string mode_name(const ::testing::TestParamInfo<int>& i) {
  return "mode" + std::to_string(i.param);
}

TEST_P(TimedMove, AnUnblockedGripperMoveWithoutTimeOutIsSentAndNotAnswered) {
  // Even a refusal is not read: the long reply time-out is waited after the send.
  script_move(fc_, "set_gripper_pick", gripper_reply(false), {});
  // The script refuses the move, and the call still gives 0: with neither block nor a time-out the
  // answer is not looked at.
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_gripper_pick(h_, 500, 200, false, 0), 0); });
  // The call may not return early, as the time-out is spent after sending. The 5 ms allow for the
  // resolution of the clocks.
  EXPECT_GE(ms, kTimeoutMs - 5);
  EXPECT_EQ(fc_.journal().at(0).raw,
            R"({"command":"set_gripper_pick","speed":500,"force":200,"block":false})");
}

TEST_P(TimedMove, AnUnblockedGripperMoveWithATimeOutGivesItsAcceptanceOnly) {
  // The completion at 600 ms is not awaited.
  script_move(fc_, "set_gripper_pick", gripper_reply(false), {Completion{Millis(600), true, 1}});
  // The only difference to the case before is the time-out of 5, which makes the call read its
  // acceptance; the refusal now gives 1. Returning before 550 ms shows that it did not stay for
  // the completion.
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_gripper_pick(h_, 500, 200, false, 5), 1); });
  EXPECT_LT(ms, 550);
}

TEST_P(TimedMove, ABlockedMoveEndsWithItsDevicesCompletion) {
  struct Case {
    const char* command;
    std::string accept;
    // Completions tell the mechanisms apart by number: 1 for the gripper and 2 for the hand.
    int device;
    std::function<int()> call;
  } cases[] = {
      {"set_gripper_release", gripper_reply(true), 1,
       [&] { return ka_set_gripper_release(h_, 500, true, 3); }},
      {"set_gripper_pick_on", gripper_reply(true), 1,
       [&] { return ka_set_gripper_pick_on(h_, 500, 100, true, 3); }},
      {"set_gripper_position", gripper_reply(true), 1,
       [&] { return ka_set_gripper_position(h_, 20, true, 3); }},
      {"set_hand_seq", R"({"command":"set_hand_seq","set_state":true})", 2,
       [&] { return ka_set_hand_seq(h_, 4, true, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The acceptance is sent at once and the completion 250 ms after the request, so the two can
    // be told apart by time.
    script_move(fc_, c.command, c.accept, {Completion{Millis(250), true, c.device}});
    double ms = elapsed_ms([&] { EXPECT_EQ(c.call(), 0); });
    // An end before 240 ms would mean that the acceptance alone finished the wait.
    EXPECT_GE(ms, 240);
    // Below the time-out of 3 s, so it was the completion that ended the wait and not the clock.
    EXPECT_LT(ms, 2500);
  }
  // For the hand, block is also a member of the request and must carry the caller's value.
  EXPECT_NE(fc_.requests("set_hand_seq").at(0).raw.find(R"("block":true)"), std::string::npos);
}

// A completion of another device ends a gripper or hand wait with -4 at once. The axis moves
// further down skip such a message and go on waiting.
TEST_P(TimedMove, AnotherDevicesCompletionGivesMinusFour) {
  script_move(fc_, "set_gripper_release", gripper_reply(true), {Completion{Millis(100), true, 2}});
  EXPECT_EQ(ka_set_gripper_release(h_, 500, true, 3), -4);
  EXPECT_TRUE(LogCapture::get().contains("[ka_set_gripper_release] current device is: 2"));
  // The same the other way round: the hand waits for device 2 and gets the gripper's 1.
  script_move(fc_, "set_hand_posture", R"({"command":"set_hand_posture","set_state":true})",
              {Completion{Millis(100), true, 1}});
  EXPECT_EQ(ka_set_hand_posture(h_, 1, true, 3), -4);
}

TEST_P(TimedMove, NoCompletionWithinTheTimeOutGivesMinusFive) {
  script_move(fc_, "set_hand_posture", R"({"command":"set_hand_posture","set_state":true})", {});
  // The time-out argument is in seconds: 1 must hold the call for about 1000 ms after the
  // acceptance, with 10 ms of slack.
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_hand_posture(h_, 1, true, 1), -5); });
  EXPECT_GE(ms, 990);
  EXPECT_LT(ms, 3000);
  script_move(fc_, "set_gripper_position", gripper_reply(true), {});
  // A blocked move with a time-out of 0 still looks for its completion and reports its absence
  // with -5; it does not fall back to the unblocked form.
  EXPECT_EQ(ka_set_gripper_position(h_, 20, true, 0), -5);
  EXPECT_TRUE(LogCapture::get().contains("[ka_set_gripper_position] timeout error"));
}

TEST_P(TimedMove, AFailedMotionGivesOne) {
  // The message is well formed and from the right device, but its state is false: the move ended
  // without success, which gives 1.
  script_move(fc_, "set_gripper_pick", gripper_reply(true), {Completion{Millis(100), false, 1}});
  EXPECT_EQ(ka_set_gripper_pick(h_, 500, 200, true, 3), 1);
  // A completion that does not parse.
  Rule r;
  r.times = 1;
  // The second message names the right device but lacks trajectory_state and trajectory_connect.
  // It gives -3, which keeps a malformed message apart from a failed motion.
  r.actions = {Action::reply(gripper_reply(true)),
               Action::reply(R"({"state":"current_trajectory_state","device":1})", Millis(50))};
  fc_.set_rule("set_gripper_pick", r);
  EXPECT_EQ(ka_set_gripper_pick(h_, 500, 200, true, 3), -3);
}

// A blocked ka_movej gives 1 at once when refused. The gripper and the hand differ: their
// acceptance has no say once block is set.
TEST_P(TimedMove, ABlockedMoveAnsweredFalseStillWaitsForItsDevicesCompletion) {
  const struct {
    const char* command;
    std::string accept;
    int device;
    std::function<int(int timeout_s)> call;
  } cases[] = {
      {"set_gripper_pick", gripper_reply(false), 1,
       [&](int t) { return ka_set_gripper_pick(h_, 500, 200, true, t); }},
      {"set_hand_posture", R"({"command":"set_hand_posture","set_state":false})", 2,
       [&](int t) { return ka_set_hand_posture(h_, 3, true, t); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The completion decides (without one the time-out runs out, as for an accepted move).
    script_move(fc_, c.command, c.accept, {Completion{Millis(300), true, c.device}});
    const double ms = elapsed_ms([&] { EXPECT_EQ(c.call(3), 0); });
    // Ending before the 300 ms of the completion would mean that the refusal had been taken as the
    // result.
    EXPECT_GE(ms, 290);
  }
}

TEST_P(TimedMove, StaleCompletionsAndAcceptancesDoNotEndTheMove) {
  // The completion is from the gripper's own device, so nothing but its age tells it from the
  // right one; it has to be dropped before the request goes out.
  fc_.push(completion_message(true, 1) + "\r\n" + gripper_reply(false) + "\r\n");
  ASSERT_TRUE(settle(fc_, h_));  // queued before the move is sent
  script_move(fc_, "set_gripper_release", gripper_reply(true), {Completion{Millis(300), true, 1}});
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_gripper_release(h_, 500, true, 3), 0); });
  // Taking the queued completion would also give 0, so the elapsed time is what shows that the new
  // one was used.
  EXPECT_GE(ms, 290);
}

TEST_P(TimedMove, ALostConnectionEndsTheWait) {
  Rule r;
  r.times = 1;
  // The connection closes 100 ms after the acceptance, when the call is already waiting for its
  // completion.
  r.actions = {Action::reply(gripper_reply(true)), Action::close(Millis(100))};
  fc_.set_rule("set_gripper_release", r);
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_gripper_release(h_, 500, true, 10), -1); });
  // Far below the time-out of 10 s, so the wait noticed the closed connection and did not just run
  // out.
  EXPECT_LT(ms, 3000);
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, TimedMove,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE,
                                           KA_TRIPLE_THREAD_MODE),
                         mode_name);

// ---- lift and expand moves -------------------------------------------------------------------

// An axis of the simulated controller: the move request is answered and its completions
// follow at their times; the state reads as moving until duration after the request, then
// as idle.
struct AxisPlan {
  // The defaults describe a lift whose move takes 200 ms and ends with a completion of device 3 at
  // the same moment. A test changes the members that matter to it.
  const char* command = "set_lift_height";
  std::string accept = R"({"command":"set_lift_height","set_state":true})";
  const char* state_command = "get_lift_state";
  const char* state_key = "lift_state";
  const char* position_key = "height";
  Millis duration{200};
  std::vector<Completion> completions = {Completion{Millis(200), true, 3}};
};

// The expand axis has the same course under other names: its request, the result member, the state
// query and reply, the position member and the device, which is 4.
AxisPlan expand_plan() {
  AxisPlan p;
  p.command = "expand_set_pos";
  p.accept = R"({"command":"expand_set_pos","set_pos_state":true})";
  p.state_command = "expand_get_state";
  p.state_key = "expand_state";
  p.position_key = "pos";
  p.completions = {Completion{Millis(200), true, 4}};
  return p;
}

// Plays one axis move in two parts: script_move answers the request and sends the completions, and
// a thread switches the state reply from moving to idle. It has to exist before the move is
// called, and it must not outlive the controller it refers to.
class AxisScript {
 public:
  AxisScript(FakeController& fc, AxisPlan plan) : fc_(fc), plan_(std::move(plan)) {
    // Counted before the rules are set, so that requests of an earlier move in the same test are
    // not taken for this one.
    before_ = fc_.count(plan_.command);
    script_move(fc_, plan_.command, plan_.accept, plan_.completions);
    // The axis reads as moving before the request arrives, so the first state query of a wait
    // cannot find it idle too early.
    set_state(1);
    // Started last, when the plan, the count and the rules it works with are in place.
    thread_ = std::thread([this] { run(); });
  }
  // The flag comes first, then the join: the thread uses this object and must have ended before
  // the members go away. It looks at the flag at least every 20 ms or so.
  ~AxisScript() {
    stop_ = true;
    thread_.join();
  }
  // The thread holds the address of this object, so a copy would have no script of its own behind
  // it.
  AxisScript(const AxisScript&) = delete;
  AxisScript& operator=(const AxisScript&) = delete;

 private:
  // The mode 1 reads as moving and 0 as at rest; the position stays at 100 throughout. The new
  // rule replaces the earlier one and repeats, as a wait reads the state many times.
  void set_state(int mode) {
    const std::string reply = std::string(R"({"state":")") + plan_.state_key + R"(",")" +
                              plan_.position_key + R"(":100,"current":1,"err_flag":0,"mode":)" +
                              std::to_string(mode) + "}";
    fc_.set_rule(plan_.state_command, Rule{{Action::reply(reply)}, -1});
  }
  void run() {
    // An upper limit of one minute, in case the move is never sent.
    const auto give_up = Clock::now() + Millis(60000);
    while (!stop_ && Clock::now() < give_up)
      if (fc_.wait_for(plan_.command, before_ + 1, Millis(20))) break;
    // The loop also ends through the stop flag or the time limit; without a new request there is
    // no entry to read the arrival time from.
    if (stop_ || fc_.count(plan_.command) <= before_) return;
    // The index before_ is the first request after construction. Its own arrival time is the base,
    // so a thread that wakes late does not lengthen the motion.
    const auto idle_at = fc_.requests(plan_.command)[before_].at + plan_.duration;
    while (!stop_ && Clock::now() < idle_at) std::this_thread::sleep_for(Millis(1));
    // Looked at once more, so that a script that is being ended does not change the state rule any
    // further.
    if (!stop_) set_state(0);
  }

  FakeController& fc_;
  AxisPlan plan_;
  size_t before_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AxisMove : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override { start(GetParam(), kTimeoutMs); }
  // block is passed on as it is. In thread mode 0 it is the number of one-second reads, so the
  // tests choose it large enough for the messages they expect.
  int lift(int block = 1) { return ka_set_lift_height(h_, 30, 500, block); }
  int expand(int block = 1) { return ka_set_expand_pos(h_, 30, -200, block); }
};

TEST_P(AxisMove, EndsWithTheAxisCompletion) {
  {
    // The inner scope ends the lift's script and joins its thread before the one for the expand
    // axis starts.
    AxisScript s(fc_, AxisPlan{});
    double ms = elapsed_ms([&] { EXPECT_EQ(lift(2), 0); });
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2500);
  }
  AxisScript s(fc_, expand_plan());
  double ms = elapsed_ms([&] { EXPECT_EQ(expand(2), 0); });
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 2500);
}

TEST_P(AxisMove, OtherDevicesAndConnectedCompletionsAreSkipped) {
  AxisPlan p;
  p.duration = Millis(400);
  // The first message is from another device, and the second is the lift's own but with
  // trajectory_connect 1, which does not mark the end. The third has device 3 and connect 0 and
  // counts.
  p.completions = {Completion{Millis(100), true, 1}, Completion{Millis(200), true, 3, 1},
                   Completion{Millis(400), true, 3, 0}};
  AxisScript s(fc_, p);
  // In thread mode 0 each message takes one of the block count's reads.
  double ms = elapsed_ms([&] { EXPECT_EQ(lift(5), 0); });
  // An end near 100 or 200 ms would show that one of the first two had been accepted.
  EXPECT_GE(ms, 390);
}

TEST_P(AxisMove, AStaleCompletionQueuedBeforeTheMoveDoesNotEndIt) {
  // Device 3 is the lift itself, so the queued message could pass for the completion of the move
  // that follows.
  fc_.push(completion_message(true, 3) + "\r\n");
  ASSERT_TRUE(settle(fc_, h_));
  AxisPlan p;
  p.duration = Millis(300);
  p.completions = {Completion{Millis(300), true, 3}};
  AxisScript s(fc_, p);
  double ms = elapsed_ms([&] { EXPECT_EQ(lift(2), 0); });
  EXPECT_GE(ms, 290);
}

TEST_P(AxisMove, AFailedMotionGivesOne) {
  AxisPlan p;
  // The failure arrives at 150 ms, while the state still reads as moving until 200 ms; the wait
  // takes it then and gives 1.
  p.completions = {Completion{Millis(150), false, 3}};
  AxisScript s(fc_, p);
  EXPECT_EQ(lift(2), 1);
}

TEST_P(AxisMove, ARefusedLiftStillWaitsWhileARefusedExpandGivesOneAtOnce) {
  {
    AxisPlan p;
    // The lift's answer is false, yet the result is 0 from the completion at 300 ms, as with the
    // gripper and the hand.
    p.accept = R"({"command":"set_lift_height","set_state":false})";
    p.duration = Millis(300);
    p.completions = {Completion{Millis(300), true, 3}};
    AxisScript s(fc_, p);
    double ms = elapsed_ms([&] { EXPECT_EQ(lift(3), 0); });
    EXPECT_GE(ms, 290);
  }
  AxisPlan p = expand_plan();
  p.accept = R"({"command":"expand_set_pos","set_pos_state":false})";
  p.completions = {Completion{Millis(400), true, 4}};
  // Taken before the script exists, so it can be compared after the call.
  const size_t reads = fc_.count(p.state_command);
  AxisScript s(fc_, p);
  double ms = elapsed_ms([&] { EXPECT_EQ(expand(3), 1); });
  // The completion would come at 400 ms; returning earlier shows that the refusal decided.
  EXPECT_LT(ms, 350);
  // No state query was sent, so in the modes that watch the axis the wait was not even begun.
  EXPECT_EQ(fc_.count(p.state_command), reads);
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, AxisMove,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE,
                                           KA_TRIPLE_THREAD_MODE),
                         mode_name);

// The watch of thread modes 1 and 2.
class AxisWatch : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  // The handle is created with the usual time-outs; the wait runs with timeout_ms.
  void start_with(int timeout_ms) {
    start(GetParam(), kTimeoutMs);
    // Changed after start(), so the connection is set up with the usual time-out and the short one
    // applies to the wait alone.
    ka_set_timeout(timeout_ms);
  }
};

TEST_P(AxisWatch, AnAxisThatComesToRestWithoutCompletionEndsAtTheOverallBound) {
  // 40 ms reply time-outs: the bound is 120 of them.
  start_with(40);
  // With a time-out of 40 ms and 120 rounds this is 4800 ms.
  const int bound = 40 * KA_AXIS_WAIT_ROUNDS;
  // The test takes almost five seconds, so each axis is tried in one mode: the lift in the dual
  // mode and the expand axis in the triple mode.
  AxisPlan p = GetParam() == KA_DUAL_THREAD_MODE ? AxisPlan{} : expand_plan();
  p.duration = Millis(100);
  // Coming to rest is not enough to finish the wait. Without a completion it goes on until the
  // bound and gives -2.
  p.completions = {};
  AxisScript s(fc_, p);
  double ms = elapsed_ms([&] {
    EXPECT_EQ(GetParam() == KA_DUAL_THREAD_MODE ? ka_set_lift_height(h_, 1, 2, 1)
                                                : ka_set_expand_pos(h_, 1, 2, 1),
              -2);
  });
  EXPECT_GE(ms, bound - 10);
  EXPECT_LT(ms, bound + 2500);
  // The log names the bound in milliseconds, so a change of the time-out must show in this text.
  EXPECT_TRUE(LogCapture::get().contains("within " + std::to_string(bound) + " ms"));
  // The state was read while the axis moved and after it came to rest.
  EXPECT_GE(fc_.count(p.state_command), 3u);
}

TEST_P(AxisWatch, FailingStateReadsEndTheWaitWithTheirResult) {
  start_with(kTimeoutMs);
  AxisPlan p;
  p.duration = Millis(60000);  // the script never sets the idle state over the rule below
  p.completions = {};
  // The script has to be built first: its constructor sets a state rule of its own, which the rule
  // below then replaces.
  AxisScript s(fc_, p);
  // The state replies lack "mode" from the start.
  fc_.set_rule(
      "get_lift_state",
      Rule{{Action::reply(R"({"state":"lift_state","height":1,"current":1,"err_flag":0})")}, -1});
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_lift_height(h_, 1, 2, 1), -3); });
  // Six reads of at most one reply time-out each, plus room for a busy machine.
  EXPECT_LT(ms, 6 * kTimeoutMs + 2000);
  // One malformed state reply does not end the wait; after the sixth the call gives up and returns
  // the -3 of the reads.
  EXPECT_EQ(fc_.count("get_lift_state"), 6u);
}

TEST_P(AxisWatch, AConnectedCompletionThenTheFinalOneEndsTheWait) {
  start_with(kTimeoutMs);
  AxisPlan p;
  // The axis is at rest long before the first message at 700 ms, so the wait has to go on
  // listening in the idle state, and after the connected completion as well.
  p.duration = Millis(100);
  // Both arrive after the axis has come to rest.
  p.completions = {Completion{Millis(700), true, 3, 1}, Completion{Millis(900), true, 3, 0}};
  AxisScript s(fc_, p);
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_lift_height(h_, 1, 2, 1), 0); });
  // An end near 700 ms would mean that the completion with connect 1 had been taken as the last
  // one.
  EXPECT_GE(ms, 890);
}

// Thread mode 0 is left out because its wait reads completions without querying the axis state;
// AxisSingleMode covers it.
INSTANTIATE_TEST_SUITE_P(ThreadModes, AxisWatch,
                         ::testing::Values(KA_DUAL_THREAD_MODE, KA_TRIPLE_THREAD_MODE), mode_name);

// Thread mode 0: block counts one-second completion reads; the overall bound cuts the count.
class AxisSingleMode : public ClientTest<> {};

TEST_F(AxisSingleMode, TheBlockCountRunsOutWithMinusFive) {
  start(KA_SINGLE_THREAD_MODE, kTimeoutMs);
  AxisPlan p;
  // Here a message of another device is not an error as with the gripper, but it uses up one of
  // the reads.
  p.completions = {Completion{Millis(100), true, 1}};  // another device's: not the lift's
  AxisScript s(fc_, p);
  // The other device's message takes the first read, the second waits its second.
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_lift_height(h_, 1, 2, 2), -5); });
  // The first read ends after about 100 ms and the second after a full second, 1100 ms in all. Two
  // full reads would take 2 s, still inside the upper limit.
  EXPECT_GE(ms, 1050);
  EXPECT_LT(ms, 4000);
  // The single mode does not watch the axis, so the state the script offers is not asked for.
  EXPECT_EQ(fc_.count("get_lift_state"), 0u);
}

TEST_F(AxisSingleMode, TheOverallBoundCutsALargeBlockCount) {
  start(KA_SINGLE_THREAD_MODE, kTimeoutMs);
  AxisPlan p = expand_plan();
  p.completions = {};
  AxisScript s(fc_, p);
  // 25 ms reply time-outs: a bound of 3 s, so block 30 makes three reads.
  ka_set_timeout(25);
  // Thirty reads would take 30 s. The bound of 25 ms times 120 ends the wait first and gives -2,
  // not the -5 of a block count that has run out.
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_expand_pos(h_, 1, 2, 30), -2); });
  // A little less than the 3 s bound, to allow for timer differences.
  EXPECT_GE(ms, 2900);
  EXPECT_LT(ms, 6000);
}

}  // namespace
