// JSON building and reading: the request builder, typed readers, the item-based packer and
// parser of the C interface, and the null-safe QIL_JSON_ wrappers over cJSON.
#include "json.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "armclient.h"
#include "log.h"
#include "util.h"

namespace ka {

// Parsing by length means the text needs no terminating zero. A default-constructed view has null
// data and yields null, the same result as text that fails to parse.
JsonPtr parse_json(std::string_view text) {
  if (text.data() == nullptr) return nullptr;
  return JsonPtr(cJSON_ParseWithLength(text.data(), text.size()));
}

// The wrapper replaces the root instead of being searched along with it: in
// {"arm_state":{"a":1},"b":2} a reader finds "a" but not "b". When both wrappers are present,
// "arm_state" wins.
const cJSON* reply_container(const cJSON* root) {
  if (!root) return nullptr;
  if (const cJSON* c = cJSON_GetObjectItem(root, "arm_state")) return c;
  if (const cJSON* c = cJSON_GetObjectItem(root, "all_state")) return c;
  return root;
}

// Comparing pointers is enough because reply_container hands back root itself when it finds no
// wrapper.
bool is_nested(const cJSON* root, const cJSON* container) {
  return root != container;
}

// Shared by read_int and array_int. Booleans are handled first because cJSON does not count them
// as numbers; out is left alone whenever the result is false.
static bool number_to_int(const cJSON* item, int32_t& out) {
  if (cJSON_IsBool(item)) {
    out = cJSON_IsTrue(item) ? 1 : 0;
    return true;
  }
  if (!cJSON_IsNumber(item)) return false;
  const auto v = wire_int(item->valuedouble);
  if (!v) return false;
  out = *v;
  return true;
}

int read_int(const cJSON* obj, const char* key, int32_t& out) {
  const cJSON* item = cJSON_GetObjectItem(obj, key);
  int32_t v = 0;
  if (!item || !number_to_int(item, v)) return -3;
  out = v;
  return 0;
}

// Stricter than read_int: a number such as 1 is refused here, while read_int takes true as 1. A
// missing member needs no test of its own, since cJSON_IsBool is false for null.
int read_bool(const cJSON* obj, const char* key, bool& out) {
  const cJSON* item = cJSON_GetObjectItem(obj, key);
  if (!cJSON_IsBool(item)) return -3;
  out = cJSON_IsTrue(item);
  return 0;
}

int read_string(const cJSON* obj, const char* key, char* dst, size_t keep) {
  const cJSON* item = cJSON_GetObjectItem(obj, key);
  if (!cJSON_IsString(item) || !item->valuestring) return -3;
  copy_text(dst, keep, item->valuestring);
  return 0;
}

// Booleans are turned away before number_to_int, which would accept them, so [1, true] fails as a
// number array although a lone true passes read_int. An index past the end gives a null element
// and false.
bool array_int(const cJSON* array, int index, int32_t& out) {
  const cJSON* e = cJSON_GetArrayItem(array, index);
  if (!e || cJSON_IsBool(e)) return false;
  return number_to_int(e, out);
}

// The length must match exactly: with a span of 7, an array of 6 or 8 gives -3 before any element
// is read.
int read_int_array(const cJSON* obj, const char* key, std::span<int32_t> out) {
  const cJSON* item = cJSON_GetObjectItem(obj, key);
  if (!cJSON_IsArray(item) || size_t(cJSON_GetArraySize(item)) != out.size()) return -3;
  // Read into a scratch copy first so that a bad element leaves the output untouched.
  std::vector<int32_t> tmp(out.size());
  for (size_t i = 0; i < out.size(); ++i)
    if (!array_int(item, int(i), tmp[i])) return -3;
  std::copy(tmp.begin(), tmp.end(), out.begin());
  return 0;
}

// The name is passed on from command_, not from the parameter, because a string_view need not end
// in a zero and cJSON needs a C string. If the root could not be created, the add methods do
// nothing and ok() stays false.
Request::Request(std::string_view command) : root_(cJSON_CreateObject()), command_(command) {
  if (root_ && !cJSON_AddStringToObject(root_.get(), "command", command_.c_str())) ok_ = false;
}

Request& Request::add_int(const char* key, int32_t v) {
  // An int32 always prints as an integer; -0 cannot arise from an integer.
  if (root_ && !cJSON_AddNumberToObject(root_.get(), key, double(v))) ok_ = false;
  return *this;
}

// A failed element clears ok_ and ends the loop, but the partial array is still attached, so the
// tree owns and frees it. It cannot go out as text, because frame() returns an empty string once
// ok_ is false.
Request& Request::add_ints(const char* key, std::span<const int32_t> v) {
  if (!root_) return *this;
  cJSON* arr = cJSON_CreateArray();
  if (!arr) {
    ok_ = false;
    return *this;
  }
  for (int32_t x : v) {
    cJSON* n = cJSON_CreateNumber(double(x));
    if (!n) {
      ok_ = false;
      break;
    }
    cJSON_AddItemToArray(arr, n);
  }
  cJSON_AddItemToObject(root_.get(), key, arr);
  return *this;
}

Request& Request::add_bool(const char* key, bool v) {
  if (root_ && !cJSON_AddBoolToObject(root_.get(), key, v)) ok_ = false;
  return *this;
}

// A null v leaves the member out without clearing ok_, so optional strings can be passed straight
// through; an empty string is still added.
Request& Request::add_string(const char* key, const char* v) {
  if (root_ && v && !cJSON_AddStringToObject(root_.get(), key, v)) ok_ = false;
  return *this;
}

// The node belongs to the request from the call on, so it is deleted here when there is no root to
// hold it. Callers must not free or reuse it afterwards.
Request& Request::add_node(const char* key, cJSON* node) {
  if (!node) return *this;
  if (!root_) {
    cJSON_Delete(node);
    return *this;
  }
  cJSON_AddItemToObject(root_.get(), key, node);
  return *this;
}

// cJSON breaks lines with a bare LF and escapes control characters inside strings, so even
// formatted text has its only CR LF at the end, where it marks the end of the message.
std::string frame_json(const cJSON* value, bool formatted) {
  char* text = formatted ? cJSON_Print(value) : cJSON_PrintUnformatted(value);
  if (!text) return {};
  std::string framed(text);
  // The text came from cJSON's allocator and has to go back through cJSON_free once it is copied.
  cJSON_free(text);
  framed += "\r\n";
  return framed;
}

std::string Request::frame(bool formatted) const {
  return ok() ? frame_json(root_.get(), formatted) : std::string();
}

}  // namespace ka

