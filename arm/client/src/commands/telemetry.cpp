// Telemetry, power, runtime, odometer and network: the measured joint values, the power
// state, the clears, and the network settings; the whole joint state, the controller's
// state, the runtime and the network readers. One row per command.
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "command_table.h"
#include "family_names.h"
#include "log.h"

namespace {

using ka::cmd::kMilli;
using ka::cmd::kUnit;

// The wrapper ka_get_current_joint_temperature hands this row to ka::cmd::run, and the row alone
// says what to send and how the reply becomes the output. Designated initializers must follow the
// member order of Row, so a new field goes in at its declared place. Temperature, current and
// voltage all carry kMilli.
const Row kGetTemperature{.func = "ka_get_current_joint_temperature",
                          .spec = {"get_current_joint_temperature", "current_joint_temperature"},
                          .give = Give::Joints,
                          .give_key = "joint_temperature",
                          .scale = kMilli};
const Row kGetCurrent{.func = "ka_get_current_joint_current",
                      .spec = {"get_current_joint_current", "current_joint_current"},
                      .give = Give::Joints,
                      .give_key = "joint_current",
                      .scale = kMilli};
const Row kGetVoltage{.func = "ka_get_current_joint_voltage",
                      .spec = {"get_current_joint_voltage", "current_joint_voltage"},
                      .give = Give::Joints,
                      .give_key = "joint_voltage",
                      .scale = kMilli};
// No scale is named here, unlike the three rows above, so the odometer values use the default of
// Row. The command and the second name are the same string, while the values are keyed as "odom".
const Row kGetOdom{.func = "ka_get_joint_odom",
                   .spec = {"get_joint_odom", "get_joint_odom"},
                   .give = Give::Joints,
                   .give_key = "odom"};
// This row is filled by position: function name, spec, ask, ask key, give, give key. The Ask::None
// and nullptr pair has to stay, because dropping it would shift Give::Int into the wrong member.
const Row kGetPowerState{"ka_get_arm_power_state",
                         {"get_arm_power_state", "arm_power_state"},
                         Ask::None,
                         nullptr,
                         Give::Int,
                         "power_state"};

const Row kSetPower = Row::with_int("ka_set_arm_power", "set_arm_power", "arm_power", "arm_power");
// The three clears take no argument and share the key "clear_state"; they differ only in function
// and command name.
const Row kClearRuntime =
    Row::plain("ka_clear_system_runtime", "clear_system_runtime", "clear_state");
const Row kClearOdom = Row::plain("ka_clear_joint_odom", "clear_joint_odom", "clear_state");
const Row kClearErr = Row::plain("ka_clear_system_err", "clear_system_err", "clear_state");
// The key of a Give::Result row differs from command to command: "status" here,
// "net_default_state" and "wifi_close_state" in the next two. A copied row therefore needs its own
// key.
const Row kSetNetIp{"ka_set_NetIP", {"set_NetIP", "set_NetIP", TimeoutClass::Fixed, 2000},
                    Ask::Text,      "ip",
                    Give::Result,   "status"};
// Its fixed time of 4000 is twice the 2000 given to the IP change and the Wi-Fi close.
const Row kSetNetDefault{"ka_set_net_default",
                         {"set_net_default", "set_net_default", TimeoutClass::Fixed, 4000},
                         Ask::None,
                         nullptr,
                         Give::Result,
                         "net_default_state"};
const Row kSetWifiClose{
    "ka_set_wifi_close", {"set_wifi_close", "set_wifi_close", TimeoutClass::Fixed, 2000},
    Ask::None,           nullptr,
    Give::Result,        "wifi_close_state"};
// No reply: the result only tells that the request went out, 800 ms before it is returned.
// The passwords are masked in every log line (the log's secret mask).
const Row kSetWifiAp{.func = "ka_set_wifi_ap",
                     .spec = {"set_wifi_ap", nullptr, TimeoutClass::Fixed, 800},
                     .ask = Ask::Text,
                     .ask_key = "wifi_name",
                     .give = Give::Nothing,
                     .ask_key2 = "password"};
// The text argument goes with ask_key and text2 with ask_key2, so "router_name" is matched by
// .text and "password" by .text2 in ka_set_wifi_sta. ask_key2 stands after give because
// designators must keep declaration order.
const Row kSetWifiSta{.func = "ka_set_wifi_sta",
                      .spec = {"set_wifi_sta", nullptr, TimeoutClass::Fixed, 800},
                      .ask = Ask::Text,
                      .ask_key = "router_name",
                      .give = Give::Nothing,
                      .ask_key2 = "password"};
// The null second name goes with Give::Nothing: no reply is read, so a zero result does not show
// that the new baud rate took effect.
const Row kSetUsb{"ka_set_usb",
                  {"set_usb", nullptr, TimeoutClass::Fixed, 800},
                  Ask::Int,
                  "baudrate",
                  Give::Nothing};
// Not on generation 4, which refuses it as -2 without sending.
const Row kSetRs485{.func = "ka_set_RS485",
                    .spec = {"set_RS485", nullptr, TimeoutClass::Fixed, 800, Gate::Not4},
                    .ask = Ask::Int,
                    .ask_key = "baudrate",
                    .give = Give::Nothing,
                    .gated_code = -2};

}  // namespace

