// The console end to end: the real program under a pseudo-terminal, the real hand library
// beside it, and the PCAN-Basic stand-in with the simulated hand behind the system loader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console_fixture.hpp"
#include "platform/platform.hpp"
#include "pty_session.hpp"

namespace jx::console {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Types lines into hand_console and waits for its exact bilingual prompts and answers, then checks
// exit codes, how often a line was printed and, for moves, the frames the simulated hand logged.
// Tests on ConsoleE2E get a pseudo-terminal session from Start, whose environment settings choose
// the simulated faults, and most reach the menu through ReachMainMenu and end with LeaveMenu.
// LeaveMenu waits for the program to exit, so MixTargets is called after it, on a finished log.
// ConsoleCopy tests instead run a copied program through a shell with all its input given up
// front, to control which hand library lies beside it.
TEST_F(ConsoleE2E, BannerDefaultPcanBusAndCleanExit) {
  auto s = Start();
  ASSERT_TRUE(s->Expect(kBanner)) << s->Output();
  // rfind with position 0 can match only at the very start, so this fails if a single character is
  // printed ahead of the banner.
  EXPECT_EQ(s->Output().rfind(kBanner, 0), 0u) << "the banner comes first";
  ASSERT_TRUE(
      s->Expect("\n===== Communication Mode Selection / 通信模式选择 =====\n"
                "1. PCAN (CAN bus communication / CAN总线通信)\n"
                "2. RS485 (Serial communication / 串口通信)\n"
                "3. CANalyst-II (USB-CAN adapter / USB-CAN适配器)\n"
                "4. EtherCAT (SOEM master / EtherCAT主站)\n"
                "5. CANFD analyzer (Chuangxin USBCANFD / 创芯CANFD分析卡, 1M/5M)\n" +
                kModePrompt));
  // An empty line takes the default bus, which must open without any further question.
  s->Send("\n");
  ASSERT_TRUE(
      s->Expect("No input, defaulting to PCAN mode / 无输入，默认使用PCAN模式\n"
                "\nInitializing robotic hand controller... / 正在初始化机械手控制器...\n"
                "DLL loaded successfully / 成功加载DLL\n"
                "System initialization complete, entering main mode / "
                "系统初始化完成，进入主模式\n"
                "\n===== Main Menu / 主菜单 =====\n"
                "1. Get specified joint angle / 获取指定关节角度\n"))
      << s->Output();
  ASSERT_TRUE(s->Expect("10. Exit / 退出\n" + kMenuPrompt));
  LeaveMenu(*s);
}

TEST_F(ConsoleE2E, ReadsAJointAngleAndRefusesAnInvalidMotor) {
  auto s = Start();
  ASSERT_TRUE(s->Expect(kModePrompt));
  s->Send("1\n");
  ASSERT_TRUE(s->Expect("PCAN mode selected / 已选择PCAN模式\n"));
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  s->Send("1\n");
  ASSERT_TRUE(s->Expect("Enter motor ID (1-6) / 请输入电机ID (1-6): "));
  s->Send("3\n");
  // The simulated joint rests at count 2048 of 4095, and joint 3 spans 87 degrees: 2048 / 4095 x
  // 87 = 43.51, printed as 43.5.
  ASSERT_TRUE(
      s->Expect("\n=== Get Motor Angle / 获取电机角度 ===\n"
                "Motor / 电机 3 angle / 角度: 43.5 deg\n"))
      << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  // The menu choice and the motor ID go out together. A refused ID leads straight back to the main
  // menu and does not ask for the motor again.
  s->Send("1\n9\n");
  ASSERT_TRUE(s->Expect("Invalid motor ID / 无效的电机ID: 9 (valid range / 有效范围 1-6)\n"))
      << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  LeaveMenu(*s);
  // The quiet read prints no status block of its own.
  EXPECT_EQ(s->Count("=== Motor 3 Return Data"), 0) << s->Output();
}

TEST_F(ConsoleE2E, MainMenuAnswersBadLines) {
  auto s = Start();
  ReachMainMenu(*s);
  // The eleven-digit number does not fit a 32-bit int, so it gets the same answer as text. 0 and
  // 11 are readable numbers just outside the menu's 1 to 10 and get the other answer.
  const std::pair<const char*, const char*> cases[] = {
      {"\n", "Input cannot be empty / 输入不能为空\n"}, {"abc\n", "Invalid format / 格式错误\n"},
      {"99999999999\n", "Invalid format / 格式错误\n"}, {"0\n", "Invalid input / 输入无效\n"},
      {"11\n", "Invalid input / 输入无效\n"},
  };
  for (const auto& [line, answer] : cases) {
    s->Send(line);
    ASSERT_TRUE(s->Expect(answer)) << line << s->Output();
    // The prompt must come back after each bad line, which shows that the line was used up and the
    // menu still works.
    ASSERT_TRUE(s->Expect(kMenuPrompt));
  }
  LeaveMenu(*s);
}

TEST_F(ConsoleE2E, HandClosedPresetReachesTheHandAndTheJointsMove) {
  auto s = Start();
  ReachMainMenu(*s);
  s->Send("2\n");
  ASSERT_TRUE(s->Expect("Select control mode (1-4) / 请选择控制方式(1-4): "));
  s->Send("1\n");
  ASSERT_TRUE(
      s->Expect("\nHand closed angle settings / 手掌握拳角度设置:\n"
                "- Joint / 关节 1: 45 deg (0-135 deg)\n"
                "- Joint / 关节 2: 20 deg (0-40 deg)\n"
                "- Joint / 关节 3: 60 deg (0-87 deg)\n"
                "- Joint / 关节 4: 45 deg (0-90 deg)\n"
                "- Joint / 关节 5: 60 deg (0-90 deg)\n"
                "- Joint / 关节 6: 70 deg (0-88 deg)\n"))
      << s->Output();
  // Four empty lines accept the default at each remaining prompt of the preset; the speed 2000 and
  // current 1000 checked in the log below come from here.
  s->Send("\n\n\n\n");
  ASSERT_TRUE(s->Expect("Hand closed command sent / 手掌握拳指令已发送\n")) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  // The joints move toward their targets at the commanded speed (joint 1 needs about a third
  // of a second at the default speed): ask for joint 1 until it reads the preset's 45 degrees.
  const std::string arrived = "Motor / 电机 1 angle / 角度: 45.0 deg\n";
  // The deadline keeps a joint that never arrives from looping forever, and the steady clock is
  // unaffected by changes to the system time.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (s->Count(arrived) == 0 && std::chrono::steady_clock::now() < give_up) {
    s->Send("1\n1\n");
    // Late motion replies are printed as they come, also between these two lines.
    ASSERT_TRUE(s->Expect("\n=== Get Motor Angle / 获取电机角度 ===\n")) << s->Output();
    ASSERT_TRUE(s->Expect("Motor / 电机 1 angle / 角度: ")) << s->Output();
    ASSERT_TRUE(s->Expect(kMenuPrompt)) << s->Output();
  }
  // Each pass asks once and the loop stops at the first match, so the count is 1 on arrival and 0
  // if the deadline passed first.
  EXPECT_EQ(s->Count(arrived), 1) << s->Output();
  LeaveMenu(*s);

