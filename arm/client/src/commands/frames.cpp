// Tool and work frames: the current-frame queries a new handle synchronises with, their reply
// parsers, and the two exported matrices they publish.
#include <cstring>
#include <mutex>
#include <string>

#include "exchange.h"
#include "log.h"
#include "util.h"

extern "C" {
KA_API matrix4_t Tool_Matrix = {};
KA_API matrix4_t Frame_Matrix = {};
}

namespace {

using ka::CommandSpec;

// Writers of the two exported matrices serialise here; callers read them as they are.
std::mutex g_matrix_mutex;

void publish_matrix(matrix4_t& target, const pose_t& pose) {
  const matrix4_t m = pose_euler_to_transformation_matrix(pose);
  std::lock_guard lock(g_matrix_mutex);
  target = m;
}

// Reads the first n numbers of an array member into out; false unless the member is an
// array of at least n numbers.
bool read_prefix(const cJSON* obj, const char* key, int n, int32_t* out) {
  const cJSON* arr = cJSON_GetObjectItem(obj, key);
  if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) < n) return false;
  for (int i = 0; i < n; ++i)
    if (!ka::array_int(arr, i, out[i])) return false;
  return true;
}

// Position and Euler angles of a frame pose [x, y, z (um), ex, ey, ez (mrad)].
void pose_from_wire(const int32_t (&v)[6], pose_t& pose) {
  for (int i = 0; i < 3; ++i) pose.position[i] = float(v[i]) / 1000000.0f;
  for (int i = 0; i < 3; ++i) pose.euler[i] = float(v[3 + i]) / 1000.0f;
}

enum class FrameKind { Tool, Work };

int parse_current_frame(FrameKind kind, const char* reply, ka_frame_t* frame) {
  const bool tool = kind == FrameKind::Tool;
  const char* tag =
      tool ? "[get_current_tool_frame] Tool frame" : "[get_current_work_frame] Work frame";
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error(tool ? "[get_current_tool_frame] Current tool frame parse err\n"
                      : "[get_current_work_frame] Current Work frame parse err\n");
    return -1;
  }
  ka_frame_t out{};
  if (frame) out = *frame;
  const cJSON* r = root.get();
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
               double(out.pose.position[1]), double(out.pose.position[2]),
               double(out.pose.euler[0]), double(out.pose.euler[1]), double(out.pose.euler[2]));
  if (tool) {
    int32_t payload = 0;
    if (ka::read_int(r, "payload", payload) != 0 || payload < 0) {
      ka_log_error("%s payload parse err\n", tag);
      return -1;
    }
    out.payload = float(payload) / 1000.0f;
    ka_log_debug("%s payloda: %.3f\n", tag, double(out.payload));
    // Only the mass must be non-negative; a centre of mass may lie on either side of the
    // flange axes, and a valid tool must not make handle creation fail.
    int32_t com[3];
    const cJSON* pos = cJSON_GetObjectItem(r, "position");
    if (!cJSON_IsArray(pos) || cJSON_GetArraySize(pos) != 3 ||
        !read_prefix(r, "position", 3, com)) {
      ka_log_error("%s position parse err\n", tag);
      return -1;
    }
    out.x = float(com[0]) / 1000000.0f;
    out.y = float(com[1]) / 1000000.0f;
    out.z = float(com[2]) / 1000000.0f;
    ka_log_debug("%s position: (%.3f, %.3f, %.3f)\n", tag, double(out.x), double(out.y),
                 double(out.z));
  }
  if (frame) *frame = out;
  return 0;
}

int get_current_frame(FrameKind kind, ka_robot_handle_t* handle, ka_frame_t* frame) {
  const bool tool = kind == FrameKind::Tool;
  static const CommandSpec tool_spec{"get_current_tool_frame", "current_tool_frame"};
  static const CommandSpec work_spec{"get_current_work_frame", "current_work_frame"};
  const CommandSpec& spec = tool ? tool_spec : work_spec;
  const char* func = tool ? "ka_get_current_tool_frame" : "ka_get_current_work_frame";
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(func, handle, spec, ka::Request(spec.name), reply, &rec);
  if (rc != 0) return rc;
  ka_frame_t got{};
  if (frame) got = *frame;
  if ((rc = parse_current_frame(kind, reply.c_str(), &got)) != 0) return rc;
  if (!ka::still_tabled(*rec)) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return -1;
  }
  publish_matrix(tool ? Tool_Matrix : Frame_Matrix, got.pose);
  {
    std::lock_guard lock(rec->field_mutex);
    (tool ? rec->c.tool_frame : rec->c.work_frame) = got;
  }
  if (frame) *frame = got;
  return 0;
}
}  // namespace

extern "C" {

KA_API int parse_ka_get_current_tool_frame(const char* reply, ka_frame_t* frame) {
  return parse_current_frame(FrameKind::Tool, reply, frame);
}
KA_API int parse_ka_get_current_work_frame(const char* reply, ka_frame_t* frame) {
  return parse_current_frame(FrameKind::Work, reply, frame);
}
KA_API int ka_get_current_tool_frame(ka_robot_handle_t* handle, ka_frame_t* frame) {
  return get_current_frame(FrameKind::Tool, handle, frame);
}
KA_API int ka_get_current_work_frame(ka_robot_handle_t* handle, ka_frame_t* frame) {
  return get_current_frame(FrameKind::Work, handle, frame);
}
}  // extern "C"
