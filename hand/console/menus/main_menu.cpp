#include <exception>
#include <optional>
#include <string>

#include "app/controller.hpp"
#include "app/input.hpp"
#include "app/output.hpp"
#include "menus/menus.hpp"

namespace jx::console {

namespace {

constexpr const char* kMainMenu =
    "\n===== Main Menu / 主菜单 =====\n"
    "1. Get specified joint angle / 获取指定关节角度\n"
    "2. Angle control / 角度控制(位置或速度控制)\n"
    "3. Timed send 0xa0 command / 定时发送0xa0指令\n"
    "4. Timed get joint angles / 定时获取关节角度\n"
    "5. Log management / 日志管理\n"
    "6. Advanced control / 高级控制功能\n"
    "7. Device information / 设备信息管理\n"
    "8. Motion parameter extension / 运动参数扩展\n"
    "9. Touch functions / 触觉功能\n"
    "10. Exit / 退出\n"
    "Enter your choice (1-10) / 请输入选项(1-10): ";

void NotInThisBuild() {
  PrintLine("This function is not available in this build yet / 此版本暂未提供该功能");
}

// Runs one menu choice; false when the choice leaves the menu.
bool RunChoice(HandController& controller, ConsoleInput& input, std::int32_t choice) {
  switch (choice) {
    case 1:
      JointAngleQuery(controller, input);
      return true;
    case 2:
      AngleControlMenu(controller, input);
      return true;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      NotInThisBuild();
      return true;
    case 10:
      PrintLine("Exiting main menu / 退出主菜单");
      return false;
    default:
      PrintLine("Invalid input / 输入无效");
      return true;
  }
}

}  // namespace

void MainMenu(HandController& controller, ConsoleInput& input) {
  for (;;) {
    if (input.AtEnd()) {
      // The input has ended inside an action: leave as if Exit had been chosen.
      PrintLine("\nExiting main menu / 退出主菜单");
      return;
    }
    Print(kMainMenu);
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
    try {
      if (!RunChoice(controller, input, *choice)) return;
    } catch (const std::exception& e) {
      PrintLine(std::string("Input error / 输入错误: ") + e.what());
    }
  }
}

}  // namespace jx::console
