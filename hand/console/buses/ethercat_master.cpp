/*
 * Brings up an EtherCAT segment, keeps its process data moving and offers a request and response
 * tunnel over SDO objects of slave 1. Initialize picks an adapter, configures the slaves, finds
 * slave 1's areas in the process image, starts the cyclic thread and only then asks for OP.
 * Callers do not touch the image: they change the command table or read the feedback table under
 * lock, and the thread copies between tables and image once per cycle. Teardown runs in reverse,
 * with the thread stopped and the layer closed before the image is freed.
 */
#include "buses/ethercat_master.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/output.hpp"
#include "platform/capture.hpp"

namespace jx::console {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPrefix = "[EtherCAT] ";
constexpr std::uint16_t kSyncObject = 0x1C32;
constexpr std::uint16_t kTunnelObject = 0x9000;
constexpr int kConfigSdoTimeoutUs = 700000;
constexpr int kTunnelSdoTimeoutUs = 50000;
// In microseconds like the two above it, so 2 ms. A lost frame costs two periods of the default
// 1000 us cycle.
constexpr int kExchangeTimeoutUs = 2000;
// Counted in cycles, not time: at the default 1000 us cycle it spaces the recovery requests about
// a second apart.
constexpr int kRecoveryEvery = 1000;
constexpr int kTunnelAttempts = 3;
// Upper limit for one tunnel message in either direction. For a command it includes the command
// byte, which leaves 63 bytes for the data.
constexpr std::uint16_t kTunnelMax = 64;

void Say(const std::string& text) {
  PrintLine(kPrefix + text);
}
void SayError(const std::string& text) {
  PrintError(kPrefix + text);
}

std::string Hex(std::uint32_t v) {
  return HexNoLead(v);
}

std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12, and Get16 reads it
// back the same way.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Maps the upper part of a 12-bit value to negative numbers by subtracting 4096: 4095 becomes -1
// and 3996 becomes -100, while 100 stays 100.
std::int16_t Signed12(unsigned v) {
  return static_cast<std::int16_t>(v > 2048 ? static_cast<int>(v) - 4096 : static_cast<int>(v));
}

// The first `n` bytes as "%02X " in lines of 16, each line prefixed.
void Dump(const char* title, const std::uint8_t* area, std::uint32_t size) {
  Say(title);
  // The cap of 32 matches the copies ConfigurePdoMapping passes in: they hold at most 32 bytes
  // although size is that of the whole area.
  const std::uint32_t n = std::min<std::uint32_t>(32, size);
  std::string line;
  for (std::uint32_t i = 0; i < n; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", area[i]);
    line += byte;
    // A line is flushed when it has 16 bytes or the data ends, so 20 bytes give one line of 16 and
    // one of 4.
    if (i % 16 == 15 || i + 1 == n) {
      Say("  " + line);
      line.clear();
    }
  }
}

// Every adapter the capture library lists; false (with its error text) when it cannot list.
bool ListAdapters(std::vector<AdapterEntry>& out, std::string& error) {
  char text[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* devices = nullptr;
  const platform::CaptureCalls capture = platform::SystemCaptureCalls();
  // The capture library is looked up at run time, so its absence becomes an ordinary error text
  // here.
  if (capture.find_all == nullptr) {
    error = "the packet capture library could not be loaded";
    return false;
  }
  if (capture.find_all(&devices, text) == -1) {
    error = text;
    return false;
  }
  // The strings are copied because the list that owns them is freed below. Either pointer may be
  // null, which becomes an empty string. A successful call that finds nothing leaves an empty
  // vector and still returns true.
  for (pcap_if_t* d = devices; d != nullptr; d = d->next) {
    AdapterEntry e;
    e.name = d->name != nullptr ? d->name : "";
    e.description = d->description != nullptr ? d->description : "";
    e.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
    out.push_back(std::move(e));
  }
  if (devices != nullptr) capture.free_all(devices);
  return true;
}

}  // namespace

const char* EtherCatStateName(std::uint16_t state) {
  switch (state) {
    case 0:
      return "NONE";
    case 1:
      return "INIT";
    case 2:
      return "PRE_OP";
    case 3:
      return "BOOT";
    case 4:
      return "SAFE_OP";
    case 8:
      return "OPERATIONAL";
    // A state with the error flag added also ends here: 0x14, SAFE_OP plus 0x10, is reported as
    // ERROR.
    default:
      return "ERROR";
  }
}

// The bytes available per motor choose the layout. From 9 bytes on there are two fixed lead bytes
// before the command, from 7 on the command comes first, and from 2 on only the position fits. A
// smaller stride writes nothing, and bytes beyond the chosen layout keep their old content.
void PackMotorCommand(std::uint8_t* area, std::uint16_t stride, const MotorCommand& c) {
  if (stride >= 9) {
    area[0] = 0x07;
    area[1] = 0x00;
    area[2] = c.cmd;
    Put16(area + 3, c.pos);
    Put16(area + 5, c.speed);
    Put16(area + 7, c.current);
  } else if (stride >= 7) {
    area[0] = c.cmd;
    Put16(area + 1, c.pos);
    Put16(area + 3, c.speed);
    Put16(area + 5, c.current);
  } else if (stride >= 2) {
    Put16(area, c.pos);
  }
}

bool UnpackMotorFeedback(const std::uint8_t* area, std::uint16_t stride, MotorFeedback& f) {
  if (stride >= 8) {
    // Position and speed share byte 3: its low half tops the position, its high half starts the
    // speed. With bytes 2 to 6 as 34 F2 FF 10 01, the position is 0x234 = 564, the speed is 15 +
    // 16 * 255 = 4095, read as -1, and the current is 0x110 = 272.
    f.pos = static_cast<std::uint16_t>(area[2] + 256 * (area[3] & 0x0F));
    f.speed = Signed12((area[3] >> 4) + 16u * area[4]);
    f.current = Signed12(area[5] + 256u * (area[6] & 0x0F));
    f.valid = 1;
    return true;
  }
  // The short form carries a position only; speed and current in f keep what they held before.
  if (stride >= 2) {
    f.pos = Get16(area);
    f.valid = 1;
    return true;
  }
  return false;
}

// Turns a CAN frame into a motor command by its first byte. 0xAA needs 7 bytes and sets position,
// speed and current. 0xA1 needs 5 and leaves the current as it was, which is why the present
// command is passed in: A1 E8 03 64 00 gives position 1000 and speed 100. Another first byte or a
// shorter frame gives no command.
std::optional<MotorCommand> MotorCommandOfFrame(const CanMsg& msg, const MotorCommand& current) {
  MotorCommand c = current;
  if (msg.len >= 7 && msg.data[0] == 0xAA) {
    c.pos = Get16(msg.data + 1);
    c.speed = Get16(msg.data + 3);
    c.current = Get16(msg.data + 5);
    c.cmd = 0xAA;
    return c;
  }
  if (msg.len >= 5 && msg.data[0] == 0xA1) {
    c.pos = Get16(msg.data + 1);
    c.speed = Get16(msg.data + 3);
    c.cmd = 0xA1;
    return c;
  }
  return std::nullopt;
}

// Takes the first usable entry in the capture library's order. With a loopback device, "any" and
// eth0 listed in that order on Linux, the result is index 2.
std::optional<std::size_t> ChooseAdapter(const std::vector<AdapterEntry>& adapters) {
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const AdapterEntry& a = adapters[i];
    if (a.name.find("Loopback") != std::string::npos) continue;
#ifndef _WIN32
    // "any" is libpcap's pseudo-device for all interfaces together, not an adapter a master could
    // send on.
    if (a.loopback || a.name == "any") continue;
#endif
    return i;
  }
  return std::nullopt;
}

