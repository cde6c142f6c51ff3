// The simulated controller's parameter, maintenance and touch answers on their own: reply
// shapes, refusal shapes per command, multi-frame answers and the request lengths strict mode
// accepts.
#include <gtest/gtest.h>

#include <vector>

#include "jxsim/sim_hand.hpp"

namespace jx::sim {
namespace {

std::vector<uint8_t> Bytes(const Frame& f) {
  return std::vector<uint8_t>(f.data, f.data + f.len);
}

class Device : public ::testing::Test {
 protected:
  void SetUp() override {
    hand_.SetSink([this](const Frame& f) { got_.push_back(f); });
  }
  // Clears got_ first, so the result holds the replies to this request alone. Nothing waits here:
  // the replies must arrive through the sink before Submit returns.
  std::vector<Frame> Ask(uint8_t motor, std::initializer_list<uint8_t> bytes) {
    got_.clear();
    hand_.Submit(Frame::Of(motor, bytes));
    return got_;
  }
  SimHand hand_;
  std::vector<Frame> got_;
};

TEST_F(Device, RefusalShapesPerCommand) {
  // No motor, code or count is named, so this one fault has to hold for the whole table below.
  hand_.AddFault({.kind = FaultKind::kRefuse});
  struct Case {
    std::initializer_list<uint8_t> request;
    std::vector<uint8_t> reply;
  };
  const Case cases[] = {
      {{0xA3, 0x10}, {0xA3, 0x00}},
      {{0xE8, 1, 2, 3, 4, 5, 6, 7}, {0xE8, 0x00, 0x00}},     // both status bytes
      {{0xE3}, {0xE3, 0x01}},                                // zero-check command
      {{0xB2, 0x02}, {0xB2, 0x03, 0x00, 0x00, 0x80, 0x3F}},  // another index
      // The generic refusal shapes the reply only: the motor has taken its new ID (so last).
      {{0xE9, 0x04, 1, 0, 0, 0}, {0xE9, 0x00, 0x00, 0x00, 0x00, 0x00}},  // the 6-byte form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(*c.request.begin()));
    const auto replies = Ask(2, c.request);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Bytes(replies[0]), c.reply);
  }
  EXPECT_EQ(hand_.ViolationReport(), "");
}

TEST_F(Device, VersionComesInChunksThatTheBusCarries) {
  DeviceState d;
  d.version = "0123456789abc";
  // 13 characters in chunks of 6 split as 6 + 6 + 1, hence three frames. The byte after the code
  // is the chunk index, with 0x80 added on the last one: index 2 gives 0x82.
  d.version_chunk = 6;
  hand_.SetDevice(1, d);
  const auto replies = Ask(1, {0xF0});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(Bytes(replies[0]), (std::vector<uint8_t>{0xF0, 0x00, '0', '1', '2', '3', '4', '5'}));
  EXPECT_EQ(Bytes(replies[2]), (std::vector<uint8_t>{0xF0, 0x82, 'c'}));
}

TEST_F(Device, UpgradeAnswersFollowTheScriptPerRequest) {
  DeviceState d;
  // Each inner list scripts one request and each number in it one reply frame, carried in data[1]:
  // the first request gets one frame, the second gets three.
  d.upgrade_answers = {{0}, {3, 2, 5}};
  hand_.SetDevice(4, d);
  EXPECT_EQ(Ask(4, {0xF1, 0, 0, 0, 0, 0, 0}).size(), 1u);
  const auto second = Ask(4, {0xF1, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].data[1], 3);
  EXPECT_EQ(second[2].data[1], 5);
  EXPECT_EQ(Ask(4, {0xF1, 0, 0, 0, 0, 0, 0}).size(), 3u) << "the last entry repeats";
}

TEST_F(Device, IdChangeMovesTheMotor) {
  // Motor 1 takes ID 7 and the value 0x2A, which is 42. The reply already carries the new ID,
  // 0x100 + 7.
  ASSERT_EQ(Bytes(Ask(1, {0xE9, 0x07, 0x2A, 0, 0, 0}).at(0)), (std::vector<uint8_t>{0xE9, 0x01}));
  EXPECT_EQ(got_[0].id, 0x107u);
  // Device() still finds the motor under its original number, while on the bus only ID 7 answers.
  EXPECT_EQ(hand_.Device(1).id_value, 42u);
  EXPECT_EQ(Ask(7, {0xA2}).size(), 1u);
  EXPECT_TRUE(Ask(1, {0xA2}).empty());
}

TEST_F(Device, StrictModeKnowsTheVariableLengths) {
  // Two lengths are accepted per command, counting the code byte: 2 or 6 for E0, 5 or 6 for EA, 4
  // or 7 for F2.
  Ask(1, {0xE0, 0x08});
  Ask(1, {0xE0, 0, 1, 0, 0, 0x08});
  Ask(1, {0xEA, 1, 2, 3, 4});
  Ask(1, {0xEA, 1, 2, 3, 4, 5});
  Ask(1, {0xF2, 0, 0, 0});
  Ask(1, {0xF2, 0, 0, 0, 1, 2, 3});
  EXPECT_EQ(hand_.ViolationReport(), "");
  // An E0 of 4 bytes and an F2 of 3 fit neither length, so each adds one violation.
  Ask(1, {0xE0, 0, 1, 0});
  Ask(1, {0xF2, 0, 0});
  EXPECT_EQ(hand_.Violations().size(), 2u);
}

TEST(DeviceReset, SilencesTheMotorForAWhile) {
  // With manual time the clock moves only through Advance, so the 50 ms limit can be tested
  // exactly: the request at 49 ms is swallowed and the one at 50 ms is answered.
  SimHand hand(Options{.manual_time = true});
  int replies = 0;
  hand.SetSink([&](const Frame&) { ++replies; });
  DeviceState d;
  d.reset_silence = std::chrono::milliseconds(50);
  hand.SetDevice(3, d);
  hand.Submit(Frame::Of(3, {0xEB}));
  // The reset command itself is still acknowledged; the silence starts after that reply.
  EXPECT_EQ(replies, 1);
  hand.Advance(std::chrono::milliseconds(49));
  hand.Submit(Frame::Of(3, {0xA2}));
  EXPECT_EQ(replies, 1);
  hand.Advance(std::chrono::milliseconds(1));
  hand.Submit(Frame::Of(3, {0xA2}));
  EXPECT_EQ(replies, 2);
}

}  // namespace
}  // namespace jx::sim
