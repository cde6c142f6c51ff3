// The controller in-process on the PCAN bus: the real hand library bound by name, the console's
// tick and receive thread, and the stand-in with the simulated hand. The stand-in is loaded
// first by its full path, so the console's by-name load of the adapter library finds it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>

#include "JxhandLib.h"
#include "app/controller.hpp"
#include "menus/hand_call.hpp"
#include "menus/menus.hpp"
#include "platform/platform.hpp"

namespace jx::console {
namespace {

class ConsoleControllerOnPcan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = platform::ExecutableDirectory() + "/standin/libPCANBasic.so";
    standin_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(standin_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (standin_ != nullptr) dlclose(standin_);
  }
  void TearDown() override { unsetenv("JXSIM_SILENT"); }

  // Time of one status query with the given time-out, and its result.
  static std::pair<std::uint8_t, double> TimedQuery(HandController& c, std::uint8_t motor,
                                                    std::uint16_t timeout, ServoInfo& info) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::uint8_t> called =
        JX_CALL_HAND(c, JxFunc_GetServoInfo, motor, &info, timeout);
    EXPECT_TRUE(called.has_value());
    const std::uint8_t result = called.value_or(0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {result, seconds};
  }

  static inline void* standin_ = nullptr;
};

TEST_F(ConsoleControllerOnPcan, StatusQueryRoundTrip) {
  HandController c;
  ASSERT_TRUE(c.Initialize());
  EXPECT_EQ(c.bus.tick_period, kTickPeriod);
  EXPECT_EQ(c.bus.tick, &c.tick_ms);
  ServoInfo info{};
  const auto [result, seconds] = TimedQuery(c, 2, 200, info);
  EXPECT_EQ(result, 0);
  EXPECT_LT(seconds, 0.2);
  EXPECT_EQ(info.data[0], 0xA0);
  EXPECT_EQ(info.data[2] | (info.data[3] & 0x0F) << 8, 2048);
  c.Close();
  EXPECT_FALSE(c.tick_thread.joinable());
  EXPECT_FALSE(c.ChosenBus().Receiving());
}

// With the tick period of 1000, waits of a whole period or more end by time-out too.
TEST_F(ConsoleControllerOnPcan, SilentMotorWaitsOfAPeriodOrMoreEndByTimeOut) {
  setenv("JXSIM_SILENT", "3", 1);
  HandController c;
  ASSERT_TRUE(c.Initialize());
  for (std::uint16_t timeout : {std::uint16_t{2000}, std::uint16_t{1000}, std::uint16_t{200}}) {
    SCOPED_TRACE(timeout);
    ServoInfo info{};
    info.data[0] = 0x5A;
    const auto [result, seconds] = TimedQuery(c, 3, timeout, info);
    EXPECT_EQ(result, 250);
    // The wait starts from the tick as last written, which on a busy machine can lag the
    // clock by a scheduling slice or two, so it may end that much early.
    EXPECT_GE(seconds, timeout / 1000.0 - 0.1);
    EXPECT_LT(seconds, timeout / 1000.0 + 2.0);
    EXPECT_EQ(info.data[0], 0x5A) << "a failed query leaves the record untouched";
  }
}

// Between library calls the tick thread sleeps; a call after a long idle still starts from a
// current tick, so its wait lasts its whole time-out.
TEST_F(ConsoleControllerOnPcan, AWaitAfterAnIdleSpellStartsFromACurrentTick) {
  setenv("JXSIM_SILENT", "3", 1);
  HandController c;
  ASSERT_TRUE(c.Initialize());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    platform::SleepMicroseconds(TickDemand::kLingerNs / 1000 + 300000);  // well past the linger
    {
      TickDemand::Scope scope(c.tick_demand);
      const auto now_ms =
          static_cast<std::uint16_t>(platform::SteadyNanoseconds() / 1000000 % kTickPeriod);
      const int behind = (now_ms - c.Tick() + kTickPeriod) % kTickPeriod;
      EXPECT_LE(behind, 20) << "the tick lags the clock by " << behind << " ms";
    }
    platform::SleepMicroseconds(TickDemand::kLingerNs / 1000 + 300000);
    ServoInfo info{};
    const auto [result, seconds] = TimedQuery(c, 3, 200, info);
    EXPECT_EQ(result, 250);
    EXPECT_GE(seconds, 0.19);
    EXPECT_LT(seconds, 2.0);
  }
}

// While a library call may wait, the tick is the steady clock's milliseconds modulo the period:
// read right after the tick thread wrote it, it equals the clock; read later it lags the clock,
// never leads it. Over 600 ms of reads (a drifting or frozen counter would fall behind by
// then), the freshest reads of the last 200 ms agree with the clock within 3 ms.
TEST_F(ConsoleControllerOnPcan, TickFollowsTheSteadyClock) {
  HandController c;
  ASSERT_TRUE(c.Initialize());
  TickDemand::Scope scope(c.tick_demand);
  const auto clock_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const auto begin = std::chrono::steady_clock::now();
  int best_late_lag = 1000;
  int reads = 0;
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(600)) {
    const std::uint16_t tick = c.Tick();
    const long long now = clock_ms();
    ASSERT_LT(tick, kTickPeriod);
    const int lag = static_cast<int>(((now - tick) % 1000 + 1000) % 1000);
    EXPECT_LT(lag, 500) << "the tick runs ahead of the clock, or stood still";
    if (std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(400)) {
      best_late_lag = std::min(best_late_lag, lag);
    }
    ++reads;
    platform::SleepMicroseconds(700);
  }
  EXPECT_LE(best_late_lag, 3) << "over " << reads << " reads";
}

