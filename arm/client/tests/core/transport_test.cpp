// Framing, reply matching and connection loss, end to end against the simulated controller,
// in the receive-thread mode and in the single-thread mode.
#include <csignal>
#include <cstring>

#include "support.h"

using namespace kt;

namespace {

const char* kDegree = "{\"state\":\"joint_degree\",\"joint\":[1000,2000,3000,4000,5000,6000]}";
const char* kOther = "{\"state\":\"joint_degree\",\"joint\":[9000,9000,9000,9000,9000,9000]}";

class ArmTransport : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override { start(GetParam(), 300); }
  int degree(float* q) { return ka_get_joint_degree(h_, q); }
  void expect_degree_ok() {
    float q[KA_MAX_DOF] = {};
    ASSERT_EQ(degree(q), 0);
    EXPECT_FLOAT_EQ(q[0], 1.0f);
    EXPECT_FLOAT_EQ(q[5], 6.0f);
  }
};

TEST_P(ArmTransport, ReplySplitAcrossReadsIsJoined) {
  const std::string msg = std::string(kDegree) + "\r\n";
  for (std::vector<size_t> cuts : {std::vector<size_t>{1},
                                   {10, 20, 30},
                                   {msg.size() - 1},
                                   {msg.size() - 2},
                                   {5, msg.size() - 1}}) {
    fc_.set_rule("get_joint_degree", Rule{{Action::split(msg, cuts, Millis(3))}, 1});
    expect_degree_ok();
    std::this_thread::sleep_for(Millis(20));  // the last piece may follow the reply's end
  }
}

TEST_P(ArmTransport, TwoMessagesInOneReadAreBothDelivered) {
  fc_.set_rule("get_joint_degree",
               Rule{{Action::send("{\"state\":\"install_pose\",\"pose\":[1,2,3]}\r\n" +
                                  std::string(kDegree) + "\r\n")},
                    1});
  expect_degree_ok();
  // The first message waits in the queue for its own command only in the receive-thread
  // mode; either way nothing breaks the next exchange.
  float x = 0, y = 0, z = 0;
  EXPECT_EQ(ka_get_install_pose(h_, &x, &y, &z), 0);
}

TEST_P(ArmTransport, GarbageAndKeylessLinesAroundTheReplyAreIgnored) {
  fc_.set_rule("get_joint_degree",
               Rule{{Action::send("garbage\r\n{not json\r\n[1,2]\r\n\r\n{\"x\":1}\r\n" +
                                  std::string(kDegree) + "\r\n")},
                    1});
  expect_degree_ok();
}

TEST_P(ArmTransport, OversizeLineIsDroppedAndTheNextReplyArrives) {
  std::string big = "{\"state\":\"joint_degree\",\"pad\":\"" +
                    std::string(KA_MAX_MESSAGE_SIZE + 10, 'x') + "\"}\r\n";
  fc_.set_rule("get_joint_degree", Rule{{Action::send(big + kDegree + "\r\n")}, 1});
  LogCapture::get().clear();
  expect_degree_ok();
  EXPECT_TRUE(LogCapture::get().contains("exceeds the maximum"));
}

TEST_P(ArmTransport, StaleReplyQueuedBeforeTheRequestNeverAnswersIt) {
  // A reply from an earlier, timed-out exchange sits in the stream before the request.
  fc_.set_rule("get_joint_degree", Rule{{Action::reply(kDegree, Millis(20))}, 1});
  fc_.push(std::string(kOther) + "\r\n");
  ASSERT_TRUE(settle(fc_, h_));  // queued before the request goes out
  expect_degree_ok();
}

TEST_P(ArmTransport, LateReplyIsPurgedBeforeTheNextCommandOfTheSameName) {
  ka_set_timeout(60);
  fc_.set_rule("get_joint_degree", Rule{{Action::reply(kOther, Millis(120))}, 1});
  float q[KA_MAX_DOF];
  EXPECT_EQ(degree(q), -2);
  ASSERT_TRUE(settle(fc_, h_));  // the late reply has arrived meanwhile
  ka_set_timeout(300);
  expect_degree_ok();
}

TEST_P(ArmTransport, NoReplyTimesOutWithinItsTimeOut) {
  ka_set_timeout(80);
  fc_.set_rule("get_joint_degree", Rule{});
  float q[KA_MAX_DOF];
  std::fill(std::begin(q), std::end(q), 42.0f);
  const double ms = elapsed_ms([&] { EXPECT_EQ(degree(q), -2); });
  EXPECT_GE(ms, 79.0);
  EXPECT_LT(ms, 600.0);
  EXPECT_EQ(q[0], 42.0f);
  EXPECT_EQ(fc_.count("get_joint_degree"), 1u);
}

