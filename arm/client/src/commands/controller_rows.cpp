/*
 * Carries out the exchanges that several command families share and judges their replies. A set
 * command is sent and answered in one step, while a list takes two: list_exchange leaves the
 * parsed reply in root, then list_page checks it and fills the caller's page fields. The array
 * that list_page hands out belongs to root, so root must stay alive while the array is read.
 */
#include "controller_rows.h"

#include <cstring>

#include "log.h"
#include "util.h"

namespace ka::rows {

ArmPtr arm_with_dof(const char* func, ka_robot_handle_t* handle, int& dof) {
  ArmPtr rec = checked_arm(func, handle);
  if (rec && checked_dof(func, *rec, dof) != 0) return nullptr;
  return rec;
}

int list_exchange(const char* func, ka_robot_handle_t* handle, const CommandSpec& spec,
                  int page_num, int page_size, const char* vague_search, JsonPtr& root) {
  Request req(spec.name);
  req.add_string("vague_search", vague_search)
      .add_int("page_num", page_num)
      .add_int("page_size", page_size);
  std::string reply;
  const int rc = exchange(func, handle, spec, req, reply);
  // A reply that is not JSON still returns 0 here with root null; list_page turns that into -3.
  if (rc == 0) root = parse_json(reply);
  return rc;
}

int set_row(const char* func, ka_robot_handle_t* handle, const CommandSpec& spec,
            const Request& req, const char* key) {
  std::string reply;
  const int rc = exchange(func, handle, spec, req, reply);
  if (rc != 0) return rc;
  return parse_ka_set_command(func, reply.c_str(), key);
}

bool name_ok(const char* func, const char* name) {
  const bool dots = name && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0);
  bool control = false;
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
  // negative and count as control characters.
  for (const char* c = name; c && *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) control = true;
  if (!name || !*name || dots || control) {
    ka_log_error("[%s] refused name: empty, \".\", \"..\" or holding a control character\n", func);
    return false;
  }
  return true;
}

int list_page(const char* func, const cJSON* root, const Page& page, const cJSON*& list) {
  if (!root) return -3;
  if (const cJSON* g = cJSON_GetObjectItem(root, "get_state")) {
    if (!cJSON_IsBool(g)) return -3;
    if (!cJSON_IsTrue(g)) {
      ka_log_error("[%s] get_state: false\n", func);
      return 1;
    }
  }
  // Everything is read into locals first, so a reply that fails at a later member leaves the
  // caller's page untouched.
  int32_t num = 0, size = 0, total = 0;
  char search[32] = {};
  const bool has_num = cJSON_GetObjectItem(root, "page_num");
  const bool has_size = cJSON_GetObjectItem(root, "page_size");
  const bool has_search = cJSON_GetObjectItem(root, "vague_search");
  if ((has_num && !cJSON_IsNumber(cJSON_GetObjectItem(root, "page_num"))) ||
      (has_size && !cJSON_IsNumber(cJSON_GetObjectItem(root, "page_size"))) ||
      (has_num && read_int(root, "page_num", num) != 0) ||
      (has_size && read_int(root, "page_size", size) != 0) ||
      (has_search && read_string(root, "vague_search", search, 31) != 0) ||
      !cJSON_IsNumber(cJSON_GetObjectItem(root, "total_size")) ||
      read_int(root, "total_size", total) != 0) {
    ka_log_error("[%s] list reply parse error\n", func);
    return -3;
  }
  const cJSON* a = cJSON_GetObjectItem(root, "list");
  if (!cJSON_IsArray(a)) {
    ka_log_error("[%s] list reply parse error\n", func);
    return -3;
  }
  // A field the reply omits keeps the caller's value.
  if (page.page_num && has_num) *page.page_num = num;
  if (page.page_size && has_size) *page.page_size = size;
  // The whole zero-filled buffer is copied, so no tail of an older, longer search text remains.
  if (page.vague_search && has_search) std::memcpy(*page.vague_search, search, sizeof search);
  if (page.total_size) *page.total_size = total;
  if (page.list_len) *page.list_len = cJSON_GetArraySize(a);
  list = a;
  return 0;
}

}  // namespace ka::rows
