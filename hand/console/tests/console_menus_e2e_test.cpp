// The console's sub-menus and timed loops end to end on the PCAN bus against the simulated hand:
// what each action puts on the wire (the stand-in's log of what the hand received) and what it
// prints back from the hand's answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_fixture.hpp"
#include "jxsim/sim_device.hpp"
#include "pty_session.hpp"

namespace jx::console {
namespace {

using namespace testing;
using namespace std::chrono_literals;

std::string Hex(const std::vector<unsigned>& bytes) {
  std::string s;
  for (unsigned b : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof(pair), "%02x ", b);
    s += pair;
  }
  return s;
}

// A bus of the first prompt and the answers that open it with its defaults.
struct BusChoice {
  const char* name;
  const char* selection;
  const std::string& closed;  // the bus's closing lines
};
const BusChoice kPcan{"PCAN", "\n", kPcanClosed};
const BusChoice kCanalyst{"CANalyst-II", "3\n\n\n", kCanalystClosed};

class ConsoleMenusE2E : public ConsoleE2E {
 protected:
  void AdvancedControlOn(const BusChoice& bus);
  void TimedReadOn(const BusChoice& bus);

  // The console on `bus`, at its main menu, with a fresh log of what the hand receives.
  std::unique_ptr<PtySession> StartOn(const BusChoice& bus, std::vector<std::string> env = {}) {
    std::ofstream(log_path_, std::ios::trunc);
    env.push_back("JXSIM_CANALYST_LOG=" + log_path_);
    auto s = Start(env);
    EXPECT_TRUE(s->Expect(kModePrompt)) << s->Output();
    s->Send(bus.selection);
    EXPECT_TRUE(
        s->Expect("System initialization complete, entering main mode / "
                  "系统初始化完成，进入主模式\n"))
        << s->Output();
    EXPECT_TRUE(s->Expect(kMenuPrompt)) << s->Output();
    return s;
  }

  // The frames the hand received whose first data byte is `code`, as "id: bytes".
  std::vector<std::string> Sent(unsigned code) const {
    std::vector<std::string> out;
    for (const LoggedFrame& f : Received()) {
      if (!f.data.empty() && f.data[0] == code)
        out.push_back(std::to_string(f.id) + ": " + Hex(f.data));
    }
    return out;
  }

  // Starts a timed loop on a terminal: the loop's first step drops what was typed ahead and then
  // one line, so the line is typed until the loop asks for its motor.
  static void StartLoop(PtySession& s, const std::string& option, const std::string& motor,
                        const std::string& interval) {
    s.Send(option + "\n");
    bool asked = false;
    for (int i = 0; i < 100 && !asked; ++i) {
      s.Send("\n");
      asked = s.Expect("(1-6) / 请输入", 300ms);
    }
    ASSERT_TRUE(asked) << s.Output();
    s.Send(motor + "\n" + interval + "\n");
    ASSERT_TRUE(s.Expect("Q或回车退出...\n")) << s.Output();
  }

