// DH parameters: the query a new handle synchronises with last.
#include <cstring>
#include <mutex>
#include <string>

#include "exchange.h"
#include "log.h"
#include "util.h"

namespace {

using ka::CommandSpec;
using ka::TimeoutClass;

}  // namespace

extern "C" {

KA_API int ka_get_DH_data(ka_robot_handle_t* handle, dh_params_t* dh) {
  static const char* const func = "ka_get_DH_data";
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
  const int joints = dof == 7 ? 7 : 6;
  static const char* const names[7] = {"joint_1", "joint_2", "joint_3", "joint_4",
                                       "joint_5", "joint_6", "joint_7"};
  ka_parse_item_t items[7] = {};
  for (int j = 0; j < joints; ++j) {
    items[j].type = 2;
    items[j].key = names[j];
    items[j].count = 4;
  }
  if (common_json_parse(func, reply.c_str(), items, joints) != 0) return -3;
  if (!ka::still_tabled(*rec)) return -1;
  dh_params_t out{};
  if (dh) out = *dh;
  for (int j = 0; j < joints && j < dof; ++j) {
    const int32_t* v = items[j].value.array;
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
