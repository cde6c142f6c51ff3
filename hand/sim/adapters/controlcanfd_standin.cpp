// Stand-in for the CAN FD analyser library (ControlCANFD): the functions the console calls,
// backed by the simulated hand on channel 0 and 1 of device 0. Like the card, a frame whose
// length is no CAN FD length goes out padded with zeros to the next one (40 bytes as 48).
// Received frames carry flag bits above the 29-bit identifier, as the card's records do.
//
// Test knobs, read when the device is opened:
//   JXSIM_CANFD_ABSENT=1        no device: ZCAN_OpenDevice fails
//   JXSIM_CANFD_NO_PROPERTY=1   GetIProperty gives no interface (rates by the dedicated calls)
//   JXSIM_CANFD_CLASSIC=1       the hand answers in classic frames (ZCAN_Receive)
//   JXSIM_CANFD_LOG=<file>      every frame the hand received (jxsim/standin_env.hpp)
//   JXSIM_CANFD_EVENTS=<file>   one line per channel start, "rates <route> <standard> <nominal>
//                               <data>", and per transmitted frame, "tx <id hex> <len> <flags>"
// and the simulated hand's own knobs (jxsim/standin_env.hpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "buses/controlcanfd_api.h"
#include "hand_on_bus.hpp"

#define JX_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint32_t kFdFlag = 0x80000000u;  // our record's "CAN FD frame" flag bit

bool Knob(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1';
}

std::uint8_t FdLength(std::uint8_t len) {
  constexpr std::uint8_t kLengths[] = {8, 12, 16, 20, 24, 32, 48, 64};
  if (len <= 8) return len;
  for (std::uint8_t l : kLengths) {
    if (len <= l) return l;
  }
  return 64;
}

struct Rates {
  std::string route = "none";
  std::uint32_t standard = 0, nominal = 0, data = 0;
};

class Card {
 public:
  static Card& Get() {
    static Card card;
    return card;
  }

  JxZcanDevice Open(std::uint32_t type, std::uint32_t index) {
    std::lock_guard lock(mu_);
    if (type != JX_ZCAN_USBCANFD_200U || index != 0 || Knob("JXSIM_CANFD_ABSENT")) return nullptr;
    open_ = true;
    no_property_ = Knob("JXSIM_CANFD_NO_PROPERTY");
    classic_ = Knob("JXSIM_CANFD_CLASSIC");
    for (Rates& r : rates_) r = Rates{};
    if (const char* path = std::getenv("JXSIM_CANFD_EVENTS"); path && *path) {
      events_ = std::fopen(path, "a");
    }
    return this;
  }

  std::uint32_t Close(JxZcanDevice device) {
    if (device != this) return 0;
    hand_.Stop();
    std::lock_guard lock(mu_);
    open_ = false;
    started_ = false;
    if (events_ != nullptr) std::fclose(events_);
    events_ = nullptr;
    return JX_ZCAN_OK;
  }

  JxZcanProperty* Property(JxZcanDevice device) {
    std::lock_guard lock(mu_);
    if (device != this || !open_ || no_property_) return nullptr;
    return &property_;
  }

  // "<channel>/canfd_standard", "<channel>/canfd_abit_baud_rate", "<channel>/canfd_dbit_baud_rate"
  int SetProperty(const char* path, const char* value) {
    if (path == nullptr || value == nullptr) return 0;
    char* end = nullptr;
    const unsigned long channel = std::strtoul(path, &end, 10);
    if (end == path || *end != '/' || channel > 1) return 0;
    const std::string key = end + 1;
    const auto v = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    std::lock_guard lock(mu_);
    Rates& r = rates_[channel];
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

  std::uint32_t SetDedicated(JxZcanDevice device, std::uint32_t channel, std::uint32_t value,
                             std::uint32_t Rates::*field) {
    std::lock_guard lock(mu_);
    if (device != this || channel > 1) return 0;
    rates_[channel].route = "dedicated";
    rates_[channel].*field = value;
    return JX_ZCAN_OK;
  }

  JxZcanChannel Init(JxZcanDevice device, std::uint32_t channel, const JxZcanChannelInit* config) {
    std::lock_guard lock(mu_);
    if (device != this || !open_ || channel > 1 || config == nullptr ||
        config->can_type != JX_ZCAN_TYPE_CANFD) {
      return nullptr;
    }
    channel_ = channel;
    return &channel_;
  }

  std::uint32_t Start(JxZcanChannel channel) {
    {
      std::lock_guard lock(mu_);
      if (channel != &channel_ || !open_) return 0;
      started_ = true;
      const Rates& r = rates_[channel_];
      Event("rates %s %u %u %u\n", r.route.c_str(), r.standard, r.nominal, r.data);
    }
    hand_.Start(64, "JXSIM_CANFD_LOG");
    return JX_ZCAN_OK;
  }

  std::uint32_t Reset(JxZcanChannel channel) {
    if (channel != &channel_) return 0;
    std::lock_guard lock(mu_);
    started_ = false;
    return JX_ZCAN_OK;
  }

  std::uint32_t Waiting(JxZcanChannel channel, std::uint8_t kind) {
    if (!Started(channel)) return 0;
    const bool fd = kind == JX_ZCAN_TYPE_CANFD;
    return fd != classic_ ? static_cast<std::uint32_t>(hand_.Waiting()) : 0;
  }

  std::uint32_t TransmitFd(JxZcanChannel channel, const JxZcanTxFd* frames, std::uint32_t count) {
    if (!Started(channel) || frames == nullptr) return 0;
    std::uint32_t sent = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const JxZcanFdFrame& in = frames[i].frame;
      if (in.len > 64) break;
      jx::sim::Frame f;
      f.id = in.id & 0x7FF;
      f.len = FdLength(in.len);
      std::memcpy(f.data, in.data, in.len);  // the padding stays zero
      {
        std::lock_guard lock(mu_);
        Event("tx %x %u %u\n", static_cast<unsigned>(in.id), static_cast<unsigned>(in.len),
              static_cast<unsigned>(in.flags));
      }
      if (!hand_.Submit(f)) break;
      ++sent;
    }
    return sent;
  }

