// The client's calls into the operating system (see platform.h for the thread rule).
#include "platform.h"

#include <cerrno>
#include <system_error>

namespace ka {

LibraryThread::~LibraryThread() {
  // Only reached if an owner is destroyed after all; a running thread must not end the host.
  if (thread_.joinable()) thread_.detach();
}

bool LibraryThread::start(std::function<void()> body) {
  if (thread_.joinable()) return false;
  ended_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread([this, body = std::move(body)] {
      body();
      ended_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return false;
  }
  return true;
}

void LibraryThread::join() {
  if (thread_.joinable() && !is_current()) thread_.join();
}

bool LibraryThread::join_within(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  if (is_current()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
  return true;
}

}  // namespace ka
