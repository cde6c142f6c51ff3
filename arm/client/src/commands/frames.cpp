// Tool and work frames: the current-frame queries a new handle synchronises with, their reply
// parsers, and the two exported matrices they publish; the frame setters, the stored-frame and
// name-list readers and the tool envelope. Single exchanges are rows; the change and delete
// re-reads, the given-frame fallbacks and the envelope request are written out around them.
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_table.h"
#include "exchange.h"
#include "family_names.h"
#include "log.h"
#include "util.h"

extern "C" {
// Zero until a current tool frame query first succeeds. One matrix serves the whole process, not
// one per handle, so with several arms it holds the tool pose of whichever was queried last.
KA_API matrix4_t Tool_Matrix = {};
// The work frame counterpart, written by the same path and likewise shared by all handles.
KA_API matrix4_t Frame_Matrix = {};
}

namespace {

// Writers of the two exported matrices serialise here; callers read them as they are.
std::mutex g_matrix_mutex;

// Converts before taking the lock, so the mutex covers only the copy into the exported matrix.
void publish_matrix(matrix4_t& target, const pose_t& pose) {
  const matrix4_t m = pose_euler_to_transformation_matrix(pose);
  std::lock_guard lock(g_matrix_mutex);
  target = m;
}

// Reads the first n numbers of an array member into out; false unless the member is an
// array of at least n numbers.
bool read_prefix(const cJSON* obj, const char* key, int n, int32_t* out) {
  // A missing key gives a null item, which cJSON_IsArray rejects, so absent and wrongly typed
  // members fail alike. Elements beyond n are ignored.
  const cJSON* arr = cJSON_GetObjectItem(obj, key);
  if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) < n) return false;
  // A bad element stops the loop after the earlier ones are already in out, so callers must
  // discard out on false. out needs room for n values.
  for (int i = 0; i < n; ++i)
    if (!ka::array_int(arr, i, out[i])) return false;
  return true;
}

// Position and Euler angles of a frame pose [x, y, z (um), ex, ey, ez (mrad)].
void pose_from_wire(const int32_t (&v)[6], pose_t& pose) {
  // Micrometres become metres and milliradians become radians: 250000 gives 0.25 and 1500 gives
  // 1.5. No other member of pose is touched.
  for (int i = 0; i < 3; ++i) pose.position[i] = float(v[i]) / 1000000.0f;
  for (int i = 0; i < 3; ++i) pose.euler[i] = float(v[3 + i]) / 1000.0f;
}

// Selects the JSON keys, command names, exported matrix and record slot, so both kinds can share
// one code path.
enum class FrameKind { Tool, Work };

// Checks and decodes a current-frame reply, returning 0 or -1. frame may be null, in which case
// the reply is only validated; on failure *frame keeps its old content.
int parse_current_frame(FrameKind kind, const char* reply, ka_frame_t* frame) {
  const bool tool = kind == FrameKind::Tool;
  const char* tag =
      tool ? "[get_current_tool_frame] Tool frame" : "[get_current_work_frame] Work frame";
  // A null reply takes the same error path as text that is not JSON.
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error(tool ? "[get_current_tool_frame] Current tool frame parse err\n"
                      : "[get_current_work_frame] Current Work frame parse err\n");
    return -1;
  }
  // Work happens on a copy seeded from the caller's frame. Members the reply does not supply, such
  // as the payload and centre of mass of a work frame, therefore keep the caller's values.
  ka_frame_t out{};
  if (frame) out = *frame;
  const cJSON* r = root.get();
  // The two kinds differ in both the key and the length limit: 10 for a tool name, 11 for a work
  // frame name.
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
    // Grams on the wire, kilograms in the record: 2500 becomes 2.5. Zero is accepted, a negative
    // mass fails the whole reply.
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
    // Stricter than the pose check above: read_prefix alone would accept a longer array, so the
    // size is compared with exactly 3 first.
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
  // The single write to the caller's frame, reached only when every required member has parsed.
  if (frame) *frame = out;
  return 0;
}

