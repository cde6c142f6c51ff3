// The multi-frame and multi-part commands as scenarios against the simulated hand: the version
// read (chunks placed by index and length, hostile chunks, too many chunks, silence between
// chunks), the upgrade start (repeats, progress replies, their bounds) and the six-part serial
// number and touch value commands (order, refusal and silence mid-sequence, time-out 0).
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.hpp"

namespace jx::test {
namespace {

using namespace std::chrono_literals;

// Ticks of at least 20 µs, counted only while no reply is on its way (the gate and the receive
// side are threads, which a loaded or emulated machine may starve): kSilence is how long a
// silence lasts, never a race against a reply that is coming; kWait is reached only on failure.
constexpr uint16_t kWait = 60000;
constexpr uint16_t kSilence = 500;
constexpr uint8_t kGuard = 0xCC;

sim::Frame Chunk(uint8_t index_byte, const std::string& bytes) {
  sim::Frame f = Reply({0xF0, index_byte});
  std::memcpy(f.data + 2, bytes.data(), bytes.size());
  f.len = static_cast<uint8_t>(2 + bytes.size());
  return f;
}

// The console's version buffer: 32 zeroed bytes, then a guard that must survive.
struct TextBuffer {
  std::array<uint8_t, 64> bytes{};
  TextBuffer() { std::memset(bytes.data() + 32, kGuard, 32); }
  uint8_t* data() { return bytes.data(); }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(bytes.data())); }
  bool GuardIntact() const {
    for (std::size_t i = 32; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
};

class MultiFrame : public DeviceBus {
 protected:
  void SetUp() override {
    DeviceBus::SetUp();
    Gated();
    RunTickUnlessReplying(20us);
  }

  std::size_t RequestCount() { return hand_.Requests().size(); }
};

// --- version ------------------------------------------------------------------------------

TEST_F(MultiFrame, VersionInOneFrame) {
  hand_.ScriptReplies(3, 0xF0, {Reply({0xF0, 0x80, 0x41, 0x42, 0x43})});
  TextBuffer text;
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 3, text.data(), kWait), 0);
  EXPECT_EQ(text.Text(), "ABC");
  EXPECT_TRUE(text.GuardIntact());
  EXPECT_EQ(RequestCount(), 1u);
}

TEST_F(MultiFrame, VersionChunksLandByIndex) {
  sim::DeviceState d;
  d.version = "ABCDEFGHIJKLMNOPQR";
  d.version_chunk = 6;  // three chunks, as on classic CAN
  hand_.SetDevice(2, d);
  TextBuffer text;
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 2, text.data(), kWait), 0);
  EXPECT_EQ(text.Text(), "ABCDEFGHIJKLMNOPQR");
  const auto replies = hand_.Replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].data[1], 0x00);
  EXPECT_EQ(replies[1].data[1], 0x01);
  EXPECT_EQ(replies[2].data[1], 0x82);
  EXPECT_EQ(RequestCount(), 1u) << "later chunks are awaited without a new request";
}

TEST_F(MultiFrame, DefaultVersionOverClassicAndFdChunks) {
  for (uint8_t chunk : {6, 0}) {
    SCOPED_TRACE(chunk);
    ResetHand();
    Gated();
    sim::DeviceState d;
    d.version_chunk = chunk;
    hand_.SetDevice(5, d);
    TextBuffer text;
    EXPECT_EQ(JxFunc_GetVersion(&bus_, 5, text.data(), kWait), 0);
    EXPECT_EQ(text.Text(), sim::DeviceState{}.version);
  }
}

// Chunks that come back to back, or all in one burst, are each taken: the hook that gathers
// them stays armed between chunks, so none passes by and a 0 means the whole text arrived.
// Threaded deliveries run a few rounds, as each round is a race of the two threads.
struct Arrival {
  const char* name;
  sim::Delivery delivery;
  std::chrono::microseconds gap;
  int rounds;
};
const Arrival kArrivals[] = {
    {"one burst inside the send", sim::Delivery::kInline, 0us, 1},
    {"back to back, the hand's own gap", sim::Delivery::kThreaded, sim::DeviceState{}.follow_gap,
     5},
    {"back to back, no gap", sim::Delivery::kThreaded, 0us, 5},
};

