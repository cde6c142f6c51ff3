// The special flows of the parameter, maintenance and touch commands, each written once on top
// of the one transaction: six-part transactions, further replies awaited without a new request,
// and chunk placement bounded by the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "command_table.hpp"
#include "gather.hpp"

namespace jx::detail {

inline constexpr uint8_t kPartCount = 6;  // serial number and touch values: six parts
inline constexpr uint8_t kPartSize = 6;   // of six bytes each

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

// Sends the request of `spec` with a gathering hook for its replies armed first (time-out 0:
// sends only). 0, 254 or 255.
uint8_t StartGather(JxCanServoBus* bus, uint32_t id, const CommandSpec& spec,
                    const Payload& payload, uint16_t timeout, Gather& gather);

// Waits until frame `index` of the answer has been gathered, each frame given its own time-out
// from the moment it is awaited: 0 (gather.frames[index] holds it), 250, 251 (the hook expired)
// or 253 (the answer ended before it).
uint8_t AwaitGathered(JxCanServoBus& bus, Gather& gather, uint8_t index, uint16_t timeout);

// Removes the gathering hook if it is still armed: nothing writes into the gather afterwards.
void EndGather(JxCanServoBus& bus, Gather& gather);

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
