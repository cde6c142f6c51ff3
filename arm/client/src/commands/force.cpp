// Force sensors, drag teaching and force-position control: the single-exchange commands as
// rows (record-shaped requests, calibrations and the streamed force-position targets through
// Ask::Built); the sensor-gated commands check the arm's force type (and generation) before
// the row runs; the force readers, whose replies hold several members, the drag trajectory's
// replay and return to its start and the trajectory save are written out.
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "drag.h"
#include "family_names.h"
#include "ka_motion.h"
#include "log.h"
#include "motion_wait.h"
#include "util.h"

namespace {

using ka::motion::refuse;

// A plain row holds the function name for log lines, the command, and the reply member that
// carries the result. The result member varies from command to command, so it cannot be derived
// from the command name.
const Row kClearForceData = Row::plain("ka_clear_force_data", "clear_force_data", "clear_state");
const Row kStopSetForceSensor =
    Row::plain("ka_stop_set_force_sensor", "stop_set_force_sensor", "stop_state");
const Row kClearFz = Row::plain("ka_clear_Fz", "clear_Fz", "set_state");
// An integer row also names the member its value goes under, here "trajectory_record". Start and
// stop of the teaching both answer under "drag_teach".
const Row kStartDragTeach =
    Row::with_int("ka_start_drag_teach", "start_drag_teach", "trajectory_record", "drag_teach");
const Row kStopDragTeach = Row::plain("ka_stop_drag_teach", "stop_drag_teach", "drag_teach");
// Uses the long timeout class, as does the force drag mode's setter; the matching getters keep the
// default.
const Row kSetSensitivity =
    Row::with_int("ka_set_drag_teach_sensitivity", "set_drag_teach_sensitivity", "grade",
                  "set_state", TimeoutClass::Long);
const Row kGetSensitivity =
    Row::get_int("ka_get_drag_teach_sensitivity", "get_drag_teach_sensitivity", "grade");
const Row kSetForceDragMode = Row::with_int("ka_set_force_drag_mode", "set_force_drag_mode", "mode",
                                            "set_state", TimeoutClass::Long);
const Row kGetForceDragMode = Row::get_int("ka_get_force_drag_mode", "get_force_drag_mode", "mode");
const Row kPauseDrag =
    Row::plain("ka_pause_drag_trajectory", "pause_drag_trajectory", "pause_state");
const Row kContinueDrag =
    Row::plain("ka_continue_drag_trajectory", "continue_drag_trajectory", "continue_state");
const Row kStopDrag = Row::plain("ka_stop_drag_trajectory", "stop_drag_trajectory", "stop_state");
const Row kStopForcePosition =
    Row::plain("ka_stop_force_position", "stop_force_position", "stop_state");
// The capitals belong to the command name on the wire, unlike the lower-case names around it, and
// must stay as they are.
const Row kStartForcePositionMove =
    Row::plain("ka_start_force_position_move", "Start_Force_Position_Move", "set_state");
const Row kStopForcePositionMove =
    Row::plain("ka_stop_force_position_move", "Stop_Force_Position_Move", "set_state");

// These replies hold four members each, more than a row's single result, so the specs are used by
// read_forces instead.
const CommandSpec kGetForceData{"get_force_data", "get_force_data"};
const CommandSpec kGetFz{"get_Fz", "get_Fz"};

// Rows whose members the wrapper adds (Ask::Built), answered by the named result member.
constexpr Row built(const char* func, const char* name, const char* result) {
  // The name is used twice, as the command and as the reply to wait for. The row has no member
  // name of its own because the wrapper's fill adds the members.
  return {func, {name, name}, Ask::Built, nullptr, Give::Result, result};
}
// Both multi-drag rows send the same command with different members. They are separate so that log
// lines name the function that was called.
const Row kMultiDrag = built("ka_start_multi_drag_teach", "start_multi_drag_teach", "set_state");
const Row kMultiDragNew =
    built("ka_start_multi_drag_teach_new", "start_multi_drag_teach", "set_state");
const Row kSetForcePosition = built("ka_set_force_position", "set_force_position", "set_state");
const Row kSetForcePositionNew =
    built("ka_set_force_position_new", "set_force_position", "set_state");

// Logged as an error by the older start call, which then gives up, and as a warning by the newer
// one, which goes on without those members.
const char* const kNotSixAxis =
    "Non-six-dimensional force version, The configuration for singular_wall and the values in "
    "free_axes array are invalid.\n";

// Two force types count as six-axis; a new one has to be added here for both multi-drag calls to
// accept it.
bool is_six_axis(int force_type) {
  return force_type == KA_FORCE_SIX || force_type == KA_FORCE_SIXP;
}

// ---- wire values -----------------------------------------------------------------------------

// A force in whole newtons, then tenths: 2.7 N goes as 20.
std::optional<int32_t> whole_newton_tenths(float force) {
  // Truncating first drops the tenths on purpose, toward zero: -2.7 N goes as -20. The product is
  // converted with a check of its own, because newtons that fit 32 bits may no longer fit after
  // the factor of 10.
  const std::optional<int32_t> newtons = ka::wire_int(double(force));
  return newtons ? ka::wire_int(double(*newtons) * 10.0) : std::nullopt;
}

// Six values x factor in single precision, truncated (2.7 N x 10 goes as 27).
bool six_wire(const float (&v)[6], float factor, int32_t (&out)[6]) {
  // On false, out is filled only up to the value that failed, so the caller must not send it.
  for (int i = 0; i < 6; ++i) {
    const std::optional<int32_t> w = ka::wire_int_f(v[i], factor);
    if (!w) return false;
    out[i] = *w;
  }
  return true;
}

// Joint angles in degrees as thousandths, truncated, the product formed in double precision
// (calibration poses) or in single precision (streamed targets).
bool joints_wire(const float* joint, int dof, bool double_precision, int32_t* out) {
  // A null array is refused here, so the wrappers can pass the user's pointer on unchecked. A
  // non-null one must hold at least dof values.
  if (!joint) return false;
  for (int i = 0; i < dof; ++i) {
    // Since the result is truncated, the precision shows on the wire: 0.7 as a float lies just
    // below 0.7, so the double product 699.99999 goes as 699, while the single-precision product
    // rounds to 700 first. Merging the two branches would change the values sent.
    const std::optional<int32_t> w = double_precision ? ka::wire_int(double(joint[i]) * 1000.0)
                                                      : ka::wire_int_f(joint[i], 1000.0f);
    if (!w) return false;
    out[i] = *w;
  }
  return true;
}

// Adds key: the arm's dof joints of joint; non-zero (logged) when they cannot be sent.
int add_joints(const char* func, ka::ArmRecord& rec, ka::Request& req, const char* key,
               const float* joint, bool double_precision, int max_dof = KA_MAX_DOF) {
  // The joint count comes from the arm's record and not from the caller, so the user's array has
  // to match the connected arm.
  int dof = 0;
  if (ka::checked_dof(func, rec, dof) != 0) return code(Outcome::NotFound);
  // Keeps the loop from reading beyond a target whose joint array has fewer places than the arm
  // has joints. With the default limit it also guards the local buffer v.
  if (dof > max_dof) {
    ka_log_error("[%s] a dof of %d exceeds the target's %d joints\n", func, dof, max_dof);
    return code(Outcome::NotFound);
  }
  int32_t v[KA_MAX_DOF];
  if (!joints_wire(joint, dof, double_precision, v)) return refuse(func, "joint array");
  // Only the first dof entries of v have been set, so the span is cut to that length.
  req.add_ints(key, std::span<const int32_t>(v, size_t(dof)));
  return 0;
}

// The arm's force type and generation, or null for an unknown handle (with its log line).
ka::ArmPtr arm(const char* func, ka_robot_handle_t* handle, int& force_type, int& generation) {
  // On an unknown handle force_type and generation keep the caller's values, so the returned
  // pointer must be tested before they are used.
  ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return rec;
  force_type = rec->load(rec->c.force_type);
  generation = rec->load(rec->c.generation);
  return rec;
}

// Runs row unless the arm has no force sensor: those arms have no force drag mode.
int with_any_sensor(const Row& row, ka_robot_handle_t* handle, const ka::cmd::Args& args,
                    void* out) {
  // The decision rests on the type in the client's record, so a gated call sends nothing to the
  // controller. An unknown handle is reported first, as NotFound, and is not confused with Gated.
  int type = 0, generation = 0;
  if (!arm(row.func, handle, type, generation)) return code(Outcome::NotFound);
  if (type == KA_FORCE_NONE) {
    ka_log_error("KA_MODEL_KA_P_E not support force drag mode\n");
    return code(Outcome::Gated);
  }
  return ka::cmd::run(row, handle, args, out);
}

// Members in thousandths, converted; -3 unless every one is there.
int thousandths(const char* func, const cJSON* members, const char* const* keys, int n_keys,
                int per_key, float* out) {
  // Room for four members of six values, the largest request made of it; n_keys * per_key must not
  // exceed 24.
  float v[4 * 6];
  for (int k = 0; k < n_keys; ++k) {
    int32_t w[6];
    // per_key is 1 for members that are single numbers and 6 for arrays of six.
    const int rc = per_key == 1 ? ka::read_int(members, keys[k], w[0])
                                : ka::read_int_array(members, keys[k], std::span(w, 6));
    if (rc != 0) {
      ka_log_error("[%s] reply without %s\n", func, keys[k]);
      return code(Outcome::BadReply);
    }
    // Values are packed member after member: with six per key, the third member (k = 2) fills
    // places 12 to 17. A wire value of -1234 becomes -1.234.
    for (int i = 0; i < per_key; ++i) v[k * per_key + i] = float(w[i]) / 1000.0f;
  }
  // Copied only once all members have been read, so a failure leaves the caller's data unchanged.
  // A null out still gets the reply checked.
  if (out) std::copy(v, v + n_keys * per_key, out);
  return code(Outcome::Done);
}

// One exchange for all members, so the raw and zeroed readings come from the same reply. An error
// of the exchange is returned as it is.
int read_forces(const char* func, ka::ArmRecord& rec, const CommandSpec& spec,
                const char* const* keys, int n_keys, int per_key, float* out) {
  std::string reply;
  const int rc = ka::exchange(func, rec, spec, ka::Request(spec.name), reply);
  if (rc != 0) return rc;
  const ka::JsonPtr root = ka::parse_json(reply);
  return thousandths(func, root ? ka::reply_container(root.get()) : nullptr, keys, n_keys, per_key,
                     out);
}

}  // namespace

