// The simulated hand: request decoding from the protocol's frame tables, a motion model, fault
// knobs and three ways of handing replies back.
#include "jxsim/sim_hand.hpp"

#include "device_responders.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

namespace jx::sim {

Frame Frame::Of(uint32_t id, std::initializer_list<uint8_t> bytes) {
  Frame f;
  f.id = id;
  // Bytes that don't fit the data array are dropped, so an overlong list gives a full frame and no
  // overrun.
  f.len = static_cast<uint8_t>(std::min<std::size_t>(bytes.size(), sizeof f.data));
  std::copy_n(bytes.begin(), f.len, f.data);
  return f;
}

// Only the len bytes in use are compared; leftovers behind them don't make two frames differ.
bool Frame::operator==(const Frame& other) const {
  return id == other.id && len == other.len &&
         std::memcmp(data, other.data, std::min<std::size_t>(len, sizeof data)) == 0;
}

namespace {

// Reads 12 bits as two's complement: 0x7FF stays 2047, 0x800 becomes -2048 and 0xFFF becomes -1.
// Higher bits are masked off first, so callers may leave them set.
int16_t SignExtend12(uint16_t v) {
  v &= 0x0FFF;
  return static_cast<int16_t>(v >= 0x800 ? static_cast<int>(v) - 0x1000 : static_cast<int>(v));
}

// The way back from SignExtend12, saturating instead of wrapping: 3000 becomes 2047 (0x7FF) and -1
// becomes 0xFFF.
uint16_t Clamp12Signed(int v) {
  v = std::clamp(v, -2048, 2047);
  return static_cast<uint16_t>(v & 0x0FFF);
}

uint16_t Le16(const Frame& f, int at) {
  return static_cast<uint16_t>(f.data[at] | (f.data[at + 1] << 8));
}

}  // namespace

// Bytes 2 to 7 hold four 12-bit fields, low bits first, two fields to three bytes. Position 0x123
// with velocity -1 is stored as 23 F1 FF: the low nibble of F1 completes the position and its high
// nibble starts the velocity. Code and status in bytes 0 and 1 are left to the caller.
SlotFields DecodeSlot(const uint8_t* s) {
  SlotFields f;
  f.position = static_cast<uint16_t>(s[2] | ((s[3] & 0x0F) << 8));
  f.velocity = SignExtend12(static_cast<uint16_t>((s[3] >> 4) | (s[4] << 4)));
  f.current = SignExtend12(static_cast<uint16_t>(s[5] | ((s[6] & 0x0F) << 8)));
  f.force = static_cast<uint16_t>(((s[6] >> 4) | (s[7] << 4)) & 0x0FFF);
  return f;
}

// Writes exactly 8 bytes in the layout DecodeSlot reads. Position and force are masked and so wrap
// (4096 becomes 0), whereas velocity and current saturate.
void EncodeSlot(uint8_t* s, uint8_t code, uint8_t status, const SlotFields& f) {
  const uint16_t pos = f.position & 0x0FFF;
  const uint16_t vel = Clamp12Signed(f.velocity);
  const uint16_t cur = Clamp12Signed(f.current);
  const uint16_t force = f.force & 0x0FFF;
  s[0] = code;
  s[1] = status;
  s[2] = static_cast<uint8_t>(pos & 0xFF);
  s[3] = static_cast<uint8_t>((pos >> 8) | ((vel & 0x0F) << 4));
  s[4] = static_cast<uint8_t>(vel >> 4);
  s[5] = static_cast<uint8_t>(cur & 0xFF);
  s[6] = static_cast<uint8_t>((cur >> 8) | ((force & 0x0F) << 4));
  s[7] = static_cast<uint8_t>(force >> 4);
}

// The state behind SimHand, guarded by mu; sink_mu only puts the sink calls in order. Where both
// are needed, sink_mu comes first: taking it while holding mu could deadlock against Deliver or
// SetSink. Deliver, PumpLoop and the destructor lock for themselves, while the other methods that
// touch shared state expect the caller to hold mu.
struct SimHand::Impl {
  struct Motor {
    MotorState s;
    DeviceState dev;               // parameter, maintenance and touch state (device_responders)
    double exact = kHomePosition;  // position with sub-count precision
    // Model time up to which Update has moved this motor.
    Clock::time_point last{};
  };
  struct Pending {
    Clock::time_point due;
    Frame frame;
  };
  using Handler = void (Impl::*)(Motor&, const Frame&, Frame&);
  struct Command {
    uint8_t code;
    uint8_t len;  // request length, counting the code byte
    Handler handle;
    bool position_at_1;  // d[1..2] is a 12-bit position target
  };

