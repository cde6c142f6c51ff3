// JSON side of the transport: one owning document type, typed member readers that report
// a wrong type as -3 (never as a silent 0), and the request builder whose integers are
// always printed as integers.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ka {

struct JsonDeleter {
  void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Parses the first JSON value of text (trailing text ignored, as the controller's stream
// may carry it). Null when text is not JSON.
JsonPtr parse_json(std::string_view text);

// Replies may nest their members in "arm_state" or "all_state"; readers look there first.
const cJSON* reply_container(const cJSON* root);
bool is_nested(const cJSON* root, const cJSON* container);

// Typed readers: 0 on success, -3 when the member is missing or of the wrong type; the
// output is written only on success.
// Integers: a finite number inside int32 (fraction truncated) or a boolean (1/0).
int read_int(const cJSON* obj, const char* key, int32_t& out);
int read_bool(const cJSON* obj, const char* key, bool& out);
// Copies at most keep characters (dst holds keep + 1 bytes).
int read_string(const cJSON* obj, const char* key, char* dst, size_t keep);
// An array of exactly out.size() integers.
int read_int_array(const cJSON* obj, const char* key, std::span<int32_t> out);
// Element value of a number array; false for a non-number or out-of-range element.
bool array_int(const cJSON* array, int index, int32_t& out);

}  // namespace ka

struct ka_parse_item_t;

namespace ka {

// One item of the C interface's reply parser (common_json_parse), read from container (the
// reply root, or its "arm_state" or "all_state" object): 0, or -3 with the item's log line.
int parse_reply_item(const char* func, const cJSON* root, const cJSON* container,
                     ka_parse_item_t& it);

// The value printed unformatted (or formatted, multi-line) and followed by CR LF; empty
// when it could not be printed.
std::string frame_json(const cJSON* value, bool formatted = false);

// A request under construction: "command" first, members in the order they are added.
class Request {
 public:
  explicit Request(std::string_view command);
  Request& add_int(const char* key, int32_t v);
  Request& add_ints(const char* key, std::span<const int32_t> v);
  Request& add_bool(const char* key, bool v);
  Request& add_string(const char* key, const char* v);  // null adds nothing
  Request& add_node(const char* key, cJSON* node);      // takes ownership
  const std::string& command() const { return command_; }
  bool ok() const { return root_ != nullptr && ok_; }
  // Unformatted (or formatted, multi-line) text followed by CR LF; empty when the request
  // could not be printed.
  std::string frame(bool formatted = false) const;
  const cJSON* root() const { return root_.get(); }

 private:
  JsonPtr root_;
  std::string command_;
  bool ok_ = true;
};

}  // namespace ka