extern "C" {

KA_API int ka_get_force_data(ka_robot_handle_t* handle, ka_force_data_t* data) {
  static const char* const func = "ka_get_force_data";
  // The key order must match the order of the groups in ka_force_data_t, because the values are
  // written as one run of 24 floats starting at force_data.
  static const char* const keys[4] = {"force_data", "zero_force_data", "work_zero_force_data",
                                      "tool_zero_force_data"};
  int type = 0, generation = 0;
  // Here just the handle is checked; the force type does not restrict this reading, in contrast to
  // ka_get_Fz.
  const ka::ArmPtr rec = arm(func, handle, type, generation);
  if (!rec) return code(Outcome::NotFound);
  return read_forces(func, *rec, kGetForceData, keys, 4, 6, data ? data->force_data : nullptr);
}

KA_API int ka_get_Fz(ka_robot_handle_t* handle, ka_fz_data_t* data) {
  static const char* const func = "ka_get_Fz";
  static const char* const keys[4] = {"Fz", "zero_Fz", "work_zero_Fz", "tool_zero_Fz"};
  int type = 0, generation = 0;
  const ka::ArmPtr rec = arm(func, handle, type, generation);
  if (!rec) return code(Outcome::NotFound);
  // Only the one-axis sensor type passes; others end as Gated before anything is sent.
  if (type != KA_FORCE_ONE) {
    ka_log_error("arm force type check err!\n");
    return code(Outcome::Gated);
  }
  // Writes four consecutive floats from Fz on, in the order of keys.
  return read_forces(func, *rec, kGetFz, keys, 4, 1, data ? &data->Fz : nullptr);
}

KA_API int ka_clear_force_data(ka_robot_handle_t* handle) {
  return ka::cmd::run(kClearForceData, handle);
}
KA_API int ka_stop_set_force_sensor(ka_robot_handle_t* handle) {
  return ka::cmd::run(kStopSetForceSensor, handle);
}
KA_API int ka_clear_Fz(ka_robot_handle_t* handle) {
  return ka::cmd::run(kClearFz, handle);
}
KA_API int ka_start_drag_teach(ka_robot_handle_t* handle, int trajectory_record) {
  // The value is passed on without a range check, as it is for the sensitivity and the force drag
  // mode.
  return ka::cmd::run(kStartDragTeach, handle, {.value = trajectory_record});
}
KA_API int ka_stop_drag_teach(ka_robot_handle_t* handle) {
  return ka::cmd::run(kStopDragTeach, handle);
}
KA_API int ka_set_drag_teach_sensitivity(ka_robot_handle_t* handle, int grade) {
  return ka::cmd::run(kSetSensitivity, handle, {.value = grade});
}
KA_API int ka_get_drag_teach_sensitivity(ka_robot_handle_t* handle, int* grade) {
  return ka::cmd::run(kGetSensitivity, handle, {}, grade);
}
KA_API int ka_set_force_drag_mode(ka_robot_handle_t* handle, int mode) {
  // Setter and getter of this mode go through the sensor check, so an arm without a sensor gets
  // Gated instead of a controller reply.
  return with_any_sensor(kSetForceDragMode, handle, {.value = mode}, nullptr);
}
KA_API int ka_get_force_drag_mode(ka_robot_handle_t* handle, int* mode) {
  return with_any_sensor(kGetForceDragMode, handle, {}, mode);
}
KA_API int ka_pause_drag_trajectory(ka_robot_handle_t* handle) {
  return ka::cmd::run(kPauseDrag, handle);
}
KA_API int ka_continue_drag_trajectory(ka_robot_handle_t* handle) {
  return ka::cmd::run(kContinueDrag, handle);
}
KA_API int ka_stop_drag_trajectory(ka_robot_handle_t* handle) {
  return ka::cmd::run(kStopDrag, handle);
}
KA_API int ka_stop_force_position(ka_robot_handle_t* handle) {
  return ka::cmd::run(kStopForcePosition, handle);
}
KA_API int ka_start_force_position_move(ka_robot_handle_t* handle) {
  return ka::cmd::run(kStartForcePositionMove, handle);
}
KA_API int ka_stop_force_position_move(ka_robot_handle_t* handle) {
  return ka::cmd::run(kStopForcePositionMove, handle);
}

KA_API int ka_start_multi_drag_teach(ka_robot_handle_t* handle, int mode, int singular_wall) {
  int type = 0, generation = 0;
  if (!arm(kMultiDrag.func, handle, type, generation)) return code(Outcome::NotFound);
  // Checked before the generation: a wrong sensor gives False with a log line, a wrong generation
  // gives Gated without one.
  if (!is_six_axis(type)) {
    ka_log_error(kNotSixAxis);
    return code(Outcome::False);
  }
  if (generation != 4) return code(Outcome::Gated);
  // fill runs inside the row and returns 0 once the members are in place; a non-zero value marks a
  // request that cannot be sent.
  return ka::cmd::run(kMultiDrag, handle, {.fill = [&](ka::ArmRecord&, ka::Request& req) {
                        req.add_int("mode", mode).add_int("singular_wall", singular_wall);
                        return 0;
                      }});
}

KA_API int ka_start_multi_drag_teach_new(ka_robot_handle_t* handle, ka_multi_drag_teach_t teach) {
  int type = 0, generation = 0;
  if (!arm(kMultiDragNew.func, handle, type, generation)) return code(Outcome::NotFound);
  // Without a six-axis sensor the call still goes ahead, but with "frame" alone: singular_wall and
  // free_axes are left out. The generation is not tested in this variant.
  const bool six = is_six_axis(type);
  if (!six) ka_log_warn(kNotSixAxis);
  return ka::cmd::run(kMultiDragNew, handle, {.fill = [&](ka::ArmRecord&, ka::Request& req) {
                        req.add_int("frame", teach.frame);
                        if (six)
                          req.add_int("singular_wall", teach.singular_wall)
                              .add_ints("free_axes", std::span<const int32_t>(teach.free_axes));
                        return 0;
                      }});
}

KA_API int ka_set_force_position(ka_robot_handle_t* handle, int sensor, int mode, int direction,
                                 float force) {
  return ka::cmd::run(kSetForcePosition, handle, {.fill = [&](ka::ArmRecord&, ka::Request& req) {
                        // The fraction of a newton is lost here: 2.5 N goes as 20. The newer
                        // variant below sends the same force as 25.
                        const std::optional<int32_t> tenths = whole_newton_tenths(force);
                        if (!tenths) return refuse(kSetForcePosition.func, "force");
                        req.add_int("sensor", sensor).add_int("mode", mode);
                        req.add_int("direction", direction).add_int("N", *tenths);
                        return 0;
                      }});
}

KA_API int ka_set_force_position_new(ka_robot_handle_t* handle, ka_force_position_t p) {
  return ka::cmd::run(
      kSetForcePositionNew, handle, {.fill = [&](ka::ArmRecord&, ka::Request& req) {
        int32_t force[6], vel[6];
        // Both arrays are converted before any member is added, so a bad value in either refuses
        // the whole target. Forces go in tenths, speed limits in thousandths; control_mode goes
        // unscaled.
        if (!six_wire(p.desired_force, 10.0f, force) || !six_wire(p.limit_vel, 1000.0f, vel))
          return refuse(kSetForcePositionNew.func, "force or speed");
        req.add_int("mode", p.mode).add_int("sensor", p.sensor);
        req.add_ints("desired_force", force)
            .add_ints("control_mode", std::span<const int32_t>(p.control_mode))
            .add_ints("limit_vel", vel);
        return 0;
      }});
}

}  // extern "C"

