// The one command transaction: build the request, arm the reply hook, transmit, wait, decode.
//
// A command is a CommandSpec (its row of the protocol table) plus the payload its exported
// function packs; the special flows (multi-frame reads, repeated transactions) are built from
// the same ArmAndSend / AwaitReply steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "JxhandLib.h"
#include "shared.hpp"

namespace jx::detail {

// How a reply's status byte d[1] decides the result.
enum class StatusRule : uint8_t {
  kIgnore,      // no check
  kNonZero,     // d[1] == 0: the motor refused (251)
  kZero,        // d[1] != 0: the motor refused (251)
  kNonZeroAt2,  // d[2] == 0: the motor refused (the clock command judges its second byte)
};

// What a successful reply writes into the caller's output.
enum class Output : uint8_t {
  kNone,
  kServoInfo,  // ServoInfo := data[0..63], whatever the reply's len
  kByte1,      // u8 := d[1]
  kWord2,      // u16 := d[2..3]
  kByte2Wide,  // u16 := d[2] (one byte, widened)
  kLong1,      // u32 := d[1..4]
  kTriple1,    // u32 := d[1..3] (upper byte 0)
  kLong2,      // u32 := d[2..5]
  kReply,      // CanMsg := the whole reply, for commands that decode it themselves
};

// Little-endian number in reply bytes at .. at + bytes - 1.
uint32_t ReadLe(const CanMsg& reply, int at, int bytes);

// Writes the reply field that `field` names through output.
void WriteOutput(Output field, const CanMsg& reply, void* output);

struct CommandSpec {
  uint8_t code;
  uint8_t request_len;  // bytes of the request, counting the code byte
  StatusRule status = StatusRule::kIgnore;
  Output output = Output::kNone;
  bool output_before_status = false;  // a refusal still writes the output
};

// Request payload after the code byte, multi-byte values little-endian.
class Payload {
 public:
  Payload& U8(uint8_t v) {
    if (size_ < sizeof bytes_) bytes_[size_++] = v;
    return *this;
  }
  Payload& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Payload& U24(uint32_t v) {
    return U16(static_cast<uint16_t>(v)).U8(static_cast<uint8_t>(v >> 16));
  }
  Payload& U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
  }
  Payload& Bytes(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) U8(p[i]);
    return *this;
  }
  const uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  uint8_t bytes_[JX_FRAME_DATA_MAX - 1] = {};
  std::size_t size_ = 0;
};

// Null bus, or a bus that was never bound (or was filled in by hand with a period of 0, which
// every wait would divide by): nothing can be sent.
inline bool Unusable(const JxCanServoBus* bus) {
  return !bus || !bus->transmit || !bus->tick || !bus->hooks || bus->tick_period == 0;
}

// Arms the hook for the reply to `request` when timeout is nonzero (slot and start receive its
// slot and the tick), then sends the request when `send` is true. 0, 254 or 255. The callback
// goes into the hook entry (GatherMark for a gathering hook).
uint8_t ArmAndSend(JxCanServoBus& bus, const CanMsg& request, CanMsg& pattern, int16_t& slot,
                   uint16_t& start, uint8_t code, uint16_t timeout, bool send,
                   MsgCallback callback = nullptr);

// Ticks from one reading to the next, in 0..period-1 even for a counter outside its range.
inline uint32_t ElapsedTicks(uint16_t from, uint16_t to, uint16_t period) {
  const int32_t p = period;
  return static_cast<uint32_t>((((static_cast<int32_t>(to) - from) % p) + p) % p);
}

inline constexpr int kKeepWaiting = -1;

// Busy-waits from tick `start` until poll() gives a result code (anything but kKeepWaiting) or
// the time-out passes (250; the caller removes its hook). Time is checked first: a reply first
// seen after the deadline still counts as too late. Time is counted in whole periods across
// passes, so a time-out at or above the tick period ends too; the first pass measures exactly
// (period + now - start) mod period.
template <class Poll>
uint8_t AwaitTicks(const JxCanServoBus& bus, uint16_t start, uint16_t timeout, Poll poll) {
  uint16_t last = start;
  uint32_t elapsed = 0;
  for (;;) {
    const uint16_t now = ReadTick(bus);
    elapsed += ElapsedTicks(last, now, bus.tick_period);
    last = now;
    if (elapsed >= timeout) return JX_RESULT_TIMEOUT;
    const int result = poll();
    if (result != kKeepWaiting) return static_cast<uint8_t>(result);
    CpuRelax();
  }
}

// Waits for the hook armed with `pattern` (slot -1: none was armed, 0 at once) until the
// pattern's own outcome says answered (0) or expired (251), or the time-out passes (250, hook
// removed if still armed; time as AwaitTicks counts it); whatever holds the slot meanwhile does
// not count.
uint8_t AwaitReply(JxCanServoBus& bus, CanMsg& pattern, int16_t slot, uint16_t start,
                   uint16_t timeout);

// The decode step of a table row: status rule and output.
uint8_t Decode(const CommandSpec& spec, const CanMsg& reply, void* output);

// The request of a table row to motor `id`: zeroed, then code and payload.
CanMsg BuildRequest(uint32_t id, const CommandSpec& spec, const Payload& payload);

// One whole transaction for a table row. With timeout 0: send only, output untouched. The id is
// 32 bits wide for the one command that takes a 16-bit motor ID (the upgrade finish).
uint8_t Exchange(JxCanServoBus* bus, uint32_t id, const CommandSpec& spec, const Payload& payload,
                 uint16_t timeout, void* output);

}  // namespace jx::detail