// Queries the controller, then updates three places from one parsed result: the exported matrix,
// the copy in the arm record and the caller's optional frame. Every failure returns before the
// first of these writes, so they are never left partly updated by a bad reply.
int get_current_frame(FrameKind kind, ka_robot_handle_t* handle, ka_frame_t* frame) {
  const bool tool = kind == FrameKind::Tool;
  static const CommandSpec tool_spec{"get_current_tool_frame", "current_tool_frame"};
  static const CommandSpec work_spec{"get_current_work_frame", "current_work_frame"};
  const CommandSpec& spec = tool ? tool_spec : work_spec;
  const char* func = tool ? "ka_get_current_tool_frame" : "ka_get_current_work_frame";
  std::string reply;
  ka::ArmPtr rec;
  // rec is filled by the exchange and names the record that the steps below check and update.
  int rc = ka::exchange(func, handle, spec, ka::Request(spec.name), reply, &rec);
  if (rc != 0) return rc;
  ka_frame_t got{};
  // Seeds the result with the caller's values, because the parser leaves members alone that the
  // reply does not carry.
  if (frame) got = *frame;
  if ((rc = parse_current_frame(kind, reply.c_str(), &got)) != 0) return rc;
  // The handle may have been dropped while the reply was awaited. Checking here, after the wait
  // and before the writes, keeps a stale reply out of the exported matrix.
  if (!ka::still_tabled(*rec)) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return -1;
  }
  // The matrix mutex is released before field_mutex is taken, so the two locks are never nested
  // here. Another thread can briefly see the new matrix beside the old frame in the record.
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

// Decoding only: neither the exported matrix nor any arm record changes, unlike the query of the
// same name without the prefix.
KA_API int parse_ka_get_current_tool_frame(const char* reply, ka_frame_t* frame) {
  return parse_current_frame(FrameKind::Tool, reply, frame);
}
KA_API int parse_ka_get_current_work_frame(const char* reply, ka_frame_t* frame) {
  return parse_current_frame(FrameKind::Work, reply, frame);
}
// A null frame is allowed and still refreshes the arm record and Tool_Matrix.
KA_API int ka_get_current_tool_frame(ka_robot_handle_t* handle, ka_frame_t* frame) {
  return get_current_frame(FrameKind::Tool, handle, frame);
}
// A null frame is allowed here too; the record's work frame and Frame_Matrix are refreshed
// regardless.
KA_API int ka_get_current_work_frame(ka_robot_handle_t* handle, ka_frame_t* frame) {
  return get_current_frame(FrameKind::Work, handle, frame);
}
}  // extern "C"

// ---- frame setters, stored frames, name lists and the tool envelope