  // Runs one action: sends `script` and waits for `reply` (the whole printed answer).
  static void Act(PtySession& s, const std::string& script, const std::string& reply,
                  std::chrono::milliseconds wait = PtySession::kDefaultWait) {
    s.Send(script);
    ASSERT_TRUE(s.Expect(reply, wait)) << "waiting for: " << reply << "\n---\n" << s.Output();
  }
};

TEST_F(ConsoleMenusE2E, LogManagement) {
  auto s = Start();
  ReachMainMenu(*s);
  const std::vector<std::uint8_t> log = jx::sim::DefaultLog();
  Act(*s, "5\n1\n2\n",
      "Log upload started successfully! / 日志上传开始成功!\n"
      "Frame length / 帧长度: 64, Actual length / 实际长度: " +
          std::to_string(log.size()) + "\n");
  std::string data = "Data / 数据: ";
  for (int i = 0; i < 64; ++i) data += Hex({i < 4 ? log[i] : 0u});
  Act(*s, "2\n2\n", "Log data read successfully! / 日志数据读取成功!\n" + data + "\n");
  Act(*s, "3\n2\n", "Log upload stopped! Remaining length / 日志上传停止成功! 剩余长度: ");
  Act(*s, "4\n2\n", "Log data cleared successfully! / 日志数据清除成功!\n");
  Act(*s, "5\n2\n257\n1\n", "Log function configured successfully! / 日志功能配置成功!\n");
  // Motor 0: nothing after the header.
  Act(*s, "1\n0\n",
      "=== Start Log Upload / 开始日志上传 ===\nEnter motor ID (1-6) / 请输入电机ID (1-6): "
      "\n===== Log Management / 日志管理 =====\n");
  Act(*s, "6\n", kMenuPrompt);
  LeaveMenu(*s);
  // The start asks for its stated frame length; one read asks for four bytes from the start.
  EXPECT_EQ(Sent(0xE0), (std::vector<std::string>{"2: e0 40 "}));
  EXPECT_EQ(Sent(0xE1), (std::vector<std::string>{"2: e1 00 00 00 "}));
  EXPECT_EQ(Sent(0xE4), (std::vector<std::string>{"2: e4 01 01 "}));  // 257 sent as its low byte
  EXPECT_EQ(Sent(0xE3).size(), 1u);
  EXPECT_EQ(Sent(0xE2).size(), 1u);
}

void ConsoleMenusE2E::AdvancedControlOn(const BusChoice& bus) {
  auto s = StartOn(bus);
  Act(*s, "6\n1\n3\n1\n", "RS485 mode set successfully! / RS485模式设置成功!\n");
  Act(*s, "2\n3\n258\n", "Servo stop command sent! / 舵机停止命令发送成功!\n");
  Act(*s, "3\n3\n3\n", "Force limit mode set successfully! / 力限制模式设置成功!\n");
  Act(*s, "4\n3\n5\n", "Internal interpolation mode set successfully! / 内部插补模式设置成功!\n");
  // The motor echoes the compensation it took.
  Act(*s, "5\n3\n-1\n",
      "Joint position compensation set! Position offset / 关节位置补偿设置成功! 位置补偿值: -1\n");
  Act(*s, "6\n3\n2\n", "Home mode set successfully! / 归零模式设置成功!\n");
  Act(*s, "7\n3\n\n", "Internal action executed successfully! / 内部动作执行成功!\n");
  Act(*s, "8\n3\n\n", "Current action saved successfully! / 当前动作保存成功!\n");
  Act(*s, "9\n", kMenuPrompt);
  LeaveMenu(*s, bus.closed);
  EXPECT_EQ(Sent(0xB7), (std::vector<std::string>{"3: b7 01 "}));
  EXPECT_EQ(Sent(0xBA), (std::vector<std::string>{"3: ba 02 "}));  // 258
  EXPECT_EQ(Sent(0xBB), (std::vector<std::string>{"3: bb 03 "}));
  EXPECT_EQ(Sent(0xBC), (std::vector<std::string>{"3: bc 05 "}));
  EXPECT_EQ(Sent(0xBD), (std::vector<std::string>{"3: bd ff ff "}));
  EXPECT_EQ(Sent(0xBE), (std::vector<std::string>{"3: be 02 "}));
  EXPECT_EQ(Sent(0xBF), (std::vector<std::string>{"3: bf 00 "}));
  EXPECT_EQ(Sent(0xC0), (std::vector<std::string>{"3: c0 0a "}));  // the default 10
}

TEST_F(ConsoleMenusE2E, AdvancedControlSendsEachValueNarrowedToItsField) {
  for (const BusChoice& bus : {kPcan, kCanalyst}) {
    SCOPED_TRACE(bus.name);
    AdvancedControlOn(bus);
  }
}

// The default version text comes in five chunks on PCAN, at the simulated hand's own gap.
TEST_F(ConsoleMenusE2E, DeviceInformationAndTime) {
  auto s = Start();
  ReachMainMenu(*s);
  const std::string version = jx::sim::DeviceState{}.version;
  Act(*s, "7\n1\n1\n",
      "Version info retrieved successfully! / 版本信息获取成功!\nVersion / 版本: " + version +
          "\n");
  const std::array<std::uint8_t, 36> sn = jx::sim::DefaultSerialNumber();
  Act(*s, "2\n1\n",
      "SN code retrieved successfully! / SN码获取成功!\nSN code / SN码: " +
          std::string(sn.begin(), std::find(sn.begin(), sn.end(), 0)) + "\n");
  Act(*s, "3\n5\n26\n1\n25\n12\n30\n0\n", "Time set successfully! / 时间设置成功!\n");
  // Enter at every prompt takes the local time now.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  Act(*s, "3\n6\n\n\n\n\n\n\n", "Time set successfully! / 时间设置成功!\n");
  Act(*s, "4\n", kMenuPrompt);
  LeaveMenu(*s);
  const std::vector<std::string> times = Sent(0xE8);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], "5: e8 1a 44 66 1e 00 00 00 ");
  std::vector<unsigned> bytes;
  for (const LoggedFrame& f : Received()) {
    if (f.id == 6 && !f.data.empty() && f.data[0] == 0xE8) bytes = f.data;
  }
  ASSERT_EQ(bytes.size(), 8u);
  std::uint64_t word = 0;
  for (int i = 7; i >= 1; --i) word = word << 8 | bytes[i];
  word <<= 8;
  EXPECT_EQ(word >> 8 & 0x3FF, static_cast<unsigned>(local.tm_year - 100));
  EXPECT_EQ(word >> 18 & 0xF, static_cast<unsigned>(local.tm_mon + 1));
}

