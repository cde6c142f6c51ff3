// The library's heap use: the tables at set-up, nothing at all afterwards, and the release of
// every table on a failed set-up. The linker routes every malloc, calloc, realloc and free of
// the objects in this test binary (the library's included) through the wrappers below.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "JxhandLib.h"

extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t n);
void __real_free(void* p);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocs{0};
std::atomic<int> g_frees{0};
std::atomic<int> g_fail_calloc_in{0};  // the n-th counted calloc fails (0: none)
std::atomic<void*> g_last_freed{nullptr};

void Count() {
  if (g_counting.load()) ++g_allocs;
}

}  // namespace

extern "C" {
void* __wrap_malloc(std::size_t n) {
  Count();
  return __real_malloc(n);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  Count();
  if (g_counting.load() && g_fail_calloc_in.load() > 0 && --g_fail_calloc_in == 0) return nullptr;
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t n) {
  Count();
  return __real_realloc(p, n);
}
void __wrap_free(void* p) {
  if (g_counting.load() && p) {
    ++g_frees;
    g_last_freed = p;
  }
  __real_free(p);
}
}

// Operator new is counted too (it ends in malloc, which is wrapped here).
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

JxCanServoBus* g_bus = nullptr;

// Answers every request inline from the stack, as a bus whose reply beats the transmit return.
uint8_t Answer(CanMsg request) {
  CanMsg reply{};
  reply.id = 0x100 + request.id;
  reply.len = 8;
  reply.data[0] = request.data[0];
  reply.data[1] = 1;
  JxCanServoLibRcvMsg(g_bus, reply);
  return 0;
}

TEST(Heap, NothingAllocatedAfterSetUp) {
  uint16_t tick = 0;
  JxCanServoBus bus{};
  g_bus = &bus;
  bus.hook_count = 5;
  bus.listen_count = 13;
  ASSERT_EQ(JxCanServoBusInit(&bus, Answer, &tick, 1000), 0);
  CanMsg listen[12] = {};
  g_allocs = 0;
  g_counting = true;
  for (int i = 0; i < 12; ++i) {
    listen[i].id = 0x101u + i / 2;
    listen[i].data[0] = i % 2 ? 0xAA : 0xA0;
    AddListen(&bus, &listen[i], nullptr);
  }
  int failures = 0;
  for (int i = 0; i < 10000; ++i) {
    ServoInfo info;
    const uint8_t id = static_cast<uint8_t>(1 + i % 6);
    failures += JxFunc_GetServoInfo(&bus, id, &info, 20) != 0;
    failures += JxMotion_ServoMove_Mix(&bus, id, 2048, 100, 500, &info, 20) != 0;
    failures += JxMotion_ServoMove_Speed(&bus, id, 100, 100, &info, 0) != 0;  // to listeners
    failures += JxMotion_ServoMove_Pwm(&bus, id, -5, &info, 20) != 0;
    failures += JxMotion_CurrentMode(&bus, id, 5, &info, 20) != 0;
  }
  g_counting = false;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(g_allocs.load(), 0);
  JxCanServoBusDeInit(&bus);
}

TEST(Heap, FailedListenTableReleasesTheHookTable) {
  uint16_t tick = 0;
  for (bool host_hooks : {false, true}) {
    SCOPED_TRACE(host_hooks ? "handed-over hook table" : "allocated hook table");
    JxCanServoBus bus{};
    bus.hook_count = 2;
    bus.listen_count = 4;
    if (host_hooks) bus.hooks = static_cast<HookItem*>(std::malloc(2 * sizeof(HookItem)));
    g_frees = 0;
    g_fail_calloc_in = host_hooks ? 1 : 2;  // the listen table's allocation
    g_counting = true;
    EXPECT_EQ(JxCanServoBusInit(&bus, Answer, &tick, 1000), 255);
    g_counting = false;
    g_fail_calloc_in = 0;
    EXPECT_EQ(bus.hooks, nullptr);
    EXPECT_EQ(bus.listens, nullptr);
    EXPECT_EQ(g_frees.load(), 1);
    JxCanServoBusDeInit(&bus);  // nothing left to free twice
  }
}

TEST(Heap, FailedHookTableGives255) {
  uint16_t tick = 0;
  JxCanServoBus bus{};
  g_fail_calloc_in = 1;
  g_counting = true;
  EXPECT_EQ(JxCanServoBusInit(&bus, Answer, &tick, 1000), 255);
  g_counting = false;
  g_fail_calloc_in = 0;
  EXPECT_EQ(bus.hooks, nullptr);
  JxCanServoBusDeInit(&bus);
}

}  // namespace
