// Parameter, maintenance, touch and mode state of one simulated motor controller: what the
// configuration, log, firmware, serial number and tactile commands read and write.
//
// Written from the protocol's command tables, like the rest of the simulated hand. Every reply
// shape is chosen so that both a host that waits for it and a host that parses it later see
// the same outcome (for example the time command's reply carries both status bytes nonzero).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace jx::sim {

std::array<uint8_t, 36> DefaultSerialNumber();
std::vector<uint8_t> DefaultLog();  // 300 bytes of a recognisable pattern

struct DeviceState {
  // --- parameters ---------------------------------------------------------------------------
  uint8_t rigidity = 50;
  uint16_t position_setpoint = 0;  // last position set point (echoed back)
  uint16_t protection_cfg = 0x0F0F;
  uint32_t stroke = 10000;
  uint32_t stroke_h = 4000;
  uint32_t stroke_l = 100;
  std::array<uint8_t, 8> time{};   // the request bytes of the last clock set (time[0] = code)
  uint32_t id_value = 0;           // 32-bit value sent with the last ID change
  bool refuse_id_change = false;   // answer the ID change with its 6-byte refusal
  bool id_reply_from_old = false;  // answer the ID change under the old ID instead of the new
  uint32_t recover_value = 0;
  uint32_t canfd_rate1 = 0;  // low three bytes as received
  uint32_t canfd_rate2 = 0;
  uint32_t rs485_rate = 0;
  uint16_t update_rate = 0;
  uint8_t motion_mute = 0;
  uint32_t faults_cleared = 0;  // count of fault-clear commands

  // --- maintenance --------------------------------------------------------------------------
  std::string version = "JXH-M6 FW 3.2.1 (2025-03-18)";
  uint8_t version_chunk = 0;  // bytes per version reply; 0: the most the bus carries (6 or 62)
  std::array<uint8_t, 36> sn = DefaultSerialNumber();
  std::chrono::milliseconds reset_silence{0};  // after a reset the motor is silent this long
  uint32_t resets = 0;
  std::chrono::steady_clock::time_point silent_until{};  // set by a reset

  std::vector<uint8_t> log = DefaultLog();  // the controller's log store
  uint8_t log_frame_max = 64;               // largest upload frame the controller grants
  bool log_uploading = false;
  uint32_t log_read_end = 0;  // furthest byte read since the upload started
  uint8_t log_save = 0;
  uint8_t log_realtime = 0;

  // Upgrade start: answers[i] are the status bytes the i-th start request gets (the first is
  // the reply, the rest follow unsolicited); past the end the last entry repeats.
  std::vector<std::vector<uint8_t>> upgrade_answers{{5}};
  uint32_t upgrade_requests = 0;
  uint16_t upgrade_block = 0x0400;  // param16 the controller proposes
  uint8_t upgrade_chunk = 60;       // param8: largest data block the controller takes
  std::vector<uint8_t> image;       // firmware bytes received, by offset
  uint32_t ImageChecksum() const;   // 32-bit sum of the image bytes

  // --- touch sensors and modes --------------------------------------------------------------
  std::array<uint32_t, 4> touch_coef{0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u};
  std::array<uint8_t, 36> touch_values{};
  uint8_t touch_disp_mode = 0;
  uint8_t rs485_mode = 0;
  uint16_t position_max = 4095;
  uint16_t position_min = 0;
  uint8_t stop_mode = 0;
  uint8_t force_limit_mode = 0;
  uint8_t interpolation_mode = 0;
  int16_t position_comp = 0;
  uint8_t change_mode = 0;
  uint8_t last_action = 0;             // last internal action run
  std::vector<uint8_t> saved_actions;  // action slots stored, in order

  // Gap between the frames of a multi-frame answer under threaded delivery.
  std::chrono::microseconds follow_gap{300};
};

}  // namespace jx::sim
