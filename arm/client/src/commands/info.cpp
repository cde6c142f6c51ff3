// Robot information: the software-information query, the model and force-sensor tables
// derived from the product version, and the synchronisation a new handle runs.
#include <cstring>
#include <string>

#include "exchange.h"
#include "log.h"
#include "util.h"

namespace {

struct ModelRow {
  const char* text;
  int model;
  int dof;
};
// First text found anywhere in the product version wins, so "QuellC" precedes "Quell".
constexpr ModelRow kModels[] = {
    {"Tarsa", KA_MODEL_TARSA, 6}, {"Velto", KA_MODEL_VELTO, 7}, {"QuellC", KA_MODEL_QUELLC, 6},
    {"Quell", KA_MODEL_QUELL, 6}, {"Nimbo", KA_MODEL_NIMBO, 6}, {"Nimbu", KA_MODEL_NIMBU, 6},
    {"Hollo", KA_MODEL_HOLLO, 7}, {"Nimbi", KA_MODEL_NIMBI, 6},
};
struct ForceRow {
  const char* suffix;
  int type;
};
// "-SXP" is tested before "-SX", which it contains.
constexpr ForceRow kForce[] = {
    {"-P", KA_FORCE_NONE}, {"-QT", KA_FORCE_ONE}, {"-SXP", KA_FORCE_SIXP}, {"-SX", KA_FORCE_SIX}};

constexpr const char* kInfo = "[ka_get_arm_software_info]";

// Copies member key of obj (a string) into dst keeping keep characters; logs the parse
// error line or the debug line of the field. 0 or the given failure code.
int take_text(const cJSON* obj, const char* key, char* dst, size_t keep, const char* what,
              int fail) {
  if (ka::read_string(obj, key, dst, keep) != 0) {
    ka_log_error("%s %s parse err\n", kInfo, what);
    return fail;
  }
  ka_log_debug("%s %s: %s\n", kInfo, what, dst);
  return 0;
}

}  // namespace

extern "C" {

KA_API int parse_ka_get_arm_software_info(const char* reply, ka_arm_software_info_t* info) {
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error("%s Arm software info parse err\n", kInfo);
    return -3;
  }
  // Filled in a copy: a reply that fails leaves the caller's record as it was.
  ka_arm_software_info_t out{};
  if (info) out = *info;
  const cJSON* r = root.get();
  int rc = take_text(r, "Product_version", out.product_version, 19, "Product version", -3);
  if (rc) return rc;
  if (const cJSON* cv = cJSON_GetObjectItem(r, "robot_controller_version")) {
    if (cJSON_IsString(cv)) ka::copy_text(out.controller_version, 9, cv->valuestring);
    if (cJSON_IsString(cv) && std::strcmp(cv->valuestring, "4.0") == 0) {
      const cJSON* p = cJSON_GetObjectItem(r, "program_info");
      if (!p) {
        ka_log_error("%s program info parse err\n", kInfo);
        return -3;
      }
      if ((rc = take_text(p, "version", out.program_version, 19, "program version", -1))) return rc;
      if ((rc = take_text(p, "build_time", out.program_build_time, 19, "program build time", -3)))
        return rc;
      if (const cJSON* c = cJSON_GetObjectItem(r, "communication_info")) {
        if ((rc = take_text(c, "version", out.communication_version, 19, "communication version",
                            -3)))
          return rc;
        if ((rc = take_text(c, "build_time", out.communication_build_time, 19,
                            "communication build time", -3)))
          return rc;
      }
    }
  }
  if (const cJSON* a = cJSON_GetObjectItem(r, "algorithm_info"))
    if ((rc = take_text(a, "version", out.algorithm_version, 19, "Algorithm version", -3)))
      return rc;
  if (const cJSON* c = cJSON_GetObjectItem(r, "ctrl_info")) {
    if ((rc = take_text(c, "version", out.ctrl_version, 19, "Ctrl version", -3))) return rc;
    if ((rc = take_text(c, "build_time", out.ctrl_build_time, 19, "Ctrl build Time", -3)))
      return rc;
  }
  if (const cJSON* d = cJSON_GetObjectItem(r, "dynamic_info"))
    if ((rc = take_text(d, "model_version", out.dynamic_model_version, 4, "Dynamic model version",
                        -3)))
      return rc;
  if (const cJSON* p = cJSON_GetObjectItem(r, "plan_info")) {
    if ((rc = take_text(p, "version", out.plan_version, 8, "Plan version", -3))) return rc;
    if ((rc = take_text(p, "build_time", out.plan_build_time, 18, "Plan build Time", -3)))
      return rc;
  }
  if (info) *info = out;
  return 0;
}

