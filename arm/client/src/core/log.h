// Internal side of the logger: the level test, and the masking every logged JSON text goes
// through so that no member named like "password" reaches a sink in the clear.
#pragma once

#include <string>
#include <string_view>

namespace ka {

bool log_enabled(unsigned level);

// Returns text with the value of every member whose name contains "password" (any case,
// escapes decoded) replaced by a mask. Works on partial or invalid JSON as well, since
// received lines are logged before they are known to parse.
std::string mask_secrets(std::string_view text);
bool is_secret_key(std::string_view key);

// Logs "format" whose one %s receives the masked text; nothing is built unless the level is
// enabled. The text never becomes a format.
void log_json(unsigned level, const char* format, std::string_view text);

}  // namespace ka
