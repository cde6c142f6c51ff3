// CANalyst-II bus: one channel of the USB-CAN adapter, driven through its vendor library, which
// is loaded once by its plain name through the system loader and kept across retries.
#include <algorithm>
#include <iterator>
#include <string>

#include "app/controller.hpp"
#include "app/output.hpp"
#include "buses/bus.hpp"
#include "buses/buses.hpp"
#include "buses/controlcan_api.h"
#include "platform/platform.hpp"

namespace jx::console {

namespace {

constexpr std::uint32_t kReceiveCapacity = 100;

struct Timing {
  std::uint32_t bitrate;
  std::uint8_t timing0;
  std::uint8_t timing1;
};

// Bus timing bytes per bit rate; a rate missing here is configured as 1 Mbit/s.
constexpr Timing kTimings[] = {
    {1000000, 0x00, 0x14},
    {500000, 0x00, 0x1C},
    {250000, 0x01, 0x1C},
    {125000, 0x03, 0x1C},
};

Timing TimingFor(std::uint32_t bitrate) {
  for (const Timing& t : kTimings) {
    if (t.bitrate == bitrate) return t;
  }
  return kTimings[0];
}

// The seven functions of the adapter library, all required.
struct VciTable {
  JxVciOpenDeviceFn* open_device = nullptr;
  JxVciCloseDeviceFn* close_device = nullptr;
  JxVciInitCanFn* init_can = nullptr;
  JxVciStartCanFn* start_can = nullptr;
  JxVciTransmitFn* transmit = nullptr;
  JxVciReceiveFn* receive = nullptr;
  JxVciClearBufferFn* clear_buffer = nullptr;

  bool Bind(const LoadedModule& m) {
    open_device = m.Find<JxVciOpenDeviceFn>("VCI_OpenDevice");
    close_device = m.Find<JxVciCloseDeviceFn>("VCI_CloseDevice");
    init_can = m.Find<JxVciInitCanFn>("VCI_InitCAN");
    start_can = m.Find<JxVciStartCanFn>("VCI_StartCAN");
    transmit = m.Find<JxVciTransmitFn>("VCI_Transmit");
    receive = m.Find<JxVciReceiveFn>("VCI_Receive");
    clear_buffer = m.Find<JxVciClearBufferFn>("VCI_ClearBuffer");
    return open_device && close_device && init_can && start_can && transmit && receive &&
           clear_buffer;
  }
};

class CanalystBus final : public BusWithSettings<CanalystSettings> {
 public:
  bool Open(HandController& /*controller*/) override {
    const CanalystSettings& s = settings;
    PrintLine("Initializing CANalyst-II communication... / 正在初始化CANalyst-II通信...");
    PrintLine("Device type / 设备类型: " + std::to_string(s.device_type));
    PrintLine("Device index / 设备索引: " + std::to_string(s.device_index));
    PrintLine("CAN channel / CAN通道: " + std::to_string(s.channel));
    PrintLine("Baud rate / 波特率: " + std::to_string(s.bitrate) + " bps");
    if (!module_.Loaded() && !Load()) return false;

    PrintLine("Step 1: Opening device... / 步骤1: 打开设备...");
    if (vci_.open_device(s.device_type, s.device_index, 0) != JX_VCI_OK) {
      PrintDeviceOpenFailure("Failed to open CANalyst-II device / 打开CANalyst-II设备失败");
      return false;
    }
    PrintLine("Device opened successfully / 设备打开成功");

    PrintLine("Step 2: Configuring CAN parameters... / 步骤2: 配置CAN参数...");
    const Timing t = TimingFor(s.bitrate);
    JxVciInitConfig config{};
    config.acc_code = 0;
    config.acc_mask = 0xFFFFFFFF;
    config.filter = 0;
    config.timing0 = t.timing0;
    config.timing1 = t.timing1;
    config.mode = 0;
    PrintLine("Timing parameters / 时序参数: Timing0=0x" + HexNoLead(t.timing0) + ", Timing1=0x" +
              HexNoLead(t.timing1));

    PrintLine("Step 3: Initializing CAN channel... / 步骤3: 初始化CAN通道...");
    if (vci_.init_can(s.device_type, s.device_index, s.channel, &config) != JX_VCI_OK) {
      PrintLine("Failed to initialize CAN channel / 初始化CAN通道失败");
      vci_.close_device(s.device_type, s.device_index);
      return false;
    }
    PrintLine("CAN channel initialized / CAN通道初始化成功");

    PrintLine("Step 4: Starting CAN channel... / 步骤4: 启动CAN通道...");
    if (vci_.start_can(s.device_type, s.device_index, s.channel) != JX_VCI_OK) {
      PrintLine("Failed to start CAN channel / 启动CAN通道失败");
      vci_.close_device(s.device_type, s.device_index);
      return false;
    }
    PrintLine("CAN channel started / CAN通道启动成功");
    vci_.clear_buffer(s.device_type, s.device_index, s.channel);
    PrintLine("CANalyst-II initialization successful / CANalyst-II初始化成功");
    open_ = true;
    return true;
  }