  Options opt;
  mutable std::mutex mu;
  std::condition_variable cv;
  // Recursive, so that a sink may submit a request or replace the sink from within its own call.
  std::recursive_mutex sink_mu;  // one sink call at a time, as from one receive thread
  ReplySink sink;
  std::function<bool()> gate;
  // Sorted by due time; replies due at the same moment keep the order in which they were queued.
  std::deque<Pending> pending;
  // Replies taken off `pending` by the pump and not yet handed to the sink.
  std::size_t in_flight = 0;
  std::deque<Violation> violations;
  std::deque<JournalEntry> journal;
  uint64_t seq = 0;
  std::vector<Fault> faults;
  struct Script {
    uint8_t motor;  // bus ID the request goes to
    uint8_t code;
    // Uses left; a script added with zero or less never runs out.
    int count;
    std::vector<Frame> frames;
  };
  std::vector<Script> scripts;
  std::array<Motor, kMotorCount> motors{};
  Clock::time_point manual_now{};
  double bg_rate = 0, noise_rate = 0;
  uint8_t bg_code = 0xA0;
  Clock::time_point next_bg{}, next_noise{};
  uint32_t noise_counter = 0;
  std::thread pump;
  bool stop = false;

  static const Command kCommands[];

  explicit Impl(Options o) : opt(o) {
    for (int i = 0; i < kMotorCount; ++i) {
      // IDs start at 1, so motor n sits at index n - 1, as the public methods assume.
      motors[i].s.id = static_cast<uint8_t>(i + 1);
    }
    const auto now = Now();
    for (auto& m : motors) m.last = now;
  }

  ~Impl() {
    {
      std::lock_guard lk(mu);
      // Set under the lock so that the pump can't miss it between testing the flag and going to
      // sleep. The join comes after the lock is released, because the pump needs mu to finish.
      stop = true;
    }
    cv.notify_all();
    if (pump.joinable()) pump.join();
  }

  // Drives the motion model and the silence after a reset. Reply latency and background traffic
  // run on the real clock even with manual_time, so they go on without Advance.
  Clock::time_point Now() const { return opt.manual_time ? manual_now : Clock::now(); }

  // Drops the oldest entries beyond the limit; a limit of 0 still keeps the newest one.
  template <class T>
  void Keep(std::deque<T>& log, T entry) {
    log.push_back(std::move(entry));
    while (log.size() > std::max<std::size_t>(opt.journal_limit, 1)) log.pop_front();
  }

  void Record(JournalEntry::Dir dir, const Frame& f) {
    Keep(journal, JournalEntry{++seq, Clock::now(), dir, f});
  }

  // --- motion model ---------------------------------------------------------------------
  void Update(Motor& m, Clock::time_point now) {
    // Motion is worked out lazily from the time since the last call, so code that reports a
    // position calls Update first. At speed 1000 and 10 ms later the step is 10 counts; a motor
    // only 4 counts away lands on its target and stops.
    const double dt = std::chrono::duration<double>(now - m.last).count();
    m.last = now;
    if (dt <= 0) return;
    MotorState& s = m.s;
    if (s.mode == 0xA1 || s.mode == 0xAA) {
      // A requested speed of 0 selects the default speed.
      const double speed = s.speed ? s.speed : opt.default_speed;
      const double gap = s.target - m.exact;
      const double step = speed * dt;
      if (std::fabs(gap) <= step) {
        m.exact = s.target;
        s.velocity = 0;
      } else {
        m.exact += gap > 0 ? step : -step;
        // Only the reported velocity is capped to what a slot can carry; the step above uses the
        // full speed.
        s.velocity = static_cast<int16_t>(std::min(speed, 2047.0) * (gap > 0 ? 1 : -1));
      }
    } else if (s.mode == 0xA6) {
      // The velocity set by the PWM command carries the motor along until it meets an end of the
      // range, where it stops.
      m.exact = std::clamp(m.exact + s.velocity * dt, 0.0, 4095.0);
      if (m.exact <= 0.0 || m.exact >= 4095.0) s.velocity = 0;
    }
    // Rounded from the exact value at each call; adding to the rounded position instead would lose
    // steps below half a count, and slow moves polled often would never progress.
    s.position = static_cast<uint16_t>(std::lround(m.exact));
  }

  // The command code doubles as the mode, by which Update chooses the kind of motion. An instant
  // move sets exact as well as position, since the next Update derives the position from exact
  // again.
  void StartMove(Motor& m, uint16_t target, uint16_t speed, uint8_t code) {
    m.s.mode = code;
    m.s.target = static_cast<uint16_t>(std::min<int>(target, 4095));
    m.s.speed = speed;
    if (opt.instant_moves) {
      m.exact = m.s.target;
      m.s.position = m.s.target;
      m.s.velocity = 0;
    }
  }

