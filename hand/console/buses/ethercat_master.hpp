// The console's EtherCAT master: start-up of the segment (adapter choice, slave configuration,
// process-data mapping, state requests), the cyclic thread that carries the six motors'
// commands and feedback as process data, and the SDO tunnel through which hand requests reach
// slave 1's object 0x9000. It runs on the master layer the console loads by name
// (buses/ethercat_layer.hpp); messages go to standard output with the prefix "[EtherCAT] ",
// error lines to the error stream.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/hand_lib.hpp"
#include "buses/ethercat.hpp"
#include "buses/ethercat_layer.hpp"

namespace jx::console {

inline constexpr std::uint16_t kEcStateInit = 1;
inline constexpr std::uint16_t kEcStateSafeOp = 4;
inline constexpr std::uint16_t kEcStateOperational = 8;

// "NONE", "INIT", "PRE_OP", "BOOT", "SAFE_OP", "OPERATIONAL"; any other code "ERROR".
const char* EtherCatStateName(std::uint16_t state);

struct MotorCommand {
  std::uint16_t pos = 0;
  std::uint16_t speed = 0;
  std::uint16_t current = 1000;
  std::uint8_t cmd = 0xAA;
  std::uint8_t reserved = 0;
};
static_assert(sizeof(MotorCommand) == 8);

struct MotorFeedback {
  std::uint16_t pos = 0;
  std::int16_t speed = 0;  // 12-bit signed
  std::int16_t current = 0;
  std::uint8_t valid = 0;  // 1 once the cyclic thread has filled the record
  std::uint8_t reserved = 0;
};
static_assert(sizeof(MotorFeedback) == 8);

// One motor's output area of `stride` bytes (the motor PDO size) from its command.
void PackMotorCommand(std::uint8_t* area, std::uint16_t stride, const MotorCommand& command);
// One motor's feedback from its input area; false (record untouched) when the stride carries
// none.
bool UnpackMotorFeedback(const std::uint8_t* area, std::uint16_t stride, MotorFeedback& feedback);
// The command a frame to a motor makes: a mixed move (0xAA, 7 bytes or more: position, speed,
// current) or a speed move (0xA1, 5 bytes or more: position, speed; the current kept). Every
// other frame (status requests, clock, log and parameter requests) commands no motion.
std::optional<MotorCommand> MotorCommandOfFrame(const CanMsg& msg, const MotorCommand& current);

// One adapter of the packet-capture list.
struct AdapterEntry {
  std::string name;
  std::string description;
  bool loopback = false;  // flagged as loop-back by the capture library
};
// The adapter the automatic choice takes: the first that is no loop-back adapter (by name on
// every system, by flag on Linux) and not the capture library's "any" pseudo-device.
std::optional<std::size_t> ChooseAdapter(const std::vector<AdapterEntry>& adapters);

// How long the state requests wait. The defaults are the master's own; tests shorten them.
struct EtherCatTimings {
  int safe_op_check_us = 6000000;  // the wait for SAFE_OP during configuration
  int state_check_us = 2000000;    // one state check of a request other than OP
  int state_check_attempts = 100;  // and how many of them
  int state_retry_pause_ms = 50;   // between two of them
  int op_passes = 201;             // passes of five exchanges awaiting OP
  int stabilize_ms = 200;          // after the cyclic thread started
};

class EtherCatMaster {
 public:
  explicit EtherCatMaster(EtherCatTimings timings = {});
  ~EtherCatMaster();
  EtherCatMaster(const EtherCatMaster&) = delete;
  EtherCatMaster& operator=(const EtherCatMaster&) = delete;

  bool Initialize(const EtherCatConfig& settings);
  bool ConfigureSlaves();
  bool ConfigurePdoMapping();
  bool RequestState(std::uint16_t state);
  void SetError(const std::string& text);
  // Stops the cyclic thread and joins it whenever it can be joined.
  void StopCyclicThread();
  void Cleanup();

  bool SetMotorCommands(const std::vector<MotorCommand>& list);
  bool GetMotorFeedback(int motor_id, MotorFeedback& out);
  bool WriteCanMessage(const CanMsg& msg);

  bool SDOCanFDSend(std::uint16_t motor_id, const std::uint8_t* data, std::uint16_t len);
  bool SDOCanFDReceive(std::uint16_t* motor_id, std::uint8_t* buffer, std::uint16_t* len,
                       std::uint16_t capacity);
  bool SDOCanFDCommand(std::uint8_t motor_id, std::uint8_t cmd, const std::uint8_t* data,
                       std::uint16_t data_len, std::uint8_t* response, std::uint16_t* response_len,
                       std::uint16_t capacity, std::uint16_t wait_ms);

  // The motor's current command (a copy, under the lock).
  MotorCommand CommandOf(int motor_id);
  EtherCatLayer& Layer() { return layer_; }

  EtherCatConfig config;
  std::atomic<bool> initialized{false};
  std::atomic<bool> running{false};
  int slave_count = 0;
  std::string last_error;
  std::unique_ptr<std::array<std::uint8_t, JX_EC_IOMAP_SIZE>> IOmap;
  std::uint8_t* outputs = nullptr;
  std::uint8_t* inputs = nullptr;
  std::uint32_t output_bytes = 0;
  std::uint32_t input_bytes = 0;
  std::atomic<std::uint16_t> motor_pdo_size{0};
  std::uint16_t tx_index = 0;
  std::atomic<bool> state_recovery{false};

 private:
  void CyclicThread();
  // One exchange of the main thread (start-up, state requests, the tunnel), under the lock: the
  // process image it sends and fills is the one the cyclic thread packs and unpacks.
  int Exchange(bool send, int timeout_us);
  void DrainErrors();
  void PrintSlaveDescription(int slave);
  void PrintFmmus(const JxEcSlave& s, const char* indent);
  std::string Offset(const std::uint8_t* area) const;
  // Sleeps until `until` or until the cyclic thread is to stop; false when it is to stop.
  bool WaitCycle(std::chrono::steady_clock::time_point until);

  EtherCatTimings timings_;
  EtherCatLayer layer_;
  std::mutex lock;  // guards commands and feedback (and the image they are packed into)
  MotorCommand commands[6];
  MotorFeedback feedback[6];
  std::mutex wake_mu_;
  std::condition_variable wake_;
  std::thread cyclic_thread;
};

}  // namespace jx::console
