// The RS485 serial framer and the packed-frame builder and decoder, in-process, against byte
// sequences written out from the frame tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/controller.hpp"
#include "buses/packed.hpp"
#include "buses/rs485.hpp"

namespace jx::console {
namespace {

using Bytes = std::vector<std::uint8_t>;

CanMsg Msg(std::uint32_t id, const Bytes& data) {
  CanMsg m{};
  m.id = id;
  m.len = static_cast<std::uint8_t>(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) m.data[i] = data[i];
  return m;
}

TEST(Rs485Frame, BuildsTheFrameOfTheTable) {
  EXPECT_EQ(BuildRs485Frame(Msg(0x0003, {0xA0})), (Bytes{0xA5, 0x03, 0x00, 0x01, 0xA0, 0x49}));
  EXPECT_EQ(BuildRs485Frame(Msg(0x0101, {})), (Bytes{0xA5, 0x01, 0x01, 0x00, 0xA7}));
  // Only 16 identifier bits travel; a length above 64 is cut to 64.
  EXPECT_EQ(BuildRs485Frame(Msg(0x12345, {0x11})), (Bytes{0xA5, 0x45, 0x23, 0x01, 0x11, 0x1F}));
  CanMsg big = Msg(1, Bytes(64, 0x01));
  big.len = 200;
  const Bytes frame = BuildRs485Frame(big);
  ASSERT_EQ(frame.size(), 69u);
  EXPECT_EQ(frame[3], 64);
}

struct Collect final : Rs485FrameSink {
  void OnFrame(const CanMsg& msg) override { frames.push_back(msg); }
  std::vector<CanMsg> frames;
};

struct ParseCase {
  const char* name;
  std::vector<Bytes> reads;  // fed one after another into one parser
  std::vector<CanMsg> frames;
  std::uint32_t bad_length = 0;
  std::uint32_t bad_checksum = 0;
};

TEST(Rs485Parser, Table) {
  const Bytes status = {0xA5, 0x03, 0x00, 0x01, 0xA0, 0x49};
  // Every byte the terminal line could swallow or rewrite, carried as data.
  const Bytes control = BuildRs485Frame(Msg(0x0105, {0x11, 0x13, 0x0D, 0x0A, 0xA5}));
  const ParseCase cases[] = {
      {"one frame", {status}, {Msg(3, {0xA0})}},
      {"zero length", {{0xA5, 0x01, 0x01, 0x00, 0xA7}}, {Msg(0x0101, {})}},
      {"split over reads", {{0xA5, 0x03}, {0x00}, {0x01, 0xA0}, {0x49}}, {Msg(3, {0xA0})}},
      {"garbage before the start byte", {{0x00, 0x13, 0xFF, 0x5A}, status}, {Msg(3, {0xA0})}},
      {"control bytes as data", {control}, {Msg(0x0105, {0x11, 0x13, 0x0D, 0x0A, 0xA5})}},
      {"bad checksum, then a good frame",
       {{0xA5, 0x03, 0x00, 0x01, 0xA0, 0x48}, status},
       {Msg(3, {0xA0})},
       0,
       1},
      // 0x41 = 65 is refused; the bytes after it are looked at as possible start bytes, so the
      // frame right behind is found.
      {"bad length, then a good frame", {{0xA5, 0x01, 0x01, 0x41}, status}, {Msg(3, {0xA0})}, 1},
      {"two frames in one read",
       {{0xA5, 0x01, 0x01, 0x00, 0xA7, 0xA5, 0x03, 0x00, 0x01, 0xA0, 0x49}},
       {Msg(0x0101, {}), Msg(3, {0xA0})}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_rs485_bad_length = 0;
    g_rs485_bad_checksum = 0;
    Rs485RxState state;
    Collect sink;
    for (const Bytes& r : c.reads) ParseRs485Bytes(state, r.data(), r.size(), sink);
    ASSERT_EQ(sink.frames.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(sink.frames[i].id, c.frames[i].id);
      ASSERT_EQ(sink.frames[i].len, c.frames[i].len);
      // Every byte beyond the length is zero, also after a longer earlier frame.
      for (int b = 0; b < 64; ++b) EXPECT_EQ(sink.frames[i].data[b], c.frames[i].data[b]) << b;
    }
    EXPECT_EQ(g_rs485_bad_length.load(), c.bad_length);
    EXPECT_EQ(g_rs485_bad_checksum.load(), c.bad_checksum);
  }
}

TEST(Rs485Parser, ZeroLengthFrameAfterALongOneCarriesNoOldBytes) {
  Rs485RxState state;
  Collect sink;
  const Bytes longer = BuildRs485Frame(Msg(0x0102, {0xAA, 1, 2, 3, 4, 5, 6, 7}));
  const Bytes shorter = BuildRs485Frame(Msg(0x0102, {0xA0}));
  ParseRs485Bytes(state, longer.data(), longer.size(), sink);
  ParseRs485Bytes(state, shorter.data(), shorter.size(), sink);
  ASSERT_EQ(sink.frames.size(), 2u);
  for (int b = 1; b < 64; ++b) EXPECT_EQ(sink.frames[1].data[b], 0) << b;
}

TEST(Rs485Parser, EveryHundredthBadChecksumPrintsOneLine) {
  g_rs485_bad_checksum = 0;
  g_quiet = false;
  Rs485RxState state;
  Collect sink;
  const Bytes bad = {0xA5, 0x03, 0x00, 0x01, 0xA0, 0x00};
  const std::string line =
      "RS485: Invalid checksum detected (100 total) / RS485: 检测到无效校验和（共100次）\n";
  for (int i = 1; i <= 101; ++i) {
    ::testing::internal::CaptureStdout();
    ParseRs485Bytes(state, bad.data(), bad.size(), sink);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, i == 100 ? line : "") << i;
  }
  // With the print switch off the count goes on, silently.
  g_rs485_bad_checksum = 199;
  g_quiet = true;
  ::testing::internal::CaptureStdout();
  ParseRs485Bytes(state, bad.data(), bad.size(), sink);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  g_quiet = false;
  EXPECT_EQ(g_rs485_bad_checksum.load(), 200u);
  EXPECT_TRUE(sink.frames.empty());
}

Bytes Slots(const CanMsg& m) {
  return Bytes(m.data, m.data + m.len);
}

TEST(PackedFrames, LayoutPerSlotCount) {
  const std::vector<int> targets = {100, 200, 300, 400, 500, 600};
  const std::vector<std::vector<std::pair<std::uint32_t, int>>> layouts = {
      {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}},
      {{1, 2}, {3, 2}, {5, 2}},
      {{1, 3}, {4, 3}},
      {{1, 4}, {5, 2}},
      {{1, 5}, {6, 1}},
      {{1, 6}},
  };
  for (int s = 1; s <= 6; ++s) {
    SCOPED_TRACE(s);
    const std::vector<CanMsg> frames = BuildPackedFrames(targets, 2000, 1000, false, s);
    const auto& want = layouts[static_cast<std::size_t>(s - 1)];
    ASSERT_EQ(frames.size(), want.size());
    for (std::size_t f = 0; f < want.size(); ++f) {
      EXPECT_EQ(frames[f].id, want[f].first);
      EXPECT_EQ(frames[f].len, 8 * want[f].second);
      for (int i = 0; i < want[f].second; ++i) {
        const int position = targets[want[f].first - 1 + static_cast<std::uint32_t>(i)];
        const std::uint8_t* slot = frames[f].data + 8 * i;
        EXPECT_EQ(slot[1] | slot[2] << 8, position);
      }
    }
  }
  // The four-slot frames byte for byte.
  const std::vector<CanMsg> four = BuildPackedFrames(targets, 2000, 1000, false, 4);
  EXPECT_EQ(Slots(four[0]), (Bytes{0xAA, 0x64, 0x00, 0xD0, 0x07, 0xE8, 0x03, 0x00,  //
                                   0xAA, 0xC8, 0x00, 0xD0, 0x07, 0xE8, 0x03, 0x00,  //
                                   0xAA, 0x2C, 0x01, 0xD0, 0x07, 0xE8, 0x03, 0x00,  //
                                   0xAA, 0x90, 0x01, 0xD0, 0x07, 0xE8, 0x03, 0x00}));
  EXPECT_EQ(Slots(four[1]), (Bytes{0xAA, 0xF4, 0x01, 0xD0, 0x07, 0xE8, 0x03, 0x00,  //
                                   0xAA, 0x58, 0x02, 0xD0, 0x07, 0xE8, 0x03, 0x00}));
  EXPECT_TRUE(BuildPackedFrames({1, 2, 3}, 0, 0, false, 6).empty());
}

TEST(PackedFrames, SlotClampsAndSpeedMode) {
  EXPECT_EQ(MakeCommandSlot(-5, 1, 2, false).bytes[1], 0);
  EXPECT_EQ(MakeCommandSlot(-5, 1, 2, false).bytes[2], 0);
  const auto high = MakeCommandSlot(5000, 1, 2, false).bytes;
  EXPECT_EQ(high[1] | high[2] << 8, 4095);
  const auto speed = MakeCommandSlot(1234, 300, 999, true).bytes;
  EXPECT_EQ(Bytes(speed.begin(), speed.end()),
            (Bytes{0xA1, 0xD2, 0x04, 0x2C, 0x01, 0x00, 0x00, 0x00}));
  // Speed and current as their low 16 bits.
  const auto wide = MakeCommandSlot(0, 70000, -1, false).bytes;
  EXPECT_EQ(wide[3] | wide[4] << 8, 70000 & 0xFFFF);
  EXPECT_EQ(wide[5] | wide[6] << 8, 0xFFFF);
}

TEST(PackedFrames, SlotsFromTheEnvironment) {
  const std::pair<const char*, int> cases[] = {{"4", 4},   {" 2", 2}, {"3x", 3}, {"9", 6},
                                               {"abc", 6}, {"0", 6},  {"", 6}};
  for (const auto& [value, slots] : cases) {
    setenv("JXHAND_PACKED_SLOTS", value, 1);
    EXPECT_EQ(PackedSlots(), slots) << value;
  }
  unsetenv("JXHAND_PACKED_SLOTS");
  EXPECT_EQ(PackedSlots(), 6);
}

// A status slot written from the slot table: code, status, 12-bit fields from bit 16 up.
Bytes StatusSlot(std::uint8_t code, unsigned position, unsigned velocity, unsigned current,
                 unsigned force) {
  const std::uint64_t v = std::uint64_t{code} | std::uint64_t{1} << 8 |
                          std::uint64_t(position) << 16 | std::uint64_t(velocity) << 28 |
                          std::uint64_t(current) << 40 | std::uint64_t(force) << 52;
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

class PackedReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    for (MotorStatus& s : g_motor_status) {
      s.raw = 0;
      s.position = 0;
      s.velocity = 0;
      s.current = 0;
      s.force = 0;
    }
    g_single_slot_replies = 0;
    g_multi_slot_replies = 0;
  }
};

