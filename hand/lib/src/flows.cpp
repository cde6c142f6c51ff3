// Shared steps of the multi-frame and multi-part commands.
#include "flows.hpp"

#include <cstring>

#include "tables.hpp"

namespace jx::detail {

void PlaceChunk(uint8_t* dst, std::size_t cap, std::size_t offset, const uint8_t* chunk,
                std::size_t n) {
  if (offset >= cap) return;
  std::memcpy(dst + offset, chunk, n < cap - offset ? n : cap - offset);
}

bool PlaceIndexedChunk(const CanMsg& reply, uint8_t index, uint8_t* dst, std::size_t cap) {
  const std::size_t len = ReplyLen(reply);
  if (len < 2) return false;
  const std::size_t n = len - 2;
  PlaceChunk(dst, cap, index * n, reply.data + 2, n);  // full width: index 5 x 62 bytes is 310
  return true;
}

uint8_t StartGather(JxCanServoBus* bus, uint32_t id, const CommandSpec& spec,
                    const Payload& payload, uint16_t timeout, Gather& gather) {
  if (Unusable(bus)) return JX_RESULT_BAD_BUS;
  int16_t slot = -1;
  uint16_t start = 0;
  return ArmAndSend(*bus, BuildRequest(id, spec, payload), gather.pattern, slot, start, spec.code,
                    timeout, true, &GatherMark);
}

uint8_t AwaitGathered(JxCanServoBus& bus, Gather& gather, uint8_t index, uint16_t timeout) {
  const uint8_t result = AwaitTicks(bus, ReadTick(bus), timeout, [&]() -> int {
    // Acquire pairs with the receive thread's release after it stored the frame; the outcome is
    // read after the count, so a hook that ended or expired has shown every frame it took.
    const uint8_t outcome = Outcome(gather.pattern).load(std::memory_order_acquire);
    if (Shared(gather.count).load(std::memory_order_acquire) > index) return JX_RESULT_OK;
    if (outcome == JX_HOOK_EXPIRED) return JX_RESULT_REFUSED;
    if (outcome == JX_HOOK_ANSWERED) return JX_RESULT_MISMATCH;
    return kKeepWaiting;
  });
  if (result != JX_RESULT_OK) EndGather(bus, gather);
  return result;
}

void EndGather(JxCanServoBus& bus, Gather& gather) {
  DeleteEntry(bus.hooks, bus.hook_count, &gather.pattern);
}

}  // namespace jx::detail
