// Electronic fences, the virtual wall and the self-collision switch. The client only carries
// these settings; the controller enforces them. Every length goes as 0.001 m (metres x 1000
// in float, truncated toward zero) under the member name of its field.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "controller_rows.h"
#include "family_names.h"
#include "ka_controller.h"
#include "log.h"
#include "util.h"

namespace {

using Length = float ka_fence_config_t::*;
// Ties a wire name to the field it fills, so that one table serves both add_shape, which writes
// the members, and read_shape, which reads them back. A renamed or added length is changed in its
// table alone.
struct Member {
  const char* name;
  Length field;
};
// Members go into a request in table order. Nothing on this side checks that a maximum lies above
// its minimum.
constexpr Member kCube[] = {{"x_max_limit", &ka_fence_config_t::x_max_limit},
                            {"x_min_limit", &ka_fence_config_t::x_min_limit},
                            {"y_max_limit", &ka_fence_config_t::y_max_limit},
                            {"y_min_limit", &ka_fence_config_t::y_min_limit},
                            {"z_max_limit", &ka_fence_config_t::z_max_limit},
                            {"z_min_limit", &ka_fence_config_t::z_min_limit}};
// Nine lengths, in three x/y/z triples; read_shape wants all nine in a reply.
constexpr Member kPlane[] = {
    {"x1", &ka_fence_config_t::x1}, {"y1", &ka_fence_config_t::y1}, {"z1", &ka_fence_config_t::z1},
    {"x2", &ka_fence_config_t::x2}, {"y2", &ka_fence_config_t::y2}, {"z2", &ka_fence_config_t::z2},
    {"x3", &ka_fence_config_t::x3}, {"y3", &ka_fence_config_t::y3}, {"z3", &ka_fence_config_t::z3}};
constexpr Member kSphere[] = {{"radius", &ka_fence_config_t::radius},
                              {"x", &ka_fence_config_t::x},
                              {"y", &ka_fence_config_t::y},
                              {"z", &ka_fence_config_t::z}};

// The shape members of a form; empty for a form other than 1 to 3.
std::span<const Member> shape(int form) {
  // An unknown form yields an empty span, not an error: add_shape then adds nothing and returns
  // true, and read_shape returns 0 with the record unchanged. Callers that must refuse such a form
  // test it themselves. The spans point at static tables, so they stay valid after the return.
  switch (form) {
    case 1:
      return kCube;
    case 2:
      return kPlane;
    case 3:
      return kSphere;
    default:
      return {};
  }
}

// Adds the shape members of fence's form; false (logged) for a value that cannot be sent.
bool add_shape(const char* func, Request& req, const ka_fence_config_t& fence) {
  for (const Member& m : shape(fence.form)) {
    // The fraction of a millimetre is cut off, not rounded: 1.2345 m goes as 1234 and -1.2345 m as
    // -1234.
    const std::optional<int32_t> w = ka::wire_int_f(fence.*m.field, 1000.0f);
    if (!w) {
      // Members ahead of the refused one are already in req by now, so a caller must drop the
      // request on false, as send_fence does.
      ka_log_error("[%s] %s: not finite or out of range\n", func, m.name);
      return false;
    }
    req.add_int(m.name, *w);
  }
  return true;
}

// Reads the shape members of form from o into fence: -3 unless each is a number.
int read_shape(const cJSON* o, int form, ka_fence_config_t& fence) {
  for (const Member& m : shape(form)) {
    int32_t v = 0;
    // cJSON_IsNumber is false for a null item too, so an absent member and one of the wrong type
    // both end in -3.
    if (!cJSON_IsNumber(cJSON_GetObjectItem(o, m.name)) || ka::read_int(o, m.name, v) != 0)
      return -3;
    // Back to metres: 1500 becomes 1.5. Fields before a failing member have already been
    // overwritten, which is why the callers pass a working record and not the user's.
    fence.*m.field = float(v) / 1000.0f;
  }
  return 0;
}

// Common tail of the add, update, set and wall commands. named decides whether the fence's name
// goes along, and key is the reply member that holds the controller's result. The form is sent as
// given; the callers check it first.
int send_fence(const char* func, const CommandSpec& spec, ka_robot_handle_t* handle,
               const ka_fence_config_t& fence, bool named, const char* key) {
  Request req(spec.name);
  req.add_int("form", fence.form);
  if (named) {
    // The name field may be filled to its last byte with no terminator, so its length is bounded
    // by the field size and the std::string supplies the terminator.
    const std::string name(fence.form_name, ka::bounded_len(fence.form_name, KA_FENCE_NAME_SIZE));
    req.add_string("form_name", name.c_str());
  }
  // A length that cannot be sent ends the call with -1 before anything has gone to the controller.
  if (!add_shape(func, req, fence)) return -1;
  return set_row(func, handle, spec, req, key);
}

// The path of add and update, which send a fence together with its name; all three forms are
// accepted here.
int stored_fence(const char* func, const CommandSpec& spec, ka_robot_handle_t* handle,
                 const ka_fence_config_t& fence, const char* key) {
  // Form 0 or 4, for example, is refused with -4 without an exchange. Past this test shape()
  // cannot be empty, so a stored fence goes out with its lengths.
  if (fence.form < 1 || fence.form > 3) {
    ka_log_error(
        "Configuration error for the form of the newly added electronic fence! Wrong "
        "form: %d\n",
        fence.form);
    return -4;
  }
  return send_fence(func, spec, handle, fence, true, key);
}

// The reply's members (inside "arm_state" when it has one).
const cJSON* body(const ka::JsonPtr& root) {
  // The result points into the tree that root owns, so it must not be used once root is gone.
  // Callers test root for null before they come here.
  return ka::reply_container(root.get());
}

// The active fence or the wall: form, then the members of the forms the reader knows.
int read_config(const char* func, const CommandSpec& spec, ka_robot_handle_t* handle,
                int other_form, ka_fence_config_t* out) {
  // other_form is the second shape the caller's kind of zone knows, besides the cube: 2 for the
  // fence, 3 for the wall.
  std::string reply;
  const int rc = ka::exchange(func, handle, spec, Request(spec.name), reply);
  if (rc != 0) return rc;
  ka::JsonPtr root = ka::parse_json(reply);
  // Starting from the caller's record keeps the values of fields the reply does not carry, such as
  // form_name or the lengths of the other shapes.
  ka_fence_config_t f = out ? *out : ka_fence_config_t{};
  // Without a readable form the reply is tried as a bare result under "given_state": a result of 1
  // is passed on as 1, and anything else becomes -3.
  if (!root || ka::read_int(body(root), "form", f.form) != 0)
    return parse_ka_set_command(func, reply.c_str(), "given_state") == 1 ? 1 : -3;
  // Only a form the reader knows has its lengths read. With form 0, for instance, the call
  // succeeds and just the form field changes.
  if ((f.form == 1 || f.form == other_form) && read_shape(body(root), f.form, f) != 0) return -3;
  // Written last, so a failed call leaves the caller's record alone. With a null out the reply is
  // still checked in full.
  if (out) *out = f;
  return 0;
}

// The switch travels as "set_enable" here but comes back as "enable_state" in get_enable, so the
// two names must not be merged. Side and region are sent without a range check.
int set_enable(const char* func, const CommandSpec& spec, ka_robot_handle_t* handle,
               const ka_fence_enable_t& e) {
  return set_row(func, handle, spec,
                 Request(spec.name)
                     .add_bool("set_enable", e.enable_state)
                     .add_int("in_out_side", e.in_out_side)
                     .add_int("effective_region", e.effective_region),
                 "set_state");
}

// Unlike read_config, this needs all of its members: one missing value gives -3 and out is not
// touched.
int get_enable(const char* func, const CommandSpec& spec, ka_robot_handle_t* handle,
               ka_fence_enable_t* out) {
  std::string reply;
  const int rc = ka::exchange(func, handle, spec, Request(spec.name), reply);
  if (rc != 0) return rc;
  ka::JsonPtr root = ka::parse_json(reply);
  // Can start from zero instead of the caller's record, because all three fields are read before
  // anything is copied out.
  ka_fence_enable_t e{};
  if (!root || ka::read_bool(body(root), "enable_state", e.enable_state) != 0 ||
      ka::read_int(body(root), "in_out_side", e.in_out_side) != 0 ||
      ka::read_int(body(root), "effective_region", e.effective_region) != 0)
    return -3;
  if (out) *out = e;
  return 0;
}

// In each of these specs the first string is the command sent and the second the name of the reply
// to wait for; for this family the two are equal.
const CommandSpec kAdd{"add_electronic_fence_config", "add_electronic_fence_config"};
const CommandSpec kUpdate{"update_electronic_fence_config", "update_electronic_fence_config"};
const CommandSpec kSetFence{"set_electronic_fence_config", "set_electronic_fence_config"};
const CommandSpec kSetWall{"set_virtual_wall_config", "set_virtual_wall_config"};
const CommandSpec kDelete{"delete_electronic_fence_config", "delete_electronic_fence_config"};
const CommandSpec kNames{"get_electronic_fence_list_names", "get_electronic_fence_list_names"};
const CommandSpec kGiven{"given_electronic_fence_config", "given_electronic_fence_config"};
const CommandSpec kInfos{"get_electronic_fence_list_infos", "get_electronic_fence_list_infos"};
const CommandSpec kGetFence{"get_electronic_fence_config", "get_electronic_fence_config"};
const CommandSpec kGetWall{"get_virtual_wall_config", "get_virtual_wall_config"};
const CommandSpec kFenceEnable{"set_electronic_fence_enable", "set_electronic_fence_enable"};
const CommandSpec kWallEnable{"set_virtual_wall_enable", "set_virtual_wall_enable"};
const CommandSpec kGetFenceEnable{"get_electronic_fence_enable", "get_electronic_fence_enable"};
const CommandSpec kGetWallEnable{"get_virtual_wall_enable", "get_virtual_wall_enable"};
const CommandSpec kSelfCollision{"set_self_collision_enable", "set_self_collision_enable"};
const CommandSpec kGetSelfCollision{"get_self_collision_enable", "get_self_collision_enable"};

}  // namespace

