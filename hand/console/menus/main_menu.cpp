#include <exception>
#include <optional>
#include <string>

#include "app/controller.hpp"
#include "app/input.hpp"
#include "app/output.hpp"
#include "menus/menu_table.hpp"
#include "menus/menus.hpp"

namespace jx::console {

namespace {

// Runs a menu function of the (controller, input) shape as a row action.
template <void (*kMenu)(HandController&, ConsoleInput&)>
void Run(MenuContext& ctx) {
  kMenu(ctx.controller, ctx.input);
}

const MenuRows kMainRows{
    {1, "Get specified joint angle / 获取指定关节角度", Run<JointAngleQuery>},
    {2, "Angle control / 角度控制(位置或速度控制)", Run<AngleControlMenu>},
    {3, "Timed send 0xa0 command / 定时发送0xa0指令", Run<TimedSendStatusRequest>},
    {4, "Timed get joint angles / 定时获取关节角度", Run<TimedReadJointAngles>},
    {5, "Log management / 日志管理", Run<LogManagementMenu>},
    {6, "Advanced control / 高级控制功能", Run<AdvancedControlMenu>},
    {7, "Device information / 设备信息管理", Run<DeviceInformationMenu>},
    {8, "Motion parameter extension / 运动参数扩展", Run<MotionParameterMenu>},
    {9, "Touch functions / 触觉功能", Run<TouchFunctionMenu>},
    {10, "Exit / 退出", {}},
};

const std::string& MainMenuText() {
  static const std::string text = "\n===== Main Menu / 主菜单 =====\n" + MenuText(kMainRows, "\n") +
                                  "\nEnter your choice (1-10) / 请输入选项(1-10): ";
  return text;
}

}  // namespace

void MainMenu(HandController& controller, ConsoleInput& input) {
  for (;;) {
    if (input.AtEnd()) {
      // The input has ended inside an action: leave as if Exit had been chosen.
      PrintLine("\nExiting main menu / 退出主菜单");
      return;
    }
    Print(MainMenuText());
    std::string line;
    if (!input.ReadLine(line)) {
      PrintLine("\nExiting main menu / 退出主菜单");
      return;
    }
    if (line.empty()) {
      PrintLine("Input cannot be empty / 输入不能为空");
      continue;
    }
    const std::optional<std::int32_t> choice = ParseInt(line);
    if (!choice) {
      PrintLine("Invalid format / 格式错误");
      continue;
    }
    const MenuRow* row = FindRow(kMainRows, *choice);
    if (row == nullptr) {
      PrintLine("Invalid input / 输入无效");
      continue;
    }
    if (!row->action) {
      PrintLine("Exiting main menu / 退出主菜单");
      return;
    }
    try {
      MenuContext ctx{controller, input};
      row->action(ctx);
    } catch (const std::exception& e) {
      PrintLine(std::string("Input error / 输入错误: ") + e.what());
    }
  }
}

}  // namespace jx::console
