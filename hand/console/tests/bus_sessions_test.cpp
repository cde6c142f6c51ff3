// Operator sessions on the RS485, CANalyst-II and CAN FD analyser buses: the real console under
// a pseudo-terminal, the real hand library beside it, and the simulated hand behind each bus
// (the stand-in adapter libraries through the system loader; for RS485 the simulated hand on a
// thread of this test, over a pseudo-terminal pair whose other side the console opens).
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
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

#include "console_fixture.hpp"
#include "jxsim/rs485_link.hpp"
#include "jxsim/sim_hand.hpp"
#include "platform/platform.hpp"
#include "pty_session.hpp"

namespace jx::console {
namespace {

using testing::ClosingTranscript;
using testing::kCanalystClosed;
using testing::kCanFdClosed;
using testing::kRs485Closed;
using testing::PtySession;
using namespace std::chrono_literals;

const std::string kModePrompt = "Select communication mode (1-5) / 请选择通信模式 (1-5): ";
const std::string kMenuPrompt = "Enter your choice (1-10) / 请输入选项(1-10): ";
const std::string kReady =
    "System initialization complete, entering main mode / "
    "系统初始化完成，进入主模式\n";
const std::string kVerified = "Packed control verified / 合帧下发验证成功: ";
const std::string kFallback =
    "No reply for the packed frame(s), falling back to per-motor frames (6) / "
    "合帧下发无应答，回退逐电机下发(6帧)\n";
// The hand-closed preset in counts, motors 1 to 6, at speed 2000 and current 1000.
const unsigned kClosed[6] = {1365, 2047, 2824, 2047, 2730, 3257};

std::string BinDir() {
  return platform::ExecutableDirectory();
}

std::string TempFile(const char* stem) {
  std::string name = std::string("/tmp/") + stem + "_XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  return name;
}

struct Frame {
  unsigned id = 0;
  std::vector<unsigned> data;
};

// The frames a stand-in logged, one line each: "<id hex> <len> <byte hex> ...".
std::vector<Frame> ReadLog(const std::string& path) {
  std::vector<Frame> frames;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Frame f;
    unsigned len = 0;
    words >> std::hex >> f.id >> std::dec >> len >> std::hex;
    for (unsigned b; words >> b;) f.data.push_back(b);
    frames.push_back(f);
  }
  return frames;
}

std::vector<Frame> FromJournal(const std::vector<sim::Frame>& requests) {
  std::vector<Frame> frames;
  for (const sim::Frame& r : requests) frames.push_back({r.id, {r.data, r.data + r.len}});
  return frames;
}

unsigned Le16(const std::vector<unsigned>& d, std::size_t at) {
  return d[at] | d[at + 1] << 8;
}

// Position, speed and current of the last move each motor got, per-motor frames and packed
// slots alike.
std::map<unsigned, std::vector<unsigned>> MoveTargets(const std::vector<Frame>& frames) {
  std::map<unsigned, std::vector<unsigned>> targets;
  for (const Frame& f : frames) {
    if (f.data.size() == 7 && f.data[0] == 0xAA) {
      targets[f.id] = {Le16(f.data, 1), Le16(f.data, 3), Le16(f.data, 5)};
    } else if (f.data.size() >= 8 && f.data.size() % 8 == 0 && f.data[0] == 0xAA) {
      for (std::size_t s = 0; s * 8 < f.data.size() && f.data[s * 8] == 0xAA; ++s) {
        targets[f.id + static_cast<unsigned>(s)] = {
            Le16(f.data, 8 * s + 1), Le16(f.data, 8 * s + 3), Le16(f.data, 8 * s + 5)};
      }
    }
  }
  return targets;
}

int CountPacked(const std::vector<Frame>& frames) {
  int n = 0;
  for (const Frame& f : frames) n += f.data.size() >= 8 && f.data.size() % 8 == 0 ? 1 : 0;
  return n;
}

void ExpectClosedPreset(const std::vector<Frame>& frames) {
  const auto targets = MoveTargets(frames);
  ASSERT_EQ(targets.size(), 6u);
  for (unsigned id = 1; id <= 6; ++id) {
    ASSERT_TRUE(targets.count(id)) << "motor " << id;
    EXPECT_EQ(targets.at(id), (std::vector<unsigned>{kClosed[id - 1], 2000, 1000}))
        << "motor " << id;
  }
}

// The RS485 simulated hand as the test runs it: the hand on a thread behind the master side
// of a fresh pseudo-terminal; the console is told the other side's path.
class SerialHand {
 public:
  SerialHand() {
    int master = -1;
    char name[256] = {};
    if (openpty(&master, &slave_, name, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    path_ = name;
    sim::Options options;
    options.delivery = sim::Delivery::kThreaded;
    options.latency = 300us;
    hand_ = std::make_unique<sim::SimHand>(options);
    link_ = std::make_unique<sim::SerialLink>(master, *hand_);
  }
  ~SerialHand() {
    link_.reset();
    hand_.reset();
    if (slave_ >= 0) close(slave_);
  }
  const std::string& Path() const { return path_; }
  sim::SimHand& Hand() { return *hand_; }
  std::uint32_t Rejected() const { return link_->Rejected(); }

 private:
  int slave_ = -1;
  std::string path_;
  std::unique_ptr<sim::SimHand> hand_;
  std::unique_ptr<sim::SerialLink> link_;
};

class BusSession : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
  }

