// Blocking moves against scripted controller timelines, in every thread mode: when the
// completion comes, which completion counts, and how a wait ends when the arm goes away.
#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "ka_motion.h"
#include "motion_script.h"
#include "support.h"

using namespace kt;
using jx::sim::Completion;
using jx::sim::completion_message;
using jx::sim::MotionPlan;
using jx::sim::MotionScript;

namespace {

constexpr int kTimeoutMs = 150;  // the default reply time-out of these tests
const float kJoints[6] = {10, -20, 30, 0, 45, 90};

pose_t some_pose() {
  pose_t p{};
  p.position[0] = 0.3f;
  p.position[2] = 0.4f;
  p.euler[0] = 3.14f;
  return p;
}

MotionPlan plan_of(Millis duration, std::vector<Completion> completions,
                   const char* command = "movej", const char* type = "movej") {
  MotionPlan p;
  p.command = command;
  p.moving_type = type;
  p.duration = duration;
  p.completions = std::move(completions);
  return p;
}

// A motion that never ends by itself.
MotionPlan endless() {
  return plan_of(Millis(10000), {});
}

// Runs f on another thread once the move request has arrived and delay has passed.
std::future<void> after_start(const MotionScript& s, Millis delay, std::function<void()> f) {
  return std::async(std::launch::async, [&s, delay, f = std::move(f)] {
    ASSERT_TRUE(s.wait_started(Millis(2000)));
    std::this_thread::sleep_for(delay);
    f();
  });
}

class BlockingMove : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override { start(GetParam(), kTimeoutMs); }
  int mode() const { return GetParam(); }
  // The block argument: in thread mode 0 it counts one-second completion reads.
  int block() const { return mode() == KA_SINGLE_THREAD_MODE ? 3 : 1; }
  int movej() { return ka_movej(h_, kJoints, 20, 0, 0, block()); }
};

std::string mode_name(const ::testing::TestParamInfo<int>& i) {
  return "mode" + std::to_string(i.param);
}

TEST_P(BlockingMove, ReturnsWhenTheCompletionArrives) {
  MotionScript s(fc_, MotionPlan{});  // moving for 200 ms, completion at 200 ms
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), 0); });
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 1500);
}

TEST_P(BlockingMove, AStaleCompletionQueuedBeforeTheMoveDoesNotEndIt) {
  fc_.push(completion_message(true) + "\r\n");
  ASSERT_TRUE(settle(fc_, h_));  // queued before the move is sent
  MotionScript s(fc_, plan_of(Millis(300), {Completion{Millis(300)}}));
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), 0); });
  EXPECT_GE(ms, 290);
}

TEST_P(BlockingMove, ACompletionOfAnotherDeviceIsNotTheArms) {
  MotionScript s(fc_, plan_of(Millis(300), {Completion{Millis(100), true, 2, 0},
                                            Completion{Millis(300), true, 0, 0}}));
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), 0); });
  EXPECT_GE(ms, 290);
}

TEST_P(BlockingMove, ACompletionOnAnotherArmIsNotThisOnes) {
  FakeController other;
  ka_robot_handle_t* h2 = create(other);
  ASSERT_NE(h2, nullptr);
  ASSERT_GT(h2->id, 0);
  MotionScript s(fc_, plan_of(Millis(350), {Completion{Millis(350)}}));
  auto pusher = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(Millis(100));
    other.push(completion_message(true) + "\r\n");
  });
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), 0); });
  EXPECT_GE(ms, 340);
  pusher.get();
}

TEST_P(BlockingMove, AnIdleArmWhoseLastCompletionIsAnotherDevicesGivesMinusFour) {
  // movej_p polls first: the arm is idle after 100 ms and the final read finds device 2.
  MotionScript s(fc_,
                 plan_of(Millis(100), {Completion{Millis(300), true, 2, 0}}, "movej_p", "movej"));
  const int rc = ka_movej_p(h_, some_pose(), 20, 0, 0, 1);
  if (mode() == KA_SINGLE_THREAD_MODE) {
    EXPECT_EQ(rc, -5);  // one read, no completion of the arm
  } else {
    EXPECT_EQ(rc, -4);
    EXPECT_TRUE(LogCapture::get().contains("[ka_movej_p] current device is: 2"));
  }
}

TEST_P(BlockingMove, AFailedMotionGivesOne) {
  MotionPlan plan;
  plan.completions = {Completion{Millis(100), false}};
  MotionScript s(fc_, plan);
  EXPECT_EQ(movej(), 1);
}

TEST_P(BlockingMove, ARefusedMoveGivesOneWithoutWaiting) {
  MotionPlan plan;
  plan.accept = false;
  MotionScript s(fc_, plan);
  // A wait would query the trajectory (modes 1 and 2) or read for a second per try (mode 0).
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), 1); });
  EXPECT_LT(ms, 900);
  EXPECT_EQ(fc_.count("get_arm_current_trajectory"), 0u);
}

TEST_P(BlockingMove, AConnectedMoveReturnsOnceAccepted) {
  MotionPlan plan;
  plan.completions = {};
  MotionScript s(fc_, plan);
  // A wait would query the trajectory (modes 1 and 2) or read for a second per try (mode 0).
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_movej(h_, kJoints, 20, 0, 1, block()), 0); });
  EXPECT_LT(ms, 900);
  EXPECT_EQ(fc_.count("get_arm_current_trajectory"), 0u);
}

TEST_P(BlockingMove, TheControllerDyingMidMoveEndsTheWait) {
  MotionPlan plan = endless();
  plan.close_at = Millis(150);
  MotionScript s(fc_, plan);
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), -1); });
  EXPECT_LT(ms, 1000);
}

