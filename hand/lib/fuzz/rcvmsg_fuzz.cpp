// Random table states and random frames into JxCanServoLibRcvMsg, checked after every frame
// against a plain model of the matching rules written here (armed hooks in slot order with the
// 0x100 wildcard, expiry on the 255th foreign frame; listeners with equal identifiers, ageing of
// later entries, servo-data codes; len above 64 taken as 64).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "JxhandLib.h"

namespace {

// Few identifiers and codes, so random frames often hit an entry. 0x100 is drawn both as a hook
// pattern, where it matches every identifier, and as a frame's own identifier; for listeners it is
// an ordinary value.
constexpr uint32_t kIds[] = {0x100, 0x101, 0x103, 0x106, 0x7F0, 0x3};
constexpr uint8_t kCodes[] = {0xA0, 0xAA, 0xA2, 0xE9, 0x00};

uint8_t NoSend(CanMsg) {
  return 0;
}

int g_callbacks = 0;
void Count(CanMsg, void*) {
  ++g_callbacks;
}

struct ModelEntry {
  uint8_t active = 0;
  uint8_t ttl = 0;
  bool callback = false;
  CanMsg pattern{};
  uint8_t servo_data[64] = {};
};

bool IsServoData(uint8_t c) {
  return c == 0xA0 || c == 0xA1 || c == 0xA6 || c == 0xA9 || c == 0xAA;
}

// The rules, once more and independently of the library's own code.
int ModelReceive(std::vector<ModelEntry>& hooks, std::vector<ModelEntry>& listens, CanMsg m) {
  // Clamped before matching because the stored pattern takes this len: a frame with len 200 must
  // leave 64 in the pattern.
  if (m.len > 64) m.len = 64;
  int callbacks = 0;
  for (auto& h : hooks) {
    if (h.active != 1) continue;
    if (h.pattern.data[0] == m.data[0] && (h.pattern.id == m.id || h.pattern.id == 0x100)) {
      // The whole frame replaces the pattern, so an answered wildcard hook ends up holding the
      // sender's identifier instead of 0x100.
      h.pattern = m;
      h.active = 0;
      // A hook consumes the frame: later hooks and all listeners neither see it nor age.
      return h.callback ? 1 : 0;
    }
    // An entry with ttl 1 is released here with ttl 0. An armed entry must never start at 0, or
    // the decrement would wrap to 255.
    if (--h.ttl == 0) h.active = 0;
  }
  for (std::size_t i = 0; i < listens.size(); ++i) {
    auto& l = listens[i];
    if (l.active == 0) continue;
    if (l.pattern.data[0] == m.data[0] && l.pattern.id == m.id) {
      l.ttl = 255;
      l.pattern = m;
      if (IsServoData(m.data[0])) std::memcpy(l.servo_data, m.data, 64);
      callbacks += l.callback;
      // Entries behind the match age whether active or not, whereas the scan before it skips
      // inactive ones. Listener ttl stops at 0 and never clears active.
      for (std::size_t j = i + 1; j < listens.size(); ++j) {
        if (listens[j].ttl) --listens[j].ttl;
      }
      return callbacks;
    }
    if (l.ttl) --l.ttl;
  }
  return callbacks;
}

// Compares field by field because the library keeps a hook's outcome in the padding after data,
// which the model does not track.
bool SamePattern(const CanMsg& a, const CanMsg& b) {
  return a.id == b.id && a.len == b.len && std::memcmp(a.data, b.data, 64) == 0;
}

// len is drawn independently of the bytes supplied, so it may exceed 64 or disagree with the
// payload; data not filled stays zero.
CanMsg RandomFrame(FuzzedDataProvider& in) {
  CanMsg m{};
  m.id = in.PickValueInArray(kIds);
  m.len = in.ConsumeIntegral<uint8_t>();
  m.data[0] = in.PickValueInArray(kCodes);
  const auto rest = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 63));
  if (!rest.empty()) std::memcpy(m.data + 1, rest.data(), rest.size());
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint16_t hook_count = in.ConsumeIntegralInRange<uint16_t>(1, 6);
  const uint16_t listen_count = in.ConsumeIntegralInRange<uint16_t>(0, 14);
  uint16_t tick = 0;
  JxCanServoBus bus{};
  bus.hook_count = hook_count;
  bus.listen_count = listen_count;
  if (JxCanServoBusInit(&bus, NoSend, &tick, 1000) != 0) abort();

  // Patterns live in their own arrays, as the host's would; the model keeps copies.
  std::vector<CanMsg> hook_patterns(hook_count), listen_patterns(listen_count);
  std::vector<ModelEntry> hooks(hook_count), listens(listen_count);
  auto fill = [&](auto* table, std::vector<CanMsg>& patterns, std::vector<ModelEntry>& model) {
    for (std::size_t i = 0; i < model.size(); ++i) {
      ModelEntry& e = model[i];
      e.active = in.ConsumeBool() ? 1 : 0;
      e.ttl = in.ConsumeIntegral<uint8_t>();
      // Applied before the values are copied to the table, so model and library start with the
      // same ttl.
      if (e.active && e.ttl == 0) e.ttl = 1;  // an armed entry has life left
      e.callback = in.ConsumeBool();
      e.pattern = RandomFrame(in);
      if (e.pattern.len > 64) e.pattern.len = 64;
      patterns[i] = e.pattern;
      table[i].active = e.active;
      table[i].ttl = e.ttl;
      // The table points into the vector, which must therefore not be resized while the bus is in
      // use.
      table[i].msg = &patterns[i];
      table[i].callback = e.callback ? Count : nullptr;
    }
  };
  fill(bus.hooks, hook_patterns, hooks);
  fill(bus.listens, listen_patterns, listens);

  while (in.remaining_bytes() > 0) {
    const CanMsg m = RandomFrame(in);
    g_callbacks = 0;
    const int expected_callbacks = ModelReceive(hooks, listens, m);
    if (JxCanServoLibRcvMsg(&bus, m) != 0) abort();
    if (g_callbacks != expected_callbacks) abort();
    for (std::size_t i = 0; i < hooks.size(); ++i) {
      const HookItem& h = bus.hooks[i];
      if (h.active != hooks[i].active || h.ttl != hooks[i].ttl) abort();
      if (!SamePattern(hook_patterns[i], hooks[i].pattern)) abort();
    }
    for (std::size_t i = 0; i < listens.size(); ++i) {
      const ListenItem& l = bus.listens[i];
      if (l.active != listens[i].active || l.ttl != listens[i].ttl) abort();
      if (!SamePattern(listen_patterns[i], listens[i].pattern)) abort();
      // The model starts with zeroed servo data, so this also requires a listener that never
      // matched to hold zeros after initialisation.
      if (std::memcmp(l.servo_data, listens[i].servo_data, 64) != 0) abort();
    }
  }
  JxCanServoBusDeInit(&bus);
  return 0;
}
