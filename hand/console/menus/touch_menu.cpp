// Main-menu option 9: the fingertip tactile sensors a motor controller reads out, and the
// decoders of the two sensor types. Every action goes through the hand library, on every bus.
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/output.hpp"
#include "menus/hand_call.hpp"
#include "menus/menu_table.hpp"
#include "menus/menus.hpp"

namespace jx::console {

namespace {

constexpr std::uint16_t kCalibrationWaitMs = 500;
constexpr std::uint16_t kValuesWaitMs = 2000;
static_assert(JX_TOUCH_VALUES_SIZE <= kTouchBufferBytes);

// A float as a stream prints it by default (six significant digits, no trailing zeros).
std::string DefaultFloat(float value) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(value));
  return buf;
}

std::optional<std::string> GetCalibration(HandController& c, std::uint8_t motor,
                                          const ActionValues& v) {
  const auto index = static_cast<std::uint8_t>(v[0]);
  std::uint32_t coefficient = 0;
  if (!Succeeded(
          JX_CALL_HAND(c, JxFunc_GetTouchCalib, motor, index, &coefficient, kCalibrationWaitMs))) {
    return std::nullopt;
  }
  // The four bytes as they came (little-endian), read as an IEEE-754 single.
  const float value = std::bit_cast<float>(coefficient);
  return std::to_string(motor) + " Finger / 手指 " + std::to_string(index) +
         " Touch calibration coefficient / 触觉标定系数: " + DefaultFloat(value);
}

std::optional<std::string> ClearCalibration(HandController& c, std::uint8_t motor,
                                            const ActionValues&) {
  if (!Succeeded(JX_CALL_HAND(c, JxFunc_ClearTouchValue, motor, kCalibrationWaitMs))) {
    return std::nullopt;
  }
  return std::to_string(motor) + " touch calibration data cleared / 触觉标定数据已清除";
}

// Reads the touch values into a zeroed buffer and shows them as a dump and one decode.
template <std::string (*kDecode)(const std::uint8_t*, std::size_t)>
std::optional<std::string> ReadValues(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint8_t values[kTouchBufferBytes] = {};
  if (!Succeeded(JX_CALL_HAND(c, JxFunc_GetTouchValue, motor, values, kValuesWaitMs))) {
    return std::nullopt;
  }
  return TouchDumpText(values, sizeof(values)) + kDecode(values, sizeof(values));
}

const ParamAction kGetCalibration{
    .header = "\n=== Get Touch Calibration / 获取触觉标定系数 ===",
    .prompts = {{.text = "Enter finger index (0-3) / 请输入系数索引 (0-3): ",
                 .required = true,
                 .min = 0,
                 .max = 3,
                 .refusal = "Invalid finger index / 无效的索引"}},
    .library = GetCalibration,
    .success = "Motor / 电机 ",
    .failure = "Failed to get touch calibration coefficient / 获取触觉标定系数失败",
    .invalid_motor = "Invalid motor ID / 无效的电机ID",
};
const ParamAction kClearCalibration{
    .header = "\n=== Clear Touch Value / 清除触觉标定数据 ===",
    .prompts = {},
    .library = ClearCalibration,
    .success = "Motor / 电机 ",
    .failure = "Failed to clear touch calibration data / 清除触觉标定数据失败",
    .invalid_motor = "Invalid motor ID / 无效的电机ID",
};
const ParamAction kSinglePointValues{
    .header = nullptr,
    .prompts = {},
    .library = ReadValues<FingerForcesText>,
    .success = "",
    .failure = "Failed / 失败",
    .invalid_motor = "Invalid motor ID",
};
const ParamAction kEightPointValues{
    .header = nullptr,
    .prompts = {},
    .library = ReadValues<EightPointText>,
    .success = "",
    .failure = "Failed / 失败",
    .invalid_motor = "Invalid motor ID",
};

