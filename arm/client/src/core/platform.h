// The client's calls into the operating system: threads, descriptors, sockets and waits. No
// other file of the client includes a system header for these.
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
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// Descriptors, sockets and waits. Results of reads and writes are a count (>= 0) or one of
// these; errno keeps the system's reason for the callers that log it.
namespace os {

inline constexpr long kWouldBlock = -1;   // nothing to read, or no room to write, right now
inline constexpr long kInterrupted = -2;  // a signal came first: try again
inline constexpr long kFailed = -3;       // reset, closed or otherwise unusable

void close_fd(int fd);
// Ends both directions of a connection, waking any reader of it.
void shutdown_both(int fd);
// Sleeps ms milliseconds, resuming after signals.
void sleep_ms(int ms);

// Wake-up descriptor of a waiting thread: readable once signalled, until drained.
int wake_open();  // -1 when it cannot be made
void wake_signal(int fd);
void wake_drain(int fd);

// One descriptor of a wait; fd < 0 is skipped.
struct Watch {
  int fd = -1;
  bool ready = false;  // out: readable, closed or in error
};
// Waits until one of the descriptors is readable or timeout_ms passes; the count of ready
// ones, 0 on time-out, kInterrupted or kFailed.
int wait_readable(Watch* watch, size_t n, int timeout_ms);
// Waits until fd has room to write; > 0 ready, 0 on time-out, kInterrupted or kFailed.
int wait_writable(int fd, int timeout_ms);

// IPv4 addresses in network order.
bool ipv4_from_text(const char* dotted, uint32_t* address);
// Writes the dotted text (at most 15 characters and its NUL) of address into out.
void ipv4_to_text(uint32_t address, char* out, size_t size);

// A non-blocking TCP connection to address:port with Nagle off, connected within
// timeout_ms. The descriptor, or -1 no socket, -2 an option could not be set, -3 refused,
// unreachable or not connected in time.
int tcp_connect(uint32_t address, int port, int timeout_ms);
// Writes without waiting and without SIGPIPE.
long send_some(int fd, const char* data, size_t len);
// Reads what is there (wait false) or waits for data (wait true); 0 at end of stream.
long recv_some(int fd, char* buf, size_t len, bool wait);

// A UDP socket bound to port on every local address, without address reuse, with a receive
// time-out of timeout_s and a receive buffer of about buffer_bytes (the kernel may cap it).
// The descriptor, or -1 no socket, -2 the time-out could not be set, -3 not bound.
int udp_bind_any(int port, int timeout_s, int buffer_bytes);
struct Datagram {
  long size = kFailed;  // the datagram's real size (more than cap when cut), or an error
  bool ipv4 = false;    // the sender is an IPv4 address
  uint32_t source = 0;  // the sender, network order
};
// Reads one datagram without waiting; at most cap bytes are stored.
Datagram recv_datagram(int fd, char* buf, size_t cap);

// Files (project uploads). The whole of the regular file path into out: 0; -1 it cannot be
// opened or is no regular file; -2 it holds more than max_bytes; -3 a read failed.
int read_file(const char* path, size_t max_bytes, std::string& out);
// Creates path with exactly bytes, never opening anything that exists under that name (a
// file or a link): 0; -1 the name is taken (errno EEXIST) or it cannot be created; -2 a
// write failed (the partial file is removed).
int create_new_file(const char* path, std::string_view bytes);

}  // namespace os

}  // namespace ka
