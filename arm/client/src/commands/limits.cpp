// Motion limits of the tool centre point and the collision stage: one row per command.
#include "command_table.h"
#include "family_names.h"

namespace {

using ka::cmd::kMilli;

// Ask::Real sends one scaled value and no joint number, since the limit belongs to the tool centre
// point and not to a joint. No .give is named, so the row relies on the default of Row, as the
// joint setters do.
const Row kSetLineSpeed{.func = "ka_set_arm_max_line_speed",
                        .spec = {"set_arm_max_line_speed", "set_arm_max_line_speed"},
                        .ask = Ask::Real,
                        .ask_key = "arm_line_speed",
                        .give_key = "arm_line_speed",
                        .scale = kMilli};
const Row kSetLineAcc{.func = "ka_set_arm_max_line_acc",
                      .spec = {"set_arm_max_line_acc", "set_arm_max_line_acc"},
                      .ask = Ask::Real,
                      .ask_key = "arm_line_acc",
                      .give_key = "arm_line_acc",
                      .scale = kMilli};
// Angular limits use kMilli here, unlike joint speeds and accelerations, which use kSixthMilli.
// The scale must match the one in kGetAngularSpeed, or a value would not read back as it was set.
const Row kSetAngularSpeed{.func = "ka_set_arm_max_angular_speed",
                           .spec = {"set_arm_max_angular_speed", "set_arm_max_angular_speed"},
                           .ask = Ask::Real,
                           .ask_key = "arm_angular_speed",
                           .give_key = "arm_angular_speed",
                           .scale = kMilli};
const Row kSetAngularAcc{.func = "ka_set_arm_max_angular_acc",
                         .spec = {"set_arm_max_angular_acc", "set_arm_max_angular_acc"},
                         .ask = Ask::Real,
                         .ask_key = "arm_angular_acc",
                         .give_key = "arm_angular_acc",
                         .scale = kMilli};
// The function name mentions the tool centre point, but the command is set_arm_init and the
// verdict is looked up under arm_init. The first string only names the caller's function.
const Row kSetTcpInit = Row::plain("ka_set_arm_tcp_init", "set_arm_init", "arm_init");
// The request member says stage, the result member state: both as the controller names them.
const Row kSetCollision = Row::with_int("ka_set_collision_state", "set_collision_stage",
                                        "collision_stage", "collision_state");

// The reply name drops the get of the command, while the value key arm_line_speed is the same one
// the setter uses.
const Row kGetLineSpeed{.func = "ka_get_arm_max_line_speed",
                        .spec = {"get_arm_max_line_speed", "arm_max_line_speed"},
                        .give = Give::Real,
                        .give_key = "arm_line_speed",
                        .scale = kMilli};
const Row kGetLineAcc{.func = "ka_get_arm_max_line_acc",
                      .spec = {"get_arm_max_line_acc", "arm_max_line_acc"},
                      .give = Give::Real,
                      .give_key = "arm_line_acc",
                      .scale = kMilli};
const Row kGetAngularSpeed{.func = "ka_get_arm_max_angular_speed",
                           .spec = {"get_arm_max_angular_speed", "arm_max_angular_speed"},
                           .give = Give::Real,
                           .give_key = "arm_angular_speed",
                           .scale = kMilli};
const Row kGetAngularAcc{.func = "ka_get_arm_max_angular_acc",
                         .spec = {"get_arm_max_angular_acc", "arm_max_angular_acc"},
                         .give = Give::Real,
                         .give_key = "arm_angular_acc",
                         .scale = kMilli};
// The stage is read under collision_stage, whereas the setter finds its verdict under
// collision_state; the two keys are not interchangeable.
const Row kGetCollision =
    Row::get_int("ka_get_collision_stage", "get_collision_stage", "collision_stage");

}  // namespace

extern "C" {

// Unlike the joint limit setters, this makes no read afterwards: none of the rows in this file has
// a record member to refresh.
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
// The command carries no value and returns only a verdict, so run gets neither arguments nor an
// output pointer.
KA_API int ka_set_arm_tcp_init(ka_robot_handle_t* handle) {
  return ka::cmd::run(kSetTcpInit, handle);
}
// The argument is the stage itself, passed on as an integer without a range check here.
KA_API int ka_set_collision_state(ka_robot_handle_t* handle, int stage) {
  return ka::cmd::run(kSetCollision, handle, {.value = stage});
}
// Writes a single float, not an array with one value per joint as the joint readers do.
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
// The output is an int, to suit the integer row; the other readers in this file fill a float.
KA_API int ka_get_collision_stage(ka_robot_handle_t* handle, int* stage) {
  return ka::cmd::run(kGetCollision, handle, {}, stage);
}

}  // extern "C"