extern "C" {

// A form outside 1 to 3 gives -4, a length that cannot be sent -1; otherwise the result is the one
// under "add_config".
KA_API int ka_add_electronic_fence_config(ka_robot_handle_t* handle, ka_fence_config_t fence) {
  return stored_fence("ka_add_electronic_fence_config", kAdd, handle, fence, "add_config");
}
// Takes the same path as the add; only the command and the result member differ.
KA_API int ka_update_electronic_fence_config(ka_robot_handle_t* handle, ka_fence_config_t fence) {
  return stored_fence("ka_update_electronic_fence_config", kUpdate, handle, fence, "update_config");
}
KA_API int ka_set_electronic_fence_config(ka_robot_handle_t* handle, ka_fence_config_t fence) {
  // A sphere is refused for the active fence. Other values pass: form 0 goes out as "form" alone,
  // since it has no shape members.
  if (fence.form == 3) {
    ka_log_error("electronic fence form check err!!");
    return -4;
  }
  return send_fence("ka_set_electronic_fence_config", kSetFence, handle, fence, false,
                    "set_config");
}
KA_API int ka_set_virtual_wall_config(ka_robot_handle_t* handle, ka_fence_config_t wall) {
  // The wall takes a cube or a sphere, not a plane. A wrong form returns -1 here, where the fence
  // commands return -4.
  if (wall.form != 1 && wall.form != 3) {
    ka_log_error("virtual wall form check err!\n");
    return -1;
  }
  return send_fence("ka_set_virtual_wall_config", kSetWall, handle, wall, false, "set_config");
}
KA_API int ka_delete_electronic_fence_config(ka_robot_handle_t* handle, const char* name) {
  return set_row("ka_delete_electronic_fence_config", handle, kDelete,
                 Request(kDelete.name).add_string("form_name", name), "delete_config");
}

// No capacity is passed in, so names must have room for KA_FENCES_MAX rows of KA_FENCE_NAME_SIZE
// bytes; len is an output only.
KA_API int ka_get_electronic_fence_list_names(ka_robot_handle_t* handle,
                                              char names[][KA_FENCE_NAME_SIZE], int* len) {
  static const char* const func = "ka_get_electronic_fence_list_names";
  std::string reply;
  const int rc = ka::exchange(func, handle, kNames, Request(kNames.name), reply);
  if (rc != 0) return rc;
  ka::JsonPtr root = ka::parse_json(reply);
  const cJSON* a = root ? cJSON_GetObjectItem(body(root), "name_list") : nullptr;
  // Zeroed so that each name ends in a terminator: at most KA_FENCE_NAME_SIZE - 1 characters are
  // copied into a row.
  char got[KA_FENCES_MAX][KA_FENCE_NAME_SIZE] = {};
  // Names beyond KA_FENCES_MAX are dropped without an error.
  const int n = cJSON_IsArray(a) ? std::min(cJSON_GetArraySize(a), KA_FENCES_MAX) : 0;
  // An empty list is a success with a length of 0, while a reply without the array, or with an
  // entry that is not a string, fails as a whole.
  bool ok = cJSON_IsArray(a);
  for (int i = 0; i < n && ok; ++i) {
    const cJSON* e = cJSON_GetArrayItem(a, i);
    ok = cJSON_IsString(e) && e->valuestring;
    if (ok) ka::copy_text(got[i], KA_FENCE_NAME_SIZE - 1, e->valuestring);
  }
  if (!ok) {
    ka_log_error("Get fence list names parse err\n");
    return -3;
  }
  // Copies only the n rows received; later rows of the caller's array keep what they held.
  if (names) std::memcpy(names, got, sizeof(got[0]) * size_t(n));
  if (len) *len = n;
  return 0;
}

KA_API int ka_get_given_electronic_fence_config(ka_robot_handle_t* handle, const char* name,
                                                ka_fence_config_t* fence) {
  static const char* const func = "ka_get_given_electronic_fence_config";
  std::string reply;
  const int rc =
      ka::exchange(func, handle, kGiven, Request(kGiven.name).add_string("form_name", name), reply);
  if (rc != 0) return rc;
  // Tested before the record is parsed, so that an unknown name is told apart (1) from a reply
  // that cannot be read (-3). Any other result goes on to the members.
  if (parse_ka_set_command(func, reply.c_str(), "given_state") == 1) {
    ka_log_error("The given electronic fence name does not exist!\n");
    return 1;
  }
  ka::JsonPtr root = ka::parse_json(reply);
  ka_fence_config_t f = fence ? *fence : ka_fence_config_t{};
  // Name, form and the form's lengths must all be readable, and they go into the working copy f,
  // so the caller's record changes only on success.
  if (!root || ka::read_int(body(root), "form", f.form) != 0 ||
      ka::read_string(body(root), "form_name", f.form_name, KA_FENCE_NAME_SIZE - 1) != 0 ||
      read_shape(body(root), f.form, f) != 0)
    return -3;
  if (fence) *fence = f;
  return 0;
}

// list is read as well as written, and it needs room for KA_FENCES_MAX records, as no capacity is
// passed in.
KA_API int ka_get_electronic_fence_list_infos(ka_robot_handle_t* handle, ka_fence_config_t* list,
                                              int* len) {
  static const char* const func = "ka_get_electronic_fence_list_infos";
  std::string reply;
  const int rc = ka::exchange(func, handle, kInfos, Request(kInfos.name), reply);
  if (rc != 0) return rc;
  ka::JsonPtr root = ka::parse_json(reply);
  const cJSON* a = root ? cJSON_GetObjectItem(body(root), "info_list") : nullptr;
  if (!cJSON_IsArray(a)) return -3;
  const int n = std::min(cJSON_GetArraySize(a), KA_FENCES_MAX);
  // At least one record is allocated, so an empty list needs no special case. make_unique zeroes
  // the records, which gives a null list defined starting values.
  auto got = std::make_unique<ka_fence_config_t[]>(size_t(std::max(n, 1)));
  for (int i = 0; i < n; ++i) {
    const cJSON* e = cJSON_GetArrayItem(a, i);
    ka_fence_config_t& f = got[size_t(i)];
    // Lengths that do not belong to an entry's form keep the values the caller had in that slot.
    if (list) f = list[i];
    // One bad entry fails the whole call with -3, and neither list nor len has been written by
    // then.
    if (ka::read_string(e, "form_name", f.form_name, KA_FENCE_NAME_SIZE - 1) != 0 ||
        !cJSON_IsNumber(cJSON_GetObjectItem(e, "form")) || ka::read_int(e, "form", f.form) != 0 ||
        read_shape(e, f.form, f) != 0)
      return -3;
  }
  if (list) std::copy(got.get(), got.get() + n, list);
  if (len) *len = n;
  return 0;
}

// Reads the lengths of a cube or a plane, the shapes the set command lets through.
KA_API int ka_get_electronic_fence_config(ka_robot_handle_t* handle, ka_fence_config_t* fence) {
  return read_config("ka_get_electronic_fence_config", kGetFence, handle, 2, fence);
}
// Reads the lengths of a cube or a sphere, matching the check in the wall's set command.
KA_API int ka_get_virtual_wall_config(ka_robot_handle_t* handle, ka_fence_config_t* wall) {
  return read_config("ka_get_virtual_wall_config", kGetWall, handle, 3, wall);
}

// The four enable calls share one record type and differ only in command name: the fence and the
// wall each have a switch of their own.
KA_API int ka_set_electronic_fence_enable(ka_robot_handle_t* handle, ka_fence_enable_t enable) {
  return set_enable("ka_set_electronic_fence_enable", kFenceEnable, handle, enable);
}
KA_API int ka_set_virtual_wall_enable(ka_robot_handle_t* handle, ka_fence_enable_t enable) {
  return set_enable("ka_set_virtual_wall_enable", kWallEnable, handle, enable);
}
KA_API int ka_get_electronic_fence_enable(ka_robot_handle_t* handle, ka_fence_enable_t* enable) {
  return get_enable("ka_get_electronic_fence_enable", kGetFenceEnable, handle, enable);
}
KA_API int ka_get_virtual_wall_enable(ka_robot_handle_t* handle, ka_fence_enable_t* enable) {
  return get_enable("ka_get_virtual_wall_enable", kGetWallEnable, handle, enable);
}
// A plain on/off switch, with no side or region, so it does not go through set_enable.
KA_API int ka_set_self_collision_enable(ka_robot_handle_t* handle, bool enable) {
  return set_row("ka_set_self_collision_enable", handle, kSelfCollision,
                 Request(kSelfCollision.name).add_bool("set_enable", enable), "set_state");
}
KA_API int ka_get_self_collision_enable(ka_robot_handle_t* handle, bool* enable) {
  static const char* const func = "ka_get_self_collision_enable";
  std::string reply;
  const int rc =
      ka::exchange(func, handle, kGetSelfCollision, Request(kGetSelfCollision.name), reply);
  if (rc != 0) return rc;
  ka::JsonPtr root = ka::parse_json(reply);
  bool v = false;
  // A missing or unreadable "enable_state" gives -3 and leaves *enable as it was, so the default
  // of v cannot be mistaken for an answer.
  if (!root || ka::read_bool(body(root), "enable_state", v) != 0) return -3;
  if (enable) *enable = v;
  return 0;
}

}  // extern "C"
