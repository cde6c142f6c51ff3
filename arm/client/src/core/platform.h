// The client's calls into the operating system: its threads.
//
// Rule for every thread the client starts (the TCP receive thread, the UDP pool thread, and
// any later one: gripper and axis waits, drag teaching, uploads). A host may end without
// ka_destory, by returning from main, exit() or interpreter shut-down, on any thread,
// callbacks included; the process must still end with the host's status and flushed stdio.
// 1. What the thread touches lives as long as the process: process-wide state is reached
//    through ka::forever<T>(), built once and never destroyed, so no static destructor run
//    by exit() frees it under the thread. A record the thread uses is held by a reference
//    the thread owns or that forever state owns.
// 2. The thread is a ka::LibraryThread, never a bare std::thread: it is never destroyed
//    joinable, and it tells when its body has returned.
// 3. Its loop polls a stop flag and sleeps only on a wake-up descriptor or a bounded wait.
// 4. The library's exit hook (registered by ka_init) raises the stop flags and joins each
//    thread within a bound; a thread that is the one calling exit(), or that does not end in
//    time (a host callback that never returns), is left running on state that stays valid.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace ka {

// Process-wide state that is never destroyed (see the rule above).
template <class T>
T& forever() {
  static T* const p = new T();
  return *p;
}

class LibraryThread {
 public:
  LibraryThread() = default;
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;
  ~LibraryThread();

  // Starts body on a new thread; false (errno set) when the thread cannot be made.
  bool start(std::function<void()> body);
  bool started() const { return thread_.joinable(); }
  bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }
  // Waits for the body to return and joins the thread; nothing when it was not started or
  // is the calling thread.
  void join();
  // As join, but gives up after limit and leaves the thread running; true when joined (or
  // not started).
  bool join_within(std::chrono::milliseconds limit);

 private:
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

}  // namespace ka