  // Reports the state as it stands without advancing it, so Update has to run beforehand.
  void ServoReply(Motor& m, uint8_t code, Frame& reply) {
    reply.id = kReplyBase + m.s.id;
    reply.len = 8;
    EncodeSlot(reply.data, code, m.s.status,
               SlotFields{m.s.position, m.s.velocity, m.s.current, m.s.force});
  }

  // --- command handlers (one per protocol row) --------------------------------------------
  void OnGetServoInfo(Motor& m, const Frame&, Frame& reply) { ServoReply(m, 0xA0, reply); }

  void OnMoveSpeed(Motor& m, const Frame& req, Frame& reply) {
    StartMove(m, Le16(req, 1), Le16(req, 3), 0xA1);
    ServoReply(m, 0xA1, reply);
  }

  void OnPwm(Motor& m, const Frame& req, Frame& reply) {
    m.s.mode = 0xA6;
    m.s.pwm = static_cast<int16_t>(Le16(req, 1));
    // The PWM value serves directly as velocity in counts per second, limited to the signed range
    // a slot can carry.
    m.s.velocity = static_cast<int16_t>(std::clamp<int>(m.s.pwm, -2047, 2047));
    ServoReply(m, 0xA6, reply);
  }

  void OnCurrent(Motor& m, const Frame& req, Frame& reply) {
    m.s.mode = 0xA9;
    m.s.current = static_cast<int16_t>(Le16(req, 1));
    // Update has no motion for mode 0xA9, so the motor stays where it is and reports the commanded
    // current.
    m.s.velocity = 0;
    ServoReply(m, 0xA9, reply);
  }

  void OnMoveMix(Motor& m, const Frame& req, Frame& reply) {
    StartMove(m, Le16(req, 1), Le16(req, 3), 0xAA);
    m.s.current_limit = Le16(req, 5);
    ServoReply(m, 0xAA, reply);
  }

  // A packed frame: 0xAA, 0xA1 or 0xA0 slots of 8 bytes (a single-motor move is 7 or 5 bytes
  // long, a single status request 1).
  static bool IsPackedCode(uint8_t code) { return code == 0xAA || code == 0xA1 || code == 0xA0; }
  // The length separates the two forms of a move: 0xAA with 7 bytes is a single command, with 16
  // bytes it is two slots.
  static bool IsPacked(const Frame& req) {
    return req.len >= 8 && req.len % 8 == 0 && IsPackedCode(req.data[0]);
  }

  // Applies a packed frame and returns its replies. Slots after the first one whose code is not
  // a move code are padding (a CAN FD frame rounded up to a valid length) and are ignored.
  std::vector<Frame> OnPacked(const Frame& req) {
    std::vector<Frame> out;
    if (opt.packed == PackedReplies::kSilent) return out;
    const uint32_t base = req.id;
    // Legacy mode carries out the first slot only and answers it with a frame of its own.
    std::size_t slots = opt.packed == PackedReplies::kLegacy ? 1 : req.len / 8;
    Frame packed;
    packed.id = kReplyBase + base;
    bool gap = false;
    for (std::size_t i = 0; i < slots; ++i) {
      const uint8_t* slot = req.data + 8 * i;
      if (!IsPackedCode(slot[0])) break;
      // Slot i belongs to the motor whose ID is the request's plus i: two slots sent to ID 3 reach
      // motors 3 and 4. An ID beyond the last motor ends the frame.
      Motor* m = MotorById(base + static_cast<uint32_t>(i));
      if (m == nullptr) break;
      // An absent motor takes no part; the packed reply covers the motors before it.
      if (!m->s.present) {
        gap = true;
        continue;
      }
      Update(*m, Now());
      if (slot[0] != 0xA0) {  // a status-request slot only reports
        Frame cmd;
        // Cut to the length of the single-motor command, whose offsets apply here too: position at
        // 1, speed at 3 and, for 0xAA, current limit at 5.
        cmd.len = slot[0] == 0xAA ? 7 : 5;
        std::copy_n(slot, cmd.len, cmd.data);
        StartMove(*m, Le16(cmd, 1), Le16(cmd, 3), slot[0]);
        if (slot[0] == 0xAA) m->s.current_limit = Le16(cmd, 5);
      }
      // A status slot carries 0xAA or 0xA0 as its code: a speed-mode slot is answered with
      // the plain status code.
      const uint8_t code = slot[0] == 0xAA ? 0xAA : 0xA0;
      Frame one;
      ServoReply(*m, code, one);
      if (opt.packed == PackedReplies::kPacked) {
        // Motors behind a gap still move but are not reported. With motor 2 absent from a frame
        // for motors 1 to 3, motor 3 moves and the reply is 8 bytes long; with the first motor
        // absent, no packed reply goes out.
        if (gap) continue;
        std::copy_n(one.data, 8, packed.data + 8 * i);
        packed.len = static_cast<uint8_t>(8 * (i + 1));
      } else {
        out.push_back(one);
      }
    }
    if (opt.packed == PackedReplies::kPacked && packed.len > 0) out.push_back(packed);
    return out;
  }

