// The force family's flows against scripted timelines of the simulated controller: the
// calibrations' long result wait, the drag trajectory's return to its start and its replay,
// the multi-axis drag's sensor gate, and the streamed force-position targets' capacities.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <future>
#include <limits>
#include <string>

#include "ka_motion.h"
#include "motion_script.h"
#include "support.h"

using namespace kt;
using jx::sim::Completion;
using jx::sim::completion_message;
using jx::sim::MotionPlan;
using jx::sim::MotionScript;
using jx::sim::trajectory_reply;

namespace {

// Scripted delays are multiples of this value, so a result that comes 6 x 100 = 600 ms after the
// request can only be received by a wait that does not use the command time-outs.
constexpr int kTimeoutMs = 100;  // the default and long reply time-outs of these tests
// Seven distinct values, so one array serves a six-joint and a seven-joint arm and a joint in the
// wrong place shows up. On the wire 1 degree is 1000.
const float kJoints[7] = {1, 2, 3, 4, 5, 6, 7};

std::string mode_name(const ::testing::TestParamInfo<int>& i) {
  return "mode" + std::to_string(i.param);
}

// The test parameter is the library's thread mode. DragOrigin and DragRun inherit it, and tests
// whose expectations differ between the modes branch on mode().
class ForceFlow : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override { start(GetParam(), kTimeoutMs); }
  int mode() const { return GetParam(); }
};

// ---- calibrations ----------------------------------------------------------------------------

TEST_P(ForceFlow, ABlockingCalibrationAwaitsItsResultBeyondTheCommandTimeouts) {
  // The result carries the state "set_force_sensor" although the request is "auto_set_Fz": the
  // calibrations share one result message, and the wait has to match that name, not the command's.
  fc_.set_rule("auto_set_Fz",
               Rule{{Action::reply(R"({"state":"set_force_sensor","set_state":true})",
                                   Millis(6 * kTimeoutMs))},
                    1});
  const double ms = elapsed_ms([&] { EXPECT_EQ(ka_auto_set_Fz(h_, true), 0); });
  // The bound is 590 ms, ten below the scripted delay, which leaves room for small timing
  // differences. It rules out a call that returns 0 without having seen the result.
  EXPECT_GE(ms, 6 * kTimeoutMs - 10);
  // A calibration the controller reports as failed gives 1. The 300 ms delay is still three
  // time-outs long, so the 1 comes from the message and not from a wait that ran out.
  fc_.set_rule("set_force_sensor",
               Rule{{Action::reply(R"({"state":"set_force_sensor","set_state":false})",
                                   Millis(3 * kTimeoutMs))},
                    1});
  EXPECT_EQ(ka_set_force_sensor(h_, true), 1);
}

// The scripted result is both late and false, so a call that waited for it would take at least 300
// ms and return 1. The 0 within 250 ms excludes both.
TEST_P(ForceFlow, ACalibrationWithoutBlockDoesNotWaitForTheResult) {
  fc_.set_rule(
      "manual_set_Fz",
      Rule{{Action::reply(R"({"state":"set_force_sensor","set_state":false})", Millis(300))}, 1});
  const double ms =
      elapsed_ms([&] { EXPECT_EQ(ka_manual_set_Fz(h_, kJoints, kJoints, false), 0); });
  EXPECT_LT(ms, 250);
  // Poses 1 to 3 are never answered, even with block.
  fc_.set_rule("manual_set_force_pose2", Rule{{}, 1});
  EXPECT_LT(elapsed_ms([&] { EXPECT_EQ(ka_manual_set_force(h_, 2, kJoints, true), 0); }), 250);
}

// The refusals come before anything is sent. Pose numbers 0 and 5 lie just outside the accepted 1
// to 4, and the one check at the end covers all the calls above it.
TEST_P(ForceFlow, RefusedCalibrationArgumentsSendNothing) {
  // The bad value sits at index 2, so a check of the first joint alone would not find it.
  const float nan[7] = {0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0};
  // 3e6 degrees x 1000 is 3e9, more than the int32 maximum of 2147483647.
  const float huge[7] = {3e6f, 0, 0, 0, 0, 0, 0};  // thousandths beyond int32
  EXPECT_EQ(ka_manual_set_force(h_, 0, kJoints, true), -1);
  EXPECT_EQ(ka_manual_set_force(h_, 5, kJoints, true), -1);
  EXPECT_TRUE(LogCapture::get().contains("[ka_manual_set_force] invalid pose number: 5"));
  EXPECT_EQ(ka_manual_set_force(h_, 1, nullptr, false), -1);
  // The unusable pose is given once as the second argument and once as the first, because both
  // have to be checked before the request is built.
  EXPECT_EQ(ka_manual_set_Fz(h_, kJoints, nan, true), -1);
  EXPECT_EQ(ka_manual_set_Fz(h_, huge, kJoints, false), -1);
  EXPECT_EQ(ka_manual_set_Fz(h_, kJoints, nullptr, false), -1);
  expect_nothing_sent(fc_, h_);
}

