// Stand-in for the CAN FD analyser library (ControlCANFD): the functions the console and the
// fdprobe tool call, backed by the simulated hand on one channel of device 0 (channel 0 unless
// configured). Like the card, a frame whose length is no CAN FD length goes out padded with
// zeros to the next one (40 bytes as 48); received CAN FD records carry a flag bit above the
// 29-bit identifier. A frame nobody on the bus acknowledges (no hand on the channel, or the hand
// at other bit rates) raises the transmit error counter by 8.
//
// Test knobs, read when the device is opened:
//   JXSIM_CANFD_ABSENT=1          no device: ZCAN_OpenDevice fails
//   JXSIM_CANFD_NO_PROPERTY=1     GetIProperty gives no interface (rates by the dedicated calls)
//   JXSIM_CANFD_CLASSIC=1         the hand answers every request of up to 8 bytes in a classic
//                                 frame (else in the kind of the request)
//   JXSIM_CANFD_HAND_CHANNEL=<n>  the channel the hand is on (default 0)
//   JXSIM_CANFD_HAND_RATES=<nominal>/<data>  the hand's bit rates (default: any)
//   JXSIM_CANFD_FAIL_TX=<n>       the first n CAN FD transmissions fail
//   JXSIM_CANFD_FAIL_INIT=1       ZCAN_InitCAN fails
//   JXSIM_CANFD_OVERCOUNT=1       ZCAN_GetReceiveNum reports 200 frames more than are waiting
//                                 (more than any caller's buffer)
//   JXSIM_CANFD_LOG=<file>        every frame the hand received (jxsim/standin_env.hpp)
//   JXSIM_CANFD_EVENTS=<file>     one line per channel start, "rates <route> <standard> <nominal>
//                                 <data>", and per transmitted frame, "tx <id hex> <len> <flags>"
//                                 (CAN FD) or "txc <id hex> <len>" (classic)
// and the simulated hand's own knobs (jxsim/standin_env.hpp).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "buses/controlcanfd_api.h"
#include "hand_on_bus.hpp"

namespace {

// Imitates a two-channel CAN FD card in process memory, with one Card object doing the work behind
// the exported functions and serving as the device handle, while pointers to its Chan entries
// serve as channel handles. A caller opens the device, initialises a channel and starts it before
// frames can pass; rates must be set after the open, which wipes them, and before the start, which
// logs them. Outgoing frames meet in Send, which loops them back, passes them to the hand or
// counts an error. Replies arrive on the hand's thread, are sorted by KindOf and wait until
// Receive takes them.
constexpr std::uint32_t kFdFlag = 0x80000000u;  // our record's "CAN FD frame" flag bit
// The two kinds index Chan::looped and the hand's reply queues, so they must stay 0 and 1.
constexpr int kClassic = 0;
constexpr int kFd = 1;
constexpr std::uint32_t kAckError = 0x0400;  // our error code: nobody acknowledged

// Only the first character counts: "1" and "10" switch a knob on, "true" and an unset variable
// leave it off.
bool Knob(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1';
}

// Picks the first table entry that is not below len, so 9 gives 12 and 33 gives 48. Lengths up to
// 8 are all valid and return unchanged. The table must stay in ascending order for the first match
// to be the smallest.
std::uint8_t FdLength(std::uint8_t len) {
  constexpr std::uint8_t kLengths[] = {8, 12, 16, 20, 24, 32, 48, 64};
  if (len <= 8) return len;
  for (std::uint8_t l : kLengths) {
    if (len <= l) return l;
  }
  return 64;
}

// The steady clock has no fixed calendar origin, so only differences between these timestamps mean
// anything.
std::uint64_t NowMicros() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// What the caller configured, kept for the event line and for the comparison with the hand's rates
// in Send. The route tells which interface set a rate last.
struct Rates {
  std::string route = "none";
  std::uint32_t standard = 0, nominal = 0, data = 0;
};

// The address of a Chan is the handle the caller holds, so the entries must stay in place inside
// Card.
struct Chan {
  std::uint32_t index = 0;
  bool initialised = false;
  bool started = false;
  Rates rates;
  // Rises in Send and falls back to zero only when the device is opened or closed; Reset and
  // ClearBuffer leave it alone.
  std::uint8_t tec = 0;
  std::uint8_t rec = 0;
  std::uint32_t error = 0;
  std::deque<jx::sim::Frame> looped[2];  // frames the card sent to itself, by kind
};

class Card {
 public:
  // The property functions carry no device argument and the exports are free functions, so all of
  // them reach the card through this single instance.
  static Card& Get() {
    static Card card;
    return card;
  }

