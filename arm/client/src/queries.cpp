// The queries a new handle synchronises with (push configuration, current frames,
// installation pose, joint limits, DH parameters) and the joint-angle reader. Each is a
// descriptor on the one exchange path plus its reply parser.
#include <cstring>
#include <mutex>
#include <string>

#include "exchange.h"
#include "log.h"
#include "udp.h"
#include "util.h"

extern "C" {
// One pair serves the whole library, not one per arm: after frame queries on two arms it holds the
// frame published last. Both are zero until a query succeeds.
KA_API matrix4_t Tool_Matrix = {};
KA_API matrix4_t Frame_Matrix = {};
}

namespace {

using ka::CommandSpec;
using ka::TimeoutClass;

// Writers of the two exported matrices serialise here; callers read them as they are.
std::mutex g_matrix_mutex;

// The conversion runs before the lock, which covers only the copy. It starts from the Euler angles
// because the frame parser fills those and leaves the quaternion alone.
void publish_matrix(matrix4_t &target, const pose_t &pose) {
  const matrix4_t m = pose_euler_to_transformation_matrix(pose);
  std::lock_guard lock(g_matrix_mutex);
  target = m;
}

// Reads the first n numbers of an array member into out; false unless the member is an
// array of at least n numbers.
bool read_prefix(const cJSON *obj, const char *key, int n, int32_t *out) {
  const cJSON *arr = cJSON_GetObjectItem(obj, key);
  // A longer array passes and its tail is ignored; a missing member fails here too. When a later
  // element is not a number, out may already be partly written, so callers must drop it on false.
  if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) < n) return false;
  for (int i = 0; i < n; ++i)
    if (!ka::array_int(arr, i, out[i])) return false;
  return true;
}

// Position and Euler angles of a frame pose [x, y, z (um), ex, ey, ez (mrad)].
void pose_from_wire(const int32_t (&v)[6], pose_t &pose) {
  // For example 120000 um becomes 0.12 m and -50 mrad becomes -0.05 rad.
  for (int i = 0; i < 3; ++i) pose.position[i] = float(v[i]) / 1000000.0f;
  for (int i = 0; i < 3; ++i) pose.euler[i] = float(v[3 + i]) / 1000.0f;
}

// Selects the command, the reply's name member and the target matrix; only Tool replies also carry
// a payload and a centre of mass.
enum class FrameKind { Tool, Work };

// Parses into a local copy and writes frame only after the last check, so a failed parse (-1)
// leaves the caller's frame as it was. A null frame just validates the reply.
int parse_current_frame(FrameKind kind, const char *reply, ka_frame_t *frame) {
  const bool tool = kind == FrameKind::Tool;
  const char *tag = tool ? "[get_current_tool_frame] Tool frame" : "[get_current_work_frame] Work frame";
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error(tool ? "[get_current_tool_frame] Current tool frame parse err\n"
                      : "[get_current_work_frame] Current Work frame parse err\n");
    return -1;
  }
  ka_frame_t out{};
  // Starting from the caller's frame keeps the values of fields this reply does not carry, such as
  // the payload when a work frame is read.
  if (frame) out = *frame;
  const cJSON *r = root.get();
  if (ka::read_string(r, tool ? "tool_name" : "frame_name", out.name, tool ? 10 : 11) != 0) {
    ka_log_error("%s Name parse err\n", tag);
    return -1;
  }
  ka_log_debug("%s Name: %s\n", tag, out.name);
  int32_t pose[6];
  // Six elements are required: a short array must not turn into made-up coordinates.
  if (!read_prefix(r, "pose", 6, pose)) {
    ka_log_error("%s pose parse err\n", tag);
    return -1;
  }
  pose_from_wire(pose, out.pose);
  ka_log_debug("%s pose: (%.3f, %.3f, %.3f, %.3f, %.3f, %.3f)\n", tag, double(out.pose.position[0]),
               double(out.pose.position[1]), double(out.pose.position[2]), double(out.pose.euler[0]),
               double(out.pose.euler[1]), double(out.pose.euler[2]));
  if (tool) {
    int32_t payload = 0;
    // Zero is a valid payload. A raw value of 1500 becomes 1.5.
    if (ka::read_int(r, "payload", payload) != 0 || payload < 0) {
      ka_log_error("%s payload parse err\n", tag);
      return -1;
    }
    out.payload = float(payload) / 1000.0f;
    ka_log_debug("%s payloda: %.3f\n", tag, double(out.payload));
    // Only the mass must be non-negative; a centre of mass may lie on either side of the
    // flange axes, and a valid tool must not make handle creation fail.
    int32_t com[3];
    const cJSON *pos = cJSON_GetObjectItem(r, "position");
    // read_prefix alone would accept a longer array; the size test demands exactly three elements.
    if (!cJSON_IsArray(pos) || cJSON_GetArraySize(pos) != 3 || !read_prefix(r, "position", 3, com)) {
      ka_log_error("%s position parse err\n", tag);
      return -1;
    }
    out.x = float(com[0]) / 1000000.0f;
    out.y = float(com[1]) / 1000000.0f;
    out.z = float(com[2]) / 1000000.0f;
    ka_log_debug("%s position: (%.3f, %.3f, %.3f)\n", tag, double(out.x), double(out.y), double(out.z));
  }
  if (frame) *frame = out;
  return 0;
}

