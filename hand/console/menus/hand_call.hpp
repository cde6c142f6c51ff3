// The menus' one way into the hand library. Each use looks its export up by name in the loaded
// library, so a library that lacks one export fails only that one action, and calls it with the
// controller's bus first. Around the call, the device-time worker of an earlier action is
// joined (no two library calls overlap) and the tick is kept current for the library's wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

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

// Shorthand: the export's own name gives both the name looked up and its signature.
#define JX_CALL_HAND(controller, name, ...) \
  ::jx::console::CallHand<decltype(::name)>((controller), #name, __VA_ARGS__)

}  // namespace jx::console
