// The console's buses behind one interface. Each bus lives in a file of its own under buses/
// and is one row of the bus table; Initialize, SendCanMsg and Close reach the chosen bus only
// through its row, never through a chain of tests of the bus flags. A new bus is one more class
// and one more row.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "app/hand_lib.hpp"
#include "app/output.hpp"
#include "platform/platform.hpp"

namespace jx::console {

class HandController;

enum class BusKind { kPcan, kRs485, kCanalyst, kEtherCat, kCanFd };

// One open bus. The controller creates it from its row when initialisation opens the bus and
// destroys it after Close; every call gets the controller the bus belongs to.
class Bus {
 public:
  virtual ~Bus() = default;

  // Opens the bus with the settings the controller holds now (the retry dialogue may have
  // changed them since the last attempt). False after a failure, with the reason printed.
  virtual bool Open(HandController& controller) = 0;
  // Hands one frame to the bus: 0 sent, 1 not sent. Runs under the controller's transmit lock.
  virtual std::uint8_t Send(HandController& controller, const CanMsg& msg) = 0;
  // Body of the bus's receive thread: runs until the controller's stop_requested is set.
  virtual void ReceiveLoop(HandController& controller) = 0;
  // Releases the device. Runs after the receive thread has been joined; may run when Open
  // never succeeded.
  virtual void Close(HandController& controller) = 0;
};

struct BusRow {
  BusKind kind;
  // True: a failed open runs the bus's retry dialogue; false: it ends initialisation.
  bool retry_dialogue;
  // The controller's thread field that runs the receive loop.
  std::thread HandController::*receive_thread;
  std::unique_ptr<Bus> (*create)();
};

// The row of a bus kind (every kind has one).
const BusRow& BusRowFor(BusKind kind);

// The bus classes, one per file.
std::unique_ptr<Bus> MakePcanBus();
std::unique_ptr<Bus> MakeRs485Bus();
std::unique_ptr<Bus> MakeCanalystBus();
std::unique_ptr<Bus> MakeEtherCatBus();
std::unique_ptr<Bus> MakeCanFdBus();
// A bus this build has no transport for: its open fails (the operator gets its retry dialogue).
std::unique_ptr<Bus> MakeUnavailableBus();

// Loads an adapter library by its plain name through the system loader into `module` and binds
// its function table (Table::Bind gives false when a required function is missing, and the
// library is unloaded again). Prints the failure lines, or the success line; true when bound.
template <class Table>
bool LoadAdapterLibrary(LoadedModule& module, const char* file, Table& table,
                        const char* load_failed, const char* bind_failed, const char* loaded);

// The lines after a failed device open: `first`, then the three possible causes.
void PrintDeviceOpenFailure(const char* first);

// Status-reply handling shared by the receive paths that pass every frame to the library and
// store status replies themselves (RS485, CANalyst-II): the frame goes to the library's
// dispatch, and a status or motion reply of motor 1..6 is stored and, unless quiet, printed.
void HandleReceivedFrame(HandController& controller, const CanMsg& msg);

template <class Table>
bool LoadAdapterLibrary(LoadedModule& module, const char* file, Table& table,
                        const char* load_failed, const char* bind_failed, const char* loaded) {
  module.Adopt(platform::LoadSystemModule(file));
  if (!module.Loaded()) {
    PrintLine(load_failed);
    return false;
  }
  if (!table.Bind(module)) {
    PrintLine(bind_failed);
    module.Reset();
    table = Table{};
    return false;
  }
  PrintLine(loaded);
  return true;
}

}  // namespace jx::console
