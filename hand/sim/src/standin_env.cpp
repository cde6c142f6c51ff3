/*
 * Builds a simulated hand configured from JXSIM_ environment variables, and logs frames as text
 * lines. MakeEnvironmentHand fixes the options first, since the SimHand constructor takes them,
 * then layers silent motors, refusal faults and per-motor device state onto the finished object. A
 * variable that is not set leaves its default in place. FrameLog is independent of this: its file
 * path comes from a variable that the caller names.
 */
#include "jxsim/standin_env.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace jx::sim {

// Base 0 lets strtoul take decimal, 0x hex and leading-zero octal: "0x12C" gives 300 and "010"
// gives 8. Text with no leading number leaves end at v and gives the fallback.
std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 0);
  return end != v ? static_cast<std::uint32_t>(n) : fallback;
}

namespace {

PackedReplies PackedFromEnvironment() {
  const char* v = std::getenv("JXSIM_PACKED");
  const std::string_view mode = v != nullptr ? v : "";
  if (mode == "per_motor") return PackedReplies::kPerMotor;
  if (mode == "silent") return PackedReplies::kSilent;
  if (mode == "legacy") return PackedReplies::kLegacy;
  return PackedReplies::kPacked;
}

// Calls `apply` for each motor ID 1..6 in the variable's list "<id>[,<id>...]".
template <class Fn>
void ForEachMotor(const char* variable, Fn apply) {
  const char* list = std::getenv(variable);
  if (list == nullptr) return;
  for (const char* p = list; *p != '\0';) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(p, &end, 10);
    // No digits means no progress, so the loop must stop here. "2,9,x,4" applies 2, skips 9 as out
    // of range and ends at x, so 4 is not reached.
    if (end == p) break;
    if (id >= 1 && id <= kMotorCount) apply(static_cast<std::uint8_t>(id));
    p = *end == ',' ? end + 1 : end;
  }
}

// The knobs that shape what the motors answer beyond their defaults.
void ApplyDeviceKnobs(SimHand& hand) {
  if (const char* codes = std::getenv("JXSIM_REFUSE")) {
    for (const char* p = codes; *p != '\0';) {
      char* end = nullptr;
      const unsigned long code = std::strtoul(p, &end, 16);
      if (end == p) break;
      // One fault per hexadecimal code, with no motor set, so it keeps the default motor field.
      Fault fault;
      fault.kind = FaultKind::kRefuse;
      fault.code = static_cast<std::uint8_t>(code);
      hand.AddFault(fault);
      p = *end == ',' ? end + 1 : end;
    }
  }
  const char* version = std::getenv("JXSIM_VERSION");
  const bool gap = std::getenv("JXSIM_FOLLOW_GAP_US") != nullptr;
  const char* touch = std::getenv("JXSIM_TOUCH");
  for (std::uint8_t m = 1; m <= kMotorCount; ++m) {
    // Changes a copy and writes it back, so fields without a variable keep the motor's current
    // values.
    DeviceState d = hand.Device(m);
    if (version != nullptr) d.version = version;
    if (gap) d.follow_gap = std::chrono::microseconds(EnvNumber("JXSIM_FOLLOW_GAP_US", 0));
    if (touch != nullptr) {
      const char* t = touch;
      for (std::uint8_t& b : d.touch_values) {
        // Two hex digits make one byte: "0A1" sets the first to 0x0A, drops the lone 1 and leaves
        // the remaining bytes as they were.
        if (t[0] == '\0' || t[1] == '\0') break;
        const char pair[3] = {t[0], t[1], '\0'};
        b = static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16));
        t += 2;
      }
    }
    hand.SetDevice(m, d);
  }
}

}  // namespace

std::unique_ptr<SimHand> MakeEnvironmentHand(std::uint8_t max_len) {
  Options options;
  options.delivery = Delivery::kThreaded;
  options.latency = std::chrono::microseconds(EnvNumber("JXSIM_LATENCY_US", 300));
  options.max_len = max_len;
  options.packed = PackedFromEnvironment();
  auto hand = std::make_unique<SimHand>(options);
  ForEachMotor("JXSIM_SILENT", [&](std::uint8_t id) { hand->SetSilent(id, true); });
  ForEachMotor("JXSIM_REFUSE_MOTORS", [&](std::uint8_t id) {
    Fault refuse;
    refuse.kind = FaultKind::kRefuse;
    refuse.motor = id;
    hand->AddFault(refuse);
  });
  ApplyDeviceKnobs(*hand);
  return hand;
}

FrameLog::FrameLog(const char* variable) {
  // With no path, file_ is not opened and Write does nothing. Append mode keeps the lines of
  // earlier runs.
  if (const char* path = std::getenv(variable); path != nullptr && *path != '\0') {
    file_ = std::fopen(path, "a");
  }
}

FrameLog::~FrameLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void FrameLog::Write(const Frame& frame) {
  if (file_ == nullptr) return;
  // ID in hex, length in decimal, then the bytes: a one-byte A0 frame to motor 1 becomes "1 1 a0".
  std::fprintf(file_, "%x %u", static_cast<unsigned>(frame.id), static_cast<unsigned>(frame.len));
  for (int i = 0; i < frame.len; ++i) std::fprintf(file_, " %02x", frame.data[i]);
  std::fputc('\n', file_);
  // Flushed per frame, so the log can be followed while the process runs and keeps its lines if it
  // is killed.
  std::fflush(file_);
}

}  // namespace jx::sim