TEST_F(MultiFrame, ChunksArrivingTogetherAreAllTaken) {
  const std::string version = sim::DeviceState{}.version;  // "JXH-M6 FW 3.2.1 (2025-03-18)"
  for (const Arrival& a : kArrivals) {
    for (uint8_t chunk : {6, 3}) {  // five chunks as on classic CAN, ten (the most stored)
      SCOPED_TRACE(std::string(a.name) + ", chunks of " + std::to_string(chunk));
      for (int round = 0; round < a.rounds; ++round) {
        ResetHand();
        hand_.SetDelivery(a.delivery, 50us);
        sim::DeviceState d;
        d.version_chunk = chunk;
        d.follow_gap = a.gap;
        hand_.SetDevice(5, d);
        TextBuffer text;
        EXPECT_EQ(JxFunc_GetVersion(&bus_, 5, text.data(), kWait), 0);
        EXPECT_EQ(text.Text(), version);
        EXPECT_EQ(hand_.Replies().size(), (version.size() + chunk - 1) / chunk);
        EXPECT_EQ(RequestCount(), 1u);
        EXPECT_EQ(ArmedHooks(), 0);
      }
    }
  }
}

// A chunk lost on the way leaves the text incomplete: the call fails, never gives 0.
TEST_F(MultiFrame, AnAnswerWithoutItsLastChunkFails) {
  hand_.SetDelivery(sim::Delivery::kInline);
  hand_.ScriptReplies(2, 0xF0, {Chunk(0x00, "JXH-M6"), Chunk(0x01, " FW 3.")});
  TextBuffer text;
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 2, text.data(), kSilence), 250);
  EXPECT_EQ(text.Text(), "JXH-M6 FW 3.");
  EXPECT_EQ(ArmedHooks(), 0);
}

// Frames after the answer's last chunk are not the command's: they go on to the listeners.
TEST_F(MultiFrame, FramesAfterTheLastChunkAreLeftToTheListeners) {
  hand_.SetDelivery(sim::Delivery::kInline);
  CanMsg listened{};
  listened.id = JX_REPLY_ID_BASE + 2;
  listened.data[0] = 0xF0;
  ASSERT_GE(AddListen(&bus_, &listened, nullptr), 0);
  hand_.ScriptReplies(2, 0xF0, {Chunk(0x00, "ab"), Chunk(0x81, "cd"), Chunk(0x05, "zz")});
  TextBuffer text;
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 2, text.data(), kWait), 0);
  EXPECT_EQ(text.Text(), "abcd");
  EXPECT_EQ(listened.data[1], 0x05);
  EXPECT_EQ(listened.data[2], 'z');
  EXPECT_EQ(DeleteListen(&bus_, &listened), 0);
}

// The last chunk follows the furthest byte written, whatever its own index says.
TEST_F(MultiFrame, LastChunkFollowsTheFurthestByte) {
  hand_.ScriptReplies(1, 0xF0, {Chunk(0x00, "abcdef"), Chunk(0x85, "xyz")});
  TextBuffer text;
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 1, text.data(), kWait), 0);
  EXPECT_EQ(text.Text(), "abcdefxyz");
}

// Kept as the device interface has it: the eleventh reply ends the read with success, stored
// or not, last chunk or not.
TEST_F(MultiFrame, EleventhReplyEndsTheReadWithSuccess) {
  for (bool last_on_eleventh : {false, true}) {
    SCOPED_TRACE(last_on_eleventh);
    ResetHand();
    Gated();
    std::vector<sim::Frame> chunks;
    for (uint8_t k = 0; k < 12; ++k) {
      const bool last = last_on_eleventh && k == 10;
      chunks.push_back(Chunk(static_cast<uint8_t>(k | (last ? 0x80 : 0)),
                             std::string{char('a' + k), char('A' + k)}));
    }
    hand_.ScriptReplies(4, 0xF0, chunks);
    TextBuffer text;
    EXPECT_EQ(JxFunc_GetVersion(&bus_, 4, text.data(), kWait), 0);
    EXPECT_EQ(text.Text(), "aAbBcCdDeEfFgGhHiIjJ") << "ten chunks stored, the eleventh not";
    EXPECT_EQ(hand_.Held(), 1u) << "exactly eleven replies consumed";
  }
}