namespace {

// Used as the read limit when a stored frame's reply is parsed, for either kind.
constexpr int kToolNameKeep = 10;  // characters a tool frame name keeps

// Set rows: the reply named like the command (except where noted), one boolean member.
const Row kSetAutoTool{.func = "ka_set_auto_tool_frame",
                       .spec = {"set_auto_tool_frame", "set_auto_tool_frame"},
                       .ask = Ask::Int,
                       .ask_key = "point_num",
                       .give = Give::Result,
                       .give_key = "auto_tool_frame"};
// Answered as the teaching command it ends.
const Row kGenerateAutoTool{.func = "ka_generate_auto_tool_frame",
                            .spec = {"generate_auto_tool_frame", "set_auto_tool_frame"},
                            .ask = Ask::Built,
                            .ask_key = "tool_name",
                            .give = Give::Result,
                            .give_key = "auto_tool_frame"};
// ask_key2 is what makes frame_args append the pose. The generate row above leaves it unset, so
// that request carries name, payload and centre of mass only.
const Row kSetManualTool{.func = "ka_set_manual_tool_frame",
                         .spec = {"set_manual_tool_frame", "set_manual_tool_frame"},
                         .ask = Ask::Built,
                         .ask_key = "tool_name",
                         .give = Give::Result,
                         .give_key = "manual_tool_frame",
                         .ask_key2 = "tool_pose"};
// Answers under "update_state", a key shared with the work frame update; the reply name tells the
// two apart.
const Row kUpdateTool{.func = "ka_update_tool_frame",
                      .spec = {"update_tool_frame", "update_tool_frame"},
                      .ask = Ask::Built,
                      .ask_key = "tool_name",
                      .give = Give::Result,
                      .give_key = "update_state",
                      .ask_key2 = "tool_pose"};
// The wire name carries a "set_" prefix that the exported function's name lacks, as in the other
// change and delete rows.
const Row kChangeTool{.func = "ka_change_tool_frame",
                      .spec = {"set_change_tool_frame", "set_change_tool_frame"},
                      .ask = Ask::Text,
                      .ask_key = "tool_name",
                      .give = Give::Result,
                      .give_key = "change_tool_frame"};
const Row kDeleteTool{.func = "ka_delete_tool_frame",
                      .spec = {"set_delete_tool_frame", "set_delete_tool_frame"},
                      .ask = Ask::Text,
                      .ask_key = "tool_name",
                      .give = Give::Result,
                      .give_key = "delete_tool_frame"};
// ask_key2 names an integer here, not a pose, so this row must be filled by the lambda in
// ka_set_auto_work_frame and not by frame_args.
const Row kSetAutoWork{.func = "ka_set_auto_work_frame",
                       .spec = {"set_auto_work_frame", "set_auto_work_frame"},
                       .ask = Ask::Built,
                       .ask_key = "frame_name",
                       .give = Give::Result,
                       .give_key = "auto_work_frame",
                       .ask_key2 = "point_num"};
// Work frames use "frame_name" and "frame_pose" where tool frames use "tool_name" and "tool_pose".
const Row kSetManualWork{.func = "ka_set_manual_work_frame",
                         .spec = {"set_manual_work_frame", "set_manual_work_frame"},
                         .ask = Ask::Built,
                         .ask_key = "frame_name",
                         .give = Give::Result,
                         .give_key = "manual_work_frame",
                         .ask_key2 = "frame_pose"};
const Row kUpdateWork{.func = "ka_update_work_frame",
                      .spec = {"update_work_frame", "update_work_frame"},
                      .ask = Ask::Built,
                      .ask_key = "frame_name",
                      .give = Give::Result,
                      .give_key = "update_state",
                      .ask_key2 = "frame_pose"};
const Row kChangeWork{.func = "ka_change_work_frame",
                      .spec = {"set_change_work_frame", "set_change_work_frame"},
                      .ask = Ask::Text,
                      .ask_key = "frame_name",
                      .give = Give::Result,
                      .give_key = "change_work_frame"};
const Row kDeleteWork{.func = "ka_delete_work_frame",
                      .spec = {"set_delete_work_frame", "set_delete_work_frame"},
                      .ask = Ask::Text,
                      .ask_key = "frame_name",
                      .give = Give::Result,
                      .give_key = "delete_work_frame"};

// The caller's frame name, which the record need not terminate.
std::string record_name(const ka_frame_t& f) {
  return std::string(f.name, ka::bounded_len(f.name, KA_FRAME_NAME_SIZE));
}

// Answered true, a change or deletion re-reads the current frame of its kind.
int then_reread(int rc, FrameKind kind, ka_robot_handle_t* handle) {
  // A refused or failed command returns its own code and skips the query. Once the command has
  // succeeded, the result is that of the re-read, so a non-zero code can also come from a change
  // that did take effect.
  if (rc != 0) return rc;
  // Zeroed, so members that a work frame reply does not carry reach the arm record as zero and not
  // as leftovers. The copy itself is dropped; the refresh of record and matrix is what counts.
  ka_frame_t scratch{};
  return get_current_frame(kind, handle, &scratch);
}

// A stored frame's reply: name, pose, and for a tool frame payload and centre of mass; every
// member required, the output written only when all parse.
int parse_given(FrameKind kind, const std::string& reply, ka_frame_t* frame, pose_t* pose) {
  // Tool callers pass frame and work callers pass pose; the other pointer is null. Any parse
  // failure gives -3.
  const bool tool = kind == FrameKind::Tool;
  ka::JsonPtr root = ka::parse_json(reply);
  if (!root) return -3;
  const cJSON* r = ka::reply_container(root.get());
  ka_frame_t f{};
  // Seeding from whichever output was given lets members that are not parsed survive the final
  // assignment.
  if (frame) f = *frame;
  if (pose) f.pose = *pose;
  char name[KA_FRAME_NAME_SIZE];
  int32_t p[6];
  // Read into a local buffer because the name is required for both kinds but stored only for a
  // tool: the work frame output is a bare pose with no place for it.
  if (ka::read_string(r, tool ? "tool_name" : "frame_name", name, kToolNameKeep) != 0 ||
      ka::read_int_array(r, "pose", p) != 0)
    return -3;
  pose_from_wire(p, f.pose);
  if (tool) {
    int32_t payload = 0;
    int32_t com[3];
    if (ka::read_int(r, "payload", payload) != 0 || ka::read_int_array(r, "position", com) != 0)
      return -3;
    std::memcpy(f.name, name, sizeof name);
    f.payload = float(payload) / 1000.0f;
    f.x = float(com[0]) / 1000000.0f;
    f.y = float(com[1]) / 1000000.0f;
    f.z = float(com[2]) / 1000000.0f;
  }
  if (frame) *frame = f;
  if (pose) *pose = f.pose;
  return 0;
}

// out is untyped on its way through the row, so this cast must match the ka_frame_t pointer that
// ka_get_given_tool_frame passes in.
int parse_given_tool(const Row&, ka::ArmRecord&, const std::string& reply, void* out, void*) {
  return parse_given(FrameKind::Tool, reply, static_cast<ka_frame_t*>(out), nullptr);
}
// The work query hands over a pose_t, not a whole frame; the cast and the null frame argument
// depend on that.
int parse_given_work(const Row&, ka::ArmRecord&, const std::string& reply, void* out, void*) {
  return parse_given(FrameKind::Work, reply, nullptr, static_cast<pose_t*>(out));
}
// out is the caller's name table and out2 its counter, in the order the two total-frame functions
// pass them.
int parse_names(const Row&, ka::ArmRecord&, const std::string& reply, void* out, void* out2) {
  return parse_ka_get_total_frame(reply.c_str(), static_cast<char(*)[KA_FRAME_NAME_SIZE]>(out),
                                  static_cast<int*>(out2));
}
// Passes the row's function name on so that parse errors are logged under the exported call.
int parse_envelope(const Row& row, ka::ArmRecord&, const std::string& reply, void* out, void*) {
  return Parser_Get_Tool_Envelope(row.func, reply.c_str(), static_cast<ka_envelope_list_t*>(out));
}

// The request name and the reply name differ. An answer sent back as "get_tool_frame" does not
// match this row, which is why given_frame waits for that name separately.
const Row kGivenTool{.func = "ka_get_given_tool_frame",
                     .spec = {"get_tool_frame", "given_tool_frame"},
                     .ask = Ask::Text,
                     .ask_key = "tool_name",
                     .give = Give::Parsed,
                     .parse = parse_given_tool};
const Row kGivenWork{.func = "ka_get_given_work_frame",
                     .spec = {"get_work_frame", "given_work_frame"},
                     .ask = Ask::Text,
                     .ask_key = "frame_name",
                     .give = Give::Parsed,
                     .parse = parse_given_work};
// Has no ask part, so the command goes out without arguments. Its parser is shared with the work
// frame list.
const Row kTotalTool{.func = "ka_get_total_tool_frame",
                     .spec = {"get_total_tool_frame", "total_tool_frame"},
                     .give = Give::Parsed,
                     .parse = parse_names};
const Row kTotalWork{.func = "ka_get_total_work_frame",
                     .spec = {"get_total_work_frame", "total_work_frame"},
                     .give = Give::Parsed,
                     .parse = parse_names};
const Row kGetEnvelope{.func = "ka_get_tool_envelope",
                       .spec = {"get_tool_envelope", "get_tool_envelope"},
                       .ask = Ask::Text,
                       .ask_key = "tool_name",
                       .give = Give::Parsed,
                       .parse = parse_envelope};

// The controller answers a name it does not store under the request's own name, with
// "get_state" false; that answer is awaited once the frame reply has not come in time. The
// flow holds the exchange lock of that answer's name and purges it before sending, so a late
// answer to an earlier query never answers this one.
int given_frame(FrameKind kind, ka_robot_handle_t* handle, const char* name, void* out) {
  const bool tool = kind == FrameKind::Tool;
  const Row& row = tool ? kGivenTool : kGivenWork;
  // The request's own name, under which the negative answer arrives; the row itself waits for the
  // "given_" name.
  const char* key = tool ? "get_tool_frame" : "get_work_frame";
  ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) return ka::cmd::run(row, handle, {.text = name}, out);  // logged there: -1
  std::lock_guard fallback_lock(rec->exchange_lock(key));
  // In single-thread mode the socket is pumped before the purge. In the opposite order, an old
  // answer still waiting in the socket could enter the queue after the purge and be taken for this
  // one.
  const bool single = ka::thread_mode() == KA_SINGLE_THREAD_MODE;
  if (single) ka::pump_socket(*rec, false);
  rec->fifo.purge(key);
  const int rc = ka::cmd::run(row, handle, {.text = name}, out);
  // Only a missing reply falls back: a failed send or a refused argument has nothing to wait
  // for, and a reply that came but does not parse is the answer.
  if (rc != -2) return rc;
  std::string reply;
  // This wait comes on top of the one that has already run out inside the row. Tool queries use
  // the default timeout, work queries the long one.
  const int wait = ka::await_reply(row.func, *rec, key,
                                   tool ? ka::timeout_default_ms() : ka::timeout_long_ms(), reply);
  // The condition groups as (tool || !single). With no second answer either, a work query in
  // single-thread mode returns 1, and the other three combinations return the wait's own code.
  if (wait != 0) return tool || !single ? wait : 1;
  ka::JsonPtr root = ka::parse_json(reply);
  bool state = false;
  if (root && ka::read_bool(root.get(), "get_state", state) == 0) {
    if (!state) ka_log_error("[%s] get_state: false\n", row.func);
    return state ? 0 : 1;
  }
  // Reached when the answer is not JSON or has no readable "get_state". A tool query in
  // single-thread mode reports 1, everything else -3.
  return tool && single ? 1 : -3;
}

