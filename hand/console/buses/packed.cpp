/*
 * Packs position targets for the six motors into multi-slot frames, sends them, and learns from
 * the hand's replies whether it accepts them. SendPacked snapshots the reply counters, sends the
 * frames and polls for the counters to rise, while ParsePackedReply stores incoming status slots
 * and raises them. Because SendPacked sleeps between polls, replies must be parsed on another
 * thread for verification to succeed. The outcome stays in g_packed_state, so later calls skip the
 * wait or refuse at once.
 */
#include "buses/packed.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/controller.hpp"
#include "app/input.hpp"
#include "app/output.hpp"
#include "platform/platform.hpp"

namespace jx::console {

std::atomic<int> g_packed_state{kPackedNotVerified};
std::atomic<std::uint32_t> g_single_slot_replies{0};
std::atomic<std::uint32_t> g_multi_slot_replies{0};

namespace {

constexpr int kMotors = 6;
constexpr std::int64_t kFrameGapUs = 2000;
constexpr int kVerifyPolls = 25;
constexpr std::int64_t kVerifyPollUs = 20000;

bool FlagOn(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1';
}

bool IsStatusCode(std::uint8_t code) {
  return code == 0xA0 || code == 0xAA;
}

}  // namespace

ServoCommandSlot MakeCommandSlot(int position, int speed, int current, bool speed_mode) {
  // Fields go out low byte first: a position of 5000 is clamped to 4095 (0x0FFF) and stored as FF
  // 0F.
  const auto p = static_cast<std::uint16_t>(std::clamp(position, 0, 4095));
  const auto v = static_cast<std::uint16_t>(speed);
  const auto c = speed_mode ? std::uint16_t{0} : static_cast<std::uint16_t>(current);
  ServoCommandSlot slot;
  slot.bytes = {static_cast<std::uint8_t>(speed_mode ? 0xA1 : 0xAA),
                static_cast<std::uint8_t>(p & 0xFF),
                static_cast<std::uint8_t>(p >> 8),
                static_cast<std::uint8_t>(v & 0xFF),
                static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(c & 0xFF),
                static_cast<std::uint8_t>(c >> 8),
                0};
  return slot;
}

int PackedSlots() {
  const char* v = std::getenv("JXHAND_PACKED_SLOTS");
  if (v == nullptr) return kMotors;
  const std::optional<std::int32_t> n = ParseInt(v);
  return n && *n >= 1 && *n <= kMotors ? *n : kMotors;
}

bool PackedOff() {
  return FlagOn("JXHAND_PACKED_OFF");
}

std::vector<CanMsg> BuildPackedFrames(const std::vector<int>& targets, int speed, int current,
                                      bool speed_mode, int slots) {
  std::vector<CanMsg> frames;
  if (targets.size() != kMotors || slots < 1 || slots > kMotors) return frames;
  // With 4 slots, base 1 carries motors 1 to 4 (32 bytes) and base 5 carries motors 5 and 6 (16
  // bytes); the next base, 9, ends the loop.
  for (int base = 1; base <= kMotors; base += slots) {
    const int n = std::min(slots, kMotors + 1 - base);
    CanMsg msg{};
    msg.id = static_cast<std::uint32_t>(base);
    msg.len = static_cast<std::uint8_t>(8 * n);
    for (int i = 0; i < n; ++i) {
      const ServoCommandSlot slot = MakeCommandSlot(targets[static_cast<std::size_t>(base - 1 + i)],
                                                    speed, current, speed_mode);
      std::copy(slot.bytes.begin(), slot.bytes.end(), msg.data + 8 * i);
    }
    frames.push_back(msg);
  }
  return frames;
}

bool SendPacked(const std::vector<int>& targets, int speed, int current, bool speed_mode) {
  if (targets.size() != kMotors) return false;
  // Checked before the force switch, so forcing skips the verification wait but does not revive
  // packed frames after a failure.
  if (PackedOff() || g_packed_state.load() == kPackedFailed) return false;
  const bool verify = !FlagOn("JXHAND_PACKED_FORCE") && g_packed_state.load() != kPackedVerified;
  const int slots = PackedSlots();
  // Both snapshots must precede the first send, or a quick reply would fall into the baseline and
  // go uncounted.
  const std::uint32_t single_before = g_single_slot_replies.load();
  const std::uint32_t multi_before = g_multi_slot_replies.load();
  std::uint32_t frames_sent = 0;
  std::uint32_t slots_sent = 0;
  for (const CanMsg& frame : BuildPackedFrames(targets, speed, current, speed_mode, slots)) {
    if (g_controller.load() == nullptr || SendCanMsg(frame) != 0) {
      PrintLine("Packed frame send failed / 合帧发送失败: base ID " + std::to_string(frame.id) +
                ", " + std::to_string(frame.len) + " bytes");
      // The state is left alone, so the next call tries packed frames again; frames sent before
      // the failing one have already gone out.
      return false;
    }
    platform::SleepMicroseconds(kFrameGapUs);
    ++frames_sent;
    slots_sent += frame.len / 8u;
  }
  if (!verify) return true;
  for (int poll = 0; poll < kVerifyPolls; ++poll) {
    platform::SleepMicroseconds(kVerifyPollUs);
    // Either reply style passes: for 4 slots per frame, two multi-slot replies or six single ones.
    // The unsigned differences stay right when a counter wraps.
    if (g_multi_slot_replies.load() - multi_before >= frames_sent ||
        g_single_slot_replies.load() - single_before >= slots_sent) {
      g_packed_state.store(kPackedVerified);
      PrintLine("Packed control verified / 合帧下发验证成功: " + std::to_string(frames_sent) +
                " frame(s), " + std::to_string(slots) + " slot(s) per frame");
      return true;
    }
  }
  // Reached after 25 polls of 20 ms, about half a second; storing the failure spares later calls
  // that wait.
  g_packed_state.store(kPackedFailed);
  PrintLine(
      "No reply for the packed frame(s), falling back to per-motor frames (6) / "
      "合帧下发无应答，回退逐电机下发(6帧)");
  return false;
}

int ParsePackedReply(const CanMsg& msg) {
  if (msg.len < 8 || msg.len % 8 != 0 || !IsStatusCode(msg.data[0])) return 0;
  const std::uint32_t first = msg.id & 0xFF;
  if (first < 1 || first > kMotors) return 0;
  // Ends up at least 1, since the first slot's code and motor number have already passed, so a
  // counted reply has one slot or several.
  int stored = 0;
  // The motor bound stops a long frame from running past motor 6: from ID 5, at most two slots are
  // stored.
  for (int i = 0; i < msg.len / 8 && first + static_cast<std::uint32_t>(i) <= kMotors; ++i) {
    const std::uint8_t* slot = msg.data + 8 * i;
    if (!IsStatusCode(slot[0])) break;  // padding, not a slot
    StoreStatusSlot(first + static_cast<std::uint32_t>(i), slot);
    ++stored;
  }
  (stored == 1 ? g_single_slot_replies : g_multi_slot_replies).fetch_add(1);
  return stored;
}

}  // namespace jx::console