extern "C" {

// The pointer is the start of an array with one float per joint, not a single value. The same
// holds for the current, voltage and odometer readers below.
KA_API int ka_get_current_joint_temperature(ka_robot_handle_t* handle, float* temperature) {
  return ka::cmd::run(kGetTemperature, handle, {}, temperature);
}
KA_API int ka_get_current_joint_current(ka_robot_handle_t* handle, float* current) {
  return ka::cmd::run(kGetCurrent, handle, {}, current);
}
KA_API int ka_get_current_joint_voltage(ka_robot_handle_t* handle, float* voltage) {
  return ka::cmd::run(kGetVoltage, handle, {}, voltage);
}
KA_API int ka_get_joint_odom(ka_robot_handle_t* handle, float* odom) {
  return ka::cmd::run(kGetOdom, handle, {}, odom);
}
KA_API int ka_get_arm_power_state(ka_robot_handle_t* handle, int* power_state) {
  return ka::cmd::run(kGetPowerState, handle, {}, power_state);
}
KA_API int ka_set_arm_power(ka_robot_handle_t* handle, int power) {
  return ka::cmd::run(kSetPower, handle, {.value = power});
}
KA_API int ka_clear_system_runtime(ka_robot_handle_t* handle) {
  return ka::cmd::run(kClearRuntime, handle);
}
KA_API int ka_clear_joint_odom(ka_robot_handle_t* handle) {
  return ka::cmd::run(kClearOdom, handle);
}
KA_API int ka_clear_system_err(ka_robot_handle_t* handle) {
  return ka::cmd::run(kClearErr, handle);
}
// Row and arguments are matched by kind: an Ask::Text row needs .text, an Ask::Int row needs
// .value, and an Ask::None row gets no argument. Changing ask in a row means changing the wrapper
// too.
KA_API int ka_set_NetIP(ka_robot_handle_t* handle, const char* ip) {
  return ka::cmd::run(kSetNetIp, handle, {.text = ip});
}
KA_API int ka_set_net_default(ka_robot_handle_t* handle) {
  return ka::cmd::run(kSetNetDefault, handle);
}
KA_API int ka_set_wifi_close(ka_robot_handle_t* handle) {
  return ka::cmd::run(kSetWifiClose, handle);
}
KA_API int ka_set_wifi_ap(ka_robot_handle_t* handle, const char* wifi_name, const char* password) {
  return ka::cmd::run(kSetWifiAp, handle, {.text = wifi_name, .text2 = password});
}
KA_API int ka_set_wifi_sta(ka_robot_handle_t* handle, const char* router_name,
                           const char* password) {
  return ka::cmd::run(kSetWifiSta, handle, {.text = router_name, .text2 = password});
}
KA_API int ka_set_usb(ka_robot_handle_t* handle, int baudrate) {
  return ka::cmd::run(kSetUsb, handle, {.value = baudrate});
}
// Unlike the USB setter, this one can end before anything is sent: its row carries Gate::Not4, and
// gated_code supplies the -2 the caller then sees.
KA_API int ka_set_RS485(ka_robot_handle_t* handle, int baudrate) {
  return ka::cmd::run(kSetRs485, handle, {.value = baudrate});
}

}  // extern "C"

