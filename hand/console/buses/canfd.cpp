// CAN FD analyser bus. Its transport is not part of this build yet: opening it fails, which sends
// the operator into the bus's retry dialogue, and nothing is ever sent on it.
#include "app/controller.hpp"
#include "buses/bus.hpp"
#include "buses/buses.hpp"

namespace jx::console {

CanFdSettings CanFdSettingsOf(const HandController& c) {
  return {c.vci_device_index, c.can_channel, c.canfd_nominal_bps, c.canfd_data_bps};
}

std::unique_ptr<Bus> MakeCanFdBus() {
  return MakeUnavailableBus();
}

}  // namespace jx::console
