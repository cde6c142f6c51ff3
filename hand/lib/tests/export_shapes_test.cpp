// The shipped libraries as a host binds them, by name: libJxhandLibx64.so carries the Windows
// 64-bit set (the console's), with JxParam_SetTime taking the address of the 8 time bytes and the
// log, touch and mode commands present; libJxhandLib.so carries the Linux set, with
// JxParam_SetTime taking the bytes as one 64-bit value and the reply parsers present.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JxhandLib.h"
#include "jxsim/sim_device.hpp"
#include "jxsim/sim_hand.hpp"

namespace {

using Init = uint8_t (*)(JxCanServoBus*, TransmitCallback, uint16_t*, uint16_t);
using DeInit = void (*)(JxCanServoBus*);
using RcvMsg = uint8_t (*)(JxCanServoBus*, CanMsg);
using SetTimeByAddress = uint8_t (*)(JxCanServoBus*, uint8_t, const uint8_t*, uint16_t);
using SetTimeByValue = uint8_t (*)(JxCanServoBus*, uint8_t, uint64_t, uint16_t);
using GetTouchCalib = uint8_t (*)(JxCanServoBus*, uint8_t, uint8_t, uint32_t*, uint16_t);
using AddHookFn = int (*)(JxCanServoBus*, CanMsg*, MsgCallback);
using GetServoInfoFn = uint8_t (*)(JxCanServoBus*, uint8_t, ServoInfo*, uint16_t);
using TransmitFn = uint8_t (*)(JxCanServoBus*, CanMsg*, CanMsg*, int16_t*, uint16_t*, uint8_t,
                               uint16_t);
using GetVersionFn = uint8_t (*)(JxCanServoBus*, uint8_t, uint8_t*, uint16_t);
using ReceiveFn = uint8_t (*)(JxCanServoBus*, CanMsg*, int16_t, uint16_t, uint16_t);

// One loaded library driving the simulated hand, replies handed back inline.
class Loaded {
 public:
  explicit Loaded(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    current_ = this;
    if (!handle_) return;
    rcv_ = Get<RcvMsg>("JxCanServoLibRcvMsg");
    auto init = Get<Init>("JxCanServoBusInit");
    bus_.hook_count = 2;
    if (!init || !rcv_ || init(&bus_, &Loaded::Transmit, &tick_, 1000) != 0) return;
    hand_.SetSink([this](const jx::sim::Frame& f) {
      CanMsg m{};
      m.id = f.id;
      m.len = f.len;
      std::memcpy(m.data, f.data, sizeof m.data);
      rcv_(&bus_, m);
    });
    ready_ = true;
  }
  ~Loaded() {
    hand_.SetSink({});
    if (ready_) Get<DeInit>("JxCanServoBusDeInit")(&bus_);
    if (handle_) dlclose(handle_);
    current_ = nullptr;
  }
  template <class F>
  F Get(const char* name) {
    return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
  }
  bool ready() const { return ready_; }
  JxCanServoBus* bus() { return &bus_; }
  void Receive(const CanMsg& m) { rcv_(&bus_, m); }
  // Runs inside the transmit function, before the hand sees the request.
  std::function<void()> before_send;
  jx::sim::SimHand& hand() { return hand_; }
  uint16_t& tick() { return tick_; }

