// The tunnel dialect of the simulated slave's firmware: requests written into object 0x9000
// ([code, data...] for one motor) answered from the simulated hand's state. Several codes differ
// from the hand's CAN command codes of the same operations; a reply's byte 1 of 0xFF would
// report a failure of the device.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "jxsim/sim_hand.hpp"

namespace jx::sim {

// The reply, or nothing when the motor is silent or the code is not part of the dialect.
std::optional<std::vector<std::uint8_t>> AnswerTunnelRequest(SimHand& hand, std::uint8_t motor,
                                                             const std::vector<std::uint8_t>& req);

}  // namespace jx::sim
