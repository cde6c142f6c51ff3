// RS485 serial bus. Its transport is not part of this build yet: opening it fails, which sends the
// operator into the bus's retry dialogue, and nothing is ever sent on it.
#include "app/controller.hpp"
#include "buses/buses.hpp"

namespace jx::console {

bool OpenRs485Port(HandController& /*controller*/) { return false; }

std::uint8_t Rs485Send(HandController& /*controller*/, const CanMsg& /*msg*/) { return 1; }

}  // namespace jx::console