EtherCatMaster::EtherCatMaster(EtherCatTimings timings) : timings_(timings) {}

EtherCatMaster::~EtherCatMaster() {
  // The thread is stopped once more after this, whatever Cleanup did, because destroying a
  // std::thread that is still joinable ends the program.
  if (initialized.load()) Cleanup();
  StopCyclicThread();
}

void EtherCatMaster::SetError(const std::string& text) {
  last_error = text;
  SayError("Error: " + text);
}

void EtherCatMaster::StopCyclicThread() {
  {
    // The flag changes under wake_mu_ so that the store cannot fall between WaitCycle's test of it
    // and its going to sleep. Otherwise the notification could be missed and the join would last
    // until the cycle's deadline.
    std::lock_guard wake(wake_mu_);
    running.store(false);
  }
  wake_.notify_all();
  if (cyclic_thread.joinable()) cyclic_thread.join();
}

// One exchange made outside the cyclic thread. The lock is held throughout, so commands and
// feedback wait for up to timeout_us. With send false it only takes in a frame that is still out.
int EtherCatMaster::Exchange(bool send, int timeout_us) {
  std::lock_guard guard(lock);
  if (send) layer_.SendProcessData();
  return layer_.ReceiveProcessData(timeout_us);
}

// Empties the error list so that texts from one step are not reported under the next. An unbound
// layer reports no error, so the loop ends at once.
void EtherCatMaster::DrainErrors() {
  while (layer_.IsError()) SayError("Error: " + layer_.PopError());
}

// The area must lie in the present image and IOmap must be set; the subtraction means nothing
// otherwise.
std::string EtherCatMaster::Offset(const std::uint8_t* area) const {
  return std::to_string(area - IOmap->data());
}

bool EtherCatMaster::Initialize(const EtherCatConfig& settings) {
  if (initialized.load()) {
    SetError("EtherCAT already initialized");
    return false;
  }
  config = settings;
  last_error.clear();
  Say("Initializing SOEM master...");
  Say("Network interface: " + config.interface);
  Say("Cycle time: " + std::to_string(config.cycle_us) + " us");
  IOmap = std::make_unique<std::array<std::uint8_t, JX_EC_IOMAP_SIZE>>();
  IOmap->fill(0);
  bool layer_opened = false;
  // Common way out for every failure after the image is allocated. The thread goes first, because
  // it exchanges process data and writes into the image. layer_opened is captured by reference, so
  // Close runs only once Init has succeeded.
  const auto fail = [&] {
    StopCyclicThread();
    // The layer lets go of the image before it is released.
    if (layer_opened) layer_.Close();
    {
      std::lock_guard guard(lock);
      outputs = inputs = nullptr;
      IOmap.reset();
    }
    return false;
  };

  if (config.interface.empty()) {
    Say("No interface specified, searching for available adapters...");
    std::vector<AdapterEntry> adapters;
    std::string error;
    if (!ListAdapters(adapters, error)) {
      SetError("Failed to find network adapters: " + error);
      return fail();
    }
    const std::optional<std::size_t> chosen = ChooseAdapter(adapters);
    if (!chosen) {
      SetError("No suitable network adapter found");
      return fail();
    }
    Say("Auto-selected adapter: " + adapters[*chosen].name);
    if (!adapters[*chosen].description.empty()) {
      Say("Description: " + adapters[*chosen].description);
    }
    // The chosen name replaces the empty one in config, not in the caller's settings.
    config.interface = adapters[*chosen].name;
  }

  Say("Calling ec_init with interface: " + config.interface);
  if (layer_.Init(config.interface) <= 0) {
    SetError("Failed to initialize EtherCAT interface: " + config.interface);
    return fail();
  }
  layer_opened = true;
  Say("ec_init succeeded");

  if (!ConfigureSlaves()) {
    PrintError("[EtherCAT] Failed to configure slaves");
    return fail();
  }
  Say("Sending initial process data...");
  Say("Initial WKC=" + std::to_string(Exchange(true, kExchangeTimeoutUs)));
  // This must come before the thread starts: it sets the area pointers and the motor stride,
  // without which the thread has nothing to pack or unpack.
  ConfigurePdoMapping();

  // With a cycle of 0 or less no thread is started, and process data moves only through explicit
  // Exchange calls.
  if (config.cycle_us > 0) {
    Say("Starting cyclic thread BEFORE requesting OP state...");
    if (!running.load()) {
      running.store(true);
      cyclic_thread = std::thread([this] { CyclicThread(); });
    }
    Say("Waiting for cyclic thread to stabilize...");
    // The thread gets time to run some cycles first, since slaves expect steady process data when
    // they are asked to go to OP.
    SleepMs(timings_.stabilize_ms);
    layer_.ReadState();
    Say("Current slave state before requesting OP: 0x" + Hex(layer_.Slave(1).state));
    Say("Cyclic thread started, now requesting OP state...");
  }

  Say("Requesting OP state...");
  // Not reaching OP is no failure by itself. If SAFE_OP is reached instead, initialization still
  // succeeds, and with state_recovery set below a running cyclic thread goes on asking for OP.
  if (!RequestState(kEcStateOperational)) {
    PrintError("[EtherCAT] Failed to set OP state");
    Say("Falling back to SAFE_OP state...");
    if (!RequestState(kEcStateSafeOp)) {
      PrintError("[EtherCAT] Failed to set SAFE_OP state");
      return fail();
    }
  }
  initialized.store(true);
  state_recovery.store(true);
  Say("Initialization completed successfully");
  Say("Found " + std::to_string(slave_count) + " slave(s)");
  return true;
}

