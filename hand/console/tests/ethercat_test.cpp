// The EtherCAT master on the kit's own master layer and its simulated segment: start-up,
// refusals, the watchdog and state recovery, process data in both directions, the SDO tunnel
// and the cyclic thread beside the main thread's calls. The segment library is loaded from the
// stand-in folder before the master asks the loader for it by its plain name, so the master
// binds that very copy; its test controls come from the same copy.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/hand_lib.hpp"
#include "buses/ethercat_master.hpp"
#include "platform/platform.hpp"

namespace jx::console {
namespace {

using namespace std::chrono_literals;

// --- Process-data tables, written from the layout, not from the packing code ----------------

TEST(EtherCatProcessData, PacksTheMotorCommandByStride) {
  // Strides of 9 and 10 expect the two bytes 07 00 before the command code, 7 and 8 start with the
  // code itself, 6 and 2 hold the position alone, and 1 has room for nothing.
  struct Case {
    std::uint16_t stride;
    std::vector<std::uint8_t> expected;  // the motor's area after packing over 0xEE bytes
  };
  // Values go out low byte first: position 2048 is 0x0800 and becomes 00 08, speed 100 becomes 64
  // 00, and current 500 is 0x01F4 and becomes F4 01.
  const MotorCommand c{2048, 100, 500, 0xAA, 0};
  const Case cases[] = {
      {10, {0x07, 0x00, 0xAA, 0x00, 0x08, 0x64, 0x00, 0xF4, 0x01, 0xEE}},
      {9, {0x07, 0x00, 0xAA, 0x00, 0x08, 0x64, 0x00, 0xF4, 0x01}},
      {8, {0xAA, 0x00, 0x08, 0x64, 0x00, 0xF4, 0x01, 0xEE}},
      {7, {0xAA, 0x00, 0x08, 0x64, 0x00, 0xF4, 0x01}},
      {6, {0x00, 0x08, 0xEE, 0xEE, 0xEE, 0xEE}},
      {2, {0x00, 0x08}},
      {1, {0xEE}},
  };
  for (const Case& k : cases) {
    // The area is exactly one stride long and filled with 0xEE, so the comparison also shows which
    // bytes the packer must leave alone, such as the last one at strides 10 and 8.
    std::vector<std::uint8_t> area(k.stride, 0xEE);
    PackMotorCommand(area.data(), k.stride, c);
    EXPECT_EQ(area, k.expected) << "stride " << k.stride;
  }
}

TEST(EtherCatProcessData, MotorThreeOfNineByteAreasLandsAtBytes18To26) {
  // Six motors at 9 bytes each make 54 bytes.
  std::vector<std::uint8_t> outputs(54, 0);
  const MotorCommand c{2048, 100, 500, 0xAA, 0};
  // The caller finds the motor's area and the packer writes relative to the pointer it gets. Motor
  // 3 has zero-based index 2, so its area starts at 2 * 9 = 18.
  PackMotorCommand(outputs.data() + 2 * 9, 9, c);
  const std::vector<std::uint8_t> expected{0x07, 0x00, 0xAA, 0x00, 0x08, 0x64, 0x00, 0xF4, 0x01};
  EXPECT_EQ(std::vector<std::uint8_t>(outputs.begin() + 18, outputs.begin() + 27), expected);
}

TEST(EtherCatProcessData, UnpacksFeedbackByStride) {
  struct Case {
    std::uint16_t stride;
    std::vector<std::uint8_t> bytes;
    bool valid;
    std::uint16_t pos;
    std::int16_t speed, current;
  };
  // At strides 8 and 9 the first two bytes are skipped and three 12-bit values follow, low bits
  // first. In the 9-byte row, bytes 34 12 00 give position 0x234 and speed 1 (the high digit of
  // 0x12), and 01 08 gives current 0x801. In the second row, F0 FF gives speed 0xFFF, which is -1.
  const Case cases[] = {
      {8, {0xAA, 0x00, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00}, true, 4095, 0, 0},
      {8, {0x00, 0x00, 0x00, 0xF0, 0xFF, 0x00, 0x00, 0x00}, true, 0, -1, 0},
      // current 0x801 = 2049: above 2048, so 2049 - 4096
      {9, {0xA0, 0x01, 0x34, 0x12, 0x00, 0x01, 0x08, 0, 0}, true, 0x234, 1, -2047},
      {7, {0x34, 0x92, 0, 0, 0, 0, 0}, true, 0x9234, 77, 88},  // all 16 bits, the rest kept
      {2, {0x01, 0x00}, true, 1, 77, 88},
      {1, {0x05}, false, 0, 77, 88},
  };
  for (const Case& k : cases) {
    MotorFeedback f{};
    // The 77 and 88 are markers: short strides carry no speed or current, and the markers must
    // survive there, while the longer layouts must overwrite them.
    f.speed = 77;
    f.current = 88;
    EXPECT_EQ(UnpackMotorFeedback(k.bytes.data(), k.stride, f), k.valid) << k.stride;
    EXPECT_EQ(f.valid, k.valid ? 1 : 0);
    EXPECT_EQ(f.pos, k.pos) << "stride " << k.stride;
    EXPECT_EQ(f.speed, k.speed) << "stride " << k.stride;
    EXPECT_EQ(f.current, k.current) << "stride " << k.stride;
  }
}

TEST(EtherCatProcessData, OnlyRealMotionFramesBecomeMotorCommands) {
  // The command the motor already has supplies what a frame lacks. A 0xA1 frame carries no
  // current, so its expected result keeps the 300 from here.
  const MotorCommand current{100, 200, 300, 0xAA, 0};
  struct Case {
    std::vector<std::uint8_t> data;
    bool commands;
    MotorCommand expected;
  };
  // 0xAA needs all 7 bytes and 0xA1 needs 5; one byte less gives no command at all, not a partly
  // filled one. In the first row D0 07 is 0x07D0 = 2000 and E8 03 is 0x03E8 = 1000.
  const Case cases[] = {
      {{0xAA, 0x00, 0x08, 0xD0, 0x07, 0xE8, 0x03}, true, {2048, 2000, 1000, 0xAA, 0}},
      {{0xAA, 0x00, 0x08, 0xD0, 0x07, 0xE8}, false, {}},  // too short
      {{0xA1, 0xFF, 0x0F, 0x10, 0x00}, true, {4095, 16, 300, 0xA1, 0}},
      {{0xA1, 0xFF, 0x0F, 0x10}, false, {}},
      {{0xE8, 0x1A, 0x0C, 0x1F, 0x0C, 0x1E, 0x2A, 0x00}, false, {}},  // the clock
      {{0xA0}, false, {}},                                            // a status request
      {{0xB2, 1, 2, 3, 4, 5, 6, 7}, false, {}},
  };
  for (const Case& k : cases) {
    CanMsg msg{};
    msg.id = 1;
    msg.len = static_cast<std::uint8_t>(k.data.size());
    std::memcpy(msg.data, k.data.data(), k.data.size());
    // An empty optional means the frame must leave the motor's target as it is, so a caller has to
    // test the result before using it.
    const std::optional<MotorCommand> made = MotorCommandOfFrame(msg, current);
    ASSERT_EQ(made.has_value(), k.commands) << std::hex << int{k.data[0]};
    if (!made) continue;
    EXPECT_EQ(made->pos, k.expected.pos);
    EXPECT_EQ(made->speed, k.expected.speed);
    EXPECT_EQ(made->current, k.expected.current);
    EXPECT_EQ(made->cmd, k.expected.cmd);
  }
}

TEST(EtherCatAdapters, AutomaticChoiceSkipsLoopbackAndPseudoDevices) {
  // The three entries are recognised in different ways: the first has its loopback flag set, while
  // the other two have it clear and must be caught by their text.
  const std::vector<AdapterEntry> only_loopback{
      {"lo", "", true},
      {"\\Device\\NPF_Loopback", "Adapter for loopback", false},
      {"any", "Pseudo-device", false}};
  EXPECT_FALSE(ChooseAdapter(only_loopback).has_value());
  const std::vector<AdapterEntry> mixed{{"any", "", false}, {"lo", "", true}, {"eth1", "", false}};
  // The result is an index into the full list, skipped entries included: "any" and "lo" take 0 and
  // 1, so "eth1" is 2. Here "any" has no description, so its name alone must rule it out.
  EXPECT_EQ(ChooseAdapter(mixed), std::optional<std::size_t>(2));
  EXPECT_FALSE(ChooseAdapter({}).has_value());
}

TEST(EtherCatStates, Names) {
  // 0x14 is SAFE_OP (4) with the EtherCAT error flag 0x10 set. The flag is not masked off, so the
  // name is ERROR and not SAFE_OP; 5 is no defined state and gets the same name.
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0, "NONE"},    {1, "INIT"},        {2, "PRE_OP"},   {3, "BOOT"},
      {4, "SAFE_OP"}, {8, "OPERATIONAL"}, {0x14, "ERROR"}, {5, "ERROR"}};
  for (const auto& [code, name] : cases) EXPECT_STREQ(EtherCatStateName(code), name);
}

