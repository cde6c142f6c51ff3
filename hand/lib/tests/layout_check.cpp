// The public header compiled as C++ on every target (its layout assertions run here too), and
// the atomic views the library takes of the shared bytes are lock-free there.
#include <atomic>

#include "JxhandLib.h"

static_assert(alignof(CanMsg) == 4);
static_assert(std::atomic_ref<uint8_t>::required_alignment == 1);
static_assert(std::atomic_ref<uint16_t>::required_alignment <= alignof(uint16_t));
static_assert(std::atomic_ref<CanMsg*>::required_alignment <= alignof(CanMsg*));
static_assert(std::atomic_ref<MsgCallback>::required_alignment <= alignof(MsgCallback));
static_assert(std::atomic_ref<uint8_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free);
static_assert(std::atomic_ref<CanMsg*>::is_always_lock_free);
static_assert(std::atomic_ref<MsgCallback>::is_always_lock_free);

extern "C" int jxhand_layout_checked_cxx() {
  return static_cast<int>(sizeof(ListenItem));
}
