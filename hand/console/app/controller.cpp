#include "app/controller.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/bus_select.hpp"
#include "app/input.hpp"
#include "app/output.hpp"
#include "platform/platform.hpp"

namespace jx::console {

MotorStatus g_motor_status[kMotorCount];
std::atomic<bool> g_quiet{false};
std::atomic<HandController*> g_controller{nullptr};

namespace {

void JoinIfRunning(std::thread& t) {
  if (t.joinable()) t.join();
}

// Sign of a 12-bit field as the console reads velocity and current: above 2048 is negative,
// exactly 2048 stays 2048.
std::int16_t Signed12(std::uint64_t field) {
  const int v = static_cast<int>(field & 0xFFF);
  return static_cast<std::int16_t>(v > 2048 ? v - 4096 : v);
}

bool TraceEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("JXHAND_CAN_TRACE");
    return v != nullptr && v[0] == '1';
  }();
  return enabled;
}

}  // namespace

void ReceivePacer::FrameSent() {
  {
    std::lock_guard lock(mu_);
    fast_until_ns_ = platform::SteadyNanoseconds() + kFastWindowNs;
    woken_ = true;
  }
  cv_.notify_one();
}

void ReceivePacer::Wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_one();
}

void ReceivePacer::Pause() {
  std::unique_lock lock(mu_);
  if (platform::SteadyNanoseconds() < fast_until_ns_) {
    woken_ = false;
    lock.unlock();
    platform::SleepMicroseconds(kFastPollUs);
    return;
  }
  cv_.wait_for(lock, std::chrono::microseconds(kIdlePollUs), [this] { return woken_; });
  woken_ = false;
}

void TickDemand::Begin() {
  std::unique_lock lock(mu_);
  ++demand_;
  if (running_ || !started_) return;
  cv_.notify_all();
  cv_.wait(lock, [this] { return running_ || !started_; });
}

void TickDemand::End() {
  std::lock_guard lock(mu_);
  if (--demand_ == 0) linger_until_ns_ = platform::SteadyNanoseconds() + kLingerNs;
}

void TickDemand::Start() {
  std::lock_guard lock(mu_);
  started_ = true;
  running_ = false;
}

void TickDemand::Stop() {
  {
    std::lock_guard lock(mu_);
    started_ = false;
    running_ = false;
  }
  cv_.notify_all();
}

bool TickDemand::AwaitNeed() {
  std::unique_lock lock(mu_);
  if (demand_ == 0 && platform::SteadyNanoseconds() >= linger_until_ns_) {
    running_ = false;
    cv_.wait(lock, [this] { return demand_ > 0 || !started_; });
  }
  return started_;
}

void TickDemand::Running() {
  {
    std::lock_guard lock(mu_);
    if (running_) return;
    running_ = true;
  }
  cv_.notify_all();
}

HandController::HandController() {
  SetBusKind(BusKind::kPcan);
  g_controller.store(this);
}

HandController::~HandController() {
  Close();
  g_controller.store(nullptr);
}

namespace {

// The hand library ships beside the console. An installed console also looks in the installed
// tree's library folder, which the build knows relative to the program folder; both are the
// kit's own folders, never a search path or the current directory.
platform::ModuleHandle LoadHandLibrary() {
  const std::string dir = platform::ExecutableDirectory();
  platform::ModuleHandle module =
      platform::LoadModuleFromPath(platform::JoinPath(dir, platform::kHandLibraryFile));
#ifdef JX_INSTALLED_LIBDIR_FROM_BINDIR
  if (!module && !dir.empty()) {
    module = platform::LoadModuleFromPath(platform::JoinPath(
        platform::JoinPath(dir, JX_INSTALLED_LIBDIR_FROM_BINDIR), platform::kHandLibraryFile));
  }
#endif
  return module;
}

}  // namespace

bool HandController::Initialize() {
  try {
    hand_lib.Adopt(LoadHandLibrary());
    if (!hand_lib.Loaded()) {
      PrintLine("Error: Cannot find required DLL file / 错误: 无法找到所需的DLL文件");
      return false;
    }
    PrintLine("DLL loaded successfully / 成功加载DLL");

    if (!OpenChosenBus()) return false;
    if (!BindHandLibrary()) return false;

    stop_requested.store(false);
    // The tick holds the time before any wait can start on it: a first command issued before
    // the thread's first pass would otherwise take a stale start and time out early.
    UpdateTick();
    tick_demand.Start();
    tick_thread = std::thread([this] { TickThread(); });
    // Exactly one receive thread, the bus's own.
    transport_->StartReceiving(*this);
    PrintLine("System initialization complete, entering main mode / 系统初始化完成，进入主模式");
    return true;
  } catch (const std::exception& e) {
    PrintLine(std::string("Initialization failed / 初始化失败: ") + e.what());
    return false;
  }
}

