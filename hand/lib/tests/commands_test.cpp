// The status query and the motion commands against the simulated hand: wire bytes, every
// result path of the transaction, time measurement and the frame functions.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bus_fixture.hpp"
#include "parsers.hpp"

namespace jx::test {
namespace {

using namespace std::chrono_literals;

using Call = std::function<uint8_t(JxCanServoBus*, ServoInfo*, uint16_t)>;

struct CommandRow {
  const char* name;
  uint8_t motor;
  Call call;
  std::vector<uint8_t> request;  // data bytes on the wire, code first
};

// The request bytes are the protocol's, written out by hand.
const std::vector<CommandRow>& CommandRows() {
  static const std::vector<CommandRow> rows = {
      {"GetServoInfo",
       3,
       [](JxCanServoBus* b, ServoInfo* i, uint16_t t) { return JxFunc_GetServoInfo(b, 3, i, t); },
       {0xA0}},
      {"ServoMove_Speed",
       1,
       [](JxCanServoBus* b, ServoInfo* i, uint16_t t) {
         return JxMotion_ServoMove_Speed(b, 1, 1000, 300, i, t);
       },
       {0xA1, 0xE8, 0x03, 0x2C, 0x01}},
      {"ServoMove_Pwm",
       5,
       [](JxCanServoBus* b, ServoInfo* i, uint16_t t) {
         return JxMotion_ServoMove_Pwm(b, 5, -1000, i, t);
       },
       {0xA6, 0x18, 0xFC}},
      {"CurrentMode",
       4,
       [](JxCanServoBus* b, ServoInfo* i, uint16_t t) {
         return JxMotion_CurrentMode(b, 4, -5, i, t);
       },
       {0xA9, 0xFB, 0xFF}},
      {"ServoMove_Mix",
       2,
       [](JxCanServoBus* b, ServoInfo* i, uint16_t t) {
         return JxMotion_ServoMove_Mix(b, 2, 2048, 100, 500, i, t);
       },
       {0xAA, 0x00, 0x08, 0x64, 0x00, 0xF4, 0x01}},
  };
  return rows;
}

constexpr uint8_t kCanary = 0x5C;

ServoInfo Canary() {
  ServoInfo info;
  std::memset(info.data, kCanary, sizeof info.data);
  return info;
}

bool Untouched(const ServoInfo& info) {
  for (uint8_t b : info.data) {
    if (b != kCanary) return false;
  }
  return true;
}

class Commands : public SimBus {};

TEST_F(Commands, SendExactRequestAndDecodeWholeReply) {
  // Bytes beyond the reply's len are copied too, and a refusing status byte is not judged.
  hand_.AddFault({.kind = sim::FaultKind::kGarbage});
  hand_.AddFault({.kind = sim::FaultKind::kRefuse});
  for (const CommandRow& row : CommandRows()) {
    SCOPED_TRACE(row.name);
    hand_.ClearJournal();
    ServoInfo info = Canary();
    ASSERT_EQ(row.call(&bus_, &info, 50), 0);
    const auto requests = hand_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, row.motor);
    ASSERT_EQ(requests[0].len, row.request.size());
    EXPECT_EQ(0, std::memcmp(requests[0].data, row.request.data(), row.request.size()));
    const auto replies = hand_.Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 0x100u + row.motor);
    EXPECT_EQ(replies[0].data[1], 0);
    EXPECT_EQ(0, std::memcmp(info.data, replies[0].data, 64));
    EXPECT_EQ(info.data[63], 0xEE);
    EXPECT_EQ(ArmedHooks(), 0);
  }
}

TEST_F(Commands, SilentMotorTimesOut) {
  tick_.Run(kPeriod, 20us);
  for (const CommandRow& row : CommandRows()) {
    SCOPED_TRACE(row.name);
    hand_.SetSilent(row.motor, true);
    ServoInfo info = Canary();
    EXPECT_EQ(row.call(&bus_, &info, 20), 250);
    EXPECT_TRUE(Untouched(info));
    EXPECT_EQ(ArmedHooks(), 0);
  }
}

TEST_F(Commands, FailedTransmitRemovesTheHook) {
  for (const CommandRow& row : CommandRows()) {
    SCOPED_TRACE(row.name);
    hand_.AddFault({.kind = sim::FaultKind::kFailSubmit, .count = 1});
    ServoInfo info = Canary();
    const int before = transmits_;
    EXPECT_EQ(row.call(&bus_, &info, 50), 254);
    EXPECT_EQ(transmits_, before + 1);
    EXPECT_TRUE(Untouched(info));
    EXPECT_EQ(ArmedHooks(), 0);  // the failed command's hook sat in slot 0
  }
}