// Runs exchange, parse, table check and publication in that order, so a failure at one step leaves
// the matrix, the arm record and the caller's frame unchanged.
int get_current_frame(FrameKind kind, ka_robot_handle_t *handle, ka_frame_t *frame) {
  const bool tool = kind == FrameKind::Tool;
  static const CommandSpec tool_spec{"get_current_tool_frame", "current_tool_frame"};
  static const CommandSpec work_spec{"get_current_work_frame", "current_work_frame"};
  const CommandSpec &spec = tool ? tool_spec : work_spec;
  const char *func = tool ? "ka_get_current_tool_frame" : "ka_get_current_work_frame";
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(func, handle, spec, ka::Request(spec.name), reply, &rec);
  if (rc != 0) return rc;
  ka_frame_t got{};
  if (frame) got = *frame;
  if ((rc = parse_current_frame(kind, reply.c_str(), &got)) != 0) return rc;
  // The arm may have been removed while the exchange waited for its reply; its frame must then not
  // reach the exported matrix.
  if (!ka::still_tabled(*rec)) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return -1;
  }
  publish_matrix(tool ? Tool_Matrix : Frame_Matrix, got.pose);
  {
    // publish_matrix has already released its own mutex, so the two locks are never held together
    // here.
    std::lock_guard lock(rec->field_mutex);
    (tool ? rec->c.tool_frame : rec->c.work_frame) = got;
  }
  if (frame) *frame = got;
  return 0;
}

// One reader of a per-joint integer array: dof elements, converted as value * mul / div in
// single precision, optionally kept (first KA_RECORD_JOINTS) in the arm record.
struct JointArrayReader {
  const char *func;
  CommandSpec spec;
  // Name of the array member in the reply; it differs from the command names in spec.
  const char *member;
  // The product is formed before the division: with mul 6 and div 1000, a raw 30000 becomes 180.
  float mul;
  float div;
  // Pointer to the record array that keeps the values; null means they go to the caller only.
  float (ka_handle_t::*record)[KA_RECORD_JOINTS];
};

constexpr JointArrayReader kJointMaxSpeed{"ka_get_joint_max_speed", {"get_joint_max_speed", "joint_max_speed"},
                                          "joint_speed", 6.0f, 1000.0f, &ka_handle_t::joint_max_speed};
constexpr JointArrayReader kJointMaxAcc{"ka_get_joint_max_acc", {"get_joint_max_acc", "joint_max_acc"},
                                        "joint_acc", 6.0f, 1000.0f, &ka_handle_t::joint_max_acc};
