// Small shared pieces of the client: clocks, checked wire conversions, bounded copies and the
// marker of the library's own threads.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace ka {

using Clock = std::chrono::steady_clock;

// True on the receive thread (and later the UDP thread): a callback running there must not
// issue commands, because the reply it would wait for can only arrive through this thread.
bool on_library_thread();
void mark_library_thread();

// Wire integers: the product is truncated toward zero and must be finite and inside int32.
// Callers compute the product in the precision their command states and pass it here.
inline std::optional<int32_t> wire_int(double product) {
  if (!std::isfinite(product)) return std::nullopt;
  const double t = std::trunc(product);
  if (t < double(std::numeric_limits<int32_t>::min()) ||
      t > double(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return static_cast<int32_t>(t);
}
// Single-precision path: the product is formed in float, as the float commands specify.
inline std::optional<int32_t> wire_int_f(float value, float factor) {
  const float product = value * factor;
  return wire_int(double(product));
}

// Copies at most keep characters of src (stopping at its NUL) into dst and terminates it.
// dst must hold keep + 1 bytes.
inline void copy_text(char* dst, size_t keep, std::string_view src) {
  const size_t n = src.size() < keep ? src.size() : keep;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Length of a caller string bounded by its capacity (the text may lack its NUL).
inline size_t bounded_len(const char* s, size_t cap) {
  return s ? ::strnlen(s, cap) : 0;
}

}  // namespace ka
