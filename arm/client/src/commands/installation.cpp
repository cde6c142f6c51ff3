// Installation pose: the query a new handle synchronises with, and the setter, which re-reads
// the pose when answered true (refreshing the arm record's copy).
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "exchange.h"
#include "log.h"
#include "util.h"

namespace {

using ka::CommandSpec;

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
  static const char* const func = "ka_set_install_pose";
  static const CommandSpec spec{"set_install_pose", "set_install_pose", ka::TimeoutClass::Long};
  // Whole degrees on the wire, each truncated toward zero.
  int32_t pose[3];
  const float in[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    const std::optional<int32_t> w = ka::wire_int(double(in[i]));
    if (!w) {
      ka_log_error("[%s] invalid angle: not finite or out of range\n", func);
      return -1;
    }
    pose[i] = *w;
  }
  ka::Request req(spec.name);
  req.add_ints("pose", pose);
  std::string reply;
  const int rc = ka::exchange(func, handle, spec, req, reply);
  if (rc != 0) return rc;
  const int set = parse_ka_set_command(func, reply.c_str(), "set_state");
  if (set != 0) return set;
  float rx, ry, rz;
  return ka_get_install_pose(handle, &rx, &ry, &rz);
}

}  // extern "C"
