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

}  // namespace jx::detail::commands