// A frame pose on the wire: position x 1e6 (um), Euler angles x 1000 (mrad), single
// precision, truncated; false for a value that cannot be sent.
bool pose_wire(const pose_t& p, int32_t (&v)[6]) {
  // The inverse of pose_from_wire: indices 0 to 2 take the position and 3 to 5 the angles, so 0.25
  // m becomes 250000 and 1.5 rad becomes 1500. On false, v may be partly filled and must not be
  // used.
  for (int i = 0; i < 6; ++i) {
    const std::optional<int32_t> w =
        i < 3 ? ka::wire_int_f(p.position[i], 1000000.0f) : ka::wire_int_f(p.euler[i - 3], 1000.0f);
    if (!w) return false;
    v[i] = *w;
  }
  return true;
}

// The request of a frame setter row: ask_key: the name; for a tool frame "payload" (grams)
// and "position" (its centre of mass, um x 3); then, when the row names ask_key2, the pose
// [x, y, z um, ex, ey, ez mrad] of the tool frame or of pose.
ka::cmd::Args frame_args(const Row& row, const char* name, const ka_frame_t* tool,
                         const pose_t* pose = nullptr) {
  // The closure keeps a reference to row and the bare pointers name, tool and pose. It must run
  // while all of them are alive, so the setters build it inside the same expression that calls
  // run.
  return {.fill = [&row, name, tool, pose](ka::ArmRecord&, ka::Request& req) {
    // A name is required, plus at least one source of values: a tool frame or a separate pose.
    if (!name || (!tool && !pose)) return ka::cmd::refuse(row.func, "frame");
    req.add_string(row.ask_key, name);
    if (tool) {
      // All four values are converted before any is added, so one that cannot be sent refuses the
      // frame. A payload of 1.5 becomes 1500, a centre of mass coordinate of 0.125 becomes 125000.
      const std::optional<int32_t> payload = ka::wire_int_f(tool->payload, 1000.0f);
      const std::optional<int32_t> com[3] = {ka::wire_int_f(tool->x, 1000000.0f),
                                             ka::wire_int_f(tool->y, 1000000.0f),
                                             ka::wire_int_f(tool->z, 1000000.0f)};
      if (!payload || !com[0] || !com[1] || !com[2])
        return ka::cmd::refuse(row.func, "frame value");
      const int32_t c[3] = {*com[0], *com[1], *com[2]};
      req.add_int("payload", *payload).add_ints("position", c);
    }
    // Rows without a second key end here and send no pose.
    if (!row.ask_key2) return 0;
    int32_t p[6];
    // When a tool frame is given its own pose is used and the pose argument is ignored.
    if (!pose_wire(tool ? tool->pose : *pose, p)) return ka::cmd::refuse(row.func, "frame value");
    req.add_ints(row.ask_key2, p);
    return 0;
  }};
}

