// The one exchange path of every command: a command is a descriptor (name, awaited reply,
// time-out class, generation gate) plus its request members and its reply parser; this file
// sends it and hands back the matched reply.
//
// Guarantees of exchange():
// - nothing is sent for an unknown handle, a dead connection, a refused generation, or a
//   call from the library's own thread (a callback);
// - replies already queued under the awaited name are purged before the send, under the
//   (arm, reply name) exchange lock, so a late reply never answers the next command;
// - the wait wakes on arrival (thread modes 1 and 2: the receive thread signals the queue;
//   mode 0: the command reads the socket itself) and ends early with -1 when the
//   connection dies.
//
// Testing a command family (tests/commands): each row of the family's test table is written
// from the protocol, not from the code's table, and runs its own cases: the exact request,
// success with its outputs, a false result (1), missing or mistyped members (-3, outputs
// untouched), and its generation and joint-count variants. The guarantees above are shared,
// so their cases (unknown handle sends nothing, no reply gives -2, a stale reply is not
// taken) run once per mechanism and once per distinct variant (time-out class, generation
// gate, reply-buffer size, thread mode), not once per row; the unknown-handle guard, which
// costs no wait, may be tried on every row in one fixture.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "json.h"
#include "record.h"

namespace ka {

// List: the long time-out plus one second, for the paged lists the controller assembles.
enum class TimeoutClass { Default, Long, List, Modbus, Fixed };
enum class Gate { Any, Gen3Only, Gen4Only, Not4 };  // Not4: refused on generation 4 only

struct CommandSpec {
  const char* name;   // request "command"
  const char* reply;  // awaited reply name; null: nothing awaited, the time-out is slept
  TimeoutClass timeout = TimeoutClass::Default;
  int fixed_ms = 0;  // TimeoutClass::Fixed
  Gate gate = Gate::Any;

  int timeout_ms() const;
};

// 0 with reply filled; -1 unknown handle, dead connection, send failure or re-entrant call;
// -2 no reply in time; -4 refused by the generation gate (nothing sent).
int exchange(const char* func, ArmRecord& rec, const CommandSpec& spec, const Request& req,
             std::string& reply);
// The same for a request already framed (text with its CR LF), e.g. from C items.
int exchange_framed(const char* func, ArmRecord& rec, const CommandSpec& spec,
                    const std::string& framed, std::string& reply,
                    std::unique_lock<std::recursive_mutex>* hold_send = nullptr);
// For flows that keep the wire to themselves past the reply (a project announcement, after
// which the controller reads raw bytes): send_lock comes back holding the arm's send lock,
// taken before the request went out, so no other request can slip in behind it.
int exchange_holding_send(const char* func, ArmRecord& rec, const CommandSpec& spec,
                          const Request& req, std::string& reply,
                          std::unique_lock<std::recursive_mutex>& send_lock);
int exchange(const char* func, const ka_robot_handle_t* handle, const CommandSpec& spec,
             const Request& req, std::string& reply, ArmPtr* rec_out = nullptr);

// Waits for a reply named key without sending (the second half of flows that send by
// other means, and fallback waits). Same codes as exchange().
int await_reply(const char* func, ArmRecord& rec, std::string_view key, int timeout_ms,
                std::string& reply);

// Sends one framed request on the arm's connection; 0 or -1 (with the send error lines).
int send_request(const char* func, ArmRecord& rec, const char* command, const std::string& framed);

// The record of handle, or null with the unknown handle logged for func.
ArmPtr checked_arm(const char* func, const ka_robot_handle_t* handle);

// Frames req and sends it, awaiting nothing (a stream); 0 or -1 (with the send error lines).
int send_stream(const char* func, ArmRecord& rec, const Request& req);

// Shared tail of readers: logs the arm-disconnected line and returns -1 unless the dof is
// 1 to KA_MAX_DOF.
int checked_dof(const char* func, ArmRecord& rec, int& dof);

}  // namespace ka
