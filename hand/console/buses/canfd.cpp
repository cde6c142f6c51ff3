// CAN FD analyser bus: one ISO CAN FD channel of the analyser card, driven through its vendor
// library, loaded once by its plain name through the system loader and kept across retries.
// The only bus that also carries packed multi-motor frames (packed.hpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/controller.hpp"
#include "app/output.hpp"
#include "buses/bus.hpp"
#include "buses/buses.hpp"
#include "buses/controlcanfd_api.h"
#include "buses/packed.hpp"
#include "platform/platform.hpp"

namespace jx::console {

namespace {

constexpr std::uint32_t kReceiveCapacity = 100;
constexpr std::int32_t kReceiveWaitMs = 20;

bool BitRateSwitch() {
  static const bool on = [] {
    const char* v = std::getenv("JXHAND_CANFD_BRS");
    return v != nullptr && v[0] == '1';
  }();
  return on;
}

// The analyser library's functions; the first seven names of Bind are required.
struct ZcanTable {
  JxZcanOpenDeviceFn* open_device = nullptr;
  JxZcanCloseDeviceFn* close_device = nullptr;
  JxZcanGetIPropertyFn* get_property = nullptr;
  JxZcanInitCanFn* init_can = nullptr;
  JxZcanStartCanFn* start_can = nullptr;
  JxZcanResetCanFn* reset_can = nullptr;
  JxZcanGetReceiveNumFn* receive_num = nullptr;
  JxZcanTransmitFdFn* transmit_fd = nullptr;
  JxZcanReceiveFdFn* receive_fd = nullptr;
  JxZcanReceiveFn* receive = nullptr;
  JxZcanSetValueFn* set_abit = nullptr;
  JxZcanSetValueFn* set_dbit = nullptr;
  JxZcanSetValueFn* set_standard = nullptr;