  const auto targets = MixTargets();
  // Each target is the preset angle as a share of the joint's range, scaled to 4095 and cut to a
  // whole number. Joint 2: 20 / 40 x 4095 = 2047.5, sent as 2047. Joint 6: 70 / 88 x 4095 =
  // 3257.4, sent as 3257.
  const unsigned counts[6] = {1365, 2047, 2824, 2047, 2730, 3257};
  ASSERT_EQ(targets.size(), 6u);
  for (unsigned id = 1; id <= 6; ++id) {
    // Checked before the lookup because at() throws on a missing key, which would hide which motor
    // got no frame.
    ASSERT_TRUE(targets.count(id)) << "motor " << id;
    EXPECT_EQ(targets.at(id), (std::vector<unsigned>{counts[id - 1], 2000, 1000}))
        << "motor " << id;
  }
}

// A slow move is still under way when the angle is read: joint 1 needs about 7 s from its
// start at 2048 counts (67.5 deg) to the preset's 1365 counts at 100 counts a second.
TEST_F(ConsoleE2E, AReadRightAfterASlowPresetShowsTheJointOnItsWay) {
  auto s = Start();
  ReachMainMenu(*s);
  // Main menu option 2, preset 1, speed 100, then three empty lines for the remaining defaults.
  s->Send("2\n1\n100\n\n\n\n");
  ASSERT_TRUE(s->Expect("Hand closed command sent / 手掌握拳指令已发送\n")) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  s->Send("1\n1\n");
  const std::string label = "Motor / 电机 1 angle / 角度: ";
  ASSERT_TRUE(s->Expect(label)) << s->Output();
  // Waits for the unit behind the number as well; otherwise the output could end in the middle of
  // the digits and a shortened angle would be parsed.
  ASSERT_TRUE(s->Expect(" deg\n")) << s->Output();
  const std::string& out = s->Output();
  // rfind takes the latest angle line, and strtod stops by itself at the space before "deg".
  const double angle = std::strtod(out.c_str() + out.rfind(label) + label.size(), nullptr);
  // Both bounds are strict: 67.5 would mean that no motion shows yet, and 45.0 that the joint has
  // already arrived.
  EXPECT_LT(angle, 67.5) << out;
  EXPECT_GT(angle, 45.0) << out;
  LeaveMenu(*s);
}