// With the joint count set to 7 the requests carry seven values per pose, where the default arm
// gets six from arrays of the same length.
TEST_P(ForceFlow, CalibrationPosesFollowTheArmsJointCount) {
  ASSERT_EQ(ka_set_robot_dof(h_, 7), 0);
  ASSERT_EQ(ka_manual_set_Fz(h_, kJoints, kJoints, false), 0);
  ASSERT_EQ(ka_manual_set_force(h_, 1, kJoints, false), 0);
  // Both calls return without a reply, so the controller may not have read the requests yet.
  // Waiting for the later one ensures that journal entries 0 and 1 exist before they are compared.
  ASSERT_TRUE(fc_.wait_for("manual_set_force_pose1", 1, Millis(2000)));
  EXPECT_EQ(fc_.journal().at(0).raw,
            R"({"command":"manual_set_Fz","pose1":[1000,2000,3000,4000,5000,6000,7000],)"
            R"("pose2":[1000,2000,3000,4000,5000,6000,7000]})");
  EXPECT_EQ(fc_.journal().at(1).raw,
            R"({"command":"manual_set_force_pose1","joint":[1000,2000,3000,4000,5000,6000,7000]})");
}

// ---- return to the start of the drag trajectory -------------------------------------------------

MotionPlan origin_plan(Millis duration, std::vector<Completion> completions) {
  // Duration and completions are given separately, so that a test can have an arm that stops
  // without a report (an empty list) or one whose report comes after it has stopped.
  MotionPlan p;
  p.command = "drag_trajectory_origin";
  p.moving_type = "movej";
  p.duration = duration;
  p.completions = std::move(completions);
  return p;
}

// The call has two ways to wait. In mode 0 it only reads for the completion, while in dual-thread
// mode it also queries the current trajectory, which is why the query counts are checked for that
// mode alone.
class DragOrigin : public ForceFlow {
 protected:
  // The block argument: in thread mode 0 it counts one-second completion reads.
  int block() const { return mode() == KA_SINGLE_THREAD_MODE ? 3 : 1; }
};

TEST_P(DragOrigin, ReturnsWhenTheArmsCompletionArrives) {
  MotionScript s(fc_, origin_plan(Millis(300), {Completion{Millis(300)}}));
  const double ms = elapsed_ms([&] { EXPECT_EQ(ka_drag_trajectory_origin(h_, block()), 0); });
  // 290 ms shows that the call waited for the report at 300 ms. In mode 0 the upper bound also
  // matters: three one-second reads would take 3000 ms, so ending below 2500 means the report
  // ended the wait, not the count.
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 2500);
  EXPECT_EQ(fc_.journal().at(0).raw, R"({"command":"drag_trajectory_origin"})");
  if (mode() != KA_SINGLE_THREAD_MODE) {
    EXPECT_GE(fc_.count("get_arm_current_trajectory"), 2u);
  }
}

// The old completion also reports success, so the return code cannot tell the two apart. Only the
// time can: taking the queued message would end the call at once instead of after about 400 ms.
TEST_P(DragOrigin, AStaleCompletionDoesNotEndIt) {
  fc_.push(completion_message(true) + "\r\n");
  // Settling first puts the message into the client before the request goes out. Without it the
  // completion could arrive during the call and would then count as a new one.
  ASSERT_TRUE(settle(fc_, h_));  // queued before the request
  MotionScript s(fc_, origin_plan(Millis(400), {Completion{Millis(400)}}));
  const double ms = elapsed_ms([&] { EXPECT_EQ(ka_drag_trajectory_origin(h_, block()), 0); });
  EXPECT_GE(ms, 390);
}