bool EtherCatMaster::ConfigureSlaves() {
  Say("Configuring slaves...");
  Say("Calling ec_config...");
  const int wkc = layer_.Config(IOmap->data());
  Say("ec_config returned wkc=" + std::to_string(wkc));
  // Zero is also what an unbound layer returns, so it ends up on the same error path.
  if (wkc <= 0) {
    SetError("No slaves found or configuration failed");
    return false;
  }
  DrainErrors();
  slave_count = layer_.SlaveCount();
  Say("Slave count: " + std::to_string(slave_count));
  if (slave_count == 0) {
    SetError("No EtherCAT slaves found");
    return false;
  }
  std::uint16_t out_wkc = 0;
  std::uint16_t in_wkc = 0;
  layer_.GroupWkc(out_wkc, in_wkc);
  // An output slave counts twice in the working counter and an input slave once: one slave with
  // both gives 2 * 1 + 1 = 3.
  Say("Expected WKC: " + std::to_string(2 * out_wkc + in_wkc));
  Say("Configuring distributed clocks...");
  layer_.ConfigDc();
  DrainErrors();

  Say("Configuring slave specific settings in PRE_OP state...");
  for (int i = 1; i <= slave_count; ++i) {
    const auto slave = static_cast<std::uint16_t>(i);
    const std::string tag = "Slave " + std::to_string(i);
    Say(tag + " name: " + layer_.Slave(slave).name);
    std::uint8_t enable = 255;
    int size = 1;
    // A slave that does not answer this read is skipped without an error. A refused write below is
    // only logged, so neither stops the configuration.
    if (layer_.SdoRead(slave, kSyncObject, 1, size, &enable, kConfigSdoTimeoutUs) > 0) {
      Say(tag + " SM Watchdog enable: 0x" + Hex(enable));
      if (enable != 0) {
        const std::uint8_t zero = 0;
        if (layer_.SdoWrite(slave, kSyncObject, 1, 1, &zero, kConfigSdoTimeoutUs) > 0) {
          Say(tag + " SM Watchdog disabled");
        } else {
          Say(tag + " SM Watchdog disable failed (may not be supported in this state)");
        }
      }
    }
    DrainErrors();
  }

  Say("Waiting for SAFE_OP state...");
  layer_.StateCheck(0, kEcStateSafeOp, timings_.safe_op_check_us);
  DrainErrors();

  Say("Checking and fixing Sync Manager configuration...");
  // Entry 0 stands for all slaves and the table has JX_EC_MAXSLAVE entries, so the last index
  // visited is 199.
  for (int i = 1; i <= std::min(slave_count, JX_EC_MAXSLAVE - 1); ++i) {
    const auto slave = static_cast<std::uint16_t>(i);
    const JxEcSlave s = layer_.Slave(slave);
    const std::string tag = "Slave " + std::to_string(i);
    for (std::uint8_t sm = 2; sm <= 3; ++sm) {
      // A start address of zero marks a sync manager the slave does not use.
      if (s.sm[sm].start_address == 0) continue;
      Say(tag + " SM" + std::to_string(sm) + " flags: 0x" + Hex(s.sm[sm].flags));
      const std::uint8_t zero = 0;
      if (layer_.SdoWrite(slave, kSyncObject, sm, 1, &zero, kConfigSdoTimeoutUs) > 0) {
        Say(tag + " SM" + std::to_string(sm) + " Watchdog disabled via SDO");
      }
      DrainErrors();
    }
  }

  // Entry 0 holds the lowest state of all slaves, so one comparison covers them. A mismatch only
  // produces a report naming the slaves concerned; the method still goes on and returns true.
  if (layer_.Slave(0).state != kEcStateSafeOp) {
    Say("Not all slaves reached safe operational state.");
    layer_.ReadState();
    for (int i = 1; i <= slave_count; ++i) {
      const JxEcSlave s = layer_.Slave(static_cast<std::uint16_t>(i));
      if (s.state == kEcStateSafeOp) continue;
      Say("Slave " + std::to_string(i) + " State=" + Hex(s.state) +
          " StatusCode=" + Hex(s.al_status_code) + ": " + layer_.AlStatusText(s.al_status_code));
    }
  }

  // Refreshed here so that the descriptions below show present states and not those of the earlier
  // check.
  layer_.ReadState();
  for (int i = 1; i <= slave_count; ++i) PrintSlaveDescription(i);

  Say("IMPORTANT: Checking slave states...");
  const JxEcSlave all = layer_.Slave(0);
  Say("slave[0].state = 0x" + Hex(all.state));
  Say("slave[1].state = 0x" + Hex(layer_.Slave(1).state));
  Say("slave[0].outputs = " + Pointer(all.outputs));
  Say("slave[0].inputs = " + Pointer(all.inputs));
  Say("Slave configuration completed");
  return true;
}

