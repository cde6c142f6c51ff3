// Global waypoints stored on the controller: add and update (stamped with the local time),
// delete, read one, read a page. Joints go as 0.001 degree (computed in double), positions
// as 1 um and Euler angles as 0.001 rad (computed in float), all truncated toward zero.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "family_names.h"
#include "ka_controller.h"
#include "log.h"
#include "util.h"

namespace {

// The first string is the command name that goes out and the second the reply key the exchange
// waits for. They are equal in these five commands, so a renamed command needs both changed.
const CommandSpec kAdd{"add_global_waypoint", "add_global_waypoint"};
const CommandSpec kUpdate{"update_global_waypoint", "update_global_waypoint"};
const CommandSpec kDelete{"delete_global_waypoint", "delete_global_waypoint"};
const CommandSpec kGiven{"given_global_waypoint", "given_global_waypoint"};
const CommandSpec kList{"get_global_waypoints_list", "get_global_waypoints_list",
                        TimeoutClass::List};

// Makes a NUL-terminated copy of a fixed-size char array, reading at most cap bytes, so an array
// filled to its last byte is not read past its end.
std::string field(const char* s, size_t cap) {
  return std::string(s, ka::bounded_len(s, cap));
}

// Shared body of add and update: converts the point, refuses it before any traffic if a number
// does not fit, then sends it. An exchange failure is returned as it is; otherwise key names the
// boolean in the reply that gives 0 for true or 1 for false.
int write_point(const char* func, const CommandSpec& spec, const char* key,
                ka_robot_handle_t* handle, const ka_waypoint_t& p) {
  int dof = 0;
  ka::ArmPtr rec = ka::rows::arm_with_dof(func, handle, dof);
  if (!rec) return -1;
  // The joint array has room for 7 values, so a larger dof is cut to 7. A 6-axis arm sends 6
  // joints and p.joint[6] is ignored.
  const int joints = std::min(dof, 7);
  int32_t q[7];
  int32_t pose[6];
  bool ok = true;
  for (int i = 0; i < joints; ++i) {
    // Widening to double before the multiplication keeps the product from being rounded to float:
    // 12.5 degrees becomes 12500.
    const std::optional<int32_t> w = ka::wire_int(double(p.joint[i]) * 1000.0);
    ok = ok && w;
    // The 0 is a placeholder for a value that cannot be sent. It never reaches the controller,
    // because ok is then false and the function returns before building the request.
    q[i] = w.value_or(0);
  }
  for (int i = 0; i < 3; ++i) {
    const std::optional<int32_t> w = ka::wire_int_f(p.pose.position[i], 1000000.0f);
    const std::optional<int32_t> e = ka::wire_int_f(p.pose.euler[i], 1000.0f);
    ok = ok && w && e;
    // pose holds x, y, z in slots 0 to 2 and the Euler angles in 3 to 5. A position of 0.25 is
    // sent as 250000 and an angle of 1.5 as 1500.
    pose[i] = w.value_or(0);
    pose[3 + i] = e.value_or(0);
  }
  if (!ok) {
    ka_log_error("[%s] waypoint value not finite or out of range\n", func);
    return -1;
  }
  // The stamp comes from this machine's clock and p.time is not sent, so a caller cannot choose
  // the stored time. tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 prints
  // as 2024-01.
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  Request req(spec.name);
  // The temporary strings made by field() live until the end of this whole statement, so their
  // c_str() pointers stay valid through the chain. Splitting them off into pointer variables would
  // leave those dangling.
  req.add_string("point_name", field(p.point_name, sizeof p.point_name).c_str())
      .add_ints("joint", std::span<const int32_t>(q, size_t(joints)))
      .add_ints("pose", pose)
      .add_string("work_frame", field(p.work_frame, sizeof p.work_frame).c_str())
      .add_string("tool_frame", field(p.tool_frame, sizeof p.tool_frame).c_str())
      .add_string("time", stamp);
  std::string reply;
  const int rc = ka::exchange(func, *rec, spec, req, reply);
  return rc != 0 ? rc : parse_ka_set_command(func, reply.c_str(), key);
}

// Inverse of the scaling in write_point: 12500 gives 12.5 degrees and 250000 gives 0.25. Joints
// past the arm's dof are left untouched, so p keeps what it held there.
void fill_numbers(ka_waypoint_t& p, const int32_t* q, int joints, const int32_t* pose) {
  for (int i = 0; i < joints && i < 7; ++i) p.joint[i] = float(q[i]) / 1000.0f;
  for (int i = 0; i < 3; ++i) {
    p.pose.position[i] = float(pose[i]) / 1000000.0f;
    p.pose.euler[i] = float(pose[3 + i]) / 1000.0f;
  }
}

// One list element: -3 unless it carries every member in its shape.
int list_entry(const cJSON* e, int dof, ka_waypoint_t& p) {
  // The texts go straight into p while the numbers wait in local arrays, so a failure can leave p
  // partly filled. The list getter copes by passing entries of its own scratch list.
  int32_t q[KA_MAX_DOF];
  int32_t pose[6];
  if (ka::read_string(e, "point_name", p.point_name, 16) != 0 ||
      ka::read_string(e, "tool_frame", p.tool_frame, 11) != 0 ||
      ka::read_string(e, "work_frame", p.work_frame, 11) != 0 ||
      ka::read_string(e, "time", p.time, 49) != 0 ||
      ka::read_int_array(e, "joint", std::span<int32_t>(q, size_t(dof))) != 0 ||
      ka::read_int_array(e, "pose", pose) != 0)
    return -3;
  fill_numbers(p, q, dof, pose);
  return 0;
}

}  // namespace

