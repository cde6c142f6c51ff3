// Joint configuration: the controller's and the drives' joint limits, enable, zero and error
// commands, automatic limit selection, enable states, error and brake flags, the initial
// pose, and the joint-angle reader. One row per command; the setters that re-read their
// limits (and so refresh the arm record) are written out around their row.
#include "command_table.h"
#include "family_names.h"

namespace {

using ka::cmd::kMilli;
using ka::cmd::kSixthMilli;

// Readers: "command" alone, exactly dof integers back.
const Row kGetMaxSpeed{.func = "ka_get_joint_max_speed",
                       .spec = {"get_joint_max_speed", "joint_max_speed"},
                       .give = Give::Joints,
                       .give_key = "joint_speed",
                       .scale = kSixthMilli,
                       .record = &ka_handle_t::joint_max_speed};
// The request is named get_joint_max_acc but its reply is named joint_max_acc, so the two strings
// of the spec differ. The record member makes a successful read refresh the arm record; among the
// readers here only the controller's speed, acceleration, minimum and maximum limits have one.
const Row kGetMaxAcc{.func = "ka_get_joint_max_acc",
                     .spec = {"get_joint_max_acc", "joint_max_acc"},
                     .give = Give::Joints,
                     .give_key = "joint_acc",
                     .scale = kSixthMilli,
                     .record = &ka_handle_t::joint_max_acc};
// Positions use kMilli, while speeds and accelerations use kSixthMilli. A reader and its setter
// must share one scale, because set_then_read follows a set with this read and the record would
// otherwise hold the limit in another unit.
const Row kGetMinPos{.func = "ka_get_joint_min_pos",
                     .spec = {"get_joint_min_pos", "joint_min_pos"},
                     .give = Give::Joints,
                     .give_key = "min_pos",
                     .scale = kMilli,
                     .record = &ka_handle_t::joint_min_pos};
// Besides its own setter, ka_auto_set_joint_limit runs this row as its last step and returns its
// result.
const Row kGetMaxPos{.func = "ka_get_joint_max_pos",
                     .spec = {"get_joint_max_pos", "joint_max_pos"},
                     .give = Give::Joints,
                     .give_key = "max_pos",
                     .scale = kMilli,
                     .record = &ka_handle_t::joint_max_pos};
// No record member here: the angles go to the caller's array only, so a caller that wants fresh
// values has to ask again.
const Row kGetDegree{.func = "ka_get_joint_degree",
                     .spec = {"get_joint_degree", "joint_degree"},
                     .give = Give::Joints,
                     .give_key = "joint",
                     .scale = kMilli};
// The drive readers expect a reply named exactly like the command, with the leading get kept,
// unlike the controller limits above. The value key is joint_speed in both cases, so only the
// reply name tells the drive's answer from the controller's.
const Row kGetDriveMaxSpeed{.func = "ka_get_joint_drive_max_speed",
                            .spec = {"get_joint_drive_max_speed", "get_joint_drive_max_speed"},
                            .give = Give::Joints,
                            .give_key = "joint_speed",
                            .scale = kSixthMilli};
// Without a record member, reading a drive limit does not touch the controller limit kept in
// joint_max_acc.
const Row kGetDriveMaxAcc{.func = "ka_get_joint_drive_max_acc",
                          .spec = {"get_joint_drive_max_acc", "get_joint_drive_max_acc"},
                          .give = Give::Joints,
                          .give_key = "joint_acc",
                          .scale = kSixthMilli};
const Row kGetDriveMinPos{.func = "ka_get_joint_drive_min_pos",
                          .spec = {"get_joint_drive_min_pos", "get_joint_drive_min_pos"},
                          .give = Give::Joints,
                          .give_key = "min_pos",
                          .scale = kMilli};
const Row kGetDriveMaxPos{.func = "ka_get_joint_drive_max_pos",
                          .spec = {"get_joint_drive_max_pos", "get_joint_drive_max_pos"},
                          .give = Give::Joints,
                          .give_key = "max_pos",
                          .scale = kMilli};
// This row is filled by position, so the nullptr stands in for the request key that Ask::None does
// not need. Dropping it would shift the later values into the wrong fields.
const Row kGetEnState{"ka_get_joint_en_state",
                      {"get_joint_en_state", "joint_en_state"},
                      Ask::None,
                      nullptr,
                      Give::Bits8,
                      "en_state"};
// One reply fills two outputs. give_key belongs to the first pointer passed to run and give_key2
// to the second, so the order here must stay in step with the call in ka_get_joint_err_flag.
const Row kGetErrFlag{.func = "ka_get_joint_err_flag",
                      .spec = {"get_joint_err_flag", "joint_err_flag"},
                      .give = Give::Bits16Pair,
                      .give_key = "err_flag",
                      .give_key2 = "brake_state"};
// The reply name is arm_init_pose, not the command without its get, so it cannot be derived from
// the command name.
const Row kGetInitPose{.func = "ka_get_init_pose",
                       .spec = {"get_init_pose", "arm_init_pose"},
                       .give = Give::Joints,
                       .give_key = "init_pose",
                       .scale = kMilli};

// Setters: the reply is named like the command. The drive setters reuse the controller
// limits' member and result names.
const Row kSetMaxSpeed{.func = "ka_set_joint_max_speed",
                       .spec = {"set_joint_max_speed", "set_joint_max_speed"},
                       .ask = Ask::JointReal,
                       .ask_key = "joint_max_speed",
                       .give_key = "joint_max_speed",
                       .scale = kSixthMilli};
// Ask::JointReal sends a joint number and one scaled value. The value and the controller's verdict
// share the key joint_max_acc, one in the request and the other in the reply.
const Row kSetMaxAcc{.func = "ka_set_joint_max_acc",
                     .spec = {"set_joint_max_acc", "set_joint_max_acc"},
                     .ask = Ask::JointReal,
                     .ask_key = "joint_max_acc",
                     .give_key = "joint_max_acc",
                     .scale = kSixthMilli};
// A setter row has no record member, because its reply carries a verdict and not the limits. The
// record is brought up to date by the read that set_then_read adds.
const Row kSetMinPos{.func = "ka_set_joint_min_pos",
                     .spec = {"set_joint_min_pos", "set_joint_min_pos"},
                     .ask = Ask::JointReal,
                     .ask_key = "joint_min_pos",
                     .give_key = "joint_min_pos",
                     .scale = kMilli};
const Row kSetMaxPos{.func = "ka_set_joint_max_pos",
                     .spec = {"set_joint_max_pos", "set_joint_max_pos"},
                     .ask = Ask::JointReal,
                     .ask_key = "joint_max_pos",
                     .give_key = "joint_max_pos",
                     .scale = kMilli};
// The func and the command name are the only differences from kSetMaxSpeed. When copying a row,
// both strings of the spec must change, or the value would go to the controller's limit instead of
// the drive's.
const Row kSetDriveMaxSpeed{.func = "ka_set_joint_drive_max_speed",
                            .spec = {"set_joint_drive_max_speed", "set_joint_drive_max_speed"},
                            .ask = Ask::JointReal,
                            .ask_key = "joint_max_speed",
                            .give_key = "joint_max_speed",
                            .scale = kSixthMilli};
const Row kSetDriveMaxAcc{.func = "ka_set_joint_drive_max_acc",
                          .spec = {"set_joint_drive_max_acc", "set_joint_drive_max_acc"},
                          .ask = Ask::JointReal,
                          .ask_key = "joint_max_acc",
                          .give_key = "joint_max_acc",
                          .scale = kSixthMilli};
const Row kSetDriveMinPos{.func = "ka_set_joint_drive_min_pos",
                          .spec = {"set_joint_drive_min_pos", "set_joint_drive_min_pos"},
                          .ask = Ask::JointReal,
                          .ask_key = "joint_min_pos",
                          .give_key = "joint_min_pos",
                          .scale = kMilli};
const Row kSetDriveMaxPos{.func = "ka_set_joint_drive_max_pos",
                          .spec = {"set_joint_drive_max_pos", "set_joint_drive_max_pos"},
                          .ask = Ask::JointReal,
                          .ask_key = "joint_max_pos",
                          .give_key = "joint_max_pos",
                          .scale = kMilli};
// The state travels as an integer next to the joint number, so the caller passes it in .value and
// the row needs no scale.
const Row kSetEnState{"ka_set_joint_en_state",
                      {"set_joint_en_state", "set_joint_en_state"},
                      Ask::JointInt,
                      "joint_en_state",
                      Give::Result,
                      "joint_en_state"};
// with_int takes the function name, the command, the request key and the result key. The joint
// number is itself the one integer sent, which is why the callers put it in .value and not in
// .joint.
const Row kSetZeroPos = Row::with_int("ka_set_joint_zero_pos", "set_joint_zero_pos",
                                      "joint_zero_pos", "joint_zero_pos");
const Row kSetClearErr = Row::with_int("ka_set_joint_clear_err", "set_joint_clear_err",
                                       "joint_clear_err", "joint_clear_err");
// The integer here is a mode for the whole arm and not a joint number. This one command can move
// the limits of several joints, so its function re-reads both position limits afterwards.
const Row kAutoSetLimit =
    Row::with_int("ka_auto_set_joint_limit", "auto_set_joint_limit", "limit_mode", "limit_mode");
// The initial pose goes in double precision.
const Row kSetInitPose{.func = "ka_set_init_pose",
                       .spec = {"set_init_pose", "set_init_pose"},
                       .ask = Ask::Joints,
                       .ask_key = "init_pose",
                       .give_key = "init_pose",
                       .scale = kMilli};

// A limit setter answered true re-reads its limits, which refreshes the arm record; the
// result is the read's.
int set_then_read(const Row& set, const Row& get, ka_robot_handle_t* h, int joint, float value) {
  // The set must come first: a read before it would store the old limits in the record.
  const int rc = ka::cmd::run(set, h, {.joint = joint, .real = value});
  // A set that was refused or got no answer skips the read and leaves the record as it was. For
  // example, an answer of false gives 1, and 1 is returned without a second request.
  if (rc != 0) return rc;
  // The read answers with the limits of all joints although only one was set, so the buffer has
  // room for KA_MAX_DOF values. Its contents are dropped; the read is made for its effect on the
  // record.
  float scratch[KA_MAX_DOF];
  // A nonzero result from here comes after the controller has accepted the new limit, so it does
  // not mean that the limit is unchanged.
  return ka::cmd::run(get, h, {}, scratch);
}

}  // namespace