// What the console sets up is what the library works with: its bus object and listener
// patterns, read back through the library's own records, and a motor's unsolicited status
// reply reaching the console's cache through the listener it registered.
TEST_F(ConsoleControllerOnPcan, LibraryServesTheConsolesListeners) {
  HandController c;
  ASSERT_TRUE(c.Initialize());
  EXPECT_EQ(c.bus.hook_count, 5);
  EXPECT_EQ(c.bus.listen_count, 13);
  ASSERT_NE(c.bus.listens, nullptr);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const ListenItem& l = c.bus.listens[i];
    EXPECT_EQ(std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(l.active)).load(), 1);
    ASSERT_NE(l.msg, nullptr);
    EXPECT_EQ(l.msg->id, 0x101u + i % 6);
    EXPECT_EQ(l.msg->data[0], i < 6 ? 0xA0 : 0xAA);
  }
  EXPECT_EQ(c.bus.listens[12].active, 0);

  // A move sent without waiting: the hand's 0xAA reply goes to motor 4's listener, which the
  // console decodes into its cache (the simulated hand reports its start position, 2048).
  const bool quiet = g_quiet.exchange(true);
  g_motor_status[3].raw.store(0);
  g_motor_status[3].position.store(0);
  ServoInfo info{};
  EXPECT_EQ(JX_CALL_HAND(c, JxMotion_ServoMove_Mix, 4, 3000, 100, 500, &info, 0).value_or(0xFF), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((g_motor_status[3].raw.load() & 0xFF) != 0xAA &&
         std::chrono::steady_clock::now() < deadline) {
    platform::SleepMicroseconds(1000);
  }
  EXPECT_EQ(g_motor_status[3].raw.load() & 0xFF, 0xAAu);
  EXPECT_EQ(g_motor_status[3].position.load(), 2048);
  g_quiet.store(quiet);
  c.Close();
}

// A clock command that outlasts the watchdog: the action gives up after its time-out plus
// 500 ms, the worker goes on, the next clock call waits for it instead of overlapping it, and
// closing waits for the last one before the library is unloaded.
TEST(ConsoleDeviceTime, AWorkerPastTheWatchdogIsJoinedBeforeTheNextCallAndOnClose) {
  HandController c;
  c.hand_lib.Adopt(platform::LoadModuleFromPath(platform::ExecutableDirectory() +
                                                "/fakes/slow_clock/libJxhandLibx64.so"));
  ASSERT_TRUE(c.hand_lib.Loaded());
  auto* most = c.hand_lib.Find<int()>("FakeMostConcurrentClockCalls");
  auto* finished = c.hand_lib.Find<int()>("FakeFinishedClockCalls");
  ASSERT_NE(most, nullptr);
  ASSERT_NE(finished, nullptr);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(SetDeviceTimeWithWatchdog(c, 1, PackDeviceTime(26, 1, 25, 12, 30, 0), 1000));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SetTime timeout! / 设置时间超时!\n");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.5);
    EXPECT_TRUE(c.time_worker.joinable());
    EXPECT_EQ(finished(), call - 1) << "the worker is still inside the library";
  }
  EXPECT_EQ(most(), 1) << "two clock calls overlapped";
  ::testing::internal::CaptureStdout();
  c.Close();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(c.time_worker.joinable());
}

TEST(ConsoleStatusCache, DecodesTwelveBitFieldsWithTheConsolesSigns) {
  HandController c;  // the cache is only written while a controller exists
  struct Case {
    std::uint32_t id;
    std::uint16_t velocity_field;
    std::int16_t velocity;
  };
  for (const Case& k :
       {Case{0x103, 0xFFF, -1}, Case{0x103, 0x800, 2048}, Case{0x103, 0x801, -2047}}) {
    // position 0x123, velocity field, current 0xFFE (-2), force 0.
    const std::uint64_t raw = 0xA0ull | 0x01ull << 8 | 0x123ull << 16 |
                              static_cast<std::uint64_t>(k.velocity_field) << 28 | 0xFFEull << 40;
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
    StoreStatusReply(MakeReceivedFrame(k.id, 8, bytes, 8));
    const MotorStatus& s = g_motor_status[2];
    EXPECT_EQ(s.raw.load(), raw);
    EXPECT_EQ(s.position.load(), 0x123);
    EXPECT_EQ(s.velocity.load(), k.velocity);
    EXPECT_EQ(s.current.load(), -2);
  }
  const std::uint64_t before = g_motor_status[2].raw.load();
  const std::uint8_t other[8] = {0xA0, 1, 0xFF, 0x0F, 0, 0, 0, 0};
  StoreStatusReply(MakeReceivedFrame(0x107, 8, other, 8));
  StoreStatusReply(MakeReceivedFrame(0x100, 8, other, 8));
  for (const MotorStatus& s : g_motor_status) EXPECT_NE(s.position.load(), 0xFFF);
  EXPECT_EQ(g_motor_status[2].raw.load(), before);
}

TEST(ConsoleReceivedFrames, BytesBeyondTheLengthAreZero) {
  std::uint8_t bytes[64];
  for (auto& b : bytes) b = 0xEE;
  const CanMsg short_frame = MakeReceivedFrame(0x101, 3, bytes, 8);
  EXPECT_EQ(short_frame.len, 3);
  for (int i = 3; i < 64; ++i) EXPECT_EQ(short_frame.data[i], 0) << i;
  const CanMsg clamped = MakeReceivedFrame(0x101, 15, bytes, 8);
  EXPECT_EQ(clamped.len, 8);
  EXPECT_EQ(clamped.data[7], 0xEE);
  EXPECT_EQ(clamped.data[8], 0);
}

}  // namespace
}  // namespace jx::console
