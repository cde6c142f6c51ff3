// Writing the real-time push configuration to the controller.
#include <cstring>
#include <string>

#include "exchange.h"
#include "ka_realtime.h"
#include "log.h"
#include "udp.h"

extern "C" {

// Sends the configuration, then reads it back through ka_get_realtime_push and judges success by
// what the controller reports. Bad arguments give -4 before anything is sent.
KA_API int ka_set_realtime_push(ka_robot_handle_t *handle, ka_realtime_push_config_t config) {
  static const char *const func = "ka_set_realtime_push";
  ka_robot_info_t info{};
  if (ka_get_robot_info(handle, &info) == -1) return -1;
  if (config.cycle < 1) {
    ka_log_error("[%s] set realtime push config error, invaild cycle: %d!\n", func, config.cycle);
    return -4;
  }
  if (config.port < 1) {
    ka_log_error("[%s] set realtime push config error, invaild port:%d !\n", func, config.port);
    return -4;
  }
  // The record is the caller's: its text may lack a terminator.
  const std::string ip(config.ip, ::strnlen(config.ip, sizeof config.ip));
  if (ip.size() < 7 || ip.size() > 15) {
    ka_log_error("[%s] set realtime push config error, invaild ip: %s!\n", func, ip.c_str());
    return -4;
  }
  ka::Request req("set_realtime_push");
  req.add_bool("enable", config.enable).add_int("cycle", config.cycle).add_int("port", config.port);
  req.add_string("ip", ip.c_str());
  // The coordinate is sent only to an arm with a force sensor. On an arm without one, 0 is logged
  // and left out while the rest is still sent; -1 means not given and is skipped silently.
  if (info.force_type != 0 && config.force_coordinate >= 0)
    req.add_int("force_cordinate", config.force_coordinate);  // the controller's spelling
  else if (config.force_coordinate != -1)
    ka_log_info("[%s]Force sensors are not supported! \n", func);
  // parts and names are matched by index, so both must change together. With joint_speed 1, hand 0
  // and the others -1, "custom" becomes {"joint_speed": true, "hand": false}.
  const int32_t parts[] = {config.joint_speed,        config.lift_state,  config.expand_state,
                           config.arm_current_status, config.aloha_state, config.hand,
                           config.ka_plus_base,       config.ka_plus_state};
  const char *const names[] = {"joint_speed", "lift_state", "expand_state", "arm_current_status",
                               "aloha_state", "hand",       "ka_plus_base", "ka_plus_state"};
  // Created on the first part given, so a request with only negative parts carries no "custom"
  // member.
  cJSON *custom = nullptr;
  for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
    if (parts[i] < 0) continue;
    if (!custom) custom = cJSON_CreateObject();
    cJSON_AddItemToObject(custom, names[i], cJSON_CreateBool(parts[i] != 0));
  }
  if (custom) req.add_node("custom", custom);
  const ka::CommandSpec spec{"set_realtime_push", "set_realtime_push", ka::TimeoutClass::Fixed,
                             ka::timeout_default_ms() + 200};
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(func, handle, spec, req, reply, &rec);
  if (rc != 0) return rc;
  if ((rc = parse_ka_set_command(func, reply.c_str(), "state")) != 0) return rc;
  ka_realtime_push_config_t now{};
  // This read must precede the registered() check: in mode 2 it is what registers the port. It
  // returns 0 even when that registration fails, so the check below is still needed.
  if ((rc = ka_get_realtime_push(handle, &now)) != 0) return rc;
  // The controller now pushes; a port the library cannot receive on is a failed set.
  if (now.enable && ka::thread_mode() == KA_TRIPLE_THREAD_MODE && !ka::udp::registered(*rec, now.port)) {
    ka_log_error("[%s] the push is enabled but udp port %d cannot be received\n", func, now.port);
    return -1;
  }
  return 0;
}

}  // extern "C"
