// hand_console: choose a bus, open it, bind the hand library and drive the hand from the menus.
#include <exception>
#include <string>

#include "app/bus_select.hpp"
#include "app/controller.hpp"
#include "app/input.hpp"
#include "app/output.hpp"
#include "menus/menus.hpp"
#include "platform/platform.hpp"

namespace {

using namespace jx::console;

// Shared by the three failure paths in Run, each of which then waits for one character.
constexpr const char* kPressAnyKey = "Press any key to exit... / 按任意键退出...";

int Run() {
  ConsoleInput& input = ConsoleInput::Standard();
  try {
    HandController controller;
    // The choice must come before Initialize, because SetBusKind may only be used until then.
    SelectCommunicationMode(controller, input);
    PrintLine("\nInitializing robotic hand controller... / 正在初始化机械手控制器...");
    if (controller.Initialize()) {
      MainMenu(controller, input);
      return 0;  // the controller's destruction closes everything
    }
    PrintLine(
        "Initialization failed, please check: / 初始化失败，请检查：\n"
        "1. Is PCAN hardware connected? / PCAN硬件是否连接\n"
        "2. Is PCAN driver installed? / PCAN驱动是否安装\n"
        "3. Is hardware occupied by other programs? / 硬件是否被其他程序占用\n" +
        std::string(kPressAnyKey));
    // At end of input this returns at once, so a run with closed input still finishes.
    input.WaitForCharacter();
    // The controller still exists during the wait above and is destroyed on this return. After an
    // exception it has already been destroyed by the time a handler prints its message.
    return -1;
  } catch (const std::exception& e) {
    PrintLine(std::string("Exception occurred / 发生异常: ") + e.what() +
              "\nPlease check if communication hardware is correctly installed / "
              "请检查通信硬件是否正确安装\n" +
              kPressAnyKey);
  } catch (...) {
    PrintLine(std::string("Unknown exception occurred / 未知异常发生\n") + kPressAnyKey);
  }
  input.WaitForCharacter();
  return -1;
}

}  // namespace

int main() {
  // Set before the first output, since the messages contain Chinese text.
  jx::console::platform::UseUtf8Console();
  PrintLine("===== JxHand Robotic Hand Controller / JxHand机械手控制器 =====\n");
  return Run();
}
