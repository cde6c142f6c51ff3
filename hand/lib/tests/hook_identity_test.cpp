// A wait is decided by its own registration, never by whoever holds its slot later: a hook that
// expired or was removed stays so when another registration takes the free slot and is
// answered, and a hook that was answered stays answered when its slot is armed again before the
// waiter looks. DeleteHook and DeleteListen remove only the registration they were given.
#include <cstring>
#include <ostream>
#include <string>

#include "bus_fixture.hpp"

namespace jx::test {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kMotor = 3;
const CanMsg kForeign = Msg(0x7F0, {0x11});
const CanMsg kOtherReply = Msg(0x7F1, {0x5B, 0x01, 0x42});  // answers the other registration

uint8_t OutcomeByte(const CanMsg& pattern) {
  return reinterpret_cast<const uint8_t*>(&pattern)[JX_PATTERN_OUTCOME_BYTE];
}

// Members are public: the table of takeovers below drives them.
class HookIdentity : public SimBus {
 public:
  void SetUp() override {
    SimBus::SetUp();
    self_ = this;
    other_ = Msg(0x7F1, {0x5B});
    helper_ = Msg(0x7F2, {0x5C});
  }
  void TearDown() override {
    DeleteHook(&bus_, &other_);
    DeleteHook(&bus_, &helper_);
    self_ = nullptr;
    SimBus::TearDown();
  }

  // The tick, standing still while `hold_` is set (so that a slow run, an emulator, cannot let
  // the time-out pass while the test is still setting the scene) or a reply is on its way.
  void RunTickHeld() {
    hold_ = true;
    tick_.Run(kPeriod, 20us, 1, UINT64_MAX, {}, [this] { return hold_.load() || ReplyOnItsWay(); });
  }

  void Feed(const CanMsg& m, int n = 1) {
    for (int i = 0; i < n; ++i) JxCanServoLibRcvMsg(&bus_, m);
  }

  // A hook callback (it runs on the receive path) that re-arms the lowest free slot with
  // other_, the registration that takes the command's slot.
  static void ArmOther(CanMsg, void*) {
    self_->rearm_slot_ = AddHook(&self_->bus_, &self_->other_, nullptr);
  }

  using SimBus::bus_;
  CanMsg other_{};
  CanMsg helper_{};
  int rearm_slot_ = -2;
  std::atomic<bool> hold_{false};

