// The menus in-process, without a hand library: the table-driven runners, the decoders, the
// device time word and the timed loops' key reading off a terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/controller.hpp"
#include "app/input.hpp"
#include "menus/menus.hpp"
#include "text_source.hpp"

namespace jx::console {
namespace {

using testing::TextSource;

// Runs `menu` on `script` with a controller that has no library loaded (every request fails as
// a missing export does) and gives what it printed.
std::string RunScripted(void (*menu)(HandController&, ConsoleInput&), const std::string& script) {
  // A new controller for each run means nothing one script leaves in it reaches the next. It is
  // declared before the capture starts and destroyed after the captured text is taken, so the
  // returned text holds what the menu itself printed, not output from setting up or tearing down
  // the controller.
  HandController controller;
  TextSource source(script);
  ConsoleInput input(source);
  ::testing::internal::CaptureStdout();
  menu(controller, input);
  return ::testing::internal::GetCapturedStdout();
}

// The search resumes one character after the last hit, not after its end, so overlapping hits
// count separately: "aa" is found twice in "aaa". An empty part would match at each position and
// give the text's length plus one.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(ConsoleDecoders, SinglePointFingers) {
  // Little-endian signed pairs: E8 03 is 0x03E8 = 1000, and 18 FC is 0xFC18 = 64536 - 65536 =
  // -1000. At 100 counts per newton that is 10 N and -10 N, whose magnitude is the square root of
  // 200, 14.14 N. The rest of the array is zero, so finger 2 starts with Fx=0.
  std::uint8_t bytes[60] = {0xE8, 0x03, 0x18, 0xFC, 0x00, 0x00};
  const std::string text = FingerForcesText(bytes, 40);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check: the text after finger 2's Fx is left open.
  EXPECT_EQ(text.rfind("\n--- [华力创 Photon Finger 5in1-SR 单点三维力] ---\n"
                       "解析方式: 每指 6字节 = Fx int16 LE + Fy int16 LE + Fz int16 LE  (共 6 指)\n"
                       " 指1: Fx=1000 (10.00N)  Fy=-1000 (-10.00N)  Fz=0 (0.00N)  |F|=14.14N  "
                       "hex: e8 03 18 fc 00 00\n"
                       " 指2: Fx=0 (0.00N)",
                       0),
            0u)
      << text;
  struct Case {
    std::size_t length;
    int fingers;
  };
  // The finger count is the length divided by 6, held between 1 and 6: 40 / 6 gives 6 with four
  // bytes left over, 60 / 6 = 10 is cut to 6, and lengths 0 and 5 still report one finger.
  for (const Case& c : {Case{5, 1}, Case{0, 1}, Case{12, 2}, Case{40, 6}, Case{60, 6}}) {
    SCOPED_TRACE(c.length);
    const std::string t = FingerForcesText(bytes, c.length);
    EXPECT_EQ(Count(t, " 指"), c.fingers + 1) << t;  // the legend line names fingers too
    EXPECT_NE(t.find("(共 " + std::to_string(c.fingers) + " 指)"), std::string::npos);
  }
  // A five-byte buffer decodes its one finger from the bytes it has; the sixth reads as 0.
  const std::uint8_t five[5] = {0x01, 0x00, 0x02, 0x00, 0xFF};
  // The array really ends after five bytes, so the decoder must go by the length and not read a
  // whole record. With the missing high byte taken as 0, Fz is 0x00FF = 255, not a negative
  // number; Fx=1 and Fy=2 are too small to move the magnitude from 2.55 N.
  EXPECT_NE(FingerForcesText(five, 5).find("Fz=255 (2.55N)  |F|=2.55N  hex: 01 00 02 00 ff 00"),
            std::string::npos);
}

TEST(ConsoleDecoders, EightPointArray) {
  struct Case {
    std::vector<std::uint8_t> point;  // repeated for all eight points
    std::string sum_line;
  };
  // The sum runs over all three axes of all eight points, with fx and fy signed and fz unsigned.
  // The first row gives (-1 + 0 + 5) * 8 = 32. The last gives 254 * 8 = 2032; a signed fz would
  // turn its 0xFF into -1 and make the sum -16.
  const Case cases[] = {
      {{0xFF, 0x00, 0x05}, "heli_value / 合力: 32  Activated/已激活"},
      {{0x00, 0x00, 0x00}, "heli_value / 合力: 0  Not activated/未激活"},
      {{0x80, 0x7F, 0xFF}, "heli_value / 合力: 2032  Activated/已激活"},  // -128 + 127 + 255
  };
  for (const Case& c : cases) {
    std::uint8_t bytes[kTouchBufferBytes] = {};
    // Points lie one after another, three bytes each, so point j starts at byte 3 * j and the
    // eight fill bytes 0 to 23. Anything beyond that stays zero.
    for (int j = 0; j < 8; ++j) {
      for (int k = 0; k < 3; ++k) bytes[3 * j + k] = c.point[k];
    }
    const std::string text = EightPointText(bytes, sizeof(bytes));
    EXPECT_NE(text.find(c.sum_line), std::string::npos) << text;
  }
  // Only point 1 is set, which pins the layout and the signs per point: a mix-up of offsets would
  // show up in another point's line. The sum of 4 is not zero yet still counts as not activated.
  // The comparison is with the whole text, so it also fixes that no newline follows the last line.
  std::uint8_t first[kTouchBufferBytes] = {0xFF, 0x00, 0x05};
  EXPECT_EQ(EightPointText(first, sizeof(first)),
            "\n--- [帕西尼 Pxn 8点阵列 24字节 (8x PxnData_t fx/fy/fz)] ---\n"
            "Point 1 / 点位1: fx=-1, fy=0, fz=5\n"
            "Point 2 / 点位2: fx=0, fy=0, fz=0\nPoint 3 / 点位3: fx=0, fy=0, fz=0\n"
            "Point 4 / 点位4: fx=0, fy=0, fz=0\nPoint 5 / 点位5: fx=0, fy=0, fz=0\n"
            "Point 6 / 点位6: fx=0, fy=0, fz=0\nPoint 7 / 点位7: fx=0, fy=0, fz=0\n"
            "Point 8 / 点位8: fx=0, fy=0, fz=0\n"
            "heli_value / 合力: 4  Not activated/未激活");
  // Exactly 10 is not touched.
  std::uint8_t ten[kTouchBufferBytes] = {0x00, 0x00, 0x0A};
  // The colon and space before the 10 keep a longer number that merely ends in 10 from matching.
  EXPECT_NE(EightPointText(ten, sizeof(ten)).find(": 10  Not activated/未激活"), std::string::npos);
}

TEST(ConsoleDecoders, DumpIsSixteenBytesALine) {
  std::uint8_t bytes[kTouchBufferBytes];
  for (std::size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  std::string expected;
  for (std::size_t i = 0; i < sizeof(bytes); ++i) {
    // Two hex digits, a space and the terminator fill the four bytes exactly. This holds for
    // indices up to 255; a third digit would push out the space.
    char pair[4];
    std::snprintf(pair, sizeof(pair), "%02x ", static_cast<unsigned>(i));
    expected += pair;
    // The line break comes after bytes 15, 31 and so on. The dump then adds one more newline
    // whatever the length, so a length that is a multiple of 16 ends in a blank line.
    if (i % 16 == 15) expected += "\n";
  }
  EXPECT_EQ(TouchDumpText(bytes, sizeof(bytes)), expected + "\n");
}

TEST(ConsoleDeviceTime, FieldsPackIntoTheTimeWord) {
  struct Case {
    std::int32_t y, mo, d, h, mi, s;
    std::uint64_t word;
  };
  // Builds the expected word with the first listed byte lowest, so the table reads in memory order
  // on a little-endian machine. The values are 64-bit before the shift, which keeps bytes 4 to 7
  // from being lost.
  auto bytes = [](std::initializer_list<std::uint64_t> b) {
    std::uint64_t w = 0;
    int shift = 0;
    for (std::uint64_t v : b) w |= v << (8 * shift++);
    return w;
  };
  // The fields start at bit 8 (year), 18 (month), 22 (day), 27 (hour), 32 (minute) and 38
  // (second). In the first row, month 1 gives 0x04 in byte 2; day 25 straddles bytes, leaving 0x40
  // there and 0x06 in byte 3, where hour 12 adds 0x60. That makes 0x44 and 0x66. The overflow rows
  // check that an oversized field is cut to its own bits and never spills into its neighbour.
  const Case cases[] = {
      {26, 1, 25, 12, 30, 0, bytes({0x00, 0x1A, 0x44, 0x66, 0x1E, 0x00, 0x00, 0x00})},
      {0, 13, 0, 0, 0, 0, std::uint64_t{13} << 18},      // 13 still fits the 4-bit month
      {0, 17, 0, 0, 0, 0, std::uint64_t{1} << 18},       // 17 does not: its low bits remain
      {1024 + 5, 0, 0, 0, 0, 0, std::uint64_t{5} << 8},  // the year keeps 10 bits
      {0, 0, 0, 0, 0, 59, std::uint64_t{59} << 38},
      {-1, 0, 0, 0, 0, 0, std::uint64_t{0x3FF} << 8},  // masked, not refused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackDeviceTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.word) << c.y << " " << c.mo;
  }
}

TEST(ConsoleKeys, OffATerminalALineStandsForAKey) {
  TextSource source("x\n\nq rest\nnext line\nQ", 2);
  ConsoleInput input(source);
  EXPECT_EQ(input.KeyPress(), 'x');
  EXPECT_EQ(input.KeyPress(), '\n');
  EXPECT_EQ(input.KeyPress(), 'q');  // the whole line is taken
  std::string line;
  // Mixing the two ways of reading shows that a key press leaves no rest behind: had only the q
  // been taken, this would return " rest".
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "next line");
  EXPECT_EQ(input.KeyPress(), 'Q');  // a last line without its end
  EXPECT_EQ(input.KeyPress(), ConsoleInput::kEndKey);
}

TEST(ConsoleSubMenu, RedrawsSilentlyAndLeavesOnItsLastRowOrTheEnd) {
  const std::string menu =
      "\n===== Log Management / 日志管理 =====\n"
      "1. Start log upload / 开始日志上传\n"
      "2. Read log data / 读取日志数据\n"
      "3. Stop log upload / 停止日志上传\n"
      "4. Clear log data / 清除日志数据\n"
      "5. Configure log function / 配置日志功能\n"
      "6. Return to main menu / 返回主菜单\n"
      "Select option (1-6) / 请选择功能选项(1-6): ";
  // Empty, a letter and a number beyond 32 bits redraw silently; 7 says it is invalid.
  EXPECT_EQ(RunScripted(LogManagementMenu, "\nabc\n99999999999\n7\n6\nnever read\n"),
            menu + menu + menu + menu + "Invalid input / 输入无效\n" + menu);
  // The end of input leaves without a redraw.
  EXPECT_EQ(RunScripted(LogManagementMenu, "x"), menu);
  // The menu is drawn before the first read, so even empty input prints it once.
  EXPECT_EQ(RunScripted(LogManagementMenu, ""), menu);
}

// Every action of every menu asks for the motor and its values as its table says and, with no
// library to call, prints its one failure line.
TEST(ConsoleParamActions, WithoutALibraryEveryActionPrintsItsFailureLine) {
  struct Case {
    void (*menu)(HandController&, ConsoleInput&);
    std::string script;
    std::vector<std::string> lines;  // in this order
  };
  // Each script reads as option, motor ID, then values, with an empty line taking a value's
  // default where there is one; the last number leaves the menu. In the log script "5, 3, empty,
  // empty" configures motor 3 with both defaults. A prompt added to or removed from an action
  // shifts each later line to the wrong question, so script and expected lines must change
  // together.
  const Case cases[] = {
      {LogManagementMenu,
       "1\n3\n2\n3\n3\n3\n4\n3\n5\n3\n\n\n6\n",
       {"=== Start Log Upload / 开始日志上传 ===\nEnter motor ID (1-6) / 请输入电机ID (1-6): "
        "Failed to start log upload! / 日志上传开始失败!\n",
        "Failed to read log data! / 日志数据读取失败!\n",
        "Failed to stop log upload! / 日志上传停止失败!\n",
        "Failed to clear log data! / 日志数据清除失败!\n",
        "Save log 0=off, 1=on (default 0) / 保存日志 0=关闭, 1=开启 (默认0): "
        "Realtime log 0=off, 1=on (default 0) / 实时日志 0=关闭, 1=开启 (默认0): "
        "Failed to configure log function! / 日志功能配置失败!\n"}},
      {AdvancedControlMenu,
       "1\n1\n\n2\n1\n\n3\n1\n\n4\n1\n\n5\n1\n\n6\n1\n\n7\n1\n\n8\n1\n\n9\n",
       {"Failed to set RS485 mode! / RS485模式设置失败!\n",
        "Failed to send servo stop command! / 舵机停止命令发送失败!\n",
        "Mode / 模式: 0-no limit/不限制, 1-force limit/力限制, 2-force limit then close/"
        "力限制后关闭电机, 3-force limit then close/力控制后关闭电机\n"
        "Select mode (0-3, default 0) / 请选择模式(0-3, 默认0): "
        "Failed to set force limit mode! / 力限制模式设置失败!\n",
        "Failed to set internal interpolation mode! / 内部插补模式设置失败!\n",
        "Failed to set joint position compensation! / 关节位置补偿设置失败!\n",
        "Failed to set home mode! / 归零模式设置失败!\n",
        "Failed to execute internal action! / 内部动作执行失败!\n",
        "Failed to save current action! / 当前动作保存失败!\n"}},
      {DeviceInformationMenu,
       "1\n1\n2\n1\n3\n1\n\n\n\n\n\n\n4\n",
       {"Failed to get version info! / 版本信息获取失败!\n",
        "Failed to get SN code! / SN码获取失败!\n",
        "Second (0-59) / 秒 (0-59): Failed to set time! / 时间设置失败!\n"}},
      {MotionParameterMenu,
       "1\n1\n2\n1\n3\n1\n1\n3\n2\n1\n5\n4\n1\n1\n4\n2\n1\n4\n3\n1\n5\n1\n\n6\n1\n\n3\n\n3\n9\n7\n",
       {"Failed to get rigidity! / 刚度获取失败!\n", "Failed to clear fault! / 故障清除失败!\n",
        "1. Get protection config / 获取保护配置  2. Set protection config / 设置保护配置\n"
        "Select (1-2) / 请选择(1-2): \n=== Get Protection Config / 获取保护配置 ===",
        "Failed to get protection config! / 保护配置获取失败!\n",
        "Failed to set protection config! / 保护配置设置失败!\n",
        "Failed to get stroke! / 行程获取失败!\n",
        "Failed to get stroke upper limit! / 行程上限获取失败!\n",
        "Failed to get stroke lower limit! / 行程下限获取失败!\n",
        "PWM motion control failed! / PWM运动控制失败!\n",
        "Current mode motion failed! / 电流模式运动失败!\n",
        // An empty line and an unlisted number at the second prompt go back silently.
        "Select (1-2) / 请选择(1-2): \n===== Motion Parameter Extension",
        "Select (1-2) / 请选择(1-2): \n===== Motion Parameter Extension"}},
      {TouchFunctionMenu,
       "1\n7\n1\n1\n4\n1\n1\n-1\n1\n1\n0\n2\n0\n2\n1\n3\n9\n3\n1\n4\n1\n5\n",
       {"Invalid motor ID / 无效的电机ID\n", "Invalid finger index / 无效的索引\n",
        "Invalid finger index / 无效的索引\n",
        "Failed to get touch calibration coefficient / 获取触觉标定系数失败\n",
        "=== Clear Touch Value / 清除触觉标定数据 ===\nEnter motor ID (1-6) / 请输入电机ID (1-6): "
        "Invalid motor ID / 无效的电机ID\n",
        "Failed to clear touch calibration data / 清除触觉标定数据失败\n",
        "Select option (1-5) / 请选择(1-5): Enter motor ID (1-6) / 请输入电机ID (1-6): "
        "Invalid motor ID\n",
        "Select option (1-5) / 请选择(1-5): Enter motor ID (1-6) / 请输入电机ID (1-6): "
        "Failed / 失败\n",
        "Failed / 失败\n"}},
  };
  for (const Case& c : cases) {
    const std::string out = RunScripted(c.menu, c.script);
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n---\n" << out;
      // Moving past the hit enforces the order and makes repeated entries, such as the two equal
      // failure lines of the touch menu, match separate places in the output. Text between the
      // hits is not checked.
      at = found + line.size();
    }
  }
}

