/*
 * Sends UDP datagrams to a loopback port, either one at a time or as a paced series from a
 * background thread. For a series, start binds the socket and sizes the time table before
 * launching the thread, which builds, waits, stamps, sends and counts each datagram.
 */
#include "udp_pusher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace jx::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Only loopback is ever a destination or a source.
bool loopback(const std::string& ip, in_addr* out) {
  return ::inet_pton(AF_INET, ip.c_str(), out) == 1 && (ntohl(out->s_addr) >> 24) == 127;
}

int bound_socket(const std::string& source) {
  in_addr src{};
  if (!loopback(source, &src)) return -1;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int sndbuf = 4 << 20;
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  // The port stays 0, so the kernel picks a free source port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = src;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_to(int fd, int port, const std::string& data) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  // Interrupted calls and full buffers are retried at once, up to 100 attempts; other errors give
  // up immediately.
  for (int tries = 0; tries < 100; ++tries) {
    const ssize_t n = ::sendto(fd, data.data(), data.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n == ssize_t(data.size())) return true;
    if (n < 0 && errno != EINTR && errno != ENOBUFS && errno != EAGAIN) return false;
  }
  return false;
}

}  // namespace

UdpPusher::UdpPusher(PushPlan plan) : plan_(std::move(plan)) {}

UdpPusher::~UdpPusher() {
  stop_.store(true);
  // Join before closing, because the thread still uses fd_; the stop flag does not cut short a
  // sleep in progress.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool UdpPusher::start() {
  fd_ = bound_socket(plan_.source);
  if (fd_ < 0 || plan_.port < 1 || plan_.port > 65535 || plan_.count < 0 || plan_.rate_hz <= 0)
    return false;
  times_.assign(size_t(plan_.count), Clock::time_point{});
  thread_ = std::thread([this] { run(); });
  return true;
}

void UdpPusher::wait() {
  if (thread_.joinable()) thread_.join();
}

void UdpPusher::run() {
  const auto t0 = Clock::now();
  const auto end = t0 + plan_.limit;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / plan_.rate_hz));
  for (int i = 0; i < plan_.count && !stop_.load(std::memory_order_relaxed); ++i) {
    // Counted from t0, not from the previous send, so delays do not add up: at 500 Hz, datagram
    // 250 is due at 500 ms. A late thread sends without sleeping until it catches up.
    const auto due = t0 + period * i;
    if (due > end) break;
    const std::string data = plan_.make ? plan_.make(uint32_t(i))
                                        : push_of(plan_.kind, uint32_t(i), plan_.oversize_bytes);
    std::this_thread::sleep_until(due);
    times_[size_t(i)] = Clock::now();
    if (!send_to(fd_, plan_.port, data)) break;
    // Release order lets a reader that loads this count with acquire also see the times_ entries
    // written before it.
    sent_.fetch_add(1, std::memory_order_release);
  }
}

bool send_datagram(int port, const std::string& data, const std::string& source) {
  const int fd = bound_socket(source);
  if (fd < 0) return false;
  const bool ok = send_to(fd, port, data);
  ::close(fd);
  return ok;
}

}  // namespace jx::sim
