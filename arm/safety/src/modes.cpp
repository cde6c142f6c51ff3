// Safety switches and motion mode. The words are atomics because the host sets the switches
// from its own thread while the control loop reads them; relaxed order is enough, no other
// data is published through them.
#include <atomic>

#include "ka_safety_modes.h"

namespace ka::safety {
namespace {

std::atomic<int32_t> switch_words[KA_SAFETY_SWITCHES] = {0, 0, 0};
std::atomic<int32_t> enable_mode{0};
std::atomic<int32_t> motion{MOTION_MODE_TRAJECTORY};

}  // namespace

int32_t safety_switch_word(int index) noexcept {
  if (index < 0 || index >= KA_SAFETY_SWITCHES) return 0;
  return switch_words[index].load(std::memory_order_relaxed);
}

bool safety_switch_on(int index) noexcept {
  return safety_switch_word(index) == 1;
}

int32_t motion_mode() noexcept {
  return motion.load(std::memory_order_relaxed);
}

}  // namespace ka::safety

using namespace ka::safety;

extern "C" {

KA_API void set_safety_enable_mode(const int32_t* switches) {
  if (switches == nullptr) return;
  int32_t any = 0;
  for (int i = 0; i < KA_SAFETY_SWITCHES; ++i) {
    switch_words[i].store(switches[i], std::memory_order_relaxed);
    if (switches[i] == 1) any = 1;
  }
  enable_mode.store(any, std::memory_order_relaxed);
}

KA_API int32_t get_safety_enable_mode(void) {
  return enable_mode.load(std::memory_order_relaxed);
}

KA_API void set_motion_mode(int32_t mode) {
  motion.store(mode, std::memory_order_relaxed);
}

}  // extern "C"