TEST_P(ArmTransport, TimeOutBelowTwoMillisecondsWaitsForNothing) {
  ka_pack_item_t item{};
  item.type = 0;
  item.key = "command";
  item.value.string = "get_joint_degree";
  char buf[256];
  // Answered at once, yet not polled for: a wait of 0 or 1 ms makes no 2 ms poll.
  EXPECT_EQ(ka_pack_lock_set("t", h_, &item, 1, "joint_degree", buf, sizeof buf, 1), -2);
  EXPECT_EQ(ka_pack_lock_set("t", h_, &item, 1, "joint_degree", buf, sizeof buf, 0), -2);
  // Unanswered, it returns without waiting (not after some other time-out, 2 s here).
  ka_set_timeout(2000);
  for (int timeout_ms : {0, 1}) {
    SCOPED_TRACE(timeout_ms);
    fc_.set_rule("get_joint_degree", Rule{{}, 1});
    fc_.clear_journal();
    const double ms = elapsed_ms([&] {
      EXPECT_EQ(ka_pack_lock_set("t", h_, &item, 1, "joint_degree", buf, sizeof buf, timeout_ms),
                -2);
    });
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(fc_.wait_for("get_joint_degree", 1, Millis(3000)));  // it was sent
  }
}

TEST_P(ArmTransport, ControllerClosingDuringTheWaitEndsItAtOnce) {
  ka_set_timeout(3000);
  fc_.set_rule("get_joint_degree", Rule{{Action::close(Millis(30))}, 1});
  float q[KA_MAX_DOF];
  const double ms = elapsed_ms([&] { EXPECT_EQ(degree(q), -1); });
  EXPECT_LT(ms, 1000.0);
  // A dead connection: later commands fail at once and send nothing.
  fc_.clear_journal();
  const double ms2 = elapsed_ms([&] { EXPECT_EQ(degree(q), -1); });
  EXPECT_LT(ms2, 1000.0);  // not the 3 s time-out
  EXPECT_EQ(fc_.journal().size(), 0u);
  EXPECT_EQ(h_->id, 1);  // the entry stays tabled until deleted
}

TEST_P(ArmTransport, ControllerResettingDuringTheWaitEndsItAtOnce) {
  ka_set_timeout(3000);
  fc_.set_rule("get_joint_degree", Rule{{Action::reset(Millis(30))}, 1});
  float q[KA_MAX_DOF];
  const double ms = elapsed_ms([&] { EXPECT_EQ(degree(q), -1); });
  EXPECT_LT(ms, 1000.0);
  EXPECT_EQ(degree(q), -1);
}

TEST_P(ArmTransport, SendingToAClosedPeerRaisesNoSignal) {
  // No SIGPIPE handler is installed: a signal would end the test process.
  fc_.close_all();
  ASSERT_TRUE(fc_.wait_idle(Millis(5000)));  // the controller's side is closed
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  ASSERT_NE(rec, nullptr);
  ka_pack_item_t item{};
  item.type = 0;
  item.key = "command";
  item.value.string = "get_joint_degree";
  for (int i = 0; i < 5; ++i) common_json_pack_set(rec, &item, 1);
  float q[KA_MAX_DOF];
  EXPECT_EQ(degree(q), -1);
}

TEST_P(ArmTransport, ControllerThatStopsReadingCostsTheSendDeadlineAtMost) {
  fc_.set_rule("get_joint_degree", Rule{{Action::stop_reading()}, 1});
  float q[KA_MAX_DOF];
  ka_set_timeout(50);
  EXPECT_EQ(degree(q), -2);
  // Requests pile up in the socket buffers until the send gives up within its deadline.
  ka_pack_item_t items[2] = {};
  items[0].type = 0;
  items[0].key = "command";
  items[0].value.string = "set_pad";
  std::string pad(200000, 'p');
  items[1].type = 0;
  items[1].key = "pad";
  items[1].value.string = pad.c_str();
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  int rc = 0;
  double longest = 0;
  for (int i = 0; i < 200 && rc == 0; ++i)
    longest = std::max(longest, elapsed_ms([&] { rc = common_json_pack_set(rec, items, 2); }));
  EXPECT_EQ(rc, -1);
  EXPECT_LT(longest, KA_SEND_TIMEOUT_MS + 1000.0);
  // Half a request may be on the wire: the connection is not used again.
  const double ms = elapsed_ms([&] { EXPECT_EQ(degree(q), -1); });
  EXPECT_LT(ms, 1000.0);  // not another send deadline
}

