// Atomic views of the bytes that the receive thread and the command thread share.
//
// The records are fixed by the binary interface, so they cannot hold std::atomic members;
// every access to a shared field while other threads may run goes through std::atomic_ref.
//
// Claim protocol of a table entry's active byte: 0 free, 1 armed (or registered), 2 busy. A
// thread that wants to read or write an entry's pattern, or fill, examine or remove an entry,
// first claims it with a compare-and-swap to 2 and releases it with a store. The receive thread
// therefore never copies a reply into a pattern whose command has already given up: DeleteHook
// waits out a claim before it reports, and the command leaves only after DeleteHook.
//
// A hook's outcome lives in its pattern's outcome byte, not in its slot: the slot is free for
// the next registration the moment the hook is answered or expires, but the pattern belongs to
// the one registration (and its waiter) until the waiter leaves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "JxhandLib.h"

namespace jx::detail {

template <class T>
std::atomic_ref<T> Shared(T& field) {
  return std::atomic_ref<T>(field);
}

inline uint8_t LoadActive(uint8_t& active) {
  return Shared(active).load(std::memory_order_acquire);
}

inline bool Claim(uint8_t& active, uint8_t from) {
  return Shared(active).compare_exchange_strong(from, JX_ENTRY_BUSY, std::memory_order_acquire,
                                                std::memory_order_relaxed);
}

inline void ReleaseAs(uint8_t& active, uint8_t to) {
  Shared(active).store(to, std::memory_order_release);
}

// The pattern's outcome byte: the first padding byte after data, never part of a frame.
inline std::atomic_ref<uint8_t> Outcome(CanMsg& pattern) {
  return std::atomic_ref<uint8_t>(reinterpret_cast<uint8_t*>(&pattern)[JX_PATTERN_OUTCOME_BYTE]);
}

// What a matching reply overwrites in a pattern: id, len and data, up to the outcome byte.
inline constexpr std::size_t kFrameBytes = JX_PATTERN_OUTCOME_BYTE;

inline uint16_t ReadTick(const JxCanServoBus& bus) {
  return Shared(*bus.tick).load(std::memory_order_relaxed);
}

// A hint to the core that it spins: keeps a busy-wait from starving a sibling hardware thread
// (the receive thread, on small boards).
inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
  __asm__ __volatile__("yield");
#endif
}

// The entry's state once no claim is in flight: 0 or 1 (or a host's own nonzero value).
inline uint8_t SettledActive(uint8_t& active) {
  for (;;) {
    const uint8_t state = LoadActive(active);
    if (state != JX_ENTRY_BUSY) return state;
    CpuRelax();
  }
}

}  // namespace jx::detail