// The completion arrives but reports failure. That gives 1, distinct from the negative codes for a
// wait that ends without a usable completion.
TEST_P(DragOrigin, AFailedReturnGivesOne) {
  MotionScript s(fc_, origin_plan(Millis(200), {Completion{Millis(200), false}}));
  EXPECT_EQ(ka_drag_trajectory_origin(h_, block()), 1);
}

// The move lasts 1000 ms, so returning within 500 ms and without a single trajectory query shows
// that block 0 skips both the wait and the polling.
TEST_P(DragOrigin, WithoutBlockItReturnsOnceSent) {
  MotionScript s(fc_, origin_plan(Millis(1000), {Completion{Millis(1000)}}));
  EXPECT_LT(elapsed_ms([&] { EXPECT_EQ(ka_drag_trajectory_origin(h_, 0), 0); }), 500);
  EXPECT_EQ(fc_.count("get_arm_current_trajectory"), 0u);
}

TEST_P(DragOrigin, DeletingTheArmEndsTheWait) {
  MotionScript s(fc_, origin_plan(Millis(10000), {}));
  // The delete has to come from a second thread, since this one is inside the blocking call. It
  // waits until the move has started, then 100 ms more, so that the call is already waiting when
  // the handle goes away.
  auto killer = std::async(std::launch::async, [&] {
    ASSERT_TRUE(s.wait_started(Millis(2000)));
    std::this_thread::sleep_for(Millis(100));
    EXPECT_EQ(ka_delete_robot_arm(h_), 0);
  });
  // No completion is scripted and the move lasts ten seconds. In mode 0 the three reads would run
  // for 3 s and give -5, so -1 within 1.5 s can only come from the delete.
  EXPECT_LT(elapsed_ms([&] { EXPECT_EQ(ka_drag_trajectory_origin(h_, block()), -1); }), 1500);
  killer.get();
}

// Modes 1 and 2: the idle arm's completion reads are bounded; mode 0: the block count is.
TEST_P(DragOrigin, AnArmThatStaysIdleWithoutACompletionEnds) {
  // With duration 0 and no completions the arm is idle from the start and never reports, so only
  // the library's own bounds can end the call.
  MotionScript s(fc_, origin_plan(Millis(0), {}));
  const bool single = mode() == KA_SINGLE_THREAD_MODE;
  const double ms =
      elapsed_ms([&] { EXPECT_EQ(ka_drag_trajectory_origin(h_, 1), single ? -5 : -6); });
  EXPECT_LT(ms, single ? 2500 : 8000);
  if (!single) {
    // One idle answer does not end the wait. At least ten queries go out before -6, which leaves
    // time for a completion that arrives shortly after the arm has stopped.
    EXPECT_GE(fc_.count("get_arm_current_trajectory"), 10u);
  }
}

TEST_P(DragOrigin, AnotherDevicesCompletionOnAnIdleArmGivesMinusFour) {
  // The arm stops at 100 ms and the report for device 2 follows at 150 ms, so it meets an arm that
  // is already idle.
  MotionScript s(fc_, origin_plan(Millis(100), {Completion{Millis(150), true, 2, 0}}));
  if (mode() == KA_SINGLE_THREAD_MODE) {
    // In mode 0 the other device's report is passed over and the single one-second read runs out,
    // with the same -5 as when nothing arrives.
    EXPECT_EQ(ka_drag_trajectory_origin(h_, 1), -5);
  } else {
    EXPECT_EQ(ka_drag_trajectory_origin(h_, 1), -4);
    EXPECT_TRUE(LogCapture::get().contains("[ka_drag_trajectory_origin] current device is: 2"));
  }
}

// ---- replay of the drag trajectory ------------------------------------------------------------

const char* const kRunTrue = R"({"command":"run_drag_trajectory","run_state":true})";
const char* const kRunFalse = R"({"command":"run_drag_trajectory","run_state":false})";