namespace ka {

// Reads one parse item from container; 0 or -3 with the item's log line.
int parse_reply_item(const char* func, const cJSON* root, const cJSON* container,
                     ka_parse_item_t& it) {
  const bool nested = ka::is_nested(root, container);
  const cJSON* m = cJSON_GetObjectItem(container, it.key);
  if (!m) {
    ka_log_error("[%s] %s parsing error\n", func, it.key);
    return -3;
  }
  switch (it.type) {
    case 0: {
      if (!cJSON_IsString(m) || !m->valuestring) {
        ka_log_error("[%s] %s is not a string\n", func, it.key);
        return -3;
      }
      ka::copy_text(it.value.string, KA_ITEM_STRING_MAX, m->valuestring);
      // The value is stored in full; only the log line is masked, for keys that contain "password"
      // in any letter case.
      ka_log_debug("[%s] %s parse result: %s\n", func, it.key,
                   ka::is_secret_key(it.key) ? "******" : it.value.string);
      return 0;
    }
    // Goes through read_int, so a boolean is accepted too and stored as 1 or 0.
    case 1: {
      int32_t v = 0;
      if (ka::read_int(container, it.key, v) != 0) {
        ka_log_error("[%s] %s is not a number\n", func, it.key);
        return -3;
      }
      it.value.integer = v;
      ka_log_debug("[%s] %s parse result: %d\n", func, it.key, v);
      return 0;
    }
    case 2: {
      if (!cJSON_IsArray(m)) {
        ka_log_error("[%s] %s is not an array\n", func, it.key);
        return -3;
      }
      const int size = cJSON_GetArraySize(m);
      int want = it.count;
      bool fits;
      // In a nested reply a count of 0 means any length from 1 up: an array of 6 sets want to 6
      // and fits. At the top level the count is compared as given, so 0 matches only an empty
      // array.
      if (nested) {
        if (want == 0) want = size;
        fits = size == want && size >= 1;
      } else {
        fits = size == want;
      }
      // The upper limit must be checked before the loop below, because tmp holds just
      // KA_ITEM_ARRAY_MAX elements.
      if (!fits || size > KA_ITEM_ARRAY_MAX || want < 0) {
        ka_log_error("[%s] Array size mismatch for key %s\n", func, it.key);
        return -3;
      }
      // Elements are collected here first, so a bad one leaves both the item's array and its count
      // as they were.
      int32_t tmp[KA_ITEM_ARRAY_MAX];
      for (int i = 0; i < size; ++i) {
        if (!ka::array_int(m, i, tmp[i])) {
          ka_log_error("[%s] %s is not an array of numbers\n", func, it.key);
          return -3;
        }
      }
      std::memcpy(it.value.array, tmp, sizeof(int32_t) * size_t(size));
      // Reports the length found. An item that came in with 0 now holds, say, 6, and reusing it
      // without a reset demands exactly 6 next time.
      it.count = size;
      ka_log_debug("[%s] %s parse result:\n", func, it.key);
      for (int i = 0; i < size; ++i) ka_log_debug(" %d\n", tmp[i]);
      return 0;
    }
    case 3:
      if (cJSON_IsBool(m)) it.value.boolean = cJSON_IsTrue(m) ? 1 : 0;
      ka_log_debug("[%s] %s parse result: %d\n", func, it.key, int(it.value.boolean));
      return 0;
    // The member is deep-copied because common_json_parse frees the parsed reply when it returns;
    // the caller owns the copy and must delete it. In a nested reply this type is refused as
    // unsupported.
    case 4:
      if (!nested) {
        it.value.node = cJSON_Duplicate(m, 1);
        return it.value.node ? 0 : -3;
      }
      [[fallthrough]];
    default:
      ka_log_error("[%s] Unsupported JSON value type for key %s\n", func, it.key);
      return -3;
  }
}

}  // namespace ka

