// Shared steps of the multi-frame and multi-part commands.
#include "flows.hpp"

#include <cstring>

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

uint8_t AwaitFurther(JxCanServoBus& bus, uint32_t id, uint8_t code, uint16_t timeout,
                     CanMsg& reply) {
  CanMsg request{};  // only its id is read: the reply comes under 0x100 + id
  request.id = id;
  int16_t slot = -1;
  uint16_t start = 0;
  const uint8_t result = ArmAndSend(bus, request, reply, slot, start, code, timeout, false);
  if (result != JX_RESULT_OK) return result;
  return AwaitReply(bus, reply, slot, start, timeout);
}

}  // namespace jx::detail