void EtherCatMaster::PrintFmmus(const JxEcSlave& s, const char* indent) {
  for (int k = 0; k < 4; ++k) {
    const JxEcFmmu& f = s.fmmu[k];
    // An empty logical range means the entry is unused.
    if (f.logical_length == 0) continue;
    PrintLine(std::string(indent) + "FMMU" + std::to_string(k) + ": LogStart=0x" +
              Hex(f.logical_start) + ", LogLength=" + std::to_string(f.logical_length) +
              ", FMMUtype=" + std::to_string(f.type) + ", FMMUactive=" + std::to_string(f.active));
  }
}

void EtherCatMaster::PrintSlaveDescription(int i) {
  const JxEcSlave s = layer_.Slave(static_cast<std::uint16_t>(i));
  Say("Slave " + std::to_string(i) + ":");
  PrintLine(s.name[0] != '\0' ? std::string("  Name: ") + s.name : "  Name: <unknown>");
  PrintLine("  Man: 0x" + Hex(s.vendor_id) + ", ID: 0x" + Hex(s.product_code) + ", Rev: 0x" +
            Hex(s.revision));
  PrintLine(
      "  Obits=" + std::to_string(s.output_bits) + ", Obytes=" + std::to_string(s.output_bytes) +
      ", Ibits=" + std::to_string(s.input_bits) + ", Ibytes=" + std::to_string(s.input_bytes));
  PrintLine("  state=0x" + Hex(s.state));
  for (int j = 0; j < 8; ++j) {
    const JxEcSyncManager& sm = s.sm[j];
    if (sm.start_address == 0) continue;
    PrintLine("  SM" + std::to_string(j) + ": A=0x" + Hex(sm.start_address) +
              ", L=" + std::to_string(sm.length) + ", F=0x" + Hex(sm.flags) +
              ", FMMUtype=" + std::to_string(s.sm_type[j]));
  }
  PrintFmmus(s, "  ");
}

// Finds the process-data areas of slave 1 and derives the motor stride from them. The other slaves
// are only reported, so motor commands and feedback go through slave 1 alone. The result is true
// in every case: a missing area leaves a null pointer, which the cyclic thread tests before use.
bool EtherCatMaster::ConfigurePdoMapping() {
  Say("Configuring PDO mapping (0x6000/0x7000)...");
  for (int i = 1; i <= slave_count; ++i) {
    const JxEcSlave s = layer_.Slave(static_cast<std::uint16_t>(i));
    Say("Slave " + std::to_string(i) + ":");
    PrintLine("  state=0x" + Hex(s.state) + ", Obits=" + std::to_string(s.output_bits) +
              ", Obytes=" + std::to_string(s.output_bytes) + ", Ibits=" +
              std::to_string(s.input_bits) + ", Ibytes=" + std::to_string(s.input_bytes));
    if (i == 1) {
      // The areas must lie inside the image the layer was given.
      const std::uint8_t* begin = IOmap->data();
      const std::uint8_t* end = begin + IOmap->size();
      const auto inside = [&](const std::uint8_t* p, std::uint32_t n) {
        // The length is compared with the room left instead of adding it to p, so a large n cannot
        // overflow the pointer. In the 4096-byte image an area at offset 4000 may have 96 bytes
        // but not 97.
        return p != nullptr && p >= begin && n <= static_cast<std::uint32_t>(end - p);
      };
      std::lock_guard guard(lock);
      outputs = inside(s.outputs, s.output_bytes) ? s.outputs : nullptr;
      inputs = inside(s.inputs, s.input_bytes) ? s.inputs : nullptr;
      // A rejected area also gets length 0, so pointer and length agree for the bounds check in
      // the cyclic thread.
      output_bytes = outputs != nullptr ? s.output_bytes : 0;
      input_bytes = inputs != nullptr ? s.input_bytes : 0;
      if (output_bytes != 0) {
        // The output area is split evenly among six motors: 54 bytes give a stride of 9, 42 give 7
        // and 12 give 2, which are the three layouts of PackMotorCommand. A remainder is dropped,
        // so 58 bytes also give 9.
        motor_pdo_size.store(static_cast<std::uint16_t>(output_bytes / 6));
        Say("Motor PDO size: " + std::to_string(motor_pdo_size.load()) + " bytes/motor");
      }
    }
    if (i == 1) {
      if (outputs != nullptr) {
        Say("Slave outputs pointer: " + Pointer(outputs) +
            ", offset from IOmap: " + Offset(outputs));
      } else {
        Say("WARNING: Slave outputs pointer is NULL!");
      }
      if (inputs != nullptr) {
        Say("Slave inputs pointer: " + Pointer(inputs) + ", offset from IOmap: " + Offset(inputs));
      } else {
        Say("WARNING: Slave inputs pointer is NULL!");
      }
      // Copied under the lock, printed after it.
      std::vector<std::uint8_t> out_copy;
      std::vector<std::uint8_t> in_copy;
      {
        std::lock_guard guard(lock);
        if (outputs != nullptr) out_copy.assign(outputs, outputs + std::min(output_bytes, 32u));
        if (inputs != nullptr) in_copy.assign(inputs, inputs + std::min(input_bytes, 32u));
      }
      if (!out_copy.empty()) {
        Dump("Output PDO dump (first 32 bytes):", out_copy.data(), output_bytes);
      }
      if (!in_copy.empty()) Dump("Input PDO dump (first 32 bytes):", in_copy.data(), input_bytes);
    }
    if (s.output_bytes > 0 || s.input_bytes > 0) {
      Say("Slave " + std::to_string(i) + " has PDO mapping!");
    } else {
      Say("WARNING: Slave " + std::to_string(i) + " has no PDO mapping!");
    }
  }
  Say("PDO mapping completed");
  Say("Motor PDO size: " + std::to_string(motor_pdo_size.load()) + " bytes/motor");
  const JxEcSlave first = layer_.Slave(1);
  Say("Slave Obytes: " + std::to_string(first.output_bytes) +
      ", Ibytes: " + std::to_string(first.input_bytes));
  return true;
}

