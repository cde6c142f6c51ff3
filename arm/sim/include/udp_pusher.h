// The simulated controller's real-time push: datagrams to 127.0.0.1:port at a chosen rate
// from a chosen source address, bounded in count and in time. It stops by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "push_templates.h"

namespace jx::sim {

struct PushPlan {
  int port = 0;                           // destination port on 127.0.0.1
  std::string source = "127.0.0.1";       // address the datagrams come from (127.0.0.0/8)
  double rate_hz = 1000;                  // datagrams per second
  int count = 100;                        // datagrams in all
  std::chrono::milliseconds limit{5000};  // the pusher stops here whatever is left
  PushKind kind = PushKind::Minimal;      // template; seq = index of the datagram
  size_t oversize_bytes = 60000;
  // Overrides kind: the datagram for index seq.
  std::function<std::string(uint32_t seq)> make;
};

class UdpPusher {
 public:
  explicit UdpPusher(PushPlan plan);
  ~UdpPusher();  // stops and joins
  UdpPusher(const UdpPusher&) = delete;
  UdpPusher& operator=(const UdpPusher&) = delete;

  // Starts sending; false when the socket could not be made or bound to the source.
  bool start();
  // Waits until every datagram is sent or the limit has passed.
  void wait();
  int sent() const { return sent_.load(std::memory_order_acquire); }
  // Steady-clock time of each send, by seq (valid after wait()).
  const std::vector<std::chrono::steady_clock::time_point>& send_times() const { return times_; }

 private:
  void run();

  PushPlan plan_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// Sends one datagram from source to 127.0.0.1:port; false on failure.
bool send_datagram(int port, const std::string& data, const std::string& source = "127.0.0.1");

}  // namespace jx::sim