void HandController::SetBusKind(BusKind kind) {
  bus_kind_ = kind;
  transport_ = BusRowFor(kind).create();
}

bool HandController::OpenChosenBus() {
  const BusRow& row = BusRowFor(bus_kind_);
  ConsoleInput& input = ConsoleInput::Standard();
  while (!transport_->Open(*this)) {
    if (!row.retry_dialogue) return false;
    if (RunRetryDialogue(bus_kind_, *this, input) == RetryChoice::kExit) return false;
  }
  std::lock_guard lock(transmit_mu);
  transport_open_ = true;
  return true;
}

bool HandController::BindHandLibrary() {
  bus.hook_count = kHookTableSize;
  bus.listen_count = kListenTableSize;
  auto* init = JX_HAND_EXPORT(hand_lib, JxCanServoBusInit);
  auto* add_listen = JX_HAND_EXPORT(hand_lib, AddListen);
  if (init == nullptr || add_listen == nullptr) {
    PrintLine("Failed to get function pointers from DLL / 从DLL获取函数指针失败");
    return false;
  }
  if (init(&bus, TransmitTrampoline, &tick_ms, kTickPeriod) != 0) {
    // Without its tables the bus object would fail the first command on a null table.
    PrintLine(
        "Failed to initialize the hand library bus (JxCanServoBusInit) / "
        "手部库总线初始化失败 (JxCanServoBusInit)");
    return false;
  }
  listener_patterns_ = std::make_unique<std::array<CanMsg, 12>>();
  std::size_t i = 0;
  for (std::uint8_t code : {std::uint8_t{0xA0}, std::uint8_t{0xAA}}) {
    for (std::uint32_t motor = 1; motor <= kMotorCount; ++motor, ++i) {
      CanMsg& pattern = (*listener_patterns_)[i];
      pattern = CanMsg{};
      pattern.id = 0x100 + motor;
      pattern.len = 1;
      pattern.data[0] = code;
      add_listen(&bus, &pattern, ListenerTrampoline);
    }
  }
  return true;
}

void HandController::UpdateTick() {
  const std::int64_t ms = platform::SteadyNanoseconds() / 1000000;
  std::atomic_ref<std::uint16_t>(tick_ms).store(static_cast<std::uint16_t>(ms % kTickPeriod),
                                                std::memory_order_relaxed);
}

void HandController::TickThread() {
  while (tick_demand.AwaitNeed()) {
    UpdateTick();
    tick_demand.Running();
    platform::SleepMicroseconds(1000);
  }
}

void HandController::Close() {
  // First, while the tick and the receive thread still let its wait end: a running device-time
  // call finishes by its time-out.
  JoinIfRunning(time_worker);
  stop_requested.store(true);
  receive_pacer.Wake();
  tick_demand.Stop();
  JoinIfRunning(tick_thread);
  transport_->StopReceiving();
  {
    std::lock_guard lock(transmit_mu);
    transport_open_ = false;
  }
  transport_->Close(*this);
  // The library allocated the hook and listen tables in JxCanServoBusInit; hand them back
  // before unloading it, or every run would leave them behind. Every thread that could reach
  // the tables has been joined above.
  if (bus.hooks != nullptr || bus.listens != nullptr) {
    if (auto* deinit = JX_HAND_EXPORT(hand_lib, JxCanServoBusDeInit)) deinit(&bus);
  }
  hand_lib.Reset();
  PrintLine("Device closed / 设备已关闭");
}

std::uint8_t SendCanMsg(const CanMsg& msg) {
  HandController* controller = g_controller.load();
  if (controller == nullptr) return 1;
  if (TraceEnabled()) {
    std::string line = "[DEBUG] CAN TX - ID: 0x" + HexNoLead(msg.id) +
                       ", Len: " + std::to_string(msg.len) + ", Data: ";
    const int n = msg.len < 64 ? msg.len : 64;
    for (int i = 0; i < n; ++i) line += Hex2(msg.data[i]) + " ";
    PrintLine(line);
  }
  controller->receive_pacer.FrameSent();
  std::lock_guard lock(controller->transmit_mu);
  if (!controller->transport_open_) return 1;
  return controller->transport_->Send(*controller, msg);
}

