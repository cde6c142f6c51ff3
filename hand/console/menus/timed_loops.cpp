// Main-menu options 3 and 4: poll one motor at a fixed interval until the operator presses a
// key. The keys are read through the console's one input reader with the terminal in its
// key-at-a-time mode (restored on every way out); off a terminal a line stands for a key, and
// the end of input ends a loop as a key would.
#include <cmath>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "app/controller.hpp"
#include "app/input.hpp"
#include "app/output.hpp"
#include "menus/menus.hpp"
#include "platform/platform.hpp"

namespace jx::console {

namespace {

constexpr std::int64_t kSendStepMs = 100;
constexpr std::int64_t kReadStepMs = 20;
constexpr std::int64_t kCachedReplyWaitUs = 50000;
constexpr std::int64_t kQueryLeadUs = 100000;
constexpr double kCachedReplySeconds = 0.05;

std::string Stamp() {
  const std::tm now = platform::LocalTimeNow();
  char buf[16];
  std::strftime(buf, sizeof(buf), "%H:%M:%S", &now);
  return "[" + std::string(buf) + "] ";
}

double SecondsSince(std::int64_t start_ns) {
  return static_cast<double>(platform::SteadyNanoseconds() - start_ns) / 1e9;
}

bool IsExitKey(int key) {
  return key == ConsoleInput::kEndKey || key == '\n' || key == '\r' || key == 'q' || key == 'Q';
}

// Takes every key waiting; true when one of them ends the loop (other keys are dropped).
bool ExitKeyPressed(ConsoleInput& input) {
  for (int key = input.KeyPress(); key != ConsoleInput::kNoKey; key = input.KeyPress()) {
    if (IsExitKey(key)) return true;
  }
  return false;
}

// Waits in steps of `step_ms` (the whole wait when it is shorter), testing the keys after each
// step, until `seconds` have passed since the start; a step ends early when a key arrives.
// True when a key ended the wait. The interval stays a real number of seconds, so no interval,
// however large, is ever converted into a duration type.
bool WaitWithKeys(ConsoleInput& input, double seconds, std::int64_t step_ms) {
  const std::int64_t start = platform::SteadyNanoseconds();
  const double step_seconds = static_cast<double>(step_ms) / 1000.0;
  const int wait_ms = seconds < step_seconds ? static_cast<int>(std::ceil(seconds * 1000.0))
                                             : static_cast<int>(step_ms);
  do {
    input.WaitForKey(wait_ms);
    if (ExitKeyPressed(input)) return true;
  } while (SecondsSince(start) < seconds);
  return false;
}

// The terminal's key-at-a-time mode while a loop runs, when the input is that terminal.
class KeysOneAtATime {
 public:
  explicit KeysOneAtATime(ConsoleInput& input) {
    if (input.Interactive()) mode_.emplace();
  }

