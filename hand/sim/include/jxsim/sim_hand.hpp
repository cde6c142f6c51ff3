// Simulated JxHand: six motor controllers on one bus, for tests and demos.
//
// The hand is bus-neutral. A host hands it every request frame it would put on the wire
// (Submit) and gets every reply frame through a sink callback. The stand-in adapter
// libraries, pseudo-terminals and fake buses sit on top of this API; the hand library's
// own tests call it straight from their transmit function.
//
// The protocol is written here from the frame tables of the servo protocol and shares no
// code or header with the hand library, so a test against it is an independent check of
// what the library puts on the wire.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jxsim/sim_device.hpp"

namespace jx::sim {

// One CAN or CAN FD frame as the simulated hand sees it: identifier, number of valid bytes,
// payload. Bytes beyond len carry no meaning (the hand zeroes them in its replies unless the
// Garbage fault is on).
struct Frame {
  uint32_t id = 0;
  uint8_t len = 0;
  uint8_t data[64] = {};

  // Convenience for tests: Frame::Of(0x103, {0xA0, 0x01, ...}).
  static Frame Of(uint32_t id, std::initializer_list<uint8_t> bytes);
  bool operator==(const Frame& other) const;  // id, len and the first len bytes
};

using Clock = std::chrono::steady_clock;
using ReplySink = std::function<void(const Frame&)>;

inline constexpr int kMotorCount = 6;          // motor IDs 1 to 6
inline constexpr uint32_t kReplyBase = 0x100;  // replies come under 0x100 + motor ID
inline constexpr uint16_t kHomePosition = 2048;

// How replies reach the sink.
enum class Delivery {
  kInline,    // inside Submit, before it returns (deterministic, no threads)
  kThreaded,  // from the hand's pump thread after the configured latency
  kGated,     // held until the test releases them (Release) or the gate predicate opens
};

enum class FaultKind {
  kDrop,         // no reply
  kDelay,        // reply held back by `delay` (threaded and gated delivery; inline: ignored)
  kRefuse,       // status byte d[1] := 0 (the motor refused the request)
  kWrongCode,    // d[0] := `value` (default: the request code + 1)
  kWrongId,      // reply identifier := `value` (default: 0x100 + motor ID + 1)
  kShortLength,  // reply len := `value` (default 1)
  kLongLength,   // reply len := 64, bytes beyond the normal reply zero
  kDuplicate,    // the reply is sent twice
  kGarbage,      // bytes beyond len filled with 0xEE
  kFailSubmit,   // Submit reports a failed send (the host's transmit gives 0xFF); no reply
};

// One fault knob. It applies to requests for `motor` (0: any motor) with command code `code`
// (0: any code), `count` times (-1: until cleared).
struct Fault {
  FaultKind kind = FaultKind::kDrop;
  uint8_t motor = 0;
  uint8_t code = 0;
  int count = -1;
  uint32_t value = 0;  // meaning per kind; 0 picks the default
  std::chrono::microseconds delay{0};
  int after = 0;  // matching requests to let pass first (a failure on the n-th frame: n - 1)
};

// The state of one simulated motor, as the status replies report it.
struct MotorState {
  uint8_t id = 0;                     // current bus ID (1 to 6 unless changed)
  bool present = true;                // false: the motor is silent (never answers)
  uint16_t position = kHomePosition;  // 12-bit count, 0 to 4095
  uint16_t target = kHomePosition;
  uint16_t speed = 0;          // commanded speed (counts per second; 0: the hand's default)
  int16_t velocity = 0;        // reported velocity, 12-bit two's complement on the wire
  int16_t current = 0;         // reported current, 12-bit two's complement on the wire
  uint16_t current_limit = 0;  // from the mixed move
  int16_t pwm = 0;
  uint16_t force = 0;  // 12 bits
  uint8_t status = 1;  // status byte d[1] of servo-data replies
  uint8_t mode = 0;    // last motion command code (0xA1, 0xA6, 0xA9, 0xAA), 0 none
};

// A request that strict mode found malformed.
struct Violation {
  uint64_t seq = 0;  // journal sequence number of the request
  Frame request;
  std::string what;
};

struct JournalEntry {
  enum class Dir { kRequest, kReply };
  uint64_t seq = 0;
  Clock::time_point at;
  Dir dir = Dir::kRequest;
  Frame frame;
};

// How the hand answers a packed multi-motor frame (a 0xAA, 0xA1 or 0xA0 frame of 8-byte
// command or status-request slots for consecutive motors, its identifier the first motor's ID).
enum class PackedReplies {
  kPacked,    // one reply under 0x100 + the first motor's ID, one status slot per motor
  kPerMotor,  // one 8-byte status reply per motor commanded
  kSilent,    // a hand that does not know packed frames: no move, no reply
  kLegacy,    // a hand that reads the first slot only: moves that motor, answers one slot
};

struct Options {
  Delivery delivery = Delivery::kInline;
  std::chrono::microseconds latency{0};  // threaded delivery
  bool strict = true;                    // record malformed requests as violations
  uint8_t max_len = 64;                  // largest request the bus allows (8 on classic CAN)
  bool instant_moves = false;            // true: motion reaches its target at once
  uint16_t default_speed = 2000;         // counts per second when a move gives speed 0
  bool manual_time = false;              // true: the motion model advances only through Advance()
  std::size_t journal_limit = 100000;    // newest entries kept (and as many violations)
  PackedReplies packed = PackedReplies::kPacked;
};

class SimHand {
 public:
  explicit SimHand(Options options = {});
  ~SimHand();
  SimHand(const SimHand&) = delete;
  SimHand& operator=(const SimHand&) = delete;