  // The scan ends at the row with code 0, so 0 itself can never be a command here.
  static const Command* Find(uint8_t code) {
    for (const Command* c = kCommands; c->code; ++c) {
      if (c->code == code) return c;
    }
    return nullptr;
  }

  Motor* MotorById(uint32_t id) {
    for (auto& m : motors) {
      if (m.s.id == id) return &m;
    }
    return nullptr;
  }

  // A scripted answer for this request, in place of the modelled one: the first frame is the
  // reply, the rest follow it. Frames with id 0 go out under 0x100 + the request's ID.
  bool TakeScript(uint32_t id, uint8_t code, Frame& reply, std::vector<Frame>& follow) {
    // The first match in the order of adding wins, so a second script for the same motor and code
    // waits until the first is used up.
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (it->motor != id || it->code != code || it->frames.empty()) continue;
      // Copied before the script may be erased, and so that a script which stays keeps its ID 0
      // entries for the next use.
      std::vector<Frame> frames = it->frames;
      if (it->count > 0 && --it->count == 0) scripts.erase(it);
      for (Frame& f : frames) {
        if (f.id == 0) f.id = kReplyBase + id;
      }
      reply = frames.front();
      follow.assign(frames.begin() + 1, frames.end());
      return true;
    }
    return false;
  }

  // --- strict mode ------------------------------------------------------------------------
  void Check(const Frame& req, const Command* c, const detail::DeviceCommand* dc = nullptr) {
    if (!opt.strict) return;
    auto flag = [&](std::string what) { Keep(violations, Violation{seq, req, std::move(what)}); };
    std::ostringstream os;
    if (req.len == 0) {
      flag("empty request");
      return;
    }
    if (req.len > opt.max_len) {
      os << "request of " << int(req.len) << " bytes on a bus that carries " << int(opt.max_len);
      flag(os.str());
      return;
    }
    if (!MotorById(req.id)) {
      os << "request to identifier 0x" << std::hex << req.id << ", which no motor has";
      flag(os.str());
    }
    if (dc) {
      if (!detail::DeviceLengthOk(*dc, req.len)) {
        std::ostringstream l;
        l << "command 0x" << std::hex << int(dc->code) << std::dec << " with len " << int(req.len);
        flag(l.str());
      }
      return;
    }
    if (!c) {
      std::ostringstream u;
      u << "unknown command code 0x" << std::hex << int(req.data[0]);
      flag(u.str());
      return;
    }
    if (req.len != c->len) {
      std::ostringstream l;
      l << "command 0x" << std::hex << int(c->code) << std::dec << " with len " << int(req.len)
        << ", expected " << int(c->len);
      flag(l.str());
      return;
    }
    if (c->position_at_1) {
      // Read as signed, so 0xFFFF is reported as -1. The move is still carried out, with StartMove
      // clamping that target to 4095.
      const auto pos = static_cast<int16_t>(Le16(req, 1));
      if (pos < 0 || pos > 4095) {
        std::ostringstream p;
        p << "position " << pos << " outside 0..4095";
        flag(p.str());
      }
    }
  }

  // --- faults -----------------------------------------------------------------------------
  std::vector<Fault> TakeFaults(uint32_t id, uint8_t code) {
    std::vector<Fault> hit;
    for (auto& f : faults) {
      if (f.count == 0) continue;
      if (f.motor && f.motor != id) continue;
      if (f.code && f.code != code) continue;
      if (f.after > 0) {
        --f.after;
        continue;
      }
      hit.push_back(f);
      if (f.count > 0) --f.count;
    }
    std::erase_if(faults, [](const Fault& f) { return f.count == 0; });
    return hit;
  }

