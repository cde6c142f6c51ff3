// Reading and writing the controller's real-time push configuration (reading it also
// registers the push port with the UDP pool in thread mode 2).
#include <cstring>
#include <string>

#include "exchange.h"
#include "ka_realtime.h"
#include "log.h"
#include "udp.h"
#include "util.h"

namespace {

using ka::CommandSpec;

}  // namespace

extern "C" {

// Gets the configuration in two passes over one reply: common_json_parse reads the required keys,
// then a cJSON tree gives the optional "custom" ones. A failure before the final copy leaves
// *config untouched. config may be null; the port is still stored and registered then.
KA_API int ka_get_realtime_push(ka_robot_handle_t* handle, ka_realtime_push_config_t* config) {
  static const char* const func = "ka_get_realtime_push";
  static const CommandSpec spec{"get_realtime_push", "get_realtime_push"};
  ka_robot_info_t info{};
  if (ka_get_robot_info(handle, &info) == -1) return -1;
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(func, handle, spec, ka::Request(spec.name), reply, &rec);
  if (rc != 0) return rc;
  // The types must match the fields read below: 1 goes with value.integer, 0 with value.string, 3
  // with value.boolean. "force_coordinate" has to stay last, because an arm whose force_type is 0
  // drops it by passing a count of 4.
  ka_parse_item_t items[5] = {};
  items[0].type = 1, items[0].key = "cycle";
  items[1].type = 1, items[1].key = "port";
  items[2].type = 0, items[2].key = "ip";
  items[3].type = 3, items[3].key = "enable";
  items[4].type = 1, items[4].key = "force_coordinate";
  if ((rc = common_json_parse(func, reply.c_str(), items, info.force_type != 0 ? 5 : 4)) != 0)
    return rc;
  ka_realtime_push_config_t out{};
  out.cycle = items[0].value.integer;
  out.port = items[1].value.integer;
  ka::copy_text(out.ip, KA_PUSH_IP_SIZE - 1, items[2].value.string);
  out.enable = items[3].value.boolean != 0;
  // ka_set_realtime_push takes -1 without sending or logging it, so a configuration read from an
  // arm without a force sensor can be handed back unchanged.
  out.force_coordinate = info.force_type != 0 ? items[4].value.integer : -1;
  // "custom" is optional: a controller that omits it reports every part as not given.
  ka::JsonPtr root = ka::parse_json(reply);
  const cJSON* custom = cJSON_GetObjectItem(ka::reply_container(root.get()), "custom");
  const struct {
    const char* name;
    int32_t ka_realtime_push_config_t::*field;
  } parts[] = {{"joint_speed", &ka_realtime_push_config_t::joint_speed},
               {"lift_state", &ka_realtime_push_config_t::lift_state},
               {"expand_state", &ka_realtime_push_config_t::expand_state},
               {"hand", &ka_realtime_push_config_t::hand},
               {"arm_current_status", &ka_realtime_push_config_t::arm_current_status},
               {"aloha_state", &ka_realtime_push_config_t::aloha_state},
               {"ka_plus_base", &ka_realtime_push_config_t::ka_plus_base},
               {"ka_plus_state", &ka_realtime_push_config_t::ka_plus_state}};
  for (const auto& p : parts) {
    // Three results are possible: true gives 1, false gives 0, and an absent or non-boolean member
    // gives -1, so a numeric 1 also reads as -1. cJSON's type tests accept null, which covers a
    // missing "custom".
    const cJSON* m = cJSON_IsObject(custom) ? cJSON_GetObjectItem(custom, p.name) : nullptr;
    out.*p.field = cJSON_IsBool(m) ? (cJSON_IsTrue(m) ? 1 : 0) : -1;
  }
  // The arm can be removed while the exchange waits for its reply, so the table is checked again
  // before the record is changed.
  if (!ka::still_tabled(*rec)) {
    ka_log_error("[%s] handle is NULL!\n", func);
    return -1;
  }
  rec->store(rec->c.push_port, out.port);
  if (config) *config = out;
  ka_log_debug("current thread mode %d realtime push config.enable: %d\n", ka::thread_mode(),
               int(out.enable));
  if (out.enable && ka::thread_mode() == KA_TRIPLE_THREAD_MODE) {
    // 1 means the port was already in the pool, 0 that it was newly bound or that no UDP thread
    // runs. A negative result means no usable controller address, a failed bind or no free slot.
    const int r = ka::udp::on_push_config(*rec, out.port, out.enable);
    ka_log_info("udp add port %d result: %d\n", out.port, r);
    // The configuration was read, so the query succeeds, but a push that cannot be
    // received is an error the caller must be able to see in the log.
    if (r < 0) ka_log_error("[%s] udp port %d cannot receive the push (%d)\n", func, out.port, r);
  }
  return 0;
}

// Checks the arguments, sends the command, then reads the configuration back. The argument checks
// return -4 before the command is sent.
KA_API int ka_set_realtime_push(ka_robot_handle_t* handle, ka_realtime_push_config_t config) {
  static const char* const func = "ka_set_realtime_push";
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
  if (info.force_type != 0 && config.force_coordinate >= 0)
    req.add_int("force_cordinate", config.force_coordinate);  // the controller's spelling
  else if (config.force_coordinate != -1)
    ka_log_info("[%s]Force sensors are not supported! \n", func);
  // parts and names are paired by index, so a change in the order of one needs the same change in
  // the other.
  const int32_t parts[] = {config.joint_speed,        config.lift_state,   config.expand_state,
                           config.arm_current_status, config.aloha_state,  config.hand,
                           config.ka_plus_base,       config.ka_plus_state};
  const char* const names[] = {"joint_speed", "lift_state", "expand_state", "arm_current_status",
                               "aloha_state", "hand",       "ka_plus_base", "ka_plus_state"};
  cJSON* custom = nullptr;
  for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
    // A negative part is left out of the command. With joint_speed 1, hand 0 and the rest -1,
    // "custom" becomes {"joint_speed":true,"hand":false}; with all parts at -1 the object is never
    // created and the key is not sent.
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
  // Reading back is what registers the port with the UDP pool, so it must come before the
  // registered() test. The read succeeds even when that registration fails, which is why the test
  // is needed, and it uses the port the controller reports.
  if ((rc = ka_get_realtime_push(handle, &now)) != 0) return rc;
  // The controller now pushes; a port the library cannot receive on is a failed set.
  if (now.enable && ka::thread_mode() == KA_TRIPLE_THREAD_MODE &&
      !ka::udp::registered(*rec, now.port)) {
    ka_log_error("[%s] the push is enabled but udp port %d cannot be received\n", func, now.port);
    return -1;
  }
  return 0;
}

}  // extern "C"