TEST_F(Commands, FullHookTableSendsNothing) {
  CanMsg others[5] = {};
  for (auto& p : others) ASSERT_GE(AddHook(&bus_, &p, nullptr), 0);
  std::vector<HookItem> before(bus_.hooks, bus_.hooks + bus_.hook_count);
  for (const CommandRow& row : CommandRows()) {
    SCOPED_TRACE(row.name);
    ServoInfo info = Canary();
    EXPECT_EQ(row.call(&bus_, &info, 50), 255);
    EXPECT_TRUE(Untouched(info));
  }
  EXPECT_EQ(transmits_, 0);
  EXPECT_EQ(0, std::memcmp(before.data(), bus_.hooks, sizeof(HookItem) * bus_.hook_count));
}

TEST_F(Commands, HookExpiresAfter255ForeignFrames) {
  for (int foreign : {255, 254}) {
    for (const CommandRow& row : CommandRows()) {
      SCOPED_TRACE(std::string(row.name) + " after " + std::to_string(foreign));
      before_send_ = [&](const CanMsg&) {
        for (int i = 0; i < foreign; ++i) JxCanServoLibRcvMsg(&bus_, Msg(0x7F0, {0x11}));
      };
      ServoInfo info = Canary();
      const uint8_t result = row.call(&bus_, &info, 50);
      if (foreign == 255) {
        EXPECT_EQ(result, 251);
        EXPECT_TRUE(Untouched(info));
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(info.data[0], row.request[0]);
      }
      EXPECT_EQ(ArmedHooks(), 0);
    }
  }
}

TEST_F(Commands, TimeoutZeroOnlySends) {
  // The reply is not waited for; it goes to a listener instead.
  for (const CommandRow& row : CommandRows()) {
    SCOPED_TRACE(row.name);
    CanMsg listen_pattern{};
    listen_pattern.id = 0x100u + row.motor;
    listen_pattern.data[0] = row.request[0];
    ASSERT_EQ(AddListen(&bus_, &listen_pattern, nullptr), 0);
    int armed = -1;
    before_send_ = [&](const CanMsg&) { armed = ArmedHooks(); };
    hand_.ClearJournal();
    ServoInfo info = Canary();
    EXPECT_EQ(row.call(&bus_, &info, 0), 0);
    EXPECT_EQ(armed, 0);
    EXPECT_EQ(hand_.Requests().size(), 1u);
    EXPECT_TRUE(Untouched(info));
    EXPECT_EQ(bus_.listens[0].servo_data[0], row.request[0]);
    ASSERT_EQ(DeleteListen(&bus_, &listen_pattern), 0);
  }
}

TEST_F(Commands, NullOrUnboundBusGives255) {
  ServoInfo info = Canary();
  for (const CommandRow& row : CommandRows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(nullptr, &info, 0), 255);
    EXPECT_EQ(row.call(nullptr, &info, 50), 255);
    JxCanServoBus unbound{};
    EXPECT_EQ(row.call(&unbound, &info, 50), 255);
    JxCanServoBus no_period = bus_;  // filled in by hand, bypassing the set-up's check
    no_period.tick_period = 0;
    EXPECT_EQ(row.call(&no_period, &info, 50), 255);
  }
  EXPECT_EQ(transmits_, 0);
}

TEST_F(Commands, StatusReadShowsJointsOnTheirWay) {
  sim::SimHand slow({.manual_time = true});
  slow.SetSink([this](const sim::Frame& f) { JxCanServoLibRcvMsg(&bus_, ToCan(f)); });
  before_send_ = [&](const CanMsg& m) { slow.Submit(ToFrame(m)); };
  hand_.SetSilent(1, true);  // only `slow` answers motor 1
  ServoInfo info{};
  ASSERT_EQ(JxMotion_ServoMove_Mix(&bus_, 1, 3048, 1000, 500, &info, 50), 0);
  slow.Advance(250ms);
  ASSERT_EQ(JxFunc_GetServoInfo(&bus_, 1, &info, 50), 0);
  ServoStatusSlot slot;
  std::memcpy(slot.bytes, info.data, 8);
  EXPECT_EQ(JxSlot_Position(&slot), 2298);
  EXPECT_GT(JxSlot_Velocity(&slot), 0);
  slow.Advance(1s);
  ASSERT_EQ(JxFunc_GetServoInfo(&bus_, 1, &info, 50), 0);
  std::memcpy(slot.bytes, info.data, 8);
  EXPECT_EQ(JxSlot_Position(&slot), 3048);
  EXPECT_EQ(slow.ViolationReport(), "");
  before_send_ = nullptr;
}

