// Operator sessions on the EtherCAT bus: the real console under a pseudo-terminal, its master
// on the kit's own master layer, whose simulated segment carries the simulated hand.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "console_fixture.hpp"
#include "jxsim/sim_device.hpp"

namespace jx::console::testing {
namespace {

const std::string kReady =
    "System initialization complete, entering main mode / 系统初始化完成，进入主模式\n";
const std::string kAdapterPrompt =
    "Or press Enter to auto-select first adapter / 或按回车自动选择第一个网卡: ";
const std::string kRetryPrompt = "Select option (1-3) / 请选择选项 (1-3): ";

class EtherCatSession : public ConsoleE2E {
 protected:
  std::unique_ptr<PtySession> StartOn(std::vector<std::string> env, bool with_layer = true) {
    std::unique_ptr<PtySession> s = Start(std::move(env));
    if (!with_layer) {
      // The loader is pointed nowhere: the master layer is not found.
      s = std::make_unique<PtySession>(
          BinDir() + "/hand_console",
          std::vector<std::string>{"JXHAND_CAN_TRACE=", "LD_LIBRARY_PATH="});
    }
    return s;
  }

  // Enter at every EtherCAT prompt (the first adapter, 1000 µs, no distributed clocks).
  static void ChooseEtherCat(PtySession& s) {
    ASSERT_TRUE(s.Expect(kModePrompt)) << s.Output();
    s.Send("4\n");
    ASSERT_TRUE(s.Expect(kAdapterPrompt)) << s.Output();
    s.Send("\n\n\n");
  }
};

TEST_F(EtherCatSession, EnterAtEveryPromptReachesTheHandAndMovesIt) {
  auto s = Start({});
  ChooseEtherCat(*s);
  ASSERT_TRUE(s->Expect("[EtherCAT] Operational state reached for all slaves!\n")) << s->Output();
  ASSERT_TRUE(
      s->Expect("EtherCAT initialization successful / EtherCAT初始化成功\n"
                "Found / 发现 1 slave(s) / 个从站\n"))
      << s->Output();
  ASSERT_TRUE(s->Expect(kReady)) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt)) << s->Output();

  // The closed preset goes out as process data.
  s->Send("2\n1\n\n\n\n\n");
  ASSERT_TRUE(
      s->Expect("[EtherCAT] Motor commands updated via PDO / 电机命令已通过PDO更新\n"
                "Hand closed command sent / 手掌握拳指令已发送\n"))
      << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));

  // The timed read shows the feedback until joint 6 (the longest way) stands at the preset's
  // 70 degrees: count 3257 of 4095 over 88 degrees.
  // The loop first drops what was typed ahead and reads to a line end: lines go in until the
  // joint prompt shows.
  s->Send("4\n");
  bool asked = false;
  for (int i = 0; i < 100 && !asked; ++i) {
    s->Send("\n");
    asked = s->Expect("(1-6) / 请输入", 300ms);
  }
  ASSERT_TRUE(asked) << s->Output();
  s->Send("6\n0.1\n");
  ASSERT_TRUE(s->Expect("] Joint / 关节 6 angle / 角度: 70.0 deg (raw=3257)\n", 20s))
      << s->Output();
  s->Send("\n");
  ASSERT_TRUE(s->Expect("Exiting timed read / 退出定时读取\n")) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));

  s->Send("1\n3\n");
  ASSERT_TRUE(s->Expect("Motor / 电机 3 angle / 角度: 60.0 deg\n")) << s->Output();
  ASSERT_TRUE(s->Expect(kMenuPrompt));
  LeaveMenu(*s, kEtherCatClosed);
  EXPECT_EQ(s->Count("[EtherCAT] Cleanup completed"), 1) << s->Output();
  // The bus says it cleans up before the master stops, and that it is done after the master's
  // last line.
  const std::string& out = s->Output();
  EXPECT_LT(out.find("Cleaning up EtherCAT... / 正在清理EtherCAT...\n"),
            out.find("[EtherCAT] Cyclic thread stopped\n"));
  EXPECT_NE(out.find("[EtherCAT] Cleanup completed\nEtherCAT cleaned up / EtherCAT已清理\n"),
            std::string::npos)
      << out;
}