  // Turns one reply into what goes on the wire after the faults; false: nothing is sent.
  static bool ApplyFaults(const std::vector<Fault>& hit, Frame& reply, int& copies,
                          std::chrono::microseconds& delay) {
    // Faults act in the order they were added, each on the outcome of the one before, so a wrong
    // code set after a refusal changes the refused reply. A drop discards the reply whatever came
    // earlier.
    for (const Fault& f : hit) {
      switch (f.kind) {
        case FaultKind::kDrop:
        case FaultKind::kFailSubmit:
          return false;
        case FaultKind::kDelay:
          delay += f.delay;
          break;
        case FaultKind::kRefuse:
          detail::RefuseReply(reply);  // per command: d[1] := 0, or its own refusal shape
          break;
        case FaultKind::kWrongCode:
          // With no value given the code goes up by one, so an answer to 0xA0 arrives as 0xA1.
          reply.data[0] = static_cast<uint8_t>(f.value ? f.value : reply.data[0] + 1);
          break;
        case FaultKind::kWrongId:
          reply.id = f.value ? f.value : reply.id + 1;
          break;
        case FaultKind::kShortLength:
          reply.len = static_cast<uint8_t>(f.value ? f.value : 1);
          std::fill(reply.data + std::min<int>(reply.len, 64), reply.data + 64, 0);
          break;
        case FaultKind::kLongLength:
          reply.len = 64;
          break;
        case FaultKind::kDuplicate:
          ++copies;
          break;
        case FaultKind::kGarbage:
          std::fill(reply.data + std::min<int>(reply.len, 64), reply.data + 64, 0xEE);
          break;
      }
    }
    return true;
  }

  // --- delivery ---------------------------------------------------------------------------
  void EnsurePump() {
    // Started on first need, so a hand that delivers inline, without gate or background traffic,
    // runs no extra thread. The caller's hold on mu keeps two threads from both starting it.
    if (!pump.joinable()) pump = std::thread([this] { PumpLoop(); });
  }

  // Call it without holding mu, which it takes itself. The sink then runs under sink_mu alone and
  // may call back into the hand. The whole batch enters the journal before its first frame reaches
  // the sink, and also when no sink is set.
  void Deliver(const std::vector<Frame>& frames) {
    if (frames.empty()) return;
    std::lock_guard sl(sink_mu);
    ReplySink s;
    {
      std::lock_guard lk(mu);
      s = sink;
      for (const Frame& f : frames) Record(JournalEntry::Dir::kReply, f);
    }
    if (!s) return;
    for (const Frame& f : frames) s(f);
  }

  // Background traffic due now, under the lock.
  void CollectBackground(Clock::time_point now, std::vector<Frame>& out) {
    if (bg_rate > 0 && now >= next_bg) {
      for (auto& m : motors) {
        if (!m.s.present) continue;
        Update(m, Now());
        Frame f;
        ServoReply(m, bg_code, f);
        out.push_back(f);
      }
      const auto period =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / bg_rate));
      // Never scheduled in the past, so a pump that was held up doesn't make up for the missed
      // periods with a burst.
      next_bg = std::max(next_bg + period, now);
    }
    if (noise_rate > 0 && now >= next_noise) {
      Frame f;
      f.id = 0x7F0;
      f.len = 8;
      f.data[0] = 0x5A;
      const uint32_t n = ++noise_counter;
      std::memcpy(f.data + 1, &n, sizeof n);
      out.push_back(f);
      const auto period = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / noise_rate));
      next_noise = std::max(next_noise + period, now);
    }
  }

  void PumpLoop() {
    std::unique_lock lk(mu);
    while (!stop) {
      const auto now = Clock::now();
      std::vector<Frame> out;
      CollectBackground(now, out);
      bool check_gate = false;
      std::size_t popped = 0;  // replies among `out` (the rest is background traffic)
      if (opt.delivery == Delivery::kThreaded) {
        while (!pending.empty() && pending.front().due <= now) {
          out.push_back(pending.front().frame);
          pending.pop_front();
          // Counted under the same lock as the removal, so Outstanding can't see 0 while a reply
          // is between queue and sink.
          ++in_flight;
          ++popped;
        }
      } else if (opt.delivery == Delivery::kGated && !pending.empty() && gate) {
        check_gate = true;
      }
      auto g = gate;
      lk.unlock();
      // The gate is asked without mu, so it may itself call the hand's methods. Release may have
      // emptied the queue in the meantime, hence the second test. Each time the gate says yes, one
      // reply passes.
      if (check_gate && g && g()) {
        std::lock_guard l2(mu);
        if (!pending.empty()) {
          out.push_back(pending.front().frame);
          pending.pop_front();
          ++in_flight;
          ++popped;
        }
      }
      Deliver(out);
      lk.lock();
      in_flight -= std::min(in_flight, popped);
      // A stop set during delivery has already sent its notification, so it has to be noticed
      // before going to sleep.
      if (stop) break;
      // Sleep until the next thing is due; short naps while a gate or traffic is running.
      auto wake = now + std::chrono::milliseconds(20);
      if (opt.delivery == Delivery::kThreaded && !pending.empty()) {
        wake = std::min(wake, pending.front().due);
      }
      if (opt.delivery == Delivery::kGated && gate && !pending.empty()) {
        wake = std::min(wake, Clock::now() + std::chrono::microseconds(50));
      }
      if (bg_rate > 0) wake = std::min(wake, next_bg);
      if (noise_rate > 0) wake = std::min(wake, next_noise);
      if (!out.empty()) wake = Clock::now();  // more may be due already
      // Waits without a predicate: any wake-up simply runs the loop again, and the 20 ms cap
      // bounds how long a change can go unnoticed.
      cv.wait_until(lk, wake);
    }
  }
};

