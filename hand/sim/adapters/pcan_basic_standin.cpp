// Stand-in for the PCAN-Basic adapter library: the five functions the console calls, backed by
// the simulated hand. Frames written on the channel go to the hand; its replies arrive after a
// small latency from the hand's own thread (never inside the write) and wait in a receive queue
// until the console reads them.
//
// Test knobs, read when the channel is initialised:
//   JXSIM_PCAN_INIT_STATUS=<n>   CAN_Initialize answers status n (the adapter is missing)
//   JXSIM_PCAN_WRITE_STATUS=<n>  CAN_Write answers status n and nothing reaches the hand
//   JXSIM_PCAN_LOG=<file>        every frame the hand received (jxsim/standin_env.hpp)
// and the simulated hand's own knobs (jxsim/standin_env.hpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "buses/pcan_basic_api.h"
#include "jxsim/sim_hand.hpp"
#include "jxsim/standin_env.hpp"

namespace {

// Status values of this stand-in (the console only tells 0 from the rest).
constexpr JxPcanStatus kQueueEmpty = 0x00020;
constexpr JxPcanStatus kIllegalParameter = 0x04000;
constexpr JxPcanStatus kNotInitialized = 0x40000;
constexpr JxPcanStatus kIllegalChannel = 0x8000000;

constexpr std::size_t kQueueCapacity = 4096;

class Channel {
 public:
  ~Channel() { Shutdown(); }

  JxPcanStatus Initialize(JxPcanChannel channel, std::uint16_t bitrate) {
    std::lock_guard api(api_mu_);
    if (channel != JX_PCAN_USB_CHANNEL_1) return kIllegalChannel;
    if (bitrate != JX_PCAN_BAUD_1M) return kIllegalParameter;
    if (const JxPcanStatus forced = jx::sim::EnvNumber("JXSIM_PCAN_INIT_STATUS", 0); forced != 0) {
      return forced;
    }
    if (hand_) return 0;
    write_status_ = jx::sim::EnvNumber("JXSIM_PCAN_WRITE_STATUS", 0);
    hand_ = jx::sim::MakeEnvironmentHand(8);
    hand_->SetSink([this](const jx::sim::Frame& f) { Enqueue(f); });
    log_ = std::make_unique<jx::sim::FrameLog>("JXSIM_PCAN_LOG");
    return 0;
  }

  JxPcanStatus Reset(JxPcanChannel channel) {
    std::lock_guard api(api_mu_);
    if (!Open(channel)) return kNotInitialized;
    std::lock_guard q(queue_mu_);
    queue_.clear();
    return 0;
  }

  JxPcanStatus Write(JxPcanChannel channel, const JxPcanMsg* msg) {
    std::lock_guard api(api_mu_);
    if (!Open(channel)) return kNotInitialized;
    if (msg == nullptr || msg->len > 8) return kIllegalParameter;
    if (write_status_ != 0) return write_status_;
    jx::sim::Frame frame;
    frame.id = msg->id;
    frame.len = msg->len;
    std::memcpy(frame.data, msg->data, msg->len);
    if (log_) log_->Write(frame);
    hand_->Submit(frame);
    return 0;
  }

  JxPcanStatus Read(JxPcanChannel channel, JxPcanMsg* msg, JxPcanTimestamp* ts) {
    if (channel != JX_PCAN_USB_CHANNEL_1) return kIllegalChannel;
    if (msg == nullptr) return kIllegalParameter;
    std::lock_guard q(queue_mu_);
    if (queue_.empty()) return kQueueEmpty;
    *msg = queue_.front().msg;
    if (ts != nullptr) *ts = queue_.front().ts;
    queue_.pop_front();
    return 0;
  }

  JxPcanStatus Uninitialize(JxPcanChannel channel) {
    if (channel != JX_PCAN_USB_CHANNEL_1) return kIllegalChannel;
    Shutdown();
    return 0;
  }

 private:
  struct Received {
    JxPcanMsg msg;
    JxPcanTimestamp ts;
  };

  bool Open(JxPcanChannel channel) const { return channel == JX_PCAN_USB_CHANNEL_1 && hand_; }

  // Runs on the hand's delivery thread.
  void Enqueue(const jx::sim::Frame& f) {
    Received r{};
    r.msg.id = f.id;
    r.msg.msg_type = JX_PCAN_MESSAGE_STANDARD;
    r.msg.len = f.len > 8 ? 8 : f.len;
    std::memcpy(r.msg.data, f.data, r.msg.len);
    r.ts.micros =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    std::lock_guard q(queue_mu_);
    if (queue_.size() >= kQueueCapacity) queue_.pop_front();  // an adapter overruns the oldest
    queue_.push_back(r);
  }

  // Stops the hand's thread before anything it calls back into goes away: the library may be
  // unloaded right after.
  void Shutdown() {
    std::lock_guard api(api_mu_);
    hand_.reset();
    log_.reset();
    std::lock_guard q(queue_mu_);
    queue_.clear();
  }

  std::mutex api_mu_;    // initialise, write and uninitialise
  std::mutex queue_mu_;  // the receive queue, shared with the hand's thread
  std::deque<Received> queue_;
  std::unique_ptr<jx::sim::SimHand> hand_;
  JxPcanStatus write_status_ = 0;
  std::unique_ptr<jx::sim::FrameLog> log_;
};

Channel& TheChannel() {
  static Channel channel;
  return channel;
}

}  // namespace

JX_STANDIN_EXPORT JxPcanStatus CAN_Initialize(JxPcanChannel channel, uint16_t bitrate_code,
                                              uint8_t /*hw_type*/, uint32_t /*io_port*/,
                                              uint16_t /*interrupt*/) {
  return TheChannel().Initialize(channel, bitrate_code);
}

JX_STANDIN_EXPORT JxPcanStatus CAN_Reset(JxPcanChannel channel) {
  return TheChannel().Reset(channel);
}

JX_STANDIN_EXPORT JxPcanStatus CAN_Read(JxPcanChannel channel, JxPcanMsg* msg,
                                        JxPcanTimestamp* ts) {
  return TheChannel().Read(channel, msg, ts);
}

JX_STANDIN_EXPORT JxPcanStatus CAN_Write(JxPcanChannel channel, JxPcanMsg* msg) {
  return TheChannel().Write(channel, msg);
}

JX_STANDIN_EXPORT JxPcanStatus CAN_Uninitialize(JxPcanChannel channel) {
  return TheChannel().Uninitialize(channel);
}