  template <class Record>
  std::uint32_t Receive(JxZcanChannel channel, Record* out, std::uint32_t capacity,
                        std::int32_t wait_ms, bool fd) {
    if (!Started(channel) || out == nullptr || fd == classic_) return 0;
    std::uint32_t n = 0;
    jx::sim::Frame f;
    while (n < capacity &&
           hand_.Pop(f, std::chrono::milliseconds(n == 0 && wait_ms > 0 ? wait_ms : 0))) {
      Record& r = out[n++];
      r = Record{};
      Fill(r.frame, f);
      r.timestamp =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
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

  static void Fill(JxZcanFdFrame& r, const jx::sim::Frame& f) {
    r.id = f.id | kFdFlag;
    r.len = f.len;
    std::memcpy(r.data, f.data, f.len);
  }
  static void Fill(JxZcanCanFrame& r, const jx::sim::Frame& f) {
    r.id = f.id;
    r.dlc = f.len > 8 ? 8 : f.len;
    std::memcpy(r.data, f.data, r.dlc);
  }

  bool Started(JxZcanChannel channel) {
    std::lock_guard lock(mu_);
    return channel == &channel_ && open_ && started_;
  }

  template <class... Args>
  void Event(const char* format, Args... args) {
    if (events_ == nullptr) return;
    std::fprintf(events_, format, args...);
    std::fflush(events_);
  }

  std::mutex mu_;
  bool open_ = false;
  bool started_ = false;
  bool no_property_ = false;
  bool classic_ = false;
  std::uint32_t channel_ = 0;
  Rates rates_[2];
  JxZcanProperty property_{};
  std::FILE* events_ = nullptr;
  jx::sim::HandOnBus hand_;
};

}  // namespace

JX_STANDIN_EXPORT JxZcanDevice ZCAN_OpenDevice(uint32_t type, uint32_t index, uint32_t /*r*/) {
  return Card::Get().Open(type, index);
}

JX_STANDIN_EXPORT uint32_t ZCAN_CloseDevice(JxZcanDevice device) {
  return Card::Get().Close(device);
}

JX_STANDIN_EXPORT JxZcanProperty* GetIProperty(JxZcanDevice device) {
  return Card::Get().Property(device);
}

JX_STANDIN_EXPORT uint32_t ReleaseIProperty(JxZcanProperty* property) {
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

JX_STANDIN_EXPORT uint32_t ZCAN_GetReceiveNum(JxZcanChannel channel, uint8_t kind) {
  return Card::Get().Waiting(channel, kind);
}

JX_STANDIN_EXPORT uint32_t ZCAN_TransmitFD(JxZcanChannel channel, JxZcanTxFd* frames,
                                           uint32_t count) {
  return Card::Get().TransmitFd(channel, frames, count);
}

JX_STANDIN_EXPORT uint32_t ZCAN_ReceiveFD(JxZcanChannel channel, JxZcanRxFd* frames,
                                          uint32_t capacity, int32_t wait_ms) {
  return Card::Get().Receive(channel, frames, capacity, wait_ms, true);
}

JX_STANDIN_EXPORT uint32_t ZCAN_Receive(JxZcanChannel channel, JxZcanRx* frames, uint32_t capacity,
                                        int32_t wait_ms) {
  return Card::Get().Receive(channel, frames, capacity, wait_ms, false);
}
