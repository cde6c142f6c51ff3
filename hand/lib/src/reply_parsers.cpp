// Reply parsers of the parameter and maintenance commands, for hosts that send with time-out 0
// and sort the replies themselves. Each one is its command's table row read without a bus.
//
// They deliberately differ from the waiting commands where hosts of this interface rely on it:
// the clock reply is judged by d[1] here (d[2] there), the ID change and the recovery take
// d[1] = 0 as a refusal (253), the protection value is the whole 16 bits, the upgrade start
// stores d[4] as it is. Chunks are placed by their own index and never beyond the caps.
#include "command_table.hpp"
#include "flows.hpp"
#include "parsers.hpp"

using namespace jx::detail;
using namespace jx::detail::commands;

namespace {

enum class StatusTest : bool { kNone, kRefusesAtZero };

// The value parsers: code check, optional status test (253 on d[1] = 0), one output field.
uint8_t ParseValue(const CanMsg& msg, const CommandSpec& spec, StatusTest test, Output field,
                   uint16_t* reply_id, void* output) {
  *reply_id = static_cast<uint16_t>(msg.id);
  if (msg.data[0] != spec.code) return JX_RESULT_MISMATCH;
  if (test == StatusTest::kRefusesAtZero && msg.data[1] == 0) return JX_RESULT_MISMATCH;
  WriteOutput(field, msg, output);
  return JX_RESULT_OK;
}

uint8_t ParseChunk(const CanMsg& msg, const CommandSpec& spec, uint8_t index_mask, std::size_t cap,
                   uint16_t* reply_id, uint8_t* dst) {
  *reply_id = static_cast<uint16_t>(msg.id);
  if (msg.data[0] != spec.code) return JX_RESULT_MISMATCH;
  return PlaceIndexedChunk(msg, msg.data[1] & index_mask, dst, cap) ? JX_RESULT_OK
                                                                    : JX_RESULT_MISMATCH;
}

}  // namespace

extern "C" {

// ---- status only -----------------------------------------------------------------------------

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetRigidity(CanMsg msg, uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetRigidity.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_ClearFault(CanMsg msg, uint16_t* reply_id) {
  return ParseServoCmd(msg, kClearFault.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetStroke(CanMsg msg, uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetStroke.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetStroke_H(CanMsg msg, uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetStrokeH.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetStroke_L(CanMsg msg, uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetStrokeL.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_SetSNCode(CanMsg msg, uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetSnCode.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetTime(CanMsg msg, uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetTime.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_Reset(CanMsg msg, uint16_t* reply_id) {
  return ParseServoCmd(msg, kReset.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetCanFDBaudRate(CanMsg msg,
                                                                        uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetCanFdBaudRate.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetRS485BaudRate(CanMsg msg,
                                                                        uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetRs485BaudRate.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetMotionMute(CanMsg msg,
                                                                     uint16_t* reply_id) {
  return ParseServoCmd(msg, kSetMotionMute.code, reply_id);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetUpateRate(CanMsg msg, uint16_t* reply_id,
                                                                    ServoInfo* info) {
  return ParseServoData(msg, kSetUpdateRate.code, reply_id, info);
}

// ---- values ----------------------------------------------------------------------------------

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetRigidity(CanMsg msg, uint16_t* reply_id,
                                                                   uint8_t* rigidity) {
  return ParseValue(msg, kGetRigidity, StatusTest::kNone, Output::kByte1, reply_id, rigidity);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetPosition(CanMsg msg, uint16_t* reply_id,
                                                                   uint16_t* echo) {
  return ParseValue(msg, kSetPosition, StatusTest::kRefusesAtZero, Output::kWord2, reply_id, echo);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetProtectionCfg(CanMsg msg,
                                                                        uint16_t* reply_id,
                                                                        uint16_t* cfg) {
  return ParseValue(msg, kGetProtectionCfg, StatusTest::kRefusesAtZero, Output::kWord2, reply_id,
                    cfg);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetProtectionCfg(CanMsg msg,
                                                                        uint16_t* reply_id,
                                                                        uint16_t* cfg) {
  return ParseValue(msg, kSetProtectionCfg, StatusTest::kRefusesAtZero, Output::kWord2, reply_id,
                    cfg);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetStroke(CanMsg msg, uint16_t* reply_id,
                                                                 uint32_t* stroke) {
  return ParseValue(msg, kGetStroke, StatusTest::kNone, Output::kLong1, reply_id, stroke);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetStroke_H(CanMsg msg, uint16_t* reply_id,
                                                                   uint32_t* stroke) {
  return ParseValue(msg, kGetStrokeH, StatusTest::kNone, Output::kLong1, reply_id, stroke);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetStroke_L(CanMsg msg, uint16_t* reply_id,
                                                                   uint32_t* stroke) {
  return ParseValue(msg, kGetStrokeL, StatusTest::kNone, Output::kLong1, reply_id, stroke);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetID(CanMsg msg, uint16_t* reply_id,
                                                             uint32_t* value) {
  return ParseValue(msg, kSetId, StatusTest::kRefusesAtZero, Output::kLong2, reply_id, value);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_Recover(CanMsg msg, uint16_t* reply_id,
                                                               uint32_t* value) {
  return ParseValue(msg, kRecover, StatusTest::kRefusesAtZero, Output::kLong2, reply_id, value);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_WriteUpgradeData(CanMsg msg,
                                                                       uint16_t* reply_id,
                                                                       uint32_t* next_offset) {
  return ParseValue(msg, kWriteUpgradeData, StatusTest::kNone, Output::kTriple1, reply_id,
                    next_offset);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_FinishUpgrade(CanMsg msg, uint16_t* reply_id,
                                                                    uint32_t* value,
                                                                    uint8_t* status) {
  const uint8_t result =
      ParseValue(msg, kFinishUpgrade, StatusTest::kNone, Output::kLong2, reply_id, value);
  if (result == JX_RESULT_OK) WriteOutput(Output::kByte1, msg, status);
  return result;
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_StartUpgrade(CanMsg msg, uint16_t* reply_id,
                                                                   uint16_t* param16,
                                                                   uint8_t* param8,
                                                                   uint8_t* status) {
  const uint8_t result =
      ParseValue(msg, kStartUpgrade, StatusTest::kNone, Output::kWord2, reply_id, param16);
  if (result != JX_RESULT_OK) return result;
  *status = msg.data[1];
  *param8 = msg.data[4];
  return JX_RESULT_OK;
}

// ---- chunks ----------------------------------------------------------------------------------

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_GetSNCode(CanMsg msg, uint16_t* reply_id,
                                                                uint8_t* sn) {
  return ParseChunk(msg, kGetSnCode, 0xFF, JX_SN_CODE_SIZE, reply_id, sn);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_GetVersion(CanMsg msg, uint16_t* reply_id,
                                                                 uint8_t* text) {
  return ParseChunk(msg, kGetVersion, 0x7F, JX_FIRMWARE_VERSION_MAX, reply_id, text);
}

}  // extern "C"