  // Reads the knobs afresh on each open, so a test can change them between sessions. A null return
  // leaves the earlier state untouched.
  JxZcanDevice Open(std::uint32_t type, std::uint32_t index) {
    std::lock_guard lock(mu_);
    if (type != JX_ZCAN_USBCANFD_200U || index != 0 || Knob("JXSIM_CANFD_ABSENT")) return nullptr;
    open_ = true;
    no_property_ = Knob("JXSIM_CANFD_NO_PROPERTY");
    classic_ = Knob("JXSIM_CANFD_CLASSIC");
    fail_init_ = Knob("JXSIM_CANFD_FAIL_INIT");
    overcount_ = Knob("JXSIM_CANFD_OVERCOUNT");
    hand_channel_ = jx::sim::EnvNumber("JXSIM_CANFD_HAND_CHANNEL", 0);
    fail_tx_ = jx::sim::EnvNumber("JXSIM_CANFD_FAIL_TX", 0);
    hand_nominal_ = hand_data_ = 0;
    if (const char* r = std::getenv("JXSIM_CANFD_HAND_RATES"); r && *r) {
      // With "1000000/5000000" the first call stops at the slash and the second reads 5000000.
      // Without a slash the data rate stays 0, and a channel then matches only if its own data
      // rate is 0 too. A nominal rate of 0 means that any rates match.
      char* end = nullptr;
      hand_nominal_ = static_cast<std::uint32_t>(std::strtoul(r, &end, 10));
      if (*end == '/') hand_data_ = static_cast<std::uint32_t>(std::strtoul(end + 1, nullptr, 10));
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
      channels_[i] = Chan{};
      // Chan{} sets index to 0 for both entries, so it has to be written again after the reset;
      // Start, Send and Receive find the hand's channel by it.
      channels_[i].index = i;
    }
    if (const char* path = std::getenv("JXSIM_CANFD_EVENTS"); path && *path) {
      // Append mode keeps the lines of earlier sessions. If the file cannot be opened, events_ is
      // null and Event drops its lines.
      events_ = std::fopen(path, "a");
    }
    return this;
  }

  std::uint32_t Close(JxZcanDevice device) {
    if (device != this) return 0;
    // Stopping the hand can mean waiting for its thread, so this happens before mu_ is taken.
    hand_.Stop();
    std::lock_guard lock(mu_);
    open_ = false;
    // The handles keep pointing at these entries, but Find refuses them while open_ is false.
    for (Chan& c : channels_) c = Chan{};
    if (events_ != nullptr) std::fclose(events_);
    events_ = nullptr;
    return JX_ZCAN_OK;
  }

  std::uint32_t Info(JxZcanDevice device, JxZcanDeviceInfo* info) {
    std::lock_guard lock(mu_);
    if (device != this || !open_ || info == nullptr) return 0;
    *info = JxZcanDeviceInfo{};
    info->hw_version = 0x0100;
    info->fw_version = 0x0100;
    info->can_num = 2;
    // Both texts fill their arrays completely, with no terminating zero, as the card's may.
    std::memcpy(info->serial, "JXSIM-FD-0000000001A", sizeof info->serial);
    // The copy takes as many bytes as the array holds, so the literal must be at least that long.
    std::memcpy(info->hw_type, "USBCANFD-200U simulated hand card ------", sizeof info->hw_type);
    return JX_ZCAN_OK;
  }

  JxZcanProperty* Property(JxZcanDevice device) {
    std::lock_guard lock(mu_);
    if (device != this || !open_ || no_property_) return nullptr;
    return &property_;
  }