// Asks all slaves for a state and waits for it. States other than OP are requested once and then
// polled. OP needs process data flowing meanwhile, so that branch makes its own exchanges and
// works with or without the cyclic thread. With no slaves there is nothing to wait for, and the
// result is true.
bool EtherCatMaster::RequestState(std::uint16_t state) {
  Say(std::string("Requesting state: ") + EtherCatStateName(state));
  if (slave_count < 1) return true;
  if (state != kEcStateOperational) {
    layer_.WriteState(0, state);
    for (int i = 0; i < timings_.state_check_attempts; ++i) {
      layer_.StateCheck(0, state, timings_.state_check_us);
      // The lowest state of all slaves must equal the request, so a single slave lagging behind
      // keeps the loop going.
      if (layer_.Slave(0).state == state) {
        Say(std::string("State confirmed: ") + EtherCatStateName(state));
        return true;
      }
      SleepMs(timings_.state_retry_pause_ms);
    }
    Say(std::string("WARNING: State not reached. Requested: ") + EtherCatStateName(state) +
        ", Current state=0x" + Hex(layer_.Slave(0).state));
    return false;
  }

  std::uint16_t out_wkc = 0;
  std::uint16_t in_wkc = 0;
  layer_.GroupWkc(out_wkc, in_wkc);
  const int expected = 2 * out_wkc + in_wkc;
  Say("Expected WKC: " + std::to_string(expected));
  Say("Requesting OP state for all slaves...");
  // Valid outputs go out once before the request, so the slaves have data when they check the
  // change to OP.
  Say("Initial process data WKC=" + std::to_string(Exchange(true, kExchangeTimeoutUs)));
  layer_.WriteState(0, kEcStateOperational);

  bool all_op = false;
  for (int pass = 0; pass < timings_.op_passes && !all_op; ++pass) {
    int wkc = 0;
    // Five exchanges per pass keep the slaves supplied between two state reads. Only the last
    // working counter is kept for the report.
    for (int k = 0; k < 5; ++k) {
      wkc = Exchange(true, kExchangeTimeoutUs);
      SleepMs(1);
    }
    layer_.ReadState();
    all_op = true;
    for (int i = 1; i <= slave_count; ++i) {
      // Each slave is read by itself instead of relying on the summary in entry 0.
      if (layer_.Slave(static_cast<std::uint16_t>(i)).state != kEcStateOperational) {
        all_op = false;
      }
    }
    // Reports on passes 0, 20, 40 and so on, to keep the wait from flooding the output.
    if (pass % 20 == 0) {
      Say("Waiting for OP state... slave[0].state=0x" + Hex(layer_.Slave(0).state) +
          ", actual slaves OP=" + (all_op ? "yes" : "no"));
      for (int i = 1; i <= slave_count; ++i) {
        const JxEcSlave s = layer_.Slave(static_cast<std::uint16_t>(i));
        Say("  Slave " + std::to_string(i) + " state=0x" + Hex(s.state) + ", ALstatuscode=0x" +
            Hex(s.al_status_code));
        if (s.al_status_code != 0) Say("    Error: " + layer_.AlStatusText(s.al_status_code));
      }
      Say("  WKC: expected=" + std::to_string(expected) + ", actual=" + std::to_string(wkc));
    }
  }

  if (!all_op) {
    Say("ERROR: Not all slaves reached operational state!");
    layer_.ReadState();
    for (int i = 1; i <= slave_count; ++i) {
      const JxEcSlave s = layer_.Slave(static_cast<std::uint16_t>(i));
      if (s.state == kEcStateOperational) continue;
      Say("Slave " + std::to_string(i) + " State=0x" + Hex(s.state) + ", StatusCode=0x" +
          Hex(s.al_status_code));
    }
    return false;
  }
  Say("Operational state reached for all slaves!");
  for (int i = 1; i <= slave_count; ++i) {
    const JxEcSlave s = layer_.Slave(static_cast<std::uint16_t>(i));
    Say("Slave " + std::to_string(i) + ":");
    PrintLine("  state=0x" + Hex(s.state) + ", ALstatuscode=0x" + Hex(s.al_status_code));
    PrintLine("  outputs ptr=" + Pointer(s.outputs) + ", inputs ptr=" + Pointer(s.inputs));
    PrintLine("  FMMU:");
    PrintFmmus(s, "    ");
    if (s.outputs != nullptr) PrintLine("  outputs offset=" + Offset(s.outputs));
    if (s.inputs != nullptr) PrintLine("  inputs offset=" + Offset(s.inputs));
  }
  // From here on the cyclic thread treats a state other than OP as a loss and asks for OP again.
  state_recovery.store(true);
  return true;
}

