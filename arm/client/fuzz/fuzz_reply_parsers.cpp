// The public reply parsers on arbitrary text. The first byte picks the parser (and for the
// item parser the item types); guard bytes around every output record must stay intact and
// results must be in each parser's set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "armclient.h"

namespace {

// Holds one parser output record between two 32-byte fences. The constructor fills the value with
// 0xA5 too, so a text field the parser never wrote contains no NUL and the later memchr checks
// notice it; intact() looks at the fences alone.
template <class T>
struct Guarded {
  unsigned char before[32];
  T value;
  unsigned char after[32];
  Guarded() { std::memset(this, 0xA5, sizeof *this); }
  bool intact() const {
    for (unsigned char b : before)
      if (b != 0xA5) return false;
    for (unsigned char b : after)
      if (b != 0xA5) return false;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ka_set_log_callback(nullptr, KA_LOG_ERROR + 1);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  // This byte is reused throughout: bit 7 picks raw text, sel % 5 the template and the switch
  // case, and other bits vary the case. For example 0x12 is 18, so template 3 and case 3 run, and
  // bit 4 selects "given_state".
  const uint8_t sel = data[0];
  // Half the inputs are raw text; the other half edit a good reply of the chosen parser, so
  // the search starts from the members the parsers look for.
  static const char* const templates[] = {
      "{\"state\":\"arm_software_info\",\"Product_version\":\"Tarsa-P\",\"robot_controller_"
      "version\":\"4.0\","
      "\"program_info\":{\"version\":\"1\",\"build_time\":\"2\"},\"communication_info\":{"
      "\"version\":\"3\","
      "\"build_time\":\"4\"},\"algorithm_info\":{\"version\":\"5\"},\"ctrl_info\":{\"version\":"
      "\"6\",\"build_time\":"
      "\"7\"},\"dynamic_info\":{\"model_version\":\"8\"},\"plan_info\":{\"version\":\"9\",\"build_"
      "time\":\"10\"}}",
      "{\"state\":\"current_tool_frame\",\"tool_name\":\"t\",\"frame_name\":\"w\",\"pose\":[1,2,3,"
      "4,5,6],"
      "\"payload\":1500,\"position\":[0,-1,2]}",
      "{\"state\":\"x\",\"arm_state\":{\"a\":\"text\",\"pose\":[1,2,3],\"joint\":[1,2,3,4,5,6],"
      "\"password\":\"p\","
      "\"data\":{\"k\":1}}}",
      "{\"state\":true,\"given_state\":false}",
      "{\"a\":[1,2,3],\"b\":true}",
  };
  std::string text;
  if (sel & 0x80) {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    text = templates[sel % 5];
    // Byte pairs (position, edit) change the template; a last unpaired byte is ignored. The + 1
    // allows an edit at the end of the text and keeps the modulus above zero once the text has
    // been cut to nothing.
    for (size_t i = 1; i + 1 < size; i += 2) {
      const size_t at = data[i] % (text.size() + 1);
      if (data[i + 1] == 0xFF)
        text.erase(at, 1);
      else if (data[i + 1] == 0xFE)
        text.resize(at);
      else
        text.insert(at, 1, char(data[i + 1]));
    }
  }
  int rc = 0;
  switch (sel % 5) {
    case 0: {
      Guarded<ka_arm_software_info_t> g;
      rc = parse_ka_get_arm_software_info(text.c_str(), &g.value);
      if (!g.intact() || (rc != 0 && rc != -1 && rc != -3)) std::abort();
      break;
    }
    case 1: {
      Guarded<ka_frame_t> g;
      rc = (sel & 0x10) ? parse_ka_get_current_tool_frame(text.c_str(), &g.value)
                        : parse_ka_get_current_work_frame(text.c_str(), &g.value);
      if (!g.intact() || (rc != 0 && rc != -1)) std::abort();
      if (rc == 0 && std::memchr(g.value.name, '\0', sizeof g.value.name) == nullptr) std::abort();
      break;
    }
    case 2: {
      static const char* keys[] = {"a", "state", "pose", "joint", "password", "data"};
      Guarded<ka_parse_item_t[4]> g;
      // With sel 42 the types are 5, 2, 1, 0, the keys "a", "state", "pose", "joint" and each
      // count 10. Counts reach 29, beyond KA_ITEM_ARRAY_MAX, and type 5 lies outside the defined
      // ones.
      for (int i = 0; i < 4; ++i) {
        // Needed because the guard fill would otherwise leave 0xA5 bytes in value.node, which the
        // clean-up below would pass to cJSON_Delete after a failed parse.
        std::memset(&g.value[i], 0, sizeof g.value[i]);
        g.value[i].type = (sel >> (i + 3)) % 6;
        g.value[i].key = keys[(sel + i) % 6];
        g.value[i].count = (sel >> 2) % 30;
      }
      rc = common_json_parse("fuzz", text.c_str(), g.value, 4);
      // Type 4 items are duplicates owned by the caller, so they are freed whatever rc is.
      for (auto& it : g.value)
        if (it.type == 4 && it.value.node) cJSON_Delete(it.value.node);
      if (!g.intact() || (rc != 0 && rc != -3)) std::abort();
      for (auto& it : g.value)
        if (it.type == 0 && std::memchr(it.value.string, '\0', KA_ITEM_VALUE_SIZE) == nullptr)
          std::abort();
      break;
    }
    case 3:
      rc = parse_ka_set_command("fuzz", text.c_str(), (sel & 0x10) ? "given_state" : "state");
      if (rc != 0 && rc != 1 && rc != -3) std::abort();
      break;
    // Results are discarded here; the calls need only survive. The array index runs to 15, past
    // the template's three elements.
    default: {
      cJSON* root = QIL_JSON_Parse(text.c_str());
      (void)QIL_JSON_GetObjectItemInt(root, "a");
      (void)QIL_JSON_GetObjectItemBool(root, "a");
      (void)QIL_JSON_GetArrayItemInt(QIL_JSON_GetObjectItem(root, "a"), sel >> 4);
      (void)QIL_JSON_GetTypeFormItem(root);
      QIL_JSON_Delete(root);
      break;
    }
  }
  return 0;
}