  // --- host side -------------------------------------------------------------------------
  // Where replies go. Set it before the first Submit; it may be replaced at any time. Once
  // SetSink returns, the previous sink is not called any more (a delivery in flight on the
  // hand's thread is waited out). Sink calls never overlap one another, and the sink is never
  // called with the hand's state lock held, so it may call Submit again.
  void SetSink(ReplySink sink);
  // One request frame from the host. Returns false when the send is to be reported as failed
  // (kFailSubmit); true otherwise, also when the hand does not answer.
  bool Submit(const Frame& request);

  // --- delivery --------------------------------------------------------------------------
  void SetDelivery(Delivery delivery, std::chrono::microseconds latency = {});
  // Gated delivery: hand up to n held replies to the sink now (on the caller's thread).
  // Returns how many were delivered.
  std::size_t Release(std::size_t n = SIZE_MAX);
  std::size_t Held() const;  // replies held by the gate or still waiting for their latency
  // Held() plus the replies already taken for delivery (by the pump or Release) whose sink
  // call has not returned yet: what is still on its way to the host.
  std::size_t Outstanding() const;
  // Gated delivery with a predicate: the pump thread releases the next held reply whenever
  // the predicate returns true (checked about every 50 µs). An empty function removes it.
  void SetGate(std::function<bool()> open);
  // Threaded and gated delivery: wait until nothing is held (false on time-out).
  bool Drain(std::chrono::milliseconds timeout);

  // --- checking --------------------------------------------------------------------------
  void SetStrict(bool strict);
  std::vector<Violation> Violations() const;
  // Empty when strict mode found nothing; else one line per violation (for a test failure).
  std::string ViolationReport() const;
  void ClearViolations();
  std::vector<JournalEntry> Journal() const;
  std::vector<Frame> Requests() const;  // the request frames of the journal, in order
  std::vector<Frame> Replies() const;   // the reply frames the sink was given, in order
  void ClearJournal();

  // --- faults ----------------------------------------------------------------------------
  void AddFault(const Fault& fault);
  void ClearFaults();
  void SetSilent(uint8_t motor, bool silent);  // per-motor silence (the motor is absent)
  // Background traffic: unsolicited servo-data replies (`code`, 0xA0 or 0xAA) from every
  // present motor at `rate_hz` per motor, plus `noise_hz` frames of a foreign identifier
  // (0x7F0) per second. Rates of 0 stop it.
  void SetBackground(double rate_hz, uint8_t code = 0xA0, double noise_hz = 0.0);

  // --- motion model ----------------------------------------------------------------------
  void SetInstantMoves(bool instant);
  void SetPackedReplies(PackedReplies mode);
  void Advance(std::chrono::milliseconds dt);  // manual time only
  MotorState Motor(uint8_t motor) const;       // by motor number 1 to 6
  void SetMotor(uint8_t motor, const MotorState& state);
  // The 8-byte status slot the hand would send for the motor now (code, status, fields).
  Frame StatusReply(uint8_t motor, uint8_t code) const;

  // --- parameter, maintenance, touch and mode state (sim_device.hpp) ------------------------
  DeviceState Device(uint8_t motor) const;  // by motor number 1 to 6
  void SetDevice(uint8_t motor, const DeviceState& state);
  // The next `count` requests (-1: all) with `code` to bus ID `id` are answered with exactly
  // these frames instead of the modelled answer: the first is the reply, the rest follow it
  // unsolicited (held by the gate one by one under gated delivery). A frame with id 0 goes
  // out under 0x100 + id. For hostile or out-of-protocol answers (chunks with huge indices or
  // lengths, too many chunks, none marked last).
  void ScriptReplies(uint8_t id, uint8_t code, std::vector<Frame> frames, int count = 1);
  void ClearScripts();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Wire helpers of the status slot, written from the slot table: position bits 16-27,
// velocity 28-39, current 40-51, force 52-63 of the little-endian 64-bit word.
struct SlotFields {
  uint16_t position = 0;
  int16_t velocity = 0;  // sign-extended from 12 bits
  int16_t current = 0;   // sign-extended from 12 bits
  uint16_t force = 0;
};
SlotFields DecodeSlot(const uint8_t* slot8);
void EncodeSlot(uint8_t* slot8, uint8_t code, uint8_t status, const SlotFields& fields);

}  // namespace jx::sim
