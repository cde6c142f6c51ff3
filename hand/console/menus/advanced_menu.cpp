// Main-menu option 6: one-shot configuration and action commands for one motor, each a
// parameter action with one value.
#include <string>
#include <vector>

#include "menus/hand_call.hpp"
#include "menus/menu_table.hpp"
#include "menus/menus.hpp"

namespace jx::console {

namespace {

// The time-out handed to the library calls of this menu; the tunnel descriptions below carry none.
constexpr std::uint16_t kWaitMs = 1000;

// The library form of a command that sends its value as one byte (the low byte, whatever the
// number's size).
#define JX_BYTE_COMMAND(name)                                                              \
  [](HandController& c, std::uint8_t motor, const ActionValues& v) {                       \
    return NoText(JX_CALL_HAND(c, name, motor, static_cast<std::uint8_t>(v[0]), kWaitMs)); \
  }

// Tunnel requests: the value's low byte, or its low 16 bits little-endian.
std::vector<std::uint8_t> ByteRequest(const ActionValues& v) {
  // Reads v[0], so an action using this needs at least one prompt. The cast keeps the low byte:
  // 258 would travel as 2.
  return {static_cast<std::uint8_t>(v[0])};
}
std::vector<std::uint8_t> WordRequest(const ActionValues& v) {
  // Going through an unsigned 16-bit value first keeps the sign out of the shift: -100 becomes
  // 0xFF9C and travels as 9C FF.
  const auto value = static_cast<std::uint16_t>(v[0]);
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

// The offset the compensation reply carries in bytes 2 and 3 (signed); a shorter reply carries
// none and shows 0.
std::optional<std::string> CompensationOffset(const std::vector<std::uint8_t>& r) {
  // The bytes are joined low first and then read as signed, so 9C FF in bytes 2 and 3 shows as
  // -100. The size test keeps a short reply from being read past its end.
  std::int16_t offset = 0;
  if (r.size() >= 4) offset = static_cast<std::int16_t>(r[2] | (r[3] << 8));
  return std::to_string(offset);
}

// Written out instead of using JX_BYTE_COMMAND, because the value needs 16 bits and the call hands
// back an offset to show.
std::optional<std::string> SetCompensation(HandController& c, std::uint8_t motor,
                                           const ActionValues& v) {
  // The low 16 bits as a two's-complement number.
  const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(v[0]));
  // Filled in by the library call; it starts at 0 so that the text below is defined whatever the
  // call writes.
  std::int16_t offset = 0;
  if (!Succeeded(JX_CALL_HAND(c, JxFunc_SetJointPosComp, motor, value, &offset, kWaitMs))) {
    // No value means the command failed, while a string, even "0", means success. The two must
    // stay distinct.
    return std::nullopt;
  }
  return std::to_string(offset);
}

// Like the other entries here, this holds one command in two forms, a library call and a tunnel
// request. Both must put the same value in the same width on their way, so a change to one belongs
// in the other too.
const ParamAction kSetRs485Mode{
    .header = "\n=== Set RS485 Mode / 设置RS485模式 ===",
    .prompts = {{.text = "Protocol mode (0=custom, 1=standard Modbus, default 0) / "
                         "协议模式(0=Zorvik通讯协议, 1=标准Modbus协议, 默认0): "}},
    .library = JX_BYTE_COMMAND(JxFunc_SetRs485Mode),
    .success = "RS485 mode set successfully! / RS485模式设置成功!",
    .failure = "Failed to set RS485 mode! / RS485模式设置失败!",
    .tunnel = {.code = 0xB7, .name = "SetRS485Mode", .request = ByteRequest},
};
// The entered byte chooses how the motor stops: 0 brakes it, 1 lets it coast. An empty answer is
// announced as 0, so braking is the default.
const ParamAction kServoStopAction{
    .header = "\n=== Servo Stop Command / 舵机停止命令 ===",
    .prompts =
        {{.text = "Stop mode (0=brake, 1=coast, default 0) / 停止模式(0=刹车, 1=滑行, 默认0): "}},
    .library = JX_BYTE_COMMAND(JxFunc_ServoStop),
    .success = "Servo stop command sent! / 舵机停止命令发送成功!",
    .failure = "Failed to send servo stop command! / 舵机停止命令发送失败!",
    .tunnel = {.code = 0xBA, .name = "ServoStop", .request = ByteRequest},
};
// By the Chinese legend, mode 2 switches the motor off after force limiting and mode 3 after force
// control. Mode 0 removes the limit and is also the announced default.
const ParamAction kSetForceLimitMode{
    .header = "\n=== Set Force Limit Mode / 设置力限制模式 ===",
    .prompts = {{.text = "Select mode (0-3, default 0) / 请选择模式(0-3, 默认0): ",
                 .legend =
                     "Mode / 模式: 0-no limit/不限制, 1-force limit/力限制, 2-force limit "
                     "then close/力限制后关闭电机, 3-force limit then close/力控制后关闭电机"}},
    .library = JX_BYTE_COMMAND(JxFunc_SetForceLimitMode),
    .success = "Force limit mode set successfully! / 力限制模式设置成功!",
    .failure = "Failed to set force limit mode! / 力限制模式设置失败!",
    .tunnel = {.code = 0xBB, .name = "SetForceLimitMode", .request = ByteRequest},
};
// The number is sent unchanged as one byte, so the order of the curves in the legend has to follow
// the numbers the motor uses, not the other way round.
const ParamAction kSetInterpolationMode{
    .header = "\n=== Set Internal Interpolation Mode / 设置内部插补模式 ===",
    .prompts = {{.text =
                     "Select interpolation mode (0-5, default 0) / 请选择插补模式(0-5, 默认0): ",
                 .legend = "Interpolation mode / 插补模式: 0-linear/直线, 1-T-curve/T曲线, "
                           "2-S-curve/S曲线, 3-trapezoidal/梯形曲线, 4-trapezoidal2/梯形曲线2, "
                           "5-new S-curve/新S曲线"}},
    .library = JX_BYTE_COMMAND(JxFunc_SetInterpolationMode),
    .success = "Internal interpolation mode set successfully! / 内部插补模式设置成功!",
    .failure = "Failed to set internal interpolation mode! / 内部插补模式设置失败!",
    .tunnel = {.code = 0xBC, .name = "SetInterpolationMode", .request = ByteRequest},
};
// The one entry here with a two-byte request and a reading. An entered 300 is 0x012C and is sent
// as 2C 01. The success text ends in an open label, since both the library form and the reading
// return the offset as text.
const ParamAction kSetJointPositionCompensation{
    .header = "\n=== Set Joint Position Compensation / 设置关节位置补偿 ===",
    .prompts = {{.text = "Enter compensation value (-32768 to 32767, default 0) / "
                         "请输入补偿值(-32768~32767, 默认0): "}},
    .library = SetCompensation,
    .success =
        "Joint position compensation set! Position offset / 关节位置补偿设置成功! "
        "位置补偿值: ",
    .failure = "Failed to set joint position compensation! / 关节位置补偿设置失败!",
    .tunnel = {.code = 0xBD,
               .name = "SetJointPositionCompensation",
               .request = WordRequest,
               .reading = CompensationOffset},
};
// The library form goes through JxFunc_SetChangeMode although the tunnel form is named
// SetHomeMode. By the legend, 0 and 1 choose what happens at power-on, whereas 2 carries out the
// homing action.
const ParamAction kSetHomeMode{
    .header = "\n=== Set Home Mode / 设置归零模式 ===",
    .prompts = {{.text = "Select home mode (0-2, default 0) / 请选择归零模式(0-2, 默认0): ",
                 .legend = "Home mode / 归零模式: 0-auto home on power/上电自执行归零, 1-no auto "
                           "home/上电不自动执行归零, 2-execute power-on action/执行上电归零动作"}},
    .library = JX_BYTE_COMMAND(JxFunc_SetChangeMode),
    .success = "Home mode set successfully! / 归零模式设置成功!",
    .failure = "Failed to set home mode! / 归零模式设置失败!",
    .tunnel = {.code = 0xBE, .name = "SetHomeMode", .request = ByteRequest},
};
// Numbers 10 to 19 are the custom actions, the same range that the save command below offers for
// storing; 0 to 9 are the built-in ones.
const ParamAction kExecuteInternalAction{
    .header = "\n=== Execute Internal Action / 执行内部动作 ===",
    .prompts = {{.text = "Enter action number (0-19, 0-9=internal, 10-19=custom, default 0) / "
                         "请输入动作编号(0-19, 0~9为内部动作, 10~19为自定义动作, 默认0): "}},
    .library = JX_BYTE_COMMAND(JxFunc_InternalAction),
    .success = "Internal action executed successfully! / 内部动作执行成功!",
    .failure = "Failed to execute internal action! / 内部动作执行失败!",
    .tunnel = {.code = 0xBF, .name = "ExecuteInternalAction", .request = ByteRequest},
};
// The default is given explicitly because the prompt promises 10. The other entries promise 0 and
// leave the field out, so prompt text and field must be changed together.
const ParamAction kSaveCurrentAction{
    .header = "\n=== Save Current Action / 保存当前动作 ===",
    .prompts = {{.text = "Enter action number (10-19, for custom actions, default 10) / "
                         "请输入动作编号(10-19, 用于保存自定义动作, 默认10): ",
                 .default_value = 10}},
    .library = JX_BYTE_COMMAND(JxFunc_SaveCurrentAction),
    .success = "Current action saved successfully! / 当前动作保存成功!",
    .failure = "Failed to save current action! / 当前动作保存失败!",
    .tunnel = {.code = 0xC0, .name = "SaveCurrentAction", .request = ByteRequest},
};

// Must stay below the actions it names: objects at this level are initialized in order of
// definition, and Param is handed those actions here. A new command needs a row with its own
// number, and the range in the prompt and the number of the return row move with it. The return
// row has an empty action.
const SubMenu kAdvancedMenu{
    .title = "Advanced Control / 高级控制功能",
    .rows = {{1, "Set RS485 mode / 设置RS485模式", Param(kSetRs485Mode)},
             {2, "Servo stop command / 舵机停止命令", Param(kServoStopAction)},
             {3, "Set force limit mode / 设置力限制模式", Param(kSetForceLimitMode)},
             {4, "Set internal interpolation mode / 设置内部插补模式",
              Param(kSetInterpolationMode)},
             {5, "Set joint position compensation / 设置关节位置补偿",
              Param(kSetJointPositionCompensation)},
             {6, "Set home mode / 设置归零模式", Param(kSetHomeMode)},
             {7, "Execute internal action / 执行内部动作", Param(kExecuteInternalAction)},
             {8, "Save current action / 保存当前动作", Param(kSaveCurrentAction)},
             {9, "Return to main menu / 返回主菜单", {}}},
    .prompt = "Select option (1-9) / 请选择功能选项(1-9): ",
};

}  // namespace

void AdvancedControlMenu(HandController& controller, ConsoleInput& input) {
  // Built anew for each visit; the table itself is constant, so nothing entered in one visit
  // carries over to the next through this file.
  MenuContext ctx{controller, input};
  RunSubMenu(kAdvancedMenu, ctx);
}

}  // namespace jx::console
