// The simulated hand on its own: wire encoding, strict mode, faults, delivery and motion.
#include "jxsim/sim_hand.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace jx::sim {
namespace {

using namespace std::chrono_literals;

// Gathers replies under a mutex, because threaded and background delivery can call the sink while
// the test thread reads. The sink keeps a pointer to the collector, so deliveries must have ended
// before it goes away.
struct Collector {
  std::mutex mu;
  std::vector<Frame> got;
  ReplySink Sink() {
    return [this](const Frame& f) {
      std::lock_guard lk(mu);
      got.push_back(f);
    };
  }
  std::size_t Count() {
    std::lock_guard lk(mu);
    return got.size();
  }
};

TEST(SimSlot, DecodesTheWorkedVector) {
  // Slot A0 01 00 F8 FF 64 30 12: position 0x800, velocity 0xFFF (-1), current 0x064, force 0x123.
  const uint8_t slot[8] = {0xA0, 0x01, 0x00, 0xF8, 0xFF, 0x64, 0x30, 0x12};
  // The fields straddle bytes, low bits first: 00 and the low half of F8 give 0x800, the high half
  // F with FF gives 0xFFF, 64 and the low half of 30 give 0x064, and the 3 with 12 gives 0x123.
  const SlotFields f = DecodeSlot(slot);
  EXPECT_EQ(f.position, 0x800);
  EXPECT_EQ(f.velocity, -1);
  EXPECT_EQ(f.current, 0x064);
  EXPECT_EQ(f.force, 0x123);
  // Encoding the decoded fields must restore all eight bytes, which also shows that -1 is packed
  // back into 12 bits as 0xFFF.
  uint8_t back[8] = {};
  EncodeSlot(back, 0xA0, 0x01, f);
  EXPECT_EQ(0, std::memcmp(slot, back, 8));
}

TEST(SimHand, AnswersStatusQueryInlineFromHome) {
  SimHand hand;
  Collector c;
  hand.SetSink(c.Sink());
  ASSERT_TRUE(hand.Submit(Frame::Of(3, {0xA0})));
  ASSERT_EQ(c.Count(), 1u);
  const Frame& r = c.got[0];
  EXPECT_EQ(r.id, 0x103u);
  EXPECT_EQ(r.len, 8);
  EXPECT_EQ(r.data[0], 0xA0);
  EXPECT_EQ(DecodeSlot(r.data).position, kHomePosition);
  EXPECT_EQ(hand.ViolationReport(), "");
}

TEST(SimHand, StrictModeRecordsMalformedRequests) {
  SimHand hand;
  Collector c;
  hand.SetSink(c.Sink());
  hand.Submit(Frame::Of(1, {0xA0, 0x00}));                          // wrong length
  hand.Submit(Frame::Of(9, {0xA0}));                                // no such motor
  hand.Submit(Frame::Of(1, {0x55}));                                // unknown code
  // Bytes 00 10 are little-endian 0x1000, one more than a 12-bit position can hold.
  hand.Submit(Frame::Of(1, {0xAA, 0x00, 0x10, 0x64, 0x00, 0, 0}));  // position 4096
  EXPECT_EQ(hand.Violations().size(), 4u);
  // Malformed requests get no reply; the out-of-range position is still answered.
  EXPECT_EQ(c.Count(), 1u);
}

TEST(SimHand, FaultKnobsShapeTheReply) {
  SimHand hand;
  Collector c;
  hand.SetSink(c.Sink());
  // The two faults for motor 2 act on the same reply: its code goes from A0 to A1 and its length
  // is cut to 2.
  hand.AddFault({.kind = FaultKind::kWrongCode, .motor = 2, .count = 1});
  hand.AddFault({.kind = FaultKind::kShortLength, .motor = 2, .count = 1, .value = 2});
  hand.AddFault({.kind = FaultKind::kDuplicate, .motor = 3, .count = 1});
  hand.AddFault({.kind = FaultKind::kFailSubmit, .motor = 4, .count = 1});
  hand.Submit(Frame::Of(2, {0xA0}));
  hand.Submit(Frame::Of(2, {0xA0}));  // one-shot knobs are used up
  hand.Submit(Frame::Of(3, {0xA0}));
  EXPECT_FALSE(hand.Submit(Frame::Of(4, {0xA0})));
  EXPECT_TRUE(hand.Submit(Frame::Of(4, {0xA0})));
  // Two replies from motor 2, two equal ones from motor 3 and one from motor 4, whose first
  // request was rejected at Submit and so got no answer.
  ASSERT_EQ(c.Count(), 5u);
  EXPECT_EQ(c.got[0].data[0], 0xA1);
  EXPECT_EQ(c.got[0].len, 2);
  EXPECT_EQ(c.got[1].data[0], 0xA0);
  EXPECT_EQ(c.got[1].len, 8);
  EXPECT_EQ(c.got[2], c.got[3]);
  // Silence is a state, not a counted fault: the request is accepted without a violation but
  // brings no reply, so the count stays at 5.
  hand.SetSilent(5, true);
  hand.Submit(Frame::Of(5, {0xA0}));
  EXPECT_EQ(c.Count(), 5u);
  EXPECT_EQ(hand.ViolationReport(), "");
}

TEST(SimHand, FaultOnTheNthRequestAndBoundedJournal) {
  SimHand hand({.journal_limit = 4});
  Collector c;
  hand.SetSink(c.Sink());
  // No motor is named, so requests to different motors count together: two pass, the third fails,
  // and count 1 then uses the fault up.
  hand.AddFault({.kind = FaultKind::kFailSubmit, .count = 1, .after = 2});
  EXPECT_TRUE(hand.Submit(Frame::Of(1, {0xA0})));
  EXPECT_TRUE(hand.Submit(Frame::Of(2, {0xA0})));
  EXPECT_FALSE(hand.Submit(Frame::Of(3, {0xA0})));  // the third frame fails
  EXPECT_TRUE(hand.Submit(Frame::Of(4, {0xA0})));
  EXPECT_EQ(c.Count(), 3u);
  const auto journal = hand.Journal();
  ASSERT_EQ(journal.size(), 4u);  // the newest four of seven entries
  EXPECT_EQ(journal.back().frame.id, 0x104u);
  // Four requests and three replies are numbered 1 to 7, so a journal of four starts at entry 4.
  EXPECT_EQ(journal.front().seq, 4u);
}

TEST(SimHand, GatedRepliesWaitForRelease) {
  SimHand hand({.delivery = Delivery::kGated});
  Collector c;
  hand.SetSink(c.Sink());
  hand.Submit(Frame::Of(1, {0xA0}));
  hand.Submit(Frame::Of(2, {0xA0}));
  EXPECT_EQ(c.Count(), 0u);
  EXPECT_EQ(hand.Held(), 2u);
  // Release hands out the oldest held reply first, here motor 1's, and returns how many it
  // delivered.
  EXPECT_EQ(hand.Release(1), 1u);
  EXPECT_EQ(c.Count(), 1u);
  EXPECT_EQ(c.got[0].id, 0x101u);
  // Atomic, because the gate may be asked from another thread than the one that opens it.
  std::atomic<bool> open{false};
  hand.SetGate([&] { return open.load(); });
  // With the gate still closed, the second reply must stay held during this pause.
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(c.Count(), 1u);
  open = true;
  EXPECT_TRUE(hand.Drain(10s));
  EXPECT_EQ(c.Count(), 2u);
}

TEST(SimHand, ThreadedDeliveryAfterLatency) {
  SimHand hand({.delivery = Delivery::kThreaded, .latency = 2ms});
  Collector c;
  hand.SetSink(c.Sink());
  // Taken before Submit, so the measured span covers the whole latency. The 10 s given to Drain is
  // only an upper limit.
  const auto t0 = Clock::now();
  hand.Submit(Frame::Of(6, {0xA0}));
  ASSERT_TRUE(hand.Drain(10s));
  EXPECT_GE(Clock::now() - t0, 2ms);
  EXPECT_EQ(c.Count(), 1u);
}

TEST(SimHand, BackgroundTrafficFromEveryMotor) {
  SimHand hand;
  Collector c;
  hand.SetSink(c.Sink());
  hand.SetSilent(6, true);
  hand.SetBackground(200.0, 0xAA, 100.0);
  const auto end = Clock::now() + 10s;
  while (c.Count() < 20 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  // Traffic is stopped before the lock is taken; a sink call still under way would block while
  // this thread holds mu.
  hand.SetBackground(0);
  std::lock_guard lk(c.mu);
  ASSERT_GE(c.got.size(), 20u);
  for (const Frame& f : c.got) {
    // Motor 6 is silent, so motor frames may carry only 0x101 to 0x105; 0x7F0 is the one other ID
    // accepted.
    EXPECT_TRUE((f.id >= 0x101 && f.id <= 0x105 && f.data[0] == 0xAA) || f.id == 0x7F0);
  }
}

TEST(SimHand, MovesTowardTargetAtCommandedSpeed) {
  SimHand hand({.manual_time = true});
  Collector c;
  hand.SetSink(c.Sink());
  // Motor 1 to 3048 at 1000 counts/s: half way after 0.5 s, there after 1 s.
  hand.Submit(Frame::Of(1, {0xAA, 0xE8, 0x0B, 0xE8, 0x03, 0xF4, 0x01}));
  hand.Advance(500ms);
  // The start is 2048, so 500 ms at 1000 counts/s adds 500.
  EXPECT_EQ(hand.Motor(1).position, 2548);
  EXPECT_GT(DecodeSlot(hand.StatusReply(1, 0xA0).data).velocity, 0);
  // This makes 1.1 s in all, 0.1 s longer than the move needs: the position must stop at 3048
  // rather than run on to 3148, and the velocity must drop to 0.
  hand.Advance(600ms);
  EXPECT_EQ(hand.Motor(1).position, 3048);
  EXPECT_EQ(hand.Motor(1).velocity, 0);
  EXPECT_EQ(hand.Motor(2).position, kHomePosition);
  hand.SetInstantMoves(true);
  // Target bytes 00 01 are 0x0100. The motor is there at once, with no Advance in between.
  hand.Submit(Frame::Of(2, {0xA1, 0x00, 0x01, 0x10, 0x00}));
  EXPECT_EQ(hand.Motor(2).position, 0x100);
  EXPECT_EQ(hand.ViolationReport(), "");
}

}  // namespace
}  // namespace jx::sim