  // "<channel>/canfd_standard", "<channel>/canfd_abit_baud_rate", "<channel>/canfd_dbit_baud_rate",
  // "<channel>/initenal_resistance"
  int SetProperty(const char* path, const char* value) {
    if (path == nullptr || value == nullptr) return 0;
    char* end = nullptr;
    const unsigned long channel = std::strtoul(path, &end, 10);
    // Refuses a path without leading digits, without a slash right after them, or with a channel
    // above 1. "1/canfd_standard" passes with channel 1 and key "canfd_standard".
    if (end == path || *end != '/' || channel > 1) return 0;
    const std::string key = end + 1;
    const auto v = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    std::lock_guard lock(mu_);
    Rates& r = channels_[channel].rates;
    // Accepted without being stored, and tested before the route is set because it says nothing
    // about how the rates were configured.
    if (key == "initenal_resistance") return 1;
    r.route = "property";
    if (key == "canfd_standard") {
      r.standard = v;
    } else if (key == "canfd_abit_baud_rate") {
      r.nominal = v;
    } else if (key == "canfd_dbit_baud_rate") {
      r.data = v;
    } else {
      return 0;
    }
    return 1;
  }

  // The member pointer selects which rate to store, so the three dedicated calls share one body
  // and one set of checks.
  std::uint32_t SetDedicated(JxZcanDevice device, std::uint32_t channel, std::uint32_t value,
                             std::uint32_t Rates::*field) {
    std::lock_guard lock(mu_);
    if (device != this || channel > 1) return 0;
    channels_[channel].rates.route = "dedicated";
    channels_[channel].rates.*field = value;
    return JX_ZCAN_OK;
  }

  JxZcanChannel Init(JxZcanDevice device, std::uint32_t channel, const JxZcanChannelInit* config) {
    std::lock_guard lock(mu_);
    if (device != this || !open_ || channel > 1 || config == nullptr ||
        config->can_type != JX_ZCAN_TYPE_CANFD || fail_init_) {
      return nullptr;
    }
    channels_[channel].initialised = true;
    // This pointer is the channel handle that Find later compares with the addresses in channels_.
    return &channels_[channel];
  }

  // Needs an earlier Init. Starting again, for instance after Reset, logs another rates line but
  // keeps the running hand, because HandOnBus::Start ignores repeated calls.
  std::uint32_t Start(JxZcanChannel handle) {
    bool hand_here = false;
    {
      std::lock_guard lock(mu_);
      Chan* c = Find(handle);
      if (c == nullptr || !c->initialised) return 0;
      c->started = true;
      Event("rates %s %u %u %u\n", c->rates.route.c_str(), c->rates.standard, c->rates.nominal,
            c->rates.data);
      hand_here = c->index == hand_channel_;
    }
    if (hand_here) {
      // Runs outside mu_, as does the classifier it installs, which the hand's thread calls for
      // each reply. The limit of 64 bytes is the longest CAN FD payload.
      hand_.Start(64, "JXSIM_CANFD_LOG", [this](const jx::sim::Frame& f) { return KindOf(f); });
    }
    return JX_ZCAN_OK;
  }

  // Stops traffic on the channel but keeps it initialised, with its rates and error counter, so
  // Start alone brings it back. The hand itself keeps running.
  std::uint32_t Reset(JxZcanChannel handle) {
    std::lock_guard lock(mu_);
    Chan* c = Find(handle);
    if (c == nullptr) return 0;
    c->started = false;
    for (auto& q : c->looped) q.clear();
    if (c->index == hand_channel_) hand_.Clear();
    return JX_ZCAN_OK;
  }

  std::uint32_t ClearBuffer(JxZcanChannel handle) {
    std::lock_guard lock(mu_);
    Chan* c = Find(handle);
    if (c == nullptr) return 0;
    for (auto& q : c->looped) q.clear();
    if (c->index == hand_channel_) hand_.Clear();
    return JX_ZCAN_OK;
  }

  std::uint32_t Status(JxZcanChannel handle, JxZcanChannelStatus* status) {
    std::lock_guard lock(mu_);
    Chan* c = Find(handle);
    if (c == nullptr || status == nullptr) return 0;
    *status = JxZcanChannelStatus{};
    // Each unacknowledged frame adds 8, so the sixteenth brings the counter to 128 and changes
    // this value.
    status->reg_status = c->tec >= 128 ? 0x20 : 0x00;
    status->reg_re_counter = c->rec;
    status->reg_te_counter = c->tec;
    return JX_ZCAN_OK;
  }

  std::uint32_t ErrInfo(JxZcanChannel handle, JxZcanChannelErrInfo* info) {
    std::lock_guard lock(mu_);
    Chan* c = Find(handle);
    if (c == nullptr || info == nullptr) return 0;
    *info = JxZcanChannelErrInfo{};
    info->error_code = c->error;
    return JX_ZCAN_OK;
  }