// Find stops at the zero row, which must stay last. A code listed here is never looked up in the
// device table.
const SimHand::Impl::Command SimHand::Impl::kCommands[] = {
    {0xA0, 1, &Impl::OnGetServoInfo, false}, {0xA1, 5, &Impl::OnMoveSpeed, true},
    {0xA6, 3, &Impl::OnPwm, false},          {0xA9, 3, &Impl::OnCurrent, false},
    {0xAA, 7, &Impl::OnMoveMix, true},       {0, 0, nullptr, false},
};

SimHand::SimHand(Options options) : impl_(std::make_unique<Impl>(options)) {}
SimHand::~SimHand() = default;

void SimHand::SetSink(ReplySink sink) {
  std::lock_guard sl(impl_->sink_mu);  // waits out a delivery in flight
  std::lock_guard lk(impl_->mu);
  impl_->sink = std::move(sink);
}

// Takes a request through journal, strict check, faults, motion update, script or handler, and
// delivery; a packed frame leaves this path after the journal and goes to OnPacked. False comes
// back only for a kFailSubmit fault. A request that no motor answers still counts as sent.
bool SimHand::Submit(const Frame& in) {
  Impl& d = *impl_;
  Frame req = in;
  // Limited once here, so that later steps can index the data by len.
  if (req.len > sizeof req.data) req.len = sizeof req.data;
  std::vector<Frame> now_out;
  bool sent = true;
  {
    std::lock_guard lk(d.mu);
    d.Record(JournalEntry::Dir::kRequest, req);
    if (Impl::IsPacked(req)) {
      std::vector<Frame> replies = d.OnPacked(req);
      if (d.opt.delivery == Delivery::kInline) {
        now_out = std::move(replies);
      } else {
        const auto due = Clock::now() + d.opt.latency;
        for (const Frame& f : replies) d.pending.push_back({due, f});
        // Queued replies may be due later than the new ones, for instance after the latency was
        // lowered. The sort is stable, so replies to one request keep their slot order.
        std::stable_sort(d.pending.begin(), d.pending.end(),
                         [](const auto& a, const auto& b) { return a.due < b.due; });
        d.EnsurePump();
      }
    }
  }
  // Delivery has to wait until mu is released, as Deliver locks it again.
  if (Impl::IsPacked(req)) {
    if (now_out.empty()) {
      d.cv.notify_all();
    } else {
      d.Deliver(now_out);
    }
    return true;
  }
  {
    std::lock_guard lk(d.mu);
    const uint8_t code = req.len ? req.data[0] : 0;
    const Impl::Command* c = req.len ? Impl::Find(code) : nullptr;
    const detail::DeviceCommand* dc = req.len && !c ? detail::FindDeviceCommand(code) : nullptr;
    d.Check(req, c, dc);
    // Taken before the tests below, so a request to an absent motor or one of the wrong length
    // uses up a fault too.
    const auto hit = d.TakeFaults(req.id, code);
    for (const Fault& f : hit) {
      if (f.kind == FaultKind::kFailSubmit) sent = false;
    }
    Impl::Motor* m = d.MotorById(req.id);
    // A request of the wrong length gets no answer in either mode; strict mode only adds the
    // record of it.
    const bool well_formed = c ? req.len == c->len : dc && detail::DeviceLengthOk(*dc, req.len);
    if (!sent || !m || !m->s.present || !well_formed) return sent;
    if (detail::DeviceSilent(m->dev, d.Now())) return sent;
    d.Update(*m, d.Now());
    Frame reply;
    std::vector<Frame> follow;  // frames that follow the reply unsolicited
    // A scripted answer stands in for the handler, so the command itself changes nothing in the
    // motor. Faults still act on its first frame.
    if (!d.TakeScript(req.id, code, reply, follow)) {
      if (c) {
        (d.*(c->handle))(*m, req, reply);
      } else {
        detail::DeviceContext ctx{m->dev, m->s, d.opt, d.Now()};
        dc->handle(ctx, req, reply, follow);
      }
    }
    int copies = 1;
    std::chrono::microseconds delay{0};
    // The handler has already run, so a motor whose reply is dropped still carries out its move.
    // The frames that would follow are lost with the reply.
    if (!Impl::ApplyFaults(hit, reply, copies, delay)) return sent;
    if (d.opt.delivery == Delivery::kInline) {
      // A duplicate fault repeats the reply alone; the following frames go out once and are not
      // altered by faults.
      now_out.assign(copies, reply);
      now_out.insert(now_out.end(), follow.begin(), follow.end());
    } else {
      const auto due = Clock::now() + d.opt.latency + delay;
      for (int i = 0; i < copies; ++i) d.pending.push_back({due, reply});
      for (std::size_t k = 0; k < follow.size(); ++k) {
        // Spaced from the reply's due time: with a gap of 5 ms the first follows after 5 ms and
        // the second after 10.
        d.pending.push_back({due + m->dev.follow_gap * static_cast<int>(k + 1), follow[k]});
      }
      std::stable_sort(d.pending.begin(), d.pending.end(),
                       [](const auto& a, const auto& b) { return a.due < b.due; });
      d.EnsurePump();
    }
  }
  if (now_out.empty()) {
    d.cv.notify_all();
  } else {
    d.Deliver(now_out);
  }
  return sent;
}

