// The menus' one way into the hand library. Each use looks its export up by name in the loaded
// library, so a library that lacks one export fails only that one action, and calls it with the
// controller's bus first. Around the call, the device-time worker of an earlier action is
// joined (no two library calls overlap) and the tick is kept current for the library's wait.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/controller.hpp"

namespace jx::console {

// Joins the device-time worker when one has been started and has not been joined yet.
inline void JoinTimeWorker(HandController& controller) {
  if (controller.time_worker.joinable() &&
      controller.time_worker.get_id() != std::this_thread::get_id()) {
    controller.time_worker.join();
  }
}

// Calls an export already looked up (not null) the way every menu call is made.
template <class Fn, class... Args>
std::uint8_t CallFound(HandController& controller, Fn* fn, Args... args) {
  JoinTimeWorker(controller);
  TickDemand::Scope tick(controller.tick_demand);
  return fn(&controller.bus, args...);
}

// The export's result, or nothing when the library or the export is missing.
template <class Fn, class... Args>
std::optional<std::uint8_t> CallHand(HandController& controller, const char* name, Args... args) {
  Fn* fn = controller.hand_lib.Find<Fn>(name);
  if (fn == nullptr) return std::nullopt;
  return CallFound(controller, fn, args...);
}

// True when the call was made and answered 0.
inline bool Succeeded(std::optional<std::uint8_t> result) {
  return result && *result == 0;
}

// The outcome of a request whose success line needs no text after it.
inline std::optional<std::string> NoText(std::optional<std::uint8_t> result) {
  return Succeeded(result) ? std::optional<std::string>(std::in_place) : std::nullopt;
}

// True while the chosen bus reaches the hand's configuration through a tunnel (EtherCAT with
// its master): the actions that have a tunnel form use it there in place of the library.
inline bool TunnelServes(const HandController& controller) {
  return controller.ChosenBus().HasTunnel();
}

// One tunnel request of the menus (a wait of 1000 ms): the reply, or nothing when the exchange
// failed.
inline std::optional<std::vector<std::uint8_t>> TunnelCall(HandController& controller,
                                                           std::uint8_t motor, std::uint8_t code,
                                                           const std::vector<std::uint8_t>& data) {
  return controller.ChosenBus().TunnelRequest(motor, code, data, 1000);
}

// Shorthand: the export's own name gives both the name looked up and its signature.
#define JX_CALL_HAND(controller, name, ...) \
  ::jx::console::CallHand<decltype(::name)>((controller), #name, __VA_ARGS__)

}  // namespace jx::console
