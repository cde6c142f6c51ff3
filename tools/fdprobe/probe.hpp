// fdprobe: tests the CAN FD link to the six-motor hand on a CAN FD analyser card directly,
// without the hand library. The pure pieces (arguments, slots, the verify rules) are here for
// the tests; Run is the whole program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace jx::fdprobe {

// The decimal number at the start of the text (leading blanks and a sign allowed, anything
// after the digits ignored); 0 when there is none.
long Number(const char* text);
// A start identifier: decimal, 0x hexadecimal or leading-zero octal; 0 when there is none.
unsigned long StartId(const char* text);
// A listening time from its decimal text: the number clamped to 0 .. INT_MAX, so that the
// milliseconds printed are the milliseconds listened (a wider value would print wrapped).
int DurationMs(const char* text);
// A bit rate from the environment: used when the variable holds only decimal digits giving
// 1 to 4294967295, else `fallback`.
std::uint32_t EnvRate(const char* variable, std::uint32_t fallback);

// Command slot: 0xAA, position, speed, current (little-endian u16 each), 0.
std::array<std::uint8_t, 8> CommandSlot(std::uint16_t position, std::uint16_t speed,
                                        std::uint16_t current);

// The status slot fields (unsigned 12-bit fields from bit 16 up).
struct Status {
  unsigned cmd, status, p, v, i, f;
};
Status DecodeStatus(const std::uint8_t* slot);

// The target of verify for a motor: its position (2000 when it did not answer) plus delta,
// clamped to 100..4000.
int VerifyTarget(std::optional<int> position, int delta);
// A motor moved when it answered both reads and changed by more than 49 in the direction of
// delta (down for a delta below 1).
bool Moved(std::optional<int> before, std::optional<int> after, int delta);

// The program: argv as the command line gives it; the exit status.
int Run(int argc, char** argv);

}  // namespace jx::fdprobe