// Replies already queued keep their due times. The pump takes them only in threaded or gated mode;
// in any other they stay until Release.
void SimHand::SetDelivery(Delivery delivery, std::chrono::microseconds latency) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->opt.delivery = delivery;
    impl_->opt.latency = latency;
  }
  impl_->cv.notify_all();
}

// Hands over up to n replies from the front on the caller's thread, regardless of due time and
// gate. The result is smaller than n when the queue runs out.
std::size_t SimHand::Release(std::size_t n) {
  std::vector<Frame> out;
  {
    std::lock_guard lk(impl_->mu);
    while (n-- > 0 && !impl_->pending.empty()) {
      out.push_back(impl_->pending.front().frame);
      impl_->pending.pop_front();
      ++impl_->in_flight;
    }
  }
  impl_->Deliver(out);
  std::lock_guard lk(impl_->mu);
  impl_->in_flight -= std::min(impl_->in_flight, out.size());
  return out.size();
}

std::size_t SimHand::Held() const {
  std::lock_guard lk(impl_->mu);
  return impl_->pending.size();
}

// Unlike Held, this includes replies taken off the queue whose delivery hasn't finished.
std::size_t SimHand::Outstanding() const {
  std::lock_guard lk(impl_->mu);
  return impl_->pending.size() + impl_->in_flight;
}

// An empty function removes the gate, after which gated mode holds its replies back.
void SimHand::SetGate(std::function<bool()> open) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->gate = std::move(open);
    if (impl_->gate) impl_->EnsurePump();
  }
  impl_->cv.notify_all();
}

bool SimHand::Drain(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    // A reply the pump has taken but not yet delivered still counts: it is on its way.
    if (Outstanding() == 0) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // A last look after the deadline, which also lets a zero timeout serve as a plain query.
  return Outstanding() == 0;
}

void SimHand::SetStrict(bool strict) {
  std::lock_guard lk(impl_->mu);
  impl_->opt.strict = strict;
}

std::vector<Violation> SimHand::Violations() const {
  std::lock_guard lk(impl_->mu);
  return {impl_->violations.begin(), impl_->violations.end()};
}

std::string SimHand::ViolationReport() const {
  std::lock_guard lk(impl_->mu);
  std::ostringstream os;
  for (const Violation& v : impl_->violations) {
    os << "#" << v.seq << " id 0x" << std::hex << v.request.id << std::dec << " len "
       << int(v.request.len) << ": " << v.what << "\n";
  }
  return os.str();
}

void SimHand::ClearViolations() {
  std::lock_guard lk(impl_->mu);
  impl_->violations.clear();
}

std::vector<JournalEntry> SimHand::Journal() const {
  std::lock_guard lk(impl_->mu);
  return {impl_->journal.begin(), impl_->journal.end()};
}

namespace {
std::vector<Frame> Select(const std::vector<JournalEntry>& j, JournalEntry::Dir dir) {
  std::vector<Frame> out;
  for (const auto& e : j) {
    if (e.dir == dir) out.push_back(e.frame);
  }
  return out;
}
}  // namespace