// ---- sensor calibration ----------------------------------------------------------------------
namespace {

constexpr int kCalibrationSendMs = 10;  // slept after a calibration request that awaits nothing
// Whatever calibration command was sent, its result arrives under this one name, so the reply to
// wait for differs from the command in most calls.
constexpr const char* kCalibrationResult = "set_force_sensor";

// Holds a borrowed pointer to the user's joint angles; it is meant to live only for the calibrate
// call it is passed to.
struct CalibrationPose {
  const char* key;
  const float* joint;
};

// One calibration request: the poses (dof joints each) as members; with wait the controller's
// result is awaited for at most KA_FORCE_CALIBRATION_MS, else the request is sent alone.
int calibrate(const char* func, const char* command, ka_robot_handle_t* handle, bool wait,
              std::initializer_list<CalibrationPose> poses = {}) {
  // Built per call because wait changes three things that belong together: the reply name, the
  // time and whether a result is read. Waiting for a reply while giving nothing back, or the
  // reverse, would break the pairing.
  const Row row{
      func,
      wait ? CommandSpec{command, kCalibrationResult, TimeoutClass::Fixed, KA_FORCE_CALIBRATION_MS}
           : CommandSpec{command, nullptr, TimeoutClass::Fixed, kCalibrationSendMs},
      Ask::Built,
      nullptr,
      wait ? Give::Result : Give::Nothing,
      "set_state"};
  return ka::cmd::run(row, handle, {.fill = [&](ka::ArmRecord& rec, ka::Request& req) {
                        // The first pose that cannot be sent ends the fill with its code. With no
                        // poses the request carries no members beyond the command.
                        for (const CalibrationPose& p : poses)
                          if (const int rc = add_joints(func, rec, req, p.key, p.joint, true))
                            return rc;
                        return 0;
                      }});
}

}  // namespace

