// Main-menu option 8: per-motor parameters (rigidity, faults, protection, stroke) and driving a
// motor in PWM or current mode.
#include <string>
#include <vector>

#include "app/output.hpp"
#include "menus/hand_call.hpp"
#include "menus/menu_table.hpp"
#include "menus/menus.hpp"

namespace jx::console {

namespace {

constexpr std::uint16_t kWaitMs = 1000;

// The value, or 0 when it lies outside [min, max]; then narrowed to 16 bits.
std::int16_t InRangeOrZero(std::int32_t value, std::int32_t min, std::int32_t max) {
  return static_cast<std::int16_t>(value < min || value > max ? 0 : value);
}

// Tunnel requests and readings.
std::vector<std::uint8_t> Word16(std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return {static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)};
}
std::vector<std::uint8_t> ProtectionRequest(const ActionValues& v) {
  const auto config = static_cast<std::uint16_t>(v[0]);  // the low 16 bits, zero-extended
  return {static_cast<std::uint8_t>(config & 0xFF), static_cast<std::uint8_t>(config >> 8), 0, 0};
}
std::vector<std::uint8_t> PwmRequest(const ActionValues& v) {
  return Word16(InRangeOrZero(v[0], -1000, 1000));
}
std::vector<std::uint8_t> CurrentRequest(const ActionValues& v) {
  return Word16(InRangeOrZero(v[0], -2048, 2047));
}
// Reply bytes 1 to 4, little-endian, when the reply holds at least `need` bytes.
std::optional<std::uint32_t> Value32(const std::vector<std::uint8_t>& r, std::size_t need) {
  if (r.size() < need) return std::nullopt;
  return static_cast<std::uint32_t>(r[1] | (r[2] << 8) | (r[3] << 16)) |
         static_cast<std::uint32_t>(r[4]) << 24;
}
std::optional<std::string> RigidityReading(const std::vector<std::uint8_t>& r) {
  if (r.size() < 2) return std::nullopt;
  return "\nRigidity value / 刚度值: " + std::to_string(r[1]);
}
std::optional<std::string> ProtectionReading(const std::vector<std::uint8_t>& r) {
  const std::optional<std::uint32_t> value = Value32(r, 6);
  if (!value) return std::nullopt;
  return "\nConfig value / 配置值: 0x" + HexNoLead(*value & 0xFFFF);
}
// A stroke limit over the tunnel: reply bytes 1 to 4 of a reply of 5 bytes or more.
bool TunnelStroke(HandController& c, std::uint8_t motor, std::uint8_t code, std::uint32_t& value) {
  const std::optional<std::vector<std::uint8_t>> reply = TunnelCall(c, motor, code, {});
  const std::optional<std::uint32_t> v = reply ? Value32(*reply, 5) : std::nullopt;
  if (v) value = *v;
  return v.has_value();
}

std::optional<std::string> GetRigidity(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint8_t rigidity = 0;
  if (!Succeeded(JX_CALL_HAND(c, JxParam_GetRigidity, motor, &rigidity, kWaitMs))) {
    return std::nullopt;
  }
  return "\nRigidity value / 刚度值: " + std::to_string(rigidity);
}

std::optional<std::string> ClearFault(HandController& c, std::uint8_t motor, const ActionValues&) {
  return NoText(JX_CALL_HAND(c, JxParam_ClearFault, motor, kWaitMs));
}

std::optional<std::string> GetProtection(HandController& c, std::uint8_t motor,
                                         const ActionValues&) {
  std::uint16_t config = 0;
  if (!Succeeded(JX_CALL_HAND(c, JxParam_GetProtectionCfg, motor, &config, kWaitMs))) {
    return std::nullopt;
  }
  return "\nConfig value / 配置值: 0x" + HexNoLead(config);
}

std::optional<std::string> SetProtection(HandController& c, std::uint8_t motor,
                                         const ActionValues& v) {
  auto config = static_cast<std::uint16_t>(v[0]);  // the low 16 bits
  return NoText(JX_CALL_HAND(c, JxParam_SetProtectionCfg, motor, &config, kWaitMs));
}

std::optional<std::string> GetStroke(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint32_t upper = 0;
  std::uint32_t lower = 0;
  if (!GetStrokeUpper(c, motor, upper, kWaitMs) || !GetStrokeLower(c, motor, lower, kWaitMs)) {
    return std::nullopt;
  }
  return "\nStroke value / 行程值: " + std::to_string(upper - lower);  // wraps when lower > upper
}

std::optional<std::string> GetUpper(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint32_t upper = 0;
  if (!GetStrokeUpper(c, motor, upper, kWaitMs)) return std::nullopt;
  return std::to_string(upper);
}

std::optional<std::string> GetLower(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint32_t lower = 0;
  if (!GetStrokeLower(c, motor, lower, kWaitMs)) return std::nullopt;
  return std::to_string(lower);
}

std::optional<std::string> MovePwm(HandController& c, std::uint8_t motor, const ActionValues& v) {
  ServoInfo unused{};
  return NoText(JX_CALL_HAND(c, JxMotion_ServoMove_Pwm, motor, InRangeOrZero(v[0], -1000, 1000),
                             &unused, kWaitMs));
}

std::optional<std::string> MoveCurrent(HandController& c, std::uint8_t motor,
                                       const ActionValues& v) {
  ServoInfo unused{};
  return NoText(JX_CALL_HAND(c, JxMotion_CurrentMode, motor, InRangeOrZero(v[0], -2048, 2047),
                             &unused, kWaitMs));
}

const ParamAction kGetRigidity{
    .header = "\n=== Get Rigidity / 获取刚度 ===",
    .prompts = {},
    .library = GetRigidity,
    .success = "Rigidity retrieved successfully! / 刚度获取成功!",
    .failure = "Failed to get rigidity! / 刚度获取失败!",
    .tunnel = {.code = 0xC1, .reading = RigidityReading},
};
const ParamAction kClearFault{
    .header = "\n=== Clear Fault / 清除故障 ===",
    .prompts = {},
    .library = ClearFault,
    .success = "Fault cleared successfully! / 故障清除成功!",
    .failure = "Failed to clear fault! / 故障清除失败!",
    .tunnel = {.code = 0xC3, .name = "ClearFault"},
};
const ParamAction kGetProtectionConfig{
    .header = "\n=== Get Protection Config / 获取保护配置 ===",
    .prompts = {},
    .library = GetProtection,
    .success = "Protection config retrieved! / 保护配置获取成功!",
    .failure = "Failed to get protection config! / 保护配置获取失败!",
    .tunnel = {.code = 0xC4, .reading = ProtectionReading},
};
const ParamAction kSetProtectionConfig{
    .header = "\n=== Set Protection Config / 设置保护配置 ===",
    .prompts = {{.text = "Enter protection config value (0-65535, default 0) / "
                         "请输入保护配置值 (0-65535, 默认0): "}},
    .library = SetProtection,
    .success = "Protection config set successfully! / 保护配置设置成功!",
    .failure = "Failed to set protection config! / 保护配置设置失败!",
    .tunnel = {.code = 0xC5, .name = "SetProtectionConfig", .request = ProtectionRequest},
};
const ParamAction kGetStroke{
    .header = "\n=== Get Stroke / 获取行程 ===",
    .prompts = {},
    .library = GetStroke,
    .success = "Stroke retrieved! / 行程获取成功!",
    .failure = "Failed to get stroke! / 行程获取失败!",
};
const ParamAction kGetStrokeUpper{
    .header = "\n=== Get Stroke Upper Limit / 获取行程上限 ===",
    .prompts = {},
    .library = GetUpper,
    .success = "Stroke upper limit retrieved / 行程上限获取成功: ",
    .failure = "Failed to get stroke upper limit! / 行程上限获取失败!",
};
const ParamAction kGetStrokeLower{
    .header = "\n=== Get Stroke Lower Limit / 获取行程下限 ===",
    .prompts = {},
    .library = GetLower,
    .success = "Stroke lower limit retrieved / 行程下限获取成功: ",
    .failure = "Failed to get stroke lower limit! / 行程下限获取失败!",
};
const ParamAction kServoMovePwm{
    .header = "\n=== PWM Motion Control / PWM运动控制 ===",
    .prompts = {{.text = "Enter PWM value (-1000 to 1000, default 0) / "
                         "请输入PWM值 (-1000到1000, 默认0): "}},
    .library = MovePwm,
    .success = "PWM motion control successful! / PWM运动控制成功!",
    .failure = "PWM motion control failed! / PWM运动控制失败!",
    .tunnel = {.code = 0xA2, .name = "ServoMovePWM", .request = PwmRequest},
};
const ParamAction kServoMoveCurrent{
    .header = "\n=== Current Mode Motion / 电流模式运动 ===",
    .prompts = {{.text = "Enter current value (-2048 to 2047, unit 0.01A, default 0) / "
                         "请输入电流值 (-2048到2047, 单位0.01A, 默认0): "}},
    .library = MoveCurrent,
    .success = "Current mode motion successful! / 电流模式运动成功!",
    .failure = "Current mode motion failed! / 电流模式运动失败!",
    .tunnel = {.code = 0xA3, .name = "ServoMoveCurrent", .request = CurrentRequest},
};

const MenuRows kProtectionChoice{
    {1, "Get protection config / 获取保护配置", Param(kGetProtectionConfig)},
    {2, "Set protection config / 设置保护配置", Param(kSetProtectionConfig)}};
const MenuRows kStrokeChoice{{1, "Get stroke / 获取行程", Param(kGetStroke)},
                             {2, "Get stroke upper / 获取行程上限", Param(kGetStrokeUpper)},
                             {3, "Get stroke lower / 获取行程下限", Param(kGetStrokeLower)}};

const SubMenu kMotionMenu{
    .title = "Motion Parameter Extension / 运动参数扩展",
    .rows = {{1, "Get rigidity / 获取电机刚度", Param(kGetRigidity)},
             {2, "Clear fault / 清除故障", Param(kClearFault)},
             {3, "Get/Set protection config / 获取/设置保护配置",
              [](MenuContext& ctx) {
                RunChoice(kProtectionChoice, "Select (1-2) / 请选择(1-2): ", ctx);
              }},
             {4, "Get stroke / 获取行程",
              [](MenuContext& ctx) {
                RunChoice(kStrokeChoice, "Select (1-3) / 请选择(1-3): ", ctx);
              }},
             {5, "PWM motion control / PWM运动控制", Param(kServoMovePwm)},
             {6, "Current mode motion / 电流模式运动", Param(kServoMoveCurrent)},
             {7, "Return to main menu / 返回主菜单", {}}},
    .prompt = "Select option (1-7) / 请选择功能选项(1-7): ",
};

}  // namespace

bool GetStrokeUpper(HandController& controller, std::uint8_t motor, std::uint32_t& value,
                    std::uint16_t timeout_ms) {
  if (TunnelServes(controller)) return TunnelStroke(controller, motor, 0xAE, value);
  return Succeeded(JX_CALL_HAND(controller, JxParam_GetStroke_H, motor, &value, timeout_ms));
}

bool GetStrokeLower(HandController& controller, std::uint8_t motor, std::uint32_t& value,
                    std::uint16_t timeout_ms) {
  if (TunnelServes(controller)) return TunnelStroke(controller, motor, 0xB0, value);
  return Succeeded(JX_CALL_HAND(controller, JxParam_GetStroke_L, motor, &value, timeout_ms));
}

void MotionParameterMenu(HandController& controller, ConsoleInput& input) {
  MenuContext ctx{controller, input};
  RunSubMenu(kMotionMenu, ctx);
}

}  // namespace jx::console