  // Adds looped frames to the hand's replies of the same kind. Any kind other than CAN FD counts
  // as classic.
  std::uint32_t Waiting(JxZcanChannel handle, std::uint8_t kind) {
    std::lock_guard lock(mu_);
    Chan* c = Find(handle);
    if (c == nullptr || !c->started) return 0;
    const int k = kind == JX_ZCAN_TYPE_CANFD ? kFd : kClassic;
    std::size_t n = c->looped[k].size();
    if (c->index == hand_channel_) n += hand_.Waiting(k);
    // An empty queue still reports 0; with 3 frames waiting the caller is told 203.
    if (n > 0 && overcount_) n += 200;
    return static_cast<std::uint32_t>(n);
  }

  // Stops at the first frame that is refused, so the result is the length of the accepted prefix
  // and the caller knows where to resume.
  std::uint32_t TransmitFd(JxZcanChannel handle, const JxZcanTxFd* frames, std::uint32_t count) {
    if (frames == nullptr) return 0;
    std::uint32_t sent = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const JxZcanFdFrame& in = frames[i].frame;
      if (in.len > 64) break;
      jx::sim::Frame f;
      // Keeps the 11 bits of a standard identifier and drops flag bits above them: 0x80000001
      // becomes 0x001.
      f.id = in.id & 0x7FF;
      f.len = FdLength(in.len);
      std::memcpy(f.data, in.data, in.len);  // the padding stays zero
      if (!Send(handle, f, kFd, frames[i].transmit_type == JX_ZCAN_TX_LOOPBACK, in.flags)) break;
      ++sent;
    }
    return sent;
  }

