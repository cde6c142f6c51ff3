// The settings record each bus opens with, taken from the controller fields the bus dialogue
// fills (the retry dialogue may change those fields between two attempts).
#pragma once

#include <cstdint>
#include <string>

namespace jx::console {

class HandController;

struct PcanSettings {
  std::uint16_t channel = 0x51;
};

struct Rs485Settings {
  std::string port;  // "COMn", or a device path beginning with '/'
  std::uint32_t baud = 5000000;
};

struct CanalystSettings {
  std::uint32_t device_type = 4;
  std::uint32_t device_index = 0;
  std::uint32_t channel = 0;
  std::uint32_t bitrate = 1000000;
};

struct CanFdSettings {
  std::uint32_t device_index = 0;
  std::uint32_t channel = 0;
  std::uint32_t nominal_bps = 1000000;
  std::uint32_t data_bps = 5000000;
};

PcanSettings PcanSettingsOf(const HandController& c);
Rs485Settings Rs485SettingsOf(const HandController& c);
CanalystSettings CanalystSettingsOf(const HandController& c);
CanFdSettings CanFdSettingsOf(const HandController& c);

}  // namespace jx::console