  std::string Temp(const char* stem) {
    files_.push_back(TempFile(stem));
    return files_.back();
  }

  static std::unique_ptr<PtySession> Start(std::vector<std::string> env) {
    env.push_back("LD_LIBRARY_PATH=" + BinDir() + "/standin");
    env.insert(env.begin(), "JXHAND_CAN_TRACE=");
    return std::make_unique<PtySession>(BinDir() + "/hand_console", env);
  }

  // Types the bus selection and waits for the main menu.
  static void Open(PtySession& s, const std::string& typed, const std::string& opened) {
    ASSERT_TRUE(s.Expect(kModePrompt)) << s.Output();
    s.Send(typed);
    ASSERT_TRUE(s.Expect(opened)) << s.Output();
    ASSERT_TRUE(s.Expect(kReady)) << s.Output();
    ASSERT_TRUE(s.Expect(kMenuPrompt)) << s.Output();
  }

  static void ReadMotor3(PtySession& s) {
    s.Send("1\n3\n");
    ASSERT_TRUE(s.Expect("Motor / 电机 3 angle / 角度: 43.5 deg\n")) << s.Output();
    ASSERT_TRUE(s.Expect(kMenuPrompt));
  }

  static void SendClosedPreset(PtySession& s) {
    s.Send("2\n1\n\n\n\n\n");
    ASSERT_TRUE(s.Expect("Hand closed command sent / 手掌握拳指令已发送\n")) << s.Output();
    ASSERT_TRUE(s.Expect(kMenuPrompt));
  }

  // Asks for joint 1 until it reads the preset's 45 degrees.
  static void WaitJoint1Closed(PtySession& s) {
    const std::string arrived = "Motor / 电机 1 angle / 角度: 45.0 deg\n";
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (s.Count(arrived) == 0 && std::chrono::steady_clock::now() < give_up) {
      s.Send("1\n1\n");
      ASSERT_TRUE(s.Expect("Motor / 电机 1 angle / 角度: ")) << s.Output();
      ASSERT_TRUE(s.Expect(kMenuPrompt)) << s.Output();
    }
    EXPECT_EQ(s.Count(arrived), 1) << s.Output();
  }

  // Exits and checks the close: the bus's own closing lines, then "Device closed" once, last.
  static void Leave(PtySession& s, const std::string& closed) {
    s.Send("10\n");
    EXPECT_EQ(s.WaitExit(), 0) << s.Output();
    EXPECT_EQ(s.Count("Device closed / 设备已关闭"), 1) << s.Output();
    EXPECT_EQ(ClosingTranscript(s.Output()), closed + "Device closed / 设备已关闭\n") << s.Output();
  }

  // Open, read joint angles, move the hand with the preset, exit.
  static void OperatorSession(PtySession& s, const std::string& typed, const std::string& opened,
                              const std::string& closed) {
    Open(s, typed, opened);
    ReadMotor3(s);
    SendClosedPreset(s);
    WaitJoint1Closed(s);
    Leave(s, closed);
  }

