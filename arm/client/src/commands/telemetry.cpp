// Telemetry, power, runtime, odometer and network: the measured joint values, the power
// state, the clears, and the network settings. One row per command.
#include "command_table.h"

namespace {

using ka::Gate;
using ka::TimeoutClass;
using ka::cmd::Ask;
using ka::cmd::Give;
using ka::cmd::kMilli;
using ka::cmd::kUnit;
using ka::cmd::Row;

const Row kGetTemperature{"ka_get_current_joint_temperature",
                          {"get_current_joint_temperature", "current_joint_temperature"},
                          Ask::None,
                          nullptr,
                          Give::Joints,
                          "joint_temperature",
                          nullptr,
                          kMilli};
const Row kGetCurrent{"ka_get_current_joint_current",
                      {"get_current_joint_current", "current_joint_current"},
                      Ask::None,
                      nullptr,
                      Give::Joints,
                      "joint_current",
                      nullptr,
                      kMilli};
const Row kGetVoltage{"ka_get_current_joint_voltage",
                      {"get_current_joint_voltage", "current_joint_voltage"},
                      Ask::None,
                      nullptr,
                      Give::Joints,
                      "joint_voltage",
                      nullptr,
                      kMilli};
const Row kGetOdom{"ka_get_joint_odom",
                   {"get_joint_odom", "get_joint_odom"},
                   Ask::None,
                   nullptr,
                   Give::Joints,
                   "odom",
                   nullptr,
                   kUnit};
const Row kGetPowerState{"ka_get_arm_power_state",
                         {"get_arm_power_state", "arm_power_state"},
                         Ask::None,
                         nullptr,
                         Give::Int,
                         "power_state"};

const Row kSetPower{"ka_set_arm_power", {"set_arm_power", "set_arm_power"},
                    Ask::Int,           "arm_power",
                    Give::Result,       "arm_power"};
const Row kClearRuntime{"ka_clear_system_runtime",
                        {"clear_system_runtime", "clear_system_runtime"},
                        Ask::None,
                        nullptr,
                        Give::Result,
                        "clear_state"};
const Row kClearOdom{"ka_clear_joint_odom",
                     {"clear_joint_odom", "clear_joint_odom"},
                     Ask::None,
                     nullptr,
                     Give::Result,
                     "clear_state"};
const Row kClearErr{"ka_clear_system_err",
                    {"clear_system_err", "clear_system_err"},
                    Ask::None,
                    nullptr,
                    Give::Result,
                    "clear_state"};
const Row kSetNetIp{"ka_set_NetIP", {"set_NetIP", "set_NetIP", TimeoutClass::Fixed, 2000},
                    Ask::Text,      "ip",
                    Give::Result,   "status"};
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
const Row kSetWifiAp{"ka_set_wifi_ap", {"set_wifi_ap", nullptr, TimeoutClass::Fixed, 800},
                     Ask::TwoTexts,    "wifi_name",
                     Give::Nothing,    nullptr,
                     nullptr,          kUnit,
                     nullptr,          "password"};
const Row kSetWifiSta{"ka_set_wifi_sta", {"set_wifi_sta", nullptr, TimeoutClass::Fixed, 800},
                      Ask::TwoTexts,     "router_name",
                      Give::Nothing,     nullptr,
                      nullptr,           kUnit,
                      nullptr,           "password"};
const Row kSetUsb{"ka_set_usb",
                  {"set_usb", nullptr, TimeoutClass::Fixed, 800},
                  Ask::Int,
                  "baudrate",
                  Give::Nothing};
// Not on generation 4, which refuses it as -2 without sending.
const Row kSetRs485{"ka_set_RS485",
                    {"set_RS485", nullptr, TimeoutClass::Fixed, 800, Gate::Not4},
                    Ask::Int,
                    "baudrate",
                    Give::Nothing,
                    nullptr,
                    nullptr,
                    kUnit,
                    nullptr,
                    nullptr,
                    -2};

}  // namespace

extern "C" {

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
KA_API int ka_set_RS485(ka_robot_handle_t* handle, int baudrate) {
  return ka::cmd::run(kSetRs485, handle, {.value = baudrate});
}

}  // extern "C"