// ---- the whole joint state, the controller's state, the runtime and the network readers

namespace {

using ka::cmd::Field;

// The order is a contract with the outs array in ka_get_controller_state: entry i describes the
// pointer at outs[i]. Real entries need a float pointer and Int entries an int pointer; err_flag
// is the one without a scale.
constexpr Field kControllerStateFields[] = {{"voltage", Field::Kind::Real, kMilli},
                                            {"current", Field::Kind::Real, kMilli},
                                            {"temperature", Field::Kind::Real, kMilli},
                                            {"err_flag", Field::Kind::Int}};
constexpr Field kRuntimeFields[] = {{"day", Field::Kind::Int},
                                    {"hour", Field::Kind::Int},
                                    {"min", Field::Kind::Int},
                                    {"sec", Field::Kind::Int}};
// Written to ip, mask, mac (in this order).
constexpr Field kWiredFields[] = {{"ip", Field::Kind::Text, kUnit, KA_NET_ADDR_SIZE},
                                  {"mask", Field::Kind::Text, kUnit, KA_NET_ADDR_SIZE},
                                  {"mac", Field::Kind::Text, kUnit, KA_NET_MAC_SIZE}};

// member_count must equal the length of the field array, since the pointer alone does not carry
// it. Give::Members rows name no give_key, because each field brings its own key.
const Row kGetControllerState{.func = "ka_get_controller_state",
                              .spec = {"get_controller_state", "controller_state"},
                              .give = Give::Members,
                              .members = kControllerStateFields,
                              .member_count = 4};
const Row kGetRuntime{.func = "ka_get_system_runtime",
                      .spec = {"get_system_runtime", "get_system_runtime"},
                      .give = Give::Members,
                      .members = kRuntimeFields,
                      .member_count = 4};
const Row kGetWiredNet{.func = "ka_get_wired_net",
                       .spec = {"get_wired_net", "get_wired_net"},
                       .give = Give::Members,
                       .members = kWiredFields,
                       .member_count = 3};

// The five joint arrays (exactly dof values each) and the system error list of one reply.
int parse_all_state(const Row& row, ka::ArmRecord& rec, const std::string& reply, void* out,
                    void*) {
  // dof comes from the robot record, not from the reply, and sets how many values each array must
  // have. A failed check returns -1, apart from the -3 used for every malformed reply.
  int dof = 0;
  if (ka::checked_dof(row.func, rec, dof) != 0) return -1;
  // root owns the JSON tree; body and err only point into it, so they are valid no longer than
  // this function runs.
  ka::JsonPtr root = ka::parse_json(reply);
  if (!root) return -3;
  const cJSON* body = ka::reply_container(root.get());
  const bool nested = ka::is_nested(root.get(), body);
  // The position of a key here is its row index in v, and the copy at the end relies on it: 0
  // temperature, 1 current, 2 voltage, 3 err_flag, 4 en_flag. Reordering one means reordering the
  // other.
  static const char* const keys[5] = {"temperature", "current", "voltage", "err_flag", "en_flag"};
  int32_t v[5][KA_MAX_DOF];
  for (int k = 0; k < 5; ++k) {
    // The span covers the first dof entries of a row that holds KA_MAX_DOF. One bad array rejects
    // the whole reply, and nothing has been written to the caller yet.
    if (ka::read_int_array(body, keys[k], std::span<int32_t>(v[k], size_t(dof))) != 0) {
      ka_log_error("[%s] %s parse error\n", row.func, keys[k]);
      return -3;
    }
  }
  // The error list's length is the reply's own; nested it holds at least one code, at the
  // top level it must be empty.
  const cJSON* err = cJSON_GetObjectItem(body, "err");
  // A missing list or one that is not an array becomes -1, which keeps it apart from a present but
  // empty list with length 0.
  const int n = cJSON_IsArray(err) ? cJSON_GetArraySize(err) : -1;
  // For example, an empty list passes at the top level (n is 0) but fails in a nested reply, while
  // a list of one code passes nested and fails at the top level.
  if (n < 0 || (nested ? n < 1 : n != 0)) {
    ka_log_error("[%s] err parse error\n", row.func);
    return -3;
  }
  // The cap keeps the loop inside codes. A longer list is not an error: the surplus is dropped
  // with a warning.
  const int kept = n < KA_SYS_ERR_MAX ? n : KA_SYS_ERR_MAX;
  int32_t codes[KA_SYS_ERR_MAX];
  // Only the kept codes are checked, so a non-integer entry past the cap does not fail the reply.
  for (int i = 0; i < kept; ++i) {
    if (!ka::array_int(err, i, codes[i])) {
      ka_log_error("[%s] err parse error\n", row.func);
      return -3;
    }
  }
  if (kept < n)
    ka_log_warn("[%s] %d system error codes, the first %d kept\n", row.func, n, KA_SYS_ERR_MAX);
  auto* s = static_cast<ka_arm_all_state_t*>(out);
  // The null test comes after all parsing, so a null output still gets the reply validated and its
  // errors returned.
  if (!s) return 0;
  // Both bounds matter: dof limits what was parsed, KA_RECORD_JOINTS what is stored. With dof 6,
  // indices 0 to 5 at most are written and later entries keep what the caller had there.
  for (int i = 0; i < dof && i < KA_RECORD_JOINTS; ++i) {
    // The first three quantities arrive as integers in thousandths, so a raw 36500 is stored as
    // 36.5. The two flag arrays are copied unscaled.
    s->joint_temperature[i] = float(v[0][i]) / 1000.0f;
    s->joint_current[i] = float(v[1][i]) / 1000.0f;
    s->joint_voltage[i] = float(v[2][i]) / 1000.0f;
    s->joint_err_code[i] = v[3][i];
    s->joint_en_flag[i] = v[4][i];
  }
  s->sys_err_len = uint8_t(kept);
  // Entries past sys_err_len are not cleared, so readers must go by the length. With no codes this
  // copies nothing.
  std::memcpy(s->sys_err, codes, sizeof(int32_t) * size_t(kept));
  return 0;
}

// The Wi-Fi reply: the addresses and mode, then the channel of an access point and the
// network name and password of an access point or station. Fields are written as they
// parse; the password is never logged.
int parse_wifi(const Row& row, ka::ArmRecord&, const std::string& reply, void* out, void*) {
  ka::JsonPtr root = ka::parse_json(reply);
  if (!root) return -3;
  const cJSON* body = ka::reply_container(root.get());
  // The four members every reply must have are read into locals first, so a failure in one of them
  // leaves the caller's struct untouched.
  char mask[KA_NET_ADDR_SIZE], ip[KA_NET_ADDR_SIZE], mac[KA_NET_MAC_SIZE];
  char mode[KA_WIFI_MODE_SIZE];
  const cJSON* mode_item = cJSON_GetObjectItem(body, "mode");
  // Each limit is one less than its buffer, leaving room for the terminating zero. The chain stops
  // at the first member that fails.
  if (ka::read_string(body, "mask", mask, sizeof mask - 1) != 0 ||
      ka::read_string(body, "ip", ip, sizeof ip - 1) != 0 ||
      ka::read_string(body, "mac", mac, sizeof mac - 1) != 0 ||
      ka::read_string(body, "mode", mode, sizeof mode - 1) != 0) {
    ka_log_error("[%s] network members parse error\n", row.func);
    return -3;
  }
  // With a null output the rest of the parse writes to this throwaway struct, so the checks and
  // the result stay the same without null tests at each write.
  ka_wifi_net_t scratch{};
  ka_wifi_net_t& w = out ? *static_cast<ka_wifi_net_t*>(out) : scratch;
  std::memcpy(w.mask, mask, sizeof mask);
  std::memcpy(w.ip, ip, sizeof ip);
  std::memcpy(w.mac, mac, sizeof mac);
  std::memcpy(w.mode, mode, sizeof mode);
  // The item is known to be a string here, because reading "mode" above succeeded. The view points
  // into the tree owned by root.
  const std::string_view m = mode_item->valuestring;
  ka_log_debug("[%s] mode: %s\n", row.func, w.mode);
  int rc = 0;
  // A bad channel is noted in rc rather than returned at once, so the name and password are still
  // filled in before the call ends with -3. In other modes channel is not written.
  if (m == "ap") {
    int32_t channel = 0;
    if (ka::read_int(body, "channel", channel) == 0)
      w.channel = channel;
    else
      rc = -3;
  } else if (m == "off") {
    // With the mode "off", only mask, ip, mac and mode are written; channel, ssid and password
    // keep their earlier contents.
    return 0;
  }
  // An absent name or password leaves its field, and the ones read after it, empty.
  w.ssid[0] = '\0';
  w.password[0] = '\0';
  // Every mode other than "off" comes through here, including ones not named in this function, and
  // needs both members.
  if (ka::read_string(body, "ssid", w.ssid, sizeof w.ssid - 1) != 0 ||
      ka::read_string(body, "password", w.password, sizeof w.password - 1) != 0) {
    ka_log_error("[%s] ssid or password parse error\n", row.func);
    return -3;
  }
  // If the channel and the name or password both fail, only the latter is logged, since that
  // branch has already returned the same -3.
  if (rc != 0) ka_log_error("[%s] channel parse error\n", row.func);
  return rc;
}

// Give::Parsed leaves the whole reply to the function in parse. These two rows stand below the
// parsers because they need them declared.
const Row kGetAllState{.func = "ka_get_arm_all_state",
                       .spec = {"get_arm_all_state", "arm_all_state"},
                       .give = Give::Parsed,
                       .parse = parse_all_state};
const Row kGetWifiNet{.func = "ka_get_wifi_net",
                      .spec = {"get_wifi_net", "get_wifi_net"},
                      .give = Give::Parsed,
                      .parse = parse_wifi};

}  // namespace

