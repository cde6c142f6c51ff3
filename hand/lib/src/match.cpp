// Reply dispatch: which waiting hook or standing listener a received frame answers.
#include <cstring>

#include "gather.hpp"
#include "tables.hpp"

using namespace jx::detail;

namespace {

constexpr uint32_t kWildcardId = JX_REPLY_ID_BASE;

bool IsServoDataCode(uint8_t code) {
  switch (code) {
    case 0xA0:
    case 0xA1:
    case 0xA6:
    case 0xA9:
    case 0xAA:
      return true;
    default:
      return false;
  }
}

// Hooks accept the wildcard identifier 0x100 (the ID-change reply may come from any ID).
bool HookMatches(const CanMsg& pattern, const CanMsg& msg) {
  return pattern.data[0] == msg.data[0] && (pattern.id == msg.id || pattern.id == kWildcardId);
}

bool ListenMatches(const CanMsg& pattern, const CanMsg& msg) {
  return pattern.data[0] == msg.data[0] && pattern.id == msg.id;
}

// The reply into the pattern: id, len and data, never the outcome byte after them. In two runs
// of 64 and 5 bytes: a single 69-byte copy ends with an 8-byte move at offset 61 whose load
// straddles the two stores that just wrote the frame, and that stall would cost the hook hit a
// fifth of its time.
void CopyFrame(CanMsg& pattern, const CanMsg& msg) {
  auto* to = reinterpret_cast<uint8_t*>(&pattern);
  const auto* from = reinterpret_cast<const uint8_t*>(&msg);
  std::memcpy(to, from, 64);
  std::memcpy(to + 64, from + 64, kFrameBytes - 64);
}

void LowerTtl(uint8_t& ttl) {
  auto t = Shared(ttl);
  const uint8_t v = t.load(std::memory_order_relaxed);
  if (v != 0) t.store(static_cast<uint8_t>(v - 1), std::memory_order_relaxed);
}

// A frame for a gathering hook, which the receive thread holds claimed: stored in the next
// frame of the gather; the entry stays armed (with a fresh life) unless the frame ends the
// answer or fills the gather, which frees it and marks the registration answered.
void Gathered(HookItem& e, CanMsg& pattern, const CanMsg& msg) {
  Gather& g = GatherOf(pattern);
  const uint8_t n = Shared(g.count).load(std::memory_order_relaxed);
  g.frames[n] = msg;
  const bool last = n + 1 >= kGatherMax || g.ends(msg, n);
  Shared(g.count).store(static_cast<uint8_t>(n + 1), std::memory_order_release);
  if (!last) {
    Shared(e.ttl).store(JX_HOOK_TTL, std::memory_order_relaxed);
    ReleaseAs(e.active, JX_ENTRY_ARMED);
    return;
  }
  CopyFrame(pattern, msg);
  Outcome(pattern).store(JX_HOOK_ANSWERED, std::memory_order_release);
  ReleaseAs(e.active, JX_ENTRY_FREE);
}

int MatchHooks(JxCanServoBus& bus, const CanMsg& msg) {
  if (!bus.hooks) return 1;
  for (uint16_t i = 0; i < bus.hook_count; ++i) {
    HookItem& e = bus.hooks[i];
    if (!Claim(e.active, JX_ENTRY_ARMED)) continue;
    CanMsg* pattern = Shared(e.msg).load(std::memory_order_relaxed);
    if (pattern && HookMatches(*pattern, msg)) {
      const MsgCallback callback = Shared(e.callback).load(std::memory_order_relaxed);
      if (callback == &GatherMark) {
        Gathered(e, *pattern, msg);
        return 0;
      }
      CopyFrame(*pattern, msg);
      // The outcome is the last write into the pattern: a waiter that reads it may leave at
      // once, taking the pattern with it.
      Outcome(*pattern).store(JX_HOOK_ANSWERED, std::memory_order_release);
      ReleaseAs(e.active, JX_ENTRY_FREE);
      // After the release: the callback may arm a new hook, even in this very slot.
      if (callback) callback(msg, &e);
      return 0;
    }
    const uint8_t ttl = static_cast<uint8_t>(Shared(e.ttl).load(std::memory_order_relaxed) - 1);
    Shared(e.ttl).store(ttl, std::memory_order_relaxed);
    if (ttl == 0 && pattern) Outcome(*pattern).store(JX_HOOK_EXPIRED, std::memory_order_release);
    ReleaseAs(e.active, ttl == 0 ? JX_ENTRY_FREE : JX_ENTRY_ARMED);
  }
  return 1;
}

int MatchListeners(JxCanServoBus& bus, const CanMsg& msg) {
  if (!bus.listens) return 1;
  for (uint16_t i = 0; i < bus.listen_count; ++i) {
    ListenItem& e = bus.listens[i];
    if (!Claim(e.active, JX_ENTRY_ARMED)) continue;
    CanMsg* pattern = Shared(e.msg).load(std::memory_order_relaxed);
    if (pattern && ListenMatches(*pattern, msg)) {
      Shared(e.ttl).store(JX_HOOK_TTL, std::memory_order_relaxed);
      // The whole frame goes into the pattern, but id and data[0] are equal by the match rule,
      // so they are not rewritten: hosts may read them (GetServoUpdateInfo) from any thread.
      pattern->len = msg.len;
      std::memcpy(pattern->data + 1, msg.data + 1, sizeof msg.data - 1);
      if (IsServoDataCode(msg.data[0])) std::memcpy(e.servo_data, msg.data, sizeof e.servo_data);
      const MsgCallback callback = Shared(e.callback).load(std::memory_order_relaxed);
      ReleaseAs(e.active, JX_ENTRY_ARMED);
      if (callback) callback(msg, &e);
      for (uint16_t j = i + 1; j < bus.listen_count; ++j) LowerTtl(bus.listens[j].ttl);
      return 0;
    }
    LowerTtl(e.ttl);
    ReleaseAs(e.active, JX_ENTRY_ARMED);
  }
  return 1;
}

CanMsg Bounded(CanMsg msg) {
  if (msg.len > JX_FRAME_DATA_MAX) msg.len = JX_FRAME_DATA_MAX;
  return msg;
}

}  // namespace