extern "C" {

// Measures without poses from the caller; with block the call may take up to
// KA_FORCE_CALIBRATION_MS.
KA_API int ka_set_force_sensor(ka_robot_handle_t* handle, bool block) {
  return calibrate("ka_set_force_sensor", "set_force_sensor", handle, block);
}

KA_API int ka_manual_set_force(ka_robot_handle_t* handle, int pose, const float* joint,
                               bool block) {
  static const char* const func = "ka_manual_set_force";
  // Each pose is a command of its own; pose 1 uses entry 0, which is why the range is checked
  // before the table is indexed.
  static const char* const kCommands[4] = {"manual_set_force_pose1", "manual_set_force_pose2",
                                           "manual_set_force_pose3", "manual_set_force_pose4"};
  if (pose < 1 || pose > 4) {
    ka_log_error("[%s] invalid pose number: %d\n", func, pose);
    return code(Outcome::NotFound);
  }
  // Only the last pose ends the calibration and is answered.
  return calibrate(func, kCommands[pose - 1], handle, block && pose == 4, {{"joint", joint}});
}

KA_API int ka_auto_set_Fz(ka_robot_handle_t* handle, bool block) {
  // Also waits for the shared result name, though its command is a different one.
  return calibrate("ka_auto_set_Fz", "auto_set_Fz", handle, block);
}

KA_API int ka_manual_set_Fz(ka_robot_handle_t* handle, const float* pose1, const float* pose2,
                            bool block) {
  // Both poses travel in one request, so a blocking call waits for the result straight away, with
  // no numbered steps as in ka_manual_set_force. Each array must hold the arm's dof angles.
  return calibrate("ka_manual_set_Fz", "manual_set_Fz", handle, block,
                   {{"pose1", pose1}, {"pose2", pose2}});
}

}  // extern "C"

