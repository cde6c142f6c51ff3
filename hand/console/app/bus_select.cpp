/*
 * Asks the operator which bus to use and with which settings, and runs the dialogue that follows a
 * failed open. The chosen kind is set in the controller first, which creates a new transport, and
 * the answers are then written straight into that transport's settings record. The retry dialogue
 * edits the same record in place, so values it does not ask about survive from the first
 * selection. EtherCAT answers also depend on the shared adapter lists: a listing must fill them
 * before a number or an empty answer can be turned into an interface name.
 */
#include "app/bus_select.hpp"

#include <optional>

#include "app/controller.hpp"
#include "app/input.hpp"
#include "app/output.hpp"
#include "buses/buses.hpp"
#include "platform/capture.hpp"

namespace jx::console {

// Both lists are filled in step, so entry n - 1 of each belongs to the adapter printed as [n].
std::vector<std::string> g_adapter_names;
std::vector<std::string> g_adapter_descriptions;

namespace {

// Prints the prompt and reads the answer; the end of input reads as an empty answer.
std::string Ask(ConsoleInput& input, const std::string& prompt) {
  Print(prompt);
  std::string line;
  if (!input.ReadLine(line)) return {};
  return line;
}

// The COM port the answer names: COM3 for an empty answer, and after `invalid` for one that is
// not a number; a line beginning with '/' names the device path itself.
std::string AskComPort(ConsoleInput& input, const std::string& prompt, const char* invalid) {
  const std::string line = Ask(input, prompt);
  // A device path is taken as it is (a serial line that has no COM number, such as the
  // simulated hand's pseudo-terminal).
  if (!line.empty() && line.front() == '/') return line;
  // Stays 3 when the answer is empty or cannot be parsed; an answer of 7 gives "COM7".
  std::int32_t port = 3;
  if (!line.empty()) {
    if (auto v = ParseInt(line)) {
      port = *v;
    } else {
      PrintLine(invalid);
    }
  }
  return "COM" + std::to_string(port);
}

// The parentheses matter: with braces the string would be built from the two characters 40 and '-'
// instead of forty dashes.
const std::string kAdapterRule(40, '-');

// The settings record of the bus of this kind, freshly chosen in the controller.
template <class Settings>
Settings& Choose(HandController& c, BusKind kind) {
  // The kind must be set before the record is fetched, because SetBusKind replaces the transport;
  // a reference obtained earlier would not belong to the new one.
  c.SetBusKind(kind);
  return SettingsOf<Settings>(c.ChosenBus());
}

// The settings record of the controller's chosen bus.
template <class Settings>
Settings& Chosen(HandController& c) {
  // Unlike Choose, this leaves the transport alone, so earlier answers are kept. The caller has to
  // name the settings type that matches the current bus kind, which is why the uses sit inside a
  // switch on it.
  return SettingsOf<Settings>(c.ChosenBus());
}

// Device index and channel of the CANalyst-II and the CAN FD analyser. `complain` prints the
// CANalyst-II's fallback messages; the CAN FD analyser falls back silently.
void AskIndexAndChannel(CanDeviceChoice& d, ConsoleInput& input, bool complain) {
  const std::string index = Ask(input, "Enter device index (default 0) / 请输入设备索引 (默认0): ");
  // An empty answer writes nothing and leaves the value the new record started with; only an
  // answer that fails to parse writes 0 explicitly.
  if (!index.empty()) {
    if (auto v = ParseUnsigned(index)) {
      d.device_index = *v;
    } else {
      if (complain) PrintLine("Invalid device index, using default 0 / 设备索引无效，使用默认值0");
      d.device_index = 0;
    }
  }
  const std::string channel =
      Ask(input, "Enter CAN channel (0 or 1, default 0) / 请输入CAN通道 (0或1, 默认0): ");
  if (!channel.empty()) {
    if (auto v = ParseUnsigned(channel)) {
      // A number above 1 is not reported as invalid, it simply becomes channel 0: an answer of 3
      // selects 0.
      d.channel = *v > 1 ? 0 : *v;
    } else {
      if (complain) PrintLine("Invalid CAN channel, using default 0 / CAN通道无效，使用默认值0");
      d.channel = 0;
    }
  }
}

void SelectRs485(HandController& c, ConsoleInput& input) {
  PrintLine("\n=== RS485 Configuration / RS485配置 ===");
  Rs485Settings& s = Choose<Rs485Settings>(c, BusKind::kRs485);
  s.port = AskComPort(
      input, "Enter COM port number (e.g., 3 for COM3) / 请输入COM端口号 (例如: 3 表示COM3): ",
      "Invalid port number, defaulting to COM3 / 端口号无效，默认使用COM3");
  // The rate is fixed rather than asked for, and the retry dialogue changes only the port, so it
  // holds for later attempts too.
  s.baud = 5000000;
  PrintLine("RS485 mode selected / 已选择RS485模式");
  PrintLine("COM port / COM端口: " + s.port);
  PrintLine("Baud rate / 波特率: " + std::to_string(s.baud) + " bps");
}

void SelectCanalyst(HandController& c, ConsoleInput& input) {
  PrintLine("\n=== CANalyst-II Configuration / CANalyst-II配置 ===");
  CanalystSettings& s = Choose<CanalystSettings>(c, BusKind::kCanalyst);
  AskIndexAndChannel(s, input, true);
  s.device_type = 4;
  s.bitrate = 1000000;
  PrintLine("CANalyst-II mode selected / 已选择CANalyst-II模式");
  PrintLine("Device index / 设备索引: " + std::to_string(s.device_index));
  PrintLine("CAN channel / CAN通道: " + std::to_string(s.channel));
  PrintLine("Baud rate / 波特率: " + std::to_string(s.bitrate) + " bps");
}

void SelectEtherCat(HandController& c, ConsoleInput& input) {
  PrintLine("\n=== EtherCAT Configuration / EtherCAT配置 ===");
  EtherCatConfig& s = Choose<EtherCatConfig>(c, BusKind::kEtherCat);
  PrintLine("\nAvailable Network Adapters / 可用网卡列表:");
  PrintLine(kAdapterRule);
  // Has to run before SelectAdapter below, which looks up a number or an empty answer in the lists
  // this call refills.
  ListNetworkAdapters();
  PrintLine(kAdapterRule);
  PrintLine("Enter network interface name (e.g., \\\\Device\\NPF_{GUID}) / 请输入网卡名称: ");
  PrintLine("Or enter number to select adapter / 或输入数字选择网卡: ");
  const std::string adapter =
      Ask(input, "Or press Enter to auto-select first adapter / 或按回车自动选择第一个网卡: ");
  s.interface = SelectAdapter(adapter);
  if (adapter.empty()) {
    PrintLine("Auto-selecting first available adapter... / 正在自动选择第一个可用网卡...");
  }
  const std::string cycle = Ask(input,
                                "Enter cycle time in microseconds (default 1000us = 1ms) / "
                                "请输入周期时间微秒 (默认1000us = 1ms): ");
  // Set before parsing so that an empty answer and an invalid one both end at 1000.
  s.cycle_us = 1000;
  if (!cycle.empty()) {
    if (auto v = ParseInt(cycle)) {
      s.cycle_us = *v;
    } else {
      PrintLine("Invalid cycle time, using default 1000us / 周期时间无效，使用默认值1000us");
    }
  }
  const std::string dc = Ask(input,
                             "Use distributed clocks (DC)? (0=no, 1=yes, default 0) / "
                             "是否使用分布式时钟? (0=否, 1=是, 默认0): ");
  // Only the first character counts: "1" and "10" switch the clocks on, while "yes" or " 1" leave
  // them off. The empty test comes first so that there is a character to look at.
  s.distributed_clock = !dc.empty() && dc[0] == '1';
  PrintLine("EtherCAT mode selected / 已选择EtherCAT模式");
  PrintLine("Network interface / 网卡: " + s.interface);
  PrintLine("Cycle time / 周期时间: " + std::to_string(s.cycle_us) + " us");
  PrintLine(std::string("Distributed clocks / 分布式时钟: ") +
            (s.distributed_clock ? "Yes / 是" : "No / 否"));
}

void SelectCanFd(HandController& c, ConsoleInput& input) {
  PrintLine("\n=== CANFD Analyzer Configuration / 创芯CANFD配置 ===");
  PrintLine("Rate presets / 速率预设: 1=1M/5M (default/默认), 2=500K/2M");
  CanFdSettings& s = Choose<CanFdSettings>(c, BusKind::kCanFd);
  const std::string preset = Ask(input, "Select preset (default 1) / 请选择预设 (默认1): ");
  // Only the exact answer "2" picks the slower pair.
  if (preset == "2") {
    s.nominal_bps = 500000;
    s.data_bps = 2000000;
  } else {
    s.nominal_bps = 1000000;
    s.data_bps = 5000000;
  }
  // Passing false suppresses the fallback messages only; the values are chosen exactly as for the
  // CANalyst-II.
  AskIndexAndChannel(s, input, false);
  PrintLine("CANFD analyzer mode selected / 已选择创芯CANFD模式");
  PrintLine("Nominal / 仲裁段: " + std::to_string(s.nominal_bps) +
            " bps @ 80% SP, Data / 数据段: " + std::to_string(s.data_bps) + " bps @ 75% SP (ISO)");
}

// PCAN has no questions, so setting the kind is the whole selection.
void ChoosePcan(HandController& c) {
  c.SetBusKind(BusKind::kPcan);
}

// The dialogues of buses 2 to 5, by the number the operator types.
struct ModeRow {
  std::int32_t mode;
  void (*select)(HandController&, ConsoleInput&);
};
// Mode 1 has no row on purpose of the lookup in SelectCommunicationMode: a number not found here
// ends in PCAN. A new dialogue needs a row here as well as its menu line.
constexpr ModeRow kModeTable[] = {
    {2, SelectRs485},
    {3, SelectCanalyst},
    {4, SelectEtherCat},
    {5, SelectCanFd},
};

// The hints are owned strings because the RS485 ones contain the current port name; the header and
// options are plain pointers to string literals, which outlive the record.
struct RetryTexts {
  const char* header;
  std::vector<std::string> hints;
  const char* options[3];
};

RetryTexts TextsFor(BusKind bus, HandController& c) {
  static constexpr const char* kCanOptions[3] = {
      "1. Retry / 重试", "2. Change device/channel settings / 更改设备/通道设置", "3. Exit / 退出"};
  switch (bus) {
    case BusKind::kRs485: {
      const std::string& port = Chosen<Rs485Settings>(c).port;
      return {"\n=== RS485 Initialization Failed / RS485初始化失败 ===",
              {"  1. Port " + port + " exists / 端口 " + port + " 是否存在",
               "  2. Port is not in use by another application / 端口未被其他程序占用",
               "  3. You have permission to access the port / 您有权限访问该端口",
               "  4. Hardware supports 5Mbps baud rate / 硬件支持5Mbps波特率"},
              {"1. Retry with same port / 使用相同端口重试",
               "2. Enter different COM port / 输入不同的COM端口", "3. Exit / 退出"}};
    }
    case BusKind::kCanalyst:
      return {"\n=== CANalyst-II Initialization Failed / CANalyst-II初始化失败 ===",
              {"  1. CANalyst-II device is connected / CANalyst-II设备已连接",
               "  2. Device driver is installed / 设备驱动已安装",
               "  3. Device is not in use by another application / 设备未被其他程序占用",
               "  4. ControlCAN.dll is in the application directory / "
               "ControlCAN.dll在应用程序目录中"},
              {kCanOptions[0], kCanOptions[1], kCanOptions[2]}};
    case BusKind::kEtherCat:
      return {"\n=== EtherCAT Initialization Failed / EtherCAT初始化失败 ===",
              {"  1. Network adapter is connected / 网卡已连接",
               "  2. WinPcap/Npcap is installed / WinPcap/Npcap已安装",
               "  3. Network adapter name is correct / 网卡名称正确",
               "  4. EtherCAT slaves are powered and connected / EtherCAT从站已供电并连接",
               "  5. soem.dll/libsoem.dll is in the application directory / "
               "soem.dll在应用程序目录中"},
              {"1. Retry / 重试", "2. Change network interface / 更改网卡", "3. Exit / 退出"}};
    case BusKind::kPcan:  // no retry dialogue
    // CAN FD leaves the switch to reach the texts after it. Listing each kind instead of using a
    // default lets the compiler warn when a new kind is not handled.
    case BusKind::kCanFd:
      break;
  }
  return {"\n=== CANFD Initialization Failed / CANFD初始化失败 ===",
          {"  1. USBCANFD adapter is connected / USBCANFD分析卡已连接",
           "  2. ControlCANFD.dll is in the application directory / "
           "ControlCANFD.dll在应用程序目录中",
           "  3. Device is not in use by another application / 设备未被其他程序占用"},
          {kCanOptions[0], kCanOptions[1], kCanOptions[2]}};
}

// A new device index and channel; an empty or invalid answer keeps the current value here.
void AskNewIndexAndChannel(CanDeviceChoice& d, ConsoleInput& input) {
  if (auto v =
          ParseUnsigned(Ask(input, "Enter device index (default " + std::to_string(d.device_index) +
                                       ") / 请输入设备索引: "))) {
    d.device_index = *v;
  }
  if (auto v = ParseUnsigned(Ask(input, "Enter CAN channel (0 or 1, default " +
                                            std::to_string(d.channel) + ") / 请输入CAN通道: "))) {
    // Here an out-of-range number differs from an empty answer: with channel 1 current, 5 selects
    // channel 0 but an empty line keeps 1.
    d.channel = *v > 1 ? 0 : *v;
  }
}

void AskNewSettings(BusKind bus, HandController& c, ConsoleInput& input) {
  switch (bus) {
    case BusKind::kRs485: {
      Rs485Settings& s = Chosen<Rs485Settings>(c);
      // An empty answer means COM3 here too, not the port that just failed: after COM7 fails,
      // pressing Enter tries COM3.
      s.port = AskComPort(input,
                          "Enter new COM port number (e.g., 3 for COM3) / "
                          "请输入新的COM端口号 (例如: 3 表示COM3): ",
                          "Invalid port number, using COM3 / 端口号无效，使用COM3");
      PrintLine("Trying port / 尝试端口: " + s.port);
      return;
    }
    case BusKind::kCanalyst:
      AskNewIndexAndChannel(Chosen<CanalystSettings>(c), input);
      return;
    case BusKind::kCanFd:
      AskNewIndexAndChannel(Chosen<CanFdSettings>(c), input);
      return;
    case BusKind::kPcan:  // no retry dialogue
      return;
    case BusKind::kEtherCat: {
      PrintLine("Enter network interface name / 请输入网卡名称: ");
      PrintLine("Or enter number to select adapter / 或输入数字选择网卡: ");
      std::string line;
      // At the end of input the line is emptied, so it counts as an empty answer and picks the
      // first listed adapter.
      if (!input.ReadLine(line)) line.clear();
      // No new listing is made, so a number refers to the adapters shown in the last one. The
      // cycle time and clock setting stay as they were.
      Chosen<EtherCatConfig>(c).interface = SelectAdapter(line);
      return;
    }
  }
}

}  // namespace

bool SelectCommunicationMode(HandController& c, ConsoleInput& input) {
  PrintLine("\n===== Communication Mode Selection / 通信模式选择 =====");
  PrintLine("1. PCAN (CAN bus communication / CAN总线通信)");
  PrintLine("2. RS485 (Serial communication / 串口通信)");
  PrintLine("3. CANalyst-II (USB-CAN adapter / USB-CAN适配器)");
  PrintLine("4. EtherCAT (SOEM master / EtherCAT主站)");
  PrintLine("5. CANFD analyzer (Chuangxin USBCANFD / 创芯CANFD分析卡, 1M/5M)");
  const std::string line = Ask(input, "Select communication mode (1-5) / 请选择通信模式 (1-5): ");
  // Also taken at the end of input, since Ask returns an empty string for it.
  if (line.empty()) {
    PrintLine("No input, defaulting to PCAN mode / 无输入，默认使用PCAN模式");
    ChoosePcan(c);
    return false;
  }
  const std::optional<std::int32_t> mode = ParseInt(line);
  if (!mode) {
    PrintLine("Invalid input, defaulting to PCAN mode / 输入无效，默认使用PCAN模式");
    ChoosePcan(c);
    return false;
  }
  // A number without a row, such as 1 or 9, runs through the loop and selects PCAN below.
  for (const ModeRow& row : kModeTable) {
    if (row.mode == *mode) {
      row.select(c, input);
      return true;
    }
  }
  PrintLine("PCAN mode selected / 已选择PCAN模式");
  ChoosePcan(c);
  return false;
}

RetryChoice RunRetryDialogue(BusKind bus, HandController& c, ConsoleInput& input) {
  // The texts are built anew on each call, so after a port change the hints name the port that
  // failed last.
  const RetryTexts t = TextsFor(bus, c);
  std::string text = std::string(t.header) + "\nPlease check the following / 请检查以下内容:\n";
  for (const std::string& hint : t.hints) text += hint + "\n";
  text += "\nOptions / 选项:\n";
  for (const char* option : t.options) text += std::string(option) + "\n";
  text += "Select option (1-3) / 请选择选项 (1-3): ";
  Print(text);
  std::string line;
  // Reads directly instead of through Ask, which would turn the end of input into an empty answer;
  // that means retry here, and the caller's open loop could then go on without end.
  if (!input.ReadLine(line)) {
    PrintLine("");
    PrintLine("Exiting... / 正在退出...");
    return RetryChoice::kExit;
  }
  // An empty answer and one that is not a number both give no value and are treated like option 1.
  const std::optional<std::int32_t> choice = line.empty() ? std::nullopt : ParseInt(line);
  if (!choice || *choice == 1) {
    PrintLine("Retrying... / 正在重试...");
  } else if (*choice == 2) {
    // Changes the record and then falls through to the retry result, so the next open uses the new
    // settings.
    AskNewSettings(bus, c, input);
  } else if (*choice == 3) {
    PrintLine("Exiting... / 正在退出...");
    return RetryChoice::kExit;
  } else {
    PrintLine("Invalid option, retrying... / 无效选项，正在重试...");
  }
  return RetryChoice::kRetry;
}

void ListNetworkAdapters() {
  // Cleared before anything can fail, so an early return leaves empty lists rather than adapters
  // from an older listing.
  g_adapter_names.clear();
  g_adapter_descriptions.clear();
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* devices = nullptr;
  const platform::CaptureCalls capture = platform::SystemCaptureCalls();
  if (capture.find_all == nullptr) {
    PrintError("Error finding devices: the packet capture library could not be loaded");
    return;
  }
  // On -1 the capture library has written its reason into the error buffer, which must hold
  // PCAP_ERRBUF_SIZE bytes.
  if (capture.find_all(&devices, error) == -1) {
    PrintError(std::string("Error finding devices: ") + error);
    return;
  }
  int number = 0;
  for (pcap_if_t* d = devices; d != nullptr; d = d->next) {
    ++number;
    // Either text may be null in the capture library's record, and a std::string must not be built
    // from a null pointer.
    const std::string name = d->name != nullptr ? d->name : "";
    const std::string description = d->description != nullptr ? d->description : "";
    PrintLine("[" + std::to_string(number) + "] " + name);
    if (!description.empty()) PrintLine("    Description: " + description);
    g_adapter_names.push_back(name);
    // Stored even when empty, to keep the two lists the same length.
    g_adapter_descriptions.push_back(description);
  }
  if (number == 0) PrintLine("No network adapters found! Please check if Npcap is installed.");
  // The names and descriptions were copied into strings above, so the library's list can be
  // released here.
  if (devices != nullptr) capture.free_all(devices);
}

std::string SelectAdapter(const std::string& text) {
  // The lower bound is tested before the cast, since a negative number would turn into a huge
  // unsigned one. With three adapters listed, "2" returns the second name, while "9" fails the
  // test and is returned below as a literal interface name.
  if (auto n = ParseInt(text);
      n && *n >= 1 && static_cast<std::size_t>(*n) <= g_adapter_names.size()) {
    const std::string& name = g_adapter_names[static_cast<std::size_t>(*n) - 1];
    PrintLine("Selected adapter [" + std::to_string(*n) + "]: " + name);
    return name;
  }
  // With nothing listed there is no first adapter, and the result is an empty name.
  if (text.empty()) return g_adapter_names.empty() ? std::string() : g_adapter_names.front();
  return text;
}

}  // namespace jx::console