  std::uint8_t Send(HandController& /*controller*/, const CanMsg& msg) override {
    if (!module_.Loaded() || vci_.transmit == nullptr) {
      PrintLine("CANalyst-II not initialized / CANalyst-II未初始化");
      return 1;
    }
    // A classic frame holds 8 bytes; a longer one would go out cut with its length kept.
    if (msg.len > 8) return 1;
    JxVciCanFrame frame{};
    frame.id = msg.id;
    frame.data_len = msg.len;
    std::copy_n(msg.data, msg.len, frame.data);
    const std::uint32_t sent =
        vci_.transmit(settings.device_type, settings.device_index, settings.channel, &frame, 1);
    return sent == 1 ? 0 : 1;
  }

  // The library is unloaded with the device; the closing line is printed whenever it was
  // loaded.
  void Close(HandController& /*controller*/) override {
    if (!module_.Loaded()) return;
    if (open_) {
      vci_.close_device(settings.device_type, settings.device_index);
      open_ = false;
    }
    PrintLine("CANalyst-II device closed / CANalyst-II设备已关闭");
    module_.Reset();
    vci_ = {};
  }

  // The receive thread's replies land in the status cache.
  bool CachesStatusReplies() const override { return true; }

 protected:
  void ReceiveLoop(HandController& c) override {
    JxVciCanFrame frames[kReceiveCapacity];
    while (!c.stop_requested.load()) {
      if (!module_.Loaded() || vci_.receive == nullptr) {
        platform::SleepMicroseconds(10000);
        continue;
      }
      // Records the library does not fill read as empty frames, never as stale or
      // uninitialised ones.
      std::fill(std::begin(frames), std::end(frames), JxVciCanFrame{});
      std::uint32_t n = vci_.receive(settings.device_type, settings.device_index, settings.channel,
                                     frames, kReceiveCapacity, 0);
      if (n == JX_VCI_ERROR) n = 0;  // an error counts as an empty poll
      // The library may report more than the buffer holds; only the buffer is read.
      if (n > kReceiveCapacity) n = kReceiveCapacity;
      for (std::uint32_t i = 0; i < n; ++i) {
        HandleReceivedFrame(c,
                            MakeReceivedFrame(frames[i].id, frames[i].data_len, frames[i].data, 8));
      }
      // A poll that got frames polls again at once; an empty one waits.
      if (n == 0) c.receive_pacer.Pause();
    }
  }

 private:
  bool Load() {
    return LoadAdapterLibrary(
        module_, platform::kControlCanFile, vci_,
        "Failed to load ControlCAN.dll / 加载ControlCAN.dll失败\n"
        "Please ensure ControlCAN.dll is in the application directory / "
        "请确保ControlCAN.dll在应用程序目录中",
        "Failed to get function pointers from ControlCAN.dll / 从ControlCAN.dll获取函数指针失败",
        "ControlCAN.dll loaded successfully / ControlCAN.dll加载成功");
  }

  // The adapter library, loaded by the first attempt and kept across retries.
  LoadedModule module_;
  VciTable vci_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<Bus> MakeCanalystBus() {
  return std::make_unique<CanalystBus>();
}

}  // namespace jx::console
