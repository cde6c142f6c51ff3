/*
 * Converts joint angles to and from motor counts of 0 to 4095 and runs the menus that query or
 * move the six joints. A motion menu builds a list of six angles and gives it to SendJointAngles,
 * which converts them and takes one of three routes: process data, a combined send, or one library
 * call per motor. GetMotorAngle works the other way, from bus feedback or a servo status reply to
 * degrees, with -1 for failure. The joint table supplies the scale for both directions, and
 * g_quiet is raised while targets are sent or an angle is queried.
 */
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "app/controller.hpp"
#include "app/input.hpp"
#include "app/output.hpp"
#include "menus/hand_call.hpp"
#include "menus/menus.hpp"
#include "platform/platform.hpp"

namespace jx::console {

// Per joint: full scale in degrees, the range as shown to the user, and the angle of the closed
// hand. Joint n is entry n - 1. The range text repeats the full scale by hand, so both must change
// together.
const JointInfo kJoints[6] = {
    {135.0, "0-135 deg", 45.0}, {40.0, "0-40 deg", 20.0}, {87.0, "0-87 deg", 60.0},
    {90.0, "0-90 deg", 45.0},   {90.0, "0-90 deg", 60.0}, {88.0, "0-88 deg", 70.0},
};

namespace {

constexpr const char* kMotorIdPrompt = "Enter motor ID (1-6) / 请输入电机ID (1-6): ";

// Needs a joint from 1 to 6, since the index is not checked here. For joint 2, 50 deg becomes 40
// and -5 becomes 0.
double ClampAngle(int joint, double angle) {
  const double full = kJoints[joint - 1].full_scale_deg;
  if (!(angle > 0.0)) return 0.0;  // negative (and a NaN, should one get here) become 0
  return angle > full ? full : angle;
}

std::uint16_t SlotPosition(const ServoInfo& info) {
  ServoStatusSlot slot;
  // Copying the bytes into a slot avoids reading the raw data through a pointer of another type.
  std::memcpy(slot.bytes, info.data, sizeof(slot.bytes));
  return JxSlot_Position(&slot);
}

// Restores g_quiet to what it was when the scope began.
class QuietScope {
 public:
  // Reads the old value and sets the new one in a single step. Nested scopes work because an inner
  // one finds true and puts true back.
  QuietScope() : saved_(g_quiet.exchange(true)) {}
  ~QuietScope() { g_quiet.store(saved_); }
  // A copy would restore the saved value a second time, possibly after the outer code had changed
  // it.
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  bool saved_;
};

// The initial values equal the defaults that the prompts announce.
struct MotionParameters {
  std::int32_t speed = 2000;
  std::int32_t current = 1000;
  std::int32_t hand = 1;
  std::int32_t mode = 0;
};

// The four motion prompts shared by the presets (long texts) and the single joint (short).
bool ReadMotionParameters(ConsoleInput& input, bool short_prompts, MotionParameters& p) {
  // Stops at the first prompt that yields no value; the callers then return without sending
  // anything.
  if (!ReadIntOrDefault(input, "Enter speed (default 2000) / 请输入速度 (默认2000): ", p.speed,
                        2000) ||
      !ReadIntOrDefault(input, "Enter current (default 1000) / 请输入电流 (默认1000): ", p.current,
                        1000)) {
    return false;
  }
  const char* hand_prompt =
      short_prompts ? "Select hand 0=left, 1=right (default 1) / 请选择左右手 (默认1): "
                    : "Select hand 0=left, 1=right (default 1) / 请选择左右手 0=左手, 1=右手 "
                      "(默认1): ";
  const char* mode_prompt =
      short_prompts ? "Select control mode 0=position, 1=speed (default 0) / 请选择控制模式 "
                      "(默认0): "
                    : "Select control mode 0=position, 1=speed (default 0) / 请选择控制模式 "
                      "0=位置控制, 1=速度控制 (默认0): ";
  if (!ReadIntOrDefault(input, hand_prompt, p.hand, 1)) return false;
  // An out-of-range hand or mode falls back to its default without asking again: a mode of 5
  // becomes 0, position control.
  if (p.hand > 1 || p.hand < 0) p.hand = 1;
  if (!ReadIntOrDefault(input, mode_prompt, p.mode, 0)) return false;
  if (p.mode > 1 || p.mode < 0) p.mode = 0;
  return true;
}

void SendWithParameters(HandController& controller, const std::vector<double>& angles,
                        const MotionParameters& p) {
  SendJointAngles(controller, angles, p.speed, p.current, p.hand, p.mode);
}

// A number token after the prompt. Not a number: the format error is reported and the rest of
// the line dropped, so the following menus read normally. False (and silent at the end of
// input) when no value came.
template <class T>
bool ReadTokenAfterPrompt(ConsoleInput& input, const char* prompt, T& value) {
  Print(prompt);
  ConsoleInput::Token token;
  // Decided at compile time, because the two token readers take references to different types and
  // the unused branch would not compile for T.
  if constexpr (std::is_same_v<T, double>) {
    token = input.ReadDoubleToken(value);
  } else {
    token = input.ReadIntToken(value);
  }
  if (token == ConsoleInput::Token::kNotNumber) {
    PrintLine("Input format error / 输入格式错误: not a number / 不是数字");
    input.DiscardLine();
  }
  return token == ConsoleInput::Token::kNumber;
}

}  // namespace

double CountToAngle(int joint, std::uint16_t count) {
  // Dividing by 4095.0 keeps the fraction: count 2048 on joint 1 gives about 67.5 deg of 135.
  return count / 4095.0 * kJoints[joint - 1].full_scale_deg;
}

std::uint16_t AngleToCount(int joint, double angle_deg) {
  const double angle = ClampAngle(joint, angle_deg);
  // The fraction is dropped, not rounded. For joint 2, 10 deg is 0.25 * 4095 = 1023.75 and becomes
  // 1023, which reads back as about 9.99 deg.
  const double count = std::trunc(angle / kJoints[joint - 1].full_scale_deg * 4095);
  if (count < 0) return 0;
  return static_cast<std::uint16_t>(count > 4095 ? 4095 : count);
}

double GetMotorAngle(HandController& controller, int motor_id) {
  // -1 can stand for failure because CountToAngle yields no negative angle from an unsigned count.
  if (motor_id < 1 || motor_id > 6) return -1.0;
  // Where the bus carries process data, the position comes from its feedback.
  Bus& bus = controller.ChosenBus();
  if (bus.CarriesProcessData()) {
    // Missing feedback is a failure here; there is no second try through the library.
    const std::optional<std::uint16_t> count = bus.FeedbackPosition(motor_id);
    return count ? CountToAngle(motor_id, *count) : -1.0;
  }
  auto* get_info = JX_HAND_EXPORT(controller.hand_lib, JxFunc_GetServoInfo);
  const bool quiet = g_quiet.load();
  if (get_info == nullptr) {
    if (!quiet) {
      PrintLine(
          "Failed to get JxFunc_GetServoInfo function pointer from DLL / "
          "从DLL获取JxFunc_GetServoInfo函数指针失败");
    }
    return -1.0;
  }
  // Quiet callers wait 50 ms before the request. For JointAngleQuery this comes on top of its own
  // 100 ms.
  if (quiet) platform::SleepMicroseconds(50000);
  ServoInfo info{};
  const std::uint8_t result =
      CallFound(controller, get_info, static_cast<std::uint8_t>(motor_id), &info, 200);
  if (result != 0) {
    if (!g_quiet.load()) {
      PrintLine("Failed to get motor angle / 获取电机角度失败, error code / 错误码: " +
                std::to_string(result));
    }
    return -1.0;
  }
  return CountToAngle(motor_id, SlotPosition(info));
}

void SendJointAngles(HandController& controller, const std::vector<double>& angles,
                     std::int32_t speed, std::int32_t current, std::int32_t /*hand*/,
                     std::int32_t control_mode) {
  // Checked first, because the conversion below reads exactly six entries.
  if (angles.size() != 6) {
    PrintLine(
        "Error: Angle list must contain exactly 6 elements / 错误: 角度列表必须恰好包含6个元素");
    return;
  }
  std::uint16_t counts[6];
  for (int j = 1; j <= 6; ++j) counts[j - 1] = AngleToCount(j, angles[j - 1]);
  const auto speed16 = static_cast<std::uint16_t>(speed);
  const auto current16 = static_cast<std::uint16_t>(current);

  // Starts after the size check and lasts to the end of the function, so each return below
  // restores the print switch.
  QuietScope quiet;
  Bus& bus = controller.ChosenBus();
  // Where the bus carries process data, the six targets become its motor commands (a mixed
  // move in either mode).
  if (bus.CarriesProcessData()) {
    bus.SetMotorTargets(counts, speed16, current16);
    return;
  }
  // A bus with multi-motor frames may carry all six targets at once.
  if (bus.SendAllTargets(std::vector<int>(counts, counts + 6), speed, current, control_mode == 1)) {
    return;
  }
  // Both functions are looked up before the first motor moves, so a missing one stops the whole
  // command and not half of it.
  auto* mix = JX_HAND_EXPORT(controller.hand_lib, JxMotion_ServoMove_Mix);
  auto* by_speed = JX_HAND_EXPORT(controller.hand_lib, JxMotion_ServoMove_Speed);
  if (mix == nullptr || by_speed == nullptr) {
    PrintLine("Failed to get motion function pointers from DLL / 从DLL获取运动函数指针失败");
    return;
  }
  for (std::uint8_t id = 1; id <= 6; ++id) {
    ServoInfo unused{};
    // The conversion loses nothing, as AngleToCount returns at most 4095.
    const auto position = static_cast<std::int16_t>(counts[id - 1]);
    // Time-out 0: the library only transmits; the replies go to the listeners.
    if (control_mode == 1) {
      CallFound(controller, by_speed, id, position, speed16, &unused, 0);
    } else {
      CallFound(controller, mix, id, position, speed16, current16, &unused, 0);
    }
    // Spaces the commands out; over six motors the pauses add up to 3 ms.
    platform::SleepMicroseconds(500);
  }
}

void JointAngleQuery(HandController& controller, ConsoleInput& input) {
  std::int32_t id = 0;
  if (!ReadInt(input, kMotorIdPrompt, id)) return;
  PrintLine("\n=== Get Motor Angle / 获取电机角度 ===");
  if (id < 1 || id > 6) {
    PrintLine("Invalid motor ID / 无效的电机ID: " + std::to_string(id) +
              " (valid range / 有效范围 1-6)");
    return;
  }
  double angle;
  {
    // The inner block ends the quiet scope before the result is printed.
    QuietScope quiet;
    platform::SleepMicroseconds(100000);
    angle = GetMotorAngle(controller, id);
  }
  // 0 deg is a valid reading, so the comparison has to include it.
  if (angle >= 0.0) {
    PrintLine("Motor / 电机 " + std::to_string(id) + " angle / 角度: " + Fixed(angle, 1) + " deg");
  } else {
    PrintLine("Failed to get motor angle / 获取电机角度失败 " + std::to_string(id));
  }
}

void AngleControlMenu(HandController& controller, ConsoleInput& input) {
  Print(
      "\n=== Angle Control / 角度控制 ===\n"
      "1. Hand closed (preset angles) / 手掌握拳(预设角度)\n"
      "2. Hand open (all angles to 0) / 手掌张开(所有角度为0)\n"
      "3. Single joint angle control / 指定关节角度控制\n"
      "4. Return to main menu / 返回主菜单\n"
      "Select control mode (1-4) / 请选择控制方式(1-4): ");
  std::string line;
  // Handles one choice and returns; showing the menu again is up to the caller. End of input
  // leaves without a message, while an empty line gets one.
  if (!input.ReadLine(line)) return;
  if (line.empty()) {
    PrintLine("Input cannot be empty / 输入不能为空");
    return;
  }
  const std::optional<std::int32_t> choice = ParseInt(line);
  if (!choice) {
    PrintLine("Invalid format / 格式错误");
    return;
  }
  switch (*choice) {
    case 1:
      HandClosedPreset(controller, input);
      return;
    case 2:
      HandOpenPreset(controller, input);
      return;
    case 3:
      SingleJointAngleControl(controller, input);
      return;
    case 4:
      return;
    default:
      PrintLine("Invalid input, returning to main menu / 无效输入，返回主菜单");
      return;
  }
}

void HandClosedPreset(HandController& controller, ConsoleInput& input) {
  std::string text = "\nHand closed angle settings / 手掌握拳角度设置:";
  std::vector<double> angles;
  for (int j = 1; j <= 6; ++j) {
    const JointInfo& joint = kJoints[j - 1];
    // The cast shows 45 instead of 45.000000. Text and angles come from the same table, so what is
    // shown is what is requested.
    text += "\n- Joint / 关节 " + std::to_string(j) + ": " +
            std::to_string(static_cast<int>(joint.closed_preset_deg)) + " deg (" +
            joint.range_text + ")";
    angles.push_back(joint.closed_preset_deg);
  }
  PrintLine(text);
  MotionParameters p;
  if (!ReadMotionParameters(input, false, p)) return;
  SendWithParameters(controller, angles, p);
  PrintLine("Hand closed command sent / 手掌握拳指令已发送");
}

void HandOpenPreset(HandController& controller, ConsoleInput& input) {
  PrintLine(
      "\nHand open angle settings / 手掌张开角度设置:\n"
      "- All joint angles: 0 deg / 所有关节角度: 0度");
  MotionParameters p;
  if (!ReadMotionParameters(input, false, p)) return;
  // 0 deg is count 0 on each joint, whatever its full scale.
  SendWithParameters(controller, std::vector<double>(6, 0.0), p);
  PrintLine("Hand open command sent / 手掌张开指令已发送");
}

void SingleJointAngleControl(HandController& controller, ConsoleInput& input) {
  PrintLine("\n=== Single Joint Angle Control / 指定关节角度控制 ===");
  std::int32_t joint = 0;
  if (!ReadTokenAfterPrompt(input, "Enter joint ID (1-6) / 请输入关节ID (1-6): ", joint)) return;
  if (joint < 1 || joint > 6) {
    PrintLine("Invalid joint ID / 无效的关节ID");
    return;
  }
  PrintLine(std::string("Angle range / 角度范围: ") + kJoints[joint - 1].range_text);
  double target = 0.0;
  if (!ReadTokenAfterPrompt(input, "Enter target angle (deg) / 请输入目标角度(度): ", target)) {
    return;
  }
  // Done without a message: 100 deg for joint 2 is sent as 40.
  target = ClampAngle(joint, target);
  MotionParameters p;
  if (!ReadMotionParameters(input, true, p)) return;
  // SendJointAngles needs six targets, so the other five joints are commanded to 0 deg. Moving one
  // joint this way opens the rest.
  std::vector<double> angles(6, 0.0);
  angles[joint - 1] = target;
  SendWithParameters(controller, angles, p);
  const std::string id = std::to_string(joint);
  PrintLine("Joint " + id + " angle control command sent / 关节" + id + "角度控制指令已发送");
}

}  // namespace jx::console