extern "C" {

// Items are filled in order and the first failure ends the call with -3. Items before it keep
// their results, including any duplicated node the caller has to delete, and later ones are not
// touched.
KA_API int common_json_parse(const char* func, const char* reply, ka_parse_item_t* items,
                             int count) {
  if (!func) func = "";
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    ka_log_error("Error parsing JSON\n");
    return -3;
  }
  if (!items && count > 0) return -3;
  const cJSON* container = ka::reply_container(root.get());
  for (int i = 0; i < count; ++i) {
    if (!items[i].key) {
      ka_log_error("[%s] %s parsing error\n", func, "(null)");
      return -3;
    }
    if (ka::parse_reply_item(func, root.get(), container, items[i]) != 0) return -3;
  }
  return 0;
}

// Turns the controller's boolean answer into 0 for true, 1 for false and -3 for anything else. The
// key is looked up in the root only, not inside "arm_state" or "all_state".
KA_API int parse_ka_set_command(const char* func, const char* reply, const char* key) {
  if (!func) func = "";
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  if (!root) {
    // The level is tested first so that the reply is not copied and masked for a line that would
    // be dropped.
    if (ka::log_enabled(KA_LOG_ERROR))
      ka_log_error("[%s] %s parse err\n", func, ka::mask_secrets(reply ? reply : "").c_str());
    return -3;
  }
  const cJSON* m = key ? cJSON_GetObjectItem(root.get(), key) : nullptr;
  if (cJSON_IsBool(m)) {
    if (cJSON_IsTrue(m)) {
      ka_log_debug("[%s] %s: true\n", func, key);
      return 0;
    }
    ka_log_error("[%s] %s: false\n", func, key);
    return 1;
  }
  // A missing or non-boolean "given_state" returns -3 without an error line; for other keys the
  // failure is logged.
  if (!key || std::strcmp(key, "given_state") != 0)
    ka_log_error("[%s] %s command parse err\n", func, key ? key : "(null)");
  return -3;
}

// ---- QIL_JSON_ wrappers ------------------------------------------------------------------