// The menus' tunnel requests, against a slave that leaves a stale copy of every reply: each
// request first drains the copy of the one before. The simulated slave logs every request it
// gets (an independent record of what went through the tunnel).
class EtherCatMenus : public EtherCatSession {
 protected:
  std::unique_ptr<PtySession> Open(std::vector<std::string> env = {}) {
    env.push_back("JXSIM_ECAT_STALE=1");
    env.push_back("JXSIM_ECAT_LOG=" + log_path_);
    auto s = Start(env);
    ChooseEtherCat(*s);
    EXPECT_TRUE(s->Expect(kReady)) << s->Output();
    EXPECT_TRUE(s->Expect(kMenuPrompt)) << s->Output();
    return s;
  }

  // Types one action and waits for its whole result (a tunnel request takes over a second).
  static void Act(PtySession& s, const std::string& typed, const std::string& result) {
    s.Send(typed);
    ASSERT_TRUE(s.Expect(result, 20s)) << s.Output();
  }

  // The tunnel requests the slave received with this code, as [motor, bytes after the code].
  std::vector<std::vector<unsigned>> Requests(unsigned code) const {
    std::vector<std::vector<unsigned>> out;
    for (const LoggedFrame& f : Received()) {
      if (f.data.empty() || f.data[0] != code) continue;
      if (code == 0xAA && f.data.size() == 7) continue;  // process-data motion, not the tunnel
      std::vector<unsigned> r{f.id};
      r.insert(r.end(), f.data.begin() + 1, f.data.end());
      out.push_back(r);
    }
    return out;
  }
};

TEST_F(EtherCatMenus, AdvancedControlGoesThroughTheTunnel) {
  auto s = Open({"JXSIM_ECAT_FAIL=BB"});
  const std::string menu = "Select option (1-9) / 请选择功能选项(1-9): ";
  s->Send("6\n");
  ASSERT_TRUE(s->Expect(menu)) << s->Output();
  Act(*s, "1\n2\n1\n", "RS485 mode set successfully! / RS485模式设置成功!\n");
  Act(*s, "2\n2\n1\n", "Servo stop command sent! / 舵机停止命令发送成功!\n");
  Act(*s, "3\n2\n2\n",
      "[EtherCAT] SetForceLimitMode: Device returned failure\n"
      "Failed to set force limit mode! / 力限制模式设置失败!\n");
  Act(*s, "4\n2\n3\n", "Internal interpolation mode set successfully! / 内部插补模式设置成功!\n");
  Act(*s, "5\n2\n-5\n",
      "Joint position compensation set! Position offset / 关节位置补偿设置成功! 位置补偿值: -5\n");
  Act(*s, "6\n2\n1\n", "Home mode set successfully! / 归零模式设置成功!\n");
  Act(*s, "7\n2\n4\n", "Internal action executed successfully! / 内部动作执行成功!\n");
  Act(*s, "8\n2\n12\n", "Current action saved successfully! / 当前动作保存成功!\n");
  s->Send("9\n");
  ASSERT_TRUE(s->Expect(kMenuPrompt)) << s->Output();
  LeaveMenu(*s, kEtherCatClosed);
  // Every request after the first found the stale copy of the reply before it.
  EXPECT_EQ(s->Count("[DEBUG] Cleared old response: "), 7) << s->Output();
  EXPECT_EQ(s->Count("[WARNING] Response command mismatch"), 0) << s->Output();
  const std::pair<unsigned, std::vector<unsigned>> sent[] = {
      {0xB7, {2, 1}},          {0xBA, {2, 1}}, {0xBB, {2, 2}}, {0xBC, {2, 3}},
      {0xBD, {2, 0xFB, 0xFF}}, {0xBE, {2, 1}}, {0xBF, {2, 4}}, {0xC0, {2, 12}},
  };
  for (const auto& [code, request] : sent) {
    EXPECT_EQ(Requests(code), std::vector<std::vector<unsigned>>{request}) << std::hex << code;
  }
}

