// Force sensors, drag teaching and force-position control: the single-exchange commands as
// rows; the sensor-gated commands check the arm's force type (and generation) before the
// row runs; the force readers, whose replies hold several members, are written out.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "command_table.h"
#include "drag.h"
#include "log.h"
#include "util.h"

namespace {

using ka::CommandSpec;
using ka::TimeoutClass;
using ka::cmd::Ask;
using ka::cmd::code;
using ka::cmd::Give;
using ka::cmd::Outcome;
using ka::cmd::Row;

// A row whose reply is named like its command and carries only the result member.
constexpr Row plain(const char* func, const char* name, const char* result,
                    TimeoutClass t = TimeoutClass::Default) {
  return {func, {name, name, t}, Ask::None, nullptr, Give::Result, result};
}
constexpr Row with_int(const char* func, const char* name, const char* key, const char* result,
                       TimeoutClass t = TimeoutClass::Default) {
  return {func, {name, name, t}, Ask::Int, key, Give::Result, result};
}
constexpr Row get_int(const char* func, const char* name, const char* key) {
  return {func, {name, name}, Ask::None, nullptr, Give::Int, key};
}

const Row kClearForceData = plain("ka_clear_force_data", "clear_force_data", "clear_state");
const Row kStopSetForceSensor =
    plain("ka_stop_set_force_sensor", "stop_set_force_sensor", "stop_state");
const Row kClearFz = plain("ka_clear_Fz", "clear_Fz", "set_state");
const Row kStartDragTeach =
    with_int("ka_start_drag_teach", "start_drag_teach", "trajectory_record", "drag_teach");
const Row kStopDragTeach = plain("ka_stop_drag_teach", "stop_drag_teach", "drag_teach");
const Row kSetSensitivity = with_int("ka_set_drag_teach_sensitivity", "set_drag_teach_sensitivity",
                                     "grade", "set_state", TimeoutClass::Long);
const Row kGetSensitivity =
    get_int("ka_get_drag_teach_sensitivity", "get_drag_teach_sensitivity", "grade");
const Row kSetForceDragMode = with_int("ka_set_force_drag_mode", "set_force_drag_mode", "mode",
                                       "set_state", TimeoutClass::Long);
const Row kGetForceDragMode = get_int("ka_get_force_drag_mode", "get_force_drag_mode", "mode");
const Row kPauseDrag = plain("ka_pause_drag_trajectory", "pause_drag_trajectory", "pause_state");
const Row kContinueDrag =
    plain("ka_continue_drag_trajectory", "continue_drag_trajectory", "continue_state");
const Row kStopDrag = plain("ka_stop_drag_trajectory", "stop_drag_trajectory", "stop_state");
const Row kStopForcePosition = plain("ka_stop_force_position", "stop_force_position", "stop_state");
const Row kStartForcePositionMove =
    plain("ka_start_force_position_move", "Start_Force_Position_Move", "set_state");
const Row kStopForcePositionMove =
    plain("ka_stop_force_position_move", "Stop_Force_Position_Move", "set_state");

const CommandSpec kGetForceData{"get_force_data", "get_force_data"};
const CommandSpec kGetFz{"get_Fz", "get_Fz"};
const CommandSpec kMultiDrag{"start_multi_drag_teach", "start_multi_drag_teach"};
const CommandSpec kSetForcePosition{"set_force_position", "set_force_position"};

// The arm's force type and generation, or null for an unknown handle (with its log line).
ka::ArmPtr arm(const char* func, ka_robot_handle_t* handle, int& force_type, int& generation) {
  ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return rec;
  }
  force_type = rec->load(rec->c.force_type);
  generation = rec->load(rec->c.generation);
  return rec;
}

// Runs row unless the arm has no force sensor: those arms have no force drag mode.
int with_any_sensor(const Row& row, ka_robot_handle_t* handle, const ka::cmd::Args& args,
                    void* out) {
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
  float v[4 * 6];
  for (int k = 0; k < n_keys; ++k) {
    int32_t w[6];
    const int rc = per_key == 1 ? ka::read_int(members, keys[k], w[0])
                                : ka::read_int_array(members, keys[k], std::span(w, 6));
    if (rc != 0) {
      ka_log_error("[%s] reply without %s\n", func, keys[k]);
      return code(Outcome::BadReply);
    }
    for (int i = 0; i < per_key; ++i) v[k * per_key + i] = float(w[i]) / 1000.0f;
  }
  if (out) std::copy(v, v + n_keys * per_key, out);
  return code(Outcome::Done);
}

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
  static const char* const keys[4] = {"force_data", "zero_force_data", "work_zero_force_data",
                                      "tool_zero_force_data"};
  int type = 0, generation = 0;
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
  if (type != KA_FORCE_ONE) {
    ka_log_error("arm force type check err!\n");
    return code(Outcome::Gated);
  }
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
  static const char* const func = "ka_start_multi_drag_teach";
  int type = 0, generation = 0;
  const ka::ArmPtr rec = arm(func, handle, type, generation);
  if (!rec) return code(Outcome::NotFound);
  if (type != KA_FORCE_SIX && type != KA_FORCE_SIXP) {
    ka_log_error(
        "Non-six-dimensional force version, The configuration for singular_wall and the values "
        "in free_axes array are invalid.\n");
    return code(Outcome::False);
  }
  if (generation != 4) return code(Outcome::Gated);
  ka::Request req(kMultiDrag.name);
  req.add_int("mode", mode).add_int("singular_wall", singular_wall);
  std::string reply;
  const int rc = ka::exchange(func, *rec, kMultiDrag, req, reply);
  if (rc != 0) return rc;
  return parse_ka_set_command(func, reply.c_str(), "set_state");
}

