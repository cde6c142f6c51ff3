// CANalyst-II bus. Its transport is not part of this build yet: opening it fails, which sends the
// operator into the bus's retry dialogue, and nothing is ever sent on it.
#include "app/controller.hpp"
#include "buses/buses.hpp"

namespace jx::console {

bool OpenCanalyst(HandController& /*controller*/) { return false; }

std::uint8_t CanalystSend(HandController& /*controller*/, const CanMsg& /*msg*/) { return 1; }

}  // namespace jx::console
