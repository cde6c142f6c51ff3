// CAN FD analyser bus. Its transport is not part of this build yet: opening it fails, which sends the
// operator into the bus's retry dialogue, and nothing is ever sent on it.
#include "app/controller.hpp"
#include "buses/buses.hpp"

namespace jx::console {

std::uint32_t g_canfd_nominal_bps = 1000000;
std::uint32_t g_canfd_data_bps = 5000000;

bool OpenZcanFd(HandController& /*controller*/) { return false; }

std::uint8_t ZcanSend(HandController& /*controller*/, const CanMsg& /*msg*/) { return 1; }

}  // namespace jx::console