  std::vector<std::string> files_;
};

TEST_F(BusSession, Rs485OverThePseudoTerminal) {
  SerialHand hand;
  ASSERT_FALSE(hand.Path().empty());
  auto s = Start({});
  OperatorSession(*s, "2\n" + hand.Path() + "\n", "COM port / COM端口: " + hand.Path() + "\n",
                  kRs485Closed);
  EXPECT_EQ(s->Count("RS485 initialization successful / RS485初始化成功\n"), 1) << s->Output();
  ExpectClosedPreset(FromJournal(hand.Hand().Requests()));
  EXPECT_EQ(hand.Hand().ViolationReport(), "");
  EXPECT_EQ(hand.Rejected(), 0u);
}

// The simulated hand program of the README: it prints the path to type and serves the hand
// there until it is ended.
TEST_F(BusSession, Rs485ThroughTheSimulatedHandProgram) {
  int out[2];
  int in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  const std::string program = BinDir() + "/jxhand_sim";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[1]);
    close(out[0]);
    execl(program.c_str(), program.c_str(), "rs485", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string text;
  const std::string marker = "type this path at the COM port prompt: ";
  char buf[256];
  while (text.find('\n', text.find(marker)) == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.find(marker) == std::string::npos && text.size() > 4096) break;
  }
  const std::size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string path =
      text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
  ASSERT_EQ(text.rfind("RS485 simulated hand on " + path + "\n", 0), 0u) << text;
  {
    auto s = Start({});
    Open(*s, "2\n" + path + "\n", "RS485 initialization successful / RS485初始化成功\n");
    ReadMotor3(*s);
    Leave(*s, kRs485Closed);
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(in[1]);
  close(out[0]);
}

TEST_F(BusSession, Rs485MissingPortAndRetryOnTheRightPath) {
  SerialHand hand;
  auto s = Start({});
  ASSERT_TRUE(s->Expect(kModePrompt));
  s->Send("2\n/dev/jx-no-such-port\n");
  ASSERT_TRUE(
      s->Expect("Failed to open COM port / 打开COM端口失败: /dev/jx-no-such-port\n"
                "Error code / 错误码: 2\nPort does not exist / 端口不存在\n"))
      << s->Output();
  ASSERT_TRUE(s->Expect("Select option (1-3) / 请选择选项 (1-3): "));
  s->Send("2\n" + hand.Path() + "\n");
  ASSERT_TRUE(s->Expect("Trying port / 尝试端口: " + hand.Path() + "\n")) << s->Output();
  ASSERT_TRUE(s->Expect("RS485 initialization successful / RS485初始化成功\n")) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  ReadMotor3(*s);
  // A second console finds the port taken.
  auto second = Start({});
  ASSERT_TRUE(second->Expect(kModePrompt));
  second->Send("2\n" + hand.Path() + "\n");
  ASSERT_TRUE(second->Expect("Port is in use by another application / 端口被其他程序占用\n"))
      << second->Output();
  second->SendEndOfInput();
  EXPECT_EQ(second->WaitExit(), 255) << second->Output();
  Leave(*s, kRs485Closed);
}

TEST_F(BusSession, CanalystThroughItsStandIn) {
  const std::string log = Temp("jx_canalyst_log");
  auto s = Start({"JXSIM_CANALYST_LOG=" + log});
  OperatorSession(*s, "3\n\n\n", "Timing parameters / 时序参数: Timing0=0x0, Timing1=0x14\n",
                  kCanalystClosed);
  EXPECT_EQ(s->Count("CANalyst-II initialization successful / CANalyst-II初始化成功\n"), 1);
  EXPECT_EQ(s->Count("CANalyst-II device closed / CANalyst-II设备已关闭\n"), 1) << s->Output();
  const auto frames = ReadLog(log);
  ExpectClosedPreset(frames);
  for (const Frame& f : frames) EXPECT_LE(f.data.size(), 8u);
}

// Adapters that report more frames than they deliver, or than a receive buffer holds: the
// console takes at most its buffer's worth (ASan would see a read past it) and still works.
TEST_F(BusSession, ReceiveCountsBeyondTheBufferAreClamped) {
  {
    auto s = Start({"JXSIM_CANALYST_OVERCOUNT=1"});
    Open(*s, "3\n\n\n", "CANalyst-II initialization successful / CANalyst-II初始化成功\n");
    ReadMotor3(*s);
    Leave(*s, kCanalystClosed);
  }
  {
    auto s = Start({"JXSIM_CANFD_OVERCOUNT=1"});
    Open(*s, "5\n\n\n\n", "CANFD channel started / CANFD通道启动成功\n");
    ReadMotor3(*s);
    Leave(*s, kCanFdClosed);
  }
}

TEST_F(BusSession, CanalystWithoutDeviceRetriesThenExits) {
  auto s = Start({"JXSIM_CANALYST_ABSENT=1"});
  ASSERT_TRUE(s->Expect(kModePrompt));
  s->Send("3\n\n\n");
  ASSERT_TRUE(s->Expect("Failed to open CANalyst-II device / 打开CANalyst-II设备失败\n"));
  ASSERT_TRUE(s->Expect("Select option (1-3) / 请选择选项 (1-3): "));
  s->Send("1\n");
  // The library stays loaded across retries: no second load line.
  ASSERT_TRUE(s->Expect("Failed to open CANalyst-II device / 打开CANalyst-II设备失败\n"));
  s->Send("3\n");
  ASSERT_TRUE(s->Expect("Exiting... / 正在退出...\n"));
  s->SendEndOfInput();
  EXPECT_EQ(s->WaitExit(), 255) << s->Output();
  EXPECT_EQ(s->Count("ControlCAN.dll loaded successfully / ControlCAN.dll加载成功\n"), 1);
}

// The CAN FD sessions: the packed send, its verification and its fall-back, per reply mode of
// the simulated hand.
struct CanFdCase {
  const char* name;
  std::vector<std::string> env;
  bool verified;
  bool fallback;
};

TEST_F(BusSession, CanFdPackedFramesPerReplyMode) {
  const CanFdCase cases[] = {
      {"packed replies", {}, true, false},
      {"per-motor replies", {"JXSIM_PACKED=per_motor"}, true, false},
      {"silent hand", {"JXSIM_PACKED=silent"}, false, true},
      // One slot answered per frame is not taken for six.
      {"legacy hand", {"JXSIM_PACKED=legacy"}, false, true},
      {"three slots per frame", {"JXHAND_PACKED_SLOTS=3"}, true, false},
      {"packed frames off", {"JXHAND_PACKED_OFF=1"}, false, false},
  };
  for (const CanFdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = Temp("jx_canfd_log");
    std::vector<std::string> env = c.env;
    env.push_back("JXSIM_CANFD_LOG=" + log);
    auto s = Start(env);
    Open(*s, "5\n\n\n\n", "CANFD channel started / CANFD通道启动成功\n");
    ReadMotor3(*s);
    SendClosedPreset(*s);
    EXPECT_EQ(s->Count(kVerified), c.verified ? 1 : 0) << s->Output();
    EXPECT_EQ(s->Count(kFallback), c.fallback ? 1 : 0) << s->Output();
    WaitJoint1Closed(*s);
    // A second preset: verified or failed, nothing is verified again.
    SendClosedPreset(*s);
    Leave(*s, kCanFdClosed);
    EXPECT_LE(s->Count(kVerified), 1);
    EXPECT_LE(s->Count(kFallback), 1);
    const auto frames = ReadLog(log);
    ExpectClosedPreset(frames);
    const bool packed_used = c.verified || c.fallback;
    const int frames_per_send = std::string(c.name) == "three slots per frame" ? 2 : 1;
    // Verified: both presets packed; failed: only the first one tried packed.
    EXPECT_EQ(CountPacked(frames), c.verified ? 2 * frames_per_send : packed_used ? 1 : 0);
  }
}

TEST_F(BusSession, CanFdRatesBitRateSwitchAndIdentifiers) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    const char* typed;
    const char* rates;
  } cases[] = {
      {"property route", {}, "5\n\n\n\n", "rates property 0 1000000 5000000"},
      {"dedicated functions",
       {"JXSIM_CANFD_NO_PROPERTY=1"},
       "5\n2\n\n\n",
       "rates dedicated 0 500000 2000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string events = Temp("jx_canfd_events");
    std::vector<std::string> env = c.env;
    env.push_back("JXSIM_CANFD_EVENTS=" + events);
    env.push_back("JXHAND_CANFD_BRS=1");
    auto s = Start(env);
    Open(*s, c.typed, "CANFD channel started / CANFD通道启动成功\n");
    ReadMotor3(*s);
    Leave(*s, kCanFdClosed);
    const bool dedicated = std::string(c.name) == "dedicated functions";
    EXPECT_EQ(s->Count("Property-based baud rate setup failed, trying dedicated functions / "
                       "属性设置失败，改用专用函数\n"),
              dedicated ? 1 : 0);
    std::ifstream in(events);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, c.rates);
    int sent = 0;
    for (std::string line; std::getline(in, line); ++sent) {
      // Every frame with the bit-rate switch, under an 11-bit identifier.
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), "1") << line;
      EXPECT_EQ(line.rfind("tx 3 1 ", 0), 0u) << line;
    }
    EXPECT_GE(sent, 1);
  }
}

TEST_F(BusSession, CanFdClassicRepliesReachTheLibrary) {
  auto s = Start({"JXSIM_CANFD_CLASSIC=1"});
  Open(*s, "5\n\n\n\n", "CANFD channel started / CANFD通道启动成功\n");
  ReadMotor3(*s);
  Leave(*s, kCanFdClosed);
}

}  // namespace
}  // namespace jx::console