void EtherCatMaster::Cleanup() {
  if (!initialized.load()) return;
  Say("Cleaning up...");
  // The thread has to stop before INIT is requested: with recovery on, it would see the slaves
  // leave OP and ask for it again.
  StopCyclicThread();
  // The result is ignored on purpose of the order below: a slave that does not reach INIT must not
  // keep the adapter open or the image allocated.
  RequestState(kEcStateInit);
  layer_.Close();
  {
    std::lock_guard guard(lock);
    outputs = inputs = nullptr;
    // Freed only after Close, because the layer works on this memory until then. The pointers into
    // it are cleared under the same lock, so no reader of them sees one without the other.
    IOmap.reset();
  }
  initialized.store(false);
  running.store(false);
  slave_count = 0;
  Say("Cleanup completed");
}

// --- Process data ------------------------------------------------------------------------------

bool EtherCatMaster::WaitCycle(Clock::time_point until) {
  std::unique_lock wake(wake_mu_);
  // Waits for an absolute time, so the work done in a cycle shortens the wait. Stopping ends it
  // early, and a deadline already past returns at once.
  wake_.wait_until(wake, until, [this] { return !running.load(); });
  return running.load();
}

void EtherCatMaster::CyclicThread() {
  Say("Cyclic thread started");
  auto next = Clock::now();
  const auto period = std::chrono::microseconds(config.cycle_us);
  long failures = 0;
  if (!running.load()) {
    Say("Cyclic thread stopped");
    return;
  }
  for (;;) {
    // The deadline advances from the last deadline, not from the present time, so small delays do
    // not add up. After an overrun the next cycles follow without a pause until they have caught
    // up.
    next += period;
    const std::uint16_t slave_state = layer_.Slave(1).state;
    if (state_recovery.load()) {
      if (slave_state != kEcStateOperational) {
        ++failures;
        // The request goes out on failing cycles 1, 1001, 2001 and so on, not on each one, which
        // gives the slaves time to act on it.
        if (failures % kRecoveryEvery == 1) {
          Say("WARNING: Slave state is 0x" + Hex(slave_state) + ", trying to recover...");
          layer_.WriteState(0, kEcStateOperational);
        }
      }
    } else if (slave_state == kEcStateOperational) {
      state_recovery.store(true);
      Say("Slave reached OP state, enabling state recovery");
    }
    // Read once so that packing and unpacking in this cycle use the same stride.
    const std::uint16_t stride = motor_pdo_size.load();
    {
      std::lock_guard guard(lock);
      if (outputs != nullptr && stride > 0) {
        // Motors lie one after another: at a stride of 9, motor 1 starts at byte 0 and motor 6 at
        // byte 45. All six are packed under one lock, so a table set by SetMotorCommands goes out
        // whole.
        for (int i = 0; i < 6; ++i) PackMotorCommand(outputs + i * stride, stride, commands[i]);
      }
    }
    // The exchange runs outside the lock, so callers setting commands or reading feedback do not
    // wait for the frame.
    layer_.SendProcessData();
    layer_.ReceiveProcessData(kExchangeTimeoutUs);
    {
      std::lock_guard guard(lock);
      if (inputs != nullptr && stride > 0) {
        // Only motors whose bytes lie inside slave 1's input area.
        const std::uint32_t need = stride >= 8 ? 8 : 2;
        // At a stride of 9 with 48 input bytes, the fifth motor needs 36 + 8 = 44 and is read,
        // while the sixth would need 53 and ends the loop. Motors left out keep their earlier
        // feedback.
        for (std::uint32_t i = 0; i < 6; ++i) {
          if (i * stride + need > input_bytes) break;
          UnpackMotorFeedback(inputs + i * stride, stride, feedback[i]);
        }
      }
    }
    if (!WaitCycle(next)) break;
  }
  Say("Cyclic thread stopped");
}

// Replaces all six commands in one step or none. The call only fills the table; the values reach
// the slave with the next cycle that packs them.
bool EtherCatMaster::SetMotorCommands(const std::vector<MotorCommand>& list) {
  if (list.size() != 6) {
    PrintError("[EtherCAT] Need 6 motor commands");
    return false;
  }
  std::lock_guard guard(lock);
  std::copy(list.begin(), list.end(), commands);
  return true;
}

bool EtherCatMaster::GetMotorFeedback(int motor_id, MotorFeedback& out) {
  if (motor_id < 1 || motor_id > 6) {
    PrintError("[EtherCAT] Invalid motor ID: " + std::to_string(motor_id));
    return false;
  }
  std::lock_guard guard(lock);
  // The record is copied out even when the result is false, which then means that no feedback has
  // been decoded for this motor yet. IDs run from 1 to 6 and the table from 0 to 5.
  out = feedback[motor_id - 1];
  return out.valid != 0;
}

MotorCommand EtherCatMaster::CommandOf(int motor_id) {
  std::lock_guard guard(lock);
  // An ID out of range gives a default command instead of an error.
  return motor_id >= 1 && motor_id <= 6 ? commands[motor_id - 1] : MotorCommand{};
}

bool EtherCatMaster::WriteCanMessage(const CanMsg& msg) {
  if (!initialized.load()) {
    SetError("EtherCAT not initialized");
    return false;
  }
  std::string line;
  {
    std::lock_guard guard(lock);
    if (msg.id < 1 || msg.id > 6) {
      // The text is stored directly because SetError would also print, and nothing is printed
      // while the lock is held. The line left empty tells the code below that the ID was refused.
      last_error = "Invalid CAN ID for motor control";
    } else {
      MotorCommand& c = commands[msg.id - 1];
      // Reading the old command and storing the new one happen under one lock, so a change from
      // another thread cannot be lost in between. A frame of no known form leaves the command
      // alone, and the line shows the values in force.
      if (const std::optional<MotorCommand> made = MotorCommandOfFrame(msg, c)) c = *made;
      line = "Write CAN ID=" + std::to_string(msg.id) + ", Pos=" + std::to_string(c.pos) +
             ", Speed=" + std::to_string(c.speed) + ", Current=" + std::to_string(c.current) +
             ", Cmd=0x" + Hex(c.cmd);
    }
  }
  // Printed after the lock is let go: a stalled output must never hold up the cycle.
  if (line.empty()) {
    SayError("Error: " + last_error);
    return false;
  }
  Say(line);
  return true;
}