 private:
  std::optional<platform::KeyboardMode> mode_;
};

CanMsg StatusRequest(std::int32_t motor) {
  CanMsg msg{};
  msg.id = static_cast<std::uint32_t>(motor);
  msg.len = 1;
  msg.data[0] = 0xA0;
  return msg;
}

// The texts of one loop's dialogue.
struct LoopDialogue {
  const char* header;
  const char* id_prompt;
  const char* invalid_id;
  const char* interval_prompt;
  const char* starting;
};

const LoopDialogue kSendDialogue{
    "\n=== Timed Send 0xa0 Command / 定时发送0xa0指令 ===",
    "Enter motor ID (1-6) / 请输入电机ID (1-6): ",
    "Invalid motor ID / 无效的电机ID",
    "Enter send interval (seconds) / 请输入发送时间间隔(秒): ",
    "Starting timed send 0xa0 command, press Q or Enter to exit... / "
    "开始定时发送0xa0指令，按Q或回车退出...",
};
const LoopDialogue kReadDialogue{
    "\n=== Timed Get Joint Angles / 定时获取关节角度 ===",
    "Enter joint ID (1-6) / 请输入关节ID (1-6): ",
    "Invalid joint ID / 无效的关节ID",
    "Enter read interval (seconds) / 请输入读取时间间隔(秒): ",
    "Starting timed read joint angles, press Q or Enter to exit... / "
    "开始定时读取关节角度，按Q或回车退出...",
};

// The header, the dropped line, the motor and the interval, and the start line; false when
// the loop is not to start.
bool StartDialogue(const LoopDialogue& texts, ConsoleInput& input, std::int32_t& motor,
                   double& interval) {
  PrintLine(texts.header);
  FlushStdin(input);
  if (!ReadInt(input, texts.id_prompt, motor)) return false;
  if (motor < 1 || motor > 6) {
    PrintLine(texts.invalid_id);
    return false;
  }
  if (!ReadDouble(input, texts.interval_prompt, interval)) return false;
  if (!(interval > 0)) {
    PrintLine("Interval must be greater than 0 / 时间间隔必须大于0");
    return false;
  }
  PrintLine(texts.starting);
  return true;
}

void RunSendLoop(HandController& /*controller*/, ConsoleInput& input) {
  std::int32_t motor = 0;
  double interval = 0;
  if (!StartDialogue(kSendDialogue, input, motor, interval)) return;
  const KeysOneAtATime keys(input);
  for (;;) {
    SendCanMsg(StatusRequest(motor));
    PrintLine(Stamp() + "Sent 0xa0 to motor / 发送0xa0指令到电机 " + std::to_string(motor));
    if (WaitWithKeys(input, interval, kSendStepMs)) {
      PrintLine("\nExiting timed send / 退出定时发送");
      return;
    }
  }
}

void RunReadLoop(HandController& controller, ConsoleInput& input) {
  std::int32_t joint = 0;
  double interval = 0;
  if (!StartDialogue(kReadDialogue, input, joint, interval)) return;
  // Where the bus keeps a status cache (RS485, CANalyst-II) the replies land there; where it
  // carries process data (EtherCAT) its feedback is read; the other buses ask the library.
  Bus& bus = controller.ChosenBus();
  const bool cached = bus.CachesStatusReplies();
  const std::string id = std::to_string(joint);
  const KeysOneAtATime keys(input);
  for (;;) {
    if (ExitKeyPressed(input)) break;
    g_quiet.store(true);
    double angle = -1.0;
    if (bus.CarriesProcessData()) {
      // The process-data feedback, with the raw count beside the angle.
      const std::optional<std::uint16_t> count = bus.FeedbackPosition(joint);
      g_quiet.store(false);
      if (count) {
        PrintLine(Stamp() + "Joint / 关节 " + id +
                  " angle / 角度: " + Fixed(CountToAngle(joint, *count), 1) +
                  " deg (raw=" + std::to_string(*count) + ")");
      } else {
        PrintLine(Stamp() + "Failed to read EtherCAT feedback / 读取EtherCAT反馈失败");
      }
      if (WaitWithKeys(input, interval, kReadStepMs)) break;
      continue;
    }
    if (cached) {
      SendCanMsg(StatusRequest(joint));
      platform::SleepMicroseconds(kCachedReplyWaitUs);
      angle = CountToAngle(joint, g_motor_status[joint - 1].position.load());
    } else {
      platform::SleepMicroseconds(kQueryLeadUs);
      angle = GetMotorAngle(controller, joint);
    }
    g_quiet.store(false);
    if (angle >= 0.0) {
      PrintLine(Stamp() + "Joint / 关节 " + id + " angle / 角度: " + Fixed(angle, 1) + " deg");
    } else {
      PrintLine(Stamp() + "Failed to get joint angle / 获取关节角度失败 " + id);
    }
    const double wait = interval - (cached ? kCachedReplySeconds : 0.0);
    if (wait > 0 && WaitWithKeys(input, wait, kReadStepMs)) {
      break;
    }
  }
  PrintLine("\nExiting timed read / 退出定时读取");
}

// A standard exception ends the dialogue with its own line.
template <void (*kLoop)(HandController&, ConsoleInput&)>
void Guarded(HandController& controller, ConsoleInput& input) {
  try {
    kLoop(controller, input);
  } catch (const std::exception& e) {
    g_quiet.store(false);
    PrintLine(std::string("Input format error / 输入格式错误: ") + e.what());
  }
}

}  // namespace

void TimedSendStatusRequest(HandController& controller, ConsoleInput& input) {
  Guarded<RunSendLoop>(controller, input);
}

void TimedReadJointAngles(HandController& controller, ConsoleInput& input) {
  Guarded<RunReadLoop>(controller, input);
}

}  // namespace jx::console
