// The UDP side of the real-time push (thread mode 2): the port pool, each arm's one
// registration in it, and the thread that waits on every pool socket at once.
//
// Why it is built this way:
// - Pushes arrive at several kHz per port, so every wake-up drains each ready socket
//   instead of reading one datagram per port per millisecond, and the receive buffer holds
//   the largest datagram (a full push is about 3 KB); a datagram that still does not fit is
//   reported, not parsed half.
// - A socket is closed only by the UDP thread while it runs (others retire it), so the thread
//   never reads a descriptor number that was closed and handed to someone else.
// - Datagrams are delivered only from the controller address of an arm registered on that
//   port: the port is bound on every local address without SO_REUSEADDR, and any other
//   sender is dropped with a log line.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform.h"
#include "push_parse.h"
#include "udp.h"
#include "util.h"

namespace ka::udp {

namespace {

constexpr int kPollBoundMs = 200;  // only guards against a lost wake-up
constexpr int kBatch = 16;         // datagrams per socket and round: busy ports take turns
constexpr int kDropLinesPerSecond = 10;
constexpr int kReceiveBufferBytes = 4 << 20;  // kernel buffer asked for (the kernel may cap it)

struct Registration {
  const ArmRecord* arm = nullptr;
  int port = 0;
  uint32_t source = 0;  // the arm's controller address, network order
};

struct Pool {
  std::mutex mutex;  // guards everything below except the atomics
  ka_udp_handle_t c{};
  std::array<Registration, KA_MAX_ARMS> regs{};
  std::vector<int> retired;  // sockets the UDP thread closes before its next wait
  bool thread_running = false;
  LibraryThread thread;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> version{0};
  int wake_fd = -1;
};

int add_port_op(ka_udp_handle_t* pool, int port) {
  return ka_udp_add_port(pool, port);
}
int delete_port_op(ka_udp_handle_t* pool, int port) {
  return ka_udp_delete_port(pool, port);
}

Pool& pool() {
  return forever<Pool>();
}

void wake_thread(Pool& p) {
  p.version.fetch_add(1, std::memory_order_acq_rel);
  os::wake_signal(p.wake_fd);
}

// Closes fd now, or hands it to the UDP thread when the thread may be using it.
void retire_locked(Pool& p, ka_udp_handle_t* pl, int fd) {
  if (fd <= 0) return;
  if (pl == &p.c && p.thread_running)
    p.retired.push_back(fd);
  else
    os::close_fd(fd);
}

// ka_udp_add_port / ka_udp_delete_port with the pool mutex held.
int add_port_locked(Pool& p, ka_udp_handle_t* pl, int port) {
  for (ka_udp_entry_t& e : pl->entries) {
    if (e.refcount > 0 && e.port == port) {
      ++e.refcount;
      return 1;
    }
  }
  for (ka_udp_entry_t& e : pl->entries) {
    if (e.refcount > 0) continue;
    const int fd = ka_udp_create_connect(port);
    if (fd <= 0) return -1;
    e.fd = fd;
    e.port = port;
    e.refcount = 1;
    wake_thread(p);
    return 0;
  }
  return -2;
}

void delete_port_locked(Pool& p, ka_udp_handle_t* pl, int port) {
  for (ka_udp_entry_t& e : pl->entries) {
    if (e.refcount > 0 && e.port == port) --e.refcount;
    if (e.refcount <= 0 && (e.fd > 0 || e.port != 0)) {
      retire_locked(p, pl, e.fd);
      e = ka_udp_entry_t{0, 0, 0};
      wake_thread(p);
    }
  }
}

Registration* registration_of(Pool& p, const ArmRecord& rec) {
  for (Registration& r : p.regs)
    if (r.arm == &rec) return &r;
  return nullptr;
}

void release_locked(Pool& p, Registration& r) {
  delete_port_locked(p, &p.c, r.port);
  r = Registration{};
  wake_thread(p);
}

// What the thread waits on: each bound socket with the sources allowed on it.
struct Watch {
  int fd;
  int port;
  std::array<uint32_t, KA_MAX_ARMS> sources;
  int nsources;
};

void snapshot_locked(Pool& p, std::vector<os::Watch>& fds, std::vector<Watch>& watch) {
  for (int fd : p.retired) os::close_fd(fd);
  p.retired.clear();
  fds.assign(1, os::Watch{p.wake_fd});
  watch.clear();
  for (const ka_udp_entry_t& e : p.c.entries) {
    if (e.refcount <= 0 || e.fd <= 0) continue;
    Watch w{e.fd, e.port, {}, 0};
    for (const Registration& r : p.regs)
      if (r.arm && r.port == e.port) w.sources[size_t(w.nsources++)] = r.source;
    watch.push_back(w);
    fds.push_back(os::Watch{e.fd});
  }
}

bool allowed(const Watch& w, uint32_t source) {
  for (int i = 0; i < w.nsources; ++i)
    if (w.sources[size_t(i)] == source) return true;
  return false;
}

// Rate-limited report of datagrams from senders that are not a registered controller.
class DropLog {
 public:
  void drop(const char* from, int port) {
    const auto now = Clock::now();
    if (now - window_ >= std::chrono::seconds(1)) {
      window_ = now;
      lines_ = 0;
    }
    if (lines_ < kDropLinesPerSecond) {
      ++lines_;
      ka_log_warn(
          "[thread_udp_receive] dropped a datagram from %s on port %d: not the controller of an "
          "arm registered on this port (%ld dropped before)\n",
          from, port, suppressed_);
      suppressed_ = 0;
    } else {
      ++suppressed_;
    }
  }

