// The simulated hand on a serial line: the hand's frames wrapped in the console's RS485 framing
// (0xA5, identifier low and high byte, length 0..64, data, 8-bit sum of all preceding bytes),
// served on the master side of a pseudo-terminal whose other side the console opens as its port.
//
// The framing here is written from the frame table on its own, sharing no code with the
// console, so a session over it checks the console's framer independently.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "jxsim/sim_hand.hpp"

namespace jx::sim {

std::vector<std::uint8_t> EncodeSerialFrame(const Frame& frame);

// Reassembles frames from a byte stream; bytes outside a frame and frames with a bad length or
// sum are dropped (and counted).
class SerialDeframer {
 public:
  // Feeds bytes; returns the frames they completed, in order.
  std::vector<Frame> Feed(const std::uint8_t* bytes, std::size_t n);
  std::uint32_t Rejected() const { return rejected_; }

 private:
  std::vector<std::uint8_t> buf_;
  std::uint32_t rejected_ = 0;
};

// Serves `hand` on `master_fd` (the link takes the descriptor over and closes it) until
// destroyed. Its thread reads requests; the hand's replies are written from the hand's own
// thread. While no one holds the other side open the link waits.
class SerialLink {
 public:
  SerialLink(int master_fd, SimHand& hand);
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  std::uint32_t Rejected() const { return rejected_.load(); }

 private:
  void ReadLoop();
  void Write(const Frame& frame);

  int fd_;
  SimHand& hand_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> rejected_{0};
  std::mutex write_mu_;
  std::thread reader_;
};

}  // namespace jx::sim