TEST_F(Commands, RepliesOnAnotherThreadAndUnderStatusTraffic) {
  // Replies come from the hand's thread while every motor streams status at 200 Hz into the
  // console's twelve listeners. Time stands still while a reply is on its way, so a starved
  // delivery thread cannot turn into a time-out.
  RunTickUnlessReplying(50us);
  CanMsg listen[12] = {};
  for (int i = 0; i < 12; ++i) {
    listen[i].id = 0x101u + i / 2;
    listen[i].data[0] = i % 2 ? 0xAA : 0xA0;
    ASSERT_EQ(AddListen(&bus_, &listen[i], nullptr), i);
  }
  hand_.SetDelivery(sim::Delivery::kThreaded, 300us);
  hand_.SetBackground(200.0, 0xAA);
  for (int round = 0; round < 20; ++round) {
    for (const CommandRow& row : CommandRows()) {
      ServoInfo info = Canary();
      ASSERT_EQ(row.call(&bus_, &info, 5000), 0) << row.name;
      EXPECT_EQ(info.data[0], row.request[0]);
    }
  }
  hand_.SetBackground(0);
  ASSERT_TRUE(hand_.Drain(10s));
  EXPECT_EQ(std::atomic_ref<uint8_t>(bus_.listens[1].servo_data[0]).load(), 0xAA);
}

// --- time measurement --------------------------------------------------------------------

// Period 1000, start 990, time-out 20: what the counter reads in the first pass decides.
TEST_F(Commands, FirstPassMeasuresModuloThePeriod) {
  struct Case {
    uint16_t now;
    bool reply_inline;
    uint8_t expected;
  };
  const Case cases[] = {
      {10, false, 250}, {500, false, 250}, {989, false, 250},
      {995, false, 0},  {5, false, 0},     {10, true, 250},  // a reply seen too late is late
  };
  hand_.SetDelivery(sim::Delivery::kGated);
  for (const Case& c : cases) {
    SCOPED_TRACE("now " + std::to_string(c.now));
    tick_.Set(990);
    before_send_ = [&](const CanMsg&) { tick_.Set(c.now); };
    std::thread releaser;
    if (c.expected == 0) {
      // The wait must still be running: hand the reply over once the request has been sent
      // (the hand holds its reply) and a little later, never before, or nothing is released
      // and the frozen tick keeps the wait running for ever.
      releaser = std::thread([&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (hand_.Held() == 0 && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(100us);
        }
        std::this_thread::sleep_for(2ms);
        hand_.Release();
      });
    } else if (c.reply_inline) {
      before_send_ = [&](const CanMsg& m) {
        tick_.Set(c.now);
        JxCanServoLibRcvMsg(&bus_, ToCan(hand_.StatusReply(static_cast<uint8_t>(m.id), 0xA0)));
      };
    }
    ServoInfo info = Canary();
    EXPECT_EQ(JxFunc_GetServoInfo(&bus_, 2, &info, 20), c.expected);
    if (releaser.joinable()) releaser.join();
    hand_.Release();  // whatever a timed-out case left held goes to the listeners
    EXPECT_EQ(ArmedHooks(), 0);
  }
  before_send_ = nullptr;
}