TEST_F(ConsoleE2E, SingleJointDrivesTheOthersToZero) {
  auto s = Start();
  ReachMainMenu(*s);
  s->Send("2\n3\n");
  ASSERT_TRUE(
      s->Expect("\n=== Single Joint Angle Control / 指定关节角度控制 ===\n"
                "Enter joint ID (1-6) / 请输入关节ID (1-6): "));
  s->Send("3\n");
  ASSERT_TRUE(
      s->Expect("Angle range / 角度范围: 0-87 deg\n"
                "Enter target angle (deg) / 请输入目标角度(度): "));
  s->Send("30\n");
  ASSERT_TRUE(s->Expect("Enter speed (default 2000) / 请输入速度 (默认2000): "));
  s->Send("70000\n\n7\n");  // speed sent as its low 16 bits; hand 7 becomes 1
  ASSERT_TRUE(
      s->Expect("Select control mode 0=position, 1=speed (default 0) / 请选择控制模式 "
                "(默认0): "));
  s->Send("9\n");  // mode 9 is position mode
  ASSERT_TRUE(s->Expect("Joint 3 angle control command sent / 关节3角度控制指令已发送\n"))
      << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  // Text in place of a joint ID abandons the command. It must send no move, because MixTargets
  // keeps the last one per motor and would then show it in place of the first.
  s->Send("2\n3\nx\n");
  ASSERT_TRUE(s->Expect("Input format error / 输入格式错误: ")) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  LeaveMenu(*s);

  const auto targets = MixTargets();
  ASSERT_EQ(targets.size(), 6u);
  for (unsigned id = 1; id <= 6; ++id) {
    // Joint 3 goes to 30 / 87 x 4095 = 1412.07, cut to 1412, while the other five get 0. The speed
    // typed as 70000 arrives as 70000 - 65536 = 4464, and the current keeps its default of 1000.
    EXPECT_EQ(targets.at(id), (std::vector<unsigned>{id == 3 ? 1412u : 0u, 70000 & 0xFFFF, 1000}))
        << "motor " << id;
  }
}

