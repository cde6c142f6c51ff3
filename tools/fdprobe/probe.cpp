/*
 * Runs one command-line test per call against a CAN FD analyser card. Run loads the card's
 * library, binds its functions, opens the device and hands over to the Probe method that matches
 * the command word, then releases everything in reverse order. A command starts its channel, may
 * send frames, and then collects whatever arrives in a fixed time window; replies are recognised
 * by their ID, 0x100 plus the ID asked. The packed and verify commands send motion slots and so
 * can move the hand, while scan, req and sweep ask for status only. The helpers at the top need no
 * card.
 */
#include "probe.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buses/controlcanfd_api.h"
#include "platform.hpp"

namespace jx::fdprobe {

// Reads leading decimal digits and gives 0 when there are none: "12ab" is 12 and "abc" is 0. A
// word that is no number therefore gives 0, not the command's default.
long Number(const char* text) {
  return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

// Clamped, so the later conversion to unsigned cannot turn "-5" into a huge wait; it becomes 0,
// and Receive then returns without polling.
int DurationMs(const char* text) {
  return static_cast<int>(std::clamp<long>(Number(text), 0, INT_MAX));
}

// Base 0 accepts hex and octal, unlike Number: "0x10" is 16 and "010" is 8, where Number reads 0
// and 10.
unsigned long StartId(const char* text) {
  return text != nullptr ? std::strtoul(text, nullptr, 0) : 0;
}

// Takes a rate only if the whole text is digits and the value lies in 1 to 0xFFFFFFFF. "5M",
// "0x10" and " 500000" all give the fallback, as does "-1", which strtoull alone would wrap to a
// large number.
std::uint32_t EnvRate(const char* variable, std::uint32_t fallback) {
  const char* v = std::getenv(variable);
  if (v == nullptr || *v == '\0') return fallback;
  for (const char* p = v; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return fallback;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good value.
  errno = 0;
  const unsigned long long n = std::strtoull(v, nullptr, 10);
  if (errno != 0 || n < 1 || n > 0xFFFFFFFFull) return fallback;
  return static_cast<std::uint32_t>(n);
}

// Each 16-bit value goes out low byte first. Position 1000, speed 1000 and current 400 give AA E8
// 03 E8 03 90 01 00.
std::array<std::uint8_t, 8> CommandSlot(std::uint16_t position, std::uint16_t speed,
                                        std::uint16_t current) {
  return {0xAA,
          static_cast<std::uint8_t>(position & 0xFF),
          static_cast<std::uint8_t>(position >> 8),
          static_cast<std::uint8_t>(speed & 0xFF),
          static_cast<std::uint8_t>(speed >> 8),
          static_cast<std::uint8_t>(current & 0xFF),
          static_cast<std::uint8_t>(current >> 8),
          0};
}

// Joins the eight bytes into one little-endian number, then cuts out two 8-bit and four 12-bit
// fields, which share bytes. A0 01 00 F8 FF 64 30 12 gives cmd 0xA0, status 1, P 2048, V 4095, I
// 100 and F 291. V stays unsigned here, so a velocity of -1 shows as 4095. The caller must supply
// eight readable bytes.
Status DecodeStatus(const std::uint8_t* slot) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | slot[i];
  return {static_cast<unsigned>(v & 0xFF),          static_cast<unsigned>((v >> 8) & 0xFF),
          static_cast<unsigned>((v >> 16) & 0xFFF), static_cast<unsigned>((v >> 28) & 0xFFF),
          static_cast<unsigned>((v >> 40) & 0xFFF), static_cast<unsigned>((v >> 52) & 0xFFF)};
}

// A motor that did not answer is taken to stand at 2000, so a delta of 600 sends it to 2600. The
// result is held within 100 to 4000: 3800 + 600 becomes 4000.
int VerifyTarget(std::optional<int> position, int delta) {
  return std::clamp(position.value_or(2000) + delta, 100, 4000);
}

// Counts a change of at least 50 in the direction of delta: with a positive delta, 2000 to 2049 is
// no move and 2000 to 2050 is one. A delta of 0 or less uses the downward test. If either reading
// is absent the motor counts as not moved.
bool Moved(std::optional<int> before, std::optional<int> after, int delta) {
  if (!before || !after) return false;
  return delta >= 1 ? *after - *before > 49 : *before - *after > 49;
}

namespace {

constexpr std::uint32_t kDeviceType = JX_ZCAN_USBCANFD_200U;
// Also the size of Drain's buffer, so both the number asked for and the number accepted are capped
// by it.
constexpr std::uint32_t kReceiveBatch = 64;
constexpr std::int32_t kReceiveWaitMs = 10;

// The analyser library's functions; Bind reports whether the required ones are there.
struct Api {
  JxZcanOpenDeviceFn* open_device = nullptr;
  JxZcanCloseDeviceFn* close_device = nullptr;
  JxZcanGetIPropertyFn* get_property = nullptr;
  JxZcanGetDeviceInfFn* device_info = nullptr;
  JxZcanInitCanFn* init_can = nullptr;
  JxZcanStartCanFn* start_can = nullptr;
  JxZcanResetCanFn* reset_can = nullptr;
  JxZcanClearBufferFn* clear_buffer = nullptr;
  JxZcanGetReceiveNumFn* receive_num = nullptr;
  JxZcanTransmitFn* transmit = nullptr;
  JxZcanReceiveFn* receive = nullptr;
  JxZcanTransmitFdFn* transmit_fd = nullptr;
  JxZcanReceiveFdFn* receive_fd = nullptr;
  JxZcanReadChannelStatusFn* channel_status = nullptr;
  JxZcanReadChannelErrInfoFn* channel_error = nullptr;

  // The symbol arrives as a bare address and nothing checks it against Fn, so the type and the
  // exported name in each line of Bind must belong together.
  template <class Fn>
  static Fn* Get(void* lib, const char* name) {
    return reinterpret_cast<Fn*>(platform::FindSymbol(lib, name));
  }

  // Only the six functions in the return expression are required. The others may stay null, so
  // their users test them before the call; new uses must do the same.
  bool Bind(void* lib) {
    open_device = Get<JxZcanOpenDeviceFn>(lib, "ZCAN_OpenDevice");
    close_device = Get<JxZcanCloseDeviceFn>(lib, "ZCAN_CloseDevice");
    get_property = Get<JxZcanGetIPropertyFn>(lib, "GetIProperty");
    device_info = Get<JxZcanGetDeviceInfFn>(lib, "ZCAN_GetDeviceInf");
    init_can = Get<JxZcanInitCanFn>(lib, "ZCAN_InitCAN");
    start_can = Get<JxZcanStartCanFn>(lib, "ZCAN_StartCAN");
    reset_can = Get<JxZcanResetCanFn>(lib, "ZCAN_ResetCAN");
    clear_buffer = Get<JxZcanClearBufferFn>(lib, "ZCAN_ClearBuffer");
    receive_num = Get<JxZcanGetReceiveNumFn>(lib, "ZCAN_GetReceiveNum");
    transmit = Get<JxZcanTransmitFn>(lib, "ZCAN_Transmit");
    receive = Get<JxZcanReceiveFn>(lib, "ZCAN_Receive");
    transmit_fd = Get<JxZcanTransmitFdFn>(lib, "ZCAN_TransmitFD");
    receive_fd = Get<JxZcanReceiveFdFn>(lib, "ZCAN_ReceiveFD");
    channel_status = Get<JxZcanReadChannelStatusFn>(lib, "ZCAN_ReadChannelStatus");
    channel_error = Get<JxZcanReadChannelErrInfoFn>(lib, "ZCAN_ReadChannelErrInfo");
    return open_device && close_device && init_can && start_can && transmit_fd && receive_fd;
  }
};

// One form for classic and FD frames, so the commands can search a single list. The ID is already
// stripped of flag bits, and len is at most 8 for classic and 64 for FD.
struct RxFrame {
  bool fd = false;
  std::uint32_t id = 0;
  int len = 0;
  std::uint8_t data[64] = {};
};

// Command-line arguments after the command word, with their defaults.
class Args {
 public:
  Args(int argc, char** argv) : argc_(argc), argv_(argv) {}
  // Index 0 is argv[2], after the program name and the command word. For "fdprobe req 3 1", Int(0)
  // is 3 and Int(1) is 1. With no command word at all, every index is absent and the defaults
  // apply.
  bool Has(int i) const { return i + 2 < argc_; }
  long Int(int i, long fallback) const { return Has(i) ? Number(argv_[i + 2]) : fallback; }
  unsigned long Id(int i, unsigned long fallback) const {
    return Has(i) ? StartId(argv_[i + 2]) : fallback;
  }
  int Ms(int i, int fallback) const { return Has(i) ? DurationMs(argv_[i + 2]) : fallback; }

 private:
  int argc_;
  char** argv_;
};

// Borrows the function table, device and property handle from Run, which closes the device after
// the command has returned. The channel is not stored: each command gets it from StartChannel and
// passes it on.
class Probe {
 public:
  Probe(const Api& api, JxZcanDevice device, JxZcanProperty* property)
      : api_(api), device_(device), property_(property) {}

  int Scan(const Args& a);
  int Listen(const Args& a);
  int Req(const Args& a);
  int Sweep(const Args& a);
  int Packed(const Args& a);
  int Verify(const Args& a);
  int BusStatusCommand(const Args& a);
  int Loop(const Args& a);

 private:
  JxZcanChannel StartChannel(std::uint32_t chan);
  void ScanChannel(std::uint32_t chan);
  void Receive(JxZcanChannel ch, unsigned ms, bool print, std::vector<RxFrame>& list);
  template <class Fn, class Record>
  void Drain(JxZcanChannel ch, Fn* receive, std::uint8_t kind, bool fd, bool print,
             std::vector<RxFrame>& list);
  void SendStatusRequest(JxZcanChannel ch, std::uint32_t id);
  std::optional<Status> StatusRequest(JxZcanChannel ch, std::uint32_t id, unsigned ms);
  bool SendFd(JxZcanChannel ch, std::uint32_t id, const std::uint8_t* data, int len, bool brs,
              std::uint32_t transmit_type);
  void Recover(JxZcanChannel ch);
  void BusStatus(JxZcanChannel ch, const char* label);
  static void PrintSlot(int number, const std::uint8_t* slot);
  static void PrintPackedReply(const RxFrame& f, std::uint32_t first);
  std::vector<std::optional<int>> ReadPositions(JxZcanChannel ch, std::uint32_t first);

  const Api& api_;
  JxZcanDevice device_;
  JxZcanProperty* property_;
  std::uint32_t abit_ = 1000000;
  std::uint32_t dbit_ = 5000000;
};

// Rates are read from the environment at each start and set as properties before the channel is
// initialised. The message at the end prints the rates asked for, not values read back from the
// card. Null means the channel did not start, and callers then stop without sending.
JxZcanChannel Probe::StartChannel(std::uint32_t chan) {
  abit_ = EnvRate("JXHAND_CANFD_ABIT", 1000000);
  dbit_ = EnvRate("JXHAND_CANFD_DBIT", 5000000);
  if (property_ != nullptr && property_->SetValue != nullptr) {
    // The terminal resistor is set only for a given value of 0 or more; no command gives one.
    char path[64];
    char value[16];
    std::snprintf(path, sizeof path, "%u/canfd_standard", chan);
    property_->SetValue(path, "0");
    std::snprintf(path, sizeof path, "%u/canfd_abit_baud_rate", chan);
    std::snprintf(value, sizeof value, "%u", abit_);
    property_->SetValue(path, value);
    // The property path begins with the channel number and the value is text: channel 1 with the
    // default rate sets "1/canfd_dbit_baud_rate" to "5000000".
    std::snprintf(path, sizeof path, "%u/canfd_dbit_baud_rate", chan);
    std::snprintf(value, sizeof value, "%u", dbit_);
    property_->SetValue(path, value);
  }
  JxZcanChannelInit init{};
  init.can_type = JX_ZCAN_TYPE_CANFD;
  init.acc_code = 0;
  init.acc_mask = 0xFFFFFFFF;
  init.mode = 0;
  JxZcanChannel ch = api_.init_can(device_, chan, &init);
  if (ch == nullptr) {
    std::printf("ZCAN_InitCAN(chan=%u) 失败\n", chan);
    return nullptr;
  }
  if (api_.start_can(ch) != 1) {
    std::printf("ZCAN_StartCAN(chan=%u) 失败\n", chan);
    return nullptr;
  }
  // Drops frames buffered earlier, so they are not taken for replies to this command.
  if (api_.clear_buffer != nullptr) api_.clear_buffer(ch);
  std::printf("通道%u已启动 (CAN%u, 仲裁=%u, 数据=%u)\n", chan, chan + 1, abit_, dbit_);
  return ch;
}

// Fetches at most one batch from one of the card's two queues; kind names the queue to the library
// and Record is its matching layout. Where the library can report the waiting count, an empty
// queue returns at once. Otherwise a full batch is requested and the receive call gets its 10 ms
// wait.
template <class Fn, class Record>
void Probe::Drain(JxZcanChannel ch, Fn* receive, std::uint8_t kind, bool fd, bool print,
                  std::vector<RxFrame>& list) {
  if (receive == nullptr) return;
  std::uint32_t want = kReceiveBatch;
  if (api_.receive_num != nullptr) {
    want = std::min(api_.receive_num(ch, kind), kReceiveBatch);
    if (want == 0) return;
  }
  Record buf[kReceiveBatch] = {};
  // Cut to the buffer size, so the loop stays inside buf whatever count the library returns.
  const std::uint32_t got = std::min(receive(ch, buf, want, kReceiveWaitMs), kReceiveBatch);
  for (std::uint32_t i = 0; i < got; ++i) {
    RxFrame f;
    f.fd = fd;
    f.id = buf[i].frame.id & JX_ZCAN_ID_MASK;
    // FD records give their length in len, classic ones in dlc. The caps of 64 and 8 bound the
    // copy into the 64-byte data array.
    if constexpr (std::is_same_v<Record, JxZcanRxFd>) {
      f.len = std::min<int>(buf[i].frame.len, 64);
    } else {
      f.len = std::min<int>(buf[i].frame.dlc, 8);
    }
    std::memcpy(f.data, buf[i].frame.data, static_cast<std::size_t>(f.len));
    if (print) {
      std::printf("  收到[%s] ID=0x%03X len=%d data: ", fd ? "CANFD  " : "经典CAN", f.id, f.len);
      for (int b = 0; b < f.len; ++b) std::printf("%02X ", f.data[b]);
      std::printf("\n");
    }
    list.push_back(f);
  }
}

// Polls both queues for the whole window, even after the awaited reply has come, so the window
// sets how long a command takes. Frames are appended and the list is not cleared. Each round reads
// the classic queue before the FD queue, so the list need not show the order of arrival between
// the two kinds.
void Probe::Receive(JxZcanChannel ch, unsigned ms, bool print, std::vector<RxFrame>& list) {
  const std::uint64_t start = platform::TickMs();
  while (platform::TickMs() - start < ms) {
    Drain<JxZcanReceiveFn, JxZcanRx>(ch, api_.receive, JX_ZCAN_TYPE_CAN, false, print, list);
    Drain<JxZcanReceiveFdFn, JxZcanRxFd>(ch, api_.receive_fd, JX_ZCAN_TYPE_CANFD, true, print,
                                         list);
    platform::SleepMs(2);
  }
}

// Sends the one-byte 0xA0 query as a classic frame. The send result is not looked at, so a failed
// send appears to callers as a motor that did not answer.
void Probe::SendStatusRequest(JxZcanChannel ch, std::uint32_t id) {
  if (api_.transmit == nullptr) return;  // no classic send: nothing is asked
  JxZcanTx tx{};
  tx.frame.id = id & 0x7FF;
  tx.frame.dlc = 1;
  tx.frame.data[0] = 0xA0;
  tx.transmit_type = JX_ZCAN_TX_SINGLE;
  api_.transmit(ch, &tx, 1);
}

// Returns the first frame of at least 8 bytes from 0x100 + id and ignores frames from other
// motors. It takes the full ms even when the answer is immediate; no match gives an empty result.
std::optional<Status> Probe::StatusRequest(JxZcanChannel ch, std::uint32_t id, unsigned ms) {
  SendStatusRequest(ch, id);
  std::vector<RxFrame> list;
  Receive(ch, ms, false, list);
  for (const RxFrame& f : list) {
    if (f.id == 0x100 + id && f.len >= 8) return DecodeStatus(f.data);
  }
  return std::nullopt;
}

// Returns true only if the card reports exactly one frame sent. data must hold len bytes, up to
// 64.
bool Probe::SendFd(JxZcanChannel ch, std::uint32_t id, const std::uint8_t* data, int len, bool brs,
                   std::uint32_t transmit_type) {
  JxZcanTxFd tx{};
  tx.frame.id = id & 0x7FF;
  // The clamped length is also the copy size below, so the copy cannot run past the 64-byte
  // payload.
  tx.frame.len = static_cast<std::uint8_t>(std::clamp(len, 0, 64));
  tx.frame.flags = brs ? JX_ZCAN_FLAG_BRS : 0;
  std::memcpy(tx.frame.data, data, tx.frame.len);
  tx.transmit_type = transmit_type;
  return api_.transmit_fd(ch, &tx, 1) == 1;
}

// Brings the channel back after a failed send so that the next frame has a chance. The reset stops
// it, so it must be started again; the buffer is emptied after that, and pauses give the card
// time. The handle stays the same and the settings from StartChannel are not sent again.
void Probe::Recover(JxZcanChannel ch) {
  if (api_.reset_can != nullptr) api_.reset_can(ch);
  platform::SleepMs(50);
  api_.start_can(ch);
  if (api_.clear_buffer != nullptr) api_.clear_buffer(ch);
  platform::SleepMs(50);
  std::printf("  [分析卡发送失败, 已复位并重启通道]\n");
}

// Prints nothing if the library lacks the status function or the call fails. An error code that
// cannot be read is shown as 0.
void Probe::BusStatus(JxZcanChannel ch, const char* label) {
  if (api_.channel_status == nullptr) return;
  JxZcanChannelStatus st{};
  if (api_.channel_status(ch, &st) != 1) return;
  std::uint32_t code = 0;
  JxZcanChannelErrInfo err{};
  if (api_.channel_error != nullptr && api_.channel_error(ch, &err) == 1) code = err.error_code;
  std::printf("  总线状态[%s]: regStatus=0x%02X TEC=%u REC=%u errCode=0x%X", label, st.reg_status,
              st.reg_te_counter, st.reg_re_counter, code);
  // 128 is where a CAN node becomes error-passive. Each unacknowledged transmission adds 8, so 16
  // of them from zero reach it, which is typical of a bus where nobody answers.
  if (st.reg_te_counter >= 128) {
    std::printf("  <- 发送错误计数高, 总线上没有节点应答(接线/波特率/手未上电?)");
  }
  std::printf("\n");
}

// Shows a command slot, whose values are 16 bits wide, low byte first: E8 03 prints as 1000.
// Status slots use 12-bit fields and need DecodeStatus instead.
void Probe::PrintSlot(int number, const std::uint8_t* slot) {
  std::printf("    槽%d: cmd=0x%02X pos=%d speed=%d current=%d\n", number, slot[0],
              slot[1] | slot[2] << 8, slot[3] | slot[4] << 8, slot[5] | slot[6] << 8);
}

// Decodes complete slots only: a 20-byte frame gives two and its last 4 bytes are left out. Slot i
// is labelled as motor first + i.
void Probe::PrintPackedReply(const RxFrame& f, std::uint32_t first) {
  std::printf("  整体回帧: ID=0x%03X len=%d\n", f.id, f.len);
  for (int i = 0; (i + 1) * 8 <= f.len; ++i) {
    const Status s = DecodeStatus(f.data + 8 * i);
    std::printf("    电机%d: cmd=0x%02X status=%u P=%u V=%u I=%u F=%u\n",
                static_cast<int>(first) + i, s.cmd, s.status, s.p, s.v, s.i, s.f);
  }
}

void Probe::ScanChannel(std::uint32_t chan) {
  JxZcanChannel ch = StartChannel(chan);
  if (ch == nullptr) return;
  std::printf("\n==== 扫描电机ID(经典CAN 0xA0请求) 通道%u ====\n", chan);
  std::vector<int> found;
  for (std::uint32_t id = 1; id <= 20; ++id) {
    SendStatusRequest(ch, id);
    std::vector<RxFrame> list;
    Receive(ch, 120, false, list);
    for (const RxFrame& f : list) {
      if (f.id != 0x100 + id) continue;
      std::printf("  电机ID %2d: 有应答 (回帧ID=0x%03X)\n", static_cast<int>(id), f.id);
      found.push_back(static_cast<int>(id));
      // Stops at the first match, so a motor that replies twice is listed once.
      break;
    }
  }
  if (!found.empty()) {
    std::printf("  发现 %d 个电机, ID: ", static_cast<int>(found.size()));
    for (int id : found) std::printf("%d ", id);
    std::printf("\n");
    // IDs were added in rising order, so found[0] is the lowest. The printed range is a guess from
    // that and the count: lowest ID 1 gives 1~6.
    if (found.size() >= 6) {
      std::printf("  提示: 6自由度手起始ID可能为 %d (ID %d~%d)\n", found[0], found[0],
                  found[0] + 5);
    }
  } else {
    std::printf(
        "  未发现任何电机应答。请检查: 1)手是否上电 2)CANH/CANL/GND接线 3)通道(CAN1/CAN2) "
        "4)波特率(手默认1M) 5)终端电阻\n");
  }
  BusStatus(ch, "scan 结束");
}

// Like the other commands, returns 0 whether or not a motor answered; the findings are in the
// printed text.
int Probe::Scan(const Args& a) {
  if (a.Has(0)) {
    ScanChannel(static_cast<std::uint32_t>(a.Int(0, 0)));
  } else {
    // Without an argument both channels are tried, one after the other.
    ScanChannel(0);
    ScanChannel(1);
  }
  return 0;
}

// Sends nothing. Receive prints each frame as it is read, and the list is kept just for the final
// count.
int Probe::Listen(const Args& a) {
  const int ms = a.Ms(0, 3000);
  JxZcanChannel ch = StartChannel(static_cast<std::uint32_t>(a.Int(1, 0)));
  if (ch == nullptr) return 0;
  std::printf("监听 %d ms ...\n", ms);
  std::vector<RxFrame> list;
  Receive(ch, static_cast<unsigned>(ms), true, list);
  std::printf("共收到 %d 帧\n", static_cast<int>(list.size()));
  return 0;
}

int Probe::Req(const Args& a) {
  const auto id = static_cast<std::uint32_t>(a.Int(0, 1));
  JxZcanChannel ch = StartChannel(static_cast<std::uint32_t>(a.Int(1, 0)));
  if (ch == nullptr) return 0;
  std::printf("\n==== 单电机请求 ID=%u (经典CAN 0xA0) ====\n", id);
  if (const auto s = StatusRequest(ch, id, 1500)) {
    std::printf("  电机%u应答: cmd=0x%02X status=%u P=%u V=%u I=%u F=%u\n", id, s->cmd, s->status,
                s->p, s->v, s->i, s->f);
  } else {
    std::printf("  电机%u无应答\n", id);
  }
  BusStatus(ch, "req 结束");
  return 0;
}

// Tries each start ID with 6, 3, 2 and 1 slots to find the groupings the hand answers as one
// frame. Of the 24 pairs 16 fit within six motors, each listened to for 400 ms, so a full run
// takes at least 6.4 s.
int Probe::Sweep(const Args& a) {
  const auto chan = static_cast<std::uint32_t>(a.Int(0, 0));
  const bool brs = a.Int(1, 0) != 0;
  JxZcanChannel ch = StartChannel(chan);
  if (ch == nullptr) return 0;
  std::printf("\n==== 合帧能力扫描(0xA0状态槽位, 不产生运动) 通道%u, BRS=%d ====\n", chan,
              brs ? 1 : 0);
  int answered = 0;
  for (std::uint32_t s = 1; s <= 6; ++s) {
    for (int n : {6, 3, 2, 1}) {
      // The last motor addressed is s + n - 1: start 4 with 3 slots ends at 6 and runs, start 5
      // with 3 slots would end at 7 and is skipped.
      if (s + static_cast<std::uint32_t>(n) - 1 > 6) {
        std::printf("  起始ID=%-2u 槽数=%d 跳过(超出6个电机)\n", s, n);
        continue;
      }
      std::uint8_t data[64] = {};
      // Slot k starts at byte 8k and needs only its command byte; the rest stays zero.
      for (int k = 0; k < n; ++k) data[8 * k] = 0xA0;
      const bool sent = SendFd(ch, s, data, 8 * n, brs, JX_ZCAN_TX_SINGLE);
      // Without this, one failed send could spoil the remaining combinations too.
      if (!sent) Recover(ch);
      std::vector<RxFrame> list;
      Receive(ch, 400, false, list);
      int whole = 0;
      int single = 0;
      for (const RxFrame& f : list) {
        // A whole reply comes from the start ID and has the length of the request. The second
        // count takes 8-byte frames from IDs 0x101 to 0x114, motors 1 to 20. With one slot, a
        // single frame can count in both.
        if (f.id == 0x100 + s && f.len == 8 * n) ++whole;
        if (f.id >= 0x101 && f.id <= 0x114 && f.len == 8) ++single;
      }
      std::printf("  起始ID=%-2u 槽数=%d (%2d字节) 发送=%s  整帧回帧=%d  单电机回帧=%d\n", s, n,
                  8 * n, sent ? "OK" : "失败", whole, single);
      if (whole > 0) ++answered;
    }
  }
  BusStatus(ch, "sweep 结束");
  std::printf(
      "  结论: 有[整帧回帧]的组合 = 该组合可合帧(每槽对应电机 起始ID+槽号); 本次共 %d "
      "个组合有回帧。\n",
      answered);
  return 0;
}

// Sends the same motion command to n consecutive motors in one frame, then prints everything
// received for 1.5 s and decodes the replies from the start ID.
int Probe::Packed(const Args& a) {
  const auto start = static_cast<std::uint32_t>(a.Id(0, 1) & 0x7FF);
  // 8 slots of 8 bytes fill the 64-byte payload exactly, so the upper limit also protects data
  // below.
  const int n = static_cast<int>(std::clamp<long>(a.Int(1, 6), 1, 8));
  const bool brs = a.Int(2, 0) != 0;
  const auto chan = static_cast<std::uint32_t>(a.Int(3, 0));
  const auto pos = static_cast<std::uint16_t>(a.Int(4, 1000));
  const auto speed = static_cast<std::uint16_t>(a.Int(5, 1000));
  const auto current = static_cast<std::uint16_t>(a.Int(6, 400));
  JxZcanChannel ch = StartChannel(chan);
  if (ch == nullptr) return 0;
  std::uint8_t data[64] = {};
  for (int k = 0; k < n; ++k) {
    const auto slot = CommandSlot(pos, speed, current);
    std::copy(slot.begin(), slot.end(), data + 8 * k);
  }
  std::printf("\n==== 单帧整体命令: ID=%u, %d字节(%d槽), BRS=%d ====\n", start, 8 * n, n,
              brs ? 1 : 0);
  for (int k = 0; k < n; ++k) PrintSlot(k + 1, data + 8 * k);
  const bool sent = SendFd(ch, start, data, 8 * n, brs, JX_ZCAN_TX_SINGLE);
  std::printf("  发送结果: %s\n", sent ? "OK(已发到总线)" : "失败");
  if (!sent) Recover(ch);
  std::vector<RxFrame> list;
  Receive(ch, 1500, true, list);
  std::printf("  共收到 %d 帧\n", static_cast<int>(list.size()));
  for (const RxFrame& f : list) {
    if (f.id == 0x100 + start && f.len > 7) PrintPackedReply(f, start);
  }
  BusStatus(ch, "packed 结束");
  return 0;
}

// Returns six entries in motor order, with an empty one for a motor that did not answer. Verify
// relies on this to index by motor. Each query waits 400 ms, so a pass takes at least 2.4 s.
std::vector<std::optional<int>> Probe::ReadPositions(JxZcanChannel ch, std::uint32_t first) {
  std::vector<std::optional<int>> positions;
  for (std::uint32_t m = first; m < first + 6; ++m) {
    const auto s = StatusRequest(ch, m, 400);
    if (s)
      positions.emplace_back(static_cast<int>(s->p));
    else
      positions.emplace_back(std::nullopt);
    std::printf("   电机%u: %s P=%d\n", m, s ? "OK" : "无应答", s ? static_cast<int>(s->p) : -1);
  }
  return positions;
}

// Measures whether packed commands really move the motors: reads the positions, commands a shift
// in as few frames as the slot count allows, and reads them again. The targets are all fixed from
// the first reading before anything is sent.
int Probe::Verify(const Args& a) {
  const auto s = static_cast<std::uint32_t>(a.Id(0, 1) & 0x7FF);
  const auto chan = static_cast<std::uint32_t>(a.Int(1, 0));
  const int delta = static_cast<int>(a.Int(2, 600));
  const int c = static_cast<int>(std::clamp<long>(a.Int(3, 6), 1, 6));
  // Six divided by c, rounded up: 6 slots need (6 + 5) / 6 = 1 frame, 4 slots need 9 / 4 = 2.
  const int frames = (c + 5) / c;
  JxZcanChannel ch = StartChannel(chan);
  if (ch == nullptr) return 0;
  std::printf("\n==== 整体控制验证: 起始ID=%u, 6电机, 每帧%d槽(%d字节), 共%d帧, 位移=%d ====\n", s,
              c, 8 * c, frames, delta);
  std::printf("1) 读取当前位置...\n");
  const auto before = ReadPositions(ch, s);
  int targets[6];
  std::printf("2) 合帧下发整体命令(目标位置: ");
  for (int m = 0; m < 6; ++m) {
    targets[m] = VerifyTarget(before[static_cast<std::size_t>(m)], delta);
    std::printf("%d ", targets[m]);
  }
  std::printf(")\n");
  int replies = 0;
  for (int i = 0; i < frames; ++i) {
    const int k = c * i;
    // The last frame takes what is left. With c = 4, frame 1 starts at k = 4, carries 2 slots and
    // goes to ID s + 4.
    const int n = std::min(c, 6 - k);
    const std::uint32_t first = s + static_cast<std::uint32_t>(k);
    std::uint8_t data[64] = {};
    for (int j = 0; j < n; ++j) {
      const auto slot = CommandSlot(static_cast<std::uint16_t>(targets[k + j]), 1000, 400);
      std::copy(slot.begin(), slot.end(), data + 8 * j);
    }
    std::printf("   帧%d: 起始ID=%d, %d槽(%d字节)\n", i, static_cast<int>(first), n, 8 * n);
    for (int j = 0; j < n; ++j) PrintSlot(j + 1, data + 8 * j);
    const bool sent = SendFd(ch, first, data, 8 * n, false, JX_ZCAN_TX_SINGLE);
    std::printf("   发送=%s\n", sent ? "OK" : "失败");
    if (!sent) Recover(ch);
    std::vector<RxFrame> list;
    Receive(ch, 600, true, list);
    for (const RxFrame& f : list) {
      // first is the start ID of this frame, not of the hand, so each frame has its own reply ID:
      // with 3 slots and start 1 they are 0x101 and 0x104.
      if (f.id == 0x100 + first && f.len >= 8 * n) {
        PrintPackedReply(f, first);
        ++replies;
      }
    }
    platform::SleepMs(20);
  }
  std::printf("   整帧回帧数=%d/%d (每帧都收到说明手接受并解析了合帧)\n", replies, frames);
  std::printf("3) 等待 1.2s 后读取新位置...\n");
  // Gives the motors time to travel; a reading taken too early would show them still under way.
  platform::SleepMs(1200);
  const auto after = ReadPositions(ch, s);
  std::printf("\n   电机 | 原位置 | 目标 | 新位置 | 变化\n");
  int moved = 0;
  bool all_answered = true;
  for (int m = 0; m < 6; ++m) {
    const auto& b = before[static_cast<std::size_t>(m)];
    const auto& n = after[static_cast<std::size_t>(m)];
    // Judged by the measured change, not by whether the target was reached.
    const bool yes = Moved(b, n, delta);
    moved += yes ? 1 : 0;
    // Looks at the second reading only; a motor silent before the move but answering after it
    // still passes here, though Moved reports no for it.
    all_answered = all_answered && n.has_value();
    std::printf("   %4u | %6d | %4d | %6d | %s\n", s + static_cast<std::uint32_t>(m),
                b.value_or(-1), targets[m], n.value_or(-1), yes ? "是" : "否");
  }
  std::printf("\n   结论: %d/6 个电机随合帧命令动作; 6个都有回帧=%s\n", moved,
              all_answered ? "是" : "否");
  BusStatus(ch, "verify 结束");
  if (moved == 6) {
    std::printf("   >>> 单ID合帧(起始ID=%u, 每帧%d槽=%d字节) 同时控制6个电机: 可行 <<<\n", s, c,
                8 * c);
  } else if (moved > 0) {
    std::printf("   >>> 只控制了部分电机: 需要调整起始ID/槽数分组 <<<\n");
  } else {
    std::printf("   >>> 未观察到动作: 检查BRS/接线/命令格式, 或手固件不支持该合帧方式 <<<\n");
  }
  return 0;
}

int Probe::BusStatusCommand(const Args& a) {
  JxZcanChannel ch = StartChannel(static_cast<std::uint32_t>(a.Int(0, 0)));
  if (ch != nullptr) BusStatus(ch, "status");
  return 0;
}

// Has the card receive its own FD frame, so no motor is needed. A length of 0 or less becomes 8
// and one above 64 becomes 64.
int Probe::Loop(const Args& a) {
  const long len = a.Int(0, 48);
  const int n = len <= 0 ? 8 : static_cast<int>(std::min<long>(len, 64));
  JxZcanChannel ch = StartChannel(static_cast<std::uint32_t>(a.Int(1, 0)));
  if (ch == nullptr) return 0;
  std::uint8_t data[64] = {};
  // Counting bytes 00 01 02 and so on make a shifted or cut payload easy to see in the printed
  // frame.
  for (int i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i);
  std::printf("\n==== 内部回环自测: %d字节 CANFD帧 (tx_type=2 自发自收) ====\n", n);
  const bool sent = SendFd(ch, 0x123, data, n, false, JX_ZCAN_TX_LOOPBACK);
  std::vector<RxFrame> list;
  Receive(ch, 1200, true, list);
  std::printf("  发送=%s, 收到 %d 帧\n", sent ? "OK" : "失败", static_cast<int>(list.size()));
  // Any frame received counts as success; the contents are printed, not compared.
  if (!list.empty()) {
    std::printf("  >>> 分析卡可以收发 %d 字节 CANFD 帧 <<<\n", n);
  } else {
    std::printf("  未收到回环帧: 请检查通道和终端电阻\n");
  }
  return 0;
}

// Pairs a command word with the Probe method that runs it. The methods share one signature so that
// Run can call them through the pointer.
struct CommandRow {
  const char* name;
  int (Probe::*run)(const Args&);
};

// A new command needs a row here to be found, and its own line in PrintUsage.
constexpr CommandRow kCommands[] = {
    {"scan", &Probe::Scan},
    {"listen", &Probe::Listen},
    {"req", &Probe::Req},
    {"sweep", &Probe::Sweep},
    {"packed", &Probe::Packed},
    {"verify", &Probe::Verify},
    {"status", &Probe::BusStatusCommand},
    {"loop", &Probe::Loop},
};

void PrintUsage() {
  std::printf(
      "用法:\n"
      "  fdprobe scan   [chan]\n"
      "  fdprobe listen [ms] [chan]\n"
      "  fdprobe req    [motorId] [chan]\n"
      "  fdprobe sweep  [chan] [brs]\n"
      "  fdprobe packed [startId] [slots] [brs] [chan] [pos] [speed] [curr]\n"
      "  fdprobe verify [startId] [chan] [delta] [slots]\n"
      "  fdprobe status [chan]                            读取总线状态(TEC/REC)\n"
      "  fdprobe loop   [len] [chan]\n"
      "默认: chan=0, 仲裁1M, 数据5M, BRS=0, packed=ID1/6槽/pos1000/spd1000/cur400\n"
      "      verify: delta=600, slots=6(整帧48字节); slots=3 则分2帧(起始ID 1 和 4, 各24字节)\n"
      "波特率不同时可用环境变量覆盖: set JXHAND_CANFD_ABIT=500000 & set "
      "JXHAND_CANFD_DBIT=2000000\n");
}

}  // namespace

// Exit status 1 means that the library did not load, lacks a required function, or the command
// word is unknown; 2 means that the device did not open. Otherwise the command's own result is
// returned.
int Run(int argc, char** argv) {
  platform::UseUtf8Output();
  std::printf("==== 单ID CANFD 多电机测试工具 (6自由度灵巧手) ====\n");
  unsigned long error = 0;
  std::string detail;
  void* lib = platform::LoadLibrary(platform::kControlCanFdFile, error, detail);
  if (lib == nullptr) {
    std::printf("加载 ControlCANFD.dll 失败 err=%lu (请把本程序放到DLL同目录)\n", error);
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
    return 1;
  }
  Api api;
  if (!api.Bind(lib)) {
    std::printf("ControlCANFD.dll 缺少必要导出函数\n");
    // No device is open yet on this path, so the library is all there is to release.
    platform::UnloadLibrary(lib);
    return 1;
  }
  JxZcanDevice device = api.open_device(kDeviceType, 0, 0);
  if (device == nullptr) {
    std::printf("打开设备失败(device_type=41, index=0)\n");
    platform::UnloadLibrary(lib);
    return 2;
  }
  // The property interface is optional; with null here, StartChannel skips the property settings.
  JxZcanProperty* property = api.get_property != nullptr ? api.get_property(device) : nullptr;
  JxZcanDeviceInfo info{};
  if (api.device_info != nullptr && api.device_info(device, &info) == 1) {
    // The card's texts fill fixed arrays and need not end in a zero.
    std::printf("设备: %.*s 序列号=%.*s 通道数=%u\n", static_cast<int>(sizeof info.hw_type),
                info.hw_type, static_cast<int>(sizeof info.serial), info.serial,
                static_cast<unsigned>(info.can_num));
  }
  const char* word = argc > 1 ? argv[1] : "scan";
  int status = 1;
  const CommandRow* row = nullptr;
  for (const CommandRow& r : kCommands) {
    if (std::strcmp(r.name, word) == 0) row = &r;
  }
  // An unknown word keeps status 1 and still passes through the clean-up below, since the device
  // is already open.
  if (row == nullptr) {
    PrintUsage();
  } else {
    Probe probe(api, device, property);
    status = (probe.*(row->run))(Args(argc, argv));
  }
  std::fflush(stdout);
  // close_device points into the library, so the device must be closed before the library is
  // unloaded.
  api.close_device(device);
  platform::UnloadLibrary(lib);
  return status;
}

}  // namespace jx::fdprobe
