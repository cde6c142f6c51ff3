// IO and supply voltage: the controller's digital outputs and inputs, the tool flange's two
// ports, and the voltage selections, one row per command; the controller IO port's mode and
// state are written out below, and the generation-3 RS485 mode readers with their parser.
#include <cstring>
#include <string>

#include "command_table.h"
#include "family_names.h"
#include "log.h"

namespace {

using ka::cmd::kUnit;

constexpr int kControllerPorts = KA_IO_PORTS;
constexpr int kToolPorts = KA_TOOL_IO_PORTS;

// The two request keys are listed in the order the wrapper fills its arguments: value goes with
// IO_Num and value2 with state. Swapping either side alone would send the port number as the
// state.
const Row kSetDo = Row::with_two("ka_set_DO_state", "set_DO_state", "IO_Num", "state", "set_state");
const Row kSetToolDo =
    Row::with_two("ka_set_tool_DO_state", "set_tool_DO_state", "IO_Num", "state", "set_state");
// The tool port's mode travels under "state".
const Row kSetToolIoMode =
    Row::with_two("ka_set_tool_IO_mode", "set_tool_IO_mode", "IO_Num", "state", "set_state");
// The last name is the reply's result key, and both voltage setters use "state" where the output
// setters above use "set_state".
const Row kSetVoltage = Row::with_int("ka_set_voltage", "set_voltage", "voltage_type", "state");
const Row kSetToolVoltage =
    Row::with_int("ka_set_tool_voltage", "set_tool_voltage", "voltage_type", "state");
// Filled by position, so the entries must keep Row's member order: func, spec, ask, ask_key, give,
// give_key. The rows below that need a count name their members instead.
const Row kGetVoltage{"ka_get_voltage", {"get_voltage", "voltage_state"},
                      Ask::None,        nullptr,
                      Give::Int,        "voltage_type"};
const Row kGetToolVoltage{"ka_get_tool_voltage",
                          {"get_tool_voltage", "tool_voltage_state"},
                          Ask::None,
                          nullptr,
                          Give::Int,
                          "voltage_type"};
const Row kGetInput{.func = "ka_get_IO_input",
                    .spec = {"get_IO_input", "IO_input_state"},
                    .give = Give::Ints,
                    .give_key = "DI",
                    .count = kControllerPorts};
const Row kGetOutput{.func = "ka_get_IO_output",
                     .spec = {"get_IO_output", "IO_output_state"},
                     .give = Give::Ints,
                     .give_key = "DO",
                     .count = kControllerPorts};
// One reply carries two lists, modes under give_key and states under give_key2.
// ka_get_tool_IO_state passes its outputs in that same order, mode first.
const Row kGetToolIoState{.func = "ka_get_tool_IO_state",
                          .spec = {"get_tool_IO_state", "tool_IO_state"},
                          .give = Give::IntsPair,
                          .give_key = "IO_Mode",
                          .give_key2 = "IO_state",
                          .count = kToolPorts};

}  // namespace

extern "C" {

KA_API int ka_set_DO_state(ka_robot_handle_t* handle, int io_num, int state) {
  return ka::cmd::run(kSetDo, handle, {.value = io_num, .value2 = state});
}
KA_API int ka_set_tool_DO_state(ka_robot_handle_t* handle, int io_num, int state) {
  return ka::cmd::run(kSetToolDo, handle, {.value = io_num, .value2 = state});
}
KA_API int ka_set_tool_IO_mode(ka_robot_handle_t* handle, int io_num, int mode) {
  return ka::cmd::run(kSetToolIoMode, handle, {.value = io_num, .value2 = mode});
}
KA_API int ka_set_voltage(ka_robot_handle_t* handle, int voltage_type) {
  return ka::cmd::run(kSetVoltage, handle, {.value = voltage_type});
}
KA_API int ka_set_tool_voltage(ka_robot_handle_t* handle, int voltage_type) {
  return ka::cmd::run(kSetToolVoltage, handle, {.value = voltage_type});
}
KA_API int ka_get_voltage(ka_robot_handle_t* handle, int* voltage_type) {
  return ka::cmd::run(kGetVoltage, handle, {}, voltage_type);
}
KA_API int ka_get_tool_voltage(ka_robot_handle_t* handle, int* voltage_type) {
  return ka::cmd::run(kGetToolVoltage, handle, {}, voltage_type);
}
KA_API int ka_get_IO_input(ka_robot_handle_t* handle, int* di) {
  return ka::cmd::run(kGetInput, handle, {}, di);
}
KA_API int ka_get_IO_output(ka_robot_handle_t* handle, int* dout) {
  return ka::cmd::run(kGetOutput, handle, {}, dout);
}
KA_API int ka_get_tool_IO_state(ka_robot_handle_t* handle, int* mode, int* state) {
  return ka::cmd::run(kGetToolIoState, handle, {}, mode, state);
}

}  // extern "C"