  std::uint32_t Transmit(JxZcanChannel handle, const JxZcanTx* frames, std::uint32_t count) {
    if (frames == nullptr) return 0;
    std::uint32_t sent = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const JxZcanCanFrame& in = frames[i].frame;
      // A classic frame carries at most 8 bytes; the check also bounds the copy below.
      if (in.dlc > 8) break;
      jx::sim::Frame f;
      f.id = in.id & 0x7FF;
      f.len = in.dlc;
      std::memcpy(f.data, in.data, in.dlc);
      if (!Send(handle, f, kClassic, frames[i].transmit_type == JX_ZCAN_TX_LOOPBACK, 0)) break;
      ++sent;
    }
    return sent;
  }

  template <class Record>
  std::uint32_t Receive(JxZcanChannel handle, Record* out, std::uint32_t capacity,
                        std::int32_t wait_ms, int kind) {
    if (out == nullptr) return 0;
    std::uint32_t n = 0;
    bool hand_here = false;
    {
      std::lock_guard lock(mu_);
      Chan* c = Find(handle);
      if (c == nullptr || !c->started) return 0;
      // Looped frames come first, ahead of hand replies that may have arrived earlier.
      while (n < capacity && !c->looped[kind].empty()) {
        Fill(out[n++], c->looped[kind].front(), kind);
        c->looped[kind].pop_front();
      }
      hand_here = c->index == hand_channel_;
    }
    if (!hand_here) {
      // No hand can answer here, so the full wait passes as on a silent bus. A frame looped back
      // meanwhile is left for the next call.
      if (n == 0 && wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      return n;
    }
    jx::sim::Frame f;
    // Pop may block, so mu_ is already released; otherwise a waiting reader would hold up
    // transmissions. Only the first record is waited for: with a wait of 100 ms and room for 10,
    // the call waits up to 100 ms for one frame, then takes what is already queued. A negative
    // wait counts as none.
    while (n < capacity &&
           hand_.Pop(f, std::chrono::milliseconds(n == 0 && wait_ms > 0 ? wait_ms : 0), kind)) {
      Fill(out[n++], f, kind);
    }
    return n;
  }

 private:
  Card() { property_ = {&SetPropertyThunk, &GetPropertyThunk}; }
  ~Card() { hand_.Stop(); }

  static int SetPropertyThunk(const char* path, const char* value) {
    return Get().SetProperty(path, value);
  }
  static const char* GetPropertyThunk(const char* /*path*/) { return ""; }

  Chan* Find(JxZcanChannel handle) {
    // Compares addresses instead of dereferencing the handle, so a null or foreign pointer is
    // simply not found. Callers hold mu_.
    for (Chan& c : channels_) {
      if (handle == &c && open_) return &c;
    }
    return nullptr;
  }

  // The kind of a reply: a packed reply is CAN FD; a reply of up to 8 bytes comes in the kind of
  // the last request its motor got (classic everywhere with JXSIM_CANFD_CLASSIC).
  int KindOf(const jx::sim::Frame& f) const {
    if (f.len > 8) return kFd;
    if (classic_) return kClassic;
    // An identifier below the reply base wraps to a huge unsigned number, fails the range test and
    // counts as CAN FD. So does a motor that has had no request yet.
    const std::uint32_t motor = f.id - jx::sim::kReplyBase;
    return motor < classic_request_.size() && classic_request_[motor].load() ? kClassic : kFd;
  }

  // False means the channel is not started or a forced failure was due. A frame that nobody
  // acknowledges still returns true; the caller sees the loss only in the error counter and code.
  bool Send(JxZcanChannel handle, const jx::sim::Frame& f, int kind, bool loopback,
            unsigned flags) {
    bool to_hand = false;
    {
      std::lock_guard lock(mu_);
      Chan* c = Find(handle);
      if (c == nullptr || !c->started) return false;
      // Each failed attempt uses up one count and ends the batch in TransmitFd. With the knob at
      // 1, a batch of three returns 0 and the next call goes through.
      if (kind == kFd && fail_tx_ > 0) {
        --fail_tx_;
        return false;
      }
      if (kind == kFd) {
        Event("tx %x %u %u\n", static_cast<unsigned>(f.id), static_cast<unsigned>(f.len), flags);
      } else {
        Event("txc %x %u\n", static_cast<unsigned>(f.id), static_cast<unsigned>(f.len));
      }
      // A looped frame also goes on to the hand if the hand is on this channel, and it raises no
      // error if it is not.
      if (loopback) c->looped[kind].push_back(f);
      const bool rates_ok =
          hand_nominal_ == 0 || (c->rates.nominal == hand_nominal_ && c->rates.data == hand_data_);
      // A hand channel of 2 or more matches neither entry, which leaves the bus without a hand.
      to_hand = c->index == hand_channel_ && rates_ok;
      if (!to_hand && !loopback) {
        // Nobody acknowledges: the card counts the error and gives up on the frame.
        c->tec = static_cast<std::uint8_t>(c->tec > 247 ? 255 : c->tec + 8);
        c->error = kAckError;
      }
    }
    if (!to_hand) return true;
    // Must come before Submit, because the reply is classified on another thread and KindOf reads
    // this entry. Identifiers 1 to 0x1F are recorded.
    if (f.id >= 1 && f.id < classic_request_.size()) classic_request_[f.id] = kind == kClassic;
    hand_.Submit(f);
    return true;
  }

  // Overloaded on the record type so that the Receive template fills either kind with the same
  // call. The timestamp is the moment of reading, not of arrival.
  static void Fill(JxZcanRxFd& r, const jx::sim::Frame& f, int /*kind*/) {
    r = JxZcanRxFd{};
    // Readers have to mask the flag off to get the identifier: 0x7F arrives as 0x8000007F.
    r.frame.id = f.id | kFdFlag;
    r.frame.len = f.len;
    std::memcpy(r.frame.data, f.data, f.len);
    r.timestamp = NowMicros();
  }
  static void Fill(JxZcanRx& r, const jx::sim::Frame& f, int /*kind*/) {
    r = JxZcanRx{};
    r.frame.id = f.id;
    r.frame.dlc = f.len > 8 ? 8 : f.len;
    std::memcpy(r.frame.data, f.data, r.frame.dlc);
    r.timestamp = NowMicros();
  }

  template <class... Args>
  void Event(const char* format, Args... args) {
    if (events_ == nullptr) return;
    std::fprintf(events_, format, args...);
    // Flushed line by line so that a test can read the file while the device is still open.
    // Callers hold mu_, which keeps lines whole and the file from being closed midway.
    std::fflush(events_);
  }

  std::mutex mu_;
  bool open_ = false;
  bool no_property_ = false;
  bool classic_ = false;
  bool fail_init_ = false;
  bool overcount_ = false;
  std::uint32_t hand_channel_ = 0;
  std::uint32_t fail_tx_ = 0;
  std::uint32_t hand_nominal_ = 0, hand_data_ = 0;
  // Atomic because Send writes it on the caller's thread while KindOf reads it on the hand's,
  // without mu_.
  std::array<std::atomic<bool>, 0x20> classic_request_{};  // by request identifier
  Chan channels_[2];
  JxZcanProperty property_{};
  std::FILE* events_ = nullptr;
  // Declared last and so destroyed first, while the members its callback reads still exist.
  jx::sim::HandOnBus hand_;
};

}  // namespace

