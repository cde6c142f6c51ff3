// EtherCAT bus. Its transport is not part of this build yet: opening it fails, which sends the
// operator into the bus's retry dialogue, and nothing is ever sent on it.
#include "buses/bus.hpp"

namespace jx::console {

std::unique_ptr<Bus> MakeEtherCatBus() {
  return MakeUnavailableBus();
}

}  // namespace jx::console