TEST_P(BlockingMove, DeletingTheArmEndsTheWait) {
  MotionScript s(fc_, endless());
  auto killer = after_start(s, Millis(100), [&] { EXPECT_EQ(ka_delete_robot_arm(h_), 0); });
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), -1); });
  EXPECT_LT(ms, 1500);
  killer.get();
}

TEST_P(BlockingMove, DestroyingTheLibraryEndsTheWait) {
  MotionScript s(fc_, endless());
  auto killer = after_start(s, Millis(100), [&] { EXPECT_EQ(ka_destory(), 0); });
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), -1); });
  EXPECT_LT(ms, 1500);
  killer.get();
}

TEST_P(BlockingMove, ANonBlockingMovesLateCompletionDoesNotEndTheNextMove) {
  // movel without waiting: its completion comes 200 ms after its request, while the movej
  // below is already waiting for its own at 400 ms.
  MotionScript a(fc_, plan_of(Millis(200), {Completion{Millis(200)}}, "movel", "movel"));
  ASSERT_EQ(ka_movel(h_, some_pose(), 20, 0, 0, 0), 0);
  MotionScript b(fc_, plan_of(Millis(400), {Completion{Millis(400)}}));
  double ms = elapsed_ms([&] { EXPECT_EQ(movej(), 0); });
  EXPECT_GE(ms, 390);
}

TEST_P(BlockingMove, TheArmStayingIdleWithoutACompletionEnds) {
  MotionScript s(fc_, plan_of(Millis(0), {}));
  // Modes 1 and 2: the idle queries run out (-6); mode 0: the completion reads do (-5).
  const int expected = mode() == KA_SINGLE_THREAD_MODE ? -5 : -6;
  const int tries = mode() == KA_SINGLE_THREAD_MODE ? 1 : 1;
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_movej(h_, kJoints, 20, 0, 0, tries), expected); });
  EXPECT_LT(ms, 3000);
  if (mode() != KA_SINGLE_THREAD_MODE) {
    EXPECT_GE(fc_.count("get_arm_current_trajectory"), 5u);
  }
}

TEST_P(BlockingMove, EveryMoveOfTheFamilyWaits) {
  const pose_t p = some_pose();
  struct Case {
    const char* command;
    const char* type;
    std::function<int()> call;
  } cases[] = {
      {"movel", "movel", [&] { return ka_movel(h_, p, 20, 0, 0, block()); }},
      {"movel_offset", "movel", [&] { return ka_movel_offset(h_, p, 20, 0, 0, 1, block()); }},
      {"moves", "moves", [&] { return ka_moves(h_, p, 20, 0, 0, block()); }},
      {"movec", "movec", [&] { return ka_movec(h_, p, p, 20, 0, 1, 0, block()); }},
      {"movej_p", "movej", [&] { return ka_movej_p(h_, p, 20, 0, 0, block()); }},
      {"movej", "movej", [&] { return ka_movej_block(h_, kJoints, 20, 0, 0, block()); }},
  };
  for (const Case& c : cases) {
    MotionPlan plan;
    plan.command = c.command;
    plan.moving_type = c.type;
    plan.duration = Millis(150);
    plan.completions = {Completion{Millis(150)}};
    MotionScript s(fc_, plan);
    double ms = elapsed_ms([&] { EXPECT_EQ(c.call(), 0) << c.command; });
    EXPECT_GE(ms, 140) << c.command;
  }
}

TEST_P(BlockingMove, StepsWaitForTheirCompletion) {
  MotionScript s(fc_, plan_of(Millis(200), {Completion{Millis(200)}}, "set_joint_step"));
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_joint_step(h_, 2, 20, 1, 1.5f), 0); });
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 2000);
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, BlockingMove,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE,
                                           KA_TRIPLE_THREAD_MODE),
                         mode_name);

// The step wait's final read is bounded: a controller that never reports the end of a step
// does not hold the caller for ever.
TEST(StepWait, EndsWhenTheCompletionNeverComes) {
  Library lib(KA_DUAL_THREAD_MODE, kTimeoutMs);
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  MotionScript s(fc, plan_of(Millis(100), {}, "set_pos_step", "movel"));
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_pos_step(h, 0, 20, 1, 0.01f), -6); });
  EXPECT_LT(ms, 6000);
}

// Queries of a wait are spaced: a step whose arm reports its own motion type the whole
// time does not flood the controller.
TEST(StepWait, QueriesAreSpaced) {
  Library lib(KA_DUAL_THREAD_MODE, kTimeoutMs);
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  MotionScript s(fc, plan_of(Millis(300), {Completion{Millis(300)}}, "set_joint_step"));
  fc.clear_journal();
  EXPECT_EQ(ka_set_joint_step(h, 1, 20, 1, 2.0f), 0);
  // At most one query per 10 ms while the step moves (plus the ones after it ended).
  EXPECT_LE(fc.count("get_arm_current_trajectory"), 45u);
  EXPECT_GE(fc.count("get_arm_current_trajectory"), 2u);
}

TEST(SingleMode, BlockZeroDoesNotWait) {
  Library lib(KA_SINGLE_THREAD_MODE, kTimeoutMs);
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  MotionPlan plan;
  plan.completions = {Completion{Millis(500)}};
  MotionScript s(fc, plan);
  double ms = elapsed_ms([&] { EXPECT_EQ(ka_movej(h, kJoints, 20, 0, 0, 0), 0); });
  EXPECT_LT(ms, 450);  // the completion comes at 500 ms
  EXPECT_EQ(ka_movecmd_singlemode_parse(h, 0, 0), -5);
}

}  // namespace
