// The real-time push parser on arbitrary bytes, without a terminator (so a read past the
// datagram is caught): the result is 0 or -3 and nothing outside the record is written.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "push_parse.h"

namespace {

void quiet(const char *, va_list) {}

struct Guarded {
  unsigned char before[64];
  ka_realtime_arm_joint_state state;
  unsigned char after[64];
};

bool intact(const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0xA5) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    ka_set_log_callback(quiet, 3);
    return true;
  }();
  (void)once;
  static Guarded g;
  std::memset(&g, 0xA5, sizeof g);
  const int rc = ka::push::parse_state(reinterpret_cast<const char *>(data), size, &g.state);
  if (rc != 0 && rc != -3) std::abort();
  if (g.state.err.len > KA_MAX_ERR) std::abort();
  if (!intact(g.before, sizeof g.before) || !intact(g.after, sizeof g.after)) std::abort();
  return 0;
}
