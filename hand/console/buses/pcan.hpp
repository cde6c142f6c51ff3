// PCAN bus: the binding of the PCAN-Basic library, which is loaded at run time and looked up
// by name at every call.
#pragma once

#include <cstdint>

#include "app/hand_lib.hpp"
#include "buses/pcan_basic_api.h"

namespace jx::console {

class PcanBasicLibrary {
 public:
  // Status the binding reports when the loaded library lacks the requested function.
  static constexpr JxPcanStatus kMissingFunction = 0x10000;

  // Loads the library through the system loader; throws std::runtime_error when it cannot.
  PcanBasicLibrary();
  ~PcanBasicLibrary() = default;
  PcanBasicLibrary(const PcanBasicLibrary&) = delete;
  PcanBasicLibrary& operator=(const PcanBasicLibrary&) = delete;

  JxPcanStatus Initialize(JxPcanChannel channel, std::uint16_t bitrate, std::uint8_t hw_type,
                          std::uint32_t io_port, std::uint16_t interrupt);
  JxPcanStatus Reset(JxPcanChannel channel);
  JxPcanStatus Read(JxPcanChannel channel, JxPcanMsg& msg, JxPcanTimestamp& ts);
  JxPcanStatus Write(JxPcanChannel channel, JxPcanMsg& msg);
  JxPcanStatus Uninitialize(JxPcanChannel channel);

 private:
  LoadedModule module_;
};

}  // namespace jx::console