// --- SDO tunnel --------------------------------------------------------------------------------

bool EtherCatMaster::SDOCanFDSend(std::uint16_t motor_id, const std::uint8_t* data,
                                  std::uint16_t len) {
  if (!initialized.load()) {
    PrintError("[EtherCAT] SDOCanFDSend: Not initialized");
    return false;
  }
  if (motor_id < 1 || motor_id > 6) {
    Say("SDOCanFDSend: Invalid motor ID: " + std::to_string(motor_id));
    return false;
  }
  if (data == nullptr || len < 1 || len > kTunnelMax) {
    Say("SDOCanFDSend: Invalid data parameters, len=" + std::to_string(len));
    return false;
  }
  // Each send takes a new index, also when it repeats the same message, so the value written as
  // trigger differs from the last one.
  ++tx_index;
  const std::uint16_t index = tx_index;
  Say("SDOCanFDSend: motor_id=" + std::to_string(motor_id) + ", len=" + std::to_string(len) +
      ", tx_index=" + std::to_string(index));
  PrintLine("=== SDO TX MODE: Individual Writes (4 SDO writes) ===");
  PrintLine("[DEBUG] About to write 4 SDO entries: index=" + std::to_string(index) +
            ", motor_id=" + std::to_string(motor_id) + ", data_len=" + std::to_string(len));
  Exchange(true, kExchangeTimeoutUs);
  SleepMs(1);

  std::uint8_t id_bytes[2];
  std::uint8_t len_bytes[2];
  std::uint8_t index_bytes[2];
  Put16(id_bytes, motor_id);
  Put16(len_bytes, len);
  Put16(index_bytes, index);
  struct Step {
    std::uint8_t subindex;
    int size;
    const std::uint8_t* bytes;
    std::string before, complete, written, failure;
  };
  const std::string n = std::to_string(len);
  // The order matters: subindex 1 is the trigger and must come last, when ID, length and data are
  // in place. The table keeps the numbers and messages of each write together.
  const Step steps[] = {
      {2, 2, id_bytes, "[DEBUG] Step 1: Writing TxID...", "[DEBUG] Step 1 complete: TxID written",
       "[DEBUG] TxID written: motor_id=" + std::to_string(motor_id),
       "[EtherCAT] SDOCanFDSend: Failed to write TxID"},
      {3, 2, len_bytes, "[DEBUG] Step 2: Writing TxLen=" + n + "...",
       "[DEBUG] Step 2 complete: TxLen written", "[DEBUG] TxLen written: len=" + n,
       "[EtherCAT] SDOCanFDSend: Failed to write TxLen"},
      {4, len, data, "[DEBUG] Step 3: Writing TxData...", "[DEBUG] Step 3 complete: TxData written",
       "[DEBUG] TxData written: len=" + n, "[EtherCAT] SDOCanFDSend: Failed to write TxData"},
      {1, 2, index_bytes, "[DEBUG] Step 4: Writing TxIndex trigger...",
       "[DEBUG] Step 4 complete: TxIndex written",
       "[DEBUG] TxIndex written: index=" + std::to_string(index),
       "[EtherCAT] SDOCanFDSend: Failed to write TxIndex (trigger)"},
  };
  for (const Step& step : steps) {
    PrintLine(step.before);
    const int wkc = layer_.SdoWrite(1, kTunnelObject, step.subindex, step.size, step.bytes,
                                    kTunnelSdoTimeoutUs);
    const std::string w = ", wkc=" + std::to_string(wkc);
    PrintLine(step.complete + w);
    // The first failed write ends the send before the trigger, so a half-written message is not
    // started. With 50 ms allowed for each, the four writes wait at most about 200 ms.
    if (wkc <= 0) {
      PrintError(step.failure + w);
      return false;
    }
    PrintLine(step.written + w);
  }
  return true;
}

// Reads the length first, then the ID and the data. True with a length of 0 means that nothing was
// waiting; motor_id and buffer are then untouched, so callers must look at the length as well as
// the result.
bool EtherCatMaster::SDOCanFDReceive(std::uint16_t* motor_id, std::uint8_t* buffer,
                                     std::uint16_t* len, std::uint16_t capacity) {
  if (!initialized.load()) {
    PrintError("[EtherCAT] SDOCanFDReceive: Not initialized");
    return false;
  }
  if (motor_id == nullptr || buffer == nullptr || len == nullptr) {
    Say("SDOCanFDReceive: Invalid parameters");
    return false;
  }
  PrintLine("=== SDO RX MODE: Individual Reads (3 SDO reads) ===");
  Exchange(true, kExchangeTimeoutUs);
  SleepMs(1);
  std::uint8_t two[2] = {};
  int size = 2;
  const int wkc = layer_.SdoRead(1, kTunnelObject, 7, size, two, kTunnelSdoTimeoutUs);
  // A reply of another size than two bytes is not decoded and counts as nothing waiting.
  const std::uint16_t waiting = size == 2 ? Get16(two) : 0;
  PrintLine("[DEBUG] Read RxLen: wkc=" + std::to_string(wkc) +
            ", rxLen=" + std::to_string(waiting));
  if (wkc <= 0) {
    PrintError("[EtherCAT] SDOCanFDReceive: Failed to read RxLen");
    return false;
  }
  if (waiting == 0) {
    *len = 0;
    return true;
  }
  // The smaller of message and buffer is asked for: 64 bytes waiting and a capacity of 20 give a
  // read of 20, and the rest is not reported.
  const std::uint16_t n = std::min(waiting, capacity);
  size = 2;
  two[0] = two[1] = 0;
  if (layer_.SdoRead(1, kTunnelObject, 6, size, two, kTunnelSdoTimeoutUs) <= 0) return false;
  const std::uint16_t id = Get16(two);
  int data_size = n;
  if (layer_.SdoRead(1, kTunnelObject, 8, data_size, buffer, kTunnelSdoTimeoutUs) <= 0) {
    return false;
  }
  *motor_id = id;
  // The bytes the slave delivered, never more than asked for.
  *len = static_cast<std::uint16_t>(std::clamp(data_size, 0, static_cast<int>(n)));
  return true;
}