TEST_F(ConsoleE2E, TraceSwitchPrintsOneLinePerSentFrame) {
  for (const char* setting : {"1", "0", ""}) {
    SCOPED_TRACE(setting);
    // Start puts its own trace setting at the front of the list, so the one given here comes after
    // it.
    auto s = Start({std::string("JXHAND_CAN_TRACE=") + setting});
    ReachMainMenu(*s);
    s->Send("1\n3\n");
    ASSERT_TRUE(s->Expect("Motor / 电机 3 angle / 角度: 43.5 deg\n")) << s->Output();
    ASSERT_TRUE(s->Expect(kMenuPrompt));
    LeaveMenu(*s);
    // Only "1" switches the trace on; "0" must leave it off just as a missing setting would.
    const int expected = std::string(setting) == "1" ? 1 : 0;
    EXPECT_EQ(s->Count("[DEBUG] CAN TX - ID: 0x3, Len: 1, Data: a0 \n"), expected) << s->Output();
    // The total equals the count of the one expected line, so one angle read sends a single frame
    // and nothing else prints a debug line.
    EXPECT_EQ(s->Count("[DEBUG]"), expected) << s->Output();
  }
}

TEST_F(ConsoleE2E, SilentMotorPrintsTheFailureLine) {
  // Only motor 3 stops answering; motor 2 is read afterwards to show that one failed read does not
  // disturb the next.
  auto s = Start({"JXSIM_SILENT=3"});
  ReachMainMenu(*s);
  s->Send("1\n3\n");
  ASSERT_TRUE(s->Expect("Failed to get motor angle / 获取电机角度失败 3\n")) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  EXPECT_EQ(s->Count("error code"), 0) << "quiet reads show no error code";
  s->Send("1\n2\n");
  // Joint 2 rests at 2048 / 4095 x 40 = 20.0 degrees.
  ASSERT_TRUE(s->Expect("Motor / 电机 2 angle / 角度: 20.0 deg\n")) << s->Output();
  LeaveMenu(*s);
}

TEST_F(ConsoleE2E, WriteErrorIsReportedAndTheReadFails) {
  // The bus opens normally and only writes fail, so the menu is reached and the status 32 shows up
  // in the send error, followed by the read's own failure line.
  auto s = Start({"JXSIM_PCAN_WRITE_STATUS=32"});
  ReachMainMenu(*s);
  s->Send("1\n3\n");
  ASSERT_TRUE(s->Expect("Failed to send message / 发送消息失败: 32\n")) << s->Output();
  ASSERT_TRUE(s->Expect("Failed to get motor angle / 获取电机角度失败 3\n")) << s->Output();
  LeaveMenu(*s);
}

TEST_F(ConsoleE2E, MissingPcanBasicLibraryFailsInitialisation) {
  // Built without Start, which adds the standin directory to the library path for each session.
  // The test needs a machine where the system loader finds no PCAN-Basic library on its own.
  auto s = std::make_unique<PtySession>(BinDir() + "/hand_console",
                                        std::vector<std::string>{"LD_LIBRARY_PATH="});
  ASSERT_TRUE(s->Expect(kModePrompt));
  s->Send("\n");
  ASSERT_TRUE(
      s->Expect("DLL loaded successfully / 成功加载DLL\n"
                "Initialization failed / 初始化失败: The PCAN-Basic DLL couldn't be "
                "loaded!\n" +
                kInitHints))
      << s->Output();
  // Answers the "Press any key" line that ends the hints; the program waits there before it exits.
  s->Send("\n");
  // A parent process sees just the low eight bits of an exit code, so -1 arrives as 255.
  EXPECT_EQ(s->WaitExit(), 255) << s->Output();  // -1
}

TEST_F(ConsoleE2E, PcanInitialisationStatusIsPrinted) {
  auto s = Start({"JXSIM_PCAN_INIT_STATUS=5"});
  ASSERT_TRUE(s->Expect(kModePrompt));
  s->Send("1\n");
  ASSERT_TRUE(s->Expect("Failed to initialize PCAN device / 初始化PCAN设备失败: 5\n" + kInitHints))
      << s->Output();
  // Closing the input must serve as the key press, so a failed start does not hang when nobody can
  // type.
  s->SendEndOfInput();
  EXPECT_EQ(s->WaitExit(), 255) << s->Output();
}