// ---- drag trajectory replay and return to its start --------------------------------------------
namespace {

// Serves as the command, the reply name, and the key of the lock and of the queue. The replay
// relies on all of them being the same.
constexpr const char* kRunDrag = "run_drag_trajectory";
constexpr int kReplayQueryMs = 50;  // between the current-trajectory queries of a replay
// A short pause between the arrival of the replay's result and its evaluation.
constexpr int kAfterResultMs = 10;

}  // namespace

extern "C" {

KA_API int ka_drag_trajectory_origin(ka_robot_handle_t* handle, int block) {
  static const char* const func = "ka_drag_trajectory_origin";
  // The request itself awaits no reply; a blocking call learns of the end from the trajectory
  // completions instead.
  static const CommandSpec spec{"drag_trajectory_origin", nullptr, TimeoutClass::Fixed,
                                kCalibrationSendMs};
  const ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return code(Outcome::NotFound);
  // A blocking return reads only completions that come after its request.
  std::unique_lock<std::mutex> completions;
  // The order matters: lock, purge, then send. Purging later could throw away this move's own
  // completion, and without the lock another waiter could take it. The lock is held until the
  // function returns.
  if (block != 0) {
    completions = std::unique_lock(rec->exchange_lock(ka::motion::kTrajectoryState));
    ka::motion::purge_completions(*rec);
  }
  std::string none;
  const int rc = ka::exchange(func, *rec, spec, ka::Request(spec.name), none);
  // A non-blocking call ends here with the result of sending alone, without having touched the
  // completion queue.
  if (rc != 0 || block == 0) return rc;
  // With no receive thread the waiting function has to take in the lines itself. It is given the
  // value of block and not just a flag.
  if (ka::thread_mode() == KA_SINGLE_THREAD_MODE)
    return ka::motion::singlemode_wait("ka_movecmd_singlemode_parse", *rec, block, 0);
  // The return to the start is awaited as a joint move, so only a completion of that type is asked
  // for.
  return ka::motion::step_wait(func, *rec, KA_TRAJECTORY_MOVEJ);
}

KA_API int ka_run_drag_trajectory(ka_robot_handle_t* handle, int timeout) {
  static const char* const func = "ka_run_drag_trajectory";
  const ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return code(Outcome::NotFound);
  // timeout is in seconds. Zero means send and return; a positive value is converted to
  // milliseconds below, 5 becoming 5000.
  if (timeout < 0 || timeout > KA_DRAG_RUN_MAX_S) {
    ka_log_error("[%s] invalid timeout: %d s\n", func, timeout);
    return code(Outcome::NotFound);
  }
  const int ms = timeout * 1000;
  // These two cases fit a plain row: either nothing is awaited, or the calling thread waits up to
  // ms for the result itself. In both cases the trajectory type is not polled.
  if (timeout == 0 || ka::thread_mode() == KA_SINGLE_THREAD_MODE) {
    const Row row{func,
                  {kRunDrag, timeout == 0 ? nullptr : kRunDrag, TimeoutClass::Fixed, ms},
                  Ask::None,
                  nullptr,
                  timeout == 0 ? Give::Nothing : Give::Result,
                  "run_state"};
    return ka::cmd::run(row, handle);
  }
  // The result is read once the replay is over: only one that comes after the request counts.
  std::unique_lock<std::mutex> hold(rec->exchange_lock(kRunDrag));
  // Done under the lock and before sending, so a result left over from an earlier replay cannot be
  // taken for this one.
  rec->fifo.purge(kRunDrag);
  std::string reply;
  // Sends without awaiting, since the result is fetched further down, after the replay has ended.
  const CommandSpec send_only{kRunDrag, nullptr, TimeoutClass::Fixed, 0};
  if (const int rc = ka::exchange(func, *rec, send_only, ka::Request(kRunDrag), reply); rc != 0)
    return rc;
  // The caller's time is spent in full before the first query: with timeout 5 the polling begins
  // after 5000 ms. It is therefore a minimum here and not an upper bound.
  if (!ka::motion::pause(*rec, ms)) return code(Outcome::NotFound);
  // A failed query counts as the last type seen (none before the first answer); a controller
  // that stops answering ends the wait as the return wait does, with the query's result.
  int type = KA_TRAJECTORY_NONE;
  // Counts failures in a row; a successful query sets the count back to zero. The loop has no
  // overall time limit while the arm keeps reporting a replay.
  for (int failures = 0;;) {
    int now = 0;
    // Filled by the query but not used; only the trajectory type decides.
    float data[KA_MAX_DOF];
    if (const int q = ka_get_arm_current_trajectory(handle, &now, data); q == 0) {
      type = now;
      failures = 0;
    } else if (type == KA_TRAJECTORY_RE_TRAJECTORY && ++failures > ka::motion::kMaxQueryFailures) {
      // Reached at failure number kMaxQueryFailures + 1 in a row, and only if a replay had been
      // seen. Failures before the first answer leave the type at none, which ends the loop below.
      ka_log_error("[%s] %d failed queries during the replay\n", func, failures);
      return q;
    }
    // Any type other than a replay ends the polling, including none, so a replay already over at
    // the first query goes straight to its result.
    if (type != KA_TRAJECTORY_RE_TRAJECTORY) break;
    if (!ka::motion::pause(*rec, kReplayQueryMs)) return code(Outcome::NotFound);
  }
  // The result may already be queued from the time of the polling; otherwise the long timeout
  // bounds the wait.
  if (const int rc = ka::await_reply(func, *rec, kRunDrag, ka::timeout_long_ms(), reply); rc != 0)
    return rc;
  if (!ka::motion::pause(*rec, kAfterResultMs)) return code(Outcome::NotFound);
  return parse_ka_set_command(func, reply.c_str(), "run_state");
}

}  // extern "C"