// Sends a command and waits for a response that begins with the same command byte. Only an empty
// or mismatched response is tried again, up to three times; a failed send or receive ends the call
// at once. On success response_len includes the command byte.
bool EtherCatMaster::SDOCanFDCommand(std::uint8_t motor_id, std::uint8_t cmd,
                                     const std::uint8_t* data, std::uint16_t data_len,
                                     std::uint8_t* response, std::uint16_t* response_len,
                                     std::uint16_t capacity, std::uint16_t wait_ms) {
  if (!initialized.load()) {
    PrintError("[EtherCAT] SDOCanFDCommand: Not initialized");
    return false;
  }
  if (motor_id < 1 || motor_id > 6) {
    Say("SDOCanFDCommand: Invalid motor ID: " + std::to_string(motor_id));
    return false;
  }
  if (response == nullptr || response_len == nullptr) {
    Say("SDOCanFDCommand: Invalid receive buffer parameters");
    return false;
  }
  const std::uint16_t cap = std::min(capacity, kTunnelMax);
  *response_len = 0;
  std::memset(response, 0, cap);

  PrintLine("[DEBUG] Clearing old response data...");
  Exchange(false, 0);
  SleepMs(50);
  {
    std::uint8_t scratch[kTunnelMax] = {};
    std::uint16_t stale_id = 0;
    std::uint16_t stale_len = 0;
    // A response left from an earlier command could otherwise be taken for the answer to this one.
    // Its content is dropped, and a failed read here does not stop the command.
    if (SDOCanFDReceive(&stale_id, scratch, &stale_len, kTunnelMax) && stale_len > 0) {
      PrintLine("[DEBUG] Cleared old response: cmd=0x" + Hex(scratch[0]) +
                ", len=" + std::to_string(stale_len));
    }
  }

  std::uint8_t request[kTunnelMax] = {cmd};
  std::uint16_t request_len = 1;
  if (data != nullptr && data_len > 0) {
    // One of the 64 bytes is taken by the command, so 63 data bytes fit and 64 are refused before
    // the copy. With 5 data bytes the request is 6 long.
    if (data_len > kTunnelMax - 1) {
      PrintError("[EtherCAT] SDOCanFDCommand: Send data too long");
      return false;
    }
    std::memcpy(request + 1, data, data_len);
    request_len = static_cast<std::uint16_t>(data_len + 1);
  }

  for (int attempt = 1; attempt <= kTunnelAttempts; ++attempt) {
    const std::string of = std::to_string(attempt) + "/" + std::to_string(kTunnelAttempts);
    if (attempt > 1) PrintLine("[DEBUG] Retry sending command: 0x" + Hex(cmd) + ", attempt " + of);
    if (!SDOCanFDSend(motor_id, request, request_len)) {
      PrintError("[EtherCAT] SDOCanFDCommand: Send failed, cmd=0x" + Hex(cmd));
      return false;
    }
    // The caller's wait gives the motor time to answer. With wait_ms at 100, one mismatched
    // attempt sleeps at least 100 + 50 + 100 = 250 ms, so three take 750 ms or more.
    SleepMs(wait_ms);
    Exchange(false, 0);
    SleepMs(50);
    // Cleared for each attempt so that bytes of a rejected response do not show up behind a
    // shorter one.
    std::memset(response, 0, cap);
    std::uint16_t got_id = 0;
    std::uint16_t got_len = 0;
    if (!SDOCanFDReceive(&got_id, response, &got_len, cap)) {
      Say("SDOCanFDCommand: Receive failed");
      return false;
    }
    *response_len = got_len;
    PrintLine("[DEBUG] After receive: recv_len=" + std::to_string(got_len) +
              ", recv_motor_id=" + std::to_string(got_id));
    std::string bytes;
    const int shown = got_len > 0 ? std::min<int>(got_len, 8) : std::min<int>(8, cap);
    for (int i = 0; i < shown; ++i) bytes += "0x" + Hex2(response[i]) + " ";
    PrintLine(got_len > 0 ? "[DEBUG] Received data (first 8 bytes): " + bytes
                          : "[DEBUG] recv_len=0, checking buffer content: " + bytes);
    // The length is tested as well, because a cleared buffer would match a command of 0 with
    // nothing received.
    if (got_len > 0 && response[0] == cmd) {
      if (attempt > 1) {
        PrintLine("[DEBUG] Retry success! Got correct response on attempt " +
                  std::to_string(attempt));
      }
      return true;
    }
    *response_len = 0;
    PrintLine("[WARNING] Response command mismatch: expected 0x" + Hex(cmd) + ", received 0x" +
              Hex(response[0]) + ", attempt " + of);
    SleepMs(100);
  }
  PrintError("[EtherCAT] SDOCanFDCommand: Max retries exceeded");
  return false;
}

}  // namespace jx::console