TEST_F(EtherCatMenus, MotionParametersAndDeviceInformationGoThroughTheTunnel) {
  auto s = Open();
  s->Send("8\n");
  ASSERT_TRUE(s->Expect("Select option (1-7) / 请选择功能选项(1-7): ")) << s->Output();
  Act(*s, "1\n3\n",
      "Rigidity retrieved successfully! / 刚度获取成功!\nRigidity value / 刚度值: 50\n");
  Act(*s, "3\n2\n3\n4660\n", "Protection config set successfully! / 保护配置设置成功!\n");
  Act(*s, "3\n1\n3\n",
      "Protection config retrieved! / 保护配置获取成功!\nConfig value / 配置值: 0x1234\n");
  Act(*s, "2\n3\n", "Fault cleared successfully! / 故障清除成功!\n");
  Act(*s, "4\n1\n3\n", "Stroke retrieved! / 行程获取成功!\nStroke value / 行程值: 3900\n");
  Act(*s, "4\n2\n3\n", "Stroke upper limit retrieved / 行程上限获取成功: 4000\n");
  Act(*s, "4\n3\n3\n", "Stroke lower limit retrieved / 行程下限获取成功: 100\n");
  Act(*s, "5\n3\n500\n", "PWM motion control successful! / PWM运动控制成功!\n");
  Act(*s, "6\n3\n-3000\n", "Current mode motion successful! / 电流模式运动成功!\n");
  s->Send("7\n");
  ASSERT_TRUE(s->Expect(kMenuPrompt)) << s->Output();
  s->Send("7\n");
  ASSERT_TRUE(s->Expect("Select option (1-4) / 请选择功能选项(1-4): ")) << s->Output();
  Act(*s, "1\n3\n",
      "Version info retrieved successfully! / 版本信息获取成功!\n"
      "Version / 版本: JXH-M6 FW 3.2.1 (2025-03-18)\n");
  const std::array<std::uint8_t, 36> sn = sim::DefaultSerialNumber();
  Act(*s, "2\n3\n",
      "SN code retrieved successfully! / SN码获取成功!\nSN code / SN码: " +
          std::string(reinterpret_cast<const char*>(sn.data())) + "\n");
  // The clock goes through the hand library, whose frame this bus takes as no motor command and
  // which gets no reply: the library's own time-out ends the action before the watchdog.
  const auto before_time = std::chrono::steady_clock::now();
  Act(*s, "3\n3\n\n\n\n\n\n\n", "Failed to set time! / 时间设置失败!\n");
  EXPECT_GE(std::chrono::steady_clock::now() - before_time, 900ms);
  EXPECT_EQ(s->Count("SetTime timeout!"), 0) << s->Output();
  // Motor 3 keeps its start command: the clock frame is no target.
  EXPECT_EQ(s->Count("[EtherCAT] Write CAN ID=3, Pos=0, Speed=0, Current=1000, Cmd=0xaa\n"), 1)
      << s->Output();
  s->Send("4\n");
  ASSERT_TRUE(s->Expect(kMenuPrompt)) << s->Output();
  LeaveMenu(*s, kEtherCatClosed);
  EXPECT_EQ(s->Count("[WARNING] Response command mismatch"), 0) << s->Output();
  EXPECT_TRUE(Requests(0xE8).empty());
  const std::pair<unsigned, std::vector<std::vector<unsigned>>> sent[] = {
      {0xC1, {{3}}},
      {0xC5, {{3, 0x34, 0x12, 0, 0}}},
      {0xC4, {{3}}},
      {0xC3, {{3}}},
      {0xAE, {{3}, {3}}},
      {0xB0, {{3}, {3}}},
      {0xA2, {{3, 0xF4, 0x01}}},
      {0xA3, {{3, 0, 0}}},  // outside -2048..2047: sent as 0
      {0xE7, {{3}}},
      {0xE6, {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}},
  };
  for (const auto& [code, requests] : sent) {
    EXPECT_EQ(Requests(code), requests) << std::hex << code;
  }
}

TEST_F(EtherCatSession, MissingAdapterOrLayerRunsTheRetryDialogue) {
  struct Case {
    std::vector<std::string> env;
    bool with_layer;
  };
  const Case cases[] = {{{"JXSIM_ECAT_ABSENT=1"}, true}, {{}, false}};
  for (const Case& k : cases) {
    auto s = StartOn(k.env, k.with_layer);
    ChooseEtherCat(*s);
    ASSERT_TRUE(
        s->Expect("Failed to initialize SOEM EtherCAT master / 初始化SOEM EtherCAT主站失败\n"
                  "Error: Failed to initialize EtherCAT interface: "))
        << s->Output();
    ASSERT_TRUE(s->Expect("=== EtherCAT Initialization Failed / EtherCAT初始化失败 ==="))
        << s->Output();
    ASSERT_TRUE(s->Expect(kRetryPrompt)) << s->Output();
    s->Send("3\n");
    ASSERT_TRUE(s->Expect("Exiting... / 正在退出...")) << s->Output();
    ASSERT_TRUE(s->Expect("Press any key to exit... / 按任意键退出...")) << s->Output();
    s->Send("\n");
    EXPECT_TRUE(s->WaitExit().has_value()) << s->Output();
  }
}

}  // namespace
}  // namespace jx::console::testing
