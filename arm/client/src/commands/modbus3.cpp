// Generation-3 Modbus: the controller carries out the transaction; the library sends the
// addressing and reads the values out of the reply. Transfers are rows of one table (which
// members the request carries, how many values travel) run by one written-out transfer;
// the mode closers are command rows; the mode openers set the process-wide Modbus time-out
// first and are written out.
#include <climits>
#include <string>
#include <vector>

#include "family_names.h"
#include "log.h"

namespace {

constexpr int kMaxCoils = KA_MAX_MODBUS_DATA * 8;      // 2000
constexpr int kMaxRegisters = KA_MAX_MODBUS_DATA / 2;  // 125

// How many values travel: one integer "data", or an array for num coils or registers.
enum class Shape { One, Coils, Registers };

struct Transfer {
  const char* func;
  CommandSpec spec;
  bool write;     // "data" in the request and "write_state" in the reply; else "data" read
  bool with_num;  // the request carries "num"
  Shape shape;
};

constexpr CommandSpec modbus(const char* name) {
  return {name, name, TimeoutClass::Modbus, 0, Gate::Gen3Only};
}

const Transfer kWriteSingleCoil{"ka_write_single_coil", modbus("write_single_coil"), true, false,
                                Shape::One};
const Transfer kWriteSingleRegister{"ka_write_single_register", modbus("write_single_register"),
                                    true, false, Shape::One};
const Transfer kWriteCoils{"ka_write_coils", modbus("write_coils"), true, true, Shape::Coils};
const Transfer kWriteRegisters{"ka_write_registers", modbus("write_registers"), true, true,
                               Shape::Registers};
const Transfer kReadCoils{"ka_read_coils", modbus("read_coils"), false, true, Shape::One};
const Transfer kReadInputStatus{"ka_read_input_status", modbus("read_input_status"), false, true,
                                Shape::One};
const Transfer kReadHolding{"ka_read_holding_registers", modbus("read_holding_registers"), false,
                            false, Shape::One};
const Transfer kReadInput{"ka_read_input_registers", modbus("read_input_registers"), false, false,
                          Shape::One};
const Transfer kReadMultipleCoils{"ka_read_multiple_coils", modbus("read_multiple_coils"), false,
                                  true, Shape::Coils};
const Transfer kReadMultipleHolding{"ka_read_multiple_holding_registers",
                                    modbus("read_multiple_holding_registers"), false, true,
                                    Shape::Registers};
const Transfer kReadMultipleInput{"ka_read_multiple_input_registers",
                                  modbus("read_multiple_input_registers"), false, true,
                                  Shape::Registers};

const Row kCloseModbus{"ka_close_modbus_mode",
                       modbus("close_modbus_mode"),
                       Ask::Int,
                       "port",
                       Give::Result,
                       "set_state"};
const Row kCloseModbusTcp{"ka_close_modbustcp_mode",
                          modbus("close_modbustcp_mode"),
                          Ask::None,
                          nullptr,
                          Give::Result,
                          "set_state"};

// Values of a transfer: 1 for Shape::One, else the array length for num; 0 when num is
// outside what the caller's array (KA_MAX_MODBUS_DATA values) can hold.
int value_count(Shape shape, int num) {
  switch (shape) {
    case Shape::One:
      return 1;
    case Shape::Coils:
      return num >= 1 && num <= kMaxCoils ? (num + 7) / 8 : 0;
    case Shape::Registers:
      return num >= 1 && num <= kMaxRegisters ? num * 2 : 0;
  }
  return 0;
}

// A reply without usable "data": the controller's read_state says why. False is the
// Modbus failure (1); true without data is no answer to the read (-3), as is no state.
int without_data(const char* func, const cJSON* members) {
  bool state = true;
  if (ka::read_bool(members, "read_state", state) == 0 && !state) return code(Outcome::False);
  ka_log_error("[%s] reply without its data\n", func);
  return code(Outcome::BadReply);
}

int transfer(const Transfer& t, ka_robot_handle_t* handle, const ka_modbus_params_t& p,
             const int* in, int* out) {
  ka::ArmPtr rec = ka::checked_arm(t.func, handle);
  if (!rec) return code(Outcome::NotFound);
  const int count = value_count(t.shape, p.num);
  if (count == 0 || (t.write && t.shape != Shape::One && !in)) {
    ka_log_error("[%s] invalid num %d or data\n", t.func, int(p.num));
    return code(Outcome::NotFound);
  }
  ka::Request req(t.spec.name);
  req.add_int("port", p.port).add_int("address", p.address);
  if (t.with_num) req.add_int("num", p.num);
  if (t.write) {
    if (t.shape == Shape::One)
      req.add_int("data", *in);
    else
      req.add_ints("data", std::span<const int32_t>(in, size_t(count)));
  }
  req.add_int("device", p.device);
  std::string reply;
  const int rc = ka::exchange(t.func, *rec, t.spec, req, reply);
  if (rc != 0) return rc;
  if (t.write) return parse_ka_set_command(t.func, reply.c_str(), "write_state");
  const ka::JsonPtr root = ka::parse_json(reply);
  const cJSON* members = root ? ka::reply_container(root.get()) : nullptr;
  if (t.shape == Shape::One) {
    int32_t v = 0;
    if (ka::read_int(members, "data", v) != 0) return without_data(t.func, members);
    if (out) *out = v;
    return code(Outcome::Done);
  }
  std::vector<int32_t> values(static_cast<size_t>(count));
  if (ka::read_int_array(members, "data", values) != 0) return without_data(t.func, members);
  if (out) std::copy(values.begin(), values.end(), out);
  return code(Outcome::Done);
}

// The mode openers: the new Modbus time-out is stored before the request (it is the wait of
// this reply and of every later transfer), but not for an arm the gate refuses.
int open_mode(const char* func, ka_robot_handle_t* handle, const ka::Request& req,
              long long timeout_ms) {
  ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return code(Outcome::NotFound);
  if (timeout_ms < 0 || timeout_ms > INT_MAX) {
    ka_log_error("[%s] invalid timeout\n", func);
    return code(Outcome::NotFound);
  }
  const CommandSpec s = modbus(req.command().c_str());
  if (rec->load(rec->c.generation) == 3) ka::set_timeout_modbus_ms(int(timeout_ms));
  std::string reply;
  const int rc = ka::exchange(func, *rec, s, req, reply);
  if (rc != 0) return rc;
  return parse_ka_set_command(func, reply.c_str(), "set_state");
}

}  // namespace