// ---- the controller IO port's mode and state: written out (argument checks, an optional
// nested member, a reply whose shape depends on the mode)

namespace {

// The highest accepted port number, inclusive: 0 to 4 pass and 5 is refused.
constexpr unsigned kMaxIoPort = 4;
constexpr unsigned kSpeedInputMode = 14;  // real-time speed input: the mode with a speed

// The cast folds the lower bound into one comparison: -1 becomes 4294967295, which is above 4, so
// negative ports are refused too.
bool io_port_ok(int io_num) {
  return unsigned(io_num) <= kMaxIoPort;
}

// Gives the port commands below one shared refusal, the positive code 1, which they return before
// building a request.
int input_param_error() {
  ka_log_error("input param error...\n");
  return 1;
}

}  // namespace

extern "C" {

// Also usable on its own with a stored reply text. Fields are written as they are read, so a -3
// caused by the speed object comes after state and mode have already been stored.
KA_API int prase_get_IO_state(const char* reply, ka_io_state_t* state) {
  static const char* const func = "prase_get_IO_state";
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error("[%s] Error parsing JSON\n", func);
    return -3;
  }
  // With a null state the fields land in scratch, so the reply still gets the same checks and
  // return code.
  ka_io_state_t scratch{};
  ka_io_state_t& s = state ? *state : scratch;
  int32_t v = 0;
  // Negative numbers are refused here and for the mode, so the unsigned comparisons below see the
  // value unchanged.
  if (ka::read_int(root.get(), "IO_state", v) != 0 || v < 0) return -3;
  s.state = v;
  if (ka::read_int(root.get(), "IO_Mode", v) != 0 || v < 0) return -3;
  s.mode = v;
  // Modes 0 to 13 carry no speed; mode 3, for example, stores -1 in both fields, a value that a
  // parsed speed can never have.
  if (unsigned(v) < kSpeedInputMode) {
    s.speed = -1;
    s.speed_mode = -1;
    return 0;
  }
  // A mode above 14 still succeeds, but speed and speed_mode keep whatever the caller had in them.
  if (unsigned(v) > kSpeedInputMode) return 0;
  // Only mode 14 gets here, and then the nested object is mandatory. Both numbers are read into
  // locals first, so the pair is stored together or not at all.
  const cJSON* speed = cJSON_GetObjectItem(root.get(), "realtime_speed");
  int32_t sp = 0, mode = 0;
  if (!cJSON_IsObject(speed) || ka::read_int(speed, "speed", sp) != 0 || sp < 0 ||
      ka::read_int(speed, "mode", mode) != 0 || mode < 0)
    return -3;
  s.speed = sp;
  s.speed_mode = mode;
  return 0;
}

KA_API int ka_set_IO_mode(ka_robot_handle_t* handle, int io_num, ka_io_config_t config) {
  static const char* const func = "ka_set_IO_mode";
  static const ka::CommandSpec spec{"set_IO_mode", "set_IO_mode"};
  // A negative io_mode wraps to a large unsigned value, so this one test limits the mode to 0 to
  // 14.
  if (!io_port_ok(io_num) || unsigned(config.io_mode) > kSpeedInputMode) return input_param_error();
  ka::Request req(spec.name);
  // The request spells this key "IO_mode", while the state reply is read under "IO_Mode".
  req.add_int("IO_Num", io_num).add_int("IO_mode", config.io_mode);
  // In the other modes config.speed and config.speed_mode are ignored and no nested object is
  // sent.
  if (unsigned(config.io_mode) == kSpeedInputMode) {
    cJSON* speed = cJSON_CreateObject();
    cJSON_AddNumberToObject(speed, "speed", config.speed);
    cJSON_AddNumberToObject(speed, "mode", config.speed_mode);
    req.add_node("realtime_speed", speed);
  }
  std::string reply;
  const int rc = ka::exchange(func, handle, spec, req, reply);
  if (rc != 0) return rc;
  // A completed exchange only means that a reply arrived; the outcome of the command is taken from
  // its "set_state" member.
  return parse_ka_set_command(func, reply.c_str(), "set_state");
}

KA_API int ka_get_IO_state(ka_robot_handle_t* handle, int io_num, ka_io_state_t* state) {
  static const char* const func = "ka_get_IO_state";
  static const ka::CommandSpec spec{"get_IO_state", "IO_state"};
  if (!io_port_ok(io_num)) return input_param_error();
  ka::Request req(spec.name);
  req.add_int("IO_Num", io_num);
  std::string reply;
  const int rc = ka::exchange(func, handle, spec, req, reply);
  if (rc != 0) return rc;
  return prase_get_IO_state(reply.c_str(), state);
}

}  // extern "C"

