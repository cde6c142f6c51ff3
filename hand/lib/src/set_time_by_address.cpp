// JxParam_SetTime as the Windows set exports it (also libJxhandLibx64.so, which the console binds
// by name): the address of the 8 time bytes.
#define JXHAND_SET_TIME_BY_ADDRESS 1
#include "flows.hpp"

extern "C" JXHAND_API uint8_t JXHAND_CALL JxParam_SetTime(JxCanServoBus* bus, uint8_t id,
                                                          const uint8_t* time, uint16_t timeout) {
  return jx::detail::SetTimeBytes(bus, id, time, timeout);
}
