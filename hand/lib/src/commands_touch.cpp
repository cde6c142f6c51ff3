// The touch sensor and motion mode commands (exported by the Windows builds). Their family
// answers a null bus with 251 rather than 255, also with time-out 0.
#include "command_table.hpp"
#include "flows.hpp"

using namespace jx::detail;
using namespace jx::detail::commands;

namespace {

constexpr uint8_t kTouchCalibCount = 4;  // coefficients per motor, index 0 to 3
constexpr std::size_t kCalibReplyLen = 6;

uint8_t TouchExchange(JxCanServoBus* bus, uint8_t id, const CommandSpec& spec,
                      const Payload& payload, uint16_t timeout, void* output = nullptr) {
  if (Unusable(bus)) return JX_RESULT_REFUSED;
  return Exchange(bus, id, spec, payload, timeout, output);
}

bool CalibArgsRefused(const JxCanServoBus* bus, uint8_t index, const void* coef) {
  return Unusable(bus) || !coef || index >= kTouchCalibCount;
}

}  // namespace

extern "C" {

JXHAND_API uint8_t JXHAND_CALL JxFunc_GetTouchCalib(JxCanServoBus* bus, uint8_t id, uint8_t index,
                                                    uint32_t* coef, uint16_t timeout) {
  if (CalibArgsRefused(bus, index, coef)) return JX_RESULT_REFUSED;
  CanMsg reply{};
  const uint8_t result = Exchange(bus, id, kGetTouchCalib, Payload{}.U8(index), timeout, &reply);
  if (result != JX_RESULT_OK || timeout == 0) return result;
  // Only a whole answer for this very coefficient is taken.
  if (reply.data[0] != kGetTouchCalib.code || ReplyLen(reply) < kCalibReplyLen ||
      reply.data[1] != index) {
    return JX_RESULT_REFUSED;
  }
  WriteOutput(Output::kLong2, reply, coef);
  return JX_RESULT_OK;
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetTouchCalib(JxCanServoBus* bus, uint8_t id, uint8_t index,
                                                    const uint8_t* coef, uint16_t timeout) {
  if (CalibArgsRefused(bus, index, coef)) return JX_RESULT_REFUSED;
  return Exchange(bus, id, kSetTouchCalib, Payload{}.U8(index).Bytes(coef, 4), timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetTouchDispMode(JxCanServoBus* bus, uint8_t id, uint8_t mode,
                                                       uint16_t timeout) {
  return TouchExchange(bus, id, kSetTouchDispMode, Payload{}.U8(mode), timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_ClearTouchValue(JxCanServoBus* bus, uint8_t id,
                                                      uint16_t timeout) {
  return TouchExchange(bus, id, kClearTouchValue, Payload{}, timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_GetTouchValue(JxCanServoBus* bus, uint8_t id, uint8_t* values,
                                                    uint16_t timeout) {
  if (Unusable(bus)) return JX_RESULT_REFUSED;
  return ReadSixParts(bus, id, kGetTouchValue, timeout, values);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetRs485Mode(JxCanServoBus* bus, uint8_t id, uint8_t mode,
                                                   uint16_t timeout) {
  return TouchExchange(bus, id, kSetRs485Mode, Payload{}.U8(mode), timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetPositionMax(JxCanServoBus* bus, uint8_t id,
                                                     uint16_t timeout) {
  return TouchExchange(bus, id, kSetPositionMax, Payload{}, timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetPositionMin(JxCanServoBus* bus, uint8_t id,
                                                     uint16_t timeout) {
  return TouchExchange(bus, id, kSetPositionMin, Payload{}, timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_ServoStop(JxCanServoBus* bus, uint8_t id, uint8_t mode,
                                                uint16_t timeout) {
  return TouchExchange(bus, id, kServoStop, Payload{}.U8(mode), timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetForceLimitMode(JxCanServoBus* bus, uint8_t id,
                                                        uint8_t mode, uint16_t timeout) {
  return TouchExchange(bus, id, kSetForceLimitMode, Payload{}.U8(mode), timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetInterpolationMode(JxCanServoBus* bus, uint8_t id,
                                                           uint8_t mode, uint16_t timeout) {
  return TouchExchange(bus, id, kSetInterpolationMode, Payload{}.U8(mode), timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetJointPosComp(JxCanServoBus* bus, uint8_t id, int16_t comp,
                                                      int16_t* echo, uint16_t timeout) {
  return TouchExchange(bus, id, kSetJointPosComp, Payload{}.U16(static_cast<uint16_t>(comp)),
                       timeout, echo);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetChangeMode(JxCanServoBus* bus, uint8_t id, uint8_t mode,
                                                    uint16_t timeout) {
  return TouchExchange(bus, id, kSetChangeMode, Payload{}.U8(mode), timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_InternalAction(JxCanServoBus* bus, uint8_t id, uint8_t action,
                                                     uint16_t timeout) {
  return TouchExchange(bus, id, kInternalAction, Payload{}.U8(action), timeout);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SaveCurrentAction(JxCanServoBus* bus, uint8_t id,
                                                        uint8_t action, uint16_t timeout) {
  return TouchExchange(bus, id, kSaveCurrentAction, Payload{}.U8(action), timeout);
}

}  // extern "C"
