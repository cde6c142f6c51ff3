// End-effector (ka_plus) commands: mode and touch-sensor mode through the generic one-value
// commands, and the base and state information, whose records the real-time push carries
// too and which are therefore filled by the push's readers.
#include <string>

#include "exchange.h"
#include "ka_plus.h"
#include "log.h"
#include "push_parse.h"

namespace {

enum class Info { Base, State };

// Parses a base or state reply into a copy of the caller's record, so that a reply that
// fails leaves the record as it was. 0, 1 (no end effector) or -3.
template <class Record>
int parse_info(const char* func, const std::string& reply, Info which, Record* out) {
  ka::json::FlatJson& j = ka::push::thread_doc();
  if (!j.parse(reply.data(), reply.size())) {
    if (ka::log_enabled(KA_LOG_ERROR))
      ka_log_error("[%s] %s parse err\n", func, ka::mask_secrets(reply).c_str());
    return -3;
  }
  const int root = j.root();
  const int gs = j.find(root, "get_state");
  if (gs != ka::json::FlatJson::kNone && j.type(gs) == ka::json::Type::False) {
    ka_log_error("[%s] get_state: false\n", func);
    return 1;
  }
  const char* member = which == Info::Base ? "base_info" : "state_info";
  const int obj = j.find(root, member);
  if (obj == ka::json::FlatJson::kNone) {
    // A base reply without its record is a controller with nothing to report; a state
    // reply without one carries no state at all.
    if (which == Info::Base) return 0;
    ka_log_error("[%s] %s parsing error\n", func, member);
    return -3;
  }
  Record got{};
  if (out) got = *out;
  bool ok;
  if constexpr (std::is_same_v<Record, ka_plus_base_info_t>)
    ok = j.is_object(obj) && ka::push::fill_plus_base(j, obj, &got, ka::push::Missing::MinusOneInt);
  else
    ok = j.is_object(obj) && ka::push::fill_plus_state(j, obj, &got);
  if (!ok) {
    ka_log_error("[%s] %s parsing error\n", func, member);
    return -3;
  }
  if (out) *out = got;
  return 0;
}

template <class Record>
int get_info(const char* func, const char* command, Info which, ka_robot_handle_t* handle,
             Record* out) {
  const ka::CommandSpec spec{command, command};
  std::string reply;
  const int rc = ka::exchange(func, handle, spec, ka::Request(command), reply);
  if (rc != 0) return rc;
  return parse_info(func, reply, which, out);
}

}  // namespace

extern "C" {

KA_API int ka_set_ka_plus_mode(ka_robot_handle_t* handle, int mode) {
  return ka_set_data_common(handle, mode, "set_ka_plus_mode", "mode");
}
KA_API int ka_get_ka_plus_mode(ka_robot_handle_t* handle, int* mode) {
  return ka_get_data_common(handle, mode, "get_ka_plus_mode", "mode");
}
KA_API int ka_set_ka_plus_touch(ka_robot_handle_t* handle, int mode) {
  return ka_set_data_common(handle, mode, "set_ka_plus_touch", "mode");
}
KA_API int ka_get_ka_plus_touch(ka_robot_handle_t* handle, int* mode) {
  return ka_get_data_common(handle, mode, "get_ka_plus_touch", "mode");
}

KA_API int ka_get_ka_plus_base_info(ka_robot_handle_t* handle, ka_plus_base_info_t* info) {
  return get_info("ka_get_ka_plus_base_info", "get_ka_plus_base_info", Info::Base, handle, info);
}

KA_API int ka_get_ka_plus_state_info(ka_robot_handle_t* handle, ka_plus_state_info_t* state) {
  return get_info("ka_get_ka_plus_state_info", "get_ka_plus_state_info", Info::State, handle,
                  state);
}

}  // extern "C"