extern "C" {

KA_API int ka_add_global_waypoint(ka_robot_handle_t* handle, ka_waypoint_t point) {
  return write_point("ka_add_global_waypoint", kAdd, "add_state", handle, point);
}
// The whole point is sent, as for add, so the caller must fill in the unchanged fields too.
KA_API int ka_update_global_waypoint(ka_robot_handle_t* handle, ka_waypoint_t point) {
  return write_point("ka_update_global_waypoint", kUpdate, "update_state", handle, point);
}
KA_API int ka_delete_global_waypoint(ka_robot_handle_t* handle, const char* name) {
  return ka::rows::set_row("ka_delete_global_waypoint", handle, kDelete,
                           Request(kDelete.name).add_string("point_name", name), "delete_state");
}

KA_API int ka_get_given_global_waypoint(ka_robot_handle_t* handle, const char* name,
                                        ka_waypoint_t* point) {
  static const char* const func = "ka_get_given_global_waypoint";
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(func, handle, kGiven, Request(kGiven.name).add_string("point_name", name),
                        reply, &rec);
  // This test must come before *rec is used: for an unknown handle the exchange returns -1 and
  // leaves rec empty.
  if (rc != 0) return rc;
  int dof = 0;
  if (ka::checked_dof(func, *rec, dof) != 0) return -1;
  // Item types are 0 for a string and 2 for an integer array, whose expected length goes in count.
  // The value reads below rely on this order of keys.
  ka_parse_item_t items[6] = {};
  const char* const keys[6] = {"point_name", "joint", "pose", "work_frame", "tool_frame", "time"};
  const int types[6] = {0, 2, 2, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    items[i].key = keys[i];
    items[i].type = types[i];
  }
  items[1].count = dof;
  items[2].count = 6;
  // The dof test comes first so that the parser is not asked for more joints than an item can
  // hold. When the point cannot be read, the reply may be a plain refusal: a false "given_state"
  // gives 1, and anything else gives -3.
  if (dof > KA_ITEM_ARRAY_MAX || common_json_parse(func, reply.c_str(), items, 6) != 0)
    return parse_ka_set_command(func, reply.c_str(), "given_state") == 1 ? 1 : -3;
  // Starting from the caller's point keeps the fields this reply does not set, such as joints past
  // the dof. The copy is written back on success, so a failed call leaves the caller's point
  // unchanged.
  ka_waypoint_t p = point ? *point : ka_waypoint_t{};
  ka::copy_text(p.point_name, 16, items[0].value.string);
  fill_numbers(p, items[1].value.array, dof, items[2].value.array);
  ka::copy_text(p.work_frame, 10, items[3].value.string);
  ka::copy_text(p.tool_frame, 10, items[4].value.string);
  ka::copy_text(p.time, 28, items[5].value.string);
  if (point) *point = p;
  return 0;
}

KA_API int ka_get_global_waypoints_list(ka_robot_handle_t* handle, int page_num, int page_size,
                                        const char* vague_search, ka_waypoint_list_t* list) {
  static const char* const func = "ka_get_global_waypoints_list";
  int dof = 0;
  ka::ArmPtr rec = ka::rows::arm_with_dof(func, handle, dof);
  if (!rec) return -1;
  ka::JsonPtr root;
  if (int rc =
          ka::rows::list_exchange(func, handle, kList, page_num, page_size, vague_search, root);
      rc != 0)
    return rc;
  // The work is done on a heap copy, which keeps a list of KA_WAYPOINT_LIST_MAX points off the
  // stack and lets an error halfway leave the caller's list as it was.
  auto l = std::make_unique<ka_waypoint_list_t>(list ? *list : ka_waypoint_list_t{});
  const cJSON* a = nullptr;
  // The page number, size and search text stay as the caller set them.
  if (int prc = ka::rows::list_page(
          func, root.get(), ka::rows::Page{nullptr, nullptr, nullptr, &l->total_size, &l->list_len},
          a);
      prc != 0)
    return prc;
  // Bounded by the reported length, the requested page size and the array's capacity. A length of
  // 5 with page_size 10 converts 5 entries; a negative page_size counts as 0 and converts none.
  const int n = std::min({l->list_len, std::max(page_size, 0), KA_WAYPOINT_LIST_MAX});
  for (int i = 0; i < n; ++i)
    if (list_entry(cJSON_GetArrayItem(a, i), dof, l->points[i]) != 0) return -3;
  if (list) *list = *l;
  return 0;
}

}  // extern "C"