INSTANTIATE_TEST_SUITE_P(Modes, ArmTransport,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("SingleThread")
                                                  : std::string("ReceiveThread");
                         });

// Queue behaviour seen through the C interface (receive-thread mode).
class ArmQueue : public ArmTransport {};

TEST_P(ArmQueue, OldestMatchIsTakenFirst) {
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  fc_.push("{\"state\":\"k\",\"n\":1}\r\n{\"state\":\"k\",\"n\":2}\r\n");
  char buf[128] = {};
  ASSERT_GT(handle_revice_data(rec, "k", buf, sizeof buf, 500), 0);
  EXPECT_STREQ(buf, "{\"state\":\"k\",\"n\":1}");
  EXPECT_GT(handle_revice_data(rec, "k", buf, sizeof buf, 500), 0);
  EXPECT_STREQ(buf, "{\"state\":\"k\",\"n\":2}");
  EXPECT_EQ(get_str_from_fifo(rec->fifo_handle, "k", buf, sizeof buf), -1);
}

TEST_P(ArmQueue, LinesThatAreNotQueuedEvictNothing) {
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  std::string burst;
  for (int i = 0; i < KA_FIFO_SLOTS; ++i) burst += "{\"state\":\"k" + std::to_string(i) + "\"}\r\n";
  burst += "garbage\r\n{}\r\n{\"point\":[1,2]}\r\n{\"state\":\"conduct_project\"}\r\n[1]\r\n";
  fc_.push(burst);
  char buf[64];
  ASSERT_GT(handle_revice_data(rec, "k39", buf, sizeof buf, 500), 0);
  ASSERT_TRUE(settle(fc_, h_));  // the unqueued lines behind it have been read
  EXPECT_GT(get_str_from_fifo(rec->fifo_handle, "k0", buf, sizeof buf), 0);
  EXPECT_EQ(get_str_from_fifo(rec->fifo_handle, "conduct_project", buf, sizeof buf), -1);
}

TEST_P(ArmQueue, LongKeysAreCutAndOversizeCopiesAreBounded) {
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  const std::string key60(60, 'a');
  fc_.push("{\"state\":\"" + key60 + "\",\"v\":1}\r\n");
  char small[8];
  std::memset(small, 'Z', sizeof small);
  EXPECT_EQ(handle_revice_data(rec, key60.c_str(), small, sizeof small, 100), -1);
  const int n = handle_revice_data(rec, key60.substr(0, 49).c_str(), small, sizeof small, 500);
  EXPECT_GT(n, 8);
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST_P(ArmQueue, KeylessLineSetsTheDragSaveErrorAndLogs) {
  LogCapture::get().clear();
  fc_.push("{}\r\n");
  for (int i = 0; i < 2500 && !LogCapture::get().contains("Error: 'point' is not an array."); ++i)
    std::this_thread::sleep_for(Millis(2));
  EXPECT_TRUE(LogCapture::get().contains("Error: 'point' is not an array. {}"));
}

TEST_P(ArmQueue, EventAfterAReplyInOneReadReachesTheCallback) {
  static std::atomic<int> device{-99};
  ka_get_arm_event_call_back([](ka_event_data_t e) {
    if (e.event_type == 1) device = e.device;
  });
  const std::string event =
      "{\"state\":\"current_trajectory_state\",\"trajectory_state\":true,\"device\":2,\"trajectory_"
      "connect\":0}\r\n";
  // The reply, then half of the event; its rest follows in a later write.
  fc_.set_rule("get_joint_degree",
               Rule{{Action::split(std::string(kDegree) + "\r\n" + event,
                                   {std::strlen(kDegree) + 2 + 20}, Millis(30))},
                    1});
  expect_degree_ok();
  for (int i = 0; i < 2500 && device == -99; ++i) std::this_thread::sleep_for(Millis(2));
  EXPECT_EQ(device, 2);
}

INSTANTIATE_TEST_SUITE_P(ReceiveThread, ArmQueue, ::testing::Values(KA_DUAL_THREAD_MODE));

}  // namespace