// Whatever index and length a device claims, nothing lands beyond byte 30: a zeroed 32-byte
// buffer keeps its terminator.
TEST_F(MultiFrame, HostileChunksStayWithinTheCap) {
  sim::Frame claims_255 = Chunk(0x80, std::string(62, 'C'));
  claims_255.len = 255;
  struct Case {
    const char* name;
    std::vector<sim::Frame> frames;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {"index 127, 62 bytes", {Chunk(0x7F, std::string(62, 'A')), Chunk(0x80, "Z")}, 0, ""},
      {"one chunk longer than the cap",
       {Chunk(0x00, std::string(62, 'A')), Chunk(0x81, "B")},
       0,
       std::string(31, 'A')},
      {"len 255 claimed", {claims_255}, 0, std::string(31, 'C')},
      {"len 1: no chunk", {Reply({0xF0})}, 253, ""},
      {"len 0: no chunk",
       {[] {
         sim::Frame f = Reply({0xF0, 0x80});
         f.len = 0;
         return f;
       }()},
       253,
       ""},
      {"no chunk mid-sequence", {Chunk(0x00, "ab"), Reply({0xF0})}, 253, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHand();
    Gated();
    hand_.ScriptReplies(6, 0xF0, c.frames);
    TextBuffer text;
    EXPECT_EQ(JxFunc_GetVersion(&bus_, 6, text.data(), kWait), c.result);
    EXPECT_EQ(text.Text(), c.text);
    EXPECT_EQ(text.bytes[31], 0);
    EXPECT_TRUE(text.GuardIntact());
  }
}

TEST_F(MultiFrame, ChunkAcrossTheCapKeepsWhatFits) {
  hand_.ScriptReplies(
      6, 0xF0,
      {Chunk(0x00, std::string(12, 'a')), Chunk(0x02, std::string(12, 'D')), Chunk(0x80, "")});
  TextBuffer text;
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 6, text.data(), kWait), 0);
  // Chunk 2 of 12 bytes starts at 24: bytes 24 to 30 fit; 12 to 23 were never sent.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), 12), std::string(12, 'a'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data() + 24), 7), std::string(7, 'D'));
  EXPECT_EQ(text.bytes[31], 0);
  EXPECT_TRUE(text.GuardIntact());
}

TEST_F(MultiFrame, LongVersionTextIsCutAtTheCap) {
  sim::DeviceState d;
  d.version = std::string(40, 'V');
  hand_.SetDevice(1, d);
  TextBuffer text;
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 1, text.data(), kWait), 0);
  EXPECT_EQ(text.Text(), std::string(JX_FIRMWARE_VERSION_MAX, 'V'));
  EXPECT_TRUE(text.GuardIntact());
}

TEST_F(MultiFrame, SilenceBetweenChunksTimesOut) {
  hand_.ScriptReplies(2, 0xF0, {Chunk(0x00, "abc")});
  TextBuffer text;
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 2, text.data(), kSilence), 250);
  EXPECT_EQ(text.Text(), "abc") << "chunks already stored stay";
  EXPECT_EQ(ArmedHooks(), 0);
}

TEST_F(MultiFrame, VersionTimeoutZeroOnlySends) {
  TextBuffer text;
  std::memset(text.data(), kGuard, 32);
  EXPECT_EQ(JxFunc_GetVersion(&bus_, 2, text.data(), 0), 0);
  EXPECT_EQ(RequestCount(), 1u);
  for (uint8_t b : text.bytes) EXPECT_EQ(b, kGuard);
  EXPECT_EQ(ArmedHooks(), 0);
}