// Envelope lengths are scaled by 1000, not by the 1000000 of frame positions: 0.5 is sent as 500.
// A value that cannot be converted returns -1 and adds nothing to the object.
int put_json_int(cJSON* o, const char* key, float v) {
  const std::optional<int32_t> w = ka::wire_int_f(v, 1000.0f);
  if (!w) return -1;
  cJSON_AddNumberToObject(o, key, double(*w));
  return 0;
}

}  // namespace

extern "C" {

KA_API int ka_set_auto_tool_frame(ka_robot_handle_t* handle, int point_num) {
  return ka::cmd::run(kSetAutoTool, handle, {.value = point_num});
}
KA_API int ka_generate_auto_tool_frame(ka_robot_handle_t* handle, const char* name, float payload,
                                       float x, float y, float z) {
  // Only a carrier for payload and centre of mass. The name travels separately, and the zero pose
  // is never sent because the row has no ask_key2.
  ka_frame_t f{};
  f.payload = payload;
  f.x = x;
  f.y = y;
  f.z = z;
  return ka::cmd::run(kGenerateAutoTool, handle, frame_args(kGenerateAutoTool, name, &f));
}
KA_API int ka_set_manual_tool_frame(ka_robot_handle_t* handle, ka_frame_t frame) {
  // The temporary string from record_name lives until the end of this full expression, which
  // includes the run call. Storing the arguments in a variable first would leave the closure with
  // a dangling name pointer.
  const int rc = ka::cmd::run(kSetManualTool, handle,
                              frame_args(kSetManualTool, record_name(frame).c_str(), &frame));
  // 1 means the controller answered false, as opposed to the negative codes for a request or reply
  // that failed.
  if (rc == 1)
    ka_log_error(
        "[%s] Failed to create the tool frame system, please check if the name already "
        "exists\n",
        kSetManualTool.func);
  return rc;
}
KA_API int ka_update_tool_frame(ka_robot_handle_t* handle, ka_frame_t frame) {
  return ka::cmd::run(kUpdateTool, handle,
                      frame_args(kUpdateTool, record_name(frame).c_str(), &frame));
}
KA_API int ka_change_tool_frame(ka_robot_handle_t* handle, const char* name) {
  // The inner call finishes first, so the re-read sees the tool selected by this command and
  // brings Tool_Matrix and the record up to date.
  return then_reread(ka::cmd::run(kChangeTool, handle, {.text = name}), FrameKind::Tool, handle);
}
KA_API int ka_delete_tool_frame(ka_robot_handle_t* handle, const char* name) {
  return then_reread(ka::cmd::run(kDeleteTool, handle, {.text = name}), FrameKind::Tool, handle);
}
KA_API int ka_set_auto_work_frame(ka_robot_handle_t* handle, const char* name, int point_num) {
  // Fills the request itself because the second value is an integer. Capturing by reference is
  // sound since the closure is used within this call expression.
  return ka::cmd::run(
      kSetAutoWork, handle, {.fill = [&](ka::ArmRecord&, ka::Request& req) {
        if (!name) return ka::cmd::refuse(kSetAutoWork.func, "text");
        req.add_string(kSetAutoWork.ask_key, name).add_int(kSetAutoWork.ask_key2, point_num);
        return 0;
      }});
}
KA_API int ka_set_manual_work_frame(ka_robot_handle_t* handle, const char* name, pose_t pose) {
  // With a null tool, frame_args leaves out payload and position and takes the pose from this
  // by-value parameter, which outlives the run call.
  return ka::cmd::run(kSetManualWork, handle, frame_args(kSetManualWork, name, nullptr, &pose));
}
KA_API int ka_update_work_frame(ka_robot_handle_t* handle, const char* name, pose_t pose) {
  return ka::cmd::run(kUpdateWork, handle, frame_args(kUpdateWork, name, nullptr, &pose));
}
KA_API int ka_change_work_frame(ka_robot_handle_t* handle, const char* name) {
  return then_reread(ka::cmd::run(kChangeWork, handle, {.text = name}), FrameKind::Work, handle);
}
KA_API int ka_delete_work_frame(ka_robot_handle_t* handle, const char* name) {
  return then_reread(ka::cmd::run(kDeleteWork, handle, {.text = name}), FrameKind::Work, handle);
}

KA_API int ka_get_given_tool_frame(ka_robot_handle_t* handle, const char* name, ka_frame_t* frame) {
  return given_frame(FrameKind::Tool, handle, name, frame);
}
KA_API int ka_get_given_work_frame(ka_robot_handle_t* handle, const char* name, pose_t* pose) {
  return given_frame(FrameKind::Work, handle, name, pose);
}
// names must have room for KA_FRAME_NAMES_MAX entries, since the parser may fill that many
// whatever *count holds on entry.
KA_API int ka_get_total_tool_frame(ka_robot_handle_t* handle, char names[][KA_FRAME_NAME_SIZE],
                                   int* count) {
  return ka::cmd::run(kTotalTool, handle, {}, names, count);
}
KA_API int ka_get_total_work_frame(ka_robot_handle_t* handle, char names[][KA_FRAME_NAME_SIZE],
                                   int* count) {
  return ka::cmd::run(kTotalWork, handle, {}, names, count);
}
KA_API int ka_get_tool_envelope(ka_robot_handle_t* handle, const char* tool_name,
                                ka_envelope_list_t* envelope) {
  return ka::cmd::run(kGetEnvelope, handle, {.text = tool_name}, envelope);
}

// Collects the whole list before writing, so a bad entry returns -2 with names and *count
// untouched. Either output may be null.
KA_API int parse_ka_get_total_frame(const char* reply, char names[][KA_FRAME_NAME_SIZE],
                                    int* count) {
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error("Get total frame name parse err\n");
    return -2;
  }
  const cJSON* list = cJSON_GetObjectItem(root.get(), "frame_names");
  // One parser serves both lists: work frames arrive under "frame_names", tool frames under
  // "tool_names".
  if (!list) list = cJSON_GetObjectItem(root.get(), "tool_names");
  if (!cJSON_IsArray(list)) return -2;
  std::vector<std::string> got;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, list) {
    if (!cJSON_IsString(e) || !e->valuestring) {
      ka_log_error("Get total frame name parse err\n");
      return -2;
    }
    // The text "NULL" marks the end of the used entries: "a", "b", "NULL", "c" yields two names.
    // Entries after it are not examined, not even for their type.
    if (std::strcmp(e->valuestring, "NULL") == 0) break;
    // Tested after the end marker, so a full list followed by "NULL" ends without a warning; only
    // a further real name triggers it.
    if (got.size() == KA_FRAME_NAMES_MAX) {
      ka_log_warn("Get total frame name: more than %d names, the rest not stored\n",
                  KA_FRAME_NAMES_MAX);
      break;
    }
    got.emplace_back(e->valuestring);
  }
  // The limit of size minus one leaves room for the terminator. Rows past the last name received
  // keep their old content.
  for (size_t i = 0; names && i < got.size(); ++i)
    ka::copy_text(names[i], KA_FRAME_NAME_SIZE - 1, got[i]);
  // An empty list still returns 0 but leaves *count as it was, so a caller must preset it to 0 to
  // recognise that case.
  if (count && !got.empty()) *count = int(got.size());
  return 0;
}

