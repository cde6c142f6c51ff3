// The real-time push parser on arbitrary bytes, without a terminator (so a read past the
// datagram is caught): the result is 0 or -3 and nothing outside the record is written.
// Besides the raw input, each input also edits a real push (minimal or full: byte
// overwrites and a cut), so every run reaches the parser's deep paths without a corpus.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <string>

#include "push_parse.h"
#include "push_templates.h"

namespace {

void quiet(const char*, va_list) {}

struct Guarded {
  unsigned char before[64];
  ka_realtime_arm_joint_state state;
  unsigned char after[64];
};

bool intact(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0xA5) return false;
  return true;
}

// Parses exactly n bytes held in a buffer of that size and checks the invariants.
void check(const char* text, size_t n) {
  static Guarded g;
  std::memset(&g, 0xA5, sizeof g);
  auto exact = std::make_unique<char[]>(n ? n : 1);
  if (n) std::memcpy(exact.get(), text, n);
  const int rc = ka::push::parse_state(exact.get(), n, &g.state);
  if (rc != 0 && rc != -3) std::abort();
  if (g.state.err.len > KA_MAX_ERR) std::abort();
  if (!intact(g.before, sizeof g.before) || !intact(g.after, sizeof g.after)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    ka_set_log_callback(quiet, 3);
    return true;
  }();
  (void)once;
  check(reinterpret_cast<const char*>(data), size);
  if (size < 2) return 0;
  static const std::string templates[2] = {jx::sim::push_minimal(3), jx::sim::push_full(3)};
  std::string t = templates[data[0] & 1];
  // Pairs (offset, byte) overwrite the template; the second byte's top bit cuts it short.
  for (size_t i = 2; i + 1 < size; i += 2)
    t[(size_t(data[i]) * 131 + i) % t.size()] = char(data[i + 1]);
  if (data[1] & 0x80) t.resize(size_t(data[1] & 0x7F) * t.size() / 128);
  check(t.data(), t.size());
  return 0;
}
