// Two threads on one bus object: a receive thread hammering matching and foreign frames while
// the command thread loops commands with time-outs of a few ticks. Run under ThreadSanitizer
// (no race may be reported) and under AddressSanitizer with stack-use-after-return detection
// (no reply may land in the stack frame of a command that has already returned).
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "bus_fixture.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define JX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JX_TEST_ASAN 1
#endif
#endif
#if defined(JX_TEST_ASAN)
// Patterns live on the command's stack; a late write into a returned frame must be caught.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

namespace jx::test {
namespace {

using namespace std::chrono_literals;

uint8_t Swallow(CanMsg) { return 0; }

TEST(Race, ReceiveThreadAgainstTimingOutCommands) {
  alignas(2) uint16_t tick = 0;
  JxCanServoBus bus{};
  bus.hook_count = 5;
  bus.listen_count = 13;
  ASSERT_EQ(JxCanServoBusInit(&bus, Swallow, &tick, 1000), 0);
  CanMsg listen[12] = {};
  for (int i = 0; i < 12; ++i) {
    listen[i] = Msg(0x101u + i / 2, {static_cast<uint8_t>(i % 2 ? 0xAA : 0xA0)});
    ASSERT_EQ(AddListen(&bus, &listen[i], nullptr), i);
  }

  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop.load()) {
      std::atomic_ref<uint16_t> t(tick);
      t.store(static_cast<uint16_t>((t.load() + 1) % 1000));
      std::this_thread::sleep_for(20us);
    }
  });
  std::thread receiver([&] {
    std::mt19937 rng(7);
    while (!stop.load()) {
      const uint32_t r = rng();
      CanMsg m{};
      m.len = 8;
      if (r % 4 == 0) {
        m.id = 0x7F0;  // foreign
        m.data[0] = 0x5A;
      } else {
        m.id = 0x101 + (r >> 8) % 6;
        m.data[0] = (r >> 16) % 2 ? 0xA0 : 0xAA;
      }
      std::memset(m.data + 1, static_cast<int>(r >> 24), 63);
      JxCanServoLibRcvMsg(&bus, m);
    }
  });

  // A pattern the test owns: once Receive has given up on it, it must never change again.
  CanMsg owned{};
  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  int results[256] = {};
  int canary_checks = 0;
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
    ServoInfo info;
    const uint8_t id = static_cast<uint8_t>(1 + i % 6);
    ++results[JxFunc_GetServoInfo(&bus, id, &info, static_cast<uint16_t>(1 + i % 3))];
    if (i % 16 == 0) {
      CanMsg request = Msg(id, {0xA0});
      int16_t slot = -1;
      uint16_t start = 0;
      if (Transmit(&bus, &request, &owned, &slot, &start, 0xA0, 1) == 0 &&
          Receive(&bus, &owned, slot, start, 1) != 0) {
        std::memset(&owned, 0xC3, sizeof owned);
        std::this_thread::sleep_for(50us);  // matching frames keep coming meanwhile
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&owned);
        for (std::size_t k = 0; k < sizeof owned; ++k) ASSERT_EQ(bytes[k], 0xC3) << k;
        ++canary_checks;
      }
    }
  }
  stop = true;
  receiver.join();
  ticker.join();
  for (int r = 0; r < 256; ++r) {
    if (r != 0 && r != 250 && r != 251) {
      EXPECT_EQ(results[r], 0) << "result " << r;
    }
  }
  EXPECT_GT(results[0], 0);
  for (int i = 0; i < bus.hook_count; ++i) EXPECT_EQ(bus.hooks[i].active, 0);
  std::printf("answered %d, timed out %d, expired %d, canary checks %d\n", results[0],
              results[250], results[251], canary_checks);
  JxCanServoBusDeInit(&bus);
}

}  // namespace
}  // namespace jx::test