// --- upgrade start ------------------------------------------------------------------------

struct UpgradeOuts {
  uint16_t param16 = 0x0100;
  uint8_t param8 = 64;
  uint8_t status = 0xEE;
};

class UpgradeStart : public MultiFrame {
 protected:
  uint8_t Start(UpgradeOuts& o, uint16_t timeout = kWait) {
    return JxFunc_StartUpgrade(&bus_, 3, 0x123456, &o.param16, &o.param8, &o.status, timeout);
  }
  void Answers(std::vector<std::vector<uint8_t>> answers) {
    sim::DeviceState d;
    d.upgrade_answers = std::move(answers);
    hand_.SetDevice(3, d);
  }
};

TEST_F(UpgradeStart, ReadyAtOnce) {
  UpgradeOuts o;
  EXPECT_EQ(Start(o), 0);
  const auto requests = hand_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Bytes(requests[0]), (std::vector<uint8_t>{0xF1, 0x56, 0x34, 0x12, 0x00, 0x01, 0x40}));
  EXPECT_EQ(o.status, 5);
  EXPECT_EQ(o.param16, 0x0400);
  EXPECT_EQ(o.param8, 60);  // lowered to what the controller takes
}

// The block size the host asks for goes out as it is; the reply's d[4] may lower it, never
// raise it.
TEST_F(UpgradeStart, BlockSizeIsOnlyLowered) {
  struct Case {
    uint8_t asked, offered, kept;
  };
  for (const Case& c : {Case{64, 32, 32}, Case{64, 63, 63}, Case{64, 64, 64}, Case{64, 100, 64},
                        Case{64, 0, 0}, Case{20, 60, 20}, Case{20, 19, 19}}) {
    SCOPED_TRACE(std::to_string(c.asked) + " asked, " + std::to_string(c.offered) + " offered");
    ResetHand();
    Gated();
    hand_.ScriptReplies(3, 0xF1, {Reply({0xF1, 0x05, 0x00, 0x04, c.offered})});
    UpgradeOuts o;
    o.param8 = c.asked;
    EXPECT_EQ(Start(o), 0);
    EXPECT_EQ(o.param8, c.kept);
    const auto requests = hand_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data[6], c.asked);
  }
}

// Kept as the device interface has it: the tenth progress reply ends the wait with success
// even without "ready", and only the first reply sets the outputs.
TEST_F(UpgradeStart, TenProgressRepliesEndTheWaitWithSuccess) {
  std::vector<sim::Frame> frames = {Reply({0xF1, 0x03, 0x00, 0x04, 0x3C})};
  for (int i = 0; i < 11; ++i) frames.push_back(Reply({0xF1, 0x02, 0xEE, 0xEE, 0x01}));
  hand_.ScriptReplies(3, 0xF1, frames);
  UpgradeOuts o;
  EXPECT_EQ(Start(o), 0);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.param16, 0x0400);
  EXPECT_EQ(o.param8, 0x3C);
  EXPECT_EQ(hand_.Held(), 1u) << "eleven replies consumed";
  EXPECT_EQ(RequestCount(), 1u);
}

TEST_F(UpgradeStart, ProgressUntilReady) {
  Answers({{3, 2, 2, 5, 2}});
  UpgradeOuts o;
  EXPECT_EQ(Start(o), 0);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(hand_.Held(), 1u) << "the wait ends at status 5";
}

TEST_F(UpgradeStart, ProgressArrivingTogetherIsAllTaken) {
  for (const Arrival& a : kArrivals) {
    SCOPED_TRACE(a.name);
    for (int round = 0; round < a.rounds; ++round) {
      ResetHand();
      hand_.SetDelivery(a.delivery, 50us);
      sim::DeviceState d;
      d.upgrade_answers = {{3, 2, 2, 5, 2}};
      d.follow_gap = a.gap;
      hand_.SetDevice(3, d);
      UpgradeOuts o;
      EXPECT_EQ(Start(o), 0);
      EXPECT_EQ(o.status, 3);
      EXPECT_EQ(o.param16, 0x0400);
      EXPECT_EQ(RequestCount(), 1u);
      EXPECT_EQ(ArmedHooks(), 0);
    }
  }
}

