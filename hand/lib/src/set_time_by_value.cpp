// JxParam_SetTime as the Linux builds export it: the 8 time bytes as one 64-bit value, least
// significant byte first.
#include "flows.hpp"

extern "C" JXHAND_API uint8_t JXHAND_CALL JxParam_SetTime(JxCanServoBus* bus, uint8_t id,
                                                          uint64_t time, uint16_t timeout) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(time >> (8 * i));
  return jx::detail::SetTimeBytes(bus, id, bytes, timeout);
}