TEST_F(ConsoleMenusE2E, AVersionTextLongerThanTheBufferShowsItsFirst31Characters) {
  const std::string long_text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
  auto s = Start({"JXSIM_VERSION=" + long_text});
  ReachMainMenu(*s);
  Act(*s, "7\n1\n1\n", "Version / 版本: " + long_text.substr(0, 31) + "\n");
  Act(*s, "4\n", kMenuPrompt);
  LeaveMenu(*s);
}

TEST_F(ConsoleMenusE2E, MotionParametersSetReadBackAndNarrow) {
  auto s = Start();
  ReachMainMenu(*s);
  const jx::sim::DeviceState defaults;
  Act(*s, "8\n1\n2\n",
      "Rigidity retrieved successfully! / 刚度获取成功!\nRigidity value / 刚度值: " +
          std::to_string(defaults.rigidity) + "\n");
  Act(*s, "2\n2\n", "Fault cleared successfully! / 故障清除成功!\n");
  // The library hands back the configuration's low byte.
  char low[8];
  std::snprintf(low, sizeof(low), "%x", defaults.protection_cfg & 0xFF);
  Act(*s, "3\n1\n2\n",
      "Protection config retrieved! / 保护配置获取成功!\nConfig value / 配置值: 0x" +
          std::string(low) + "\n");
  Act(*s, "3\n2\n2\n70000\n", "Protection config set successfully! / 保护配置设置成功!\n");
  Act(*s, "3\n1\n2\n", "Config value / 配置值: 0x70\n");  // 70000 = 0x11170
  Act(*s, "4\n1\n2\n",
      "Stroke retrieved! / 行程获取成功!\nStroke value / 行程值: " +
          std::to_string(defaults.stroke_h - defaults.stroke_l) + "\n");
  Act(*s, "4\n2\n2\n",
      "Stroke upper limit retrieved / 行程上限获取成功: " + std::to_string(defaults.stroke_h) +
          "\n");
  Act(*s, "4\n3\n2\n",
      "Stroke lower limit retrieved / 行程下限获取成功: " + std::to_string(defaults.stroke_l) +
          "\n");
  Act(*s, "5\n2\n1000\n", "PWM motion control successful! / PWM运动控制成功!\n");
  Act(*s, "5\n2\n1001\n", "PWM motion control successful! / PWM运动控制成功!\n");
  Act(*s, "6\n2\n-2048\n", "Current mode motion successful! / 电流模式运动成功!\n");
  Act(*s, "6\n2\n2048\n", "Current mode motion successful! / 电流模式运动成功!\n");
  // A line that is no number at a second prompt goes up to the main menu.
  Act(*s, "3\nabc\n", "Input error / 输入错误: stoi\n\n===== Main Menu / 主菜单 =====\n");
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  LeaveMenu(*s);
  EXPECT_EQ(Sent(0xA8), (std::vector<std::string>{"2: a8 70 11 "}));
  EXPECT_EQ(Sent(0xA6), (std::vector<std::string>{"2: a6 e8 03 ", "2: a6 00 00 "}));
  EXPECT_EQ(Sent(0xA9), (std::vector<std::string>{"2: a9 00 f8 ", "2: a9 00 00 "}));
}

