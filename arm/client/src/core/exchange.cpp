/*
 * Carries one command to a controller and, when its spec names a reply key, waits for the matching
 * message in the arm's fifo. The exchange overloads frame the request and end in exchange_framed,
 * which checks thread and gate, drops stale replies, sends, then waits. Two locks matter: the one
 * for the reply key spans purge to reply, and send_mutex keeps frames whole on the socket, in that
 * order. In single-thread mode the waiting caller reads the socket itself; otherwise it sleeps on
 * the fifo. send_stream skips all this and just sends.
 */
#include "exchange.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "log.h"
#include "platform.h"
#include "util.h"

namespace ka {

constexpr int kListExtraMs = 1000;

int CommandSpec::timeout_ms() const {
  switch (timeout) {
    case TimeoutClass::Default:
      return timeout_default_ms();
    case TimeoutClass::Long:
      return timeout_long_ms();
    case TimeoutClass::List:
      // The sum is made in 64 bits and capped, so a long time-out near INT_MAX cannot overflow
      // into a negative wait. A setting of 10000 gives 11000.
      return int(std::min<int64_t>(int64_t(timeout_long_ms()) + kListExtraMs, INT_MAX));
    case TimeoutClass::Modbus:
      return timeout_modbus_ms();
    case TimeoutClass::Fixed:
      return fixed_ms;
  }
  return timeout_default_ms();
}

int send_request(const char* func, ArmRecord& rec, const char* command, const std::string& framed) {
  if (rec.dead()) {
    ka_log_error("[%s] The robotic arm has been disconnected\n", func);
    return -1;
  }
  int rc;
  {
    // Held for the whole frame, so that two threads cannot interleave their bytes. The mutex is
    // recursive because exchange_framed may already hold it on this thread for its caller.
    std::lock_guard lock(rec.send_mutex);
    rc = rec.c.socket->block_send(rec.c.socket, framed.data(), int(framed.size()));
  }
  if (rc != 0) {
    // A request that could not be sent whole within its deadline leaves the stream out of
    // step with the controller: the connection is given up rather than reused.
    rec.mark_dead(nullptr);
    // The level is tested first so that the masked copy of the frame is made just when it will be
    // logged.
    if (log_enabled(KA_LOG_ERROR))
      ka_log_error("send is: %s send err: %d\n", mask_secrets(framed).c_str(), rc);
    ka_log_error("[%s] %s send error\n", func, command ? command : "");
    return -1;
  }
  log_json(KA_LOG_DEBUG, "send is: %s \n", framed);
  return 0;
}

static int wait_mode0(ArmRecord& rec, std::string_view key, Clock::time_point deadline,
                      std::string& reply) {
  for (;;) {
    // The fifo is tried before the dead flag and the deadline, so a reply that came in just before
    // a disconnect or at the last moment is still delivered.
    if (rec.fifo.take(key, reply)) return 0;
    if (rec.dead()) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // left is cut to whole milliseconds, so a remainder under 1 ms already counts as timed out.
    if (left <= 0) return -2;
    os::Watch w{rec.fd()};
    const int pr = os::wait_readable(&w, 1, int(left));
    // One read may bring other messages or part of one, hence the loop back to the fifo instead of
    // returning here.
    if (pr > 0) pump_socket(rec, false);
  }
}

int await_reply(const char* func, ArmRecord& rec, std::string_view key, int timeout_ms,
                std::string& reply) {
  if (on_library_thread()) {
    ka_log_error("[%s] commands cannot be issued from a library callback\n", func);
    return -1;
  }
  // Fewer than 2 ms allows no wait at all, as the shortest time-out the protocol knows.
  if (timeout_ms < 2) return -2;
  // A fixed point in time, so wake-ups for other messages do not extend the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int rc;
  if (thread_mode() == KA_SINGLE_THREAD_MODE) {
    rc = wait_mode0(rec, key, deadline, reply);
  } else {
    switch (rec.fifo.wait_take(key, deadline, reply)) {
      case ka_fifo_handle_t::Wait::Got:
        rc = 0;
        break;
      case ka_fifo_handle_t::Wait::Dead:
        rc = -1;
        break;
      default:
        rc = -2;
        break;
    }
  }
  if (rc == -1) ka_log_error("[%s] The robotic arm has been disconnected\n", func);
  return rc;
}

int exchange_framed(const char* func, ArmRecord& rec, const CommandSpec& spec,
                    const std::string& framed, std::string& reply,
                    std::unique_lock<std::recursive_mutex>* hold_send) {
  // Repeats the check in await_reply because it must come before the send; there it would be too
  // late to hold the command back. It also covers commands without a reply.
  if (on_library_thread()) {
    ka_log_error("[%s] commands cannot be issued from a library callback\n", func);
    return -1;
  }
  // A refused command returns before anything is locked, purged or sent.
  if (spec.gate != Gate::Any) {
    const int gen = rec.load(rec.c.generation);
    if ((spec.gate == Gate::Gen3Only && gen != 3) || (spec.gate == Gate::Gen4Only && gen != 4) ||
        (spec.gate == Gate::Not4 && gen == 4)) {
      ka_log_error("[%s] %s is not supported by controller generation %d\n", func, spec.name, gen);
      return -4;
    }
  }
  if (framed.empty()) {
    ka_log_error("Failed to print JSON");
    ka_log_error("[%s] %s send error\n", func, spec.name);
    return -1;
  }
  // Declared outside the if so that the lock lasts until return. Otherwise a second caller with
  // the same reply key could purge or take this caller's reply.
  std::unique_lock<std::mutex> exclusive;
  if (spec.reply) {
    exclusive = std::unique_lock(rec.exchange_lock(spec.reply));
    // Without a receive thread, what arrived since the last wait is still in the socket:
    // take it in first, so the purge also sees stale replies that are already here.
    if (thread_mode() == KA_SINGLE_THREAD_MODE) pump_socket(rec, false);
    rec.fifo.purge(spec.reply);
  }
  // The caller's lock is taken before the send and is still held on return, on failure as well, so
  // the caller can send more with no other frame in between.
  if (hold_send) *hold_send = std::unique_lock(rec.send_mutex);
  if (send_request(func, rec, spec.name, framed) != 0) return -1;
  if (!spec.reply) {
    // With no reply to wait for, the time-out serves as a pause after the send.
    sleep_cp(spec.timeout_ms());
    return 0;
  }
  const int rc = await_reply(func, rec, spec.reply, spec.timeout_ms(), reply);
  if (rc == -2) ka_log_error("[%s] %s revice error\n", func, spec.name);
  return rc;
}

int exchange(const char* func, ArmRecord& rec, const CommandSpec& spec, const Request& req,
             std::string& reply) {
  return exchange_framed(func, rec, spec, req.frame(), reply);
}

int exchange_holding_send(const char* func, ArmRecord& rec, const CommandSpec& spec,
                          const Request& req, std::string& reply,
                          std::unique_lock<std::recursive_mutex>& send_lock) {
  return exchange_framed(func, rec, spec, req.frame(), reply, &send_lock);
}

int send_stream(const char* func, ArmRecord& rec, const Request& req) {
  const std::string framed = req.frame();
  if (framed.empty()) {
    ka_log_error("[%s] %s send error\n", func, req.command().c_str());
    return -1;
  }
  return send_request(func, rec, req.command().c_str(), framed);
}

ArmPtr checked_arm(const char* func, const ka_robot_handle_t* handle) {
  ArmPtr rec = find_arm(handle);
  if (!rec) ka_log_error("[%s] handle is NULL!\n", func);
  return rec;
}

int exchange(const char* func, const ka_robot_handle_t* handle, const CommandSpec& spec,
             const Request& req, std::string& reply, ArmPtr* rec_out) {
  ArmPtr rec = checked_arm(func, handle);
  if (!rec) return -1;
  const int rc = exchange(func, *rec, spec, req, reply);
  // Handed over even when the exchange failed, so a caller must look at rc and not at the pointer
  // to learn the result.
  if (rec_out) *rec_out = std::move(rec);
  return rc;
}

int checked_dof(const char* func, ArmRecord& rec, int& dof) {
  // dof is overwritten before the range check, so after -1 it holds the unusable value and must
  // not size an array.
  dof = rec.load(rec.c.dof);
  if (dof < 1 || dof > KA_MAX_DOF) {
    ka_log_error("[%s] The robotic arm has been disconnected\n", func);
    return -1;
  }
  return 0;
}

}  // namespace ka
