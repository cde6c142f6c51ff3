// Reply parsers for hosts that send with time-out 0 and sort the replies themselves.
#include "parsers.hpp"

#include "command_table.hpp"

namespace jx::detail {

uint8_t ParseServoData(const CanMsg& msg, uint8_t code, uint16_t* reply_id, ServoInfo* info) {
  *reply_id = static_cast<uint16_t>(msg.id);
  if (msg.data[0] != code) return JX_RESULT_MISMATCH;
  WriteOutput(Output::kServoInfo, msg, info);
  return JX_RESULT_OK;
}

uint8_t ParseServoCmd(const CanMsg& msg, uint8_t code, uint16_t* reply_id) {
  *reply_id = static_cast<uint16_t>(msg.id);
  if (msg.data[0] != code) return JX_RESULT_MISMATCH;
  return msg.data[1] == 0 ? JX_RESULT_REFUSED : JX_RESULT_OK;
}

}  // namespace jx::detail

using jx::detail::ParseServoData;
using namespace jx::detail::commands;

// One exported parser per servo-data command: the shared parser with the command's code.
#define JXHAND_SERVO_DATA_PARSER(name, spec)                                                   \
  JXHAND_LINUX_API uint8_t JXHAND_CALL name(CanMsg msg, uint16_t* reply_id, ServoInfo* info) { \
    return ParseServoData(msg, (spec).code, reply_id, info);                                   \
  }

extern "C" {

JXHAND_SERVO_DATA_PARSER(AsynParse_JxFunc_GetServoInfo, kGetServoInfo)
JXHAND_SERVO_DATA_PARSER(AsynParse_JxMotion_ServoMove_Speed, kServoMoveSpeed)
JXHAND_SERVO_DATA_PARSER(AsynParse_JxMotion_ServoMove_Pwm, kServoMovePwm)
JXHAND_SERVO_DATA_PARSER(AsynParse_JxMotion_CurrentMode, kCurrentMode)
JXHAND_SERVO_DATA_PARSER(AsynParse_JxMotion_ServoMove_Mix, kServoMoveMix)

}  // extern "C"