// ---- streamed force-position targets ------------------------------------------------------------
namespace {

// One command carries all three kinds of target; they differ in the members added to it.
constexpr const char* kForcePositionMove = "Force_Position_Move";

// A target built by its wrapper and streamed: sent without awaiting anything (allowed from
// the library's callbacks: no reply has to come back through their thread).
constexpr Row streamed(const char* func) {
  // A null reply name, a time of 0 and Give::Nothing together make the call return right after
  // sending. The caller learns whether the target was sent, not whether the controller accepted
  // it.
  return {func,
          {kForcePositionMove, nullptr, TimeoutClass::Fixed, 0},
          Ask::Built,
          nullptr,
          Give::Nothing};
}
const Row kMoveJoint = streamed("ka_force_position_move_joint");
const Row kMovePose = streamed("ka_force_position_move_pose");
const Row kMove = streamed("ka_force_position_move");

// "follow", "sensor", "mode", "dir", "force" (whole newtons x 10) of the simple targets.
int add_simple(const char* func, ka::Request& req, int sensor, int mode, int dir, bool follow,
               float force) {
  // The force is converted before any member is added. Like the older force-position call it loses
  // its tenths: 12.9 N goes as 120.
  const std::optional<int32_t> tenths = whole_newton_tenths(force);
  if (!tenths) return refuse(func, "force");
  req.add_bool("follow", follow).add_int("sensor", sensor).add_int("mode", mode);
  req.add_int("dir", dir).add_int("force", *tenths);
  return 0;
}

}  // namespace

