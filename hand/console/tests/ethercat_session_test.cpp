// Operator sessions on the EtherCAT bus: the real console under a pseudo-terminal, its master
// on the kit's own master layer, whose simulated segment carries the simulated hand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console_fixture.hpp"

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
  LeaveMenu(*s);
  EXPECT_EQ(s->Count("[EtherCAT] Cleanup completed"), 1) << s->Output();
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
