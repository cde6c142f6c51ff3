// EtherCAT bus: the console's master (buses/ethercat_master.hpp) as its bus. Motion frames of
// the console and the hand library become the motors' process-data commands; the bus has no
// receive path of its own (no frame reaches the hand library), the menus read the process-data
// feedback and reach the hand's configuration through the master's SDO tunnel.
#include "buses/ethercat.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "app/controller.hpp"
#include "app/output.hpp"
#include "buses/bus.hpp"
#include "buses/ethercat_master.hpp"

namespace jx::console {

namespace {

class EtherCatBus final : public BusWithSettings<EtherCatConfig> {
 public:
  // Creates the master with the settings and starts it; false (the master destroyed again)
  // after printing why.
  bool Open(HandController& /*controller*/) override {
    PrintLine("Initializing EtherCAT communication... / 正在初始化EtherCAT通信...");
    PrintLine("Network interface / 网卡: " + settings.interface);
    PrintLine("Cycle time / 周期时间: " + std::to_string(settings.cycle_us) + " us");
    PrintLine(std::string("Distributed clocks / 分布式时钟: ") +
              (settings.distributed_clock ? "Yes / 是" : "No / 否"));
    master_ = std::make_unique<EtherCatMaster>();
    if (!master_->Initialize(settings)) {
      PrintLine("Failed to initialize SOEM EtherCAT master / 初始化SOEM EtherCAT主站失败");
      PrintLine("Error: " + master_->last_error);
      master_.reset();
      return false;
    }
    PrintLine("EtherCAT initialization successful / EtherCAT初始化成功");
    PrintLine("Found / 发现 " + std::to_string(master_->slave_count) + " slave(s) / 个从站");
    return true;
  }

  std::uint8_t Send(HandController& /*controller*/, const CanMsg& msg) override {
    if (!master_) {
      PrintLine("EtherCAT not initialized / EtherCAT未初始化");
      PrintLine("Failed to send EtherCAT message / 发送EtherCAT消息失败");
      return 1;
    }
    if (master_->WriteCanMessage(msg)) return 0;
    PrintLine("Failed to send EtherCAT message / 发送EtherCAT消息失败");
    return 1;
  }

  void Close(HandController& /*controller*/) override {
    if (!master_) return;
    PrintLine("Cleaning up EtherCAT... / 正在清理EtherCAT...");
    master_->StopCyclicThread();
    master_->Cleanup();
    master_.reset();
    PrintLine("EtherCAT cleaned up / EtherCAT已清理");
  }

  // While the master runs, the motors' positions and targets are its process data and the
  // hand's configuration goes through its SDO tunnel.
  bool CarriesProcessData() const override { return master_ != nullptr; }

  std::optional<std::uint16_t> FeedbackPosition(int motor) override {
    MotorFeedback feedback{};
    if (!master_ || !master_->GetMotorFeedback(motor, feedback)) return std::nullopt;
    return feedback.pos;
  }

  bool SetMotorTargets(const std::uint16_t (&counts)[6], std::uint16_t speed,
                       std::uint16_t current) override {
    if (!master_) return false;
    std::vector<MotorCommand> commands(6);
    for (int j = 0; j < 6; ++j) commands[j] = {counts[j], speed, current, 0xAA, 0};
    if (!master_->SetMotorCommands(commands)) return false;
    PrintLine("[EtherCAT] Motor commands updated via PDO / 电机命令已通过PDO更新");
    return true;
  }

  bool HasTunnel() const override { return master_ != nullptr; }

  // A 64-byte reply buffer, the most the tunnel carries.
  std::optional<std::vector<std::uint8_t>> TunnelRequest(std::uint8_t motor, std::uint8_t code,
                                                         const std::vector<std::uint8_t>& data,
                                                         std::uint16_t wait_ms) override {
    if (!master_) return std::nullopt;
    std::uint8_t reply[64] = {};
    std::uint16_t len = 0;
    if (!master_->SDOCanFDCommand(motor, code, data.empty() ? nullptr : data.data(),
                                  static_cast<std::uint16_t>(data.size()), reply, &len,
                                  sizeof reply, wait_ms)) {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(reply, reply + std::min<std::size_t>(len, sizeof reply));
  }

 protected:
  // Nothing comes back on this bus as frames: the thread only waits for the stop.
  void ReceiveLoop(HandController& controller) override { WaitForStop(controller); }

 private:
  std::unique_ptr<EtherCatMaster> master_;  // the master while the bus is open
};

}  // namespace

std::unique_ptr<Bus> MakeEtherCatBus() {
  return std::make_unique<EtherCatBus>();
}

}  // namespace jx::console