extern "C" {

// The state pointer travels as void* and is cast back in parse_all_state, so the compiler cannot
// catch a mismatch if either type is changed alone.
KA_API int ka_get_arm_all_state(ka_robot_handle_t* handle, ka_arm_all_state_t* state) {
  return ka::cmd::run(kGetAllState, handle, {}, state);
}
KA_API int ka_get_controller_state(ka_robot_handle_t* handle, float* voltage, float* current,
                                   float* temperature, int* err_flag) {
  // Float and int pointers lose their types in this array, so a swapped pair would compile and
  // store values in the wrong place. The order must follow kControllerStateFields.
  void* outs[] = {voltage, current, temperature, err_flag};
  return ka::cmd::run(kGetControllerState, handle, {}, outs);
}
KA_API int ka_get_system_runtime(ka_robot_handle_t* handle, int* day, int* hour, int* min,
                                 int* sec) {
  void* outs[] = {day, hour, min, sec};
  return ka::cmd::run(kGetRuntime, handle, {}, outs);
}
KA_API int ka_get_wired_net(ka_robot_handle_t* handle, char* ip, char* mask, char* mac) {
  // ip and mask each need KA_NET_ADDR_SIZE bytes and mac needs KA_NET_MAC_SIZE; the sizes come
  // from kWiredFields, not from the caller.
  void* outs[] = {ip, mask, mac};
  return ka::cmd::run(kGetWiredNet, handle, {}, outs);
}
KA_API int ka_get_wifi_net(ka_robot_handle_t* handle, ka_wifi_net_t* wifi) {
  return ka::cmd::run(kGetWifiNet, handle, {}, wifi);
}

}  // extern "C"
