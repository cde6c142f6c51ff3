// Table operations shared by the hook table and the listen table.
#pragma once

#include <type_traits>

#include "shared.hpp"

namespace jx::detail {

// Lowest free slot, claimed, filled, then published with active := 1 last. -1 when none. A
// hook's pattern starts its registration pending.
template <class Entry>
int AddEntry(Entry* table, uint16_t count, CanMsg* pattern, MsgCallback callback) {
  if (!table || !pattern) return -1;
  for (uint16_t i = 0; i < count; ++i) {
    Entry& e = table[i];
    if (!Claim(e.active, JX_ENTRY_FREE)) continue;
    if constexpr (std::is_same_v<Entry, HookItem>) {
      Outcome(*pattern).store(JX_HOOK_PENDING, std::memory_order_relaxed);
    }
    Shared(e.ttl).store(JX_HOOK_TTL, std::memory_order_relaxed);
    Shared(e.callback).store(callback, std::memory_order_relaxed);
    Shared(e.msg).store(pattern, std::memory_order_relaxed);
    ReleaseAs(e.active, JX_ENTRY_ARMED);
    return i;
  }
  return -1;
}

// First armed entry holding this very pattern: callback := null, then active := 0. A claim by
// the receive thread is waited out first, so once this returns nothing writes into the pattern.
// The pattern is compared again once the entry is claimed: between the first look and the
// claim, the registration may have been answered and its slot taken by another one (a
// callback re-arming it, another thread), which is not the one this call was given.
template <class Entry>
int DeleteEntry(Entry* table, uint16_t count, const CanMsg* pattern) {
  if (!table) return -1;
  for (uint16_t i = 0; i < count; ++i) {
    Entry& e = table[i];
    for (;;) {
      const uint8_t state = SettledActive(e.active);
      if (state != JX_ENTRY_ARMED || Shared(e.msg).load(std::memory_order_relaxed) != pattern) {
        break;
      }
      if (!Claim(e.active, JX_ENTRY_ARMED)) continue;  // the receive thread got there first
      if (Shared(e.msg).load(std::memory_order_relaxed) != pattern) {
        ReleaseAs(e.active, JX_ENTRY_ARMED);  // someone else's registration now: leave it
        break;
      }
      Shared(e.callback).store(nullptr, std::memory_order_relaxed);
      ReleaseAs(e.active, JX_ENTRY_FREE);
      return 0;
    }
  }
  return -1;
}

}  // namespace jx::detail
