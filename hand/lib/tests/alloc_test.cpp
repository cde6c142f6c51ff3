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
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

JxCanServoBus* g_bus = nullptr;

// Answers every request inline from the stack, as a bus whose reply beats the transmit return.
uint8_t Answer(CanMsg request) {
  CanMsg reply{};
  reply.id = 0x100 + request.id;
  reply.len = 8;
  reply.data[0] = request.data[0];
  // Accepted; the version text in one last chunk, the upgrade start ready at once, so the
  // multi-frame commands end with this one reply.
  reply.data[1] = request.data[0] == 0xF0 ? 0x80 : request.data[0] == 0xF1 ? 5 : 1;
  JxCanServoLibRcvMsg(g_bus, reply);
  return 0;
}

// Runs the calls (which give how many of them failed) with the heap counted: every call must
// succeed and none may touch the heap.
template <class Calls>
void ExpectStackOnly(Calls calls) {
  g_allocs = 0;
  g_counting = true;
  const int failures = calls();
  g_counting = false;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(g_allocs.load(), 0);
}

TEST(Heap, NothingAllocatedAfterSetUp) {
  uint16_t tick = 0;
  JxCanServoBus bus{};
  g_bus = &bus;
  bus.hook_count = 5;
  bus.listen_count = 13;
  ASSERT_EQ(JxCanServoBusInit(&bus, Answer, &tick, 1000), 0);
  CanMsg listen[12] = {};
  ExpectStackOnly([&] {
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
    return failures;
  });
  JxCanServoBusDeInit(&bus);
}

// The parameter, maintenance, touch and mode commands, their multi-part and multi-frame flows
// included, run on the stack too.
TEST(Heap, DeviceCommandsAllocateNothing) {
  uint16_t tick = 0;
  JxCanServoBus bus{};
  g_bus = &bus;
  bus.hook_count = 5;
  ASSERT_EQ(JxCanServoBusInit(&bus, Answer, &tick, 1000), 0);
  ExpectStackOnly([&] {
    int failures = 0;
    for (int i = 0; i < 100; ++i) {
      const uint8_t id = static_cast<uint8_t>(1 + i % 6);
      uint8_t b = 0, buf[64] = {};
      uint16_t w = 0x1234;
      int16_t sw = 0;
      uint32_t l = 0, l2 = 0;
      ServoInfo info;
      failures += JxParam_GetRigidity(&bus, id, &b, 20) != 0;
      failures += JxParam_SetPosition(&bus, id, 2048, &w, 20) != 0;
      failures += JxParam_SetProtectionCfg(&bus, id, &w, 20) != 0;
      failures += JxParam_GetStroke_H(&bus, id, &l, 20) != 0;
      failures += JxParam_SetCanFDBaudRate(&bus, id, 1000000, 5000000, 20) != 0;
      failures += JxParam_SetUpateRate(&bus, id, 100, &info, 20) != 0;
      failures += JxParam_Recover(&bus, id, &l, 20) != 0;
      failures += JxParam_SetID(&bus, id, id, &l, 20) != 0;
      failures += JxFunc_StartLogUpload(&bus, id, 0, &b, &l, &b, 20) != 0;
      failures += JxFunc_LogSetEnable(&bus, id, 1, 1, 20) != 251;  // zero check: 1 refuses
      failures += JxFunc_SetSNCode(&bus, id, buf, 20) != 0;
      failures += JxFunc_GetSNCode(&bus, id, buf, 20) != 0;
      failures += JxFunc_GetVersion(&bus, id, buf, 20) != 0;
      failures += JxFunc_StartUpgrade(&bus, id, 0x1000, &w, &b, &b, 20) != 0;
      failures += JxFunc_WriteUpgradeData(&bus, id, 0, buf, 60, &l, 20) != 0;
      failures += JxFunc_FinishUpgrade(&bus, id, &l, &l2, 20) != 251;  // zero check: 1 refuses
      failures += JxFunc_GetTouchCalib(&bus, id, 1, &l, 20) != 0;
      failures += JxFunc_GetTouchValue(&bus, id, buf, 20) != 0;
      failures += JxFunc_SetJointPosComp(&bus, id, -1, &sw, 20) != 0;
      failures += JxFunc_ServoStop(&bus, id, 1, 20) != 0;
    }
    return failures;
  });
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