 private:
  Clock::time_point window_{};
  int lines_ = 0;
  long suppressed_ = 0;
};

void deliver(const char* buf, size_t len, size_t real_len, uint32_t from,
             ka_realtime_arm_joint_state& state) {
  int rc = ka::push::parse_state(buf, len, &state);
  if (real_len > len) {
    ka_log_error("[thread_udp_receive] datagram of %zu bytes exceeds the %d-byte buffer\n",
                 real_len, KA_PUSH_DATAGRAM_MAX);
    rc = -3;
  }
  state.parse_result = rc;
  os::ipv4_to_text(from, state.sender_ip, sizeof state.sender_ip);
  if (ka_realtime_state_callback_t cb = realtime_callback()) {
    ka_log_debug("ka_arm_state_callback ka_arm_state_callback ka_arm_state_callback\n");
    cb(state);
  }
}

// Reads up to kBatch datagrams of one socket and delivers those of its registered sources;
// false once the socket is drained (or reports an error, which the next wait shows again).
bool read_batch(const Watch& w, char* buf, ka_realtime_arm_joint_state& state, DropLog& drops) {
  for (int k = 0; k < kBatch; ++k) {
    const os::Datagram d = os::recv_datagram(w.fd, buf, KA_PUSH_DATAGRAM_MAX);
    if (d.size < 0) {
      if (d.size == os::kInterrupted) continue;
      return false;
    }
    if (!d.ipv4 || !allowed(w, d.source)) {
      char text[16] = "?";
      os::ipv4_to_text(d.source, text, sizeof text);
      drops.drop(text, w.port);
      continue;
    }
    const size_t real = size_t(d.size);
    const size_t len = real > size_t(KA_PUSH_DATAGRAM_MAX) ? size_t(KA_PUSH_DATAGRAM_MAX) : real;
    buf[len] = '\0';
    deliver(buf, len, real, d.source, state);
  }
  return true;
}

void receive_loop(Pool& p) {
  mark_library_thread();
  // One buffer for the largest datagram plus the terminator the parser does not need but a
  // debugging reader may expect.
  auto buf = std::make_unique<char[]>(KA_PUSH_DATAGRAM_MAX + 1);
  auto state = std::make_unique<ka_realtime_arm_joint_state>();
  std::vector<os::Watch> fds;
  std::vector<Watch> watch;
  std::vector<bool> pending;
  DropLog drops;
  uint64_t seen = ~uint64_t(0);
  while (!p.stop.load(std::memory_order_acquire)) {
    const uint64_t v = p.version.load(std::memory_order_acquire);
    if (v != seen) {
      std::lock_guard lock(p.mutex);
      snapshot_locked(p, fds, watch);
      pending.assign(fds.size(), false);
      seen = v;
    }
    const int pr = os::wait_readable(fds.data(), fds.size(), kPollBoundMs);
    if (pr <= 0) continue;
    if (fds[0].ready) os::wake_drain(p.wake_fd);
    // Every pending datagram of every ready socket is taken before the next wait, in rounds
    // of a few per socket so that one busy port does not hold back the others.
    bool more = false;
    for (size_t i = 1; i < fds.size(); ++i) more = (pending[i] = fds[i].ready) || more;
    while (more && !p.stop.load(std::memory_order_relaxed)) {
      more = false;
      for (size_t i = 1; i < fds.size(); ++i)
        if (pending[i])
          more = (pending[i] = read_batch(watch[i - 1], buf.get(), *state, drops)) || more;
    }
  }
}

}  // namespace

int start() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.thread_running) return 0;
  if (p.wake_fd < 0) p.wake_fd = os::wake_open();
  if (p.wake_fd < 0) return -1;
  p.c.add_port = add_port_op;
  p.c.delete_port = delete_port_op;
  p.stop.store(false, std::memory_order_release);
  // The body is the exported thread function, as a caller of the C interface would see it.
  if (!p.thread.start([] { thread_udp_receive(nullptr); })) return -1;
  p.thread_running = true;
  p.version.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

