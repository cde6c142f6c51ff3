// Threads on one bus object: a receive thread hammering matching and foreign frames while the
// command thread loops commands with time-outs of a few ticks, and a third thread adding and
// deleting hooks and listeners while callbacks re-arm slots. Run under ThreadSanitizer (no race
// may be reported) and under AddressSanitizer with stack-use-after-return detection (no reply
// may land in the stack frame of a command that has already returned). Every test is bounded in
// rounds and in time.
#include <array>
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
extern "C" const char* __asan_default_options() {
  return "detect_stack_use_after_return=1";
}
#endif

namespace jx::test {
namespace {

using namespace std::chrono_literals;

uint8_t Swallow(CanMsg) {
  return 0;
}

// The console's twelve status listeners (0xA0 and 0xAA of motors 1 to 6).
void AddConsoleListeners(JxCanServoBus& bus, CanMsg (&listen)[12]) {
  for (int i = 0; i < 12; ++i) {
    listen[i] = Msg(0x101u + i / 2, {static_cast<uint8_t>(i % 2 ? 0xAA : 0xA0)});
    ASSERT_EQ(AddListen(&bus, &listen[i], nullptr), i);
  }
}

// A tick of period 1000 advancing every 20 us until `stop`.
std::thread FreeRunningTick(uint16_t& tick, std::atomic<bool>& stop) {
  return std::thread([&tick, &stop] {
    while (!stop.load()) {
      std::atomic_ref<uint16_t> t(tick);
      t.store(static_cast<uint16_t>((t.load() + 1) % 1000));
      std::this_thread::sleep_for(20us);
    }
  });
}

TEST(Race, ReceiveThreadAgainstTimingOutCommands) {
  alignas(2) uint16_t tick = 0;
  JxCanServoBus bus{};
  bus.hook_count = 5;
  bus.listen_count = 13;
  ASSERT_EQ(JxCanServoBusInit(&bus, Swallow, &tick, 1000), 0);
  CanMsg listen[12] = {};
  ASSERT_NO_FATAL_FAILURE(AddConsoleListeners(bus, listen));

  std::atomic<bool> stop{false};
  std::thread ticker = FreeRunningTick(tick, stop);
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
  std::printf("answered %d, timed out %d, expired %d, canary checks %d\n", results[0], results[250],
              results[251], canary_checks);
  JxCanServoBusDeInit(&bus);
}

// --- every result 0 carries the command's own reply ------------------------------------------

// Only the responder's replies carry this marker (and the request's sequence number); the
// status noise, the foreign frames and the third thread's traffic never do.
constexpr uint8_t kMarker = 0xC7;

struct Responder {
  // The request the command thread handed over last: sequence << 8 | motor, 0 when taken.
  static inline std::atomic<uint32_t> pending{0};
  static inline std::atomic<uint32_t> sequence{0};
  static uint8_t Transmit(CanMsg m) {
    if (m.data[0] == 0xA0) {
      pending.store((sequence.fetch_add(1) + 1) << 8 | (m.id & 0xFF), std::memory_order_release);
    }
    return 0;
  }
};

CanMsg MarkedReply(uint32_t request) {
  CanMsg m{};
  m.id = 0x100 + (request & 0xFF);
  m.len = 8;
  m.data[0] = 0xA0;
  m.data[1] = 1;
  const uint32_t seq = request >> 8;
  for (int i = 0; i < 4; ++i) m.data[2 + i] = static_cast<uint8_t>(seq >> (8 * i));
  m.data[6] = kMarker;
  m.data[7] = static_cast<uint8_t>(m.data[2] ^ kMarker);
  return m;
}

// A real reply to a request already sent: the marker, a sequence number that was handed out.
bool IsRealReply(const uint8_t* d, uint8_t motor) {
  const uint32_t seq = d[2] | d[3] << 8 | d[4] << 16 | static_cast<uint32_t>(d[5]) << 24;
  return d[0] == 0xA0 && d[6] == kMarker && d[7] == (d[2] ^ kMarker) && seq != 0 &&
         seq <= Responder::sequence.load() && motor >= 1 && motor <= 6;
}

// Patterns that a hook callback re-arms on the receive thread (only that thread arms them).
struct Rearmer {
  static inline JxCanServoBus* bus = nullptr;
  static inline std::array<CanMsg, 2> pool{};
  static inline std::atomic<int> rearms{0};
  static void OnHook(CanMsg, void*) {
    for (CanMsg& p : pool) {
      if (std::atomic_ref<uint8_t>(reinterpret_cast<uint8_t*>(&p)[JX_PATTERN_OUTCOME_BYTE])
              .load() == JX_HOOK_PENDING) {
        continue;  // still armed
      }
      if (AddHook(bus, &p, OnHook) >= 0) ++rearms;
      return;
    }
  }
};

TEST(Race, EveryAnsweredWaitHoldsItsOwnReply) {
  alignas(2) uint16_t tick = 0;
  JxCanServoBus bus{};
  bus.hook_count = 5;
  bus.listen_count = 13;
  ASSERT_EQ(JxCanServoBusInit(&bus, Responder::Transmit, &tick, 1000), 0);
  Responder::pending = 0;
  Responder::sequence = 0;
  CanMsg listen[12] = {};
  ASSERT_NO_FATAL_FAILURE(AddConsoleListeners(bus, listen));
  Rearmer::bus = &bus;
  Rearmer::rearms = 0;
  for (CanMsg& p : Rearmer::pool) {
    p = Msg(0x7E5, {0x55});
    reinterpret_cast<uint8_t*>(&p)[JX_PATTERN_OUTCOME_BYTE] = JX_HOOK_ANSWERED;  // not armed
  }
  // The third thread's own patterns: two hooks (their callbacks re-arm the pool) and a listener.
  std::array<CanMsg, 2> own_hooks = {Msg(0x7E1, {0x51}), Msg(0x7E2, {0x52})};
  CanMsg own_listen = Msg(0x7E3, {0x53});

  std::atomic<bool> stop{false};
  std::thread ticker = FreeRunningTick(tick, stop);
  std::thread receiver([&] {
    std::mt19937 rng(11);
    CanMsg stale{};
    auto noise = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const uint32_t r = rng();
        CanMsg m{};
        m.len = 8;
        switch (r % 5) {
          case 0:
            m = Msg(0x7F0, {0x5A});
            break;  // foreign
          case 1:
            m = Msg(0x101 + (r >> 8) % 6, {0xAA, 0x01});
            break;  // status, listeners
          case 2:
            m = Msg(0x7E1 + (r >> 8) % 2, {static_cast<uint8_t>(0x51 + (r >> 8) % 2)});
            break;
          case 3:
            m = Msg(0x7E5, {0x55});
            break;  // the re-armed pool
          default:
            m = Msg(0x7E3, {0x53});
            break;  // the third listener
        }
        JxCanServoLibRcvMsg(&bus, m);
      }
    };
    while (!stop.load()) {
      const uint32_t request = Responder::pending.exchange(0, std::memory_order_acquire);
      if (request == 0) {
        noise(1);
        if (stale.len != 0 && rng() % 64 == 0) JxCanServoLibRcvMsg(&bus, stale);  // a late copy
        continue;
      }
      const uint32_t r = rng() % 10;
      if (r == 0) continue;                 // lost
      if (r == 1) noise(255 + rng() % 40);  // a burst: the command's hook expires first
      if (r == 2) noise(1 + rng() % 8);
      stale = MarkedReply(request);
      JxCanServoLibRcvMsg(&bus, stale);
    }
  });
  std::thread registrar([&] {
    std::mt19937 rng(13);
    while (!stop.load()) {
      for (CanMsg& p : own_hooks) {
        if (DeleteHook(&bus, &p) != 0) AddHook(&bus, &p, Rearmer::OnHook);
      }
      if (rng() % 2) {
        if (DeleteListen(&bus, &own_listen) != 0) AddListen(&bus, &own_listen, nullptr);
      }
      if (rng() % 4 == 0) std::this_thread::yield();
    }
  });

