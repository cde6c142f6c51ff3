// RS485 bus: the hand's frames over a serial port, each wrapped in the console's serial frame
// (0xA5, identifier low and high byte, length 0..64, data, 8-bit sum of all preceding bytes).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/hand_lib.hpp"

namespace jx::console {

// The serial frame of a message; only the low 16 bits of the identifier travel, and a length
// above 64 is cut to 64.
std::vector<std::uint8_t> BuildRs485Frame(const CanMsg& msg);

// Reassembly state of received bytes; persists across reads, so a frame may span several.
struct Rs485RxState {
  std::uint32_t state = 0;  // 0 start byte, 1 identifier, 2 length, 3 data, 4 checksum
  std::uint32_t index = 0;  // bytes of the current field already taken
  std::uint32_t sum = 0;    // running sum; its low byte is compared with the checksum
  std::uint8_t header = 0;
  std::uint16_t id = 0;
  std::uint8_t len = 0;
  std::uint8_t data[64] = {};
  std::uint8_t checksum = 0;
};

// Frames refused for a length above 64 and for a wrong sum, since the start.
extern std::atomic<std::uint32_t> g_rs485_bad_length;
extern std::atomic<std::uint32_t> g_rs485_bad_checksum;

// Receives each frame the parser completes.
class Rs485FrameSink {
 public:
  virtual void OnFrame(const CanMsg& msg) = 0;

 protected:
  ~Rs485FrameSink() = default;
};

// Feeds received bytes to the parser; every complete frame with a good sum goes to `sink` as a
// message whose bytes beyond its length are zero. Every 100th bad length or bad sum prints a
// line unless the print switch is off.
void ParseRs485Bytes(Rs485RxState& state, const std::uint8_t* bytes, std::size_t n,
                     Rs485FrameSink& sink);

}  // namespace jx::console