// Returns 0 on success, 1 when the controller reports false and -3 for a malformed reply. The
// envelope is written only on 0, and may be null to just check the reply.
KA_API int Parser_Get_Tool_Envelope(const char* func, const char* reply,
                                    ka_envelope_list_t* envelope) {
  // func goes to a %s in the log calls below, where a null pointer would be undefined behaviour.
  if (!func) func = "";
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error("[%s] parser error!", func);
    return -3;
  }
  const cJSON* r = root.get();
  // Only an explicit false counts as refusal. A reply without "get_state" goes on to the member
  // checks.
  if (cJSON_IsFalse(cJSON_GetObjectItem(r, "get_state"))) {
    ka_log_error(
        "[%s] Get tool envelope return false! You can check if the tool frame "
        "exists.\n",
        func);
    return 1;
  }
  // Starts from the caller's envelope, so list slots beyond the received count keep their previous
  // content.
  ka_envelope_list_t env{};
  if (envelope) env = *envelope;
  const cJSON* list = cJSON_GetObjectItem(r, "list");
  if (ka::read_string(r, "tool_name", env.tool_name, KA_FRAME_NAME_SIZE - 1) != 0 ||
      !cJSON_IsArray(list)) {
    ka_log_error("[%s] parser error!", func);
    return -3;
  }
  // Capped before the loop because n bounds the index into the fixed list. The balls cut off are
  // not validated either.
  int n = cJSON_GetArraySize(list);
  if (n > KA_ENVELOPE_BALLS) {
    ka_log_warn("[%s] %d envelope balls, the first %d kept\n", func, n, KA_ENVELOPE_BALLS);
    n = KA_ENVELOPE_BALLS;
  }
  env.count = n;
  for (int i = 0; i < n; ++i) {
    const cJSON* b = cJSON_GetArrayItem(list, i);
    ka_envelope_t& ball = env.list[i];
    // keys and fields are paired by index, so their order must be changed together.
    static const char* const keys[4] = {"radius", "x", "y", "z"};
    float* const fields[4] = {&ball.radius, &ball.x, &ball.y, &ball.z};
    if (ka::read_string(b, "name", ball.name, KA_ENVELOPE_NAME_SIZE - 1) != 0) {
      ka_log_error("[%s] parser error!", func);
      return -3;
    }
    for (int k = 0; k < 4; ++k) {
      int32_t v = 0;
      // The type is checked before the read, so a missing or non-numeric member fails the reply.
      // Valid values are divided by 1000: 500 becomes 0.5.
      if (!cJSON_IsNumber(cJSON_GetObjectItem(b, keys[k])) || ka::read_int(b, keys[k], v) != 0) {
        ka_log_error("[%s] parser error!", func);
        return -3;
      }
      *fields[k] = float(v) / 1000.0f;
    }
  }
  if (envelope) *envelope = env;
  return 0;
}