  bool Bind(const LoadedModule& m) {
    open_device = m.Find<JxZcanOpenDeviceFn>("ZCAN_OpenDevice");
    close_device = m.Find<JxZcanCloseDeviceFn>("ZCAN_CloseDevice");
    get_property = m.Find<JxZcanGetIPropertyFn>("GetIProperty");
    init_can = m.Find<JxZcanInitCanFn>("ZCAN_InitCAN");
    start_can = m.Find<JxZcanStartCanFn>("ZCAN_StartCAN");
    reset_can = m.Find<JxZcanResetCanFn>("ZCAN_ResetCAN");
    receive_num = m.Find<JxZcanGetReceiveNumFn>("ZCAN_GetReceiveNum");
    transmit_fd = m.Find<JxZcanTransmitFdFn>("ZCAN_TransmitFD");
    receive_fd = m.Find<JxZcanReceiveFdFn>("ZCAN_ReceiveFD");
    receive = m.Find<JxZcanReceiveFn>("ZCAN_Receive");
    set_abit = m.Find<JxZcanSetValueFn>("ZCAN_SetAbitBaud");
    set_dbit = m.Find<JxZcanSetValueFn>("ZCAN_SetDbitBaud");
    set_standard = m.Find<JxZcanSetValueFn>("ZCAN_SetCANFDStandard");
    return open_device && close_device && init_can && start_can && receive_num && transmit_fd &&
           receive_fd;
  }
};

std::string RatesLine(const CanFdSettings& s, const char* tail) {
  return "Nominal / 仲裁段: " + std::to_string(s.nominal_bps) +
         " bps @ 80% SP, Data / 数据段: " + std::to_string(s.data_bps) + " bps @ 75% SP" + tail;
}

class CanFdBus final : public BusWithSettings<CanFdSettings> {
 public:
  bool Open(HandController& /*controller*/) override {
    const CanFdSettings& s = settings;
    PrintLine("Initializing CANFD analyzer communication... / 正在初始化创芯CANFD通信...");
    PrintLine("Device type / 设备类型: " + std::to_string(JX_ZCAN_USBCANFD_200U) +
              " (USBCANFD-200U compatible)");
    PrintLine("Device index / 设备索引: " + std::to_string(s.device_index));
    PrintLine("CAN channel / CAN通道: " + std::to_string(s.channel));
    PrintLine(RatesLine(s, ""));
    if (!module_.Loaded() && !Load()) return false;

    device_ = zcan_.open_device(JX_ZCAN_USBCANFD_200U, s.device_index, 0);
    if (device_ == nullptr) {
      PrintDeviceOpenFailure("Failed to open CANFD device / 打开CANFD设备失败");
      return false;
    }
    PrintLine("Device opened successfully / 设备打开成功");
    if (!SetRatesByProperty(s)) {
      PrintLine(
          "Property-based baud rate setup failed, trying dedicated functions / "
          "属性设置失败，改用专用函数");
      if (zcan_.set_standard) zcan_.set_standard(device_, s.channel, 0);
      if (zcan_.set_abit) zcan_.set_abit(device_, s.channel, s.nominal_bps);
      if (zcan_.set_dbit) zcan_.set_dbit(device_, s.channel, s.data_bps);
    }

    JxZcanChannelInit init{};
    init.can_type = JX_ZCAN_TYPE_CANFD;
    init.acc_code = 0;
    init.acc_mask = 0xFFFFFFFF;
    init.mode = 0;
    channel_ = zcan_.init_can(device_, s.channel, &init);
    if (channel_ == nullptr) {
      PrintLine("Failed to init CANFD channel / 初始化CANFD通道失败");
      zcan_.close_device(device_);
      device_ = nullptr;
      return false;
    }
    PrintLine("CANFD channel initialized / CANFD通道初始化成功");
    if (zcan_.start_can(channel_) != JX_ZCAN_OK) {
      PrintLine("Failed to start CANFD channel / 启动CANFD通道失败");
      if (zcan_.reset_can) zcan_.reset_can(channel_);
      zcan_.close_device(device_);
      device_ = channel_ = nullptr;
      return false;
    }
    PrintLine("CANFD channel started / CANFD通道启动成功");
    if (PackedOff()) {
      PrintLine(
          "Packed frame disabled by JXHAND_PACKED_OFF=1, using per-motor frames / "
          "已禁用合帧下发(JXHAND_PACKED_OFF=1), 使用逐电机下发");
    } else {
      const int n = PackedSlots();
      PrintLine("Packed frame scheme / 合帧方案: " + std::to_string(n) + " slot(s) per frame (" +
                std::to_string(8 * n) + " bytes), frames start at base ID 1");
    }
    // A freshly opened channel has not verified packed frames yet.
    g_packed_state.store(kPackedNotVerified);
    return true;
  }

  std::uint8_t Send(HandController& /*controller*/, const CanMsg& msg) override {
    if (!module_.Loaded() || zcan_.transmit_fd == nullptr || channel_ == nullptr) {
      return 1;
    }
    JxZcanTxFd tx{};
    tx.frame.id = msg.id & 0x7FF;
    tx.frame.len = std::min<std::uint8_t>(msg.len, 64);
    tx.frame.flags = BitRateSwitch() ? JX_ZCAN_FLAG_BRS : 0;
    std::copy_n(msg.data, tx.frame.len, tx.frame.data);
    tx.transmit_type = 1;
    return zcan_.transmit_fd(channel_, &tx, 1) == 1 ? 0 : 1;
  }

  void Close(HandController& /*controller*/) override {
    if (channel_ != nullptr && zcan_.reset_can) zcan_.reset_can(channel_);
    if (device_ != nullptr) {
      zcan_.close_device(device_);
      PrintLine("CANFD device closed / CANFD设备已关闭");
    }
    device_ = channel_ = nullptr;
    module_.Reset();
    zcan_ = {};
  }

  // The six targets in packed frames, verified once per opened channel (packed.hpp).
  bool SendAllTargets(const std::vector<int>& counts, int speed, int current,
                      bool speed_mode) override {
    return SendPacked(counts, speed, current, speed_mode);
  }