std::uint8_t TransmitTrampoline(CanMsg msg) {
  if (g_controller.load() == nullptr) return 0xFF;
  return SendCanMsg(msg) == 0 ? 0 : 0xFF;
}

void ListenerTrampoline(CanMsg msg, void* /*item*/) {
  if (g_controller.load() != nullptr) OnMotorReply(msg);
}

namespace {

struct StatusFields {
  std::uint64_t raw;
  std::uint16_t position;
  std::int16_t velocity;
  std::int16_t current;
};

StatusFields DecodeStatus(const CanMsg& msg) {
  std::uint64_t raw = 0;
  for (int i = 7; i >= 0; --i) raw = (raw << 8) | msg.data[i];
  return {raw, static_cast<std::uint16_t>((raw >> 16) & 0xFFF), Signed12(raw >> 28),
          Signed12(raw >> 40)};
}

void StoreFields(MotorStatus& s, const StatusFields& f) {
  s.raw.store(f.raw, std::memory_order_relaxed);
  s.position.store(f.position, std::memory_order_relaxed);
  s.velocity.store(f.velocity, std::memory_order_relaxed);
  s.current.store(f.current, std::memory_order_relaxed);
}

// Decodes one status reply into `f` and stores it in g_motor_status; false (nothing stored)
// for an identifier outside motors 1..6.
bool DecodeAndStore(const CanMsg& msg, StatusFields& f) {
  const std::uint32_t m = msg.id & 0xFF;
  if (m < 1 || m > kMotorCount) return false;
  f = DecodeStatus(msg);
  StoreFields(g_motor_status[m - 1], f);
  return true;
}

}  // namespace

void StoreStatusSlot(std::uint32_t motor, const std::uint8_t* slot) {
  if (motor < 1 || motor > kMotorCount || slot == nullptr) return;
  CanMsg msg{};
  std::memcpy(msg.data, slot, 8);
  const StatusFields f = DecodeStatus(msg);
  MotorStatus& s = g_motor_status[motor - 1];
  StoreFields(s, f);
  s.force.store(static_cast<std::uint16_t>((f.raw >> 52) & 0xFFF), std::memory_order_relaxed);
}

void StoreStatusReply(const CanMsg& msg) {
  StatusFields f;
  DecodeAndStore(msg, f);
}

void OnMotorReply(const CanMsg& msg) {
  if (g_controller.load() == nullptr) return;
  // Printed from the fields of this frame: the cache may already hold a later reply.
  StatusFields f;
  if (!DecodeAndStore(msg, f)) return;
  if (g_quiet.load(std::memory_order_relaxed)) return;
  const std::uint32_t m = msg.id & 0xFF;
  const std::string id = std::to_string(m);
  PrintLine("\n=== Motor " + id + " Return Data / 电机" + id + "返回数据 ===\n" +
            "Command type / 指令类型: 0x" + Hex2(msg.data[0]) + "\n" +
            "Position / 位置(P): " + std::to_string(f.position) + "\n" + "Velocity / 速度(V): " +
            std::to_string(f.velocity) + "\n" + "Current / 电流(I): " + std::to_string(f.current));
}

CanMsg MakeReceivedFrame(std::uint32_t id, std::uint8_t len, const std::uint8_t* data,
                         std::uint8_t capacity) {
  CanMsg msg{};  // every byte beyond len stays zero
  msg.id = id;
  msg.len = len < capacity ? len : capacity;
  if (msg.len > sizeof(msg.data)) msg.len = sizeof(msg.data);
  if (data != nullptr) std::memcpy(msg.data, data, msg.len);
  return msg;
}

void PassToLibrary(HandController& controller, const CanMsg& msg) {
  if (auto* receive = JX_HAND_EXPORT(controller.hand_lib, JxCanServoLibRcvMsg)) {
    receive(&controller.bus, msg);
  }
}

bool IsMotorStatusReply(const CanMsg& msg) {
  const std::uint32_t m = msg.id & 0xFF;
  return msg.len >= 1 && (msg.data[0] == 0xA0 || msg.data[0] == 0xAA) && m >= 1 && m <= kMotorCount;
}

}  // namespace jx::console