void JXHAND_CALL jx::detail::GatherMark(CanMsg, void*) {}

extern "C" {

JXHAND_API uint8_t JXHAND_CALL JxCanServoLibRcvMsg(JxCanServoBus* bus, CanMsg msg) {
  if (!bus) return JX_RESULT_BAD_BUS;
  msg = Bounded(msg);
  if (MatchHooks(*bus, msg) != 0) MatchListeners(*bus, msg);
  return JX_RESULT_OK;
}

JXHAND_LINUX_API int JXHAND_CALL MatchHook(JxCanServoBus* bus, CanMsg msg) {
  return bus ? MatchHooks(*bus, Bounded(msg)) : -1;
}

JXHAND_LINUX_API int JXHAND_CALL MatchListen(JxCanServoBus* bus, CanMsg msg) {
  return bus ? MatchListeners(*bus, Bounded(msg)) : -1;
}

JXHAND_API uint8_t JXHAND_CALL GetServoUpdateInfo(JxCanServoBus* bus, uint8_t id) {
  if (!bus) return JX_RESULT_BAD_BUS;
  if (!bus->listens) return 1;
  for (uint16_t i = 0; i < bus->listen_count; ++i) {
    ListenItem& e = bus->listens[i];
    if (SettledActive(e.active) == JX_ENTRY_FREE) continue;
    const CanMsg* pattern = Shared(e.msg).load(std::memory_order_relaxed);
    // The full 32-bit identifier against the 8-bit argument, as hosts of this call expect.
    if (pattern && pattern->id == id) return 0;
  }
  return 1;
}

JXHAND_LINUX_API int JXHAND_CALL GetMsgListen(ListenItem* item, CanMsg msg) {
  if (!item) return 0;
  if (msg.len <= 7) return -1;
  std::memcpy(item->servo_data, msg.data, sizeof item->servo_data);
  return 0;
}

}  // extern "C"