std::vector<Frame> SimHand::Requests() const {
  return Select(Journal(), JournalEntry::Dir::kRequest);
}

// Lists what reached delivery, background and noise frames included; replies dropped by a fault or
// still queued don't appear. Requests share the same limited journal, so many of them push old
// replies out.
std::vector<Frame> SimHand::Replies() const {
  return Select(Journal(), JournalEntry::Dir::kReply);
}

void SimHand::ClearJournal() {
  std::lock_guard lk(impl_->mu);
  impl_->journal.clear();
}

void SimHand::AddFault(const Fault& fault) {
  std::lock_guard lk(impl_->mu);
  impl_->faults.push_back(fault);
}

void SimHand::ClearFaults() {
  std::lock_guard lk(impl_->mu);
  impl_->faults.clear();
}

void SimHand::SetSilent(uint8_t motor, bool silent) {
  std::lock_guard lk(impl_->mu);
  if (motor >= 1 && motor <= kMotorCount) impl_->motors[motor - 1].s.present = !silent;
}

void SimHand::SetBackground(double rate_hz, uint8_t code, double noise_hz) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->bg_rate = rate_hz;
    impl_->bg_code = code;
    impl_->noise_rate = noise_hz;
    // Both schedules restart at the present, so the first frames go out at once. A rate of 0 turns
    // that kind of traffic off.
    impl_->next_bg = impl_->next_noise = Clock::now();
    if (rate_hz > 0 || noise_hz > 0) impl_->EnsurePump();
  }
  impl_->cv.notify_all();
}

void SimHand::SetPackedReplies(PackedReplies mode) {
  std::lock_guard lk(impl_->mu);
  impl_->opt.packed = mode;
}

void SimHand::SetInstantMoves(bool instant) {
  std::lock_guard lk(impl_->mu);
  impl_->opt.instant_moves = instant;
}

// Has an effect only with manual_time, and then moves every motor to the new time at once.
void SimHand::Advance(std::chrono::milliseconds dt) {
  std::lock_guard lk(impl_->mu);
  if (!impl_->opt.manual_time) return;
  impl_->manual_now += dt;
  for (auto& m : impl_->motors) impl_->Update(m, impl_->manual_now);
}

MotorState SimHand::Motor(uint8_t motor) const {
  std::lock_guard lk(impl_->mu);
  if (motor < 1 || motor > kMotorCount) return {};
  auto& m = impl_->motors[motor - 1];
  // Brings the motor up to the present first, so reading a state also advances the model.
  impl_->Update(m, impl_->Now());
  return m.s;
}

// Replaces the whole state, ID and presence included. Requests find their motor by that ID, so
// begin with a copy from Motor to keep it. Without resetting exact and last, the next Update would
// go on from the old position and time.
void SimHand::SetMotor(uint8_t motor, const MotorState& state) {
  std::lock_guard lk(impl_->mu);
  if (motor < 1 || motor > kMotorCount) return;
  auto& m = impl_->motors[motor - 1];
  m.s = state;
  m.exact = state.position;
  m.last = impl_->Now();
}

// What the motor would report at this moment, bypassing journal, faults and delivery. A motor
// number out of range gives a default frame.
Frame SimHand::StatusReply(uint8_t motor, uint8_t code) const {
  std::lock_guard lk(impl_->mu);
  Frame f;
  if (motor < 1 || motor > kMotorCount) return f;
  auto& m = impl_->motors[motor - 1];
  impl_->Update(m, impl_->Now());
  impl_->ServoReply(m, code, f);
  return f;
}

// --- parameter, maintenance and touch state --------------------------------------------------

DeviceState SimHand::Device(uint8_t motor) const {
  std::lock_guard lk(impl_->mu);
  if (motor < 1 || motor > kMotorCount) return {};
  return impl_->motors[motor - 1].dev;
}

void SimHand::SetDevice(uint8_t motor, const DeviceState& state) {
  std::lock_guard lk(impl_->mu);
  if (motor >= 1 && motor <= kMotorCount) impl_->motors[motor - 1].dev = state;
}

// Scripts add up and are tried in order. One without frames never matches, so the request gets its
// modelled answer.
void SimHand::ScriptReplies(uint8_t id, uint8_t code, std::vector<Frame> frames, int count) {
  std::lock_guard lk(impl_->mu);
  impl_->scripts.push_back({id, code, count, std::move(frames)});
}

void SimHand::ClearScripts() {
  std::lock_guard lk(impl_->mu);
  impl_->scripts.clear();
}

}  // namespace jx::sim