TEST_F(ConsoleMenusE2E, TouchValuesAreDumpedAndDecoded) {
  // Finger 1: Fx 1000, Fy -1000, Fz 0; the rest zero.
  std::string touch = "e80318fc0000";
  touch.resize(72, '0');
  auto s = Start({"JXSIM_TOUCH=" + touch});
  ReachMainMenu(*s);
  Act(*s, "9\n1\n2\n0\n",
      "Motor / 电机 2 Finger / 手指 0 Touch calibration coefficient / 触觉标定系数: 1\n");
  std::string zeros16;
  for (int i = 0; i < 16; ++i) zeros16 += "00 ";
  std::string zeros8;
  for (int i = 0; i < 8; ++i) zeros8 += "00 ";
  Act(*s, "3\n2\n",
      "e8 03 18 fc 00 00 00 00 00 00 00 00 00 00 00 00 \n" + zeros16 + "\n" + zeros8 +
          "\n\n--- [华力创 Photon Finger 5in1-SR 单点三维力] ---\n"
          "解析方式: 每指 6字节 = Fx int16 LE + Fy int16 LE + Fz int16 LE  (共 6 指)\n"
          " 指1: Fx=1000 (10.00N)  Fy=-1000 (-10.00N)  Fz=0 (0.00N)  |F|=14.14N  hex: e8 03 18 "
          "fc 00 00\n");
  // The same bytes as eight signed points: (-24, 3, 24), (-4, 0, 0), ...
  Act(*s, "4\n2\n", "Point 1 / 点位1: fx=-24, fy=3, fz=24\nPoint 2 / 点位2: fx=-4, fy=0, fz=0\n");
  ASSERT_TRUE(s->Expect("heli_value / 合力: -1  Not activated/未激活\n"));
  // Clearing empties what the sensor holds.
  Act(*s, "2\n2\n", "Motor / 电机 2 touch calibration data cleared / 触觉标定数据已清除\n");
  Act(*s, "4\n2\n", "heli_value / 合力: 0  Not activated/未激活\n");
  Act(*s, "5\n", kMenuPrompt);
  LeaveMenu(*s);
}

TEST_F(ConsoleMenusE2E, RefusalsAndSilentMotorsPrintTheFailureLines) {
  auto s = Start({"JXSIM_REFUSE=bb,a7,e3", "JXSIM_SILENT=4"});
  ReachMainMenu(*s);
  Act(*s, "6\n3\n1\n2\n", "Failed to set force limit mode! / 力限制模式设置失败!\n");
  Act(*s, "1\n4\n1\n", "Failed to set RS485 mode! / RS485模式设置失败!\n");
  Act(*s, "9\n8\n3\n1\n1\n", "Failed to get protection config! / 保护配置获取失败!\n");
  Act(*s, "7\n5\n4\n1\n", "Failed to clear log data! / 日志数据清除失败!\n");
  Act(*s, "6\n9\n3\n4\n", "Failed / 失败\n");
  // The library's own time-out answers before the watchdog would: after about a second, the
  // failure line alone.
  s->Send("5\n7\n3\n4\n\n\n\n\n\n\n");
  ASSERT_TRUE(s->Expect("Second (0-59) / 秒 (0-59): ")) << s->Output();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s->Expect("Failed to set time! / 时间设置失败!\n")) << s->Output();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.8);
  EXPECT_LT(seconds, 1.5);
  EXPECT_EQ(s->Count("SetTime timeout!"), 0) << s->Output();
  Act(*s, "1\n1\n", "Version info retrieved successfully!");  // the menu works on
  Act(*s, "4\n", kMenuPrompt);
  LeaveMenu(*s);
}

