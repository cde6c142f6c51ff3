// Joint configuration: the controller's and the drives' joint limits, enable, zero and error
// commands, automatic limit selection, enable states, error and brake flags, the initial
// pose, and the joint-angle reader. One row per command; the setters that re-read their
// limits (and so refresh the arm record) are written out around their row.
#include "command_table.h"

namespace {

using ka::CommandSpec;
using ka::cmd::Ask;
using ka::cmd::Give;
using ka::cmd::kMilli;
using ka::cmd::kSixthMilli;
using ka::cmd::Row;

// Readers: "command" alone, exactly dof integers back.
const Row kGetMaxSpeed{"ka_get_joint_max_speed",
                       {"get_joint_max_speed", "joint_max_speed"},
                       Ask::None,
                       nullptr,
                       Give::Joints,
                       "joint_speed",
                       nullptr,
                       kSixthMilli,
                       &ka_handle_t::joint_max_speed};
const Row kGetMaxAcc{"ka_get_joint_max_acc",
                     {"get_joint_max_acc", "joint_max_acc"},
                     Ask::None,
                     nullptr,
                     Give::Joints,
                     "joint_acc",
                     nullptr,
                     kSixthMilli,
                     &ka_handle_t::joint_max_acc};
const Row kGetMinPos{"ka_get_joint_min_pos",
                     {"get_joint_min_pos", "joint_min_pos"},
                     Ask::None,
                     nullptr,
                     Give::Joints,
                     "min_pos",
                     nullptr,
                     kMilli,
                     &ka_handle_t::joint_min_pos};
const Row kGetMaxPos{"ka_get_joint_max_pos",
                     {"get_joint_max_pos", "joint_max_pos"},
                     Ask::None,
                     nullptr,
                     Give::Joints,
                     "max_pos",
                     nullptr,
                     kMilli,
                     &ka_handle_t::joint_max_pos};
const Row kGetDegree{"ka_get_joint_degree",
                     {"get_joint_degree", "joint_degree"},
                     Ask::None,
                     nullptr,
                     Give::Joints,
                     "joint",
                     nullptr,
                     kMilli};
const Row kGetDriveMaxSpeed{"ka_get_joint_drive_max_speed",
                            {"get_joint_drive_max_speed", "get_joint_drive_max_speed"},
                            Ask::None,
                            nullptr,
                            Give::Joints,
                            "joint_speed",
                            nullptr,
                            kSixthMilli};
const Row kGetDriveMaxAcc{"ka_get_joint_drive_max_acc",
                          {"get_joint_drive_max_acc", "get_joint_drive_max_acc"},
                          Ask::None,
                          nullptr,
                          Give::Joints,
                          "joint_acc",
                          nullptr,
                          kSixthMilli};
const Row kGetDriveMinPos{"ka_get_joint_drive_min_pos",
                          {"get_joint_drive_min_pos", "get_joint_drive_min_pos"},
                          Ask::None,
                          nullptr,
                          Give::Joints,
                          "min_pos",
                          nullptr,
                          kMilli};
const Row kGetDriveMaxPos{"ka_get_joint_drive_max_pos",
                          {"get_joint_drive_max_pos", "get_joint_drive_max_pos"},
                          Ask::None,
                          nullptr,
                          Give::Joints,
                          "max_pos",
                          nullptr,
                          kMilli};
const Row kGetEnState{"ka_get_joint_en_state",
                      {"get_joint_en_state", "joint_en_state"},
                      Ask::None,
                      nullptr,
                      Give::Bits8,
                      "en_state"};
const Row kGetErrFlag{"ka_get_joint_err_flag",
                      {"get_joint_err_flag", "joint_err_flag"},
                      Ask::None,
                      nullptr,
                      Give::Bits16Pair,
                      "err_flag",
                      "brake_state"};
const Row kGetInitPose{"ka_get_init_pose",
                       {"get_init_pose", "arm_init_pose"},
                       Ask::None,
                       nullptr,
                       Give::Joints,
                       "init_pose",
                       nullptr,
                       kMilli};

// Setters: the reply is named like the command. The drive setters reuse the controller
// limits' member and result names.
const Row kSetMaxSpeed{"ka_set_joint_max_speed",
                       {"set_joint_max_speed", "set_joint_max_speed"},
                       Ask::JointReal,
                       "joint_max_speed",
                       Give::Result,
                       "joint_max_speed",
                       nullptr,
                       kSixthMilli};
const Row kSetMaxAcc{"ka_set_joint_max_acc",
                     {"set_joint_max_acc", "set_joint_max_acc"},
                     Ask::JointReal,
                     "joint_max_acc",
                     Give::Result,
                     "joint_max_acc",
                     nullptr,
                     kSixthMilli};
const Row kSetMinPos{"ka_set_joint_min_pos",
                     {"set_joint_min_pos", "set_joint_min_pos"},
                     Ask::JointReal,
                     "joint_min_pos",
                     Give::Result,
                     "joint_min_pos",
                     nullptr,
                     kMilli};
const Row kSetMaxPos{"ka_set_joint_max_pos",
                     {"set_joint_max_pos", "set_joint_max_pos"},
                     Ask::JointReal,
                     "joint_max_pos",
                     Give::Result,
                     "joint_max_pos",
                     nullptr,
                     kMilli};
const Row kSetDriveMaxSpeed{"ka_set_joint_drive_max_speed",
                            {"set_joint_drive_max_speed", "set_joint_drive_max_speed"},
                            Ask::JointReal,
                            "joint_max_speed",
                            Give::Result,
                            "joint_max_speed",
                            nullptr,
                            kSixthMilli};
const Row kSetDriveMaxAcc{"ka_set_joint_drive_max_acc",
                          {"set_joint_drive_max_acc", "set_joint_drive_max_acc"},
                          Ask::JointReal,
                          "joint_max_acc",
                          Give::Result,
                          "joint_max_acc",
                          nullptr,
                          kSixthMilli};
const Row kSetDriveMinPos{"ka_set_joint_drive_min_pos",
                          {"set_joint_drive_min_pos", "set_joint_drive_min_pos"},
                          Ask::JointReal,
                          "joint_min_pos",
                          Give::Result,
                          "joint_min_pos",
                          nullptr,
                          kMilli};
const Row kSetDriveMaxPos{"ka_set_joint_drive_max_pos",
                          {"set_joint_drive_max_pos", "set_joint_drive_max_pos"},
                          Ask::JointReal,
                          "joint_max_pos",
                          Give::Result,
                          "joint_max_pos",
                          nullptr,
                          kMilli};
const Row kSetEnState{"ka_set_joint_en_state",
                      {"set_joint_en_state", "set_joint_en_state"},
                      Ask::JointInt,
                      "joint_en_state",
                      Give::Result,
                      "joint_en_state"};
const Row kSetZeroPos = Row::with_int("ka_set_joint_zero_pos", "set_joint_zero_pos",
                                      "joint_zero_pos", "joint_zero_pos");
const Row kSetClearErr = Row::with_int("ka_set_joint_clear_err", "set_joint_clear_err",
                                       "joint_clear_err", "joint_clear_err");
const Row kAutoSetLimit =
    Row::with_int("ka_auto_set_joint_limit", "auto_set_joint_limit", "limit_mode", "limit_mode");
// The initial pose goes in double precision.
const Row kSetInitPose{"ka_set_init_pose",
                       {"set_init_pose", "set_init_pose"},
                       Ask::Joints,
                       "init_pose",
                       Give::Result,
                       "init_pose",
                       nullptr,
                       kMilli};

// A limit setter answered true re-reads its limits, which refreshes the arm record; the
// result is the read's.
int set_then_read(const Row& set, const Row& get, ka_robot_handle_t* h, int joint, float value) {
  const int rc = ka::cmd::run(set, h, {.joint = joint, .real = value});
  if (rc != 0) return rc;
  float scratch[KA_MAX_DOF];
  return ka::cmd::run(get, h, {}, scratch);
}

}  // namespace

