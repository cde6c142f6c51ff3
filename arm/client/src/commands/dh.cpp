// DH parameters (the query a new handle synchronises with last, the writes and the reset)
// and the run mode.
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "command_table.h"
#include "controller_rows.h"
#include "exchange.h"
#include "family_names.h"
#include "ka_controller.h"
#include "log.h"
#include "util.h"

namespace {

constexpr const char* kJointNames[7] = {"joint_1", "joint_2", "joint_3", "joint_4",
                                        "joint_5", "joint_6", "joint_7"};
// A write carries all seven joint members, whatever the arm's dof.
constexpr int kWireJoints = 7;

const ka::cmd::Row kDhDefault{"ka_set_DH_data_default",
                              {"set_DH_data_default", "set_DH_data_default"},
                              Ask::None,
                              nullptr,
                              Give::Result,
                              "set_state"};
const ka::cmd::Row kSetRunMode{"ka_set_arm_run_mode",
                               {"set_arm_run_mode", "set_arm_run_mode"},
                               Ask::Int,
                               "mode",
                               Give::Result,
                               "mode"};
const ka::cmd::Row kGetRunMode{"ka_get_arm_run_mode",
                               {"get_arm_run_mode", "get_arm_run_mode"},
                               Ask::None,
                               nullptr,
                               Give::Int,
                               "mode"};

}  // namespace

extern "C" {

// Reads the parameters, stores them in the arm's record and, when dh is given, in the caller's
// structure. The record is updated even when dh is null.
KA_API int ka_get_DH_data(ka_robot_handle_t* handle, dh_params_t* dh) {
  static const char* const func = "ka_get_DH_data";
  static const CommandSpec spec{"get_DH_data", "get_DH_data", TimeoutClass::Fixed, 1000};
  int dof = 0;
  ka::ArmPtr rec = ka::rows::arm_with_dof(func, handle, dof);
  if (!rec) return -1;
  std::string reply;
  int rc = ka::exchange(func, *rec, spec, ka::Request(spec.name), reply);
  if (rc != 0) return rc;
  // The parser is asked for seven joints or six, never fewer: for a dof of 4 it looks for joint_1
  // to joint_6, and the loop below keeps the first four.
  const int joints = dof == 7 ? 7 : 6;
  ka_parse_item_t items[7] = {};
  for (int j = 0; j < joints; ++j) {
    items[j].type = 2;
    items[j].key = kJointNames[j];
    items[j].count = 4;
  }
  if (common_json_parse(func, reply.c_str(), items, joints) != 0) return -3;
  // The exchange takes time, so the arm's standing is checked again before its record is written.
  if (!ka::still_tabled(*rec)) return -1;
  // Starting from the caller's structure leaves joints beyond the dof as the caller had them, in
  // the record too; with a null dh they are zero.
  dh_params_t out{};
  if (dh) out = *dh;
  for (int j = 0; j < joints && j < dof; ++j) {
    // Each joint arrives as alpha, a, d, offset in integers: {90000, 250000, 0, 0} becomes alpha
    // 90.0 and a 0.25.
    const int32_t* v = items[j].value.array;
    out.alpha[j] = float(v[0]) / 1000.0f;
    out.a[j] = float(v[1]) / 1000000.0f;
    out.d[j] = float(v[2]) / 1000000.0f;
    out.offset[j] = float(v[3]) / 1000.0f;
  }
  {
    // The record's fields are shared between threads, so the whole set is replaced under the field
    // lock.
    std::lock_guard lock(rec->field_mutex);
    rec->c.dh = out;
  }
  if (dh) *dh = out;
  return 0;
}

// Sends the values only; the arm's record changes when ka_get_DH_data is next called.
KA_API int ka_set_DH_data(ka_robot_handle_t* handle, dh_params_t dh) {
  static const char* const func = "ka_set_DH_data";
  static const CommandSpec spec{"set_DH_data", "set_DH_data"};
  int dof = 0;
  ka::ArmPtr rec = ka::rows::arm_with_dof(func, handle, dof);
  if (!rec) return -1;
  ka::Request req(spec.name);
  for (int j = 0; j < kWireJoints; ++j) {
    // The wire order differs from the record's: alpha, a, d, offset.
    int32_t v[4] = {0, 0, 0, 0};
    if (j < dof) {
      // The scales mirror the divisors in ka_get_DH_data, so an a of 0.25 goes out as 250000. The
      // two must change together.
      const std::optional<int32_t> w[4] = {
          ka::wire_int_f(dh.alpha[j], 1000.0f), ka::wire_int_f(dh.a[j], 1000000.0f),
          ka::wire_int_f(dh.d[j], 1000000.0f), ka::wire_int_f(dh.offset[j], 1000.0f)};
      for (int k = 0; k < 4; ++k) {
        // One bad value refuses the whole write before anything is sent. Joints beyond the dof are
        // sent as zeros and their values are not checked.
        if (!w[k]) {
          ka_log_error("[%s] joint %d: value not finite or out of range\n", func, j + 1);
          return -1;
        }
        v[k] = *w[k];
      }
    }
    req.add_ints(kJointNames[j], v);
  }
  std::string reply;
  const int rc = ka::exchange(func, *rec, spec, req, reply);
  return rc != 0 ? rc : parse_ka_set_command(func, reply.c_str(), "set_state");
}

KA_API int ka_set_DH_data_default(ka_robot_handle_t* handle) {
  return ka::cmd::run(kDhDefault, handle);
}

KA_API int ka_set_arm_run_mode(ka_robot_handle_t* handle, int mode) {
  // Any nonzero mode is sent as 1, so a 5 does not reach the controller as 5.
  return ka::cmd::run(kSetRunMode, handle, {.value = mode != 0 ? 1 : 0});
}

KA_API int ka_get_arm_run_mode(ka_robot_handle_t* handle, int* mode) {
  return ka::cmd::run(kGetRunMode, handle, {}, mode);
}

}  // extern "C"
