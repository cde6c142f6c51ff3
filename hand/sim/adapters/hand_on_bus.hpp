// The simulated hand as a stand-in adapter holds it: requests go in, replies wait in a receive
// queue (bounded: an adapter overruns its oldest frame) until the adapter's read takes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "jxsim/sim_hand.hpp"
#include "jxsim/standin_env.hpp"

namespace jx::sim {

class HandOnBus {
 public:
  static constexpr std::size_t kQueueCapacity = 4096;

  ~HandOnBus() { Stop(); }

  // Starts the hand (once; later calls keep it) for frames of at most `max_len` bytes, logging
  // what it receives to the file `log_variable` names.
  void Start(std::uint8_t max_len, const char* log_variable) {
    std::lock_guard api(api_mu_);
    if (hand_) return;
    hand_ = MakeEnvironmentHand(max_len);
    hand_->SetSink([this](const Frame& f) { Push(f); });
    log_ = std::make_unique<FrameLog>(log_variable);
  }

  bool Running() {
    std::lock_guard api(api_mu_);
    return hand_ != nullptr;
  }

  // False when the hand is not running.
  bool Submit(const Frame& f) {
    std::lock_guard api(api_mu_);
    if (!hand_) return false;
    log_->Write(f);
    hand_->Submit(f);
    return true;
  }

  // Takes the oldest reply, waiting up to `wait` for one.
  bool Pop(Frame& out, std::chrono::milliseconds wait = {}) {
    std::unique_lock q(queue_mu_);
    if (queue_.empty() && wait.count() > 0) {
      cv_.wait_for(q, wait, [this] { return !queue_.empty(); });
    }
    if (queue_.empty()) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
  }

  std::size_t Waiting() {
    std::lock_guard q(queue_mu_);
    return queue_.size();
  }

  void Clear() {
    std::lock_guard q(queue_mu_);
    queue_.clear();
  }

  // Stops the hand's thread before anything it calls back into goes away: the library may be
  // unloaded right after.
  void Stop() {
    std::lock_guard api(api_mu_);
    hand_.reset();
    log_.reset();
    Clear();
  }

 private:
  // Runs on the hand's delivery thread.
  void Push(const Frame& f) {
    {
      std::lock_guard q(queue_mu_);
      if (queue_.size() >= kQueueCapacity) queue_.pop_front();
      queue_.push_back(f);
    }
    cv_.notify_all();
  }

  std::mutex api_mu_;
  std::mutex queue_mu_;
  std::condition_variable cv_;
  std::deque<Frame> queue_;
  std::unique_ptr<SimHand> hand_;
  std::unique_ptr<FrameLog> log_;
};

}  // namespace jx::sim