// Waits at and above the tick period end by time-out, after at least that many ticks.
TEST_F(Commands, LongWaitsEndByTimeout) {
  struct Case {
    uint16_t timeout;
    uint16_t step;
  };
  for (const Case c : {Case{1000, 1}, Case{2000, 1}, Case{65535, 7}}) {
    SCOPED_TRACE("time-out " + std::to_string(c.timeout));
    hand_.SetSilent(4, true);
    // Should the wait never end, the tick thread answers it after fifty time-outs' worth of
    // ticks, and the result then shows the fault instead of a hung test. (A waiter that is not
    // scheduled for a whole period misses that period, so the margin is wide: on a loaded
    // machine a correct wait may take several times its ticks.)
    tick_.Run(kPeriod, 5us, c.step, 50ull * c.timeout / c.step, [this] {
      JxCanServoLibRcvMsg(&bus_, Msg(0x104, {0xA0, 0x01}));
    });
    const uint64_t steps_before = tick_.Steps();
    ServoInfo info = Canary();
    EXPECT_EQ(JxFunc_GetServoInfo(&bus_, 4, &info, c.timeout), 250);
    tick_.Stop();  // joined: the last step the wait saw has been counted
    EXPECT_GE((tick_.Steps() - steps_before) * c.step, c.timeout);
    EXPECT_TRUE(Untouched(info));
  }
}

// --- frame functions ---------------------------------------------------------------------