 private:
  static inline HookIdentity* self_ = nullptr;
};

// How the command's hook (armed in slot 0) ends, and how slot 0 is then taken over and the new
// registration answered, all before the command's wait looks at it.
struct Takeover {
  const char* name;
  uint8_t expected;  // the command's result
  void (*run)(HookIdentity& t, CanMsg& command_pattern);
};

const Takeover kTakeovers[] = {
    {"expired, then the host arms the free slot and it is answered", 251,
     [](HookIdentity& t, CanMsg&) {
       t.Feed(kForeign, 255);
       ASSERT_EQ(t.bus_.hooks[0].active, 0);
       ASSERT_EQ(AddHook(&t.bus_, &t.other_, nullptr), 0);
       t.Feed(kOtherReply);
       ASSERT_EQ(t.bus_.hooks[0].active, 0);
       ASSERT_EQ(t.bus_.hooks[0].ttl, 255);  // what the slot says now: nothing of the command's
     }},
    {"expired, then a callback on the receive path re-arms the free slot and it is answered", 251,
     [](HookIdentity& t, CanMsg&) {
       t.Feed(kForeign, 254);
       ASSERT_EQ(AddHook(&t.bus_, &t.helper_, HookIdentity::ArmOther), 1);
       t.Feed(kForeign);  // the command's 255th: expired; the helper has life left
       ASSERT_EQ(t.bus_.hooks[0].active, 0);
       t.Feed(Msg(0x7F2, {0x5C}));  // the helper's reply; its callback takes slot 0
       ASSERT_EQ(t.rearm_slot_, 0);
       t.Feed(kOtherReply);
       ASSERT_EQ(t.bus_.hooks[0].ttl, 255);
     }},
    {"removed by another thread, then the slot is armed again and answered", 250,
     [](HookIdentity& t, CanMsg& command_pattern) {
       ASSERT_EQ(DeleteHook(&t.bus_, &command_pattern), 0);
       ASSERT_EQ(AddHook(&t.bus_, &t.other_, nullptr), 0);
       t.Feed(kOtherReply);
     }},
};

void PrintTo(const Takeover& t, std::ostream* os) {
  *os << t.name;
}

class Reuse : public HookIdentity, public ::testing::WithParamInterface<Takeover> {};

// Through the frame functions: Transmit arms, the takeover happens, Receive decides.
TEST_P(Reuse, ReceiveKeepsItsOwnOutcome) {
  const Takeover& c = GetParam();
  RunTickHeld();
  hand_.SetSilent(kMotor, true);
  CanMsg request = Msg(kMotor, {0xA0});
  CanMsg pattern{};
  int16_t slot = -1;
  uint16_t start = 0;
  ASSERT_EQ(Transmit(&bus_, &request, &pattern, &slot, &start, 0xA0, 30), 0);
  ASSERT_EQ(slot, 0);
  c.run(*this, pattern);
  // The wait looks at the clock before the outcome, so a decided outcome is read with the tick
  // still held (an emulator may otherwise let the 30 ticks pass before the first look); only
  // the removed hook, which must end by its time-out, needs time to pass.
  if (c.expected == JX_RESULT_TIMEOUT) hold_ = false;
  EXPECT_EQ(Receive(&bus_, &pattern, slot, start, 30), c.expected);
  // Nothing was ever copied into the pattern: it holds what Transmit armed.
  EXPECT_EQ(pattern.id, 0x100u + kMotor);
  EXPECT_EQ(pattern.len, 0);
  EXPECT_EQ(pattern.data[1], 0);
  EXPECT_EQ(ArmedHooks(), 0);
}

// Through a synchronous command: the takeover runs inside the transmit function, before the
// hand sees the request; the hand's reply then finds no hook of the command's.
TEST_P(Reuse, CommandKeepsItsOwnOutcome) {
  const Takeover& c = GetParam();
  RunTickUnlessReplying(20us);
  before_send_ = [&](const CanMsg&) {
    // The command's pattern is the one in slot 0.
    CanMsg* command_pattern = std::atomic_ref<CanMsg*>(bus_.hooks[0].msg).load();
    c.run(*this, *command_pattern);
  };
  ServoInfo info;
  std::memset(info.data, 0x5C, sizeof info.data);
  EXPECT_EQ(JxFunc_GetServoInfo(&bus_, kMotor, &info, 30), c.expected);
  for (uint8_t b : info.data) ASSERT_EQ(b, 0x5C) << "no reply of the command's was decoded";
  before_send_ = nullptr;
  EXPECT_EQ(ArmedHooks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Slot, Reuse, ::testing::ValuesIn(kTakeovers),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The reply lands, and the slot it left is armed again before the waiter looks: the waiter
// reports its reply (it used to wait on the newcomer and time out).
TEST_F(HookIdentity, AnsweredHookStaysAnsweredWhenItsSlotIsArmedAgain) {
  RunTickHeld();
  CanMsg request = Msg(kMotor, {0xA0});
  CanMsg pattern{};
  int16_t slot = -1;
  uint16_t start = 0;
  ASSERT_EQ(Transmit(&bus_, &request, &pattern, &slot, &start, 0xA0, 30), 0);  // answered inline
  ASSERT_EQ(AddHook(&bus_, &other_, nullptr), 0);
  // Read with the tick held: the outcome is decided, and the clock is looked at first.
  EXPECT_EQ(Receive(&bus_, &pattern, slot, start, 30), 0);
  hold_ = false;
  const auto replies = hand_.Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(pattern.id, replies[0].id);
  EXPECT_EQ(pattern.len, replies[0].len);
  EXPECT_EQ(0, std::memcmp(pattern.data, replies[0].data, sizeof pattern.data));
  EXPECT_EQ(bus_.hooks[0].active, 1);  // the newcomer is untouched
  ASSERT_EQ(DeleteHook(&bus_, &other_), 0);

  // The same through a command, the slot re-armed on the receive path right after the reply.
  hand_.ClearJournal();
  bool rearmed = false;
  hand_.SetSink([&](const sim::Frame& f) {
    JxCanServoLibRcvMsg(&bus_, ToCan(f));
    if (!rearmed) rearmed = AddHook(&bus_, &other_, nullptr) == 0;
  });
  ServoInfo info{};
  EXPECT_EQ(JxFunc_GetServoInfo(&bus_, kMotor, &info, 30), 0);
  EXPECT_TRUE(rearmed);
  ASSERT_EQ(hand_.Replies().size(), 1u);
  EXPECT_EQ(0, std::memcmp(info.data, hand_.Replies()[0].data, 64));
  hand_.SetSink([this](const sim::Frame& f) { JxCanServoLibRcvMsg(&bus_, ToCan(f)); });
}

// The outcome byte of the pattern, as the header documents it.
TEST_F(HookIdentity, PatternCarriesItsOutcome) {
  CanMsg p = Msg(0x7F1, {0x5B});
  reinterpret_cast<uint8_t*>(&p)[JX_PATTERN_OUTCOME_BYTE] = 0xEE;
  ASSERT_EQ(AddHook(&bus_, &p, nullptr), 0);
  EXPECT_EQ(OutcomeByte(p), JX_HOOK_PENDING);
  Feed(kOtherReply);
  EXPECT_EQ(OutcomeByte(p), JX_HOOK_ANSWERED);
  EXPECT_EQ(p.data[2], 0x42);
  ASSERT_EQ(AddHook(&bus_, &p, nullptr), 0);
  EXPECT_EQ(OutcomeByte(p), JX_HOOK_PENDING);
  Feed(kForeign, 255);
  EXPECT_EQ(OutcomeByte(p), JX_HOOK_EXPIRED);
  ASSERT_EQ(AddHook(&bus_, &p, nullptr), 0);
  ASSERT_EQ(DeleteHook(&bus_, &p), 0);
  EXPECT_EQ(OutcomeByte(p), JX_HOOK_PENDING);  // removed: never answered
}

// A callback re-arms its slot from inside the delivery; a delete of the answered pattern, from
// the callback or afterwards, finds nothing and leaves the newcomer alone.
struct Rearm {
  static inline JxCanServoBus* bus = nullptr;
  static inline CanMsg* answered = nullptr;
  static inline CanMsg* newcomer = nullptr;
  static inline int slot = -2;
  static inline int delete_inside = -2;
  static void OnHook(CanMsg, void*) {
    slot = AddHook(bus, newcomer, nullptr);
    delete_inside = DeleteHook(bus, answered);
  }
  static void OnListen(CanMsg, void*) {
    EXPECT_EQ(DeleteListen(bus, answered), 0);
    slot = AddListen(bus, newcomer, nullptr);
    delete_inside = DeleteListen(bus, answered);
  }
};

TEST_F(HookIdentity, DeleteRemovesOnlyTheRegistrationItWasGiven) {
  Rearm::bus = &bus_;
  Rearm::answered = &helper_;
  Rearm::newcomer = &other_;
  Rearm::slot = Rearm::delete_inside = -2;
  ASSERT_EQ(AddHook(&bus_, &helper_, Rearm::OnHook), 0);
  Feed(Msg(0x7F2, {0x5C}));
  EXPECT_EQ(Rearm::slot, 0);
  EXPECT_EQ(Rearm::delete_inside, -1);
  EXPECT_EQ(DeleteHook(&bus_, &helper_), -1);
  EXPECT_EQ(bus_.hooks[0].active, 1);
  EXPECT_EQ(bus_.hooks[0].msg, &other_);
  EXPECT_EQ(DeleteHook(&bus_, &other_), 0);

  // Listeners: the callback removes its own registration and registers another in that slot.
  CanMsg listen_a = Msg(0x7F2, {0x5C});
  CanMsg listen_b = Msg(0x7F3, {0x5D});
  Rearm::answered = &listen_a;
  Rearm::newcomer = &listen_b;
  Rearm::slot = Rearm::delete_inside = -2;
  ASSERT_EQ(AddListen(&bus_, &listen_a, Rearm::OnListen), 0);
  Feed(Msg(0x7F2, {0x5C}));
  EXPECT_EQ(Rearm::slot, 0);
  EXPECT_EQ(Rearm::delete_inside, -1);
  EXPECT_EQ(DeleteListen(&bus_, &listen_a), -1);
  EXPECT_EQ(bus_.listens[0].active, 1);
  EXPECT_EQ(bus_.listens[0].msg, &listen_b);
  EXPECT_EQ(DeleteListen(&bus_, &listen_b), 0);
}

}  // namespace
}  // namespace jx::test