// --- The master on the simulated segment -------------------------------------------------------

class SimSegment {
 public:
  SimSegment() {
    // The path starts from the test program's own folder, so the load does not depend on the
    // working directory.
    const std::string path = platform::ExecutableDirectory() + "/standin/libsoem.so";
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load instead
    // of a later call. RTLD_LOCAL keeps its symbols out of the global scope, which is why the
    // controls below are fetched with dlsym.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    control_ = reinterpret_cast<long (*)(const char*, long)>(dlsym(handle_, "jxsim_ecat_control"));
    clear_ = reinterpret_cast<void (*)()>(dlsym(handle_, "jxsim_ecat_clear"));
    script_ = reinterpret_cast<void (*)(const std::uint8_t*, int, int, int)>(
        dlsym(handle_, "jxsim_ecat_script"));
    last_ = reinterpret_cast<int (*)(std::uint8_t*, int, int*, int*)>(
        dlsym(handle_, "jxsim_ecat_last_request"));
    motor_ = reinterpret_cast<int (*)(int, int*)>(dlsym(handle_, "jxsim_ecat_motor"));
  }
  ~SimSegment() {
    // This gives back only this object's reference; the library stays mapped while another holder
    // still has it open.
    if (handle_ != nullptr) dlclose(handle_);
  }
  // A library that loads but lacks one of the five controls counts as not loaded, because the
  // wrappers below call through the pointers without a null check.
  bool Loaded() const {
    return handle_ != nullptr && control_ && clear_ && script_ && last_ && motor_;
  }
  void Set(const char* knob, long value) { control_(knob, value); }
  // Reading uses the same entry point as Set, with 0 passed as the value. The tests read only the
  // "drops" counter this way.
  long Get(const char* knob) { return control_(knob, 0); }
  void Clear() { clear_(); }
  // The reply lies ready before the next request is sent, so the master has to drain it first. The
  // final 1 marks that case; NextReplies passes 0, and its bytes answer the next count requests
  // instead.
  void StaleReply(std::vector<std::uint8_t> bytes) {
    script_(bytes.data(), static_cast<int>(bytes.size()), 1, 1);
  }
  void NextReplies(std::vector<std::uint8_t> bytes, int count) {
    script_(bytes.data(), static_cast<int>(bytes.size()), count, 0);
  }
  std::vector<std::uint8_t> LastRequest(int* id = nullptr, int* triggers = nullptr) {
    std::uint8_t buf[64];
    const int n = last_(buf, 64, id, triggers);
    // The reported length is cut to the buffer size before it is used as an end pointer. The
    // longest request, one code byte and 63 data bytes, just fits in 64.
    return std::vector<std::uint8_t>(buf, buf + std::min(n, 64));
  }
  int Triggers() {
    int t = 0;
    // A null buffer of size 0 asks for the trigger count without copying the request.
    last_(nullptr, 0, nullptr, &t);
    return t;
  }
  int Position(int motor) { return motor_(motor, nullptr); }
  int Target(int motor) {
    // If the call reports no target the result stays -1, which differs from every target the tests
    // wait for.
    int t = -1;
    motor_(motor, &t);
    return t;
  }