KA_API int ka_set_force_position(ka_robot_handle_t* handle, int sensor, int mode, int direction,
                                 float force) {
  static const char* const func = "ka_set_force_position";
  const ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return code(Outcome::NotFound);
  }
  // Whole newtons first, then tenths: 2.7 N goes as 20.
  const std::optional<int32_t> newtons = ka::wire_int(double(force));
  const std::optional<int32_t> tenths =
      newtons ? ka::wire_int(double(*newtons) * 10.0) : std::nullopt;
  if (!tenths) {
    ka_log_error("[%s] invalid force: not finite or out of range\n", func);
    return code(Outcome::NotFound);
  }
  ka::Request req(kSetForcePosition.name);
  req.add_int("sensor", sensor).add_int("mode", mode).add_int("direction", direction);
  req.add_int("N", *tenths);
  std::string reply;
  const int rc = ka::exchange(func, *rec, kSetForcePosition, req, reply);
  if (rc != 0) return rc;
  return parse_ka_set_command(func, reply.c_str(), "set_state");
}

}  // extern "C"

// ---- drag-teach trajectory save ------------------------------------------------------------
namespace {

// The controller's name of a saved trajectory: the path's last component (after the last '/',
// else after the last '\'), without the text from its last '.' on; at most 298 characters of
// the path count.
std::string trajectory_name(const char* path) {
  std::string_view p(path, ka::bounded_len(path, 298));
  size_t cut = p.rfind('/');
  if (cut == std::string_view::npos) cut = p.rfind('\\');
  if (cut != std::string_view::npos) p.remove_prefix(cut + 1);
  const size_t dot = p.rfind('.');
  if (dot != std::string_view::npos) p = p.substr(0, dot);
  return std::string(p);
}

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
  if (ka::read_int(members, "total_num", n) != 0 || n < 0) {
    ka_log_error("[%s] Trajectory total num parse err\n", func);
    return code(Outcome::BadReply);
  }
  ka_log_debug("[%s] Trajectory total num: %d\n", func, int(n));
  total = n;
  return code(Outcome::Done);
}

void close_save_file(ka::DragTeachSave& d) {
  if (d.file) std::fclose(d.file);
  d.file = nullptr;
}

}  // namespace

extern "C" KA_API int ka_save_trajectory(ka_robot_handle_t* handle, const char* path,
                                         int* total_num) {
  static const char* const func = "ka_save_trajectory";
  static const CommandSpec spec{"save_trajectory", "save_trajectory"};
  const ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return code(Outcome::NotFound);
  }
  if (!path || !*path) {
    ka_log_error("[%s] invalid path\n", func);
    return code(Outcome::NotFound);
  }
  ka::DragTeachSave& d = ka::drag_teach_save();
  {
    // The receive side writes the file and the flags under the same lock.
    std::lock_guard lock(d.mutex);
    d.start = d.state = d.complete = d.count = 0;
    d.total_num = 0;
    close_save_file(d);
    d.file = std::fopen(path, "wb");
    if (!d.file) {
      ka_log_error("[%s] File open error!\n", func);
      return code(Outcome::Gated);
    }
  }
  ka::Request req(spec.name);
  req.add_string("trajectory_name", trajectory_name(path).c_str());
  std::string reply;
  int rc = ka::exchange(func, *rec, spec, req, reply);
  if (rc != 0) return rc;
  int total = 0;
  if ((rc = parse_save_reply(func, reply, total)) != 0) return rc;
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
  auto last_point = t0;
  int seen = 0;
  for (;;) {
    if (ka::thread_mode() == KA_SINGLE_THREAD_MODE) {
      std::string none;
      ka::await_reply(func, *rec, "point", 100, none);
    } else {
      sleep_cp(100);
    }
    std::lock_guard lock(d.mutex);
    const auto now = ka::Clock::now();
    if (d.state) return -6;
    if (d.complete) {
      close_save_file(d);
      d.count = 0;
      return code(Outcome::Done);
    }
    if (d.count != seen) {
      seen = d.count;
      last_point = now;
    }
    if (!d.start && now - t0 >= std::chrono::milliseconds(KA_DRAG_SAVE_START_MS)) return -6;
    if (d.start && now - last_point >= std::chrono::milliseconds(KA_DRAG_SAVE_IDLE_MS)) {
      ka_log_error("[%s] no trajectory point for %d ms\n", func, KA_DRAG_SAVE_IDLE_MS);
      close_save_file(d);
      return -6;
    }
    if (rec->dead()) return code(Outcome::NotFound);
  }
}