const SubMenu kTouchMenu{
    .title = "Touch Function Management / 触觉功能管理",
    .rows = {{1, "Get touch calibration / 获取触觉标定系数", Param(kGetCalibration)},
             {2, "Clear touch value / 清除触觉标定数据", Param(kClearCalibration)},
             {3, "Get touch value (HuaLiChuang) / 华力创触觉", Param(kSinglePointValues)},
             {4, "Get touch value (PaXiNi 8pt) / 帕西尼触觉", Param(kEightPointValues)},
             {5, "Return to main menu / 返回主菜单", {}}},
    .prompt = "Select option (1-5) / 请选择(1-5): ",
};

std::int16_t Le16(const std::uint8_t* bytes, std::size_t length, std::size_t at) {
  // Bytes beyond the buffer read as 0: a short buffer still decodes, never past its end.
  const unsigned lo = at < length ? bytes[at] : 0;
  const unsigned hi = at + 1 < length ? bytes[at + 1] : 0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
}

}  // namespace

std::string TouchDumpText(const std::uint8_t* bytes, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += Hex2(bytes[i]) + " ";
    if ((i + 1) % 16 == 0) text += "\n";
  }
  return text + "\n";
}

std::string FingerForcesText(const std::uint8_t* bytes, std::size_t length) {
  std::size_t fingers = length / 6;
  if (fingers < 1) fingers = 1;
  if (fingers > 6) fingers = 6;
  std::string text = "\n--- [华力创 Photon Finger 5in1-SR 单点三维力] ---\n";
  text += "解析方式: 每指 6字节 = Fx int16 LE + Fy int16 LE + Fz int16 LE  (共 " +
          std::to_string(fingers) + " 指)";
  for (std::size_t i = 0; i < fingers; ++i) {
    const std::size_t at = 6 * i;
    const std::int16_t f[3] = {Le16(bytes, length, at), Le16(bytes, length, at + 2),
                               Le16(bytes, length, at + 4)};
    text += "\n 指" + std::to_string(i + 1) + ":";
    const char* names[3] = {" Fx=", "  Fy=", "  Fz="};
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double newtons = f[k] * 0.01;
      sum += newtons * newtons;
      text += names[k] + std::to_string(f[k]) + " (" + Fixed(newtons, 2) + "N)";
    }
    text += "  |F|=" + Fixed(std::sqrt(sum), 2) + "N  hex:";
    for (std::size_t k = at; k < at + 6; ++k) text += " " + Hex2(k < length ? bytes[k] : 0);
  }
  return text;
}

std::string EightPointText(const std::uint8_t* bytes, std::size_t length) {
  std::string text = "\n--- [帕西尼 Pxn 8点阵列 24字节 (8x PxnData_t fx/fy/fz)] ---";
  int sum = 0;
  for (std::size_t j = 0; j < 8; ++j) {
    const std::size_t at = 3 * j;
    const int fx = static_cast<std::int8_t>(at < length ? bytes[at] : 0);
    const int fy = static_cast<std::int8_t>(at + 1 < length ? bytes[at + 1] : 0);
    const int fz = at + 2 < length ? bytes[at + 2] : 0;
    const std::string n = std::to_string(j + 1);
    text += "\nPoint " + n + " / 点位" + n + ": fx=" + std::to_string(fx) +
            ", fy=" + std::to_string(fy) + ", fz=" + std::to_string(fz);
    sum += fx + fy + fz;
  }
  text += "\nheli_value / 合力: " + std::to_string(sum) +
          (sum > 10 ? "  Activated/已激活" : "  Not activated/未激活");
  return text;
}

void DecodeFingerForces(const std::uint8_t* bytes, std::size_t length) {
  PrintLine(FingerForcesText(bytes, length));
}

void TouchFunctionMenu(HandController& controller, ConsoleInput& input) {
  MenuContext ctx{controller, input};
  RunSubMenu(kTouchMenu, ctx);
}

}  // namespace jx::console
