// A hand library that fails where the real one would not, to test how the console handles it:
// built with JX_FAKE_INIT_FAILS its bus set-up refuses; without it the set-up export is missing.
#include <cstdint>

#define JX_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

JX_FAKE_EXPORT int AddListen(void*, void*, void*) {
  return -1;
}

#ifdef JX_FAKE_INIT_FAILS
JX_FAKE_EXPORT std::uint8_t JxCanServoBusInit(void*, void*, std::uint16_t*, std::uint16_t) {
  return 255;
}
#endif

#ifdef JX_FAKE_SLOW_CLOCK
// A clock command that takes 1.8 s, past the device-time watchdog, and counts how many of its
// calls ever ran at once.
#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<int> g_running{0};
std::atomic<int> g_most_running{0};
std::atomic<int> g_finished{0};
}  // namespace

JX_FAKE_EXPORT std::uint8_t JxParam_SetTime(void*, std::uint8_t, const std::uint8_t*,
                                            std::uint16_t) {
  const int now = ++g_running;
  for (int most = g_most_running.load();
       now > most && !g_most_running.compare_exchange_weak(most, now);) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  --g_running;
  ++g_finished;
  return 0;
}

JX_FAKE_EXPORT int FakeMostConcurrentClockCalls() {
  return g_most_running.load();
}
JX_FAKE_EXPORT int FakeFinishedClockCalls() {
  return g_finished.load();
}
#endif