extern "C" {

// The array receives one value per joint of the arm; room for KA_MAX_DOF floats is enough, as in
// the scratch buffers of this file.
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
// The output is uint8_t to suit Give::Bits8. The other readers here fill float arrays, apart from
// the error flags, which are uint16_t.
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

// Two exchanges take place, a set and then a read, each with its own wait, so the call can last
// longer than a single command.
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
// The drive setters make one exchange and return its result. No row keeps drive limits in the arm
// record, so there is nothing to refresh after the set.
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
// The joint and its state fill separate fields, as Ask::JointInt expects; compare
// ka_set_joint_zero_pos, where the joint itself is the value.
KA_API int ka_set_joint_en_state(ka_robot_handle_t* handle, int joint, int state) {
  return ka::cmd::run(kSetEnState, handle, {.joint = joint, .value = state});
}
KA_API int ka_set_joint_zero_pos(ka_robot_handle_t* handle, int joint) {
  return ka::cmd::run(kSetZeroPos, handle, {.value = joint});
}
KA_API int ka_set_joint_clear_err(ka_robot_handle_t* handle, int joint) {
  return ka::cmd::run(kSetClearErr, handle, {.value = joint});
}
// Shares the set-first order of set_then_read but needs two reads, one for each position limit.
// Speed and acceleration limits are not read again.
KA_API int ka_auto_set_joint_limit(ka_robot_handle_t* handle, int limit_mode) {
  // Answered true: both position limits are re-read; the minimum's result does not count.
  const int rc = ka::cmd::run(kAutoSetLimit, handle, {.value = limit_mode});
  // Without a true answer neither limit is read, and the record keeps its previous positions.
  if (rc != 0) return rc;
  // One buffer serves both reads: the second overwrites the first, which is harmless because only
  // the record's copy matters.
  float scratch[KA_MAX_DOF];
  (void)ka::cmd::run(kGetMinPos, handle, {}, scratch);
  // If the minimum's read gives -2 and this one gives 0, the caller sees 0.
  return ka::cmd::run(kGetMaxPos, handle, {}, scratch);
}
// The whole pose is passed by pointer in .reals, one value per joint, where the limit setters pass
// a single .real.
KA_API int ka_set_init_pose(ka_robot_handle_t* handle, const float* pose) {
  return ka::cmd::run(kSetInitPose, handle, {.reals = pose});
}

}  // extern "C"
