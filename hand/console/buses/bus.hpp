// The console's buses behind one interface. Each bus lives in a file of its own under buses/
// and is one row of the bus table; it owns its settings, its device and its receive thread, and
// answers what the menus may ask of a bus (a status cache, process data, a tunnel, multi-motor
// frames). The controller and the menus reach the chosen bus only through this interface, never
// through tests of the bus kind. A new bus is one more class and one more row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/hand_lib.hpp"
#include "app/output.hpp"
#include "platform/platform.hpp"

namespace jx::console {

class HandController;

enum class BusKind { kPcan, kRs485, kCanalyst, kEtherCat, kCanFd };

// The chosen bus. The controller creates it from its row when the bus is chosen (the bus and
// retry dialogues fill its settings) and destroys it with itself; every call gets the controller
// the bus belongs to.
class Bus {
 public:
  virtual ~Bus() = default;

  // Opens the bus with its settings as they stand now (the retry dialogue may have changed them
  // since the last attempt). False after a failure, with the reason printed.
  virtual bool Open(HandController& controller) = 0;
  // Hands one frame to the bus: 0 sent, 1 not sent. Runs under the controller's transmit lock.
  virtual std::uint8_t Send(HandController& controller, const CanMsg& msg) = 0;
  // Releases the device, printing the bus's closing lines when there was one to close. Runs
  // after the receive thread has been joined; may run when Open never succeeded, and again.
  virtual void Close(HandController& controller) = 0;

  // Starts the bus's receive thread; it runs until the controller's stop_requested is set.
  void StartReceiving(HandController& controller);
  // Joins the receive thread, if one runs (stop_requested set first).
  void StopReceiving();
  bool Receiving() const { return receive_thread_.joinable(); }

  // What the menus may ask. A bus answers what it can; the answers below are those of a bus
  // that carries the hand's frames and nothing more.

  // True when the receive thread keeps every status reply in g_motor_status, so a status
  // request and a short wait read a joint without a library call.
  virtual bool CachesStatusReplies() const { return false; }
  // True while the motors' positions and targets travel as process data instead of frames (no
  // reply ever reaches the library then): the two calls after it serve the menus' motion and
  // angle reads.
  virtual bool CarriesProcessData() const { return false; }
  // Motor 1..6's position count from the process-data feedback; nothing while it is not valid.
  virtual std::optional<std::uint16_t> FeedbackPosition(int /*motor*/) { return std::nullopt; }
  // Sets the six motors' process-data targets (a mixed move each) and says so; true when they
  // were taken.
  virtual bool SetMotorTargets(const std::uint16_t (&/*counts*/)[6], std::uint16_t /*speed*/,
                               std::uint16_t /*current*/) {
    return false;
  }
  // True while the hand's configuration is reached through a tunnel of the bus in place of the
  // library's exports; TunnelRequest then makes one request.
  virtual bool HasTunnel() const { return false; }
  // One tunnel request to `motor` with command `code` and its data bytes: the reply (at most 64
  // bytes), or nothing when the exchange failed.
  virtual std::optional<std::vector<std::uint8_t>> TunnelRequest(
      std::uint8_t /*motor*/, std::uint8_t /*code*/, const std::vector<std::uint8_t>& /*data*/,
      std::uint16_t /*wait_ms*/) {
    return std::nullopt;
  }
  // Sends the six targets in multi-motor frames where the bus carries them; false when it does
  // not (or they failed), and the caller sends one frame per motor.
  virtual bool SendAllTargets(const std::vector<int>& /*counts*/, int /*speed*/, int /*current*/,
                              bool /*speed_mode*/) {
    return false;
  }

 protected:
  // Body of the receive thread: runs until the controller's stop_requested is set.
  virtual void ReceiveLoop(HandController& controller) = 0;

 private:
  std::thread receive_thread_;
};

// A bus that opens with a settings record of its own. The bus dialogue fills it before the bus
// is opened; the retry dialogue may change it between two attempts.
template <class Settings>
class BusWithSettings : public Bus {
 public:
  Settings settings;
};

// The settings record of `bus`, which must be a bus of that record (the dialogues ask only the
// bus they were run for).
template <class Settings>
Settings& SettingsOf(Bus& bus) {
  return dynamic_cast<BusWithSettings<Settings>&>(bus).settings;
}
template <class Settings>
const Settings& SettingsOf(const Bus& bus) {
  return dynamic_cast<const BusWithSettings<Settings>&>(bus).settings;
}

struct BusRow {
  BusKind kind;
  // True: a failed open runs the bus's retry dialogue; false: it ends initialisation.
  bool retry_dialogue;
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

// The receive loop of a bus that receives no frames: it only waits for the stop.
void WaitForStop(HandController& controller);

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
