#include "buses/pcan.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/controller.hpp"
#include "app/output.hpp"
#include "buses/bus.hpp"
#include "buses/buses.hpp"
#include "platform/platform.hpp"

namespace jx::console {

namespace {

// Looks the function up at this call and runs it; a missing function is a status of its own.
// C functions raise nothing, but a throwing stand-in or platform layer still gets named.
template <class Fn, class... Args>
JxPcanStatus CallByName(const LoadedModule& module, const char* function, const char* operation,
                        Args... args) {
  Fn* fn = module.Find<Fn>(function);
  if (fn == nullptr) return PcanBasicLibrary::kMissingFunction;
  try {
    return fn(args...);
  } catch (...) {
    PrintLine(std::string("Exception on PCANBasic.") + operation);
    throw;
  }
}

}  // namespace

PcanBasicLibrary::PcanBasicLibrary() {
  module_.Adopt(platform::LoadSystemModule(platform::kPcanBasicFile));
  if (!module_.Loaded()) throw std::runtime_error("The PCAN-Basic DLL couldn't be loaded!");
}

JxPcanStatus PcanBasicLibrary::Initialize(JxPcanChannel channel, std::uint16_t bitrate,
                                          std::uint8_t hw_type, std::uint32_t io_port,
                                          std::uint16_t interrupt) {
  return CallByName<JxPcanInitializeFn>(module_, "CAN_Initialize", "Initialize", channel, bitrate,
                                        hw_type, io_port, interrupt);
}

JxPcanStatus PcanBasicLibrary::Reset(JxPcanChannel channel) {
  return CallByName<JxPcanResetFn>(module_, "CAN_Reset", "Reset", channel);
}

JxPcanStatus PcanBasicLibrary::Read(JxPcanChannel channel, JxPcanMsg& msg, JxPcanTimestamp& ts) {
  return CallByName<JxPcanReadFn>(module_, "CAN_Read", "Read", channel, &msg, &ts);
}

JxPcanStatus PcanBasicLibrary::Write(JxPcanChannel channel, JxPcanMsg& msg) {
  return CallByName<JxPcanWriteFn>(module_, "CAN_Write", "Write", channel, &msg);
}

JxPcanStatus PcanBasicLibrary::Uninitialize(JxPcanChannel channel) {
  return CallByName<JxPcanUninitializeFn>(module_, "CAN_Uninitialize", "Uninitialize", channel);
}

namespace {

class PcanBus final : public BusWithSettings<PcanSettings> {
 public:
  // Constructing the binding throws when the PCAN-Basic library is missing; initialisation
  // reports the exception's text.
  bool Open(HandController& /*controller*/) override {
    pcan_ = std::make_unique<PcanBasicLibrary>();
    const JxPcanStatus status = pcan_->Initialize(settings.channel, JX_PCAN_BAUD_1M, 0, 0, 0);
    if (status != JX_PCAN_OK) {
      PrintLine("Failed to initialize PCAN device / 初始化PCAN设备失败: " + std::to_string(status));
      return false;
    }
    pcan_->Reset(settings.channel);
    return true;
  }

  std::uint8_t Send(HandController& /*controller*/, const CanMsg& msg) override {
    if (!pcan_) return 1;
    // A classic frame holds 8 bytes: a longer one would go out with its data cut and its length
    // kept, a corrupted request, so it is refused instead.
    if (msg.len > 8) return 1;
    JxPcanMsg out{};
    out.id = msg.id;
    out.msg_type = JX_PCAN_MESSAGE_STANDARD;
    out.len = msg.len;
    std::memcpy(out.data, msg.data, msg.len);
    const JxPcanStatus status = pcan_->Write(settings.channel, out);
    if (status == JX_PCAN_OK) return 0;
    PrintLine("Failed to send message / 发送消息失败: " + std::to_string(status));
    return 1;
  }

  // Uninitialises the channel and unloads the library; no closing line on this bus.
  void Close(HandController& /*controller*/) override {
    if (!pcan_) return;
    pcan_->Uninitialize(settings.channel);
    pcan_.reset();
  }

 protected:
  void ReceiveLoop(HandController& controller) override {
    while (!controller.stop_requested.load()) {
      bool received = false;
      if (pcan_) {
        JxPcanMsg in{};
        JxPcanTimestamp ts{};
        if (pcan_->Read(settings.channel, in, ts) == JX_PCAN_OK) {
          received = true;
          const CanMsg msg = MakeReceivedFrame(in.id, in.len, in.data, 8);
          // The print switch as it stood when the frame came in. A reply that completes a quiet
          // wait lets the waiting menu clear the switch at once; read after the hand-over, the
          // switch would let that very reply be printed.
          const bool quiet = g_quiet.load();
          PassToLibrary(controller, msg);
          if (IsMotorStatusReply(msg) && !quiet) OnMotorReply(msg);
        }
      }
      // A pass that got a frame reads again at once (a burst of replies is taken without a
      // millisecond per frame); a pass that got nothing waits.
      if (!received) controller.receive_pacer.Pause();
    }
  }

 private:
  // The binding, from a successful start of Open until Close.
  std::unique_ptr<PcanBasicLibrary> pcan_;
};

}  // namespace

std::unique_ptr<Bus> MakePcanBus() {
  return std::make_unique<PcanBus>();
}

}  // namespace jx::console
