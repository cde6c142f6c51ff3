// Main-menu option 5: the log a motor controller keeps. Every action goes through the hand
// library's log commands, on every bus.
#include <string>

#include "app/output.hpp"
#include "menus/hand_call.hpp"
#include "menus/menu_table.hpp"
#include "menus/menus.hpp"

namespace jx::console {

namespace {

constexpr std::uint16_t kWaitMs = 1000;
constexpr std::uint32_t kFromStart = 0;
// The frame length the start of an upload asks for: the largest frame a CAN FD bus carries.
// The controller lowers it to what it grants, and that is what is shown.
constexpr std::uint8_t kRequestedFrameLength = 64;
constexpr std::size_t kLogDisplayBytes = 64;

std::optional<std::string> StartUpload(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint8_t frame_length = kRequestedFrameLength;
  std::uint32_t actual_length = 0;
  std::uint8_t spare = 0;
  if (!Succeeded(JX_CALL_HAND(c, JxFunc_StartLogUpload, motor, kFromStart, &frame_length,
                              &actual_length, &spare, kWaitMs))) {
    return std::nullopt;
  }
  return "\nFrame length / 帧长度: " + std::to_string(frame_length) +
         ", Actual length / 实际长度: " + std::to_string(actual_length);
}

std::optional<std::string> ReadData(HandController& c, std::uint8_t motor, const ActionValues&) {
  // One read returns at most JX_LOG_READ_MAX bytes; the display shows the zeroed buffer whole.
  std::uint8_t data[kLogDisplayBytes] = {};
  if (!Succeeded(JX_CALL_HAND(c, JxFunc_ReadLogData, motor, kFromStart, data,
                              static_cast<std::uint8_t>(JX_LOG_READ_MAX), kWaitMs))) {
    return std::nullopt;
  }
  std::string text = "\nData / 数据: ";
  for (std::uint8_t b : data) text += Hex2(b) + " ";
  return text;
}

std::optional<std::string> StopUpload(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint32_t remaining = 0;
  if (!Succeeded(JX_CALL_HAND(c, JxFunc_StopLogUpload, motor, &remaining, kWaitMs))) {
    return std::nullopt;
  }
  return std::to_string(remaining);
}

std::optional<std::string> ClearLog(HandController& c, std::uint8_t motor, const ActionValues&) {
  return NoText(JX_CALL_HAND(c, JxFunc_ClearLogData, motor, kWaitMs));
}

std::optional<std::string> Configure(HandController& c, std::uint8_t motor, const ActionValues& v) {
  const auto save = static_cast<std::uint8_t>(v[0]);
  const auto realtime = static_cast<std::uint8_t>(v[1]);
  return NoText(JX_CALL_HAND(c, JxFunc_LogSetEnable, motor, save, realtime, kWaitMs));
}

const ParamAction kStart{
    .header = "\n=== Start Log Upload / 开始日志上传 ===",
    .prompts = {},
    .library = StartUpload,
    .success = "Log upload started successfully! / 日志上传开始成功!",
    .failure = "Failed to start log upload! / 日志上传开始失败!",
};
const ParamAction kRead{
    .header = "\n=== Read Log Data / 读取日志数据 ===",
    .prompts = {},
    .library = ReadData,
    .success = "Log data read successfully! / 日志数据读取成功!",
    .failure = "Failed to read log data! / 日志数据读取失败!",
};
const ParamAction kStop{
    .header = "\n=== Stop Log Upload / 停止日志上传 ===",
    .prompts = {},
    .library = StopUpload,
    .success = "Log upload stopped! Remaining length / 日志上传停止成功! 剩余长度: ",
    .failure = "Failed to stop log upload! / 日志上传停止失败!",
};
const ParamAction kClear{
    .header = "\n=== Clear Log Data / 清除日志数据 ===",
    .prompts = {},
    .library = ClearLog,
    .success = "Log data cleared successfully! / 日志数据清除成功!",
    .failure = "Failed to clear log data! / 日志数据清除失败!",
};
const ParamAction kConfigure{
    .header = "\n=== Configure Log Function / 配置日志功能 ===",
    .prompts = {{.text = "Save log 0=off, 1=on (default 0) / 保存日志 0=关闭, 1=开启 (默认0): "},
                {.text =
                     "Realtime log 0=off, 1=on (default 0) / 实时日志 0=关闭, 1=开启 (默认0): "}},
    .library = Configure,
    .success = "Log function configured successfully! / 日志功能配置成功!",
    .failure = "Failed to configure log function! / 日志功能配置失败!",
};

const SubMenu kLogMenu{
    .title = "Log Management / 日志管理",
    .rows = {{1, "Start log upload / 开始日志上传", Param(kStart)},
             {2, "Read log data / 读取日志数据", Param(kRead)},
             {3, "Stop log upload / 停止日志上传", Param(kStop)},
             {4, "Clear log data / 清除日志数据", Param(kClear)},
             {5, "Configure log function / 配置日志功能", Param(kConfigure)},
             {6, "Return to main menu / 返回主菜单", {}}},
    .prompt = "Select option (1-6) / 请选择功能选项(1-6): ",
};

}  // namespace

void LogManagementMenu(HandController& controller, ConsoleInput& input) {
  MenuContext ctx{controller, input};
  RunSubMenu(kLogMenu, ctx);
}

}  // namespace jx::console
