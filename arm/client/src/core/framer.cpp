/*
 * Tells whether a buffer holds exactly one JSON value by parsing the first and letting only white
 * space follow its end.
 */
#include "framer.h"

#include <cctype>

#include <cjson/cJSON.h>

namespace ka {

bool is_single_json_value(std::string_view text) {
  const char* end = nullptr;
  cJSON* v = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
  if (!v) return false;
  cJSON_Delete(v);
  const char* stop = text.data() + text.size();
  while (end && end < stop && std::isspace(static_cast<unsigned char>(*end))) ++end;
  return end == stop;
}

}  // namespace ka
