// The console's one controller object: it owns the chosen bus (which owns its settings, its
// device and its receive thread), the hand library, the tick and device-time threads, and the
// process-wide tables beside it. Everything two threads share is atomic: the print switch, the
// motor status cache, the controller pointer, and the millisecond tick (a plain u16 the hand
// library reads through its pointer, written here through std::atomic_ref).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/hand_lib.hpp"
#include "buses/bus.hpp"

namespace jx::console {

// Cached status of one motor. Each field is written whole by the receive side; a reader may see
// fields of one entry from two consecutive replies.
struct MotorStatus {
  std::atomic<std::uint64_t> raw{0};       // data bytes 0..7 of the last status reply (LE)
  std::atomic<std::uint16_t> position{0};  // bits 16..27
  std::atomic<std::int16_t> velocity{0};   // bits 28..39, above 2048 minus 4096
  std::atomic<std::int16_t> current{0};    // bits 40..51, above 2048 minus 4096
  std::atomic<std::uint16_t> force{0};     // bits 52..63 (packed replies only)
};
static_assert(sizeof(MotorStatus) == 16);

inline constexpr int kMotorCount = 6;
extern MotorStatus g_motor_status[kMotorCount];
extern std::atomic<bool> g_quiet;

class HandController;
extern std::atomic<HandController*> g_controller;

// Paces a receive thread. Right after a frame was sent, replies are due and the bus is polled
// every millisecond; once nothing has been sent for longer than the longest wait of any
// command, an idle console polls ten times less often (the adapter queues what arrives), and
// the next send wakes it at once.
class ReceivePacer {
 public:
  static constexpr std::int64_t kFastPollUs = 1000;
  static constexpr std::int64_t kIdlePollUs = 10000;
  static constexpr std::int64_t kFastWindowNs = 2500LL * 1000000;  // above the 2000 ms waits

  void FrameSent();
  // Waits after a pass that received nothing.
  void Pause();
  void Wake();  // ends a pause at once (closing)

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t fast_until_ns_ = 0;
  bool woken_ = false;
};

// Keeps the tick current while the hand library may be waiting on it, and lets the tick thread
// sleep otherwise. The library reads the tick only inside the waits of its commands, and every
// call of the console that may wait is made inside a Scope (menus/hand_call.hpp): from the moment
// a Scope has begun until it ends (and a short while after) the tick thread writes the tick every
// millisecond as it always did, so the library sees the same tick while a command waits, while
// an idle console wakes no thread for it.
class TickDemand {
 public:
  static constexpr std::int64_t kLingerNs = 200LL * 1000000;  // back-to-back calls stay warm

  class Scope {
   public:
    explicit Scope(TickDemand& demand) : demand_(demand) { demand_.Begin(); }
    ~Scope() { demand_.End(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TickDemand& demand_;
  };

  // Returns once the tick thread has written a fresh tick and keeps writing it (at once when it
  // already runs; without waiting when no tick thread has been started).
  void Begin();
  void End();

  // The tick thread's side: Start before the thread runs, Stop to end it. AwaitNeed blocks while
  // nobody needs the tick and gives false once stopped; Running publishes a fresh tick.
  void Start();
  void Stop();
  bool AwaitNeed();
  void Running();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int demand_ = 0;
  bool started_ = false;
  bool running_ = false;
  std::int64_t linger_until_ns_ = 0;
};

// The hand library counts its waits on this period (a tick of 0..999 ms); waits of a period or
// more are bounded by the library counting whole periods.
inline constexpr std::uint16_t kTickPeriod = 1000;
inline constexpr std::uint16_t kHookTableSize = 5;
inline constexpr std::uint16_t kListenTableSize = 13;

class HandController {
 public:
  HandController();
  ~HandController();
  HandController(const HandController&) = delete;
  HandController& operator=(const HandController&) = delete;

  // Loads the hand library, opens the chosen bus, binds the library's bus object and starts the
  // tick and receive threads. False (with the reason printed) when anything failed or the
  // operator gave up.
  bool Initialize();
  // Stops and joins every thread and closes the bus and the libraries; may run again.
  void Close();

  // Chooses the bus: a fresh bus of this kind with its default settings takes the place of the
  // one chosen before (the controller starts with PCAN). Only before Initialize.
  void SetBusKind(BusKind kind);
  BusKind Kind() const { return bus_kind_; }
  bool UsesPcan() const { return bus_kind_ == BusKind::kPcan; }
  // The chosen bus, for its settings and for what the menus ask of it.
  Bus& ChosenBus() { return *transport_; }
  const Bus& ChosenBus() const { return *transport_; }

  // Reads the tick the way the library's other threads see it.
  std::uint16_t Tick() const {
    return std::atomic_ref<std::uint16_t>(const_cast<std::uint16_t&>(tick_ms))
        .load(std::memory_order_relaxed);
  }

  JxCanServoBus bus{};
  std::atomic<bool> stop_requested{false};
  std::thread tick_thread;
  alignas(std::atomic_ref<std::uint16_t>::required_alignment) std::uint16_t tick_ms = 0;
  LoadedModule hand_lib;
  ReceivePacer receive_pacer;
  // The lock that keeps the frames of two sending threads from interleaving on the bus.
  std::mutex transmit_mu;
  TickDemand tick_demand;
  // The device-time worker (a library call on a second thread). Joined before the next library
  // call of the menus and in Close, so it never overlaps another call or the unloading.
  std::thread time_worker;

 private:
  bool OpenChosenBus();
  bool BindHandLibrary();
  void TickThread();
  void UpdateTick();

  // The library keeps pointers to these and writes every matching reply into them, so they
  // stay in place until the library has been unloaded.
  std::unique_ptr<std::array<CanMsg, 12>> listener_patterns_;
  BusKind bus_kind_ = BusKind::kPcan;
  // The chosen bus (never null), and whether frames may go to it: from its successful open in
  // Initialize until Close (guarded by transmit_mu).
  std::unique_ptr<Bus> transport_;
  bool transport_open_ = false;

  friend std::uint8_t SendCanMsg(const CanMsg& msg);
};

// The one send path of the library and the console: 0 handed to the open bus, 1 not.
std::uint8_t SendCanMsg(const CanMsg& msg);

// The callbacks handed to the hand library.
std::uint8_t TransmitTrampoline(CanMsg msg);
void ListenerTrampoline(CanMsg msg, void* item);

// Stores one status reply in g_motor_status (nothing for an identifier outside motors 1..6).
void StoreStatusReply(const CanMsg& msg);
// Stores one 8-byte status slot of a packed reply in motor `motor`'s entry, force included
// (nothing for a motor outside 1..6).
void StoreStatusSlot(std::uint32_t motor, const std::uint8_t* slot);
// Stores and, unless g_quiet, prints one status reply.
void OnMotorReply(const CanMsg& msg);

// A received frame as every receive path hands it on: the length limited to the bus's
// capacity and every data byte beyond the length zero, so no byte of an earlier frame or of
// uninitialised memory is ever read as part of this one.
CanMsg MakeReceivedFrame(std::uint32_t id, std::uint8_t len, const std::uint8_t* data,
                         std::uint8_t capacity);
// Hands a received frame to the library's dispatch (looked up by name for every frame).
void PassToLibrary(HandController& controller, const CanMsg& msg);
// True for a status (0xA0) or motion (0xAA) reply of motor 1..6.
bool IsMotorStatusReply(const CanMsg& msg);

}  // namespace jx::console