extern "C" {

KA_API int ka_get_joint_max_speed(ka_robot_handle_t* handle, float* speed) {
  return ka::cmd::run(kGetMaxSpeed, handle, {}, speed);
}
KA_API int ka_get_joint_max_acc(ka_robot_handle_t* handle, float* acc) {
  return ka::cmd::run(kGetMaxAcc, handle, {}, acc);
}
KA_API int ka_get_joint_min_pos(ka_robot_handle_t* handle, float* position) {
  return ka::cmd::run(kGetMinPos, handle, {}, position);
}
KA_API int ka_get_joint_max_pos(ka_robot_handle_t* handle, float* position) {
  return ka::cmd::run(kGetMaxPos, handle, {}, position);
}
KA_API int ka_get_joint_degree(ka_robot_handle_t* handle, float* angle) {
  return ka::cmd::run(kGetDegree, handle, {}, angle);
}
KA_API int ka_get_joint_drive_max_speed(ka_robot_handle_t* handle, float* speed) {
  return ka::cmd::run(kGetDriveMaxSpeed, handle, {}, speed);
}
KA_API int ka_get_joint_drive_max_acc(ka_robot_handle_t* handle, float* acc) {
  return ka::cmd::run(kGetDriveMaxAcc, handle, {}, acc);
}
KA_API int ka_get_joint_drive_min_pos(ka_robot_handle_t* handle, float* position) {
  return ka::cmd::run(kGetDriveMinPos, handle, {}, position);
}
KA_API int ka_get_joint_drive_max_pos(ka_robot_handle_t* handle, float* position) {
  return ka::cmd::run(kGetDriveMaxPos, handle, {}, position);
}
KA_API int ka_get_joint_en_state(ka_robot_handle_t* handle, uint8_t* state) {
  return ka::cmd::run(kGetEnState, handle, {}, state);
}
KA_API int ka_get_joint_err_flag(ka_robot_handle_t* handle, uint16_t* err_flag,
                                 uint16_t* brake_state) {
  return ka::cmd::run(kGetErrFlag, handle, {}, err_flag, brake_state);
}
KA_API int ka_get_init_pose(ka_robot_handle_t* handle, float* pose) {
  return ka::cmd::run(kGetInitPose, handle, {}, pose);
}

KA_API int ka_set_joint_max_speed(ka_robot_handle_t* handle, int joint, float speed) {
  return set_then_read(kSetMaxSpeed, kGetMaxSpeed, handle, joint, speed);
}
KA_API int ka_set_joint_max_acc(ka_robot_handle_t* handle, int joint, float acc) {
  return set_then_read(kSetMaxAcc, kGetMaxAcc, handle, joint, acc);
}
KA_API int ka_set_joint_min_pos(ka_robot_handle_t* handle, int joint, float position) {
  return set_then_read(kSetMinPos, kGetMinPos, handle, joint, position);
}
KA_API int ka_set_joint_max_pos(ka_robot_handle_t* handle, int joint, float position) {
  return set_then_read(kSetMaxPos, kGetMaxPos, handle, joint, position);
}
KA_API int ka_set_joint_drive_max_speed(ka_robot_handle_t* handle, int joint, float speed) {
  return ka::cmd::run(kSetDriveMaxSpeed, handle, {.joint = joint, .real = speed});
}
KA_API int ka_set_joint_drive_max_acc(ka_robot_handle_t* handle, int joint, float acc) {
  return ka::cmd::run(kSetDriveMaxAcc, handle, {.joint = joint, .real = acc});
}
KA_API int ka_set_joint_drive_min_pos(ka_robot_handle_t* handle, int joint, float position) {
  return ka::cmd::run(kSetDriveMinPos, handle, {.joint = joint, .real = position});
}
KA_API int ka_set_joint_drive_max_pos(ka_robot_handle_t* handle, int joint, float position) {
  return ka::cmd::run(kSetDriveMaxPos, handle, {.joint = joint, .real = position});
}
KA_API int ka_set_joint_en_state(ka_robot_handle_t* handle, int joint, int state) {
  return ka::cmd::run(kSetEnState, handle, {.joint = joint, .value = state});
}
KA_API int ka_set_joint_zero_pos(ka_robot_handle_t* handle, int joint) {
  return ka::cmd::run(kSetZeroPos, handle, {.value = joint});
}
KA_API int ka_set_joint_clear_err(ka_robot_handle_t* handle, int joint) {
  return ka::cmd::run(kSetClearErr, handle, {.value = joint});
}
KA_API int ka_auto_set_joint_limit(ka_robot_handle_t* handle, int limit_mode) {
  // Answered true: both position limits are re-read; the minimum's result does not count.
  const int rc = ka::cmd::run(kAutoSetLimit, handle, {.value = limit_mode});
  if (rc != 0) return rc;
  float scratch[KA_MAX_DOF];
  (void)ka::cmd::run(kGetMinPos, handle, {}, scratch);
  return ka::cmd::run(kGetMaxPos, handle, {}, scratch);
}
KA_API int ka_set_init_pose(ka_robot_handle_t* handle, const float* pose) {
  return ka::cmd::run(kSetInitPose, handle, {.reals = pose});
}

}  // extern "C"