// Sent in the formatted (multi-line) form the controller takes for this command.
KA_API int ka_set_tool_envelope(ka_robot_handle_t* handle, ka_envelope_list_t envelope) {
  static const char* const func = "ka_set_tool_envelope";
  static const ka::CommandSpec spec{"set_tool_envelope", "set_tool_envelope"};
  ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return -1;
  // The count comes from the caller and bounds the index into envelope.list below, so it is
  // checked before any ball is read. Zero is valid and sends an empty list.
  if (envelope.count < 0 || envelope.count > KA_ENVELOPE_BALLS) {
    ka_log_error("[%s] invalid ball count %d\n", func, int(envelope.count));
    return -1;
  }
  ka::Request req(spec.name);
  // Copied with a bounded length because the name may fill its array without a terminator.
  const std::string tool(envelope.tool_name,
                         ka::bounded_len(envelope.tool_name, KA_FRAME_NAME_SIZE));
  req.add_string("tool_name", tool.c_str());
  cJSON* list = cJSON_CreateArray();
  req.add_node("list", list);
  for (int i = 0; list && i < envelope.count; ++i) {
    const ka_envelope_t& b = envelope.list[i];
    cJSON* o = cJSON_CreateObject();
    if (!o) return -1;
    // Attached before it is filled, so the array already owns the object if a value below is
    // refused and the function returns early.
    cJSON_AddItemToArray(list, o);
    const std::string name(b.name, ka::bounded_len(b.name, KA_ENVELOPE_NAME_SIZE));
    cJSON_AddStringToObject(o, "name", name.c_str());
    // Evaluation stops at the first value that cannot be converted; the whole request is then
    // given up, not just this ball.
    if (put_json_int(o, "radius", b.radius) != 0 || put_json_int(o, "x", b.x) != 0 ||
        put_json_int(o, "y", b.y) != 0 || put_json_int(o, "z", b.z) != 0) {
      ka_log_error("[%s] invalid ball %d: not finite or out of range\n", func, i);
      return -1;
    }
  }
  // The same string is measured and sent, so the size checked is the size transmitted. One is
  // added for the terminator: a string of exactly the maximum size is refused, one byte less
  // passes.
  const std::string framed = req.frame(true);
  // The controller takes at most this many bytes, CR LF and terminator included: a longer
  // request is refused here rather than cut.
  if (framed.size() + 1 > KA_ENVELOPE_REQUEST_MAX) {
    ka_log_error("[%s] request of %zu bytes exceeds %d\n", func, framed.size() + 1,
                 KA_ENVELOPE_REQUEST_MAX);
    return -1;
  }
  std::string reply;
  // Uses the exchange for ready-made text because the request is already framed in its multi-line
  // form.
  const int rc = ka::exchange_framed(func, *rec, spec, framed, reply);
  if (rc != 0) return rc;
  // The reply's "set_state" decides the result; 1 stands for false and gets the extra hint in the
  // log.
  const int set = parse_ka_set_command(func, reply.c_str(), "set_state");
  if (set == 1)
    ka_log_error(
        "[%s] Set tool envelope return false! You can check if the tool frame "
        "exists.\n",
        func);
  return set;
}

}  // extern "C"
