// Cost of one received frame with the console's tables: 5 hook entries, 13 listener entries
// of which 12 are registered (status replies 0xA0 and 0xAA of motors 1 to 6).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "JxhandLib.h"

namespace {

uint8_t NoSend(CanMsg) {
  return 0;
}

CanMsg Frame(uint32_t id, uint8_t code) {
  CanMsg m{};
  m.id = id;
  m.len = 8;
  m.data[0] = code;
  m.data[1] = 1;
  return m;
}

struct ConsoleTables {
  ConsoleTables() {
    bus.hook_count = 5;
    bus.listen_count = 13;
    JxCanServoBusInit(&bus, NoSend, &tick, 1000);
    for (int i = 0; i < 12; ++i) {
      listen[i] = Frame(0x101u + i / 2, i % 2 ? 0xAA : 0xA0);
      AddListen(&bus, &listen[i], nullptr);
    }
  }
  ~ConsoleTables() { JxCanServoBusDeInit(&bus); }
  uint16_t tick = 0;
  JxCanServoBus bus{};
  CanMsg listen[12];
};

// A reply that completes the hook in slot 0 (the hook is armed again each time, as a command
// would).
void BM_HookHit(benchmark::State& state) {
  ConsoleTables t;
  CanMsg pattern = Frame(0x103, 0xA0);
  const CanMsg reply = Frame(0x103, 0xA0);
  for (auto _ : state) {
    AddHook(&t.bus, &pattern, nullptr);
    JxCanServoLibRcvMsg(&t.bus, reply);
  }
  benchmark::DoNotOptimize(pattern);
}
BENCHMARK(BM_HookHit);

// No hook armed; a status reply for the listener in slot `range(0)`.
void BM_ListenerHit(benchmark::State& state) {
  ConsoleTables t;
  const int slot = static_cast<int>(state.range(0));
  const CanMsg reply = Frame(0x101u + slot / 2, slot % 2 ? 0xAA : 0xA0);
  for (auto _ : state) JxCanServoLibRcvMsg(&t.bus, reply);
  benchmark::DoNotOptimize(t.bus.listens[slot].servo_data[0]);
}
BENCHMARK(BM_ListenerHit)->Arg(0)->Arg(11);

// A frame that matches nothing: every armed hook and every listener is examined and aged. One
// hook stays armed (re-armed when it expires), as while a command waits.
void BM_NoMatch(benchmark::State& state) {
  ConsoleTables t;
  CanMsg pattern = Frame(0x105, 0xA2);
  const CanMsg foreign = Frame(0x7F0, 0x5A);
  AddHook(&t.bus, &pattern, nullptr);
  for (auto _ : state) {
    JxCanServoLibRcvMsg(&t.bus, foreign);
    if (t.bus.hooks[0].active == 0) AddHook(&t.bus, &pattern, nullptr);
  }
}
BENCHMARK(BM_NoMatch);

// The same with a command thread busy-waiting on that hook from another core, reading its
// pattern's outcome byte and the tick as the wait loop does (the pattern is what the matcher
// compares against; the tick is written by another thread).
void BM_NoMatchWithSpinningWaiter(benchmark::State& state) {
  ConsoleTables t;
  CanMsg pattern = Frame(0x105, 0xA2);
  const CanMsg foreign = Frame(0x7F0, 0x5A);
  AddHook(&t.bus, &pattern, nullptr);
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    uint8_t& outcome = reinterpret_cast<uint8_t*>(&pattern)[JX_PATTERN_OUTCOME_BYTE];
    unsigned sink = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      sink += std::atomic_ref<uint8_t>(outcome).load(std::memory_order_acquire);
      sink += std::atomic_ref<uint16_t>(t.tick).load(std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();  // as the library's wait loop does
#endif
    }
    benchmark::DoNotOptimize(sink);
  });
  for (auto _ : state) {
    JxCanServoLibRcvMsg(&t.bus, foreign);
    if (std::atomic_ref<uint8_t>(t.bus.hooks[0].active).load() == 0) {
      AddHook(&t.bus, &pattern, nullptr);
    }
  }
  stop = true;
  waiter.join();
}
BENCHMARK(BM_NoMatchWithSpinningWaiter)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