// Limits arrive in thousandths of a degree, so -178000 becomes -178.0.
constexpr JointArrayReader kJointMinPos{"ka_get_joint_min_pos", {"get_joint_min_pos", "joint_min_pos"},
                                        "min_pos", 1.0f, 1000.0f, &ka_handle_t::joint_min_pos};
constexpr JointArrayReader kJointMaxPos{"ka_get_joint_max_pos", {"get_joint_max_pos", "joint_max_pos"},
                                        "max_pos", 1.0f, 1000.0f, &ka_handle_t::joint_max_pos};
// Angles are a momentary reading and have no array in the record, hence the null pointer.
constexpr JointArrayReader kJointDegree{"ka_get_joint_degree", {"get_joint_degree", "joint_degree"},
                                        "joint", 1.0f, 1000.0f, nullptr};

// Shared body of the five joint readers; the descriptor supplies what differs. out may be null,
// otherwise it needs room for dof floats, not just KA_RECORD_JOINTS.
int read_joint_array(const JointArrayReader &r, ka_robot_handle_t *handle, float *out) {
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(r.func, handle, r.spec, ka::Request(r.spec.name), reply, &rec);
  if (rc != 0) return rc;
  int dof = 0;
  // The joint count is needed before parsing: it sets how many elements the reply must supply and
  // how much of values, sized KA_MAX_DOF, is filled.
  if (ka::checked_dof(r.func, *rec, dof) != 0) return -1;
  ka_parse_item_t item{};
  item.type = 2;
  item.key = r.member;
  item.count = dof;
  // The parser's own code is replaced by -3 for a malformed reply.
  if (common_json_parse(r.func, reply.c_str(), &item, 1) != 0) return -3;
  float values[KA_MAX_DOF];
  for (int i = 0; i < dof; ++i) values[i] = float(item.value.array[i]) * r.mul / r.div;
  // Only readers that write to the record need the arm to be still in the table; an angle read
  // succeeds even if the arm was removed meanwhile.
  if (r.record) {
    if (!ka::still_tabled(*rec)) return -1;
    std::lock_guard lock(rec->field_mutex);
    float *kept = rec->c.*r.record;
    // Two bounds apply: joints past KA_RECORD_JOINTS are not kept, though the caller still
    // receives them below.
    for (int i = 0; i < dof && i < KA_RECORD_JOINTS; ++i) kept[i] = values[i];
  }
  if (out) std::memcpy(out, values, sizeof(float) * size_t(dof));
  return 0;
}

}  // namespace

