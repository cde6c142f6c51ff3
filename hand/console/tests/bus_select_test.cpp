// The bus dialogues in-process: what each answer records in the controller and what it prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/bus_select.hpp"
#include "app/controller.hpp"
#include "app/input.hpp"
#include "buses/buses.hpp"
#include "text_source.hpp"

namespace jx::console {
namespace {

using testing::TextSource;

// Each row scripts one run of the bus dialogue: typed is the entire input, so a question asked
// after its last line meets end of input. The test plays a row against a new HandController with
// stdout captured, then compares the returned flag, looks for the expected texts in order and runs
// check on what was recorded. The retry table further down works the same way, but starts from a
// bus that already has settings.
struct ModeCase {
  const char* name;
  const char* typed;
  bool chosen;                     // the result: bus 2 to 5 chosen
  std::vector<std::string> shows;  // printed, in this order
  std::function<void(const HandController&)> check;
};

// Each search starts where the previous match ended, so the texts must appear in this order and
// without overlap, while other output may stand between them. An empty list passes.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts,
                   const char* name) {
  std::size_t at = 0;
  for (const std::string& t : texts) {
    const std::size_t found = out.find(t, at);
    // A failed ASSERT leaves only this helper, not the calling test, so the row's remaining checks
    // and the later rows still run.
    ASSERT_NE(found, std::string::npos) << name << ": missing \"" << t << "\" in\n" << out;
    at = found + t.size();
  }
}

// The settings record of the chosen bus.
template <class Settings>
const Settings& Recorded(const HandController& c) {
  return SettingsOf<Settings>(c.ChosenBus());
}

// The device index and CAN channel the CANalyst-II or CAN FD dialogue recorded.
std::function<void(const HandController&)> IndexAndChannel(std::uint32_t index,
                                                           std::uint32_t channel) {
  // Captures by value because the tables keep the returned function long after index and channel
  // have gone out of scope.
  return [=](const HandController& c) {
    // The two settings types differ, so one branch is cast to the shared CanDeviceChoice for the
    // conditional to have a single type. Any kind other than kCanalyst is read as CAN FD, so this
    // check belongs only in rows for those two buses.
    const CanDeviceChoice& d =
        c.Kind() == BusKind::kCanalyst
            ? static_cast<const CanDeviceChoice&>(Recorded<CanalystSettings>(c))
            : Recorded<CanFdSettings>(c);
    EXPECT_EQ(d.device_index, index);
    EXPECT_EQ(d.channel, channel);
  };
}

TEST(ConsoleBusSelection, AnswersAndWhatTheyRecord) {
  const ModeCase cases[] = {
      {"7 is PCAN",
       "7\n",
       false,
       {"PCAN mode selected / 已选择PCAN模式\n"},
       [](const HandController& c) { EXPECT_TRUE(c.UsesPcan()); }},
      {"end of input",
       "",
       false,
       {"No input, defaulting to PCAN mode / 无输入，默认使用PCAN模式\n"},
       [](const HandController& c) { EXPECT_TRUE(c.UsesPcan()); }},
      {"not a number",
       "x\n",
       false,
       {"Invalid input, defaulting to PCAN mode / 输入无效，默认使用PCAN模式\n"},
       [](const HandController& c) { EXPECT_TRUE(c.UsesPcan()); }},
      {"RS485 port unchecked",
       "2\n-1\n",
       true,
       {"\n=== RS485 Configuration / RS485配置 ===\n",
        "RS485 mode selected / 已选择RS485模式\nCOM port / COM端口: COM-1\n"
        "Baud rate / 波特率: 5000000 bps\n"},
       [](const HandController& c) {
         EXPECT_EQ(c.Kind(), BusKind::kRs485);
         // "-1" counts as a number and gets the COM prefix without a range check. "abc" in the
         // next row does not, and there the port becomes COM3.
         EXPECT_EQ(Recorded<Rs485Settings>(c).port, "COM-1");
         EXPECT_EQ(Recorded<Rs485Settings>(c).baud, 5000000u);
       }},
      {"RS485 bad port",
       "2\nabc\n",
       true,
       {"Invalid port number, defaulting to COM3 / 端口号无效，默认使用COM3\n",
        "COM port / COM端口: COM3\n"},
       [](const HandController& c) { EXPECT_EQ(Recorded<Rs485Settings>(c).port, "COM3"); }},
      {"CANalyst-II channel 5 is 0",
       "3\n2\n5\n",
       true,
       {"\n=== CANalyst-II Configuration / CANalyst-II配置 ===\n",
        "CANalyst-II mode selected / 已选择CANalyst-II模式\nDevice index / 设备索引: 2\n"
        "CAN channel / CAN通道: 0\nBaud rate / 波特率: 1000000 bps\n"},
       [](const HandController& c) {
         EXPECT_EQ(c.Kind(), BusKind::kCanalyst);
         EXPECT_EQ(Recorded<CanalystSettings>(c).device_type, 4u);
         // The first call builds the check and the second pair of parentheses runs it on c at
         // once. Index 2 is kept as typed, while channel 5 is recorded as 0.
         IndexAndChannel(2, 0)(c);
       }},
      {"CANalyst-II bad answers",
       "3\n-1\nq\n",
       true,
       {"Invalid device index, using default 0 / 设备索引无效，使用默认值0\n",
        "Invalid CAN channel, using default 0 / CAN通道无效，使用默认值0\n"},
       IndexAndChannel(0, 0)},
      {"CAN FD preset with a blank",
       "5\n 2\n1\n1\n",
       true,
       {"\n=== CANFD Analyzer Configuration / 创芯CANFD配置 ===\n"
        "Rate presets / 速率预设: 1=1M/5M (default/默认), 2=500K/2M\n",
        "CANFD analyzer mode selected / 已选择创芯CANFD模式\n"
        "Nominal / 仲裁段: 1000000 bps @ 80% SP, Data / 数据段: 5000000 bps @ 75% SP (ISO)\n"},
       [](const HandController& c) {
         EXPECT_EQ(c.Kind(), BusKind::kCanFd);
         // The preset answer " 2" is not taken as 2 because of its leading blank: the rates stay
         // at the default 1M/5M, whereas a plain "2" in the next row gives 500K/2M. The two
         // answers after it still land in index and channel.
         IndexAndChannel(1, 1)(c);
       }},
      {"CAN FD slower pair, silent fallbacks",
       "5\n2\nx\ny\n",
       true,
       {"Nominal / 仲裁段: 500000 bps @ 80% SP, Data / 数据段: 2000000 bps @ 75% SP (ISO)\n"},
       IndexAndChannel(0, 0)},
      {"EtherCAT named, bad cycle, clocks",
       "4\nmyif\nfast\n1\n",
       true,
       {"\n=== EtherCAT Configuration / EtherCAT配置 ===\n"
        "\nAvailable Network Adapters / 可用网卡列表:\n" +
            std::string(40, '-') + "\n",
        "Enter network interface name (e.g., \\\\Device\\NPF_{GUID}) / 请输入网卡名称: \n"
        "Or enter number to select adapter / 或输入数字选择网卡: \n"
        "Or press Enter to auto-select first adapter / 或按回车自动选择第一个网卡: ",
        "Invalid cycle time, using default 1000us / 周期时间无效，使用默认值1000us\n"
        "Use distributed clocks (DC)? (0=no, 1=yes, default 0) / 是否使用分布式时钟? (0=否, "
        "1=是, 默认0): ",
        "EtherCAT mode selected / 已选择EtherCAT模式\nNetwork interface / 网卡: myif\n"
        "Cycle time / 周期时间: 1000 us\nDistributed clocks / 分布式时钟: Yes / 是\n"},
       [](const HandController& c) {
         EXPECT_EQ(c.Kind(), BusKind::kEtherCat);
         EXPECT_EQ(Recorded<EtherCatConfig>(c).interface, "myif");
         // "fast" is not a number, so the default is recorded and the dialogue moves on to the
         // clock question instead of asking again; the final "1" therefore answers that question.
         EXPECT_EQ(Recorded<EtherCatConfig>(c).cycle_us, 1000);
         EXPECT_TRUE(Recorded<EtherCatConfig>(c).distributed_clock);
       }},
      {"EtherCAT cycle unchecked",
       "4\nmyif\n-5\n0\n",
       true,
       {"Cycle time / 周期时间: -5 us\nDistributed clocks / 分布式时钟: No / 否\n"},
       [](const HandController& c) {
         // -5 is a number, so it is recorded as typed rather than replaced by 1000 as "fast" was.
         EXPECT_EQ(Recorded<EtherCatConfig>(c).cycle_us, -5);
         EXPECT_FALSE(Recorded<EtherCatConfig>(c).distributed_clock);
       }},
  };
  for (const ModeCase& k : cases) {
    // A new controller for each row keeps one row's choice from satisfying the next row's check.
    HandController c;
    TextSource source(k.typed);
    ConsoleInput input(source);
    ::testing::internal::CaptureStdout();
    const bool chosen = SelectCommunicationMode(c, input);
    // Capture ends before the first expectation, since GoogleTest reports failures on stdout and
    // they would otherwise vanish into the captured text.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(chosen, k.chosen) << k.name;
    ExpectInOrder(out, k.shows, k.name);
    // The row's name switches this check on, so renaming that row drops it. Its answers x and y
    // must fall back to 0 without a message, unlike bad CANalyst-II answers, which print an
    // "Invalid" line.
    if (std::string(k.name).find("silent") != std::string::npos) {
      EXPECT_EQ(out.find("Invalid"), std::string::npos) << out;
    }
    k.check(c);
  }
}

struct RetryCase {
  const char* name;
  BusKind bus;
  const char* typed;
  // An empty line, text and an unlisted number all give kRetry; 3 and end of input give kExit, so
  // a closed input cannot keep the retries going.
  RetryChoice choice;
  std::vector<std::string> shows;
  std::function<void(const HandController&)> check;
};

TEST(ConsoleRetryDialogue, ChoicesAndNewSettings) {
  // For rows where only the choice and the printed text matter.
  const auto nothing = [](const HandController&) {};
  const RetryCase cases[] = {
      {"empty line retries",
       BusKind::kCanalyst,
       "\n",
       RetryChoice::kRetry,
       {"Retrying... / 正在重试...\n"},
       nothing},
      {"not a number retries",
       BusKind::kCanalyst,
       "abc\n",
       RetryChoice::kRetry,
       {"Retrying... / 正在重试...\n"},
       nothing},
      {"1 retries",
       BusKind::kEtherCat,
       "1\n",
       RetryChoice::kRetry,
       {"\n=== EtherCAT Initialization Failed / EtherCAT初始化失败 ===\n"
        "Please check the following / 请检查以下内容:\n",
        "\nOptions / 选项:\n1. Retry / 重试\n2. Change network interface / 更改网卡\n"
        "3. Exit / 退出\nSelect option (1-3) / 请选择选项 (1-3): Retrying... / 正在重试...\n"},
       nothing},
      {"other number",
       BusKind::kCanFd,
       "5\n",
       RetryChoice::kRetry,
       {"\n=== CANFD Initialization Failed / CANFD初始化失败 ===\n",
        "Invalid option, retrying... / 无效选项，正在重试...\n"},
       nothing},
      {"3 exits",
       BusKind::kRs485,
       "3\n",
       RetryChoice::kExit,
       {"Exiting... / 正在退出...\n"},
       nothing},
      {"end of input exits",
       BusKind::kCanFd,
       "",
       RetryChoice::kExit,
       {"Exiting... / 正在退出...\n"},
       nothing},
      {"CAN FD new settings",
       BusKind::kCanFd,
       "2\n7\n3\n",
       RetryChoice::kRetry,
       {"Enter device index (default 4) / 请输入设备索引: "
        "Enter CAN channel (0 or 1, default 1) / 请输入CAN通道: "},
       IndexAndChannel(7, 0)},
      {"CANalyst-II keeps on empty and bad",
       BusKind::kCanalyst,
       "2\n\nx\n",
       RetryChoice::kRetry,
       {"Enter device index (default 4) / 请输入设备索引: "},
       IndexAndChannel(4, 1)},
      {"RS485 bad new port",
       BusKind::kRs485,
       "2\nzz\n",
       RetryChoice::kRetry,
       {"Invalid port number, using COM3 / 端口号无效，使用COM3\nTrying port / 尝试端口: COM3\n"},
       [](const HandController& c) { EXPECT_EQ(Recorded<Rs485Settings>(c).port, "COM3"); }},
      {"EtherCAT adapter by number",
       BusKind::kEtherCat,
       "2\n2\n",
       RetryChoice::kRetry,
       {"Enter network interface name / 请输入网卡名称: \n"
        "Or enter number to select adapter / 或输入数字选择网卡: \n"
        "Selected adapter [2]: eth8\n"},
       [](const HandController& c) { EXPECT_EQ(Recorded<EtherCatConfig>(c).interface, "eth8"); }},
  };
  for (const RetryCase& k : cases) {
    HandController c;
    // The kind is set first so that the SettingsOf calls below address the settings of the bus
    // under test.
    c.SetBusKind(k.bus);
    // Settings of an earlier attempt.
    if (k.bus == BusKind::kCanalyst || k.bus == BusKind::kCanFd) {
      // Must be a reference: the assignments below have to reach the controller, not a copy.
      CanDeviceChoice& d =
          k.bus == BusKind::kCanalyst
              ? static_cast<CanDeviceChoice&>(SettingsOf<CanalystSettings>(c.ChosenBus()))
              : SettingsOf<CanFdSettings>(c.ChosenBus());
      // 4 and 1 differ from the first dialogue's fallback of 0, which shows that old values are
      // kept. After option 2, an empty line keeps index 4 and "x" keeps channel 1; the answers 7
      // and 3 instead give index 7 and channel 0.
      d.device_index = 4;
      d.channel = 1;
    }
    // COM9 makes the fallback visible: the bad answer "zz" yields COM3, not the earlier port.
    if (k.bus == BusKind::kRs485) SettingsOf<Rs485Settings>(c.ChosenBus()).port = "COM9";
    // The names run against their numeric order, so picking 2 must return the second entry, eth8.
    // In that row's input the first 2 is the menu option and the second is the adapter.
    g_adapter_names = {"eth9", "eth8"};
    g_adapter_descriptions = {"", ""};
    TextSource source(k.typed);
    ConsoleInput input(source);
    ::testing::internal::CaptureStdout();
    const RetryChoice choice = RunRetryDialogue(k.bus, c, input);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(choice, k.choice) << k.name;
    ExpectInOrder(out, k.shows, k.name);
    k.check(c);
  }
  // These lists are global and outlive the test, so they are emptied for whatever test runs next
  // in this process.
  g_adapter_names.clear();
  g_adapter_descriptions.clear();
}

// List numbers start at 1. With two adapters, "2" selects the second, while "3" and "0" fall
// outside the list and come back unchanged, just as "wlan0" does.
TEST(ConsoleAdapterChoice, NumbersInTheListNamesOtherwise) {
  g_adapter_names = {"eth9", "eth8"};
  g_adapter_descriptions = {"", ""};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SelectAdapter("2"), "eth8");
  EXPECT_EQ(SelectAdapter("3"), "3");  // beyond the list: taken as a name
  EXPECT_EQ(SelectAdapter("0"), "0");
  EXPECT_EQ(SelectAdapter("wlan0"), "wlan0");
  // An empty answer takes the first adapter listed.
  EXPECT_EQ(SelectAdapter(""), "eth9");
  g_adapter_names.clear();
  g_adapter_descriptions.clear();
  EXPECT_EQ(SelectAdapter(""), "");  // nothing listed: the master searches itself
  // Compares the whole output, so it also proves that only the pick by number prints a line;
  // names, out-of-range numbers and the automatic choice stay silent.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Selected adapter [2]: eth8\n");
}

}  // namespace
}  // namespace jx::console