TEST(ConsoleParamActions, AMotorOutsideOneToSixEndsTheActionSilently) {
  // Option 1 is tried with motor 0 and then motor 7, the nearest values outside the range; 9
  // leaves. The searched text runs from the motor prompt straight into the redrawn menu, so any
  // message in between would break the match.
  const std::string out = RunScripted(AdvancedControlMenu, "1\n0\n1\n7\n9\n");
  EXPECT_EQ(Count(out,
                  "=== Set RS485 Mode / 设置RS485模式 ===\nEnter motor ID (1-6) / "
                  "请输入电机ID (1-6): \n===== Advanced Control"),
            2)
      << out;
  EXPECT_EQ(Count(out, "Failed"), 0) << out;
}

TEST(ConsoleParamActions, ARefusedValueEndsTheActionBeforeAnyRequest) {
  // Without a library any request would print the failure line.
  const std::string out = RunScripted(TouchFunctionMenu, "1\n1\n4\n1\n1\n-1\n5\n");
  EXPECT_EQ(Count(out, "Invalid finger index / 无效的索引\n"), 2) << out;
  EXPECT_EQ(Count(out, "Failed"), 0) << out;
}

TEST(ConsoleMainMenu, ANonNumberAtASecondPromptIsReportedByTheMainMenu) {
  // Option 8 opens the motion menu and 3 its second prompt, where "abc" makes std::stoi throw. The
  // exception passes through the motion menu and is caught in the main one, so the next line, 10,
  // is read there as its exit. An empty line at the same prompt only goes back to the motion menu.
  const std::string out = RunScripted(MainMenu, "8\n3\nabc\n10\n");
  EXPECT_NE(out.find("Select (1-2) / 请选择(1-2): Input error / 输入错误: stoi\n"
                     "\n===== Main Menu / 主菜单 ====="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Exiting main menu / 退出主菜单\n"), std::string::npos);
}

// Whatever line the input ends at, inside any menu, action or loop, the main menu returns.
TEST(ConsoleMainMenu, TheEndOfInputAtAnyLineEndsTheMenus) {
  const std::vector<std::string> lines = {
      "5",    "1", "1", "2",     "1", "3", "1",  "4", "1", "5", "1", "",  "",  "6",  // log
      "6",    "1", "1", "",      "5", "1", "-1", "8", "1", "",  "9",                 // advanced
      "7",    "1", "1", "2",     "1", "3", "1",  "",  "",  "",  "",  "",  "",  "4",  // device
      "8",    "1", "1", "3",     "1", "1", "3",  "2", "1", "7", "4", "1", "1", "5", "1",  // motion
      "1001", "6", "1", "-2048", "7",                                                     //
      "9",    "1", "1", "0",     "2", "1", "3",  "1", "4", "1", "5",                      // touch
      "2",    "1", "",  "",      "",  "",                                                 // angles
      "3",    "",  "1", "0.05",  "q",  // send loop
      "4",    "",  "1", "0.05",  "",   // read loop
  };
  // Run n feeds the first n lines, so the input ends once at each prompt along one long session,
  // from no input at all to the full list. The list never picks the main menu's own exit, 10, so
  // each run has to finish through the end of input. A loop that asked again at the end would hang
  // here instead of failing.
  for (std::size_t n = 0; n <= lines.size(); ++n) {
    SCOPED_TRACE(n);
    std::string script;
    for (std::size_t i = 0; i < n; ++i) script += lines[i] + "\n";
    const std::string out = RunScripted(MainMenu, script);
    const std::string leaving = "Exiting main menu / 退出主菜单\n";
    // Without this check, output shorter than the closing line would wrap the unsigned subtraction
    // below and make substr throw.
    ASSERT_GE(out.size(), leaving.size());
    EXPECT_EQ(out.substr(out.size() - leaving.size()), leaving);
  }
}

TEST(ConsoleDeviceTime, AMissingExportFailsWithoutAWordOrAWorker) {
  HandController controller;
  ::testing::internal::CaptureStdout();
  // A missing export returns false just as a time-out does, but prints nothing; the time-out
  // message belongs to a call that was started. The failure line seen in the device menu comes
  // from the calling action. The export has to be looked up before a thread is started, or a
  // worker would be left to join.
  EXPECT_FALSE(SetDeviceTimeWithWatchdog(controller, 1, 0, 1000));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(controller.time_worker.joinable());
}

}  // namespace
}  // namespace jx::console
