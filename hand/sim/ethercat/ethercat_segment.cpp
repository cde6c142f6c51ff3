// The kit's own EtherCAT master layer with a simulated segment behind it: one slave (slave 1)
// that carries the simulated hand's six motors as process data and tunnels hand requests
// through its object 0x9000. It answers on whichever adapter name it is given (the empty name
// of an automatic choice included); nothing goes on a wire.
//
// The slave: INIT at ec_init, PRE_OP then SAFE_OP through ec_config, OP some exchanges after
// OP was requested. While its sync-manager watchdog is on (object 0x1C32:1 not 0) it falls to
// SAFE_OP with an error when no process data came for 100 ms. Tunnel replies appear about 10 ms
// after the trigger; reading RxData takes the reply, and the next trigger drops one not read.
//
// Knobs (environment, read at ec_init; tests may also set them through jxsim_ecat_control):
//   JXSIM_ECAT_ABSENT=1        ec_init fails (no adapter)
//   JXSIM_ECAT_NO_SLAVE=1      ec_config finds no slave
//   JXSIM_ECAT_OUTPUTS=<n>     slave 1's output bytes (default 54: 9 per motor)
//   JXSIM_ECAT_INPUTS=<n>      slave 1's input bytes (default 54)
//   JXSIM_ECAT_REFUSE_OP=1     the slave refuses OP;  JXSIM_ECAT_REFUSE_SAFE_OP=1: SAFE_OP
//   JXSIM_ECAT_WATCHDOG=<n>    start value of 0x1C32:1 (default 1)
//   JXSIM_ECAT_WATCHDOG_LOCKED=1  writes to 0x1C32 are refused (the watchdog stays on)
//   JXSIM_ECAT_FAIL=<hex code> tunnel requests with this code are answered {code, 0xFF}
//   JXSIM_ECAT_STALE=1         every tunnel reply can be read twice: the copy left over waits
//                              as a stale reply for the next request
//   JXSIM_ECAT_LOG=<file>      every frame the hand received, and every tunnel request (its
//                              motor ID, length and bytes)
// and the simulated hand's own knobs (jxsim/standin_env.hpp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "buses/ethercat_layer_api.h"
#include "jxsim/sim_hand.hpp"
#include "jxsim/standin_env.hpp"
#include "tunnel_dialect.hpp"

#define JX_LAYER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;
using jx::sim::Frame;

constexpr std::uint16_t kTunnelObject = 0x9000;
constexpr std::uint16_t kSyncObject = 0x1C32;
constexpr auto kWatchdogTime = std::chrono::milliseconds(100);
constexpr auto kTunnelDelay = std::chrono::milliseconds(10);
constexpr auto kSafeOpDelay = std::chrono::milliseconds(20);
constexpr int kExchangesToOp = 10;
constexpr std::uint16_t kAlSyncWatchdog = 0x001B;
constexpr std::uint16_t kAlInvalidStateChange = 0x0011;
constexpr std::uint16_t kAlInvalidOutputs = 0x001D;