namespace {

// Asks the thread to stop; false when it was not running.
bool request_stop(Pool& p) {
  std::lock_guard lock(p.mutex);
  if (!p.thread_running) return false;
  p.stop.store(true, std::memory_order_release);
  wake_thread(p);
  return true;
}

void release_after_stop(Pool& p) {
  // Everything bound for the arms is released with the library.
  std::lock_guard lock(p.mutex);
  p.thread_running = false;
  for (int fd : p.retired) os::close_fd(fd);
  p.retired.clear();
  for (ka_udp_entry_t& e : p.c.entries) {
    if (e.fd > 0) os::close_fd(e.fd);
    e = ka_udp_entry_t{0, 0, 0};
  }
  p.regs.fill(Registration{});
}

}  // namespace

void stop() {
  Pool& p = pool();
  if (!request_stop(p)) return;
  p.thread.join();
  release_after_stop(p);
}

void stop_within(std::chrono::milliseconds limit) {
  Pool& p = pool();
  if (!request_stop(p)) return;
  // A thread that does not end in time keeps its sockets: it may still be reading them.
  if (p.thread.join_within(limit)) release_after_stop(p);
}

int on_push_config(ArmRecord& rec, int port, bool enable) {
  if (thread_mode() != KA_TRIPLE_THREAD_MODE) return 0;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  if (!p.thread_running) return 0;
  Registration* r = registration_of(p, rec);
  uint32_t source = 0;
  const bool have_source = rec.c.socket && os::ipv4_from_text(rec.c.socket->ip, &source);
  if (!enable || port < 1 || port > 65535 || !have_source) {
    if (r) release_locked(p, *r);
    return (enable && port >= 1 && port <= 65535) ? -1 : 0;
  }
  if (r && r->port == port) {
    r->source = source;
    wake_thread(p);
    return 1;
  }
  // A new port: the old registration goes first, whatever the new bind gives.
  if (r) release_locked(p, *r);
  Registration* free_slot = nullptr;
  for (Registration& x : p.regs)
    if (!x.arm) {
      free_slot = &x;
      break;
    }
  if (!free_slot) return -2;
  const int rc = add_port_locked(p, &p.c, port);
  if (rc < 0) return rc;
  *free_slot = Registration{&rec, port, source};
  wake_thread(p);
  return rc;
}

bool registered(const ArmRecord& rec, int port) {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  const Registration* r = registration_of(p, rec);
  return r && r->port == port;
}

void on_arm_removed(ArmRecord& rec) {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  if (Registration* r = registration_of(p, rec)) release_locked(p, *r);
}

}  // namespace ka::udp

extern "C" {

KA_API ka_udp_handle_t* ka_udp_init(void) {
  ka::udp::Pool& p = ka::udp::pool();
  std::lock_guard lock(p.mutex);
  p.c.add_port = ka::udp::add_port_op;
  p.c.delete_port = ka::udp::delete_port_op;
  return &p.c;
}

KA_API int ka_udp_create_connect(int port) {
  if (port < 1 || port > 65535) {
    ka_log_error("bind failed: port %d\n", port);
    return -2;
  }
  // No address reuse: another process must not be able to bind the same port and take the
  // arm's state. A larger kernel buffer absorbs bursts while a callback runs.
  const int fd = ka::os::udp_bind_any(port, 3, ka::udp::kReceiveBufferBytes);
  if (fd >= 0) return fd;
  if (fd == -1)
    ka_log_error("socket creation failed: %s\n", std::strerror(errno));
  else if (fd == -2)
    ka_log_error("setsockopt error: %s\n", std::strerror(errno));
  else
    ka_log_error("bind failed: port %d: %s\n", port, std::strerror(errno));
  return -2;
}

KA_API int ka_udp_add_port(ka_udp_handle_t* pl, int port) {
  if (!pl) return -1;
  ka::udp::Pool& p = ka::udp::pool();
  std::lock_guard lock(p.mutex);
  return ka::udp::add_port_locked(p, pl, port);
}

KA_API int ka_udp_delete_port(ka_udp_handle_t* pl, int port) {
  if (!pl) return 0;
  ka::udp::Pool& p = ka::udp::pool();
  std::lock_guard lock(p.mutex);
  ka::udp::delete_port_locked(p, pl, port);
  return 0;
}

KA_API int ka_udp_close(int fd) {
  if (fd > 0) ka::os::close_fd(fd);
  return 0;
}

KA_API void* thread_udp_receive(void*) {
  // The UDP thread's body; ka_init starts it in thread mode 2. Running it on a caller's
  // thread would compete with the library's own UDP thread. (start() holds the mutex until
  // the thread's id is stored.)
  ka::udp::Pool& p = ka::udp::pool();
  {
    std::lock_guard lock(p.mutex);
    if (!p.thread_running || !p.thread.is_current()) return nullptr;
  }
  ka::udp::receive_loop(p);
  return nullptr;
}

}  // extern "C"