TEST_F(ConsoleE2E, Rs485RetryDialogue) {
  auto s = Start();
  ASSERT_TRUE(s->Expect(kModePrompt));
  // Selects RS485 and leaves the port empty, which falls back to COM3.
  s->Send("2\n\n");
  ASSERT_TRUE(
      s->Expect("RS485 mode selected / 已选择RS485模式\nCOM port / COM端口: COM3\n"
                "Baud rate / 波特率: 5000000 bps\n"));
  const std::string dialogue =
      "\n=== RS485 Initialization Failed / RS485初始化失败 ===\n"
      "Please check the following / 请检查以下内容:\n"
      "  1. Port COM3 exists / 端口 COM3 是否存在\n"
      "  2. Port is not in use by another application / 端口未被其他程序占用\n"
      "  3. You have permission to access the port / 您有权限访问该端口\n"
      "  4. Hardware supports 5Mbps baud rate / 硬件支持5Mbps波特率\n"
      "\nOptions / 选项:\n"
      "1. Retry with same port / 使用相同端口重试\n"
      "2. Enter different COM port / 输入不同的COM端口\n"
      "3. Exit / 退出\n"
      "Select option (1-3) / 请选择选项 (1-3): ";
  ASSERT_TRUE(s->Expect(dialogue)) << s->Output();
  // An empty line counts as option 1 and tries the same port again, which ends in the same
  // dialogue.
  s->Send("\n");
  ASSERT_TRUE(s->Expect("Retrying... / 正在重试...\n"));
  ASSERT_TRUE(s->Expect("Select option (1-3) / 请选择选项 (1-3): "));
  s->Send("2\n7\n");
  ASSERT_TRUE(s->Expect("Trying port / 尝试端口: COM7\n"));
  // The dialogue must now name the new port; if the old one were kept, COM3 would still stand
  // here.
  ASSERT_TRUE(s->Expect("  1. Port COM7 exists / 端口 COM7 是否存在\n"));
  // An option outside 1 to 3 does not leave the dialogue but causes another attempt.
  s->Send("9\n");
  ASSERT_TRUE(s->Expect("Invalid option, retrying... / 无效选项，正在重试...\n"));
  s->Send("3\n");
  ASSERT_TRUE(s->Expect("Exiting... / 正在退出...\n" + kInitHints)) << s->Output();
  s->Send("\n");
  EXPECT_EQ(s->WaitExit(), 255) << s->Output();
  // The device is reported closed exactly once even though initialisation never succeeded.
  EXPECT_EQ(s->Count(kDeviceClosed), 1);
  EXPECT_EQ(s->Count(kRs485Closed), 0) << s->Output();  // no port was ever open
}

