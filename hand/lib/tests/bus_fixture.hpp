// Test support: a bus object wired to the simulated hand, and a tick the test drives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "JxhandLib.h"
#include "jxsim/sim_hand.hpp"

namespace jx::test {

inline CanMsg ToCan(const sim::Frame& f) {
  CanMsg m{};
  m.id = f.id;
  m.len = f.len;
  std::memcpy(m.data, f.data, sizeof m.data);
  return m;
}

inline sim::Frame ToFrame(const CanMsg& m) {
  sim::Frame f;
  f.id = m.id;
  f.len = m.len > 64 ? 64 : m.len;
  std::memcpy(f.data, m.data, sizeof f.data);
  return f;
}

inline CanMsg Msg(uint32_t id, std::initializer_list<uint8_t> bytes) {
  return ToCan(sim::Frame::Of(id, bytes));
}

// The host's tick counter: set by hand, or advanced by a thread that wraps at the period.
class Tick {
 public:
  ~Tick() { Stop(); }
  uint16_t* ptr() { return &value_; }
  void Set(uint16_t v) { std::atomic_ref<uint16_t>(value_).store(v, std::memory_order_relaxed); }
  uint16_t Get() { return std::atomic_ref<uint16_t>(value_).load(std::memory_order_relaxed); }
  // Steps made so far; a step is counted just after the counter moves, so the count is exact
  // for what a reader of the counter saw only once the thread has been stopped.
  uint64_t Steps() const { return steps_.load(); }

  // One step of `step` ticks every `every`; after `limit` steps `on_limit` runs once (so a wait
  // that would never end is ended by the test instead of hanging it).
  //
  // While `hold` returns true the counter stands still: time passes only while no reply is on
  // its way, so a reply that is coming can never be overtaken by the time-out, however slowly
  // the threads that carry it are scheduled (a loaded machine, an emulator's cold start). A hold
  // lasts at most kMaxHold of wall time, so a reply that never arrives still ends its wait.
  static constexpr std::chrono::seconds kMaxHold{20};
  void Run(uint16_t period, std::chrono::microseconds every, uint16_t step = 1,
           uint64_t limit = UINT64_MAX, std::function<void()> on_limit = {},
           std::function<bool()> hold = {}) {
    Stop();
    stop_ = false;
    steps_ = 0;
    thread_ = std::thread([=, this] {
      using Clock = std::chrono::steady_clock;
      std::optional<Clock::time_point> held_since;
      while (!stop_.load()) {
        if (hold && hold()) {
          if (!held_since) held_since = Clock::now();
        } else {
          held_since.reset();
        }
        if (!held_since || Clock::now() - *held_since >= kMaxHold) {
          Set(static_cast<uint16_t>((Get() + step) % period));
          if (++steps_ == limit && on_limit) on_limit();
        }
        std::this_thread::sleep_for(every);
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  alignas(2) uint16_t value_ = 0;
  std::atomic<bool> stop_{true};
  std::atomic<uint64_t> steps_{0};
  std::thread thread_;
};

// A bus object with the console's table sizes whose transmit function hands every request to
// a simulated hand and whose received frames come from it.
class SimBus : public ::testing::Test {
 protected:
  static constexpr uint16_t kPeriod = 1000;

  void SetUp() override {
    current_ = this;
    bus_.hook_count = 5;
    bus_.listen_count = 13;
    ASSERT_EQ(JxCanServoBusInit(&bus_, &SimBus::TransmitThunk, tick_.ptr(), kPeriod), 0);
    hand_.SetSink([this](const sim::Frame& f) { JxCanServoLibRcvMsg(&bus_, ToCan(f)); });
  }

  void TearDown() override {
    tick_.Stop();
    hand_.SetBackground(0);
    hand_.SetDelivery(sim::Delivery::kInline);
    EXPECT_EQ(hand_.ViolationReport(), "") << "the library sent malformed requests";
    hand_.SetSink({});
    JxCanServoBusDeInit(&bus_);
    current_ = nullptr;
  }

  // Number of armed (or claimed) hook entries.
  int ArmedHooks() {
    int n = 0;
    for (int i = 0; i < bus_.hook_count; ++i) {
      n += std::atomic_ref<uint8_t>(bus_.hooks[i].active).load() != 0;
    }
    return n;
  }

  // A reply may be on its way: a request is being handed over, or the hand still holds (or is
  // delivering) a reply.
  bool ReplyOnItsWay() const { return in_transmit_.load() != 0 || hand_.Outstanding() != 0; }

  // The tick advancing one step every `every`, but never while a reply is on its way: waits
  // for replies that come cannot time out, waits for silence still do.
  void RunTickUnlessReplying(std::chrono::microseconds every) {
    tick_.Run(kPeriod, every, 1, UINT64_MAX, {}, [this] { return ReplyOnItsWay(); });
  }

  // Runs inside the transmit function, before the hand sees the request.
  std::function<void(const CanMsg&)> before_send_;
  std::atomic<int> transmits_{0};
  std::atomic<int> in_transmit_{0};
  JxCanServoBus bus_{};
  Tick tick_;
  sim::SimHand hand_;

 private:
  static uint8_t TransmitThunk(CanMsg frame) {
    SimBus* self = current_;
    ++self->in_transmit_;
    ++self->transmits_;
    if (self->before_send_) self->before_send_(frame);
    const bool sent = self->hand_.Submit(ToFrame(frame));
    --self->in_transmit_;
    return sent ? 0 : JX_TRANSMIT_FAILED;
  }
  static inline SimBus* current_ = nullptr;
};

}  // namespace jx::test