  CanMsg owned{};
  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  int results[256] = {};
  int false_successes = 0;
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
    const uint8_t motor = static_cast<uint8_t>(1 + i % 6);
    const uint16_t timeout = static_cast<uint16_t>(1 + i % 3);
    if (i % 8 == 0) {  // the frame functions, with a pattern the test owns
      CanMsg request = Msg(motor, {0xA0});
      int16_t slot = -1;
      uint16_t start = 0;
      uint8_t result = Transmit(&bus, &request, &owned, &slot, &start, 0xA0, timeout);
      if (result == 0) result = Receive(&bus, &owned, slot, start, timeout);
      ++results[result];
      if (result == 0 && (!IsRealReply(owned.data, motor) || owned.id != 0x100u + motor)) {
        ++false_successes;
      }
      continue;
    }
    ServoInfo info{};
    const uint8_t result = JxFunc_GetServoInfo(&bus, motor, &info, timeout);
    ++results[result];
    if (result == 0 && !IsRealReply(info.data, motor)) ++false_successes;
  }
  stop = true;
  receiver.join();
  registrar.join();
  ticker.join();
  EXPECT_EQ(false_successes, 0) << "results of 0 without the command's own reply";
  for (int r = 0; r < 256; ++r) {
    if (r != 0 && r != 250 && r != 251 && r != 255) {
      EXPECT_EQ(results[r], 0) << "result " << r;
    }
  }
  EXPECT_GT(results[0], 0);
  for (CanMsg& p : own_hooks) DeleteHook(&bus, &p);
  for (CanMsg& p : Rearmer::pool) DeleteHook(&bus, &p);
  for (int i = 0; i < bus.hook_count; ++i) EXPECT_EQ(bus.hooks[i].active, 0) << i;
  std::printf("answered %d, timed out %d, expired %d, table full %d, re-arms %d\n", results[0],
              results[250], results[251], results[255], Rearmer::rearms.load());
  JxCanServoBusDeInit(&bus);
}