struct Knobs {
  long absent = 0;
  long no_slave = 0;
  long outputs = 54;
  long inputs = 54;
  long refuse_op = 0;
  long refuse_safe_op = 0;
  long watchdog = 1;
  long watchdog_locked = 0;
  long stale = 0;
  long fail = 0;
  long stall_ms = 0;  // tests: the slave takes no process data for this long from now
};

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void CopyText(const std::string& s, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return;
  const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(capacity) - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

class Segment {
 public:
  ~Segment() { Close(); }

  int Init(const char* /*ifname*/) {
    std::unique_ptr<jx::sim::SimHand> old;
    {
      std::lock_guard lock(mu_);
      old = std::move(hand_);
      ResetLocked();
      knobs_ = KnobsFromEnvironment();
      if (knobs_.absent != 0) return 0;
      open_ = true;
      state_ = JX_EC_STATE_INIT;
    }
    return 1;
  }

  int Config(void* iomap) {
    std::lock_guard lock(mu_);
    if (!open_ || iomap == nullptr) return 0;
    if (knobs_.no_slave != 0) return 0;
    const long out = std::clamp(knobs_.outputs, 0L, 2048L);
    const long in = std::clamp(knobs_.inputs, 0L, 2048L);
    if (out + in > JX_EC_IOMAP_SIZE) {
      errors_.push_back("Process image too small for the slaves' areas");
      return 0;
    }
    iomap_ = static_cast<std::uint8_t*>(iomap);
    out_bytes_ = static_cast<std::uint32_t>(out);
    in_bytes_ = static_cast<std::uint32_t>(in);
    slave_count_ = 1;
    watchdog_[0] = static_cast<std::uint8_t>(knobs_.watchdog);
    watchdog_[1] = watchdog_[2] = 1;
    hand_ = jx::sim::MakeEnvironmentHand(64);
    hand_->SetSink([](const Frame&) {});  // the motion replies of the process data
    log_ = std::make_unique<jx::sim::FrameLog>("JXSIM_ECAT_LOG");
    state_ = JX_EC_STATE_PRE_OP;
    // The slave goes on to SAFE_OP by itself unless it refuses it.
    if (knobs_.refuse_safe_op == 0) {
      pending_state_ = JX_EC_STATE_SAFE_OP;
      pending_at_ = Clock::now() + kSafeOpDelay;
    } else {
      code_ = kAlInvalidOutputs;
      state_ = JX_EC_STATE_PRE_OP | JX_EC_STATE_ERROR;
    }
    RefreshTableLocked();
    return 1;
  }

  int SlaveCount() {
    std::lock_guard lock(mu_);
    return slave_count_;
  }

  int SlaveInfo(std::uint16_t slave, JxEcSlave* out) {
    std::lock_guard lock(mu_);
    if (out == nullptr || slave > slave_count_) return 0;
    *out = table_[slave];
    return 1;
  }

  void GroupWkc(std::uint16_t* outputs_wkc, std::uint16_t* inputs_wkc) {
    std::lock_guard lock(mu_);
    if (outputs_wkc != nullptr) *outputs_wkc = slave_count_ > 0 && out_bytes_ > 0 ? 1 : 0;
    if (inputs_wkc != nullptr) *inputs_wkc = slave_count_ > 0 && in_bytes_ > 0 ? 1 : 0;
  }

  int IsError() {
    std::lock_guard lock(mu_);
    return errors_.empty() ? 0 : 1;
  }

  void PopError(char* text, int capacity) {
    std::lock_guard lock(mu_);
    std::string s;
    if (!errors_.empty()) {
      s = errors_.front();
      errors_.pop_front();
    }
    CopyText(s, text, capacity);
  }

  int SdoRead(std::uint16_t slave, std::uint16_t index, std::uint8_t sub, int* size, void* data) {
    std::lock_guard lock(mu_);
    if (size == nullptr || data == nullptr || *size <= 0 || !MailboxLocked(slave)) return 0;
    std::uint8_t value[64] = {};
    int n = 0;
    if (index == kSyncObject && sub >= 1 && sub <= 3) {
      value[0] = watchdog_[sub - 1];
      n = 1;
    } else if (index == kTunnelObject && sub == 6) {
      Put16(value, ReplyDueLocked() ? reply_->id : 0);
      n = 2;
    } else if (index == kTunnelObject && sub == 7) {
      Put16(value, ReplyDueLocked() ? static_cast<std::uint16_t>(reply_->bytes.size()) : 0);
      n = 2;
    } else if (index == kTunnelObject && sub == 8) {
      if (ReplyDueLocked()) {
        n = static_cast<int>(reply_->bytes.size());
        std::memcpy(value, reply_->bytes.data(), reply_->bytes.size());
        // Reading the data takes the reply (a stale-reply slave keeps it for one read more).
        if (knobs_.stale != 0 && !reply_->reread) {
          reply_->reread = true;
        } else {
          reply_.reset();
        }
      }
    } else {
      errors_.push_back("SDO read abort: object " + Hex(index) + ":" + std::to_string(sub));
      return 0;
    }
    const int copied = std::min(n, *size);
    std::memcpy(data, value, static_cast<std::size_t>(copied));
    *size = copied;
    return 1;
  }

  int SdoWrite(std::uint16_t slave, std::uint16_t index, std::uint8_t sub, int size,
               const void* data) {
    std::lock_guard lock(mu_);
    if (data == nullptr || size <= 0 || !MailboxLocked(slave)) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (index == kSyncObject && sub >= 1 && sub <= 3 && size == 1) {
      if (knobs_.watchdog_locked != 0) return 0;
      watchdog_[sub - 1] = bytes[0];
      return 1;
    }
    if (index != kTunnelObject) return 0;
    switch (sub) {
      case 1:
        if (size != 2) return 0;
        ++triggers_;
        Trigger();
        return 1;
      case 2:
        if (size != 2) return 0;
        tx_id_ = Get16(bytes);
        return 1;
      case 3:
        if (size != 2 || Get16(bytes) < 1 || Get16(bytes) > 64) return 0;
        tx_len_ = Get16(bytes);
        return 1;
      case 4:
        if (size > 64) return 0;
        std::memcpy(tx_data_, bytes, static_cast<std::size_t>(size));
        tx_data_len_ = static_cast<std::uint16_t>(size);
        return 1;
      default:
        return 0;
    }
  }

  std::uint16_t StateCheck(std::uint16_t slave, std::uint16_t state, int timeout_us) {
    const auto until = Clock::now() + std::chrono::microseconds(std::max(timeout_us, 0));
    for (;;) {
      std::uint16_t now_state = 0;
      {
        std::lock_guard lock(mu_);
        UpdateLocked();
        RefreshTableLocked();
        now_state = slave <= slave_count_ ? table_[slave].state : 0;
      }
      if (now_state == state || Clock::now() >= until) return now_state;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int ReadState() {
    std::lock_guard lock(mu_);
    UpdateLocked();
    RefreshTableLocked();
    return table_[0].state;
  }

  int WriteState(std::uint16_t slave, std::uint16_t state) {
    std::lock_guard lock(mu_);
    if (!open_ || slave_count_ == 0 || slave > slave_count_) return 0;
    UpdateLocked();
    const std::uint16_t base = state_ & 0x0F;
    pending_state_ = 0;
    switch (state) {
      case JX_EC_STATE_OPERATIONAL:
        if (base == JX_EC_STATE_SAFE_OP || base == JX_EC_STATE_OPERATIONAL) {
          state_ = base;  // the request acknowledges an error
          code_ = 0;
          if (base == JX_EC_STATE_SAFE_OP) {
            op_requested_ = true;
            op_exchanges_ = 0;
          }
        }
        break;
      case JX_EC_STATE_SAFE_OP:
        op_requested_ = false;
        if (knobs_.refuse_safe_op != 0 && base < JX_EC_STATE_SAFE_OP) break;
        if (base >= JX_EC_STATE_PRE_OP) {
          state_ = JX_EC_STATE_SAFE_OP;
          code_ = 0;
        }
        break;
      case JX_EC_STATE_PRE_OP:
      case JX_EC_STATE_INIT:
        op_requested_ = false;
        state_ = state;
        code_ = 0;
        break;
      default:
        break;
    }
    RefreshTableLocked();
    return 1;
  }

  int Send() {
    std::lock_guard lock(mu_);
    if (!open_) return 0;
    UpdateLocked();
    sent_ = true;
    if (slave_count_ == 0 || Clock::now() < stall_until_) return 1;
    last_data_ = Clock::now();
    const std::uint16_t base = state_ & 0x0F;
    if (op_requested_ && base == JX_EC_STATE_SAFE_OP && !(state_ & JX_EC_STATE_ERROR)) {
      if (++op_exchanges_ >= kExchangesToOp) {
        op_requested_ = false;
        if (knobs_.refuse_op != 0) {
          state_ = JX_EC_STATE_SAFE_OP | JX_EC_STATE_ERROR;
          code_ = kAlInvalidStateChange;
        } else {
          state_ = JX_EC_STATE_OPERATIONAL;
        }
      }
    }
    if (state_ == JX_EC_STATE_OPERATIONAL) ApplyOutputsLocked();
    return 1;
  }

  int Receive(int /*timeout_us*/) {
    std::lock_guard lock(mu_);
    if (!open_ || !sent_) return 0;
    sent_ = false;
    if (slave_count_ == 0) return 0;
    UpdateLocked();
    RefreshTableLocked();  // the status registers are read even while the slave stalls
    if (Clock::now() < stall_until_) return 0;
    const std::uint16_t base = state_ & 0x0F;
    if (base < JX_EC_STATE_SAFE_OP) return 1;  // the status read only
    WriteInputsLocked();
    return base == JX_EC_STATE_OPERATIONAL ? 3 : 1;
  }

  void Close() {
    std::unique_ptr<jx::sim::SimHand> old;
    {
      std::lock_guard lock(mu_);
      old = std::move(hand_);
      ResetLocked();
    }
    // The hand's thread ends outside the lock: its last delivery may be waiting for it.
    old.reset();
  }

  // --- test controls ------------------------------------------------------------------------

  long Control(const std::string& knob, long value) {
    std::lock_guard lock(mu_);
    if (knob == "drops") return drops_;
    if (knob == "stall_ms") {
      stall_until_ = Clock::now() + std::chrono::milliseconds(value);
      return 0;
    }
    long* field = FieldOf(knobs_, knob);
    if (field == nullptr) return -1;
    const long old = *field;
    *field = value;
    overrides_.emplace_back(knob, value);
    return old;
  }

  void ClearControls() {
    std::lock_guard lock(mu_);
    overrides_.clear();
    scripted_.clear();
  }

  void Script(const std::uint8_t* bytes, int len, int count, bool stale) {
    std::lock_guard lock(mu_);
    Reply r;
    r.id = tx_id_ == 0 ? 1 : tx_id_;
    r.bytes.assign(bytes, bytes + std::clamp(len, 0, 64));
    r.due = Clock::now();
    if (stale) {
      reply_ = r;
      return;
    }
    for (int i = 0; i < count; ++i) scripted_.push_back(r.bytes);
  }

  int LastRequest(std::uint8_t* out, int capacity, int* id, int* triggers) {
    std::lock_guard lock(mu_);
    if (id != nullptr) *id = last_request_id_;
    if (triggers != nullptr) *triggers = triggers_;
    const int n = std::min<int>(static_cast<int>(last_request_.size()), capacity);
    if (out != nullptr && n > 0)
      std::memcpy(out, last_request_.data(), static_cast<std::size_t>(n));
    return static_cast<int>(last_request_.size());
  }

  int MotorPosition(int motor) {
    std::lock_guard lock(mu_);
    if (!hand_ || motor < 1 || motor > 6) return -1;
    return hand_->Motor(static_cast<std::uint8_t>(motor)).position;
  }
  int MotorTarget(int motor) {
    std::lock_guard lock(mu_);
    if (!hand_ || motor < 1 || motor > 6) return -1;
    return hand_->Motor(static_cast<std::uint8_t>(motor)).target;
  }

 private:
  struct Reply {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> bytes;
    Clock::time_point due;
    bool reread = false;  // read once already
  };
  struct Command {
    std::uint8_t cmd = 0;
    std::uint16_t pos = 0, speed = 0, current = 0;
    bool operator==(const Command&) const = default;
  };

  static long* FieldOf(Knobs& k, const std::string& name) {
    if (name == "absent") return &k.absent;
    if (name == "no_slave") return &k.no_slave;
    if (name == "outputs") return &k.outputs;
    if (name == "inputs") return &k.inputs;
    if (name == "refuse_op") return &k.refuse_op;
    if (name == "refuse_safe_op") return &k.refuse_safe_op;
    if (name == "watchdog") return &k.watchdog;
    if (name == "watchdog_locked") return &k.watchdog_locked;
    if (name == "stale") return &k.stale;
    if (name == "fail") return &k.fail;
    return nullptr;
  }

  Knobs KnobsFromEnvironment() const {
    Knobs k;
    k.absent = jx::sim::EnvNumber("JXSIM_ECAT_ABSENT", 0);
    k.no_slave = jx::sim::EnvNumber("JXSIM_ECAT_NO_SLAVE", 0);
    k.outputs = jx::sim::EnvNumber("JXSIM_ECAT_OUTPUTS", 54);
    k.inputs = jx::sim::EnvNumber("JXSIM_ECAT_INPUTS", 54);
    k.refuse_op = jx::sim::EnvNumber("JXSIM_ECAT_REFUSE_OP", 0);
    k.refuse_safe_op = jx::sim::EnvNumber("JXSIM_ECAT_REFUSE_SAFE_OP", 0);
    k.watchdog = jx::sim::EnvNumber("JXSIM_ECAT_WATCHDOG", 1);
    k.watchdog_locked = jx::sim::EnvNumber("JXSIM_ECAT_WATCHDOG_LOCKED", 0);
    k.stale = jx::sim::EnvNumber("JXSIM_ECAT_STALE", 0);
    k.fail = static_cast<long>(HexEnv("JXSIM_ECAT_FAIL"));
    for (const auto& [name, value] : overrides_) {
      if (long* field = FieldOf(k, name)) *field = value;
    }
    return k;
  }

  static unsigned long HexEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? std::strtoul(v, nullptr, 16) : 0;
  }

  static std::string Hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
  }

  void ResetLocked() {
    open_ = false;
    iomap_ = nullptr;
    slave_count_ = 0;
    out_bytes_ = in_bytes_ = 0;
    state_ = JX_EC_STATE_NONE;
    code_ = 0;
    pending_state_ = 0;
    op_requested_ = false;
    op_exchanges_ = 0;
    sent_ = false;
    reply_.reset();
    errors_.clear();
    tx_id_ = tx_len_ = tx_data_len_ = 0;
    for (Command& c : applied_) c = Command{};
    log_.reset();
    stall_until_ = {};
    table_[0] = JxEcSlave{};
    table_[1] = JxEcSlave{};
  }

  bool MailboxLocked(std::uint16_t slave) const {
    return open_ && slave == 1 && slave_count_ == 1 && (state_ & 0x0F) >= JX_EC_STATE_PRE_OP;
  }

  bool ReplyDueLocked() const { return reply_ && Clock::now() >= reply_->due; }

  void UpdateLocked() {
    const auto now = Clock::now();
    if (pending_state_ != 0 && now >= pending_at_) {
      state_ = pending_state_;
      pending_state_ = 0;
    }
    const std::uint16_t base = state_ & 0x0F;
    if (base == JX_EC_STATE_OPERATIONAL && watchdog_[0] != 0 && now - last_data_ > kWatchdogTime) {
      state_ = JX_EC_STATE_SAFE_OP | JX_EC_STATE_ERROR;
      code_ = kAlSyncWatchdog;
      ++drops_;
    }
  }

  void RefreshTableLocked() {
    JxEcSlave& s = table_[1];
    s.state = state_;
    s.al_status_code = code_;
    if (slave_count_ == 0) {
      table_[0].state = state_;
      return;
    }
    CopyText("JX-ECAT-HAND", s.name, sizeof s.name);
    s.vendor_id = 0x00000A5A;
    s.product_code = 0x00006001;
    s.revision = 0x00010002;
    s.output_bytes = out_bytes_;
    s.output_bits = static_cast<std::uint16_t>(out_bytes_ * 8);
    s.input_bytes = in_bytes_;
    s.input_bits = static_cast<std::uint16_t>(in_bytes_ * 8);
    s.outputs = out_bytes_ > 0 ? iomap_ : nullptr;
    s.inputs = in_bytes_ > 0 ? iomap_ + out_bytes_ : nullptr;
    s.sm[0] = {0x1000, 128, 0x00010026};
    s.sm[1] = {0x1080, 128, 0x00010022};
    s.sm_type[0] = 1;
    s.sm_type[1] = 2;
    s.sm[2] = {static_cast<std::uint16_t>(out_bytes_ > 0 ? 0x1100 : 0),
               static_cast<std::uint16_t>(out_bytes_), 0x00010064};
    s.sm[3] = {static_cast<std::uint16_t>(in_bytes_ > 0 ? 0x1400 : 0),
               static_cast<std::uint16_t>(in_bytes_), 0x00010020};
    s.sm_type[2] = 3;
    s.sm_type[3] = 4;
    s.fmmu[0] = {0, static_cast<std::uint16_t>(out_bytes_), 2,
                 static_cast<std::uint8_t>(out_bytes_ > 0)};
    s.fmmu[1] = {out_bytes_, static_cast<std::uint16_t>(in_bytes_), 1,
                 static_cast<std::uint8_t>(in_bytes_ > 0)};
    JxEcSlave& all = table_[0];
    all.state = state_;
    all.al_status_code = code_;
    all.output_bytes = out_bytes_;
    all.input_bytes = in_bytes_;
    all.outputs = iomap_;
    all.inputs = iomap_ != nullptr ? iomap_ + out_bytes_ : nullptr;
  }

  // Process data reaching the hand: a motor's command goes to it when it changes.
  void ApplyOutputsLocked() {
    if (iomap_ == nullptr || !hand_) return;
    const std::uint32_t stride = out_bytes_ / 6;
    for (int i = 0; i < 6; ++i) {
      const std::uint8_t* p = iomap_ + i * stride;
      Command c;
      if (stride >= 9) {
        c = {p[2], Get16(p + 3), Get16(p + 5), Get16(p + 7)};
      } else if (stride >= 7) {
        c = {p[0], Get16(p + 1), Get16(p + 3), Get16(p + 5)};
      } else if (stride >= 2) {
        c = {0xAA, Get16(p), applied_[i].speed, applied_[i].current};
      } else {
        return;
      }
      if (c == applied_[i]) continue;
      applied_[i] = c;
      Frame f;
      f.id = static_cast<std::uint32_t>(i + 1);
      if (c.cmd == 0xA1) {
        f.len = 5;
        f.data[0] = 0xA1;
        Put16(f.data + 1, c.pos);
        Put16(f.data + 3, c.speed);
      } else if (c.cmd == 0xAA) {
        f.len = 7;
        f.data[0] = 0xAA;
        Put16(f.data + 1, c.pos);
        Put16(f.data + 3, c.speed);
        Put16(f.data + 5, c.current);
      } else {
        continue;  // a command byte the slave does not drive
      }
      if (log_) log_->Write(f);
      hand_->Submit(f);
    }
  }

  // Each motor's status slot (or its position alone in a short area).
  void WriteInputsLocked() {
    if (iomap_ == nullptr || !hand_ || in_bytes_ == 0) return;
    const std::uint32_t stride = out_bytes_ / 6;
    std::uint8_t* in = iomap_ + out_bytes_;
    for (std::uint32_t i = 0; i < 6; ++i) {
      const auto motor = static_cast<std::uint8_t>(i + 1);
      if (stride >= 8 && (i + 1) * stride <= in_bytes_) {
        const Frame slot = hand_->StatusReply(motor, 0xA0);
        std::memcpy(in + i * stride, slot.data, 8);
      } else if (stride >= 2 && i * stride + 2 <= in_bytes_) {
        Put16(in + i * stride, hand_->Motor(motor).position);
      }
    }
  }

  // The trigger: the request written so far goes to the hand in the tunnel's dialect.
  void Trigger() {
    // A new request drops the reply not read yet; a stale-reply slave keeps its left-over copy
    // until the new reply replaces it.
    if (!(reply_ && reply_->reread)) reply_.reset();
    const std::uint16_t len = std::min<std::uint16_t>(tx_len_, tx_data_len_);
    last_request_.assign(tx_data_, tx_data_ + len);
    last_request_id_ = tx_id_;
    if (len == 0 || tx_id_ < 1 || tx_id_ > 6 || !hand_) return;
    if (log_) {
      Frame logged;
      logged.id = tx_id_;
      logged.len = static_cast<std::uint8_t>(len);
      std::memcpy(logged.data, last_request_.data(), len);
      log_->Write(logged);
    }
    if (knobs_.fail != 0 && last_request_[0] == knobs_.fail) {
      scripted_.push_front({last_request_[0], 0xFF});
    }
    if (!scripted_.empty()) {
      Reply r;
      r.id = tx_id_;
      r.bytes = scripted_.front();
      scripted_.pop_front();
      r.due = Clock::now() + kTunnelDelay;
      reply_ = r;
      return;
    }
    std::optional<std::vector<std::uint8_t>> answer =
        jx::sim::AnswerTunnelRequest(*hand_, static_cast<std::uint8_t>(tx_id_), last_request_);
    if (!answer) return;  // a silent motor, or a code outside the dialect
    Reply r;
    r.id = tx_id_;
    r.bytes = std::move(*answer);
    r.due = Clock::now() + kTunnelDelay;
    reply_ = r;
  }

  std::mutex mu_;  // the layer lock: every entry point holds it
  Knobs knobs_;
  std::vector<std::pair<std::string, long>> overrides_;
  bool open_ = false;
  std::uint8_t* iomap_ = nullptr;
  int slave_count_ = 0;
  std::uint32_t out_bytes_ = 0;
  std::uint32_t in_bytes_ = 0;
  std::uint16_t state_ = JX_EC_STATE_NONE;
  std::uint16_t code_ = 0;
  std::uint16_t pending_state_ = 0;
  Clock::time_point pending_at_{};
  bool op_requested_ = false;
  int op_exchanges_ = 0;
  bool sent_ = false;
  Clock::time_point last_data_{};
  Clock::time_point stall_until_{};
  std::uint8_t watchdog_[3] = {1, 1, 1};
  JxEcSlave table_[2] = {};
  std::deque<std::string> errors_;
  std::uint16_t tx_id_ = 0;
  std::uint16_t tx_len_ = 0;
  std::uint8_t tx_data_[64] = {};
  std::uint16_t tx_data_len_ = 0;
  std::optional<Reply> reply_;
  std::deque<std::vector<std::uint8_t>> scripted_;
  std::vector<std::uint8_t> last_request_;
  int last_request_id_ = 0;
  int triggers_ = 0;
  long drops_ = 0;  // watchdog drops since the library was loaded
  Command applied_[6];
  std::unique_ptr<jx::sim::SimHand> hand_;
  std::unique_ptr<jx::sim::FrameLog> log_;
};

Segment& TheSegment() {
  static Segment segment;
  return segment;
}

const char* AlText(std::uint16_t code) {
  switch (code) {
    case 0x0000:
      return "No error";
    case 0x0011:
      return "Invalid requested state change";
    case 0x001B:
      return "Sync manager watchdog";
    case 0x001D:
      return "Invalid output configuration";
    default:
      return "Unknown AL status code";
  }
}

}  // namespace

