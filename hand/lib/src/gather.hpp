// Replies that follow one request without a new one (version chunks, upgrade progress),
// gathered on the receive thread as they match.
//
// A waiter that re-armed its hook only after it had taken the previous reply would miss every
// reply that arrives meanwhile: frames that come back to back, or a burst the host hands over in
// one go. A gathering hook therefore stays armed on the receive thread itself, under the claim
// of its entry, until the frame that ends the answer (or the last one the gather can hold); the
// command thread reads the frames as they are counted. No allocation and no lock: the frames
// live in the waiter's own record, whose first member is the hook's pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "shared.hpp"

namespace jx::detail {

inline constexpr uint8_t kGatherMax = 11;  // a reply and at most ten further ones

struct Gather {
  CanMsg pattern{};  // first member: the receive thread finds the gather from the pattern
  // True when frame `index` ends the answer: the hook is freed with it. Set before arming.
  bool (*ends)(const CanMsg& frame, uint8_t index) = nullptr;
  uint8_t count = 0;  // frames stored; written by the receive thread only, released after each
  CanMsg frames[kGatherMax] = {};
};

// The callback value that marks a hook entry as gathering; it is never called.
void JXHAND_CALL GatherMark(CanMsg msg, void* entry);

static_assert(std::is_standard_layout_v<Gather> && offsetof(Gather, pattern) == 0,
              "a gather's address is its pattern's");

inline Gather& GatherOf(CanMsg& pattern) {
  return *reinterpret_cast<Gather*>(&pattern);
}

}  // namespace jx::detail
