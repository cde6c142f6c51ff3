// The settings record each bus opens with. The bus owns it: the bus dialogue fills it when the
// bus is chosen, and the retry dialogue may change it between two attempts.
#pragma once

#include <cstdint>
#include <string>

#include "buses/ethercat.hpp"

namespace jx::console {

struct PcanSettings {
  std::uint16_t channel = 0x51;  // the first PCAN-USB channel
};

struct Rs485Settings {
  std::string port = "COM3";  // "COMn", or a device path beginning with '/'
  std::uint32_t baud = 5000000;
};

// The adapter and channel the CANalyst-II and the CAN FD analyser are asked for alike.
struct CanDeviceChoice {
  std::uint32_t device_index = 0;
  std::uint32_t channel = 0;  // 0 or 1
};

struct CanalystSettings : CanDeviceChoice {
  std::uint32_t device_type = 4;
  std::uint32_t bitrate = 1000000;
};

struct CanFdSettings : CanDeviceChoice {
  std::uint32_t nominal_bps = 1000000;
  std::uint32_t data_bps = 5000000;
};

}  // namespace jx::console
