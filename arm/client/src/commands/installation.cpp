// Installation pose: the query a new handle synchronises with.
#include <cstring>
#include <mutex>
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
}  // extern "C"
