// Stand-in for the CANalyst-II adapter library (ControlCAN): the seven functions the console
// calls, backed by the simulated hand on channel 0 and 1 of device 0. Replies arrive from the
// hand's own thread after a small latency and wait until VCI_Receive takes them.
//
// Test knobs, read when the device is opened:
//   JXSIM_CANALYST_ABSENT=1     no device: VCI_OpenDevice fails
//   JXSIM_CANALYST_OVERCOUNT=1  VCI_Receive reports 50 frames more than the buffer holds
//                               whenever it copied any (a count the caller must not trust)
//   JXSIM_CANALYST_LOG=<file>   every frame the hand received (jxsim/standin_env.hpp)
// and the simulated hand's own knobs (jxsim/standin_env.hpp).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "buses/controlcan_api.h"
#include "hand_on_bus.hpp"

namespace {

class Device {
 public:
  std::uint32_t Open(std::uint32_t type, std::uint32_t index) {
    std::lock_guard lock(mu_);
    if (type != JX_VCI_USBCAN2 || index != 0) return 0;
    const char* over = std::getenv("JXSIM_CANALYST_OVERCOUNT");
    overcount_ = over != nullptr && over[0] == '1';
    if (const char* absent = std::getenv("JXSIM_CANALYST_ABSENT"); absent && absent[0] == '1') {
      return 0;
    }
    open_ = true;
    return JX_VCI_OK;
  }

  std::uint32_t Init(std::uint32_t type, std::uint32_t index, std::uint32_t channel,
                     const JxVciInitConfig* config) {
    std::lock_guard lock(mu_);
    if (!Is(type, index, channel) || config == nullptr) return 0;
    initialised_ = true;
    return JX_VCI_OK;
  }

  std::uint32_t Start(std::uint32_t type, std::uint32_t index, std::uint32_t channel) {
    std::lock_guard lock(mu_);
    if (!Is(type, index, channel) || !initialised_) return 0;
    hand_.Start(8, "JXSIM_CANALYST_LOG");
    return JX_VCI_OK;
  }

  std::uint32_t Transmit(std::uint32_t type, std::uint32_t index, std::uint32_t channel,
                         const JxVciCanFrame* frames, std::uint32_t count) {
    if (!Check(type, index, channel) || frames == nullptr) return 0;
    std::uint32_t sent = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const JxVciCanFrame& in = frames[i];
      // Remote and extended frames never reach the hand; a classic frame holds 8 bytes.
      if (in.remote_flag != 0 || in.extended_flag != 0 || in.data_len > 8) break;
      jx::sim::Frame f;
      f.id = in.id;
      f.len = in.data_len;
      std::memcpy(f.data, in.data, in.data_len);
      if (!hand_.Submit(f)) break;
      ++sent;
    }
    return sent;
  }

  std::uint32_t Receive(std::uint32_t type, std::uint32_t index, std::uint32_t channel,
                        JxVciCanFrame* out, std::uint32_t capacity) {
    if (!Check(type, index, channel)) return JX_VCI_ERROR;
    if (out == nullptr) return 0;
    std::uint32_t n = 0;
    jx::sim::Frame f;
    while (n < capacity && hand_.Pop(f)) {
      JxVciCanFrame& r = out[n++];
      r = JxVciCanFrame{};
      r.id = f.id;
      r.data_len = f.len > 8 ? 8 : f.len;
      std::memcpy(r.data, f.data, r.data_len);
    }
    return n > 0 && overcount_ ? capacity + 50 : n;
  }

  std::uint32_t Clear(std::uint32_t type, std::uint32_t index, std::uint32_t channel) {
    if (!Check(type, index, channel)) return 0;
    hand_.Clear();
    return JX_VCI_OK;
  }

  std::uint32_t Close(std::uint32_t type, std::uint32_t index) {
    {
      std::lock_guard lock(mu_);
      if (type != JX_VCI_USBCAN2 || index != 0 || !open_) return 0;
      open_ = initialised_ = false;
    }
    hand_.Stop();
    return JX_VCI_OK;
  }

 private:
  bool Is(std::uint32_t type, std::uint32_t index, std::uint32_t channel) const {
    return type == JX_VCI_USBCAN2 && index == 0 && channel <= 1 && open_;
  }
  bool Check(std::uint32_t type, std::uint32_t index, std::uint32_t channel) {
    std::lock_guard lock(mu_);
    return Is(type, index, channel);
  }

  std::mutex mu_;
  bool open_ = false;
  bool initialised_ = false;
  std::atomic<bool> overcount_{false};
  jx::sim::HandOnBus hand_;
};

Device& TheDevice() {
  static Device device;
  return device;
}

}  // namespace

JX_STANDIN_EXPORT uint32_t VCI_OpenDevice(uint32_t type, uint32_t index, uint32_t /*reserved*/) {
  return TheDevice().Open(type, index);
}

JX_STANDIN_EXPORT uint32_t VCI_CloseDevice(uint32_t type, uint32_t index) {
  return TheDevice().Close(type, index);
}

JX_STANDIN_EXPORT uint32_t VCI_InitCAN(uint32_t type, uint32_t index, uint32_t channel,
                                       JxVciInitConfig* config) {
  return TheDevice().Init(type, index, channel, config);
}

JX_STANDIN_EXPORT uint32_t VCI_StartCAN(uint32_t type, uint32_t index, uint32_t channel) {
  return TheDevice().Start(type, index, channel);
}

JX_STANDIN_EXPORT uint32_t VCI_Transmit(uint32_t type, uint32_t index, uint32_t channel,
                                        JxVciCanFrame* frames, uint32_t count) {
  return TheDevice().Transmit(type, index, channel, frames, count);
}

JX_STANDIN_EXPORT uint32_t VCI_Receive(uint32_t type, uint32_t index, uint32_t channel,
                                       JxVciCanFrame* frames, uint32_t capacity,
                                       int32_t /*wait_ms*/) {
  return TheDevice().Receive(type, index, channel, frames, capacity);
}

JX_STANDIN_EXPORT uint32_t VCI_ClearBuffer(uint32_t type, uint32_t index, uint32_t channel) {
  return TheDevice().Clear(type, index, channel);
}