// A replay has two independent timelines: what the trajectory queries report, and when the result
// of the run command arrives. The tests move them against each other to see which one a mode
// follows.
class DragRun : public ForceFlow {
 protected:
  // The arm replays until replay_ms after the request; the result comes at result_ms.
  std::unique_ptr<MotionScript> replay(Millis replay, Millis result, const char* reply = kRunTrue) {
    MotionPlan p;
    p.command = "run_drag_trajectory";
    p.moving_type = "re_trajectory";
    p.duration = replay;
    // No completion is scripted, since the outcome of a replay is the reply to the run command
    // itself.
    p.completions = {};
    // The order matters: the rule for the same command is set after the script is built, so that
    // the request is answered with the given reply at the given time.
    auto s = std::make_unique<MotionScript>(fc_, p);
    fc_.set_rule("run_drag_trajectory", Rule{{Action::reply(reply, result)}, 1});
    // The caller owns the script and has to hold it until its call has returned, because the arm's
    // timeline belongs to this object.
    return s;
  }
};

TEST_P(DragRun, TheResultIsReadAfterTheReplay) {
  // The result arrives at 200 ms, long before the replay ends at 1500 ms. Mode 0 returns on it at
  // once, while dual-thread mode has to keep it queued until the replay is over.
  const auto s = replay(Millis(1500), Millis(200));
  const double ms = elapsed_ms([&] { EXPECT_EQ(ka_run_drag_trajectory(h_, 1), 0); });
  EXPECT_EQ(fc_.journal().at(0).raw, R"({"command":"run_drag_trajectory"})");
  if (mode() == KA_SINGLE_THREAD_MODE) {
    // The result is awaited for the given seconds, nothing else.
    EXPECT_LT(ms, 900);
    EXPECT_EQ(fc_.count("get_arm_current_trajectory"), 0u);
  } else {
    // The given second is slept, then the replay is followed until it ends.
    EXPECT_GE(ms, 1490);
    // After the slept second about 500 ms of replay remain. With a query about every 50 ms that
    // leaves ample room for three.
    EXPECT_GE(fc_.count("get_arm_current_trajectory"), 3u);
  }
}

// Three outcomes are told apart: a run_state of false gives 1, a reply without run_state gives -3,
// and no reply at all gives -2.
TEST_P(DragRun, AFalseResultGivesOneAndAMissingOneMinusTwo) {
  {
    // The braces destroy each script before the next one is built, so that two timelines for the
    // same command never exist together.
    const auto s = replay(Millis(0), Millis(50), kRunFalse);
    EXPECT_EQ(ka_run_drag_trajectory(h_, 1), 1);
  }
  {
    const auto s = replay(Millis(0), Millis(50), R"({"command":"run_drag_trajectory"})");
    EXPECT_EQ(ka_run_drag_trajectory(h_, 1), -3);
  }
  fc_.set_rule("run_drag_trajectory", Rule{{}, 1});
  // With no script here the trajectory queries need their own answer. "none" reports no replay, so
  // dual-thread mode goes on to the result, whose wait then runs out.
  fc_.set_rule("get_arm_current_trajectory",
               Rule{{Action::reply(trajectory_reply("none", {0, 0, 0, 0, 0, 0}))}});
  EXPECT_EQ(ka_run_drag_trajectory(h_, 1), -2);
}

// The queued result is false and the new one true, so here the return code is enough: taking the
// stale message would give 1.
TEST_P(DragRun, AStaleResultQueuedBeforeTheRequestIsNotTaken) {
  fc_.push(std::string(kRunFalse) + "\r\n");
  ASSERT_TRUE(settle(fc_, h_));
  const auto s = replay(Millis(0), Millis(100));
  EXPECT_EQ(ka_run_drag_trajectory(h_, 1), 0);
}

TEST_P(DragRun, AnUnusableTimeoutSendsNothing) {
  EXPECT_EQ(ka_run_drag_trajectory(h_, -1), -1);
  EXPECT_EQ(ka_run_drag_trajectory(h_, KA_DRAG_RUN_MAX_S + 1), -1);
  // The largest int is tested as well as the value just past the limit, because that many seconds
  // turned into milliseconds would not fit an int.
  EXPECT_EQ(ka_run_drag_trajectory(h_, std::numeric_limits<int>::max()), -1);
  expect_nothing_sent(fc_, h_);
}