// Closing the input at any prompt ends the program: menus leave as if Exit was chosen, the
// retry dialogue exits, and nothing waits or spins on the closed input.
TEST_F(ConsoleE2E, EndOfInputAtAnyPromptEndsTheProgram) {
  // One prompt to close the input under: a label for failure messages, the keystrokes that lead
  // there, the text to wait for and the expected exit code.
  struct Case {
    const char* prompt;
    const char* typed;
    std::string shown;  // the prompt the input is closed under (empty: the mode prompt, seen)
    int exit_code;
  };
  const std::string speed = "Enter speed (default 2000) / 请输入速度 (默认2000): ";
  const std::string retry = "Select option (1-3) / 请选择选项 (1-3): ";
  // Prompts at or below the main menu end with 0, those of a bus that cannot be opened with 255.
  // Bus selection also expects 0: closed input there acts like the default choice, so the program
  // goes on through PCAN to the main menu and leaves from it.
  const Case cases[] = {
      {"bus selection", "", "", 0},
      {"main menu", "\n", kMenuPrompt, 0},
      {"motor ID", "\n1\n", "Enter motor ID (1-6) / 请输入电机ID (1-6): ", 0},
      {"angle control", "\n2\n", "Select control mode (1-4) / 请选择控制方式(1-4): ", 0},
      {"preset speed", "\n2\n1\n", speed, 0},
      {"preset control mode", "\n2\n2\n\n\n\n",
       "Select control mode 0=position, 1=speed (default 0) / 请选择控制模式 0=位置控制, "
       "1=速度控制 (默认0): ",
       0},
      {"joint ID token", "\n2\n3\n", "Enter joint ID (1-6) / 请输入关节ID (1-6): ", 0},
      {"target angle token", "\n2\n3\n3\n", "Enter target angle (deg) / 请输入目标角度(度): ", 0},
      {"single joint hand", "\n2\n3\n3\n10\n\n\n",
       "Select hand 0=left, 1=right (default 1) / 请选择左右手 (默认1): ", 0},
      {"RS485 port", "2\n",
       "Enter COM port number (e.g., 3 for COM3) / 请输入COM端口号 (例如: 3 表示COM3): ", 255},
      {"RS485 retry", "2\n3\n", retry, 255},
      {"RS485 new port", "2\n3\n2\n",
       "Enter new COM port number (e.g., 3 for COM3) / 请输入新的COM端口号 (例如: 3 表示COM3): ",
       255},
      {"CANalyst-II channel", "3\n0\n",
       "Enter CAN channel (0 or 1, default 0) / 请输入CAN通道 (0或1, 默认0): ", 255},
      {"CANalyst-II retry", "3\n\n\n", retry, 255},
      {"EtherCAT adapter", "4\n",
       "Or press Enter to auto-select first adapter / 或按回车自动选择第一个网卡: ", 255},
      {"EtherCAT clocks", "4\nnone\n\n",
       "Use distributed clocks (DC)? (0=no, 1=yes, default 0) / 是否使用分布式时钟? (0=否, "
       "1=是, 默认0): ",
       255},
      {"CAN FD preset", "5\n", "Select preset (default 1) / 请选择预设 (默认1): ", 255},
      {"CAN FD retry", "5\n2\n\n\n", retry, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    // No adapter at all: every bus but PCAN ends in its retry dialogue.
    auto s = Start({"JXSIM_CANALYST_ABSENT=1", "JXSIM_CANFD_ABSENT=1", "JXSIM_ECAT_ABSENT=1"});
    ASSERT_TRUE(s->Expect(kModePrompt)) << s->Output();
    s->Send(c.typed);
    // Close the input only once the program waits at the prompt under test.
    ASSERT_TRUE(s->Expect(c.shown)) << s->Output();
    s->SendEndOfInput();
    // The time limit turns a program that waits or spins on the closed input into a failure
    // instead of a stuck test run.
    EXPECT_EQ(s->WaitExit(20s), c.exit_code) << s->Output();
    EXPECT_EQ(s->Count(kDeviceClosed), 1) << s->Output();
    // The two ways out are told apart by their text too: a normal end passes through the main
    // menu's exit line, a failed start through the dialogue's exit line and one set of hints.
    if (c.exit_code == 0) {
      EXPECT_EQ(s->Count("Exiting main menu / 退出主菜单"), 1) << s->Output();
    } else {
      EXPECT_EQ(s->Count("Exiting... / 正在退出..."), 1) << s->Output();
      EXPECT_EQ(s->Count(kInitHints), 1) << s->Output();
    }
  }
}

}  // namespace
}  // namespace jx::console