TEST_F(ConsoleMenusE2E, TimedSendRunsOnItsPeriodAndStopsOnQ) {
  auto s = Start();
  ReachMainMenu(*s);
  StartLoop(*s, "3", "1", "0.25");
  ASSERT_NE(s->Output().find("Starting timed send 0xa0 command, press Q or Enter to exit... / "
                             "开始定时发送0xa0指令，按Q或回车退出...\n"),
            std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(s->Expect("] Sent 0xa0 to motor / 发送0xa0指令到电机 1\n", 5s)) << s->Output();
  }
  const double four =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Three whole periods of three 100 ms steps each lie between the first and the fourth.
  EXPECT_GE(four, 0.85);
  EXPECT_LT(four, 3.0);
  EXPECT_FALSE(s->LineMode()) << "keys are read one at a time while the loop runs";
  s->Send("x");
  ASSERT_TRUE(s->Expect("] Sent 0xa0 to motor / 发送0xa0指令到电机 1\n", 5s)) << s->Output();
  s->Send("q");
  ASSERT_TRUE(s->Expect("\nExiting timed send / 退出定时发送\n", 2s)) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  EXPECT_TRUE(s->LineMode());
  // The key was taken: the next line is read whole.
  Act(*s, "1\n1\n", "Motor / 电机 1 angle / 角度: ");
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  LeaveMenu(*s);
  int requests = 0;
  for (const LoggedFrame& f : Received()) {
    requests += f.id == 1 && f.data == std::vector<unsigned>{0xA0};
  }
  EXPECT_GE(requests, 5);
}

void ConsoleMenusE2E::TimedReadOn(const BusChoice& bus) {
  auto s = StartOn(bus);
  StartLoop(*s, "4", "3", "0.1");
  ASSERT_NE(s->Output().find("Starting timed read joint angles, press Q or Enter to exit... / "
                             "开始定时读取关节角度，按Q或回车退出...\n"),
            std::string::npos);
  // The simulated motor rests at its home count 2048: 2048 / 4095 x 87 degrees.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s->Expect("] Joint / 关节 3 angle / 角度: 43.5 deg\n", 5s)) << s->Output();
  }
  s->Send("\n");
  ASSERT_TRUE(s->Expect("\nExiting timed read / 退出定时读取\n", 2s)) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  EXPECT_TRUE(s->LineMode());
  LeaveMenu(*s, bus.closed);
}

// On PCAN each line asks the library; on CANalyst-II each line sends the status request and
// shows the status cache the receive thread fills.
TEST_F(ConsoleMenusE2E, TimedReadPrintsTheJointAndStopsOnEnter) {
  for (const BusChoice& bus : {kPcan, kCanalyst}) {
    SCOPED_TRACE(bus.name);
    TimedReadOn(bus);
  }
}