// ---- the generation-3 RS485 mode of the controller port and of the tool port

namespace {

// The port's mode, baud rate and Modbus time-out, from the top level of the reply.
int parse_mode(const Row& row, ka::ArmRecord&, const std::string& reply, void* out, void*) {
  ka_parse_item_t items[3] = {};
  // The order is fixed by two partners: parse_rs485 lets only the item at index 2 be absent, and
  // get_mode lines up its output pointers the same way.
  const char* const keys[3] = {row.give_key, "baudrate", "modbus_timeout"};
  for (int i = 0; i < 3; ++i) {
    items[i].type = 1;
    items[i].key = keys[i];
  }
  // The outputs are written only after all three items have parsed, so a failed reply leaves the
  // caller's values alone.
  if (parse_rs485(reply.c_str(), items, 3) != 0) return -3;
  // out is the array of three int pointers built in get_mode, passed through as void*; its type
  // and length must match there. Each pointer may be null when the caller doesn't want that value.
  int* const* outs = static_cast<int* const*>(out);
  for (int i = 0; outs && i < 3; ++i)
    if (outs[i]) *outs[i] = items[i].value.integer;
  return 0;
}

// Generation 4 has its own RS485 commands: refused there with -4, nothing sent.
const Row kGetControllerRs485{.func = "ka_get_controller_RS485_mode",
                              .spec = {"get_controller_RS485_mode", "get_controller_RS485_mode",
                                       ka::TimeoutClass::Default, 0, Gate::Not4},
                              .give = Give::Parsed,
                              .give_key = "controller_RS485_mode",
                              .parse = parse_mode};
const Row kGetToolRs485{.func = "ka_get_tool_RS485_mode",
                        .spec = {"get_tool_RS485_mode", "get_tool_RS485_mode",
                                 ka::TimeoutClass::Default, 0, Gate::Not4},
                        .give = Give::Parsed,
                        .give_key = "tool_RS485_mode",
                        .parse = parse_mode};

int get_mode(const Row& row, ka_robot_handle_t* handle, int* mode, int* baudrate,
             int* modbus_timeout) {
  // The array is local, which is enough because the parser uses it only while run is executing.
  int* outs[3] = {mode, baudrate, modbus_timeout};
  return ka::cmd::run(row, handle, {}, outs);
}

}  // namespace

extern "C" {

// Fills the items in order and stops at the first failure with -3, leaving earlier items already
// filled.
KA_API int parse_rs485(const char* reply, ka_parse_item_t* items, int count) {
  static const char* const func = "parse_rs485";
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error("Error parsing JSON\n");
    return -3;
  }
  // A null list is accepted when count is 0; the call then only checks that the reply is JSON.
  if (!items && count > 0) return -3;
  for (int i = 0; i < count; ++i) {
    ka_parse_item_t& it = items[i];
    // Outside Modbus RTU mode the port reports no Modbus time-out: the third item alone may
    // be missing, and it reads as 0.
    if (i == 2 && it.key && !cJSON_GetObjectItem(root.get(), it.key)) {
      ka_log_warn("it is not in Modbus-RTU mode, and the modbus_timeout field does not exist.\n");
      std::memset(&it.value, 0, sizeof it.value);
      // Returning here ends the whole loop, so with a count above 3 the later items stay
      // untouched.
      return 0;
    }
    // Tested before the null-key check, hence the fallback to an empty text in the message.
    if (it.type == 4) {
      ka_log_error("[%s] Unsupported JSON value type for key %s\n", func, it.key ? it.key : "");
      return -3;
    }
    // A null key at index 2 skips the missing-member test above and is refused here like any
    // other.
    if (!it.key) {
      ka_log_error("[%s] %s parsing error\n", func, "(null)");
      return -3;
    }
    // Top level only: the reply has no "arm_state" container.
    if (ka::parse_reply_item(func, root.get(), root.get(), it) != 0) return -3;
  }
  return 0;
}

KA_API int ka_get_controller_RS485_mode(ka_robot_handle_t* handle, int* mode, int* baudrate,
                                        int* modbus_timeout) {
  return get_mode(kGetControllerRs485, handle, mode, baudrate, modbus_timeout);
}
KA_API int ka_get_tool_RS485_mode(ka_robot_handle_t* handle, int* mode, int* baudrate,
                                  int* modbus_timeout) {
  return get_mode(kGetToolRs485, handle, mode, baudrate, modbus_timeout);
}

}  // extern "C"