JX_STANDIN_EXPORT JxZcanDevice ZCAN_OpenDevice(uint32_t type, uint32_t index, uint32_t /*r*/) {
  return Card::Get().Open(type, index);
}

JX_STANDIN_EXPORT uint32_t ZCAN_CloseDevice(JxZcanDevice device) {
  return Card::Get().Close(device);
}

JX_STANDIN_EXPORT uint32_t ZCAN_GetDeviceInf(JxZcanDevice device, JxZcanDeviceInfo* info) {
  return Card::Get().Info(device, info);
}

JX_STANDIN_EXPORT JxZcanProperty* GetIProperty(JxZcanDevice device) {
  return Card::Get().Property(device);
}

JX_STANDIN_EXPORT uint32_t ReleaseIProperty(JxZcanProperty* property) {
  // The property table is a member of Card, so there is nothing to free.
  return property != nullptr ? JX_ZCAN_OK : 0;
}

JX_STANDIN_EXPORT uint32_t ZCAN_SetCANFDStandard(JxZcanDevice device, uint32_t channel,
                                                 uint32_t value) {
  return Card::Get().SetDedicated(device, channel, value, &Rates::standard);
}

JX_STANDIN_EXPORT uint32_t ZCAN_SetAbitBaud(JxZcanDevice device, uint32_t channel, uint32_t value) {
  return Card::Get().SetDedicated(device, channel, value, &Rates::nominal);
}

JX_STANDIN_EXPORT uint32_t ZCAN_SetDbitBaud(JxZcanDevice device, uint32_t channel, uint32_t value) {
  return Card::Get().SetDedicated(device, channel, value, &Rates::data);
}

JX_STANDIN_EXPORT JxZcanChannel ZCAN_InitCAN(JxZcanDevice device, uint32_t channel,
                                             JxZcanChannelInit* config) {
  return Card::Get().Init(device, channel, config);
}

JX_STANDIN_EXPORT uint32_t ZCAN_StartCAN(JxZcanChannel channel) {
  return Card::Get().Start(channel);
}

JX_STANDIN_EXPORT uint32_t ZCAN_ResetCAN(JxZcanChannel channel) {
  return Card::Get().Reset(channel);
}

JX_STANDIN_EXPORT uint32_t ZCAN_ClearBuffer(JxZcanChannel channel) {
  return Card::Get().ClearBuffer(channel);
}

JX_STANDIN_EXPORT uint32_t ZCAN_ReadChannelStatus(JxZcanChannel channel,
                                                  JxZcanChannelStatus* status) {
  return Card::Get().Status(channel, status);
}

JX_STANDIN_EXPORT uint32_t ZCAN_ReadChannelErrInfo(JxZcanChannel channel,
                                                   JxZcanChannelErrInfo* info) {
  return Card::Get().ErrInfo(channel, info);
}

JX_STANDIN_EXPORT uint32_t ZCAN_GetReceiveNum(JxZcanChannel channel, uint8_t kind) {
  return Card::Get().Waiting(channel, kind);
}

JX_STANDIN_EXPORT uint32_t ZCAN_TransmitFD(JxZcanChannel channel, JxZcanTxFd* frames,
                                           uint32_t count) {
  return Card::Get().TransmitFd(channel, frames, count);
}

JX_STANDIN_EXPORT uint32_t ZCAN_Transmit(JxZcanChannel channel, JxZcanTx* frames, uint32_t count) {
  return Card::Get().Transmit(channel, frames, count);
}

JX_STANDIN_EXPORT uint32_t ZCAN_ReceiveFD(JxZcanChannel channel, JxZcanRxFd* frames,
                                          uint32_t capacity, int32_t wait_ms) {
  // The constant must agree with the record type, since it picks the queue while the type picks
  // the Fill overload.
  return Card::Get().Receive(channel, frames, capacity, wait_ms, kFd);
}

JX_STANDIN_EXPORT uint32_t ZCAN_Receive(JxZcanChannel channel, JxZcanRx* frames, uint32_t capacity,
                                        int32_t wait_ms) {
  return Card::Get().Receive(channel, frames, capacity, wait_ms, kClassic);
}
