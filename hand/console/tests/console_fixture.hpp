// The console end to end: the real program under a pseudo-terminal, the real hand library
// beside it, and the PCAN-Basic stand-in with the simulated hand behind the system loader.
// The fixture every end-to-end test file of the console shares.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "pty_session.hpp"

namespace jx::console::testing {

using namespace std::chrono_literals;

inline const std::string kBanner =
    "===== JxHand Robotic Hand Controller / JxHand机械手控制器 =====\n\n";
inline const std::string kModePrompt = "Select communication mode (1-5) / 请选择通信模式 (1-5): ";
inline const std::string kMenuPrompt = "Enter your choice (1-10) / 请输入选项(1-10): ";
inline const std::string kDeviceClosed = "Device closed / 设备已关闭";
inline const std::string kInitHints =
    "Initialization failed, please check: / 初始化失败，请检查：\n"
    "1. Is PCAN hardware connected? / PCAN硬件是否连接\n"
    "2. Is PCAN driver installed? / PCAN驱动是否安装\n"
    "3. Is hardware occupied by other programs? / 硬件是否被其他程序占用\n"
    "Press any key to exit... / 按任意键退出...";

inline std::string BinDir() {
  return platform::ExecutableDirectory();
}

// The closing lines of each bus, as Close prints them before "Device closed" (PCAN has none).
inline const std::string kPcanClosed;
inline const std::string kRs485Closed = "RS485 port closed / RS485端口已关闭\n";
inline const std::string kCanalystClosed = "CANalyst-II device closed / CANalyst-II设备已关闭\n";
inline const std::string kCanFdClosed = "CANFD device closed / CANFD设备已关闭\n";
inline const std::string kEtherCatClosed =
    "Cleaning up EtherCAT... / 正在清理EtherCAT...\nEtherCAT cleaned up / EtherCAT已清理\n";

// What the console printed after it last left the main menu: the bus's closing lines and the
// final "Device closed". Left out are the bracketed log lines of the EtherCAT master
// ("[EtherCAT] ...", "[DEBUG] ...") and the blocks a receive thread prints for a motor reply
// that comes in while the menus end (a blank line, "=== Motor n Return Data ..." and its four
// field lines).
inline std::string ClosingTranscript(const std::string& output) {
  const std::string exiting = "Exiting main menu / 退出主菜单\n";
  const std::size_t at = output.rfind(exiting);
  if (at == std::string::npos) return "(never left the main menu)";
  static const char* const kReplyBlock[] = {"=== Motor ", "Command type / ", "Position / ",
                                            "Velocity / ", "Current / "};
  std::istringstream lines(output.substr(at + exiting.size()));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    bool skip = line.empty() || line[0] == '[';
    for (const char* start : kReplyBlock) skip = skip || line.rfind(start, 0) == 0;
    if (!skip) kept += line + "\n";
  }
  return kept;
}

// A frame the simulated hand received, as the stand-in logs it.
struct LoggedFrame {
  unsigned id = 0;
  std::vector<unsigned> data;
};

class ConsoleE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/jx_console_e2e_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    log_path_ = name;
  }
  void TearDown() override { std::remove(log_path_.c_str()); }

  // The console with the loader pointed at the stand-in, plus any test knobs.
  std::unique_ptr<PtySession> Start(std::vector<std::string> env = {}) {
    env.push_back("LD_LIBRARY_PATH=" + BinDir() + "/standin");
    env.push_back("JXSIM_PCAN_LOG=" + log_path_);
    env.insert(env.begin(), "JXHAND_CAN_TRACE=");  // off unless the test sets it
    return std::make_unique<PtySession>(BinDir() + "/hand_console", env);
  }

  // Selects the default PCAN bus and waits for the main menu.
  static void ReachMainMenu(PtySession& s) {
    ASSERT_TRUE(s.Expect(kModePrompt)) << s.Output();
    s.Send("\n");
    ASSERT_TRUE(
        s.Expect("System initialization complete, entering main mode / "
                 "系统初始化完成，进入主模式\n"))
        << s.Output();
    ASSERT_TRUE(s.Expect(kMenuPrompt)) << s.Output();
  }

  // Leaves through option 10 and checks the clean close: the bus's closing lines (none on
  // PCAN), then "Device closed" once, as the last line.
  static void LeaveMenu(PtySession& s, const std::string& closed = "") {
    s.Send("10\n");
    ASSERT_TRUE(s.Expect("Exiting main menu / 退出主菜单\n")) << s.Output();
    EXPECT_EQ(s.WaitExit(), 0) << s.Output();
    EXPECT_EQ(s.Count(kDeviceClosed), 1) << s.Output();
    EXPECT_EQ(ClosingTranscript(s.Output()), closed + kDeviceClosed + "\n") << s.Output();
  }

  std::vector<LoggedFrame> Received() const {
    std::vector<LoggedFrame> frames;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      LoggedFrame f;
      unsigned len = 0;
      words >> std::hex >> f.id >> std::dec >> len >> std::hex;
      for (unsigned b; words >> b;) f.data.push_back(b);
      EXPECT_EQ(f.data.size(), len) << line;
      frames.push_back(f);
    }
    return frames;
  }

  // The last mixed-move target each motor received: position, speed, current.
  std::map<unsigned, std::vector<unsigned>> MixTargets() const {
    std::map<unsigned, std::vector<unsigned>> targets;
    for (const LoggedFrame& f : Received()) {
      if (f.data.size() == 7 && f.data[0] == 0xAA) {
        targets[f.id] = {f.data[1] | f.data[2] << 8, f.data[3] | f.data[4] << 8,
                         f.data[5] | f.data[6] << 8};
      }
    }
    return targets;
  }

  std::string log_path_;
};

}  // namespace jx::console::testing