extern "C" {

KA_API int ka_force_position_move_joint(ka_robot_handle_t* handle, const float* joint, int sensor,
                                        int mode, int dir, bool follow, float force) {
  const char* const func = kMoveJoint.func;
  const auto fill = [&](ka::ArmRecord& rec, ka::Request& req) {
    // Joints are converted in single precision, unlike the calibration poses; a failure here
    // returns before the other members are added.
    if (const int rc = add_joints(func, rec, req, "joint", joint, false)) return rc;
    return add_simple(func, req, sensor, mode, dir, follow, force);
  };
  return ka::cmd::run(kMoveJoint, handle, {.fill = fill});
}

KA_API int ka_force_position_move_pose(ka_robot_handle_t* handle, pose_t pose, int sensor, int mode,
                                       int dir, bool follow, float force) {
  const char* const func = kMovePose.func;
  const auto fill = [&](ka::ArmRecord&, ka::Request& req) {
    if (const int rc = add_simple(func, req, sensor, mode, dir, follow, force)) return rc;
    // The pose goes last, after the simple members, and a pose that cannot be converted stops the
    // target.
    return ka::motion::add_target_pose(req, pose) ? 0 : refuse(func, "pose");
  };
  return ka::cmd::run(kMovePose, handle, {.fill = fill});
}

KA_API int ka_force_position_move(ka_robot_handle_t* handle, ka_force_position_move_t move) {
  const char* const func = kMove.func;
  const auto fill = [&](ka::ArmRecord& rec, ka::Request& req) {
    // Only a warning: the target still goes out with the radio value unchanged.
    if (ka::motion::radio_exceeds(move.trajectory_mode, move.radio))
      ka_log_warn("[%s] ka_force_position_move_t param warn, invaild radio: %d!\n", func,
                  move.radio);
    int32_t force[6], vel[6];
    // Scaled as in ka_set_force_position_new, so tenths of a newton are kept here, while the two
    // simpler targets drop them.
    if (!six_wire(move.desired_force, 10.0f, force) || !six_wire(move.limit_vel, 1000.0f, vel))
      return refuse(func, "force or speed");
    req.add_bool("follow", move.follow).add_int("sensor", move.sensor).add_int("mode", move.mode);
    req.add_int("trajectory_mode", move.trajectory_mode).add_int("radio", move.radio);
    req.add_ints("control_mode", std::span<const int32_t>(move.control_mode))
        .add_ints("desired_force", force)
        .add_ints("limit_vel", vel);
    // flag picks which target goes: non-zero sends the pose, zero the joints. The other one is
    // ignored and is not checked.
    if (move.flag != 0)
      return ka::motion::add_target_pose(req, move.pose) ? 0 : refuse(func, "pose");
    // The record has its own fixed number of joint places, so an arm with more joints is refused
    // instead of being read past them.
    return add_joints(func, rec, req, "joint", move.joint, false, KA_FORCE_POSITION_JOINTS);
  };
  return ka::cmd::run(kMove, handle, {.fill = fill});
}

}  // extern "C"

// ---- drag-teach trajectory save ------------------------------------------------------------
namespace {

// The controller's name of a saved trajectory: the path's last component (after the last '/',
// else after the last '\'), without the text from its last '.' on; at most 298 characters of
// the path count.
std::string trajectory_name(const char* path) {
  // Example: /data/run.v2.txt gives run.v2, as only the last dot counts. A backslash separates
  // only if the path has no '/', so a/b\c.txt gives b\c.
  std::string_view p(path, ka::bounded_len(path, 298));
  size_t cut = p.rfind('/');
  if (cut == std::string_view::npos) cut = p.rfind('\\');
  // The directory must go before the dot is looked for: in /v1.2/demo the last dot lies in the
  // directory, and cutting there first would lose the name.
  if (cut != std::string_view::npos) p.remove_prefix(cut + 1);
  const size_t dot = p.rfind('.');
  // A name without a dot is kept whole, and one that is just a suffix, such as .txt, becomes
  // empty.
  if (dot != std::string_view::npos) p = p.substr(0, dot);
  return std::string(p);
}

// total is set only on Done. A missing "save_state" is a bad reply, while a false one is the
// controller's refusal, and the two return different codes.
int parse_save_reply(const char* func, const std::string& reply, int& total) {
  const ka::JsonPtr root = ka::parse_json(reply);
  if (!root) {
    ka_log_error("[%s] Save trajectory parse err\n", func);
    return code(Outcome::BadReply);
  }
  const cJSON* members = ka::reply_container(root.get());
  bool saved = false;
  if (ka::read_bool(members, "save_state", saved) != 0) {
    ka_log_error("[%s] Save trajectory err\n", func);
    return code(Outcome::BadReply);
  }
  if (!saved) {
    ka_log_error("[%s] Save state: false\n", func);
    return code(Outcome::False);
  }
  ka_log_debug("[%s] Save state: true\n", func);
  int32_t n = 0;
  // A negative total is rejected because the save compares its point count with it: any count
  // would reach it at once.
  if (ka::read_int(members, "total_num", n) != 0 || n < 0) {
    ka_log_error("[%s] Trajectory total num parse err\n", func);
    return code(Outcome::BadReply);
  }
  ka_log_debug("[%s] Trajectory total num: %d\n", func, int(n));
  total = n;
  return code(Outcome::Done);
}

// The caller must hold d.mutex, since the receive side writes to the same file. Clearing the
// pointer makes a second call harmless.
void close_save_file(ka::DragTeachSave& d) {
  if (d.file) std::fclose(d.file);
  d.file = nullptr;
}

// However a save ends, lines that come after it are not its own.
struct StreamClosed {
  // The destructor takes the lock itself, so the object must be destroyed when this thread no
  // longer holds it; the save's own locks sit in inner scopes for that reason.
  ka::DragTeachSave& d;
  ~StreamClosed() {
    std::lock_guard lock(d.mutex);
    d.accepting = false;
  }
};

}  // namespace