// Ctrl-C and a termination request end the program inside a loop with the terminal given back
// as it was.
TEST_F(ConsoleMenusE2E, SignalsInsideALoopRestoreTheTerminal) {
  struct Case {
    const char* option;
    bool by_key;  // Ctrl-C typed, else SIGTERM sent
    int code;
  };
  for (const Case& c : {Case{"3", true, 128 + SIGINT}, Case{"4", false, 128 + SIGTERM}}) {
    SCOPED_TRACE(c.option);
    auto s = Start();
    ReachMainMenu(*s);
    StartLoop(*s, c.option, "2", "0.2");
    ASSERT_TRUE(s->Expect("] ", 5s)) << s->Output();
    ASSERT_FALSE(s->LineMode());
    const auto deliver = [&] {
      if (c.by_key) {
        s->Send("\x03");
      } else {
        s->Signal(SIGTERM);
      }
    };
    deliver();
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's runtime now and then loses a signal that reaches the process
    // while it is inside the runtime (the program never sees it; another one ends it at
    // once). Only that build asks again; every other build must end on the first.
    std::optional<int> code = s->WaitExit(4s, false);
    for (int again = 0; !code && again < 3; ++again) {
      deliver();
      code = s->WaitExit(4s, again == 2);
    }
#else
    const std::optional<int> code = s->WaitExit(10s);
#endif
    EXPECT_EQ(code, c.code) << s->Output();
    EXPECT_TRUE(s->LineMode());
  }
}

// Off a terminal: one line stands for the key, and the end of input ends a loop as a key does.
class ConsoleMenusPiped : public ConsoleMenusE2E {
 protected:
  // Runs the console with `script` as its whole standard input; gives its output and sets
  // `code` to its exit code (-1 when it had to be killed after 30 s).
  std::string RunPiped(const std::string& script, int& code) {
    char out_name[] = "/tmp/jx_console_piped_XXXXXX";
    const int out = mkstemp(out_name);
    int in[2];
    if (out < 0 || pipe(in) != 0) return {};
    const std::string program = BinDir() + "/hand_console";
    const std::string lib = "LD_LIBRARY_PATH=" + BinDir() + "/standin";
    const std::string log = "JXSIM_PCAN_LOG=" + log_path_;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      close(in[1]);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      putenv(const_cast<char*>(lib.c_str()));
      putenv(const_cast<char*>(log.c_str()));
      unsetenv("JXHAND_CAN_TRACE");
      execv(program.c_str(), argv);
      _exit(127);
    }
    close(in[0]);
    if (write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
      ADD_FAILURE() << "script not written";
    }
    close(in[1]);
    code = -1;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int status = 0;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::string text;
    char buf[4096];
    lseek(out, 0, SEEK_SET);
    for (ssize_t n; (n = read(out, buf, sizeof(buf))) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    close(out);
    std::remove(out_name);
    return text;
  }
};

TEST_F(ConsoleMenusPiped, TheEndOfInputEndsEitherLoop) {
  for (const char* script : {"\n3\n\n1\n0.2\n", "\n4\n\n1\n0.2\n"}) {
    SCOPED_TRACE(script);
    int code = 0;
    const std::string out = RunPiped(script, code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(out.find("\nExiting timed send / 退出定时发送\n") != std::string::npos ||
                out.find("\nExiting timed read / 退出定时读取\n") != std::string::npos)
        << out;
    EXPECT_NE(out.find("Exiting main menu / 退出主菜单"), std::string::npos) << out;
  }
}

TEST_F(ConsoleMenusPiped, ALineStandsForTheKeyAndTheNextLineStaysWhole) {
  int code = 0;
  const std::string out = RunPiped("\n3\n\n1\n0.2\nq\n10\n", code);
  EXPECT_EQ(code, 0) << out;
  std::size_t sent = 0;
  for (std::size_t at = out.find("Sent 0xa0"); at != std::string::npos;
       at = out.find("Sent 0xa0", at + 1)) {
    ++sent;
  }
  EXPECT_EQ(sent, 1u) << out;
  EXPECT_NE(out.find("\nExiting timed send / 退出定时发送\n\n===== Main Menu"), std::string::npos)
      << out;
  // "10" chose Exit: no complaint about the line and no exit by the end of input.
  EXPECT_NE(out.find("请输入选项(1-10): Exiting main menu / 退出主菜单\n"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace jx::console
