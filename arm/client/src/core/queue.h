// The reply queue of one arm (the C name ka_fifo_handle_t): KA_FIFO_SLOTS messages keyed by
// their "state" or "command" value. The receive side offers, waiting commands take the
// oldest match; a take wakes on arrival through a condition variable.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "armclient.h"
#include "util.h"

struct ka_fifo_handle_t {
 public:
  enum class Wait { Got, TimedOut, Dead };

  // Queues one message under key (cut to KA_FIFO_KEY_SIZE - 1 characters). The slot is the
  // first unused or stale one, else the oldest message is evicted. Only queued messages
  // advance the staleness counter, so lines that are never queued evict nothing.
  void offer(std::string_view key, std::string_view text);

  // Removes every queued message with key; returns how many.
  int purge(std::string_view key);

  // Takes the oldest message with key into out. The pending discard (set after an accepted
  // non-blocking move) first throws away this arm's oldest trajectory-state message.
  bool take(std::string_view key, std::string& out);

  // take() that waits until the deadline; Dead as soon as the connection is lost or closed.
  Wait wait_take(std::string_view key, ka::Clock::time_point deadline, std::string& out);

  // Wakes every waiter for good: the connection is gone.
  void mark_dead();
  bool dead() const;
  // Wakes waiters to re-check (new messages arrived from a reader other than offer()).
  void notify();

  void set_pending_discard();
  // The completion a non-blocking move was to throw away has been discarded otherwise.
  void clear_pending_discard();
  bool pending_discard() const;
  int used_slots() const;
  uint64_t counter() const;

  static constexpr std::string_view kTrajectoryState = "current_trajectory_state";

 private:
  struct Slot {
    bool used = false;
    char key[KA_FIFO_KEY_SIZE] = {};
    std::string data;
    uint64_t stamp = 0;
  };
  bool take_locked(std::string_view key, std::string& out);
  int oldest_with(std::string_view key) const;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::array<Slot, KA_FIFO_SLOTS> slots_{};
  uint64_t counter_ = 0;
  bool pending_discard_ = false;
  bool dead_ = false;
};
