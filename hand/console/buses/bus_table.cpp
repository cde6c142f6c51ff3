// The bus table: one row per bus kind, in the order of the bus dialogue; and what every bus
// shares (its receive thread, the open-failure lines, the status-reply handling).
#include <array>
#include <string>
#include <thread>

#include "app/controller.hpp"
#include "buses/bus.hpp"

namespace jx::console {

namespace {

// A bus whose transport this build lacks: it never opens and never sends; its receive thread
// only waits for the stop.
class UnavailableBus final : public Bus {
 public:
  bool Open(HandController& /*controller*/) override { return false; }
  std::uint8_t Send(HandController& /*controller*/, const CanMsg& /*msg*/) override { return 1; }
  void Close(HandController& /*controller*/) override {}

 protected:
  void ReceiveLoop(HandController& controller) override { WaitForStop(controller); }
};

constexpr std::array<BusRow, 5> kBusTable{{
    {BusKind::kPcan, false, MakePcanBus},
    {BusKind::kRs485, true, MakeRs485Bus},
    {BusKind::kCanalyst, true, MakeCanalystBus},
    {BusKind::kEtherCat, true, MakeEtherCatBus},
    {BusKind::kCanFd, true, MakeCanFdBus},
}};

}  // namespace

void Bus::StartReceiving(HandController& controller) {
  receive_thread_ = std::thread([this, &controller] { ReceiveLoop(controller); });
}

void Bus::StopReceiving() {
  if (receive_thread_.joinable()) receive_thread_.join();
}

void WaitForStop(HandController& controller) {
  while (!controller.stop_requested.load()) controller.receive_pacer.Pause();
}

std::unique_ptr<Bus> MakeUnavailableBus() {
  return std::make_unique<UnavailableBus>();
}

const BusRow& BusRowFor(BusKind kind) {
  for (const BusRow& row : kBusTable) {
    if (row.kind == kind) return row;
  }
  return kBusTable.front();
}

void PrintDeviceOpenFailure(const char* first) {
  PrintLine(std::string(first) +
            "\nPossible causes / 可能原因:\n"
            "  1. Device not connected / 设备未连接\n"
            "  2. Device in use by another application / 设备被其他程序占用\n"
            "  3. Driver not installed / 驱动未安装");
}

void HandleReceivedFrame(HandController& controller, const CanMsg& msg) {
  // The print switch as it stood when the frame came in (see the PCAN receive loop).
  const bool quiet = g_quiet.load();
  PassToLibrary(controller, msg);
  if (!IsMotorStatusReply(msg)) return;
  if (quiet) {
    StoreStatusReply(msg);
  } else {
    OnMotorReply(msg);  // stores and prints
  }
}

}  // namespace jx::console