TEST_P(DragRun, QueriesThatKeepFailingAfterAReplayReportEndTheWait) {
  if (mode() == KA_SINGLE_THREAD_MODE) GTEST_SKIP() << "mode 0 only awaits the result";
  fc_.set_rule("run_drag_trajectory", Rule{{}, 1});
  fc_.set_rule("get_arm_current_trajectory",
               Rule{{Action::reply(trajectory_reply("re_trajectory", {0, 0, 0, 0, 0, 0}))}, 1});
  // The call runs on its own thread so that this one can change the controller's answers between
  // the first query and the second.
  auto run = std::async(std::launch::async, [&] { return ka_run_drag_trajectory(h_, 1); });
  // One replay report, then answers that do not parse. (Silence fails the same way, one query
  // time-out of 1 s each.) The next query follows 50 ms after the answer.
  ASSERT_TRUE(fc_.wait_for("get_arm_current_trajectory", 1, Millis(5000)));
  // The answer names the right state but holds no trajectory, so the query receives it and fails
  // to parse it. It stays in force, for the direct query further down too.
  fc_.set_rule("get_arm_current_trajectory",
               Rule{{Action::reply(R"({"state":"arm_current_trajectory"})")}, -1});
  // Eight seconds cover the slept second plus six failed queries, even if each of them took a full
  // one-second time-out.
  const bool ended = run.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the replay wait did not end";
  if (!ended) fc_.clear_rule("get_arm_current_trajectory");  // let it end before the teardown
  const int rc = run.get();
  // One good report plus six failures make seven. The count has to be taken before the direct
  // query below, which would add an eighth.
  EXPECT_EQ(fc_.count("get_arm_current_trajectory"), 7u);
  EXPECT_TRUE(LogCapture::get().contains("[ka_run_drag_trajectory] 6 failed queries"));
  // The result is the failed query's own.
  int type = 0;
  float data[KA_MAX_DOF];
  const int query = ka_get_arm_current_trajectory(h_, &type, data);
  EXPECT_NE(query, 0);
  // The expected code is measured rather than written down: a direct query meets the same bad
  // answer, and the replay wait has to pass on exactly that code.
  EXPECT_EQ(rc, query);
}

TEST_P(DragRun, DeletingTheArmDuringTheReplayEndsTheWait) {
  if (mode() == KA_SINGLE_THREAD_MODE) GTEST_SKIP() << "mode 0 only awaits the result";
  const auto s = replay(Millis(10000), Millis(10000));
  auto killer = std::async(std::launch::async, [&] {
    ASSERT_TRUE(s->wait_started(Millis(2000)));
    // 1200 ms is past the second that the call sleeps first, so the delete lands while the replay
    // is being polled. Neither the replay nor its result could end the call before ten seconds.
    std::this_thread::sleep_for(Millis(1200));
    EXPECT_EQ(ka_delete_robot_arm(h_), 0);
  });
  EXPECT_LT(elapsed_ms([&] { EXPECT_EQ(ka_run_drag_trajectory(h_, 1), -1); }), 2500);
  killer.get();
}

INSTANTIATE_TEST_SUITE_P(Modes, ForceFlow,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE), mode_name);
// A derived fixture is a test suite of its own in googletest, so the instantiation of ForceFlow
// does not cover DragOrigin or DragRun.
INSTANTIATE_TEST_SUITE_P(Modes, DragOrigin,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE), mode_name);
INSTANTIATE_TEST_SUITE_P(Modes, DragRun,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE), mode_name);

// ---- multi-axis drag: the sensor gate of the record form ---------------------------------------

struct SensorCase {
  // Goes into the simulated arm's profile and, without its hyphen, into the test's name.
  const char* product;
  bool gen4;
  // The expected behaviour, not an input: the library has to work it out from the product.
  bool six_axis;
};

class MultiDragNew : public ClientTest<::testing::TestWithParam<SensorCase>> {
 protected:
  void SetUp() override {
    Profile p = GetParam().gen4 ? Profile::gen4(GetParam().product) : Profile{};
    // Set for both generations, since the default profile knows nothing of the case's product. The
    // profile is complete before start, so the client meets the right arm from the beginning.
    p.product_version = GetParam().product;
    fc_.set_profile(p);
    start(KA_DUAL_THREAD_MODE, 300);
  }
};

