// The receive framer fed in fuzz-chosen chunks. Whatever the chunking, the messages are the
// CR LF lines of the whole input that fit the maximum, and the buffer stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framer.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t max = 1 + data[0] % 128;  // small maxima reach the oversize paths
  const uint8_t chunking = data[1];
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  // Reference: split the whole input at CR LF; lines longer than max are dropped.
  std::vector<std::string> want;
  size_t from = 0;
  for (size_t at; (at = input.find("\r\n", from)) != std::string::npos; from = at + 2)
    if (at - from <= max) want.push_back(input.substr(from, at - from));

  ka::StreamFramer f(max);
  std::vector<std::string> got;
  size_t pos = 0, step = 0;
  while (pos < input.size()) {
    const size_t n = 1 + (size_t(chunking) * 31 + step++ * 7) % 23;
    f.feed(
        std::string_view(input).substr(pos, n), [&](std::string_view l) { got.emplace_back(l); },
        [](size_t) {});
    pos += n;
    if (f.pending() > max + 1) std::abort();
  }
  if (got != want) std::abort();
  for (const std::string& l : got) {
    if (l.find("\r\n") != std::string::npos) std::abort();
    (void)ka::mask_secrets(l);
  }
  (void)ka::is_single_json_value(input);
  return 0;
}
