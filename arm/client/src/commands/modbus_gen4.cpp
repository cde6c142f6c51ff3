// Generation-4 field buses: RS485 port modes, Modbus RTU transfers, the Modbus TCP masters
// and their transfers, and the software emergency stop. Each command passes the generation
// gate of its descriptor before anything is sent.
//
// A Modbus TCP transfer is a request sent without waiting, then waits for the reply named
// like the command until one belongs to this transfer (its master name, or its ip and port,
// match); replies for other masters are skipped. The reply key's exchange lock is held from
// the send to the end, so transfers of one arm run one at a time and none takes another's
// reply.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "family_names.h"
#include "ka_fieldbus.h"
#include "log.h"
#include "util.h"

namespace {

// Command and reply share one name, which tcp_transfer relies on: it locks, purges and waits under
// the command name. Gate::Gen4Only travels with the descriptor, so a new command made here is
// gated without further code.
constexpr CommandSpec gen4(const char* name, TimeoutClass t = TimeoutClass::Default) {
  return CommandSpec{name, name, t, 0, Gate::Gen4Only};
}

// Waits of a Modbus TCP transfer that end with no reply at all before it gives up with -2; a
// reply for another master ends a wait without counting, and the next wait starts afresh.
constexpr int kTcpWaits = 3;

// Guards the fixed arrays of KA_MODBUS_DATA_MAX values: callers build spans of num elements over
// them, so this check must run before any such span is made. Zero and negative numbers are refused
// too, which keeps the casts to size_t from turning them into huge lengths.
bool num_ok(const char* func, int num) {
  if (num >= 1 && num <= KA_MODBUS_DATA_MAX) return true;
  ka_log_error("[%s] num %d outside 1 to %d\n", func, num, KA_MODBUS_DATA_MAX);
  return false;
}

// A read reply: exactly num integers of "data" into data (0), else the "read_state"
// fallback: false 1; true without the data -3 (a success would hand the caller values nobody
// read); absent -3.
int read_data(const char* func, const std::string& reply, int num, int* data) {
  // A reply that is not JSON ends here, before the read_state fallback is tried.
  ka::JsonPtr root = ka::parse_json(reply);
  if (!root) return -3;
  // The values are parsed into a local array and copied only when all of them are there, so a
  // failed read leaves the caller's array untouched. Each coil or register takes one integer: 10
  // coils need 10 integers, where the generation-3 transfer packs 10 coils into (10 + 7) / 8 = 2.
  int32_t values[KA_MODBUS_DATA_MAX];
  if (ka::read_int_array(ka::reply_container(root.get()), "data",
                         std::span<int32_t>(values, size_t(num))) == 0) {
    if (data) std::memcpy(data, values, sizeof(int32_t) * size_t(num));
    return 0;
  }
  // Reached only without usable data. An answer of false gives 1 and is returned as it is; an
  // answer of true gives 0 and is turned into -3 below.
  const int state = parse_ka_set_command(func, reply.c_str(), "read_state");
  if (state == 0) ka_log_error("[%s] read answered true without its data\n", func);
  return state == 0 ? -3 : state;
}

struct RtuRead {
  const char* func;
  CommandSpec spec;
};
// The number is checked before the exchange, so a bad num gives -1 without anything being sent,
// whatever the arm's generation. The same p.num then sizes the parsing of the reply, so a reply
// with a different count of values is not accepted as data.
int rtu_read(const RtuRead& r, ka_robot_handle_t* handle, const ka_modbus_rtu_params_t& p,
             int* data) {
  if (!num_ok(r.func, p.num)) return -1;
  Request req(r.spec.name);
  req.add_int("address", p.address)
      .add_int("device", p.device)
      .add_int("num", p.num)
      .add_int("type", p.type);
  std::string reply;
  const int rc = ka::exchange(r.func, handle, r.spec, req, reply);
  return rc != 0 ? rc : read_data(r.func, reply, p.num, data);
}

// The request carries no num member: the length of the data array tells the controller how many
// values to write.
int rtu_write(const char* func, const CommandSpec& spec, ka_robot_handle_t* handle,
              const ka_modbus_rtu_write_t& w) {
  if (!num_ok(func, w.num)) return -1;
  Request req(spec.name);
  req.add_int("address", w.address)
      .add_int("device", w.device)
      .add_int("type", w.type)
      .add_ints("data", std::span<const int32_t>(w.data, size_t(w.num)));
  return set_row(func, handle, spec, req, "write_state");
}

// mode_key differs between the controller's port and the tool's port, while baudrate has the same
// key in both replies.
int rs485_get(const char* func, const CommandSpec& spec, const char* mode_key,
              ka_robot_handle_t* handle, int* mode, int* baudrate) {
  std::string reply;
  const int rc = ka::exchange(func, handle, spec, Request(spec.name), reply);
  if (rc != 0) return rc;
  ka_parse_item_t items[2] = {};
  items[0].type = items[1].type = 1;
  items[0].key = mode_key;
  items[1].key = "baudrate";
  // Both members must parse before either output is written, so on -3 the caller's mode and
  // baudrate keep their old values. Either pointer may be null when only the other value is
  // wanted.
  if (common_json_parse(func, reply.c_str(), items, 2) != 0) return -3;
  if (mode) *mode = items[0].value.integer;
  if (baudrate) *baudrate = items[1].value.integer;
  return 0;
}

// Mode and baudrate always go together, so changing one means sending the other's current value as
// well.
int rs485_set(const char* func, const CommandSpec& spec, ka_robot_handle_t* handle, int mode,
              int baudrate) {
  return set_row(func, handle, spec,
                 Request(spec.name).add_int("mode", mode).add_int("baudrate", baudrate),
                 "set_state");
}

// ---- Modbus TCP ------------------------------------------------------------------------------

// The server of a transfer: by ip and port when ip holds 7 to 15 characters, else by name.
struct Server {
  // Decides both which members the request carries and which members of a reply are compared, so
  // that the two sides cannot disagree.
  bool by_ip;
  std::string ip;
  std::string name;
  int port;
};
// The texts are fixed arrays that may be full and lack a terminator, hence the bounded lengths.
// The shortest dotted IPv4 text has 7 characters (four digits, three dots) and the longest 15
// (twelve digits, three dots). An empty ip has length 0 and so selects the master name. Only the
// length is checked, not the digits.
Server server_of(const ka_modbus_tcp_params_t& p) {
  Server s;
  s.ip.assign(p.ip, ka::bounded_len(p.ip, sizeof p.ip));
  s.name.assign(p.master_name, ka::bounded_len(p.master_name, sizeof p.master_name));
  s.port = p.port;
  s.by_ip = s.ip.size() >= 7 && s.ip.size() <= 15;
  return s;
}
// Sends one form of address only; with an ip, the master name is left out even when the caller
// filled it in.
void add_server(Request& req, const Server& s) {
  if (s.by_ip)
    req.add_string("ip", s.ip.c_str()).add_int("port", s.port);
  else
    req.add_string("master_name", s.name.c_str());
}
// Whether reply names the server; -3 when its addressing members do not parse.
int matches(const cJSON* o, const Server& s, bool& match) {
  // The result and the match are separate: 0 with match false is a well-formed reply for another
  // server, which the caller skips, while -3 ends the transfer. The ip is compared as text, so the
  // reply must spell it exactly as the request did.
  if (s.by_ip) {
    char ip[16];
    int32_t port = 0;
    if (ka::read_string(o, "ip", ip, 15) != 0 || ka::read_int(o, "port", port) != 0) return -3;
    match = s.ip == ip && port == s.port;
  } else {
    // Room for 19 characters and the terminator, the same bound that copy_master uses for master
    // names.
    char name[20];
    if (ka::read_string(o, "master_name", name, 19) != 0) return -3;
    match = s.name == name;
  }
  return 0;
}

// What distinguishes one Modbus TCP command from another. The write flag selects data or num in
// the request and write_state or read_state in the reply.
struct TcpTransfer {
  const char* func;
  const char* send_error;  // the log line of a failed send
  CommandSpec spec;
  bool write;
};

// p is taken by value and serves both directions: its data array holds the values of a write,
// while a read delivers through the data pointer, which may be null.
int tcp_transfer(const TcpTransfer& t, ka_robot_handle_t* handle, ka_modbus_tcp_params_t p,
                 int* data) {
  ka::ArmPtr rec = ka::checked_arm(t.func, handle);
  if (!rec) return -1;
  // The gate is checked by hand because this path sends its request without ka::exchange. It comes
  // before the num check, so an arm of another generation gives -4 even when num is also wrong.
  if (rec->load(rec->c.generation) != 4) {
    ka_log_error("[%s] %s is not supported by controller generation %d\n", t.func, t.spec.name,
                 rec->load(rec->c.generation));
    return -4;
  }
  if (!num_ok(t.func, p.num)) return -1;
  const Server s = server_of(p);
  Request req(t.spec.name);
  req.add_int("address", p.address);
  if (t.write)
    req.add_ints("data", std::span<const int32_t>(p.data, size_t(p.num)));
  else
    req.add_int("num", p.num);
  add_server(req, s);
  // Held until the function returns, across every wait. Releasing it after the send would let a
  // second transfer of the same command purge or take this one's reply.
  std::lock_guard exclusive(rec->exchange_lock(t.spec.name));
  // In single-thread mode the socket is pumped here, ahead of the purge, so that replies which
  // have already arrived can be dropped by it.
  if (ka::thread_mode() == KA_SINGLE_THREAD_MODE) ka::pump_socket(*rec, false);
  // Must come before the send. A match compares only the server, not the register address, so a
  // late reply to an earlier transfer with the same master would pass for the answer to this one.
  rec->fifo.purge(t.spec.name);
  if (ka::send_request(t.func, *rec, t.spec.name, req.frame()) != 0) {
    ka_log_error("%s\n", t.send_error);
    return -1;
  }
  // The counter moves only on a quiet wait. With waits that end quiet, foreign reply, quiet,
  // quiet, the third quiet one brings the count to 3 and ends the loop; the foreign reply neither
  // adds to the count nor resets it.
  for (int quiet = 0; quiet < kTcpWaits;) {
    std::string reply;
    const int rc = ka::await_reply(t.func, *rec, t.spec.name, t.spec.timeout_ms(), reply);
    if (rc == -2) {
      ++quiet;
      continue;
    }
    if (rc != 0) return rc;
    ka::JsonPtr root = ka::parse_json(reply);
    const cJSON* o = root.get();
    if (!o) return -3;
    bool match = false;
    // A read tries its data first. If the values or the addressing members do not parse, control
    // falls through to read_state below, which settles between a refusal and a bad reply.
    if (!t.write) {
      int32_t values[KA_MODBUS_DATA_MAX];
      if (ka::read_int_array(o, "data", std::span<int32_t>(values, size_t(p.num))) == 0 &&
          matches(o, s, match) == 0) {
        // The values belong to another master, so they are dropped before anything reaches the
        // caller.
        if (!match) continue;
        if (data) std::memcpy(data, values, sizeof(int32_t) * size_t(p.num));
        return 0;
      }
    }
    // Writes come straight here, reads only without usable data. The verdict is trusted only once
    // the addressing members parse as well; otherwise the result is -3.
    bool state = false;
    if (ka::read_bool(o, t.write ? "write_state" : "read_state", state) != 0 ||
        matches(o, s, match) != 0)
      return -3;
    // The match is tested before the verdict, so a failure reported for another master does not
    // end this transfer.
    if (!match) continue;
    // A read answered true without its data has read nothing for the caller.
    if (state && !t.write) return -3;
    // For a write, true gives 0 and false gives 1. A read can arrive here only with false, and so
    // gives 1.
    return state ? 0 : 1;
  }
  ka_log_error("[%s] no reply for this master in %d quiet waits\n", t.func, kTcpWaits);
  return -2;
}

const RtuRead kRtuCoils{"ka_read_modbus_rtu_coils", gen4("read_modbus_rtu_coils")};
const RtuRead kRtuInputs{"ka_read_modbus_rtu_input_status", gen4("read_modbus_rtu_input_status")};
const RtuRead kRtuHolding{"ka_read_modbus_rtu_holding_registers",
                          gen4("read_modbus_rtu_holding_registers")};
const RtuRead kRtuInputRegs{"ka_read_modbus_rtu_input_registers",
                            gen4("read_modbus_rtu_input_registers")};

const TcpTransfer kTcpCoils{"ka_read_modbus_tcp_coils",
                            "ka_read_modbus_tcp_coils: send command error",
                            gen4("read_modbus_tcp_coils"), false};
const TcpTransfer kTcpInputs{"ka_read_modbus_tcp_input_status",
                             "ka_read_modbus_tcp_input_status: send command error",
                             gen4("read_modbus_tcp_input_status"), false};
const TcpTransfer kTcpHolding{"ka_read_modbus_tcp_holding_registers",
                              "ka_read_modbus_tcp_holding_registers: send command error",
                              gen4("read_modbus_tcp_holding_registers"), false};
const TcpTransfer kTcpInputRegs{"ka_read_modbus_tcp_input_registers",
                                "ka_read_modbus_tcp_input_registers: send command error",
                                gen4("read_modbus_tcp_input_registers"), false};
const TcpTransfer kTcpWriteCoils{"ka_write_modbus_tcp_coils",
                                 "ka_write_modbus_tcp_coils: send command error",
                                 gen4("write_modbus_tcp_coils"), true};
const TcpTransfer kTcpWriteRegs{"ka_write_modbus_tcp_registers",
                                "ka_write_modbus_tcp_registers: send command error",
                                gen4("write_modbus_tcp_registers"), true};

// rc is set on failure and never cleared, so the caller must start it at 0. The members are read
// in turn and the first failure stops the rest, which can leave m partly filled; both callers
// therefore pass a working copy and not the user's struct.
void copy_master(ka_modbus_tcp_master_t& m, const cJSON* o, int& rc) {
  if (ka::read_string(o, "master_name", m.master_name, 19) != 0 ||
      ka::read_string(o, "ip", m.ip, 15) != 0 || ka::read_int(o, "port", m.port) != 0)
    rc = -3;
}

Request master_request(const char* command, const char* name_key, const char* name,
                       const ka_modbus_tcp_master_t& m, bool renamed) {
  const std::string new_name(m.master_name, ka::bounded_len(m.master_name, sizeof m.master_name));
  const std::string ip(m.ip, ka::bounded_len(m.ip, sizeof m.ip));
  Request req(command);
  req.add_string(name_key, name);
  if (renamed) req.add_string("new_name", new_name.c_str());
  req.add_string("ip", ip.c_str()).add_int("port", m.port);
  return req;
}

}  // namespace