TEST_P(MultiDragNew, OnlyASixAxisArmSendsTheWallAndTheFreeAxes) {
  fc_.set_rule(
      "start_multi_drag_teach",
      Rule{{Action::reply(R"({"command":"start_multi_drag_teach","set_state":true})")}, 1});
  const ka_multi_drag_teach_t t{{1, 1, 0, 0, 0, 1}, 1, 0};
  ASSERT_EQ(ka_start_multi_drag_teach_new(h_, t), 0);
  // Without a six-axis sensor the call still succeeds and still sends. It drops the wall and the
  // free axes and logs a warning, so the result alone would not show the difference.
  const bool warned = LogCapture::get().contains("Non-six-dimensional force version");
  if (GetParam().six_axis) {
    EXPECT_EQ(fc_.journal().at(0).raw,
              R"({"command":"start_multi_drag_teach","frame":1,"singular_wall":0,)"
              R"("free_axes":[1,1,0,0,0,1]})");
    EXPECT_FALSE(warned);
  } else {
    EXPECT_EQ(fc_.journal().at(0).raw, R"({"command":"start_multi_drag_teach","frame":1})");
    EXPECT_TRUE(warned);
  }
}

// Both sensor kinds appear with both generations, which shows that the generation plays no part in
// this form.
const SensorCase kSensorCases[] = {
    {"Tarsa-SX", false, true},  // no generation gate, unlike the mode form
    {"Tarsa-SXP", true, true},
    {"Tarsa-QT", true, false},
    {"Tarsa-P", false, false},
};
INSTANTIATE_TEST_SUITE_P(Sensors, MultiDragNew, ::testing::ValuesIn(kSensorCases),
                         [](const ::testing::TestParamInfo<SensorCase>& i) {
                           std::string n = i.param.product;
                           // Googletest accepts only letters, digits and underscores in these
                           // names, so "Tarsa-SX" becomes "TarsaSX_gen3". A product without a
                           // hyphen would make erase throw, so each new case needs one.
                           n.erase(n.find('-'), 1);
                           return n + (i.param.gen4 ? "_gen4" : "_gen3");
                         });

// ---- streamed force-position targets -----------------------------------------------------------

class ForceStream : public ClientTest<> {
 protected:
  void SetUp() override { start(KA_DUAL_THREAD_MODE, 300); }
  // Fills the pose and the joints alike, so that flag alone decides which goes out: 0 sends the
  // joints, 1 the pose. The first quaternion component is 1, since an all-zero quaternion would
  // select the Euler form.
  ka_force_position_move_t target(int flag) const {
    ka_force_position_move_t m{};
    m.flag = flag;
    m.pose.quaternion[0] = 1;
    std::copy(kJoints, kJoints + 7, m.joint);
    return m;
  }
};

TEST_F(ForceStream, ARadioBeyondItsModesBoundIsLoggedAndStillSent) {
  // The bound depends on the trajectory mode: 0 in mode 0, 100 in mode 1 and 1000 in mode 2. Each
  // mode is tried at its bound, which is accepted silently, and above it.
  struct Case {
    int mode, radio;
    bool warn;
  } cases[] = {{0, 0, false},  {0, 1, true},     {1, 100, false},
               {1, 150, true}, {2, 1000, false}, {2, 1001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.radio));
    // Both records are emptied for each case. Otherwise an earlier case's message would satisfy
    // the wait, and its log lines would still be there to search.
    LogCapture::get().clear();
    fc_.clear_journal();
    ka_force_position_move_t m = target(1);
    m.trajectory_mode = c.mode;
    m.radio = c.radio;
    ASSERT_EQ(ka_force_position_move(h_, m), 0);
    ASSERT_TRUE(fc_.wait_for("Force_Position_Move", 1, Millis(2000)));
    EXPECT_EQ(LogCapture::get().contains("[ka_force_position_move] ka_force_position_move_t param "
                                         "warn, invaild radio: " +
                                         std::to_string(c.radio) + "!"),
              c.warn);
  }
}

TEST_F(ForceStream, AJointTargetNeverReadsPastTheRecordsSevenJoints) {
  ASSERT_EQ(ka_set_robot_dof(h_, 7), 0);
  ASSERT_EQ(ka_force_position_move(h_, target(0)), 0);
  ASSERT_EQ(ka_force_position_move_joint(h_, kJoints, 0, 0, 0, false, 1.0f), 0);
  ASSERT_TRUE(fc_.wait_for("Force_Position_Move", 2, Millis(2000)));
  // The searched text includes the closing bracket, so an eighth value after 7000 would fail the
  // test as well as a missing one.
  for (const auto& e : fc_.journal())
    EXPECT_NE(e.raw.find(R"("joint":[1000,2000,3000,4000,5000,6000,7000])"), std::string::npos);
  // Without this the wait for one message at the end would already be met by the two targets sent
  // above.
  fc_.clear_journal();
  // Eight joints do not fit the record's target: refused; a pose target still goes.
  ASSERT_EQ(ka_set_robot_dof(h_, 8), 0);
  EXPECT_EQ(ka_force_position_move(h_, target(0)), -1);
  expect_nothing_sent(fc_, h_);
  EXPECT_EQ(ka_force_position_move(h_, target(1)), 0);
  EXPECT_TRUE(fc_.wait_for("Force_Position_Move", 1, Millis(2000)));
}

