// EtherCAT bus: the console's master (buses/ethercat_master.hpp) as its bus. Motion frames of
// the console and the hand library become the motors' process-data commands; the bus has no
// receive path of its own (no frame reaches the hand library), the menus read the process-data
// feedback and reach the hand's configuration through the master's SDO tunnel.
#include "buses/ethercat.hpp"

#include <string>

#include "app/controller.hpp"
#include "app/output.hpp"
#include "buses/bus.hpp"
#include "buses/ethercat_master.hpp"

namespace jx::console {

bool OpenEtherCat(HandController& controller, const std::string& interface, std::int32_t cycle_us,
                  bool distributed_clock) {
  PrintLine("Initializing EtherCAT communication... / 正在初始化EtherCAT通信...");
  PrintLine("Network interface / 网卡: " + interface);
  PrintLine("Cycle time / 周期时间: " + std::to_string(cycle_us) + " us");
  PrintLine(std::string("Distributed clocks / 分布式时钟: ") +
            (distributed_clock ? "Yes / 是" : "No / 否"));
  controller.ethercat = std::make_unique<EtherCatMaster>();
  controller.ethercat_config.interface = interface;
  controller.ethercat_config.cycle_us = cycle_us;
  controller.ethercat_config.distributed_clock = distributed_clock;
  if (!controller.ethercat->Initialize(controller.ethercat_config)) {
    PrintLine("Failed to initialize SOEM EtherCAT master / 初始化SOEM EtherCAT主站失败");
    PrintLine("Error: " + controller.ethercat->last_error);
    controller.ethercat.reset();
    return false;
  }
  PrintLine("EtherCAT initialization successful / EtherCAT初始化成功");
  PrintLine("Found / 发现 " + std::to_string(controller.ethercat->slave_count) +
            " slave(s) / 个从站");
  return true;
}

namespace {

class EtherCatBus final : public Bus {
 public:
  bool Open(HandController& controller) override {
    const EtherCatConfig settings = controller.ethercat_config;
    return OpenEtherCat(controller, settings.interface, settings.cycle_us,
                        settings.distributed_clock);
  }

  std::uint8_t Send(HandController& controller, const CanMsg& msg) override {
    if (!controller.ethercat) {
      PrintLine("EtherCAT not initialized / EtherCAT未初始化");
      PrintLine("Failed to send EtherCAT message / 发送EtherCAT消息失败");
      return 1;
    }
    if (controller.ethercat->WriteCanMessage(msg)) return 0;
    PrintLine("Failed to send EtherCAT message / 发送EtherCAT消息失败");
    return 1;
  }

  // Nothing comes back on this bus as frames: the thread only waits for the stop.
  void ReceiveLoop(HandController& controller) override {
    while (!controller.stop_requested.load()) controller.receive_pacer.Pause();
  }

  void Close(HandController& controller) override {
    if (!controller.ethercat) return;
    PrintLine("Cleaning up EtherCAT... / 正在清理EtherCAT...");
    controller.ethercat->StopCyclicThread();
    controller.ethercat->Cleanup();
    controller.ethercat.reset();
    PrintLine("EtherCAT cleaned up / EtherCAT已清理");
  }
};

}  // namespace

std::unique_ptr<Bus> MakeEtherCatBus() {
  return std::make_unique<EtherCatBus>();
}

}  // namespace jx::console