extern "C" {

// Besides reading, this updates the arm's push port and, in mode 2 with the push enabled,
// registers that port with the UDP layer. Both happen even when config is null, so a call without
// an output is still useful.
KA_API int ka_get_realtime_push(ka_robot_handle_t *handle, ka_realtime_push_config_t *config) {
  static const char *const func = "ka_get_realtime_push";
  static const CommandSpec spec{"get_realtime_push", "get_realtime_push"};
  ka_robot_info_t info{};
  if (ka_get_robot_info(handle, &info) == -1) return -1;
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(func, handle, spec, ka::Request(spec.name), reply, &rec);
  if (rc != 0) return rc;
  // The type selects the member of value read below: 0 string, 1 integer, 3 boolean.
  // force_coordinate must stay last, because arms without a force sensor parse only the first four
  // items.
  ka_parse_item_t items[5] = {};
  items[0].type = 1, items[0].key = "cycle";
  items[1].type = 1, items[1].key = "port";
  items[2].type = 0, items[2].key = "ip";
  items[3].type = 3, items[3].key = "enable";
  items[4].type = 1, items[4].key = "force_coordinate";
  if ((rc = common_json_parse(func, reply.c_str(), items, info.force_type != 0 ? 5 : 4)) != 0) return rc;
  ka_realtime_push_config_t out{};
  out.cycle = items[0].value.integer;
  out.port = items[1].value.integer;
  ka::copy_text(out.ip, KA_PUSH_IP_SIZE - 1, items[2].value.string);
  out.enable = items[3].value.boolean != 0;
  // -1 is the value ka_set_realtime_push takes as not given, so a configuration read from an arm
  // without a sensor can be passed back unchanged.
  out.force_coordinate = info.force_type != 0 ? items[4].value.integer : -1;
  // "custom" is optional: a controller that omits it reports every part as not given.
  ka::JsonPtr root = ka::parse_json(reply);
  // custom points into the tree owned by root, so root must live until the loop below is done.
  const cJSON *custom = cJSON_GetObjectItem(ka::reply_container(root.get()), "custom");
  // Pairs each member name with its field, so the order of entries does not matter here.
  const struct {
    const char *name;
    int32_t ka_realtime_push_config_t::*field;
  } parts[] = {{"joint_speed", &ka_realtime_push_config_t::joint_speed},
               {"lift_state", &ka_realtime_push_config_t::lift_state},
               {"expand_state", &ka_realtime_push_config_t::expand_state},
               {"hand", &ka_realtime_push_config_t::hand},
               {"arm_current_status", &ka_realtime_push_config_t::arm_current_status},
               {"aloha_state", &ka_realtime_push_config_t::aloha_state},
               {"ka_plus_base", &ka_realtime_push_config_t::ka_plus_base},
               {"ka_plus_state", &ka_realtime_push_config_t::ka_plus_state}};
  for (const auto &p : parts) {
    const cJSON *m = cJSON_IsObject(custom) ? cJSON_GetObjectItem(custom, p.name) : nullptr;
    // Three states: true gives 1, false gives 0, and a missing or non-boolean member gives -1.
    // With {"hand": false}, hand becomes 0 and the other seven parts -1.
    out.*p.field = cJSON_IsBool(m) ? (cJSON_IsTrue(m) ? 1 : 0) : -1;
  }
  // Comes before the port is stored and registered, so an arm already found removed gains no new
  // registration.
  if (!ka::still_tabled(*rec)) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return -1;
  }
  rec->store(rec->c.push_port, out.port);
  if (config) *config = out;
  ka_log_debug("current thread mode %d realtime push config.enable: %d\n", ka::thread_mode(), int(out.enable));
  if (out.enable && ka::thread_mode() == KA_TRIPLE_THREAD_MODE) {
    // Results 0 (new) and 1 (shared) both mean the port is usable; only negative ones are logged
    // as errors.
    const int r = ka::udp::on_push_config(*rec, out.port, out.enable);
    ka_log_info("udp add port %d result: %d\n", out.port, r);
    // The configuration was read, so the query succeeds, but a push that cannot be
    // received is an error the caller must be able to see in the log.
    if (r < 0) ka_log_error("[%s] udp port %d cannot receive the push (%d)\n", func, out.port, r);
  }
  return 0;
}

// Works on reply text alone: unlike ka_get_current_tool_frame it touches neither the exported
// matrix nor an arm record.
KA_API int parse_ka_get_current_tool_frame(const char *reply, ka_frame_t *frame) {
  return parse_current_frame(FrameKind::Tool, reply, frame);
}
KA_API int parse_ka_get_current_work_frame(const char *reply, ka_frame_t *frame) {
  return parse_current_frame(FrameKind::Work, reply, frame);
}
KA_API int ka_get_current_tool_frame(ka_robot_handle_t *handle, ka_frame_t *frame) {
  return get_current_frame(FrameKind::Tool, handle, frame);
}
KA_API int ka_get_current_work_frame(ka_robot_handle_t *handle, ka_frame_t *frame) {
  return get_current_frame(FrameKind::Work, handle, frame);
}

