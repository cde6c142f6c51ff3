// Console output. Every message is composed first and written with one call, so a line of the
// receive thread never lands inside a line of the menus; nothing here keeps stream state, so a
// hexadecimal or fixed format never leaks into the next message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jx::console {

// Writes the text as it is (prompts end without a line end) and flushes it.
void Print(std::string_view text);
// Writes the text and a line end.
void PrintLine(std::string_view text);
// Writes to the error stream, with a line end.
void PrintError(std::string_view text);

// `value` in fixed notation with `decimals` digits after the point.
std::string Fixed(double value, int decimals);
// Two lower-case hexadecimal digits.
std::string Hex2(std::uint8_t value);
// Lower-case hexadecimal without leading zeros.
std::string HexNoLead(std::uint32_t value);

}  // namespace jx::console