KA_API int ka_get_arm_software_info(ka_robot_handle_t* handle, ka_arm_software_info_t* info) {
  static const ka::CommandSpec spec{"get_arm_software_info", "arm_software_info"};
  std::string reply;
  ka::ArmPtr rec;
  int rc =
      ka::exchange("ka_get_arm_software_info", handle, spec, ka::Request(spec.name), reply, &rec);
  if (rc != 0) return rc;
  ka_arm_software_info_t got{};
  if (info) got = *info;
  if ((rc = parse_ka_get_arm_software_info(reply.c_str(), &got)) != 0) return rc;
  if (info) *info = got;
  if (!ka::still_tabled(*rec)) return -1;
  // Only the exact text "4.0" marks generation 4.
  rec->store(rec->c.generation, std::strcmp(got.controller_version, "4.0") == 0 ? 4 : 3);
  const ModelRow* model = nullptr;
  for (const ModelRow& m : kModels)
    if (std::strstr(got.product_version, m.text)) {
      model = &m;
      break;
    }
  if (model) {
    rec->store(rec->c.model, model->model);
    rec->store(rec->c.dof, model->dof);
  } else {
    ka_log_info("Non-standard arm model: %s\n", got.product_version);
    rec->store(rec->c.model, KA_MODEL_NON_STANDARD);
    rec->store(rec->c.dof, 7);
    // While the arm is idle, the current-trajectory reply carries one value per joint and
    // sets the dof. It runs with no table lock held (commands never nest the lock).
    int type = 0;
    float data[KA_MAX_DOF] = {};
    ka_get_arm_current_trajectory(handle, &type, data);
  }
  for (const ForceRow& f : kForce)
    if (std::strstr(got.product_version, f.suffix)) {
      rec->store(rec->c.force_type, f.type);
      return 0;
    }
  ka_log_error("Unknown force type: %s\n", got.product_version);
  return -1;
}

KA_API int ka_get_robot_info(ka_robot_handle_t* handle, ka_robot_info_t* info) {
  ka::ArmPtr rec = ka::checked_arm("ka_get_robot_info", handle);
  if (!rec) return -1;
  ka_robot_info_t out{};
  out.arm_dof = uint8_t(rec->load(rec->c.dof));
  out.arm_model = rec->load(rec->c.model);
  out.force_type = rec->load(rec->c.force_type);
  out.controller_generation = uint8_t(rec->load(rec->c.generation));
  if (info) *info = out;
  return out.arm_dof == 0 ? -2 : 0;
}

}  // extern "C"

namespace ka {

int sync_robot_info(ka_robot_handle_t* handle) {
  // Scratch outputs: what the arm entry keeps is what each query writes into the record.
  ka_arm_software_info_t info{};
  ka_realtime_push_config_t push{};
  ka_frame_t work{}, tool{};
  float x = 0, y = 0, z = 0;
  float joints[KA_MAX_DOF] = {};
  dh_params_t dh{};
  int rc;
  if ((rc = ka_get_arm_software_info(handle, &info))) return rc;
  if ((rc = ka_get_realtime_push(handle, &push))) return rc;
  if ((rc = ka_get_current_work_frame(handle, &work))) return rc;
  if ((rc = ka_get_current_tool_frame(handle, &tool))) return rc;
  if ((rc = ka_get_install_pose(handle, &x, &y, &z))) return rc;
  if ((rc = ka_get_joint_min_pos(handle, joints))) return rc;
  if ((rc = ka_get_joint_max_pos(handle, joints))) return rc;
  if ((rc = ka_get_joint_max_acc(handle, joints))) return rc;
  if ((rc = ka_get_joint_max_speed(handle, joints))) return rc;
  return ka_get_DH_data(handle, &dh);
}

}  // namespace ka
