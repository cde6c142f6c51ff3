// The exported servo commands: each packs its payload and runs its table row.
#include "command_table.hpp"

using jx::detail::Exchange;
using jx::detail::Payload;
using namespace jx::detail::commands;

namespace {

uint16_t Word(int16_t v) {
  return static_cast<uint16_t>(v);
}

}  // namespace

extern "C" {

JXHAND_API uint8_t JXHAND_CALL JxFunc_GetServoInfo(JxCanServoBus* bus, uint8_t id, ServoInfo* info,
                                                   uint16_t timeout) {
  return Exchange(bus, id, kGetServoInfo, Payload{}, timeout, info);
}

JXHAND_API uint8_t JXHAND_CALL JxMotion_ServoMove_Speed(JxCanServoBus* bus, uint8_t id,
                                                        int16_t position, uint16_t speed,
                                                        ServoInfo* info, uint16_t timeout) {
  return Exchange(bus, id, kServoMoveSpeed, Payload{}.U16(Word(position)).U16(speed), timeout,
                  info);
}

JXHAND_API uint8_t JXHAND_CALL JxMotion_ServoMove_Pwm(JxCanServoBus* bus, uint8_t id, int16_t pwm,
                                                      ServoInfo* info, uint16_t timeout) {
  return Exchange(bus, id, kServoMovePwm, Payload{}.U16(Word(pwm)), timeout, info);
}

JXHAND_API uint8_t JXHAND_CALL JxMotion_CurrentMode(JxCanServoBus* bus, uint8_t id, int16_t current,
                                                    ServoInfo* info, uint16_t timeout) {
  return Exchange(bus, id, kCurrentMode, Payload{}.U16(Word(current)), timeout, info);
}

JXHAND_API uint8_t JXHAND_CALL JxMotion_ServoMove_Mix(JxCanServoBus* bus, uint8_t id,
                                                      int16_t position, uint16_t speed,
                                                      uint16_t current, ServoInfo* info,
                                                      uint16_t timeout) {
  return Exchange(bus, id, kServoMoveMix, Payload{}.U16(Word(position)).U16(speed).U16(current),
                  timeout, info);
}

}  // extern "C"