JX_LAYER_EXPORT int ec_layer_revision(void) {
  return JX_EC_LAYER_REVISION;
}
JX_LAYER_EXPORT int ec_init(const char* ifname) {
  return TheSegment().Init(ifname);
}
JX_LAYER_EXPORT int ec_config(uint8_t /*use_table*/, void* iomap) {
  return TheSegment().Config(iomap);
}
JX_LAYER_EXPORT int ec_slavecount(void) {
  return TheSegment().SlaveCount();
}
JX_LAYER_EXPORT int ec_slaveinfo(uint16_t slave, JxEcSlave* out) {
  return TheSegment().SlaveInfo(slave, out);
}
JX_LAYER_EXPORT void ec_groupwkc(uint16_t* outputs_wkc, uint16_t* inputs_wkc) {
  TheSegment().GroupWkc(outputs_wkc, inputs_wkc);
}
JX_LAYER_EXPORT int ec_configdc(void) {
  return 1;
}
JX_LAYER_EXPORT int ec_iserror(void) {
  return TheSegment().IsError();
}
JX_LAYER_EXPORT void ec_elist2string(char* text, int capacity) {
  TheSegment().PopError(text, capacity);
}
JX_LAYER_EXPORT int ec_SDOread(uint16_t slave, uint16_t index, uint8_t subindex,
                               uint8_t /*complete*/, int* size, void* data, int /*timeout_us*/) {
  return TheSegment().SdoRead(slave, index, subindex, size, data);
}
JX_LAYER_EXPORT int ec_SDOwrite(uint16_t slave, uint16_t index, uint8_t subindex,
                                uint8_t /*complete*/, int size, const void* data,
                                int /*timeout_us*/) {
  return TheSegment().SdoWrite(slave, index, subindex, size, data);
}
JX_LAYER_EXPORT uint16_t ec_statecheck(uint16_t slave, uint16_t state, int timeout_us) {
  return TheSegment().StateCheck(slave, state, timeout_us);
}
JX_LAYER_EXPORT int ec_readstate(void) {
  return TheSegment().ReadState();
}
JX_LAYER_EXPORT int ec_writestate(uint16_t slave, uint16_t state) {
  return TheSegment().WriteState(slave, state);
}
JX_LAYER_EXPORT int ec_send_processdata(void) {
  return TheSegment().Send();
}
JX_LAYER_EXPORT int ec_receive_processdata(int timeout_us) {
  return TheSegment().Receive(timeout_us);
}
JX_LAYER_EXPORT void ec_ALstatuscode2string(uint16_t code, char* text, int capacity) {
  CopyText(AlText(code), text, capacity);
}
JX_LAYER_EXPORT void ec_close(void) {
  TheSegment().Close();
}

