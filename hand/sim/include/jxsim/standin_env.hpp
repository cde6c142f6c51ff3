// What every stand-in adapter and the RS485 simulated hand take from the environment: the
// simulated hand behind them, its fault knobs, and a log of the frames the hand received.
//
//   JXSIM_SILENT=<id>[,<id>...]  these motors never answer
//   JXSIM_REFUSE_MOTORS=<id>[,...]  these motors refuse every request (status 0)
//   JXSIM_LATENCY_US=<n>         reply latency (default 300 µs)
//   JXSIM_PACKED=<mode>          answer to packed frames: packed (default), per_motor, silent,
//                                legacy (the first slot only)
//   JXSIM_REFUSE=<code>[,...]    these command codes (hexadecimal) are refused by every motor
//   JXSIM_VERSION=<text>         every motor's firmware version text
//   JXSIM_FOLLOW_GAP_US=<n>      gap between the frames of a multi-frame answer
//   JXSIM_TOUCH=<hex bytes>      every motor's 36 touch value bytes, two digits each
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "jxsim/sim_hand.hpp"

// A C function that a stand-in adapter library exports under its plain name.
#ifdef _WIN32
#define JX_STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define JX_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace jx::sim {

// The variable's number (decimal, or hexadecimal after 0x); `fallback` when unset or no number.
std::uint32_t EnvNumber(const char* name, std::uint32_t fallback);

// A simulated hand with threaded delivery, set up from the variables above, for a bus that
// carries frames of at most `max_len` bytes.
std::unique_ptr<SimHand> MakeEnvironmentHand(std::uint8_t max_len);

// Appends every frame it is given to the file the variable names, one line each:
// "<id hex> <len> <byte hex> ...". Does nothing when the variable is unset or empty.
class FrameLog {
 public:
  explicit FrameLog(const char* variable);
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  void Write(const Frame& frame);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace jx::sim