 protected:
  void ReceiveLoop(HandController& c) override {
    while (!c.stop_requested.load()) {
      if (!module_.Loaded() || zcan_.receive_num == nullptr || channel_ == nullptr) {
        platform::SleepMicroseconds(10000);
        continue;
      }
      std::uint32_t got = 0;
      if (zcan_.receive_fd != nullptr) {
        got += Take(c, zcan_.receive_fd, fd_buffer_, JX_ZCAN_TYPE_CANFD, 64);
      }
      if (zcan_.receive != nullptr) {
        got += Take(c, zcan_.receive, classic_buffer_, JX_ZCAN_TYPE_CAN, 8);
      }
      if (got == 0) c.receive_pacer.Pause();
    }
  }

 private:
  bool Load() {
    return LoadAdapterLibrary(
        module_, platform::kControlCanFdFile, zcan_,
        "Failed to load ControlCANFD.dll / 加载ControlCANFD.dll失败\n"
        "Please ensure ControlCANFD.dll (matching program bitness) is in the application "
        "directory\n"
        "请确保与程序位数一致的ControlCANFD.dll在应用程序目录中",
        "Failed to get function pointers from ControlCANFD.dll / "
        "从ControlCANFD.dll获取函数指针失败",
        "ControlCANFD.dll loaded successfully / ControlCANFD.dll加载成功");
  }

  bool SetRatesByProperty(const CanFdSettings& s) {
    if (zcan_.get_property == nullptr) return false;
    JxZcanProperty* property = zcan_.get_property(device_);
    if (property == nullptr || property->SetValue == nullptr) return false;
    const std::string ch = std::to_string(s.channel);
    const std::string nominal = std::to_string(static_cast<int>(s.nominal_bps));
    const std::string data = std::to_string(static_cast<int>(s.data_bps));
    bool ok = property->SetValue((ch + "/canfd_standard").c_str(), "0") == 1;
    ok = property->SetValue((ch + "/canfd_abit_baud_rate").c_str(), nominal.c_str()) == 1 && ok;
    ok = property->SetValue((ch + "/canfd_dbit_baud_rate").c_str(), data.c_str()) == 1 && ok;
    return ok;
  }

  // Takes the waiting frames of one kind (at most a buffer's worth: the rest waits for the
  // next pass) and handles each; the number handled.
  template <class Fn, class Record>
  std::uint32_t Take(HandController& c, Fn* receive, Record (&buffer)[kReceiveCapacity],
                     std::uint8_t kind, std::uint8_t capacity) {
    const std::uint32_t waiting = zcan_.receive_num(channel_, kind);
    if (waiting == 0) return 0;
    std::uint32_t n =
        receive(channel_, buffer, std::min(waiting, kReceiveCapacity), kReceiveWaitMs);
    n = std::min(n, kReceiveCapacity);
    for (std::uint32_t i = 0; i < n; ++i) {
      Handle(c, MakeReceivedFrame(buffer[i].frame.id & JX_ZCAN_ID_MASK, LengthOf(buffer[i].frame),
                                  buffer[i].frame.data, capacity));
    }
    return n;
  }

  static std::uint8_t LengthOf(const JxZcanFdFrame& f) { return f.len; }
  static std::uint8_t LengthOf(const JxZcanCanFrame& f) { return f.dlc; }

  // A packed reply of several slots has been stored by the decoder and goes no further;
  // everything else reaches the library, and a one-slot status reply is printed.
  static void Handle(HandController& c, const CanMsg& msg) {
    const bool quiet = g_quiet.load();
    const int slots = ParsePackedReply(msg);
    if (slots > 1) return;
    PassToLibrary(c, msg);
    if (slots == 1 && !quiet) OnMotorReply(msg);
  }

  // The adapter library, loaded by the first attempt and kept across retries.
  LoadedModule module_;
  ZcanTable zcan_;
  JxZcanDevice device_ = nullptr;
  JxZcanChannel channel_ = nullptr;
  JxZcanRxFd fd_buffer_[kReceiveCapacity] = {};
  JxZcanRx classic_buffer_[kReceiveCapacity] = {};
};

}  // namespace

std::unique_ptr<Bus> MakeCanFdBus() {
  return std::make_unique<CanFdBus>();
}

}  // namespace jx::console
