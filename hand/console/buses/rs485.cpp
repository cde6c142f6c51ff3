// RS485 serial bus. Its transport is not part of this build yet: opening it fails, which sends the
// operator into the bus's retry dialogue, and nothing is ever sent on it.
#include "app/controller.hpp"
#include "buses/bus.hpp"
#include "buses/buses.hpp"

namespace jx::console {

Rs485Settings Rs485SettingsOf(const HandController& c) {
  return {c.com_port, c.rs485_baud};
}

std::unique_ptr<Bus> MakeRs485Bus() {
  return MakeUnavailableBus();
}

}  // namespace jx::console