TEST_F(Commands, FrameFunctionsRunTheTransactionInSteps) {
  CanMsg request = Msg(6, {0xA0});
  CanMsg pattern{};
  int16_t slot = -1;
  uint16_t start = 0xFFFF;
  tick_.Set(123);
  ASSERT_EQ(Transmit(&bus_, &request, &pattern, &slot, &start, 0xA0, 50), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(start, 123);
  EXPECT_EQ(pattern.id, 0x106u);
  EXPECT_EQ(Receive(&bus_, &pattern, slot, start, 50), 0);
  EXPECT_EQ(pattern.data[0], 0xA0);
  EXPECT_EQ(pattern.len, 8);

  // TransmitNone arms the same hook and sends nothing.
  hand_.ClearJournal();
  CanMsg next{};
  slot = -1;
  ASSERT_EQ(TransmitNone(&bus_, &request, &next, &slot, &start, 0xA0, 50), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_TRUE(hand_.Requests().empty());
  JxCanServoLibRcvMsg(&bus_, ToCan(hand_.StatusReply(6, 0xA0)));
  EXPECT_EQ(Receive(&bus_, &next, slot, start, 50), 0);

  // The ID-change code arms the wildcard: a reply from any identifier completes it.
  CanMsg set_id{};
  slot = -1;
  ASSERT_EQ(TransmitNone(&bus_, &request, &set_id, &slot, &start, 0xE9, 50), 0);
  EXPECT_EQ(set_id.id, 0x100u);
  JxCanServoLibRcvMsg(&bus_, Msg(0x10A, {0xE9, 0x01}));
  EXPECT_EQ(Receive(&bus_, &set_id, slot, start, 50), 0);
  EXPECT_EQ(set_id.id, 0x10Au);

  // Time-out 0: nothing armed; Receive then gives 0 at once.
  slot = -1;
  EXPECT_EQ(TransmitNone(&bus_, nullptr, nullptr, nullptr, nullptr, 0xA0, 0), 0);
  EXPECT_EQ(Transmit(&bus_, &request, nullptr, nullptr, nullptr, 0xA0, 0), 0);
  EXPECT_EQ(Receive(&bus_, &pattern, -1, 0, 50), 0);
  EXPECT_EQ(Receive(&bus_, nullptr, 3, 0, 0), 0);
  EXPECT_EQ(ArmedHooks(), 0);
}

TEST_F(Commands, FrameFunctionsRefuseBadArguments) {
  CanMsg request = Msg(1, {0xA0});
  CanMsg pattern{};
  int16_t slot = -1;
  uint16_t start = 0;
  for (auto arm : {Transmit, TransmitNone}) {
    EXPECT_EQ(arm(nullptr, &request, &pattern, &slot, &start, 0xA0, 50), 255);
    EXPECT_EQ(arm(&bus_, nullptr, &pattern, &slot, &start, 0xA0, 50), 255);
    EXPECT_EQ(arm(&bus_, &request, nullptr, &slot, &start, 0xA0, 50), 255);
    EXPECT_EQ(arm(&bus_, &request, &pattern, nullptr, &start, 0xA0, 50), 255);
    EXPECT_EQ(arm(&bus_, &request, &pattern, &slot, nullptr, 0xA0, 50), 255);
  }
  EXPECT_EQ(Receive(nullptr, &pattern, 0, 0, 50), 255);
  EXPECT_EQ(Receive(&bus_, nullptr, 0, 0, 50), 255);
  EXPECT_EQ(Receive(&bus_, &pattern, 5, 0, 50), 255);  // hook_count is 5
  EXPECT_EQ(Receive(&bus_, &pattern, -2, 0, 50), 255);
  EXPECT_EQ(transmits_, 0);
  EXPECT_EQ(ArmedHooks(), 0);
}

// A pattern is never written once its wait has given up, however late the reply comes.
TEST_F(Commands, NothingWritesIntoAPatternAfterTimeout) {
  CanMsg request = Msg(2, {0xA0});
  CanMsg pattern{};
  int16_t slot = -1;
  uint16_t start = 0;
  hand_.SetDelivery(sim::Delivery::kGated);
  tick_.Set(0);
  before_send_ = [&](const CanMsg&) { tick_.Set(30); };
  ASSERT_EQ(Transmit(&bus_, &request, &pattern, &slot, &start, 0xA0, 20), 0);
  EXPECT_EQ(Receive(&bus_, &pattern, slot, start, 20), 250);
  std::memset(&pattern, 0xC3, sizeof pattern);
  EXPECT_EQ(hand_.Release(), 1u);
  for (int i = 0; i < 10; ++i) JxCanServoLibRcvMsg(&bus_, Msg(0x102, {0xA0, 0x01}));
  const CanMsg untouched = [] {
    CanMsg m;
    std::memset(&m, 0xC3, sizeof m);
    return m;
  }();
  EXPECT_EQ(0, std::memcmp(&pattern, &untouched, sizeof pattern));
  before_send_ = nullptr;
}

// --- reply parsers -----------------------------------------------------------------------

TEST(ReplyParsers, CheckTheCodeAndStoreTheIdentifierFirst) {
  using Parser = uint8_t (*)(CanMsg, uint16_t*, ServoInfo*);
  struct Row {
    Parser parse;
    uint8_t code;
  };
  const Row rows[] = {{AsynParse_JxFunc_GetServoInfo, 0xA0},
                      {AsynParse_JxMotion_ServoMove_Speed, 0xA1},
                      {AsynParse_JxMotion_ServoMove_Pwm, 0xA6},
                      {AsynParse_JxMotion_CurrentMode, 0xA9},
                      {AsynParse_JxMotion_ServoMove_Mix, 0xAA}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    CanMsg m = Msg(0x12345, {row.code, 0x00, 0x00, 0xF8, 0xFF, 0x64, 0x30, 0x12});
    m.data[63] = 0x77;
    uint16_t reply_id = 0;
    ServoInfo info = Canary();
    EXPECT_EQ(row.parse(m, &reply_id, &info), 0);
    EXPECT_EQ(reply_id, 0x2345);
    EXPECT_EQ(0, std::memcmp(info.data, m.data, 64));
    // Another command's reply (0xA1 for Mix, the next code for the rest).
    m.data[0] = row.code == 0xAA ? 0xA1 : static_cast<uint8_t>(row.code + 1);
    m.id = 0x105;
    info = Canary();
    EXPECT_EQ(row.parse(m, &reply_id, &info), 253);
    EXPECT_EQ(reply_id, 0x105);
    EXPECT_TRUE(Untouched(info));
  }
}

TEST(ReplyParsers, StatusOnlyParserJudgesTheStatusByte) {
  uint16_t reply_id = 0;
  EXPECT_EQ(detail::ParseServoCmd(Msg(0x103, {0xA3, 0x00}), 0xA3, &reply_id), 251);
  EXPECT_EQ(detail::ParseServoCmd(Msg(0x103, {0xA3, 0x01}), 0xA3, &reply_id), 0);
  EXPECT_EQ(detail::ParseServoCmd(Msg(0x104, {0xA5, 0x01}), 0xA3, &reply_id), 253);
  EXPECT_EQ(reply_id, 0x104);
}

TEST(StatusSlot, DecodesTheFourFields) {
  // A0 01 00 F8 FF 64 30 12: position 0x800, velocity 0xFFF, current 0x064, force 0x123.
  const ServoStatusSlot slot{{0xA0, 0x01, 0x00, 0xF8, 0xFF, 0x64, 0x30, 0x12}};
  EXPECT_EQ(JxSlot_Position(&slot), 0x800);
  EXPECT_EQ(JxSlot_Velocity(&slot), 0xFFF);
  EXPECT_EQ(JxSlot_Current(&slot), 0x064);
  EXPECT_EQ(JxSlot_Force(&slot), 0x123);
}

}  // namespace
}  // namespace jx::test
