// The client's calls into the operating system (see platform.h for the thread rule).
#include "platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

namespace ka {

LibraryThread::~LibraryThread() {
  // Only reached if an owner is destroyed after all; a running thread must not end the host.
  if (thread_.joinable()) thread_.detach();
}

bool LibraryThread::start(std::function<void()> body) {
  if (thread_.joinable()) return false;
  // Must come before the thread exists: a short body could otherwise store true first and have it
  // overwritten. A flag left from an earlier run would make join_within skip its limit and block
  // in join.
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

// A thread that joins itself can never finish, and std::thread throws for it, so a call from the
// body is ignored and started() stays true.
void LibraryThread::join() {
  if (thread_.joinable() && !is_current()) thread_.join();
}

// std::thread has no timed join, so ended_ is polled about every millisecond up to the deadline.
// Once it is set the body has returned, and the final join only waits for the thread's last steps.
// A limit of 0 still joins a thread that has already ended.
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

namespace os {

namespace {

long io_result(ssize_t n) {
  if (n >= 0) return long(n);
  if (errno == EINTR) return kInterrupted;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
  return kFailed;
}

int wait_result(int pr) {
  if (pr >= 0) return pr;
  return errno == EINTR ? int(kInterrupted) : int(kFailed);
}

// Closes fd keeping the errno of the step that failed.
void close_keeping_errno(int fd) {
  const int e = errno;
  ::close(fd);
  errno = e;
}

}  // namespace

void close_fd(int fd) {
  ::close(fd);
}

void shutdown_both(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

void sleep_ms(int ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500000000 ns, since nanosleep wants the nanoseconds below one second.
  // After a signal it stores the rest in ts, so the loop sleeps only what remains.
  timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int wake_open() {
  return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Each signal adds 1 to the eventfd's counter. The descriptor is non-blocking, so the signaller
// does not wait; a write refused because the counter is full loses nothing, as the descriptor is
// readable already.
void wake_signal(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void wake_drain(int fd) {
  uint64_t v;
  // One read returns the whole count and resets it to 0, so three signals before a drain make one
  // wake-up. With nothing signalled it returns at once.
  [[maybe_unused]] ssize_t n = ::read(fd, &v, sizeof v);
}

int wait_readable(Watch* watch, size_t n, int timeout_ms) {
  pollfd small[8];
  std::vector<pollfd> large;
  pollfd* fds = small;
  if (n > sizeof small / sizeof small[0]) {
    large.resize(n);
    fds = large.data();
  }
  for (size_t i = 0; i < n; ++i) fds[i] = pollfd{watch[i].fd, POLLIN, 0};
  const int pr = ::poll(fds, nfds_t(n), timeout_ms);
  // poll also reports errors and hang-ups that were not asked for, so any revents counts as ready
  // and the reader learns the cause from its next read. After a time-out or a failure every ready
  // flag is cleared.
  for (size_t i = 0; i < n; ++i) watch[i].ready = pr > 0 && fds[i].fd >= 0 && fds[i].revents != 0;
  return wait_result(pr);
}

int wait_writable(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  return wait_result(::poll(&p, 1, timeout_ms));
}

bool ipv4_from_text(const char* dotted, uint32_t* address) {
  in_addr a{};
  if (!dotted || ::inet_pton(AF_INET, dotted, &a) != 1) return false;
  if (address) *address = a.s_addr;
  return true;
}

void ipv4_to_text(uint32_t address, char* out, size_t size) {
  in_addr a{};
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, out, socklen_t(size));
}

int tcp_connect(uint32_t address, int port, int timeout_ms) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = address;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Descriptor 0 is refused as well, because pump_socket takes any fd <= 0 as no connection.
  if (fd < 1 || fd > 100000) {
    if (fd >= 0) close_keeping_errno(fd);
    return -1;
  }
  const int one = 1;
  // Requests are small and latency-bound; Nagle would hold the next one back.
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    close_keeping_errno(fd);
    return -2;
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    // Bounded: a controller that never answers the SYN costs at most the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    rc = -1;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // The time left is computed anew each round, so signals cannot stretch the deadline. Once it
      // has passed, poll gets 0 and makes one last check, since a negative value would wait
      // without end.
      const int pr = wait_writable(fd, left > 0 ? int(left) : 0);
      if (pr == kInterrupted) continue;
      if (pr <= 0) break;
      int err = 0;
      socklen_t len = sizeof err;
      // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded (0) or
      // why it failed.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
      break;
    }
  }
  if (rc != 0) {
    ::close(fd);
    return -3;
  }
  return fd;
}

long send_some(int fd, const char* data, size_t len) {
  return io_result(::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT));
}

long recv_some(int fd, char* buf, size_t len, bool wait) {
  return io_result(::recv(fd, buf, len, wait ? 0 : MSG_DONTWAIT));
}

int udp_bind_any(int port, int timeout_s, int buffer_bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval tv{timeout_s, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    close_keeping_errno(fd);
    return -2;
  }
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close_keeping_errno(fd);
    return -3;
  }
  return fd;
}

Datagram recv_datagram(int fd, char* buf, size_t cap) {
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  Datagram d;
  // MSG_TRUNC makes the result the full length of the datagram, so 1500 with a cap of 1024 shows a
  // cut. On failure from stays zeroed, leaving ipv4 false and source 0.
  d.size = io_result(::recvfrom(fd, buf, cap, MSG_DONTWAIT | MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&from), &flen));
  d.ipv4 = from.sin_family == AF_INET;
  d.source = from.sin_addr.s_addr;
  return d;
}

int read_file(const char* path, size_t max_bytes, std::string& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (st.st_size < 0 || uint64_t(st.st_size) > max_bytes) {
    ::close(fd);
    return -2;
  }
  std::string data(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  // A file that grew since fstat: more than was announced by its size is not taken.
  char extra;
  const bool longer = got == data.size() && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  // Both a shrunken and a grown file end here, and out keeps its old content; it is assigned only
  // on full success.
  if (got != data.size() || longer) return -3;
  out = std::move(data);
  return 0;
}

int create_new_file(const char* path, std::string_view bytes) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += size_t(n);
  }
  // close runs here only after a complete write, and its own failure counts as a failed write. The
  // branch below closes fd in the other case, so it is closed exactly once.
  const bool ok = put == bytes.size() && ::close(fd) == 0;
  if (!ok) {
    if (put != bytes.size()) ::close(fd);
    ::unlink(path);
    return -2;
  }
  return 0;
}

}  // namespace os

}  // namespace ka
