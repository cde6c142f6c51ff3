// The special flows of the parameter, maintenance and touch commands, each written once on top
// of the one transaction: six-part transactions, further replies awaited without a new request,
// and chunk placement bounded by the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "command_table.hpp"

namespace jx::detail {

inline constexpr uint8_t kPartCount = 6;    // serial number and touch values: six parts
inline constexpr uint8_t kPartSize = 6;     // of six bytes each
inline constexpr int kFurtherReplies = 10;  // version chunks and upgrade progress awaited at most

// A reply's len as far as data reaches: a device may claim up to 255.
inline std::size_t ReplyLen(const CanMsg& reply) {
  constexpr std::size_t kMax = JX_FRAME_DATA_MAX;
  return reply.len < kMax ? reply.len : kMax;
}

// Copies the n bytes of a chunk to dst + offset and drops whatever would land at or beyond
// cap: index and length come from the device, the buffer from the caller.
void PlaceChunk(uint8_t* dst, std::size_t cap, std::size_t offset, const uint8_t* chunk,
                std::size_t n);

// The chunk a version or serial number reply carries (data[2..len-1]) placed at its index
// times its length; false when the frame is too short to carry one.
bool PlaceIndexedChunk(const CanMsg& reply, uint8_t index, uint8_t* dst, std::size_t cap);

// Waits for one more reply to a request already sent: the hook is armed again with `reply` as
// its pattern and nothing is transmitted. 0 (the reply stands in `reply`), 250, 251 or 255.
uint8_t AwaitFurther(JxCanServoBus& bus, uint32_t id, uint8_t code, uint16_t timeout,
                     CanMsg& reply);

// Six transactions of `spec` in turn, part i's request carrying i and then what fill(i, payload)
// adds; take(i, reply) decodes each reply that the row accepted. The first failure ends the call
// with its result; with time-out 0 only part 0 is sent.
template <class Fill, class Take>
uint8_t SixParts(JxCanServoBus* bus, uint8_t id, const CommandSpec& spec, uint16_t timeout,
                 Fill fill, Take take) {
  for (uint8_t part = 0; part < kPartCount; ++part) {
    Payload payload;
    payload.U8(part);
    fill(part, payload);
    CanMsg reply{};
    const uint8_t result = Exchange(bus, id, spec, payload, timeout, &reply);
    if (result != JX_RESULT_OK || timeout == 0) return result;
    take(part, reply);
  }
  return JX_RESULT_OK;
}

// The six-part reads (serial number, touch values): dst[6i..6i+5] = d[2..7] of reply i, no
// checks; dst holds kPartCount x kPartSize bytes.
inline uint8_t ReadSixParts(JxCanServoBus* bus, uint8_t id, const CommandSpec& spec,
                            uint16_t timeout, uint8_t* dst) {
  return SixParts(
      bus, id, spec, timeout, [](uint8_t, Payload&) {},
      [dst](uint8_t part, const CanMsg& reply) {
        std::memcpy(dst + part * kPartSize, reply.data + 2, kPartSize);
      });
}

// The clock command's core: the caller's 8 time bytes, of which time[0] gives way to the code.
// Both exported shapes (by address on Windows, by value on Linux) wrap it.
uint8_t SetTimeBytes(JxCanServoBus* bus, uint8_t id, const uint8_t* time, uint16_t timeout);

}  // namespace jx::detail
