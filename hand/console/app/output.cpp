/*
 * Writes each message with a single fwrite and flushes it, so a prompt without a line end appears
 * at once. The formatting helpers return strings and print nothing themselves.
 */
#include "app/output.hpp"

#include <cstdio>

namespace jx::console {

void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  Print(line);
}

void PrintError(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string Fixed(double value, int decimals) {
  char buf[64];
  // snprintf stays within the buffer; a result longer than 63 characters is cut there.
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, value);
  return buf;
}

std::string Hex2(std::uint8_t value) {
  char buf[4];
  std::snprintf(buf, sizeof(buf), "%02x", static_cast<unsigned>(value));
  return buf;
}

std::string HexNoLead(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(value));
  return buf;
}

}  // namespace jx::console