// Stores the three angles in the arm record and hands out those the caller asks for; x, y and z
// may each be null.
KA_API int ka_get_install_pose(ka_robot_handle_t *handle, float *x, float *y, float *z) {
  static const char *const func = "ka_get_install_pose";
  static const CommandSpec spec{"get_install_pose", "install_pose"};
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(func, handle, spec, ka::Request(spec.name), reply, &rec);
  if (rc != 0) return rc;
  ka_parse_item_t item{};
  item.type = 2;
  item.key = "pose";
  item.count = 3;
  if (common_json_parse(func, reply.c_str(), &item, 1) != 0) return -3;
  // Whole degrees on the wire, no scaling.
  const float v[3] = {float(item.value.array[0]), float(item.value.array[1]), float(item.value.array[2])};
  // Checked before both the record and the outputs are written, so a removed arm yields -1 and no
  // angles.
  if (!ka::still_tabled(*rec)) return -1;
  {
    std::lock_guard lock(rec->field_mutex);
    std::memcpy(rec->c.install_angle, v, sizeof v);
  }
  if (x) *x = v[0];
  if (y) *y = v[1];
  if (z) *z = v[2];
  return 0;
}

// With a null speed the call only refreshes the limits kept in the arm record; the other three
// limit readers behave the same way.
KA_API int ka_get_joint_max_speed(ka_robot_handle_t *handle, float *speed) {
  return read_joint_array(kJointMaxSpeed, handle, speed);
}
KA_API int ka_get_joint_max_acc(ka_robot_handle_t *handle, float *acc) {
  return read_joint_array(kJointMaxAcc, handle, acc);
}
KA_API int ka_get_joint_min_pos(ka_robot_handle_t *handle, float *position) {
  return read_joint_array(kJointMinPos, handle, position);
}
KA_API int ka_get_joint_max_pos(ka_robot_handle_t *handle, float *position) {
  return read_joint_array(kJointMaxPos, handle, position);
}
// Nothing is kept in the record, so with a null angle the reading is discarded.
KA_API int ka_get_joint_degree(ka_robot_handle_t *handle, float *angle) {
  return read_joint_array(kJointDegree, handle, angle);
}

// Looks the arm up itself, unlike the other queries, because the joint count is checked before
// anything is sent; the exchange then takes the record instead of the handle.
KA_API int ka_get_DH_data(ka_robot_handle_t *handle, dh_params_t *dh) {
  static const char *const func = "ka_get_DH_data";
  static const CommandSpec spec{"get_DH_data", "get_DH_data", TimeoutClass::Fixed, 1000};
  ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return -1;
  }
  int dof = 0;
  if (ka::checked_dof(func, *rec, dof) != 0) return -1;
  std::string reply;
  int rc = ka::exchange(func, *rec, spec, ka::Request(spec.name), reply);
  if (rc != 0) return rc;
  // The reply must describe seven joints for a 7-joint arm and six for any other; one missing
  // joint fails the whole read with -3.
  const int joints = dof == 7 ? 7 : 6;
  static const char *const names[7] = {"joint_1", "joint_2", "joint_3", "joint_4", "joint_5", "joint_6", "joint_7"};
  ka_parse_item_t items[7] = {};
  for (int j = 0; j < joints; ++j) {
    items[j].type = 2;
    items[j].key = names[j];
    // Each joint is an array of alpha, a, d and offset, in that order.
    items[j].count = 4;
  }
  if (common_json_parse(func, reply.c_str(), items, joints) != 0) return -3;
  if (!ka::still_tabled(*rec)) return -1;
  dh_params_t out{};
  // Joints the loop does not reach keep the caller's values, or zero when dh is null.
  if (dh) out = *dh;
  // The second bound matters for an arm with fewer than six joints: six are parsed, but only the
  // first dof are converted.
  for (int j = 0; j < joints && j < dof; ++j) {
    const int32_t *v = items[j].value.array;
    // Angles come in thousandths of a degree and lengths in micrometres: alpha 90000 becomes 90.0
    // degrees and d 240500 becomes 0.2405 m.
    out.alpha[j] = float(v[0]) / 1000.0f;
    out.a[j] = float(v[1]) / 1000000.0f;
    out.d[j] = float(v[2]) / 1000000.0f;
    out.offset[j] = float(v[3]) / 1000.0f;
  }
  {
    std::lock_guard lock(rec->field_mutex);
    rec->c.dh = out;
  }
  if (dh) *dh = out;
  return 0;
}

}  // extern "C"
