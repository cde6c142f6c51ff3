// The parameter commands: rows of the command table, plus the three whose reply decides the
// result in its own way (the ID change and the recovery hand a value back only with a refusal;
// the clock is judged by d[2]).
#include "command_table.hpp"
#include "flows.hpp"

using namespace jx::detail;
using namespace jx::detail::commands;

namespace jx::detail {

uint8_t SetTimeBytes(JxCanServoBus* bus, uint8_t id, const uint8_t* time, uint16_t timeout) {
  return Exchange(bus, id, kSetTime, Payload{}.Bytes(time + 1, 7), timeout, nullptr);
}

}  // namespace jx::detail

namespace {

// The ID change and the recovery: a refusal carries the device's 32-bit value d[2..5] back to
// the caller, an acceptance leaves *value as it was.
uint8_t ValueOnRefusal(JxCanServoBus* bus, uint8_t id, const CommandSpec& spec,
                       const Payload& payload, uint32_t* value, uint16_t timeout,
                       bool (*refused)(const CanMsg&)) {
  CanMsg reply{};
  const uint8_t result = Exchange(bus, id, spec, payload, timeout, &reply);
  if (result != JX_RESULT_OK || timeout == 0) return result;
  if (!refused(reply)) return JX_RESULT_OK;
  WriteOutput(Output::kLong2, reply, value);
  return JX_RESULT_REFUSED;
}

// The ID change is refused by the 6-byte reply form, whatever its status byte says.
bool IdChangeRefused(const CanMsg& reply) {
  return reply.len == 6;
}
bool RecoverRefused(const CanMsg& reply) {
  return reply.data[1] == 0;
}

uint8_t Recover(JxCanServoBus* bus, uint8_t id, const CommandSpec& spec, const Payload& payload,
                uint32_t* value, uint16_t timeout) {
  return ValueOnRefusal(bus, id, spec, payload, value, timeout, RecoverRefused);
}

}  // namespace

extern "C" {

JXHAND_API uint8_t JXHAND_CALL JxParam_GetRigidity(JxCanServoBus* bus, uint8_t id,
                                                   uint8_t* rigidity, uint16_t timeout) {
  return Exchange(bus, id, kGetRigidity, Payload{}, timeout, rigidity);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetRigidity(JxCanServoBus* bus, uint8_t id, uint8_t rigidity,
                                                   uint16_t timeout) {
  return Exchange(bus, id, kSetRigidity, Payload{}.U8(rigidity), timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetPosition(JxCanServoBus* bus, uint8_t id,
                                                   uint16_t position, uint16_t* echo,
                                                   uint16_t timeout) {
  return Exchange(bus, id, kSetPosition, Payload{}.U16(position), timeout, echo);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_ClearFault(JxCanServoBus* bus, uint8_t id,
                                                  uint16_t timeout) {
  return Exchange(bus, id, kClearFault, Payload{}, timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_GetProtectionCfg(JxCanServoBus* bus, uint8_t id,
                                                        uint16_t* cfg, uint16_t timeout) {
  return Exchange(bus, id, kGetProtectionCfg, Payload{}, timeout, cfg);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetProtectionCfg(JxCanServoBus* bus, uint8_t id,
                                                        uint16_t* cfg, uint16_t timeout) {
  return Exchange(bus, id, kSetProtectionCfg, Payload{}.U16(*cfg), timeout, cfg);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_GetStroke(JxCanServoBus* bus, uint8_t id, uint32_t* stroke,
                                                 uint16_t timeout) {
  return Exchange(bus, id, kGetStroke, Payload{}, timeout, stroke);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetStroke(JxCanServoBus* bus, uint8_t id, uint32_t stroke,
                                                 uint16_t timeout) {
  return Exchange(bus, id, kSetStroke, Payload{}.U32(stroke), timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_GetStroke_H(JxCanServoBus* bus, uint8_t id, uint32_t* stroke,
                                                   uint16_t timeout) {
  return Exchange(bus, id, kGetStrokeH, Payload{}, timeout, stroke);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetStroke_H(JxCanServoBus* bus, uint8_t id, uint32_t stroke,
                                                   uint16_t timeout) {
  return Exchange(bus, id, kSetStrokeH, Payload{}.U32(stroke), timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_GetStroke_L(JxCanServoBus* bus, uint8_t id, uint32_t* stroke,
                                                   uint16_t timeout) {
  return Exchange(bus, id, kGetStrokeL, Payload{}, timeout, stroke);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetStroke_L(JxCanServoBus* bus, uint8_t id, uint32_t stroke,
                                                   uint16_t timeout) {
  return Exchange(bus, id, kSetStrokeL, Payload{}.U32(stroke), timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetID(JxCanServoBus* bus, uint8_t id, uint8_t new_id,
                                             uint32_t* value, uint16_t timeout) {
  return ValueOnRefusal(bus, id, kSetId, Payload{}.U8(new_id).U32(*value), value, timeout,
                        IdChangeRefused);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_Recover(JxCanServoBus* bus, uint8_t id, uint32_t* value,
                                               uint16_t timeout) {
  return Recover(bus, id, kRecover, Payload{}.U32(*value), value, timeout);
}

JXHAND_WIN32_API uint8_t JXHAND_CALL JxParam_Recover_1(JxCanServoBus* bus, uint8_t id,
                                                       uint32_t* value, uint8_t extra,
                                                       uint16_t timeout) {
  return Recover(bus, id, kRecoverExtra, Payload{}.U32(*value).U8(extra), value, timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetCanFDBaudRate(JxCanServoBus* bus, uint8_t id,
                                                        uint32_t rate1, uint32_t rate2,
                                                        uint16_t timeout) {
  // Only rate1's low three bytes fit before rate2 in the 8-byte request.
  return Exchange(bus, id, kSetCanFdBaudRate, Payload{}.U24(rate1).U32(rate2), timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetRS485BaudRate(JxCanServoBus* bus, uint8_t id,
                                                        uint32_t rate, uint16_t timeout) {
  return Exchange(bus, id, kSetRs485BaudRate, Payload{}.U32(rate), timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetUpateRate(JxCanServoBus* bus, uint8_t id, uint16_t rate,
                                                    ServoInfo* info, uint16_t timeout) {
  return Exchange(bus, id, kSetUpdateRate, Payload{}.U16(rate), timeout, info);
}

JXHAND_API uint8_t JXHAND_CALL JxParam_SetMotionMute(JxCanServoBus* bus, uint8_t id, uint8_t mute,
                                                     uint16_t timeout) {
  return Exchange(bus, id, kSetMotionMute, Payload{}.U8(mute), timeout, nullptr);
}

}  // extern "C"