// A device that never gets ready no longer keeps the caller: ten repeats, then 251.
TEST_F(UpgradeStart, RepeatsAreBounded) {
  Answers({{0}});
  UpgradeOuts o;
  EXPECT_EQ(Start(o), 251);
  const auto requests = hand_.Requests();
  ASSERT_EQ(requests.size(), 1u + JX_UPGRADE_START_REPEATS);
  // Each repeat asks with what the device answered last.
  EXPECT_EQ(Bytes(requests[1]), (std::vector<uint8_t>{0xF1, 0x56, 0x34, 0x12, 0x00, 0x04, 0x3C}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(ArmedHooks(), 0);
}

TEST_F(UpgradeStart, ReadyOnTheLastAllowedRepeat) {
  std::vector<std::vector<uint8_t>> answers(JX_UPGRADE_START_REPEATS, std::vector<uint8_t>{0});
  answers.push_back({5});
  Answers(answers);
  UpgradeOuts o;
  EXPECT_EQ(Start(o), 0);
  EXPECT_EQ(RequestCount(), 1u + JX_UPGRADE_START_REPEATS);
  EXPECT_EQ(o.status, 5);
}

TEST_F(UpgradeStart, SilenceMidSequence) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> answers;
    uint8_t status;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no progress after status 3", {{3}}, 3, 1},
      {"no answer to the repeat", {{0}}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHand();
    Gated();
    Answers(c.answers);
    hand_.AddFault({.kind = sim::FaultKind::kDrop, .code = 0xF1, .after = 1});
    UpgradeOuts o;
    EXPECT_EQ(Start(o, kSilence), 250);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(RequestCount(), c.requests);
    EXPECT_EQ(ArmedHooks(), 0);
  }
}

TEST_F(UpgradeStart, TimeoutZeroOnlySends) {
  UpgradeOuts o;
  EXPECT_EQ(Start(o, 0), 0);
  EXPECT_EQ(RequestCount(), 1u);
  EXPECT_EQ(o.status, 0xEE);
  EXPECT_EQ(o.param16, 0x0100);
  EXPECT_EQ(o.param8, 64);
}

// --- six-part commands ---------------------------------------------------------------------

using PartCall = uint8_t (*)(JxCanServoBus*, uint8_t, uint8_t*, uint16_t);

std::array<uint8_t, 36> Pattern(uint8_t seed) {
  std::array<uint8_t, 36> p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed + 3 * i);
  return p;
}

class SixParts : public MultiFrame {
 protected:
  void SetUp() override {
    MultiFrame::SetUp();
    Fill();
  }
  void Fill() {
    sim::DeviceState d;
    d.sn = Pattern(0x10);
    d.touch_values = Pattern(0x80);
    hand_.SetDevice(2, d);
  }
  // The console's buffers are 40 bytes; 36 are the command's.
  std::array<uint8_t, 40> buf_ = Canaried();
  static std::array<uint8_t, 40> Canaried() {
    std::array<uint8_t, 40> b;
    b.fill(kGuard);
    return b;
  }
  void ExpectParts(const std::array<uint8_t, 36>& want, int parts) {
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(buf_[i], i < 6 * parts ? want[i] : kGuard) << "byte " << i;
    }
  }
  void ExpectPartRequests(uint8_t code, int parts) {
    const auto requests = hand_.Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(parts));
    for (int i = 0; i < parts; ++i) {
      EXPECT_EQ(requests[i].data[0], code);
      EXPECT_EQ(requests[i].data[1], i) << "parts go in order";
    }
  }
};

struct PartRead {
  const char* name;
  PartCall call;
  uint8_t code;
  uint8_t seed;
};
const PartRead kPartReads[] = {
    {"GetSNCode", JxFunc_GetSNCode, 0xE6, 0x10},
    {"GetTouchValue", JxFunc_GetTouchValue, 0xB6, 0x80},
};

