// Installation pose and software versions: the pose query a new handle synchronises with, its
// setter as a row with the re-read, and the two version readers, whose replies mix numbers
// and texts and so are read here rather than by a row's shape.
#include <cstring>
#include <mutex>
#include <string>

#include "family_names.h"
#include "log.h"
#include "util.h"

namespace {

// Whole degrees on the wire: each angle truncated toward zero.
const Row kSetInstallPose{.func = "ka_set_install_pose",
                          .spec = {"set_install_pose", "set_install_pose", TimeoutClass::Long},
                          .ask = Ask::Joints,
                          .ask_key = "pose",
                          .give = Give::Result,
                          .give_key = "set_state",
                          .count = 3};

const CommandSpec kJointVersion{"get_joint_software_version", "joint_software_version"};
const CommandSpec kToolVersion{"get_tool_software_version", "tool_software_version"};

// The reply's member holder (itself, or the nested arm state) of a reply text; null when
// the text is not JSON.
const cJSON* members_of(const ka::JsonPtr& root) {
  return root ? ka::reply_container(root.get()) : nullptr;
}

}  // namespace

extern "C" {

KA_API int ka_get_install_pose(ka_robot_handle_t* handle, float* x, float* y, float* z) {
  static const char* const func = "ka_get_install_pose";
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
  const float v[3] = {float(item.value.array[0]), float(item.value.array[1]),
                      float(item.value.array[2])};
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

KA_API int ka_set_install_pose(ka_robot_handle_t* handle, float x, float y, float z) {
  const float pose[3] = {x, y, z};
  const int rc = ka::cmd::run(kSetInstallPose, handle, {.reals = pose});
  if (rc != 0) return rc;
  float sx = 0, sy = 0, sz = 0;  // the re-read refreshes the arm record
  return ka_get_install_pose(handle, &sx, &sy, &sz);
}

KA_API int ka_get_joint_software_version(ka_robot_handle_t* handle, int* version,
                                         char (*version_text)[KA_VERSION_TEXT]) {
  static const char* const func = "ka_get_joint_software_version";
  std::string reply;
  const int rc = ka::exchange(func, handle, kJointVersion, ka::Request(kJointVersion.name), reply);
  if (rc != 0) return rc;
  const ka::JsonPtr root = ka::parse_json(reply);
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(members_of(root), "version");
  if (!cJSON_IsArray(list)) {
    ka_log_error("[%s] reply without a version list\n", func);
    return code(Outcome::BadReply);
  }
  const int n = cJSON_GetArraySize(list);
  // Every element is a number inside int32 or a text; anything else fails the whole reply
  // before a slot or the dof is written.
  for (int i = 0; i < n; ++i) {
    int32_t v = 0;
    const cJSON* e = cJSON_GetArrayItem(list, i);
    if (!cJSON_IsString(e) && !ka::array_int(list, i, v)) {
      ka_log_error("[%s] version %d is neither a number nor a text\n", func, i);
      return code(Outcome::BadReply);
    }
  }
  if (n < 1) return code(Outcome::Done);
  if (n <= KA_VERSION_JOINTS && ka_set_robot_dof(handle, n) != 0) return code(Outcome::NotFound);
  // The caller's arrays hold KA_VERSION_JOINTS slots: elements beyond them are not stored.
  for (int i = 0; i < n && i < KA_VERSION_JOINTS; ++i) {
    const cJSON* e = cJSON_GetArrayItem(list, i);
    if (cJSON_IsString(e)) {
      if (version_text) ka::copy_text(version_text[i], KA_VERSION_TEXT - 1, e->valuestring);
    } else if (version) {
      int32_t v = 0;
      ka::array_int(list, i, v);
      version[i] = v;
    }
  }
  return code(Outcome::Done);
}

KA_API int ka_get_tool_software_version(ka_robot_handle_t* handle, int* version,
                                        char* version_text) {
  static const char* const func = "ka_get_tool_software_version";
  std::string reply;
  ka::ArmPtr rec;
  const int rc =
      ka::exchange(func, handle, kToolVersion, ka::Request(kToolVersion.name), reply, &rec);
  if (rc != 0) return rc;
  if (!ka::still_tabled(*rec)) return code(Outcome::NotFound);
  const int generation = rec->load(rec->c.generation);
  const ka::JsonPtr root = ka::parse_json(reply);
  const cJSON* members = members_of(root);
  if (generation == 3) {
    int32_t v = 0;
    if (ka::read_int(members, "version", v) != 0) return code(Outcome::BadReply);
    if (version) *version = v;
    return code(Outcome::Done);
  }
  char text[KA_TOOL_VERSION_TEXT];
  if (ka::read_string(members, "version", text, sizeof text - 1) != 0)
    return code(Outcome::BadReply);
  if (generation == 4 && version_text) std::memcpy(version_text, text, std::strlen(text) + 1);
  return code(Outcome::Done);
}

}  // extern "C"