TEST_F(PackedReplies, SixSlotsStoreEveryMotorWithForce) {
  Bytes data;
  for (unsigned m = 1; m <= 6; ++m) {
    const Bytes s = StatusSlot(0xAA, 100 * m, 0xFFF, 0x801, 10 * m);
    data.insert(data.end(), s.begin(), s.end());
  }
  EXPECT_EQ(ParsePackedReply(Msg(0x101, data)), 6);
  for (unsigned m = 1; m <= 6; ++m) {
    EXPECT_EQ(g_motor_status[m - 1].position.load(), 100 * m);
    EXPECT_EQ(g_motor_status[m - 1].velocity.load(), -1);
    EXPECT_EQ(g_motor_status[m - 1].current.load(), -2047);
    EXPECT_EQ(g_motor_status[m - 1].force.load(), 10 * m);
  }
  EXPECT_EQ(g_multi_slot_replies.load(), 1u);
  EXPECT_EQ(g_single_slot_replies.load(), 0u);
}

TEST_F(PackedReplies, SlotsBeyondMotorSixAndPaddingAreNotStored) {
  Bytes data = StatusSlot(0xA0, 1234, 0, 0, 7);
  const Bytes extra = StatusSlot(0xA0, 99, 0, 0, 0);
  data.insert(data.end(), extra.begin(), extra.end());
  EXPECT_EQ(ParsePackedReply(Msg(0x106, data)), 1);  // motor 6 only
  EXPECT_EQ(g_motor_status[5].position.load(), 1234);
  EXPECT_EQ(g_single_slot_replies.load(), 1u);

  // Five slots padded to 48 bytes: the zero sixth slot is no status of motor 6.
  g_motor_status[5].position = 777;
  Bytes padded;
  for (unsigned m = 1; m <= 5; ++m) {
    const Bytes s = StatusSlot(0xAA, m, 0, 0, 0);
    padded.insert(padded.end(), s.begin(), s.end());
  }
  padded.resize(48, 0);
  EXPECT_EQ(ParsePackedReply(Msg(0x101, padded)), 5);
  EXPECT_EQ(g_motor_status[5].position.load(), 777);
  EXPECT_EQ(g_multi_slot_replies.load(), 1u);
}

TEST_F(PackedReplies, FramesThatAreNoStatusReply) {
  const CanMsg cases[] = {
      Msg(0x101, {0xA0, 1, 2, 3}),               // shorter than a slot
      Msg(0x101, Bytes(12, 0xA0)),               // not a multiple of 8
      Msg(0x101, StatusSlot(0xA1, 1, 0, 0, 0)),  // not a status code
      Msg(0x107, StatusSlot(0xA0, 1, 0, 0, 0)),  // no motor 7
      Msg(0x100, StatusSlot(0xA0, 1, 0, 0, 0)),
  };
  for (const CanMsg& m : cases) EXPECT_EQ(ParsePackedReply(m), 0) << m.id << " " << int(m.len);
  EXPECT_EQ(g_single_slot_replies.load() + g_multi_slot_replies.load(), 0u);
  for (const MotorStatus& s : g_motor_status) EXPECT_EQ(s.raw.load(), 0u);
}

}  // namespace
}  // namespace jx::console
