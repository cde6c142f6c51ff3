// The simulated controller's answers to the parameter, maintenance, touch and mode commands:
// one row per command code, looked up by the hand's request dispatch.
#pragma once

#include <vector>

#include "jxsim/sim_device.hpp"
#include "jxsim/sim_hand.hpp"

namespace jx::sim::detail {

struct DeviceContext {
  DeviceState& dev;
  MotorState& motor;
  const Options& opt;
  Clock::time_point now;
};

// Fills `reply`, the answer to the request, and appends the frames that follow it unsolicited
// (further version chunks, upgrade progress).
using DeviceHandler = void (*)(DeviceContext& ctx, const Frame& request, Frame& reply,
                               std::vector<Frame>& follow);

// How the controller says no to a command (what the Refuse fault turns a reply into).
enum class Refusal {
  kStatusZero,  // d[1] := 0
  kStatusSet,   // zero-check commands: d[1] := 1
  kClock,       // clock set: d[1] := d[2] := 0 (hosts judge either byte)
  kFinish,      // upgrade finish: d[1] := 2, the checksum still carried
  kIdChange,    // 6 bytes: E9 00 and the 32-bit value
  kOtherIndex,  // calibration read: the reply names another index
};

struct DeviceCommand {
  uint8_t code;
  uint8_t len;      // request length counting the code byte
  uint8_t alt_len;  // a second accepted request length (0: none)
  bool at_least;    // len is a minimum (the upgrade data block)
  DeviceHandler handle;
  Refusal refusal;
};

const DeviceCommand* FindDeviceCommand(uint8_t code);
bool DeviceLengthOk(const DeviceCommand& c, uint8_t len);
// The motor's refusal of whatever command `reply` answers (d[1] := 0 for codes outside the
// device table).
void RefuseReply(Frame& reply);
// True while the motor is silent after a reset.
bool DeviceSilent(const DeviceState& dev, Clock::time_point now);

}  // namespace jx::sim::detail