TEST_F(ForceStream, TargetsThatCannotGoOnTheWireSendNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ka_force_position_move_joint(h_, kJoints, 0, 0, 0, false, nan), -1);
  EXPECT_EQ(ka_force_position_move_joint(h_, nullptr, 0, 0, 0, false, 1.0f), -1);
  // 3e9 N becomes 3e10 in tenths, beyond int32. The pose itself is valid, so the refusal is due to
  // the force.
  EXPECT_EQ(ka_force_position_move_pose(h_, target(1).pose, 0, 0, 0, false, 3e9f), -1);
  pose_t far = target(1).pose;
  // 1e6 m is 1e12 micrometres.
  far.position[0] = 1e6f;  // micrometres beyond int32
  EXPECT_EQ(ka_force_position_move_pose(h_, far, 0, 0, 0, false, 1.0f), -1);
  ka_force_position_move_t m = target(1);
  m.desired_force[3] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(ka_force_position_move(h_, m), -1);
  m = target(1);
  // The speed limits are sent in thousandths, so 3e6 becomes 3e9 and no longer fits.
  m.limit_vel[0] = 3e6f;
  EXPECT_EQ(ka_force_position_move(h_, m), -1);
  ka_force_position_t p{};
  p.desired_force[0] = nan;
  EXPECT_EQ(ka_set_force_position_new(h_, p), -1);
  expect_nothing_sent(fc_, h_);
}

// The event callback runs on the receive thread: a streamed target goes from there, a
// command that awaits its reply is refused (its reply could only come through that thread).
std::atomic<ka_robot_handle_t*> g_stream_handle{nullptr};
// 99 means that the callback has not run yet. It works because neither call returns it.
std::atomic<int> g_stream_rc{99};
std::atomic<int> g_command_rc{99};
// The callback is a plain function that takes only the event data, so the handle and both results
// travel through globals. They are atomic because the callback runs on another thread than the
// test.
void stream_from_callback(ka_event_data_t) {
  ka_robot_handle_t* h = g_stream_handle.load();
  pose_t p{};
  p.quaternion[0] = 1;
  g_stream_rc.store(ka_force_position_move_pose(h, p, 0, 0, 0, true, 1.0f));
  // Stored last on purpose: once the test sees this value change, the result of the streamed
  // target is already in place.
  g_command_rc.store(ka_set_force_position_new(h, ka_force_position_t{}));
}
bool wait_until(const std::atomic<int>& v, int not_value, Millis limit) {
  const auto end = Clock::now() + limit;
  while (v.load() == not_value && Clock::now() < end) std::this_thread::sleep_for(Millis(1));
  // Reads the value once more after the loop, so a change that comes right at the deadline still
  // counts.
  return v.load() != not_value;
}

TEST_F(ForceStream, TargetsMayBeStreamedFromTheEventCallback) {
  // The handle has to be in place before the callback is registered and the event pushed, since
  // the callback loads it as soon as it runs.
  g_stream_handle.store(h_);
  ka_get_arm_event_call_back(&stream_from_callback);
  fc_.push(completion_message(true) + "\r\n");
  EXPECT_TRUE(wait_until(g_command_rc, 99, Millis(2000)));
  // The registration takes no handle, so it is not tied to this test's arm. Removing it here keeps
  // later tests' events from running the callback with this handle.
  ka_get_arm_event_call_back(nullptr);
  EXPECT_TRUE(fc_.wait_for("Force_Position_Move", 1, Millis(2000)));
  EXPECT_EQ(g_stream_rc.load(), 0);
  EXPECT_EQ(g_command_rc.load(), -1);
  // The refused command must not reach the controller either: -1 here means that it was not sent,
  // not that its reply was missed.
  EXPECT_EQ(fc_.count("set_force_position"), 0u);
}

}  // namespace