extern "C" {

KA_API int ka_set_modbus_mode(ka_robot_handle_t* handle, int port, int baudrate, int timeout) {
  ka::Request req("set_modbus_mode");
  req.add_int("port", port).add_int("baudrate", baudrate).add_int("timeout", timeout);
  return open_mode("ka_set_modbus_mode", handle, req, timeout * 100LL);
}
KA_API int ka_set_modbustcp_mode(ka_robot_handle_t* handle, const char* ip, int port, int timeout) {
  if (!ip) {
    ka_log_error("[ka_set_modbustcp_mode] invalid ip\n");
    return code(Outcome::NotFound);
  }
  ka::Request req("set_modbustcp_mode");
  req.add_string("ip", ip).add_int("port", port).add_int("timeout", timeout);
  return open_mode("ka_set_modbustcp_mode", handle, req, timeout);
}
KA_API int ka_close_modbus_mode(ka_robot_handle_t* handle, int port) {
  return ka::cmd::run(kCloseModbus, handle, {.value = port});
}
KA_API int ka_close_modbustcp_mode(ka_robot_handle_t* handle) {
  return ka::cmd::run(kCloseModbusTcp, handle);
}
KA_API int ka_write_single_coil(ka_robot_handle_t* handle, ka_modbus_params_t params, int data) {
  return transfer(kWriteSingleCoil, handle, params, &data, nullptr);
}
KA_API int ka_write_single_register(ka_robot_handle_t* handle, ka_modbus_params_t params,
                                    int data) {
  return transfer(kWriteSingleRegister, handle, params, &data, nullptr);
}
KA_API int ka_write_coils(ka_robot_handle_t* handle, ka_modbus_params_t params, const int* data) {
  return transfer(kWriteCoils, handle, params, data, nullptr);
}
KA_API int ka_write_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                              const int* data) {
  return transfer(kWriteRegisters, handle, params, data, nullptr);
}
KA_API int ka_read_coils(ka_robot_handle_t* handle, ka_modbus_params_t params, int* data) {
  return transfer(kReadCoils, handle, params, nullptr, data);
}
KA_API int ka_read_input_status(ka_robot_handle_t* handle, ka_modbus_params_t params, int* data) {
  return transfer(kReadInputStatus, handle, params, nullptr, data);
}
KA_API int ka_read_holding_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                                     int* data) {
  return transfer(kReadHolding, handle, params, nullptr, data);
}
KA_API int ka_read_input_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                                   int* data) {
  return transfer(kReadInput, handle, params, nullptr, data);
}
KA_API int ka_read_multiple_coils(ka_robot_handle_t* handle, ka_modbus_params_t params, int* data) {
  return transfer(kReadMultipleCoils, handle, params, nullptr, data);
}
KA_API int ka_read_multiple_holding_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                                              int* data) {
  return transfer(kReadMultipleHolding, handle, params, nullptr, data);
}
KA_API int ka_read_multiple_input_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                                            int* data) {
  return transfer(kReadMultipleInput, handle, params, nullptr, data);
}

}  // extern "C"
