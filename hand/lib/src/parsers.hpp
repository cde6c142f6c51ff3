// The two shared reply parsers behind the exported AsynParse_ family.
#pragma once

#include "JxhandLib.h"

namespace jx::detail {

// reply_id := low 16 bits of msg.id; 253 when data[0] is not `code` (info untouched); else
// info := data[0..63] and 0. The status byte is not judged.
uint8_t ParseServoData(const CanMsg& msg, uint8_t code, uint16_t* reply_id, ServoInfo* info);

// reply_id := low 16 bits of msg.id; 253 for another code, 251 when data[1] is 0, else 0.
uint8_t ParseServoCmd(const CanMsg& msg, uint8_t code, uint16_t* reply_id);

}  // namespace jx::detail