extern "C" {

KA_API int ka_get_controller_rs485_mode_v4(ka_robot_handle_t* handle, int* mode, int* baudrate) {
  static const CommandSpec spec = gen4("get_controller_rs485_mode");
  return rs485_get("ka_get_controller_rs485_mode_v4", spec, "controller_rs485_mode", handle, mode,
                   baudrate);
}
KA_API int ka_get_tool_rs485_mode_v4(ka_robot_handle_t* handle, int* mode, int* baudrate) {
  static const CommandSpec spec = gen4("get_tool_rs485_mode");
  return rs485_get("ka_get_tool_rs485_mode_v4", spec, "tool_rs485_mode", handle, mode, baudrate);
}
KA_API int ka_set_controller_rs485_mode(ka_robot_handle_t* handle, int mode, int baudrate) {
  static const CommandSpec spec = gen4("set_controller_rs485_mode");
  return rs485_set("ka_set_controller_rs485_mode", spec, handle, mode, baudrate);
}
KA_API int ka_set_tool_rs485_mode(ka_robot_handle_t* handle, int mode, int baudrate) {
  static const CommandSpec spec = gen4("set_tool_rs485_mode");
  return rs485_set("ka_set_tool_rs485_mode", spec, handle, mode, baudrate);
}

KA_API int ka_read_modbus_rtu_coils(ka_robot_handle_t* handle, ka_modbus_rtu_params_t p,
                                    int* data) {
  return rtu_read(kRtuCoils, handle, p, data);
}
KA_API int ka_read_modbus_rtu_input_status(ka_robot_handle_t* handle, ka_modbus_rtu_params_t p,
                                           int* data) {
  return rtu_read(kRtuInputs, handle, p, data);
}
KA_API int ka_read_modbus_rtu_holding_registers(ka_robot_handle_t* handle, ka_modbus_rtu_params_t p,
                                                int* data) {
  return rtu_read(kRtuHolding, handle, p, data);
}
KA_API int ka_read_modbus_rtu_input_registers(ka_robot_handle_t* handle, ka_modbus_rtu_params_t p,
                                              int* data) {
  return rtu_read(kRtuInputRegs, handle, p, data);
}
KA_API int ka_write_modbus_rtu_coils(ka_robot_handle_t* handle, ka_modbus_rtu_write_t w) {
  static const CommandSpec spec = gen4("write_modbus_rtu_coils");
  return rtu_write("ka_write_modbus_rtu_coils", spec, handle, w);
}
KA_API int ka_write_modbus_rtu_registers(ka_robot_handle_t* handle, ka_modbus_rtu_write_t w) {
  static const CommandSpec spec = gen4("write_modbus_rtu_registers");
  return rtu_write("ka_write_modbus_rtu_registers", spec, handle, w);
}

// The flag is sent as the integer 1 or 0, and the command uses the Long time-out class instead of
// the default. The row carries the gen4 descriptor, so the generation gate applies here too.
KA_API int ka_set_arm_emergency_stop(ka_robot_handle_t* handle, bool state) {
  static const ka::cmd::Row row{
      "ka_set_arm_emergency_stop", gen4("set_arm_emergency_stop", TimeoutClass::Long),
      ka::cmd::Ask::Int,           "emergency_stop",
      ka::cmd::Give::Result,       "set_state"};
  return ka::cmd::run(row, handle, {.value = state ? 1 : 0});
}

// The new master's name comes from the struct itself, cut to the size of its array, and no
// new_name is sent.
KA_API int ka_add_modbus_tcp_master(ka_robot_handle_t* handle, ka_modbus_tcp_master_t m) {
  static const CommandSpec spec = gen4("add_modbus_tcp_master");
  const std::string name(m.master_name, ka::bounded_len(m.master_name, sizeof m.master_name));
  return set_row("ka_add_modbus_tcp_master", handle, spec,
                 master_request(spec.name, "master_name", name.c_str(), m, false), "add_state");
}
// name picks the existing master, and the struct holds its new settings. new_name is always part
// of the request, so to keep the name the caller repeats it in m.master_name.
KA_API int ka_update_modbus_tcp_master(ka_robot_handle_t* handle, const char* name,
                                       ka_modbus_tcp_master_t m) {
  static const CommandSpec spec = gen4("update_modbus_tcp_master");
  return set_row("ka_update_modbus_tcp_master", handle, spec,
                 master_request(spec.name, "master_name", name, m, true), "update_state");
}
KA_API int ka_delete_modbus_tcp_master(ka_robot_handle_t* handle, const char* name) {
  static const CommandSpec spec = gen4("delete_modbus_tcp_master");
  return set_row("ka_delete_modbus_tcp_master", handle, spec,
                 Request(spec.name).add_string("master_name", name), "delete_state");
}
KA_API int ka_get_modbus_tcp_master(ka_robot_handle_t* handle, const char* name,
                                    ka_modbus_tcp_master_t* m) {
  static const char* const func = "ka_get_modbus_tcp_master";
  // Both names begin with given, although the function is called get; the verdict key given_state
  // follows the same wording.
  static const CommandSpec spec{"given_modbus_tcp_master", "given_modbus_tcp_master",
                                TimeoutClass::Default, 0, Gate::Gen4Only};
  std::string reply;
  const int rc =
      ka::exchange(func, handle, spec, Request(spec.name).add_string("master_name", name), reply);
  if (rc != 0) return rc;
  ka::JsonPtr root = ka::parse_json(reply);
  // Parsing works on a copy, so a reply with a missing member leaves the caller's struct as it
  // was. A null m still runs the query and reports whether the master could be read.
  ka_modbus_tcp_master_t got = m ? *m : ka_modbus_tcp_master_t{};
  int prc = root ? 0 : -3;
  if (root) copy_master(got, root.get(), prc);
  if (prc == 0) {
    if (m) *m = got;
    return 0;
  }
  // Reached when the master's members did not parse. Only an explicit false in given_state gives
  // 1; a true without the members, or no state at all, gives -3.
  return parse_ka_set_command(func, reply.c_str(), "given_state") == 1 ? 1 : -3;
}
KA_API int ka_get_modbus_tcp_master_list(ka_robot_handle_t* handle, int page_num, int page_size,
                                         const char* vague_search,
                                         ka_modbus_tcp_master_list_t* list) {
  static const char* const func = "ka_get_modbus_tcp_master_list";
  static const CommandSpec spec = gen4("get_modbus_tcp_master_list", TimeoutClass::List);
  ka::JsonPtr root;
  std::unique_ptr<ka_modbus_tcp_master_list_t> l;
  const cJSON* a = nullptr;
  // list_reply makes the exchange and hands back the parsed root, the working list and the array
  // of entries. root has to stay alive while the entries in a are read, since they belong to its
  // tree.
  if (int rc = ka::rows::list_reply(func, handle, spec, page_num, page_size, vague_search, list,
                                    root, l, a);
      rc != 0)
    return rc;
  int prc = 0;
  // The count is capped at KA_MODBUS_MASTERS_MAX, the room in masters, and the loop stops at the
  // first entry that does not parse.
  for (int i = 0; i < std::min(l->list_len, KA_MODBUS_MASTERS_MAX) && prc == 0; ++i)
    copy_master(l->masters[i], cJSON_GetArrayItem(a, i), prc);
  if (prc != 0) return prc;
  // The caller's list is written only after every entry parsed, so one bad entry gives -3 and no
  // partial page.
  if (list) *list = *l;
  return 0;
}

// In the Modbus TCP readers data comes before the parameters, the reverse of the RTU readers
// above.
KA_API int ka_read_modbus_tcp_coils(ka_robot_handle_t* handle, int* data,
                                    ka_modbus_tcp_params_t p) {
  return tcp_transfer(kTcpCoils, handle, p, data);
}
KA_API int ka_read_modbus_tcp_input_status(ka_robot_handle_t* handle, int* data,
                                           ka_modbus_tcp_params_t p) {
  return tcp_transfer(kTcpInputs, handle, p, data);
}
KA_API int ka_read_modbus_tcp_holding_registers(ka_robot_handle_t* handle, int* data,
                                                ka_modbus_tcp_params_t p) {
  return tcp_transfer(kTcpHolding, handle, p, data);
}
KA_API int ka_read_modbus_tcp_input_registers(ka_robot_handle_t* handle, int* data,
                                              ka_modbus_tcp_params_t p) {
  return tcp_transfer(kTcpInputRegs, handle, p, data);
}
// The values to write travel inside p, so there is no output and data is null.
KA_API int ka_write_modbus_tcp_coils(ka_robot_handle_t* handle, ka_modbus_tcp_params_t p) {
  return tcp_transfer(kTcpWriteCoils, handle, p, nullptr);
}
KA_API int ka_write_modbus_tcp_registers(ka_robot_handle_t* handle, ka_modbus_tcp_params_t p) {
  return tcp_transfer(kTcpWriteRegs, handle, p, nullptr);
}

}  // extern "C"