 private:
  static uint8_t Transmit(CanMsg m) {
    if (current_->before_send) current_->before_send();
    jx::sim::Frame f;
    f.id = m.id;
    f.len = m.len > 64 ? 64 : m.len;
    std::memcpy(f.data, m.data, sizeof f.data);
    return current_->hand_.Submit(f) ? 0 : JX_TRANSMIT_FAILED;
  }
  static inline Loaded* current_ = nullptr;
  void* handle_;
  RcvMsg rcv_ = nullptr;
  JxCanServoBus bus_{};
  alignas(2) uint16_t tick_ = 0;
  jx::sim::SimHand hand_;
  bool ready_ = false;
};

const std::vector<uint8_t> kTimeRequest = {0xE8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

std::vector<uint8_t> LastRequest(jx::sim::SimHand& hand) {
  const auto requests = hand.Requests();
  if (requests.empty()) return {};
  return std::vector<uint8_t>(requests.back().data, requests.back().data + requests.back().len);
}

TEST(ExportShapes, WindowsSetTakesTheTimeBytesByAddress) {
  Loaded lib(JXHAND_WIN64_SET_PATH);
  ASSERT_TRUE(lib.ready()) << dlerror();
  auto set_time = lib.Get<SetTimeByAddress>("JxParam_SetTime");
  ASSERT_NE(set_time, nullptr);
  const uint8_t time[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  EXPECT_EQ(set_time(lib.bus(), 2, time, 50), 0);
  EXPECT_EQ(LastRequest(lib.hand()), kTimeRequest);
  auto calib = lib.Get<GetTouchCalib>("JxFunc_GetTouchCalib");
  ASSERT_NE(calib, nullptr);
  uint32_t coef = 0;
  EXPECT_EQ(calib(lib.bus(), 2, 1, &coef, 50), 0);
  EXPECT_EQ(coef, 0x3F800000u);
  EXPECT_EQ(calib(nullptr, 2, 1, &coef, 50), 251);
  EXPECT_EQ(lib.Get<void*>("AsynParse_JxParam_SetTime"), nullptr);
  EXPECT_EQ(lib.Get<void*>("JxParam_Recover_1"), nullptr) << "the Windows 32-bit build only";
}

TEST(ExportShapes, LinuxSetTakesTheTimeBytesAsOneValue) {
  Loaded lib(JXHAND_LINUX_SET_PATH);
  ASSERT_TRUE(lib.ready()) << dlerror();
  auto set_time = lib.Get<SetTimeByValue>("JxParam_SetTime");
  ASSERT_NE(set_time, nullptr);
  EXPECT_EQ(set_time(lib.bus(), 2, 0x7766554433221100ull, 50), 0);
  EXPECT_EQ(LastRequest(lib.hand()), kTimeRequest);
  EXPECT_NE(lib.Get<void*>("AsynParse_JxParam_SetTime"), nullptr);
  EXPECT_EQ(lib.Get<void*>("JxFunc_GetTouchCalib"), nullptr) << "the Windows sets only";
  EXPECT_EQ(lib.Get<void*>("JxFunc_StartLogUpload"), nullptr) << "the Windows sets only";
  EXPECT_EQ(lib.Get<void*>("JxParam_Recover_1"), nullptr);
}

// A classic-CAN version answer of five chunks, handed over in one burst inside the send and back
// to back from the hand's thread at its own gap: every chunk is taken in both sets.
TEST(ExportShapes, VersionChunksArrivingTogetherAreAllTakenInBothSets) {
  using namespace std::chrono_literals;
  const jx::sim::DeviceState defaults;
  for (const char* path : {JXHAND_WIN64_SET_PATH, JXHAND_LINUX_SET_PATH}) {
    for (const jx::sim::Delivery delivery :
         {jx::sim::Delivery::kInline, jx::sim::Delivery::kThreaded}) {
      SCOPED_TRACE(std::string(path) +
                   (delivery == jx::sim::Delivery::kInline ? ", one burst" : ", back to back"));
      Loaded lib(path);
      ASSERT_TRUE(lib.ready()) << dlerror();
      auto get_version = lib.Get<GetVersionFn>("JxFunc_GetVersion");
      ASSERT_NE(get_version, nullptr);
      jx::sim::DeviceState d;
      d.version_chunk = 6;
      lib.hand().SetDevice(4, d);
      lib.hand().SetDelivery(delivery, 100us);
      // A millisecond tick, so a lost chunk ends the call in five seconds instead of hanging it.
      std::atomic<bool> done{false};
      std::thread ticker([&] {
        while (!done.load()) {
          std::this_thread::sleep_for(1ms);
          std::atomic_ref<uint16_t> tick(lib.tick());
          tick.store(static_cast<uint16_t>((tick.load() + 1) % 1000));
        }
      });
      uint8_t text[32] = {};
      EXPECT_EQ(get_version(lib.bus(), 4, text, 5000), 0);
      done = true;
      ticker.join();
      lib.hand().SetDelivery(jx::sim::Delivery::kInline);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), defaults.version);
      EXPECT_EQ(lib.hand().Replies().size(), 5u);
    }
  }
}

// The command's hook (slot 0) expires under 255 foreign frames, another registration takes the
// free slot and is answered, and only then does the wait look: it reports the expiry, as a host
// of either library sees it.
void ExpireAndReuseSlot(Loaded& lib, CanMsg& other) {
  for (int i = 0; i < 255; ++i) lib.Receive(CanMsg{0x7F0, 1, {0x11}});
  ASSERT_EQ(lib.Get<AddHookFn>("AddHook")(lib.bus(), &other, nullptr), 0);
  lib.Receive(CanMsg{0x7F1, 2, {0x5B, 0x01}});
}

TEST(ExportShapes, ExpiredCommandStaysExpiredWhenItsSlotIsReusedInBothSets) {
  for (const char* path : {JXHAND_WIN64_SET_PATH, JXHAND_LINUX_SET_PATH}) {
    SCOPED_TRACE(path);
    Loaded lib(path);
    ASSERT_TRUE(lib.ready()) << dlerror();
    CanMsg other{0x7F1, 0, {0x5B}};
    lib.before_send = [&] { ExpireAndReuseSlot(lib, other); };
    auto get_info = lib.Get<GetServoInfoFn>("JxFunc_GetServoInfo");
    ASSERT_NE(get_info, nullptr);
    ServoInfo info;
    std::memset(info.data, 0x5C, sizeof info.data);
    EXPECT_EQ(get_info(lib.bus(), 3, &info, 50), 251);
    EXPECT_EQ(info.data[0], 0x5C) << "nothing decoded";
    lib.before_send = nullptr;
  }
}

TEST(ExportShapes, ExpiredTransmitStaysExpiredWhenItsSlotIsReused) {
  Loaded lib(JXHAND_LINUX_SET_PATH);
  ASSERT_TRUE(lib.ready()) << dlerror();
  auto transmit = lib.Get<TransmitFn>("Transmit");
  auto receive = lib.Get<ReceiveFn>("Receive");
  ASSERT_NE(transmit, nullptr);
  ASSERT_NE(receive, nullptr);
  lib.hand().SetSilent(3, true);
  CanMsg request{3, 1, {0xA0}};
  CanMsg pattern{};
  int16_t slot = -1;
  uint16_t start = 0;
  ASSERT_EQ(transmit(lib.bus(), &request, &pattern, &slot, &start, 0xA0, 50), 0);
  CanMsg other{0x7F1, 0, {0x5B}};
  ExpireAndReuseSlot(lib, other);
  EXPECT_EQ(receive(lib.bus(), &pattern, slot, start, 50), 251);
  EXPECT_EQ(pattern.len, 0);
}

}  // namespace
