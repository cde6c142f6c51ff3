// The protocol table of the servo commands: one row per command code.
#pragma once

#include "transaction.hpp"

namespace jx::detail::commands {

// Status query and motion commands: the reply is a servo-data record; its status byte is not
// judged.
inline constexpr CommandSpec kGetServoInfo{0xA0, 1, StatusRule::kIgnore, Output::kServoInfo};
inline constexpr CommandSpec kServoMoveSpeed{0xA1, 5, StatusRule::kIgnore, Output::kServoInfo};
inline constexpr CommandSpec kServoMovePwm{0xA6, 3, StatusRule::kIgnore, Output::kServoInfo};
inline constexpr CommandSpec kCurrentMode{0xA9, 3, StatusRule::kIgnore, Output::kServoInfo};
inline constexpr CommandSpec kServoMoveMix{0xAA, 7, StatusRule::kIgnore, Output::kServoInfo};

// Parameter commands. Reads without a status check; sets judged by d[1] unless noted.
inline constexpr CommandSpec kGetRigidity{0xA2, 1, StatusRule::kIgnore, Output::kByte1};
inline constexpr CommandSpec kSetRigidity{0xA3, 2, StatusRule::kNonZero};
inline constexpr CommandSpec kSetPosition{0xA4, 3, StatusRule::kNonZero, Output::kWord2};
inline constexpr CommandSpec kClearFault{0xA5, 1, StatusRule::kNonZero};
// The protection value comes back as the one byte d[2], stored before the status is judged.
inline constexpr CommandSpec kGetProtectionCfg{0xA7, 1, StatusRule::kNonZero, Output::kByte2Wide,
                                               true};
inline constexpr CommandSpec kSetProtectionCfg{0xA8, 3, StatusRule::kNonZero, Output::kByte2Wide,
                                               true};
inline constexpr CommandSpec kGetStroke{0xAB, 1, StatusRule::kIgnore, Output::kLong1};
inline constexpr CommandSpec kSetStroke{0xAC, 5, StatusRule::kNonZero};
inline constexpr CommandSpec kGetStrokeH{0xAE, 1, StatusRule::kIgnore, Output::kLong1};
inline constexpr CommandSpec kSetStrokeH{0xAF, 5, StatusRule::kNonZero};
inline constexpr CommandSpec kGetStrokeL{0xB0, 1, StatusRule::kIgnore, Output::kLong1};
inline constexpr CommandSpec kSetStrokeL{0xB1, 5, StatusRule::kNonZero};
inline constexpr CommandSpec kSetTime{0xE8, 8, StatusRule::kNonZeroAt2};
// The ID change (wildcard hook) and the recovery decide by their reply's shape: see their flow.
inline constexpr CommandSpec kSetId{0xE9, 6, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kRecover{0xEA, 5, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kRecoverExtra{0xEA, 6, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kSetCanFdBaudRate{0xEC, 8, StatusRule::kNonZero};
inline constexpr CommandSpec kSetRs485BaudRate{0xED, 5, StatusRule::kNonZero};
inline constexpr CommandSpec kSetUpdateRate{0xEE, 3, StatusRule::kNonZero, Output::kServoInfo,
                                            true};
inline constexpr CommandSpec kSetMotionMute{0xEF, 2, StatusRule::kNonZero};

// Maintenance commands. kReply rows decode in their own flow.
inline constexpr CommandSpec kStartLogUpload{0xE0, 2, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kStartLogUploadAt{0xE0, 6, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kReadLogData{0xE1, 4, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kStopLogUpload{0xE2, 1, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kClearLogData{0xE3, 1, StatusRule::kZero};
inline constexpr CommandSpec kLogSetEnable{0xE4, 3, StatusRule::kZero};
inline constexpr CommandSpec kSetSnCode{0xE5, 8, StatusRule::kNonZero};
inline constexpr CommandSpec kGetSnCode{0xE6, 2, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kReset{0xEB, 1, StatusRule::kNonZero};
inline constexpr CommandSpec kGetVersion{0xF0, 1, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kStartUpgrade{0xF1, 7, StatusRule::kIgnore, Output::kReply};
// request_len is 4 plus the data count of each block.
inline constexpr CommandSpec kWriteUpgradeData{0xF2, 4, StatusRule::kIgnore, Output::kTriple1};
inline constexpr CommandSpec kFinishUpgrade{0xF3, 5, StatusRule::kIgnore, Output::kReply};

// Touch sensor and motion mode commands.
inline constexpr CommandSpec kGetTouchCalib{0xB2, 2, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kSetTouchCalib{0xB3, 6, StatusRule::kNonZero};
inline constexpr CommandSpec kSetTouchDispMode{0xB4, 2, StatusRule::kNonZero};
inline constexpr CommandSpec kClearTouchValue{0xB5, 1, StatusRule::kNonZero};
inline constexpr CommandSpec kGetTouchValue{0xB6, 2, StatusRule::kIgnore, Output::kReply};
inline constexpr CommandSpec kSetRs485Mode{0xB7, 2, StatusRule::kNonZero};
inline constexpr CommandSpec kSetPositionMax{0xB8, 1, StatusRule::kNonZero};
inline constexpr CommandSpec kSetPositionMin{0xB9, 1, StatusRule::kNonZero};
inline constexpr CommandSpec kServoStop{0xBA, 2, StatusRule::kNonZero};
inline constexpr CommandSpec kSetForceLimitMode{0xBB, 2, StatusRule::kNonZero};
inline constexpr CommandSpec kSetInterpolationMode{0xBC, 2, StatusRule::kNonZero};
inline constexpr CommandSpec kSetJointPosComp{0xBD, 3, StatusRule::kNonZero, Output::kWord2};
inline constexpr CommandSpec kSetChangeMode{0xBE, 2, StatusRule::kNonZero};
inline constexpr CommandSpec kInternalAction{0xBF, 2, StatusRule::kNonZero};
inline constexpr CommandSpec kSaveCurrentAction{0xC0, 2, StatusRule::kNonZero};

}  // namespace jx::detail::commands