 private:
  // The handle and the pointers stay null when the library or a symbol is not found, which is what
  // Loaded tests.
  void* handle_ = nullptr;
  long (*control_)(const char*, long) = nullptr;
  void (*clear_)() = nullptr;
  void (*script_)(const std::uint8_t*, int, int, int) = nullptr;
  int (*last_)(std::uint8_t*, int, int*, int*) = nullptr;
  int (*motor_)(int, int*) = nullptr;
};

// Short state-request timings: the refusals end within a second or two.
EtherCatTimings FastTimings() {
  EtherCatTimings t;
  // The suffix gives the unit: 200000 us is 0.2 s and 20000 us is 20 ms, while the pauses further
  // down are in milliseconds. Fields not set here keep their defaults.
  t.safe_op_check_us = 200000;
  t.state_check_us = 20000;
  t.state_check_attempts = 5;
  t.state_retry_pause_ms = 5;
  t.op_passes = 40;
  t.stabilize_ms = 50;
  return t;
}

EtherCatConfig Config(std::int32_t cycle_us = 1000) {
  EtherCatConfig c;
  // The start-up failure test expects this name at the end of the master's error text, so the two
  // must change together.
  c.interface = "sim0";
  c.cycle_us = cycle_us;
  return c;
}

// Polls every 5 ms on the calling thread, so the predicate may run many times and must tolerate
// that. Use it for whatever the cyclic thread or the simulated hand changes in its own time.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and the predicate runs at least once even with a limit of zero.
  return pred();
}

