// IO and supply voltage: the controller's digital outputs and inputs, the tool flange's two
// ports, and the voltage selections. One row per command.
#include "command_table.h"

namespace {

using ka::cmd::Ask;
using ka::cmd::Give;
using ka::cmd::kUnit;
using ka::cmd::Row;

constexpr int kControllerPorts = KA_IO_PORTS;
constexpr int kToolPorts = KA_TOOL_IO_PORTS;

const Row kSetDo{"ka_set_DO_state", {"set_DO_state", "set_DO_state"},
                 Ask::TwoInts,      "IO_Num",
                 Give::Result,      "set_state",
                 nullptr,           kUnit,
                 nullptr,           "state"};
const Row kSetToolDo{"ka_set_tool_DO_state",
                     {"set_tool_DO_state", "set_tool_DO_state"},
                     Ask::TwoInts,
                     "IO_Num",
                     Give::Result,
                     "set_state",
                     nullptr,
                     kUnit,
                     nullptr,
                     "state"};
// The tool port's mode travels under "state".
const Row kSetToolIoMode{"ka_set_tool_IO_mode",
                         {"set_tool_IO_mode", "set_tool_IO_mode"},
                         Ask::TwoInts,
                         "IO_Num",
                         Give::Result,
                         "set_state",
                         nullptr,
                         kUnit,
                         nullptr,
                         "state"};
const Row kSetVoltage{"ka_set_voltage", {"set_voltage", "set_voltage"},
                      Ask::Int,         "voltage_type",
                      Give::Result,     "state"};
const Row kSetToolVoltage{"ka_set_tool_voltage",
                          {"set_tool_voltage", "set_tool_voltage"},
                          Ask::Int,
                          "voltage_type",
                          Give::Result,
                          "state"};
const Row kGetVoltage{"ka_get_voltage", {"get_voltage", "voltage_state"},
                      Ask::None,        nullptr,
                      Give::Int,        "voltage_type"};
const Row kGetToolVoltage{"ka_get_tool_voltage",
                          {"get_tool_voltage", "tool_voltage_state"},
                          Ask::None,
                          nullptr,
                          Give::Int,
                          "voltage_type"};
const Row kGetInput{"ka_get_IO_input",
                    {"get_IO_input", "IO_input_state"},
                    Ask::None,
                    nullptr,
                    Give::Ints,
                    "DI",
                    nullptr,
                    kUnit,
                    nullptr,
                    nullptr,
                    -4,
                    kControllerPorts};
const Row kGetOutput{"ka_get_IO_output",
                     {"get_IO_output", "IO_output_state"},
                     Ask::None,
                     nullptr,
                     Give::Ints,
                     "DO",
                     nullptr,
                     kUnit,
                     nullptr,
                     nullptr,
                     -4,
                     kControllerPorts};
const Row kGetToolIoState{"ka_get_tool_IO_state",
                          {"get_tool_IO_state", "tool_IO_state"},
                          Ask::None,
                          nullptr,
                          Give::IntsPair,
                          "IO_Mode",
                          "IO_state",
                          kUnit,
                          nullptr,
                          nullptr,
                          -4,
                          kToolPorts};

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
