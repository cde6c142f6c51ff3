/*
 * Keeps the messages of one arm in a fixed set of slots, each stamped from a counter that rises by
 * one per queued message. offer fills a slot and wakes all waiters, since each may want a
 * different key; take and wait_take share take_locked, which applies the pending discard and then
 * removes the lowest stamp with the key. One mutex guards slots, counter and flags, and a dead
 * queue still yields what it holds.
 */
#include "queue.h"

#include <cstring>

void ka_fifo_handle_t::offer(std::string_view key, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    ++counter_;
    int pick = -1;
    for (int i = 0; i < KA_FIFO_SLOTS && pick < 0; ++i) {
      const Slot& s = slots_[size_t(i)];
      // The first free or stale slot in index order wins, and a stale message can still be taken
      // until it is overwritten. If KA_FIFO_STALE_AFTER were 10, stamp 5 would turn stale at
      // counter 16.
      if (!s.used || s.stamp + KA_FIFO_STALE_AFTER < counter_) pick = i;
    }
    if (pick < 0) {
      pick = 0;
      for (int i = 1; i < KA_FIFO_SLOTS; ++i)
        if (slots_[size_t(i)].stamp < slots_[size_t(pick)].stamp) pick = i;
    }
    Slot& s = slots_[size_t(pick)];
    ka::copy_text(s.key, KA_FIFO_KEY_SIZE - 1, key);
    s.data.assign(text.data(), text.size());
    s.used = true;
    s.stamp = counter_;
  }
  cv_.notify_all();
}

int ka_fifo_handle_t::oldest_with(std::string_view key) const {
  int best = -1;
  for (int i = 0; i < KA_FIFO_SLOTS; ++i) {
    const Slot& s = slots_[size_t(i)];
    if (s.used && key == s.key && (best < 0 || s.stamp < slots_[size_t(best)].stamp)) best = i;
  }
  return best;
}

int ka_fifo_handle_t::purge(std::string_view key) {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (Slot& s : slots_) {
    if (s.used && key == s.key) {
      s.used = false;
      s.data.clear();
      ++n;
    }
  }
  return n;
}

bool ka_fifo_handle_t::take_locked(std::string_view key, std::string& out) {
  // Runs before the lookup, so a caller asking for the trajectory state itself gets the second
  // message, not the discarded one. With none queued the flag stays set for a later take.
  if (pending_discard_) {
    const int t = oldest_with(kTrajectoryState);
    if (t >= 0) {
      slots_[size_t(t)].used = false;
      slots_[size_t(t)].data.clear();
      pending_discard_ = false;
    }
  }
  const int i = oldest_with(key);
  if (i < 0) return false;
  Slot& s = slots_[size_t(i)];
  out.swap(s.data);
  s.data.clear();
  s.used = false;
  return true;
}

bool ka_fifo_handle_t::take(std::string_view key, std::string& out) {
  std::lock_guard lock(mutex_);
  return take_locked(key, out);
}

ka_fifo_handle_t::Wait ka_fifo_handle_t::wait_take(std::string_view key,
                                                   ka::Clock::time_point deadline,
                                                   std::string& out) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (take_locked(key, out)) return Wait::Got;
    if (dead_) return Wait::Dead;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A message may have arrived just as the wait timed out, so the queue is looked at once
      // more.
      if (take_locked(key, out)) return Wait::Got;
      return dead_ ? Wait::Dead : Wait::TimedOut;
    }
  }
}

void ka_fifo_handle_t::mark_dead() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a waiter cannot miss it between its check and its wait.
    dead_ = true;
  }
  cv_.notify_all();
}

bool ka_fifo_handle_t::dead() const {
  std::lock_guard lock(mutex_);
  return dead_;
}

void ka_fifo_handle_t::notify() {
  cv_.notify_all();
}

void ka_fifo_handle_t::set_pending_discard() {
  std::lock_guard lock(mutex_);
  pending_discard_ = true;
}

void ka_fifo_handle_t::clear_pending_discard() {
  std::lock_guard lock(mutex_);
  pending_discard_ = false;
}

bool ka_fifo_handle_t::pending_discard() const {
  std::lock_guard lock(mutex_);
  return pending_discard_;
}

int ka_fifo_handle_t::used_slots() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Slot& s : slots_) n += s.used ? 1 : 0;
  return n;
}

uint64_t ka_fifo_handle_t::counter() const {
  std::lock_guard lock(mutex_);
  return counter_;
}
