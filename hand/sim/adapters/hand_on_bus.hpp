// The simulated hand as a stand-in adapter holds it: requests go in, replies wait in a receive
// queue (bounded: an adapter overruns its oldest frame) until the adapter's read takes them.
// An adapter with two kinds of frame (classic and CAN FD) keeps a queue per kind; a classifier
// given at the start tells the kind of each reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
  void Start(std::uint8_t max_len, const char* log_variable,
             std::function<int(const Frame&)> kind_of = {}) {
    std::lock_guard api(api_mu_);
    if (hand_) return;
    kind_of_ = std::move(kind_of);
    hand_ = MakeEnvironmentHand(max_len);
    hand_->SetSink([this](const Frame& f) { Push(f, kind_of_ ? kind_of_(f) : 0); });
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

  // Takes the oldest reply of a kind, waiting up to `wait` for one.
  bool Pop(Frame& out, std::chrono::milliseconds wait = {}, int kind = 0) {
    std::deque<Frame>& queue = queues_[kind & 1];
    std::unique_lock q(queue_mu_);
    if (queue.empty() && wait.count() > 0) {
      cv_.wait_for(q, wait, [&queue] { return !queue.empty(); });
    }
    if (queue.empty()) return false;
    out = queue.front();
    queue.pop_front();
    return true;
  }

  std::size_t Waiting(int kind = 0) {
    std::lock_guard q(queue_mu_);
    return queues_[kind & 1].size();
  }

  // A frame the adapter receives from elsewhere than the hand (its own, looped back).
  void Inject(const Frame& f, int kind) { Push(f, kind); }

  void Clear() {
    std::lock_guard q(queue_mu_);
    for (auto& queue : queues_) queue.clear();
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
  void Push(const Frame& f, int kind) {
    {
      std::lock_guard q(queue_mu_);
      std::deque<Frame>& queue = queues_[kind & 1];
      if (queue.size() >= kQueueCapacity) queue.pop_front();
      queue.push_back(f);
    }
    cv_.notify_all();
  }

  std::mutex api_mu_;
  std::mutex queue_mu_;
  std::condition_variable cv_;
  std::deque<Frame> queues_[2];
  std::function<int(const Frame&)> kind_of_;
  std::unique_ptr<SimHand> hand_;
  std::unique_ptr<FrameLog> log_;
};

}  // namespace jx::sim