// --- Test controls (never bound by the console) ----------------------------------------------

// Sets a knob (the names of the variables above without JXSIM_ECAT_, lower case; "stall_ms":
// no process data is taken for that long from now; "drops" only reads the count of watchdog
// drops so far). The knob's previous value; -1 for an
// unknown name. A knob set here holds over the environment until jxsim_ecat_clear.
JX_LAYER_EXPORT long jxsim_ecat_control(const char* knob, long value) {
  return knob == nullptr ? -1 : TheSegment().Control(knob, value);
}
JX_LAYER_EXPORT void jxsim_ecat_clear(void) {
  TheSegment().ClearControls();
}
// stale != 0: a reply waiting now; else the next `count` tunnel requests get these bytes.
JX_LAYER_EXPORT void jxsim_ecat_script(const uint8_t* bytes, int len, int count, int stale) {
  if (bytes != nullptr) TheSegment().Script(bytes, len, count, stale != 0);
}
// The bytes of the last tunnel request (its length), its motor ID and the triggers so far.
JX_LAYER_EXPORT int jxsim_ecat_last_request(uint8_t* out, int capacity, int* id, int* triggers) {
  return TheSegment().LastRequest(out, capacity, id, triggers);
}
JX_LAYER_EXPORT int jxsim_ecat_motor(int motor, int* target) {
  if (target != nullptr) *target = TheSegment().MotorTarget(motor);
  return TheSegment().MotorPosition(motor);
}
