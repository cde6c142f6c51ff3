// CANalyst-II bus. Its transport is not part of this build yet: opening it fails, which sends the
// operator into the bus's retry dialogue, and nothing is ever sent on it.
#include "app/controller.hpp"
#include "buses/bus.hpp"
#include "buses/buses.hpp"

namespace jx::console {

CanalystSettings CanalystSettingsOf(const HandController& c) {
  return {c.vci_device_type, c.vci_device_index, c.can_channel, c.can_bitrate};
}

std::unique_ptr<Bus> MakeCanalystBus() {
  return MakeUnavailableBus();
}

}  // namespace jx::console
