// One tabled arm: the public C record (ka_handle_t) plus what the library needs around it.
// Records are shared: the table, a command in progress and the receive thread each hold a
// reference, so a record is freed only when the last user lets go, never under a reader.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "armclient.h"
#include "framer.h"
#include "queue.h"

namespace ka {

class ArmRecord {
 public:
  ArmRecord() = default;
  ~ArmRecord();
  ArmRecord(const ArmRecord&) = delete;
  ArmRecord& operator=(const ArmRecord&) = delete;

  // The record the C interface sees; c.socket and c.fifo_handle point into this object.
  ka_handle_t c{};
  ka_fifo_handle_t fifo;

  // Serialises whole requests on the wire (a send may complete in several pieces). An upload
  // holds it from its announcement to its last byte, and sends its requests under it.
  std::recursive_mutex send_mutex;
  // Owner of the stream buffer: the receive thread, or the waiting command in mode 0.
  std::mutex read_mutex;
  StreamFramer framer;
  // Multi-field copies (frames, limits, DH, installation angles) of c.
  mutable std::mutex field_mutex;

  // The exchange lock of one reply key: two commands awaiting the same name on this arm
  // run one after the other, so neither can take the other's reply.
  std::mutex& exchange_lock(std::string_view key);

  // Single-field accessors of c that other threads may read concurrently.
  int32_t load(const int32_t& field) const {
    return std::atomic_ref<const int32_t>(field).load(std::memory_order_relaxed);
  }
  void store(int32_t& field, int32_t v) {
    std::atomic_ref<int32_t>(field).store(v, std::memory_order_relaxed);
  }
  int fd() const { return c.socket ? load(c.socket->fd) : -1; }

  // The controller closed or reset the connection, or the arm is being deleted: waiters
  // return at once and no request is sent any more. The descriptor stays open (only shut
  // down) until the record is freed, so its number cannot be reused under a reader.
  void mark_dead(const char* why);
  bool dead() const { return dead_.load(std::memory_order_acquire); }

 private:
  std::mutex locks_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
  std::atomic<bool> dead_{false};
};

using ArmPtr = std::shared_ptr<ArmRecord>;

// The record of a public handle, or null; takes the table lock shared for the lookup only.
ArmPtr find_arm(const ka_robot_handle_t* handle);
// Whether rec is still tabled (a deleted arm's late writes are dropped).
bool still_tabled(const ArmRecord& rec);
// The record whose C part is rec, when tabled.
ArmPtr find_arm_by_record(const ka_handle_t* rec);

// Process-wide settings read by commands.
int thread_mode();
int timeout_default_ms();
int timeout_long_ms();
int timeout_modbus_ms();
void set_timeout_modbus_ms(int ms);
ka_event_callback_t event_callback();
ka_realtime_state_callback_t realtime_callback();

// Reads whatever the socket holds now (at most a bounded number of reads), frames it and
// dispatches every complete message; marks the record dead on end of stream or error.
// raise_events: call the event callback for pushed events (thread modes 1 and 2).
// Returns false when the connection is dead.
bool pump_socket(ArmRecord& rec, bool raise_events);

// Hands one received message to the queue or the event path, as the receive side does.
void dispatch_message(ArmRecord& rec, std::string_view line, bool raise_events);

}  // namespace ka