class EtherCatMasterTest : public ::testing::Test {
 protected:
  // One loaded library serves a whole suite. The tunnel suite derives from this class and inherits
  // both hooks, so it makes and deletes its own SimSegment in the same static pointer.
  static void SetUpTestSuite() { segment_ = new SimSegment(); }
  static void TearDownTestSuite() {
    delete segment_;
    segment_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(segment_->Loaded()) << "the simulated segment is missing from standin/";
    // Knobs and scripted replies live in the library and would outlast a test, so they are cleared
    // before and after each one.
    segment_->Clear();
  }
  void TearDown() override { segment_->Clear(); }

  SimSegment& seg() { return *segment_; }

  std::unique_ptr<EtherCatMaster> Started(std::int32_t cycle_us = 1000) {
    auto m = std::make_unique<EtherCatMaster>(FastTimings());
    // This is EXPECT and not ASSERT because gtest's ASSERT macros need a function returning void.
    // After a failed start the caller still gets the master and the test goes on.
    EXPECT_TRUE(m->Initialize(Config(cycle_us)));
    return m;
  }

  static inline SimSegment* segment_ = nullptr;
};

TEST_F(EtherCatMasterTest, StartsUpToOperationalAndCleansUp) {
  ::testing::internal::CaptureStdout();
  auto m = Started();
  EXPECT_TRUE(m->initialized.load());
  EXPECT_TRUE(m->running.load());
  EXPECT_EQ(m->slave_count, 1);
  // The 54 output bytes checked below, shared by six motors, give 9 bytes a motor.
  EXPECT_EQ(m->motor_pdo_size.load(), 9);
  EXPECT_EQ(m->output_bytes, 54u);
  EXPECT_EQ(m->input_bytes, 54u);
  EXPECT_EQ(m->Layer().Slave(1).state, kEcStateOperational);
  MotorFeedback f{};
  // Feedback need not be there when Initialize returns; it has to arrive with a process-data
  // exchange, so the test waits for it.
  EXPECT_TRUE(Eventually([&] { return m->GetMotorFeedback(1, f); }));
  // Cleanup is called by hand, before the capture ends, so that its own lines are among those
  // checked below.
  m->Cleanup();
  EXPECT_FALSE(m->initialized.load());
  EXPECT_FALSE(m->running.load());
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (const char* line :
       {"[EtherCAT] Slave 1 SM Watchdog enable: 0x1\n", "[EtherCAT] Slave 1 SM Watchdog disabled\n",
        "[EtherCAT] Operational state reached for all slaves!\n",
        "[EtherCAT] Initialization completed successfully\n", "[EtherCAT] Found 1 slave(s)\n",
        "[EtherCAT] Cyclic thread stopped\n", "[EtherCAT] State confirmed: INIT\n",
        "[EtherCAT] Cleanup completed\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  ::testing::internal::CaptureStderr();
  // The cleaned-up object still exists and must refuse a frame with an error.
  EXPECT_FALSE(m->WriteCanMessage(CanMsg{1, 1, {0xA0}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[EtherCAT] Error: EtherCAT not initialized\n");
}

TEST_F(EtherCatMasterTest, SecondInitializeIsRefused) {
  auto m = Started();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m->Initialize(Config()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[EtherCAT] Error: EtherCAT already initialized\n");
  // The refusal must not disturb the session that is already running.
  EXPECT_TRUE(m->initialized.load());
}

TEST_F(EtherCatMasterTest, WatchdogThatStaysOnIsNotWrittenWhenItReadsZero) {
  // Set before the start, because the master reads the watchdog register while it initializes. At
  // 0x0 the reading is reported, but no "disabled" line may follow.
  seg().Set("watchdog", 0);
  ::testing::internal::CaptureStdout();
  auto m = Started();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[EtherCAT] Slave 1 SM Watchdog enable: 0x0\n"), std::string::npos);
  EXPECT_EQ(out.find("SM Watchdog disabled\n"), std::string::npos);
}

TEST_F(EtherCatMasterTest, OperationalRefusedFallsBackToSafeOp) {
  seg().Set("refuse_op", 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto m = Started();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // A refused OP state is not a failed start: Initialize returns true with the slave in SAFE_OP.
  // So initialized being true does not prove that the slave is operational.
  EXPECT_TRUE(m->initialized.load());
  EXPECT_NE(err.find("[EtherCAT] Failed to set OP state\n"), std::string::npos);
  EXPECT_NE(out.find("[EtherCAT] ERROR: Not all slaves reached operational state!\n"),
            std::string::npos);
  EXPECT_NE(out.find("[EtherCAT] Falling back to SAFE_OP state...\n"), std::string::npos);
  EXPECT_NE(out.find("[EtherCAT] State confirmed: SAFE_OP\n"), std::string::npos);
  EXPECT_NE(out.find("Error: Invalid requested state change\n"), std::string::npos);
}

TEST_F(EtherCatMasterTest, BothStatesRefusedStopsTheThreadAndFails) {
  seg().Set("refuse_op", 1);
  seg().Set("refuse_safe_op", 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto m = std::make_unique<EtherCatMaster>(FastTimings());
  EXPECT_FALSE(m->Initialize(Config()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("[EtherCAT] Failed to set SAFE_OP state\n"), std::string::npos);
  EXPECT_NE(out.find("[EtherCAT] Not all slaves reached safe operational state.\n"),
            std::string::npos);
  // The cyclic thread is already running when the states are requested, so a failed start has to
  // stop it as well as release the I/O map.
  EXPECT_NE(out.find("[EtherCAT] Cyclic thread stopped\n"), std::string::npos);
  EXPECT_FALSE(m->running.load());
  EXPECT_FALSE(m->initialized.load());
  EXPECT_EQ(m->IOmap, nullptr);
  m.reset();  // destroyable with nothing left running (ASan and TSan watch this)
}

TEST_F(EtherCatMasterTest, StartUpFailuresNameTheirCause) {
  struct Case {
    const char* knob;
    std::string error;
  };
  const Case cases[] = {
      {"absent", "Failed to initialize EtherCAT interface: sim0"},
      {"no_slave", "No slaves found or configuration failed"},
  };
  for (const Case& k : cases) {
    // Without this the "absent" knob of the first case would still be set in the second, and the
    // missing adapter would hide the missing slave.
    seg().Clear();
    seg().Set(k.knob, 1);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EtherCatMaster m(FastTimings());
    EXPECT_FALSE(m.Initialize(Config()));
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // last_error holds the bare text; the "[EtherCAT] Error: " prefix and the line end belong only
    // to what is printed.
    EXPECT_EQ(m.last_error, k.error);
    EXPECT_NE(err.find("[EtherCAT] Error: " + k.error + "\n"), std::string::npos) << err;
    EXPECT_EQ(m.IOmap, nullptr);
  }
}

TEST_F(EtherCatMasterTest, WithoutACycleTheStateRequestsExchangeOnTheirOwn) {
  ::testing::internal::CaptureStdout();
  auto m = Started(0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(m->initialized.load());
  // With a cycle time of 0 no cyclic thread is started, so running stays false although the start
  // succeeded. Use initialized, not running, to tell whether the master is up.
  EXPECT_FALSE(m->running.load());
  EXPECT_EQ(out.find("Cyclic thread started"), std::string::npos);
  EXPECT_EQ(m->Layer().Slave(1).state, kEcStateOperational);
}

TEST_F(EtherCatMasterTest, WatchdogDropIsRecoveredByTheCyclicThread) {
  seg().Set("watchdog_locked", 1);  // the slave keeps its watchdog on
  ::testing::internal::CaptureStdout();
  auto m = Started();
  // The counter is read before the stall, so drops from the start-up do not count as the one this
  // test provokes.
  const long drops = seg().Get("drops");
  seg().Set("stall_ms", 300);  // no process data reaches the slave for a while
  const bool dropped = Eventually([&] { return seg().Get("drops") > drops; });
  // This wait must come after the drop has been seen: before the stall the slave is operational
  // already, and the condition would hold at once without any recovery.
  const bool recovered =
      Eventually([&] { return m->Layer().Slave(1).state == kEcStateOperational; });
  m->Cleanup();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(recovered);
  EXPECT_NE(out.find("[EtherCAT] Slave 1 SM Watchdog disable failed (may not be supported in "
                     "this state)\n"),
            std::string::npos);
  EXPECT_NE(out.find("[EtherCAT] WARNING: Slave state is 0x14, trying to recover...\n"),
            std::string::npos)
      << out;
}

TEST_F(EtherCatMasterTest, MotionByProcessDataReachesTheHandAndComesBackAsFeedback) {
  ::testing::internal::CaptureStdout();
  auto m = Started();
  std::vector<MotorCommand> commands(6);
  // Six different targets, so a command or a feedback value landing on the wrong motor shows up as
  // a mismatch.
  const std::uint16_t targets[6] = {100, 900, 1700, 2500, 3300, 4000};
  for (int i = 0; i < 6; ++i) commands[i] = {targets[i], 20000, 800, 0xAA, 0};
  ASSERT_TRUE(m->SetMotorCommands(commands));
  // The targets are checked first, which proves that the commands arrived. The next loop then
  // waits for the movement and for the feedback, which can trail the simulated position.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(Eventually([&] { return seg().Target(i + 1) == targets[i]; })) << i;
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(Eventually([&] { return seg().Position(i + 1) == targets[i]; })) << i;
    MotorFeedback f{};
    EXPECT_TRUE(Eventually([&] { return m->GetMotorFeedback(i + 1, f) && f.pos == targets[i]; }))
        << "motor " << i + 1 << " feedback " << f.pos;
  }
  ::testing::internal::GetCapturedStdout();
}

TEST_F(EtherCatMasterTest, FeedbackIsReadOnlyInsideTheSlavesInputArea) {
  // 9 bytes a motor out, 20 bytes in: the status slots of motors 1 and 2 fit, motor 3's not.
  seg().Set("inputs", 20);
  ::testing::internal::CaptureStdout();
  auto m = Started();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(m->input_bytes, 20u);
  MotorFeedback f{};
  EXPECT_TRUE(Eventually([&] { return m->GetMotorFeedback(2, f); }));
  EXPECT_NEAR(f.pos, seg().Position(2), 100);  // the motor moves to its start command meanwhile
  std::this_thread::sleep_for(50ms);           // many cycles
  // With 9 bytes a motor, motor 3's slot would cover bytes 18 to 26, but the input area ends at
  // byte 19. The slots of motors 4 to 6 start beyond it altogether.
  for (int motor = 3; motor <= 6; ++motor) {
    EXPECT_FALSE(m->GetMotorFeedback(motor, f)) << motor;
  }
}

TEST_F(EtherCatMasterTest, FramesBecomeCommandsOnlyWhenTheyAreMotion) {
  ::testing::internal::CaptureStdout();
  auto m = Started();
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  CanMsg mix{3, 7, {0xAA, 0x00, 0x08, 0x64, 0x00, 0xF4, 0x01}};
  EXPECT_TRUE(m->WriteCanMessage(mix));
  // The clock frame is accepted, so the call returns true, but it changes no command. The line
  // printed for it repeats motor 3's values from the frame before, which is why the expected
  // output holds the same line twice.
  CanMsg clock{3, 8, {0xE8, 0x1A, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0x00}};
  EXPECT_TRUE(m->WriteCanMessage(clock));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const MotorCommand c = m->CommandOf(3);
  EXPECT_EQ(c.pos, 2048);
  EXPECT_EQ(c.speed, 100);
  EXPECT_EQ(c.current, 500);
  EXPECT_EQ(c.cmd, 0xAA);
  // A frame for motor 3 must leave its neighbours alone: motor 1 still has position 0 and current
  // 1000.
  EXPECT_EQ(m->CommandOf(1).pos, 0);  // the start values
  EXPECT_EQ(m->CommandOf(1).current, 1000);
  EXPECT_EQ(out,
            "[EtherCAT] Write CAN ID=3, Pos=2048, Speed=100, Current=500, Cmd=0xaa\n"
            "[EtherCAT] Write CAN ID=3, Pos=2048, Speed=100, Current=500, Cmd=0xaa\n");
  EXPECT_TRUE(Eventually([&] { return seg().Target(3) == 2048; }));

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m->WriteCanMessage(CanMsg{0x101, 1, {0xA0}}));
  // Five commands for six motors are refused as a whole; the check at the end shows that motor 3
  // keeps its 2048.
  EXPECT_FALSE(m->SetMotorCommands(std::vector<MotorCommand>(5)));
  MotorFeedback f{};
  EXPECT_FALSE(m->GetMotorFeedback(7, f));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[EtherCAT] Error: Invalid CAN ID for motor control\n"
            "[EtherCAT] Need 6 motor commands\n"
            "[EtherCAT] Invalid motor ID: 7\n");
  EXPECT_EQ(m->CommandOf(3).pos, 2048);
}

// --- SDO tunnel -------------------------------------------------------------------------------

class EtherCatTunnelTest : public EtherCatMasterTest {
 protected:
  void SetUp() override {
    EtherCatMasterTest::SetUp();
    ::testing::internal::CaptureStdout();
    // The start-up output is captured and dropped here, and the capture is closed again before the
    // test body: gtest allows one stdout capture at a time, and Command opens its own.
    master_ = Started();
    ::testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    // The master goes first, so the segment is not cleared underneath a master that is still
    // cycling.
    master_.reset();
    EtherCatMasterTest::TearDown();
  }

  // One transaction with a short wait; stdout and stderr kept for the checks.
  bool Command(std::uint8_t motor, std::uint8_t cmd, const std::vector<std::uint8_t>& data,
               std::uint16_t capacity = 64) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Filler in the buffer and an impossible length make visible what the master wrote: a length
    // of 0 after a failed call must come from the master, and a byte still at 0xEE was not
    // touched.
    response_.assign(64, 0xEE);
    len_ = 0xFFFF;
    const bool ok = master_->SDOCanFDCommand(motor, cmd, data.empty() ? nullptr : data.data(),
                                             static_cast<std::uint16_t>(data.size()),
                                             response_.data(), &len_, capacity, 20);
    err_ = ::testing::internal::GetCapturedStderr();
    out_ = ::testing::internal::GetCapturedStdout();
    return ok;
  }
  std::vector<std::uint8_t> Reply() const {
    // Use this after a Command that succeeded; the length then says how much of the 64-byte buffer
    // is reply and how much is filler.
    return std::vector<std::uint8_t>(response_.begin(), response_.begin() + len_);
  }

  std::unique_ptr<EtherCatMaster> master_;
  std::vector<std::uint8_t> response_;
  std::uint16_t len_ = 0;
  std::string out_, err_;
};

TEST_F(EtherCatTunnelTest, RequestWithoutDataCarriesOnlyTheCommandByte) {
  // A six-byte leftover with another code. If it were not drained before the request, it would be
  // read as the answer to 0xC1.
  seg().StaleReply({0xC4, 1, 2, 3, 4, 5});
  ASSERT_TRUE(Command(2, 0xC1, {})) << out_ << err_;
  EXPECT_NE(out_.find("[DEBUG] Cleared old response: cmd=0xc4, len=6\n"), std::string::npos);
  int id = 0;
  EXPECT_EQ(seg().LastRequest(&id), std::vector<std::uint8_t>{0xC1});
  EXPECT_EQ(id, 2);
  EXPECT_NE(out_.find("[DEBUG] Step 2: Writing TxLen=1...\n"), std::string::npos);
  // The reply repeats the request's code and the value follows: 50 is the 0x32 in the printed
  // bytes.
  EXPECT_EQ(Reply(), (std::vector<std::uint8_t>{0xC1, 50}));  // the hand's rigidity
  EXPECT_NE(out_.find("[DEBUG] Received data (first 8 bytes): 0xc1 0x32 \n"), std::string::npos);
  EXPECT_EQ(err_, "");
}

TEST_F(EtherCatTunnelTest, SixtyThreeDataBytesFillTheRequestAndSixtyFourAreRefused) {
  std::vector<std::uint8_t> data(63);
  // The bytes run from 1 to 63, all different and none zero, so a lost, shifted or unwritten byte
  // breaks the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  seg().NextReplies({0xB7, 1}, 1);
  ASSERT_TRUE(Command(1, 0xB7, data));
  std::vector<std::uint8_t> expected{0xB7};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(seg().LastRequest(), expected);

  // The trigger count is taken before the oversized call. One more data byte would make 65 with
  // the code, and an unchanged count shows that the refusal comes before the slave is triggered.
  const int triggers = seg().Triggers();
  data.push_back(64);
  EXPECT_FALSE(Command(1, 0xB7, data));
  EXPECT_EQ(err_, "[EtherCAT] SDOCanFDCommand: Send data too long\n");
  EXPECT_EQ(seg().Triggers(), triggers);
  EXPECT_EQ(len_, 0);
}

TEST_F(EtherCatTunnelTest, ReplyIsReadOnlyUpToTheCapacity) {
  ASSERT_TRUE(Command(1, 0xE7, {}, 5));
  // The capacity counts the code byte too: of 5 bytes, one is 0xE7 and four are text.
  EXPECT_EQ(Reply(), (std::vector<std::uint8_t>{0xE7, 'J', 'X', 'H', '-'}));
  EXPECT_EQ(response_[5], 0xEE);  // nothing written past it
}

TEST_F(EtherCatTunnelTest, FailureReplyIsDeliveredAsRead) {
  seg().NextReplies({0xBB, 0xFF}, 1);
  // The call succeeds although the hand answered 0xFF: the tunnel reports only that a matching
  // reply came back. Callers must look at the second byte to learn whether the action worked.
  ASSERT_TRUE(Command(4, 0xBB, {2}));
  EXPECT_EQ(Reply(), (std::vector<std::uint8_t>{0xBB, 0xFF}));
}

TEST_F(EtherCatTunnelTest, MismatchedRepliesAreRetriedThenGivenUp) {
  // Two wrong replies use up two of the three attempts, and the third gets the slave's own answer.
  // The second half scripts three, so no attempt is left and the length is set to 0.
  seg().NextReplies({0xC2, 1}, 2);
  ASSERT_TRUE(Command(1, 0xC1, {}));
  EXPECT_NE(out_.find("[WARNING] Response command mismatch: expected 0xc1, received 0xc2, "
                      "attempt 1/3\n"),
            std::string::npos);
  EXPECT_NE(out_.find("[DEBUG] Retry success! Got correct response on attempt 3\n"),
            std::string::npos);

  seg().NextReplies({0xC2, 1}, 3);
  EXPECT_FALSE(Command(1, 0xC1, {}));
  EXPECT_NE(out_.find("attempt 3/3\n"), std::string::npos);
  EXPECT_EQ(err_, "[EtherCAT] SDOCanFDCommand: Max retries exceeded\n");
  EXPECT_EQ(len_, 0);
}

TEST_F(EtherCatTunnelTest, UnansweredRequestGivesEmptyRepliesAndTheIndexGrowsPerSend) {
  const std::uint16_t before = master_->tx_index;
  EXPECT_FALSE(Command(1, 0x77, {}));  // no code of the tunnel: the slave stays silent
  EXPECT_NE(out_.find("[DEBUG] recv_len=0, checking buffer content: 0x00 0x00 0x00 0x00 0x00 "
                      "0x00 0x00 0x00 \n"),
            std::string::npos);
  // Each of the three attempts is a new send with its own index, so one unanswered request moves
  // it on by 3.
  EXPECT_EQ(master_->tx_index, before + 3);
  EXPECT_FALSE(Command(9, 0xC1, {}));
  // A motor number out of range is refused before any transfer, so this line is the whole output;
  // it goes to stdout, unlike the "too long" error above, which goes to stderr.
  EXPECT_EQ(out_, "[EtherCAT] SDOCanFDCommand: Invalid motor ID: 9\n");
}

TEST_F(EtherCatTunnelTest, CyclicThreadRunsBesideTheMainThreadsCalls) {
  // The main thread's accessors and a tunnel exchange against the running cycle: under TSan
  // every byte they share is ordered.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    MotorFeedback f{};
    while (!stop.load()) {
      // The result is ignored on purpose: this call is here to overlap with the cyclic thread and
      // the writes below, not to check values.
      master_->GetMotorFeedback(2, f);
      std::this_thread::yield();
    }
  });
  std::vector<MotorCommand> commands(6);
  for (int round = 0; round < 200; ++round) {
    // The highest value is 199 * 10 = 1990, well inside 16 bits.
    for (auto& c : commands) c.pos = static_cast<std::uint16_t>(round * 10);
    master_->SetMotorCommands(commands);
  }
  // This must stay an EXPECT: an ASSERT would leave the test before the join, and destroying a
  // thread that is still joinable ends the program.
  EXPECT_TRUE(Command(2, 0xC1, {}));
  stop.store(true);
  // The reader uses master_, which TearDown destroys, so it has to be finished before the test
  // body returns.
  reader.join();
}

}  // namespace
}  // namespace jx::console