namespace jx::console {
namespace {

// A copy of the console in a directory of its own, beside the hand library of a test's choice
// (or none): the console must load the library from its own directory and nowhere else.
class ConsoleCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/jx_console_copy_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    Copy(BinDir() + "/hand_console", dir_ + "/hand_console", 0755);
  }
  // rmdir removes only an empty directory, so both files go first. Removing the library simply
  // fails, without harm, in the test that never placed one.
  void TearDown() override {
    std::remove((dir_ + "/hand_console").c_str());
    std::remove((dir_ + "/libJxhandLibx64.so").c_str());
    rmdir(dir_.c_str());
  }
  static void Copy(const std::string& from, const std::string& to, int mode) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    // Closing flushes the data and releases the write handle; Linux refuses to run a program that
    // is still open for writing.
    out.close();
    chmod(to.c_str(), static_cast<mode_t>(mode));
  }
  // The variant names a directory under fakes. The copy takes the file name the console looks for,
  // and has to be in place before RunToTheEnd starts the program.
  void UseFakeLibrary(const std::string& variant) {
    Copy(BinDir() + "/fakes/" + variant + "/libJxhandLibx64.so", dir_ + "/libJxhandLibx64.so",
         0644);
  }
  // Runs the copy from the real build directory, where the real library lies beside the cwd.
  std::string RunToTheEnd(int expected_exit) {
    // The here-document supplies two empty lines, one for the bus prompt and one for the key press
    // after the hints. If the console hangs, timeout ends it after 60 seconds, with a kill 5
    // seconds later if needed, and its own exit status then differs from the expected one.
    const std::string command = "cd '" + BinDir() + "' && LD_LIBRARY_PATH='" + BinDir() +
                                "/standin' timeout -k 5 60 '" + dir_ +
                                "/hand_console' 2>&1 <<'EOF'\n\n\nEOF\n";
    std::string output;
    FILE* p = popen(command.c_str(), "r");
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and cannot be
    // used in a function that returns a string; the plain check below does the leaving.
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return output;
    char buf[4096];
    // Reads until the program has closed its output, so pclose does not cut the pipe off while
    // text is still being written.
    for (std::size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) output.append(buf, n);
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status));
    // The shell passes on the status of timeout, which in turn hands through the console's own
    // exit code when the time limit was not reached.
    EXPECT_EQ(WEXITSTATUS(status), expected_exit) << output;
    return output;
  }
  std::string dir_;
};

TEST_F(ConsoleCopy, HandLibraryIsNeverTakenFromTheCurrentDirectory) {
  const std::string out = RunToTheEnd(255);
  // The hints are joined directly to the error in the searched text, so any line printed between
  // the two makes the test fail.
  EXPECT_NE(out.find("\nError: Cannot find required DLL file / 错误: 无法找到所需的DLL文件\n" +
                     kInitHints),
            std::string::npos)
      << out;
}

TEST_F(ConsoleCopy, MissingBusSetUpExportFailsInitialisation) {
  // This library can be loaded but lacks a function the console looks up, so the success line for
  // loading still comes before the failure.
  UseFakeLibrary("no_init");
  const std::string out = RunToTheEnd(255);
  EXPECT_NE(out.find("DLL loaded successfully / 成功加载DLL\n"
                     "Failed to get function pointers from DLL / 从DLL获取函数指针失败\n" +
                     kInitHints),
            std::string::npos)
      << out;
}

// The library's bus set-up failing ends the initialisation instead of running on with a bus
// object whose tables are missing.
TEST_F(ConsoleCopy, RefusedBusSetUpFailsInitialisation) {
  UseFakeLibrary("init_fails");
  const std::string out = RunToTheEnd(255);
  EXPECT_NE(out.find("Failed to initialize the hand library bus (JxCanServoBusInit) / "
                     "手部库总线初始化失败 (JxCanServoBusInit)\n" +
                     kInitHints),
            std::string::npos)
      << out;
  // Finding the error is not enough: the program could print it and carry on, so the line
  // announcing the main mode must be absent as well.
  EXPECT_EQ(out.find("System initialization complete"), std::string::npos) << out;
}

}  // namespace
}  // namespace jx::console