// DeleteHook against a reply whose callback re-arms the slot the deleted hook held: exactly one
// of the two wins each round, and a delete that lost never removes the callback's new hook.
struct DeleteRace {
  static inline JxCanServoBus* bus = nullptr;
  static inline CanMsg newcomer{};
  static inline std::atomic<bool> callback_ran{false};
  static void OnHook(CanMsg, void*) {
    if (AddHook(bus, &newcomer, nullptr) == 0) callback_ran = true;
  }
};

TEST(Race, DeleteNeverRemovesTheRegistrationThatTookItsSlot) {
  uint16_t tick = 0;
  JxCanServoBus bus{};
  bus.hook_count = 2;
  ASSERT_EQ(JxCanServoBusInit(&bus, Swallow, &tick, 1000), 0);
  DeleteRace::bus = &bus;
  DeleteRace::newcomer = Msg(0x7E9, {0x59});
  CanMsg pattern = Msg(0x103, {0xA0});
  const CanMsg reply = Msg(0x103, {0xA0, 0x01});
  std::atomic<int> round{0};
  std::atomic<int> delivered{0};
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    std::mt19937 rng(17);
    for (int seen = 0; !stop.load();) {
      const int r = round.load(std::memory_order_acquire);
      if (r == seen) continue;
      for (uint32_t spin = rng() % 16; spin > 0; --spin)
        std::atomic_signal_fence(std::memory_order_seq_cst);
      JxCanServoLibRcvMsg(&bus, reply);
      seen = r;
      delivered.store(r, std::memory_order_release);
    }
  });
  std::mt19937 rng(19);
  int both = 0, rounds = 0, deleted = 0;
  const auto deadline = std::chrono::steady_clock::now() + 1000ms;
  for (int r = 1; r <= 200000 && std::chrono::steady_clock::now() < deadline; ++r, ++rounds) {
    DeleteRace::callback_ran = false;
    ASSERT_EQ(AddHook(&bus, &pattern, DeleteRace::OnHook), 0);
    round.store(r, std::memory_order_release);
    for (uint32_t spin = rng() % 1024; spin > 0; --spin)
      std::atomic_signal_fence(std::memory_order_seq_cst);
    const int removed = DeleteHook(&bus, &pattern);
    while (delivered.load(std::memory_order_acquire) != r) {
    }
    const bool answered = DeleteRace::callback_ran.load();
    const int newcomer_removed = DeleteHook(&bus, &DeleteRace::newcomer);
    deleted += removed == 0;
    if (answered == (removed == 0) || newcomer_removed != (answered ? 0 : -1)) ++both;
  }
  stop = true;
  receiver.join();
  EXPECT_EQ(both, 0) << "rounds in which the delete and the reply both won, of " << rounds;
  EXPECT_GT(rounds, 0);
  std::printf("rounds %d, delete won %d\n", rounds, deleted);
  JxCanServoBusDeInit(&bus);
}

}  // namespace
}  // namespace jx::test