TEST_F(SixParts, ReadsAllSixPartsInOrder) {
  for (const PartRead& r : kPartReads) {
    SCOPED_TRACE(r.name);
    ResetHand();
    Fill();
    buf_ = Canaried();
    EXPECT_EQ(r.call(&bus_, 2, buf_.data(), kWait), 0);
    ExpectPartRequests(r.code, 6);
    ExpectParts(Pattern(r.seed), 6);
  }
}

TEST_F(SixParts, FailureMidSequenceKeepsThePartsRead) {
  for (const PartRead& r : kPartReads) {
    SCOPED_TRACE(r.name);
    struct Case {
      sim::FaultKind kind;
      int result;
    };
    for (const Case c :
         {Case{sim::FaultKind::kDrop, 250}, Case{sim::FaultKind::kFailSubmit, 254}}) {
      ResetHand();
      Fill();
      buf_ = Canaried();
      hand_.AddFault({.kind = c.kind, .code = r.code, .count = 1, .after = 3});
      EXPECT_EQ(r.call(&bus_, 2, buf_.data(), kSilence), c.result);
      ExpectPartRequests(r.code, 4);
      ExpectParts(Pattern(r.seed), 3);
      EXPECT_EQ(ArmedHooks(), 0);
    }
  }
}

// Kept as the device interface has it: with time-out 0 only part 0 goes out, and the call
// reports success.
TEST_F(SixParts, TimeoutZeroSendsPartZeroOnly) {
  for (const PartRead& r : kPartReads) {
    SCOPED_TRACE(r.name);
    ResetHand();
    buf_ = Canaried();
    EXPECT_EQ(r.call(&bus_, 2, buf_.data(), 0), 0);
    ExpectPartRequests(r.code, 1);
    ExpectParts({}, 0);
  }
  ResetHand();
  const auto sn = Pattern(0x40);
  EXPECT_EQ(JxFunc_SetSNCode(&bus_, 2, sn.data(), 0), 0);
  ExpectPartRequests(0xE5, 1);
  hand_.Release();
  const auto stored = hand_.Device(2).sn;
  EXPECT_TRUE(std::equal(sn.begin(), sn.begin() + 6, stored.begin()));
  EXPECT_EQ(stored[6], sim::DefaultSerialNumber()[6]) << "only a sixth of the number was written";
}

TEST_F(SixParts, SetSerialNumberWritesSixParts) {
  const auto sn = Pattern(0x40);
  EXPECT_EQ(JxFunc_SetSNCode(&bus_, 2, sn.data(), kWait), 0);
  const auto requests = hand_.Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (uint8_t i = 0; i < 6; ++i) {
    std::vector<uint8_t> want = {0xE5, i};
    want.insert(want.end(), sn.begin() + 6 * i, sn.begin() + 6 * i + 6);
    EXPECT_EQ(Bytes(requests[i]), want);
  }
  EXPECT_EQ(hand_.Device(2).sn, sn);
}

TEST_F(SixParts, SetSerialNumberStopsAtTheFirstRefusal) {
  hand_.AddFault({.kind = sim::FaultKind::kRefuse, .code = 0xE5, .count = 1, .after = 2});
  const auto sn = Pattern(0x40);
  EXPECT_EQ(JxFunc_SetSNCode(&bus_, 2, sn.data(), kWait), 251);
  EXPECT_EQ(RequestCount(), 3u) << "parts 0 to 2 sent, the rest not";
}

TEST_F(SixParts, TouchValuesRefuseANullBus) {
  EXPECT_EQ(JxFunc_GetTouchValue(nullptr, 2, buf_.data(), kWait), 251);
  EXPECT_EQ(JxFunc_GetTouchValue(nullptr, 2, buf_.data(), 0), 251);
  EXPECT_EQ(JxFunc_GetSNCode(nullptr, 2, buf_.data(), 0), 255);
  EXPECT_EQ(transmits_, 0);
}

}  // namespace
}  // namespace jx::test
