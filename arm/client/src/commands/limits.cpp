// Motion limits of the tool centre point and the collision stage: one row per command.
#include "command_table.h"

namespace {

using ka::cmd::Ask;
using ka::cmd::Give;
using ka::cmd::kMilli;
using ka::cmd::Row;

const Row kSetLineSpeed{"ka_set_arm_max_line_speed",
                        {"set_arm_max_line_speed", "set_arm_max_line_speed"},
                        Ask::Real,
                        "arm_line_speed",
                        Give::Result,
                        "arm_line_speed",
                        nullptr,
                        kMilli};
const Row kSetLineAcc{"ka_set_arm_max_line_acc",
                      {"set_arm_max_line_acc", "set_arm_max_line_acc"},
                      Ask::Real,
                      "arm_line_acc",
                      Give::Result,
                      "arm_line_acc",
                      nullptr,
                      kMilli};
const Row kSetAngularSpeed{"ka_set_arm_max_angular_speed",
                           {"set_arm_max_angular_speed", "set_arm_max_angular_speed"},
                           Ask::Real,
                           "arm_angular_speed",
                           Give::Result,
                           "arm_angular_speed",
                           nullptr,
                           kMilli};
const Row kSetAngularAcc{"ka_set_arm_max_angular_acc",
                         {"set_arm_max_angular_acc", "set_arm_max_angular_acc"},
                         Ask::Real,
                         "arm_angular_acc",
                         Give::Result,
                         "arm_angular_acc",
                         nullptr,
                         kMilli};
const Row kSetTcpInit = Row::plain("ka_set_arm_tcp_init", "set_arm_init", "arm_init");
// The request member says stage, the result member state: both as the controller names them.
const Row kSetCollision = Row::with_int("ka_set_collision_state", "set_collision_stage",
                                        "collision_stage", "collision_state");

const Row kGetLineSpeed{"ka_get_arm_max_line_speed",
                        {"get_arm_max_line_speed", "arm_max_line_speed"},
                        Ask::None,
                        nullptr,
                        Give::Real,
                        "arm_line_speed",
                        nullptr,
                        kMilli};
const Row kGetLineAcc{"ka_get_arm_max_line_acc",
                      {"get_arm_max_line_acc", "arm_max_line_acc"},
                      Ask::None,
                      nullptr,
                      Give::Real,
                      "arm_line_acc",
                      nullptr,
                      kMilli};
const Row kGetAngularSpeed{"ka_get_arm_max_angular_speed",
                           {"get_arm_max_angular_speed", "arm_max_angular_speed"},
                           Ask::None,
                           nullptr,
                           Give::Real,
                           "arm_angular_speed",
                           nullptr,
                           kMilli};
const Row kGetAngularAcc{"ka_get_arm_max_angular_acc",
                         {"get_arm_max_angular_acc", "arm_max_angular_acc"},
                         Ask::None,
                         nullptr,
                         Give::Real,
                         "arm_angular_acc",
                         nullptr,
                         kMilli};
const Row kGetCollision =
    Row::get_int("ka_get_collision_stage", "get_collision_stage", "collision_stage");

}  // namespace

extern "C" {

KA_API int ka_set_arm_max_line_speed(ka_robot_handle_t* handle, float speed) {
  return ka::cmd::run(kSetLineSpeed, handle, {.real = speed});
}
KA_API int ka_set_arm_max_line_acc(ka_robot_handle_t* handle, float acc) {
  return ka::cmd::run(kSetLineAcc, handle, {.real = acc});
}
KA_API int ka_set_arm_max_angular_speed(ka_robot_handle_t* handle, float speed) {
  return ka::cmd::run(kSetAngularSpeed, handle, {.real = speed});
}
KA_API int ka_set_arm_max_angular_acc(ka_robot_handle_t* handle, float acc) {
  return ka::cmd::run(kSetAngularAcc, handle, {.real = acc});
}
KA_API int ka_set_arm_tcp_init(ka_robot_handle_t* handle) {
  return ka::cmd::run(kSetTcpInit, handle);
}
KA_API int ka_set_collision_state(ka_robot_handle_t* handle, int stage) {
  return ka::cmd::run(kSetCollision, handle, {.value = stage});
}
KA_API int ka_get_arm_max_line_speed(ka_robot_handle_t* handle, float* speed) {
  return ka::cmd::run(kGetLineSpeed, handle, {}, speed);
}
KA_API int ka_get_arm_max_line_acc(ka_robot_handle_t* handle, float* acc) {
  return ka::cmd::run(kGetLineAcc, handle, {}, acc);
}
KA_API int ka_get_arm_max_angular_speed(ka_robot_handle_t* handle, float* speed) {
  return ka::cmd::run(kGetAngularSpeed, handle, {}, speed);
}
KA_API int ka_get_arm_max_angular_acc(ka_robot_handle_t* handle, float* acc) {
  return ka::cmd::run(kGetAngularAcc, handle, {}, acc);
}
KA_API int ka_get_collision_stage(ka_robot_handle_t* handle, int* stage) {
  return ka::cmd::run(kGetCollision, handle, {}, stage);
}

}  // extern "C"