KA_API cJSON* QIL_JSON_Parse(const char* text) {
  return text ? cJSON_Parse(text) : nullptr;
}
KA_API void QIL_JSON_Delete(cJSON* node) {
  if (node) cJSON_Delete(node);
}
KA_API cJSON* QIL_JSON_CreateObject(void) {
  return cJSON_CreateObject();
}
KA_API cJSON* QIL_JSON_CreateArray(void) {
  return cJSON_CreateArray();
}
KA_API cJSON* QIL_JSON_CreateNumber(double value) {
  return cJSON_CreateNumber(value);
}
KA_API cJSON* QIL_JSON_CreateTrue(void) {
  return cJSON_CreateTrue();
}
KA_API cJSON* QIL_JSON_CreateFalse(void) {
  return cJSON_CreateFalse();
}
KA_API cJSON* QIL_JSON_CreateString(const char* text) {
  return text ? cJSON_CreateString(text) : nullptr;
}
// Once added, the item is owned by the object and goes when the object is deleted. If an argument
// is null nothing is attached, and the item remains the caller's.
KA_API void QIL_JSON_AddItemToObject(cJSON* object, const char* key, cJSON* item) {
  if (object && key && item) cJSON_AddItemToObject(object, key, item);
}
KA_API void QIL_JSON_AddItemToArray(cJSON* array, cJSON* item) {
  if (array && item) cJSON_AddItemToArray(array, item);
}
KA_API cJSON* QIL_JSON_GetObjectItem(const cJSON* object, const char* key) {
  return object && key ? cJSON_GetObjectItem(object, key) : nullptr;
}
// The pointer refers to text inside the node, so it is valid only until that node is changed or
// deleted, and the caller must not free it.
KA_API const char* QIL_JSON_GetObjectItemStr(const cJSON* object, const char* key) {
  const cJSON* m = QIL_JSON_GetObjectItem(object, key);
  return cJSON_IsString(m) ? m->valuestring : nullptr;
}
// Gives -2 for a null argument, -1 for a missing member and -3 for one that is not a number.
// Unlike read_int, it refuses booleans, and cJSON clamps numbers beyond the int range to its
// limits.
KA_API int QIL_JSON_GetObjectItemInt(const cJSON* object, const char* key) {
  if (!object || !key) return -2;
  const cJSON* m = cJSON_GetObjectItem(object, key);
  if (!m) return -1;
  if (!cJSON_IsNumber(m)) return -3;
  return m->valueint;
}
KA_API int QIL_JSON_GetObjectItemBool(const cJSON* object, const char* key) {
  const cJSON* m = QIL_JSON_GetObjectItem(object, key);
  if (!cJSON_IsBool(m)) return -1;
  return cJSON_IsTrue(m) ? 1 : 0;
}
KA_API cJSON* QIL_JSON_GetArrayItem(const cJSON* array, int index) {
  return array ? cJSON_GetArrayItem(array, index) : nullptr;
}
// cJSON counts children, so an object gives its number of members.
KA_API int QIL_JSON_GetArraySize(const cJSON* array) {
  return array ? cJSON_GetArraySize(array) : 0;
}
KA_API int QIL_JSON_GetArrayItemInt(const cJSON* array, int index) {
  if (!cJSON_IsArray(array) || index < 0 || index >= cJSON_GetArraySize(array)) return -1;
  const cJSON* e = cJSON_GetArrayItem(array, index);
  return cJSON_IsNumber(e) ? e->valueint : -1;
}
// The low byte holds the type; cJSON keeps ownership flags above it. A string node marked as a
// reference has 16 + 256 = 272 and comes back as 16.
KA_API int QIL_JSON_GetTypeFormItem(const cJSON* node) {
  return node ? (node->type & 0xFF) : 0;
}
// The text is newly allocated by cJSON and is the caller's to release, as with
// QIL_JSON_PrintUnformatted.
KA_API char* QIL_JSON_Print(const cJSON* node) {
  return node ? cJSON_Print(node) : nullptr;
}
KA_API char* QIL_JSON_PrintUnformatted(const cJSON* node) {
  return node ? cJSON_PrintUnformatted(node) : nullptr;
}

}  // extern "C"