extern "C" KA_API int ka_save_trajectory(ka_robot_handle_t* handle, const char* path,
                                         int* total_num) {
  static const char* const func = "ka_save_trajectory";
  static const CommandSpec spec{"save_trajectory", "save_trajectory"};
  const ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return code(Outcome::NotFound);
  if (!path || !*path) {
    ka_log_error("[%s] invalid path\n", func);
    return code(Outcome::NotFound);
  }
  ka::DragTeachSave& d = ka::drag_teach_save();
  {
    // The receive side writes the file and the flags under the same lock.
    std::lock_guard lock(d.mutex);
    // Flags from an earlier save are cleared before the request, or an old complete or state would
    // end the new wait at once.
    d.start = d.state = d.complete = d.count = 0;
    d.total_num = 0;
    d.accepting = false;  // until the controller acknowledges this save
    // A file still open from an earlier save is closed before its pointer is replaced.
    close_save_file(d);
    // Opening with "wb" empties an existing file at that path, before the controller has answered.
    // A path that cannot be opened ends the call with nothing sent.
    d.file = std::fopen(path, "wb");
    if (!d.file) {
      ka_log_error("[%s] File open error!\n", func);
      return code(Outcome::Gated);
    }
  }
  // Created after the locked block has ended and before the request, so that from here on each
  // return stops the accepting of lines.
  const StreamClosed stream_closed{d};
  ka::Request req(spec.name);
  req.add_string("trajectory_name", trajectory_name(path).c_str());
  std::string reply;
  int rc = ka::exchange(func, *rec, spec, req, reply);
  if (rc != 0) return rc;
  int total = 0;
  if ((rc = parse_save_reply(func, reply, total)) != 0) return rc;
  // Handed out as soon as the save is acknowledged, so it is set even if the point stream then
  // fails with -6.
  if (total_num) *total_num = total;
  {
    std::lock_guard lock(d.mutex);
    d.total_num = total;
    // Points that came in before the total was known count towards it.
    if (d.count != 0 && d.count >= total) d.complete = 1;
  }
  // The stream must start within the start bound; once started, each new point renews the
  // idle bound. Without a receive thread the wait itself takes the lines in.
  const auto t0 = ka::Clock::now();
  // Starts at t0, so if the stream starts without a point, the idle bound runs from the beginning
  // of the wait.
  auto last_point = t0;
  int seen = 0;
  for (;;) {
    // Either branch takes about 100 ms, the rhythm at which the flags are looked at. The lock is
    // not held meanwhile, because the receive side needs it to store points.
    if (ka::thread_mode() == KA_SINGLE_THREAD_MODE) {
      std::string none;
      ka::await_reply(func, *rec, "point", 100, none);
    } else {
      sleep_cp(100);
    }
    std::lock_guard lock(d.mutex);
    const auto now = ka::Clock::now();
    // Tested ahead of complete, so a non-zero state ends in -6 even if all points have come in.
    if (d.state) return -6;
    if (d.complete) {
      // fclose writes out what is still buffered, so the file is closed before the caller is told
      // that the save is done.
      close_save_file(d);
      d.count = 0;
      return code(Outcome::Done);
    }
    // Progress is judged by the count having changed since the last look, so several points within
    // one round renew the bound once.
    if (d.count != seen) {
      seen = d.count;
      last_point = now;
    }
    if (!d.start && now - t0 >= std::chrono::milliseconds(KA_DRAG_SAVE_START_MS)) return -6;
    // A slow stream can run on without a total limit, as long as no gap between points reaches
    // KA_DRAG_SAVE_IDLE_MS.
    if (d.start && now - last_point >= std::chrono::milliseconds(KA_DRAG_SAVE_IDLE_MS)) {
      ka_log_error("[%s] no trajectory point for %d ms\n", func, KA_DRAG_SAVE_IDLE_MS);
      close_save_file(d);
      return -6;
    }
    // Looked at last, so a save whose points are all in still succeeds if the connection was lost
    // right afterwards.
    if (rec->dead()) return code(Outcome::NotFound);
  }
}
