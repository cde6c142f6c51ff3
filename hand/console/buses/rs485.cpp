/*
 * Carries hand messages over a serial port in both directions. Outgoing messages are wrapped by
 * BuildRs485Frame and written with a bounded number of attempts. Incoming bytes are read in chunks
 * by ReceiveLoop, pass through the byte-wise state machine in ParseRs485Bytes, and a good frame
 * returns through OnFrame to HandleReceivedFrame. The parser state lives in the bus object, so a
 * frame split between two reads is completed by the second. Open has to store a port before Send
 * can write; until then the receive loop idles.
 */
#include "buses/rs485.hpp"

#include <string>

#include "app/controller.hpp"
#include "app/output.hpp"
#include "buses/bus.hpp"
#include "buses/buses.hpp"
#include "platform/platform.hpp"

namespace jx::console {

// Neither Reset nor Open touches these counters, so they run on across a reopened port.
std::atomic<std::uint32_t> g_rs485_bad_length{0};
std::atomic<std::uint32_t> g_rs485_bad_checksum{0};

namespace {

constexpr std::uint8_t kStartByte = 0xA5;
// Must not exceed the size of Rs485RxState::data, because the parser's length check against this
// value is what bounds its writes into that array.
constexpr std::uint8_t kMaxData = 64;
// Handed to each write attempt: three full time-outs and the two 5 ms pauses between them hold a
// Send for about 160 ms.
constexpr int kWriteTimeoutMs = 50;
constexpr int kWriteAttempts = 3;
constexpr std::size_t kReadChunk = 256;
// With the 10 ms pause after such an error, a lasting fault prints about once in 100 ms instead of
// on each pass.
constexpr int kReadErrorsPerMessage = 10;

void Reset(Rs485RxState& s) {
  // The remaining fields keep the last frame's values; the next frame overwrites id, len and its
  // data bytes before they are used.
  s.state = s.index = s.sum = 0;
}

// Counts one refused frame; the 100th, 200th, ... says so unless the print switch is off.
void CountBad(std::atomic<std::uint32_t>& counter, const char* english, const char* chinese) {
  // fetch_add returns the old count, so adding 1 gives this frame its own number, and exactly one
  // caller sees 100.
  const std::uint32_t n = counter.fetch_add(1) + 1;
  if (n % 100 != 0 || g_quiet.load()) return;
  const std::string count = std::to_string(n);
  PrintLine(std::string("RS485: ") + english + count + " total) / RS485: " + chinese + count +
            "次）");
}

}  // namespace

std::vector<std::uint8_t> BuildRs485Frame(const CanMsg& msg) {
  // The same cut length goes into the length byte and the copy, so the two agree. Identifier
  // 0x0123 with data 10 20 (hex) becomes A5 23 01 02 10 20 FB, where FB is the low byte of the sum
  // of the first six.
  const std::uint8_t n = msg.len < kMaxData ? msg.len : kMaxData;
  std::vector<std::uint8_t> frame;
  // Five bytes surround the data: start, two of identifier, length and checksum.
  frame.reserve(5u + n);
  frame.push_back(kStartByte);
  frame.push_back(static_cast<std::uint8_t>(msg.id & 0xFF));
  frame.push_back(static_cast<std::uint8_t>((msg.id >> 8) & 0xFF));
  frame.push_back(n);
  frame.insert(frame.end(), msg.data, msg.data + n);
  std::uint32_t sum = 0;
  // Summed before the checksum is appended, so it covers the start byte through the last data
  // byte, as the parser expects.
  for (std::uint8_t b : frame) sum += b;
  frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  return frame;
}

void ParseRs485Bytes(Rs485RxState& s, const std::uint8_t* bytes, std::size_t n,
                     Rs485FrameSink& sink) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    switch (s.state) {
      case 0:
        // Other bytes are skipped without being counted, which is how the parser finds the next
        // frame after noise.
        if (b == kStartByte) {
          s.header = b;
          s.sum = b;
          s.state = 1;
          s.index = 0;
        }
        break;
      case 1:
        s.sum += b;
        if (s.index == 0) {
          s.id = b;
          s.index = 1;
        } else {
          // The low byte came first: 0x23 and then 0x01 give 0x0123.
          s.id = static_cast<std::uint16_t>(s.id | (b << 8));
          s.state = 2;
        }
        break;
      case 2:
        s.sum += b;
        s.len = b;
        // This must be settled before state 3, which stores bytes without a bound of its own. A
        // length of exactly 64 is accepted.
        if (b > kMaxData) {
          CountBad(g_rs485_bad_length, "Invalid frame length detected (", "检测到无效帧长度（共");
          Reset(s);
        } else {
          s.index = 0;
          // A frame without data goes straight to its checksum; state 3 would take that checksum
          // for a data byte.
          s.state = b == 0 ? 4 : 3;
        }
        break;
      case 3:
        s.data[s.index++] = b;
        s.sum += b;
        if (s.index >= s.len) s.state = 4;
        break;
      default:
        s.checksum = b;
        // The sum is kept in 32 bits and reduced here, so only its low byte has to match.
        if (b != (s.sum & 0xFF)) {
          CountBad(g_rs485_bad_checksum, "Invalid checksum detected (", "检测到无效校验和（共");
        } else {
          // The sink runs inside this loop, so the rest of the chunk waits until it returns.
          sink.OnFrame(MakeReceivedFrame(s.id, s.len, s.data, kMaxData));
        }
        Reset(s);
        break;
    }
  }
}

namespace {

class Rs485Bus final : public BusWithSettings<Rs485Settings>, private Rs485FrameSink {
 public:
  bool Open(HandController& /*controller*/) override {
    PrintLine("Initializing RS485 communication... / 正在初始化RS485通信...");
    PrintLine("Port / 端口: " + settings.port +
              ", Baud rate / 波特率: " + std::to_string(settings.baud) + " bps");
    platform::CloseSerialPort(port_);  // a retry opens afresh
    // From here until the end of a successful Open there is no stored port, so a failed retry
    // leaves the bus closed and Write refuses.
    port_ = platform::kNoSerial;
    platform::SerialResult r;
    const platform::SerialHandle port = platform::OpenSerialPort(settings.port, r);
    if (port == platform::kNoSerial) {
      PrintLine("Failed to open COM port / 打开COM端口失败: " + settings.port);
      PrintLine("Error code / 错误码: " + std::to_string(r.code));
      PrintLine(r.error == platform::SerialError::kNotFound ? "Port does not exist / 端口不存在"
                : r.error == platform::SerialError::kInUse
                    ? "Port is in use by another application / 端口被其他程序占用"
                    : "Unknown error / 未知错误");
      return false;
    }
    // The new handle is still local, so each failing step has to close it here; Close would not
    // know of it.
    switch (platform::ConfigureSerialPort(port, settings.baud)) {
      case platform::SerialConfigStep::kDone:
        break;
      case platform::SerialConfigStep::kGetState:
        PrintLine("Failed to get COM port state / 获取COM端口状态失败");
        platform::CloseSerialPort(port);
        return false;
      case platform::SerialConfigStep::kSetState:
        PrintLine(
            "Failed to set COM port parameters / 设置COM端口参数失败\n"
            "Note: 5Mbps baud rate may not be supported by all hardware\n"
            "注意: 5Mbps波特率可能不被所有硬件支持");
        platform::CloseSerialPort(port);
        return false;
      case platform::SerialConfigStep::kTimeouts:
        PrintLine("Failed to set COM port timeouts / 设置COM端口超时失败");
        platform::CloseSerialPort(port);
        return false;
    }
    port_ = port;
    // Half a frame left from an earlier port must not be continued with bytes from the new one.
    parser_ = {};
    PrintLine("RS485 initialization successful / RS485初始化成功");
    return true;
  }

  std::uint8_t Send(HandController& /*controller*/, const CanMsg& msg) override {
    if (Write(BuildRs485Frame(msg))) return 0;
    PrintLine("Failed to send RS485 message / 发送RS485消息失败");
    return 1;
  }

  void Close(HandController& /*controller*/) override {
    if (port_ == platform::kNoSerial) return;
    platform::CloseSerialPort(port_);
    port_ = platform::kNoSerial;
    PrintLine("RS485 port closed / RS485端口已关闭");
  }

  // The receive thread's replies land in the status cache.
  bool CachesStatusReplies() const override { return true; }

 protected:
  void ReceiveLoop(HandController& controller) override {
    // OnFrame receives just the message, so the controller is stored before the first read can
    // deliver one.
    controller_ = &controller;
    int failures = 0;  // consecutive read failures
    std::uint8_t buf[kReadChunk];
    while (!controller.stop_requested.load()) {
      // Polling every 10 ms lets the loop notice both a stop request and a port that is opened
      // later.
      if (port_ == platform::kNoSerial) {
        platform::SleepMicroseconds(10000);
        continue;
      }
      const platform::SerialResult r = platform::ReadSerial(port_, buf, sizeof buf);
      if (r.error == platform::SerialError::kNone) {
        failures = 0;
        if (r.count > 0) {
          ParseRs485Bytes(parser_, buf, r.count, *this);
        } else {
          // Nothing there: wait for bytes (at once when they come), then look again.
          platform::WaitSerialReadable(port_, 10);
        }
        continue;
      }
      // An error pass always pauses, so a persistent error never spins a core.
      switch (r.error) {
        // These two do not count as failures and leave the running count as it is.
        case platform::SerialError::kPending:
        case platform::SerialError::kTimeout:
          platform::SleepMicroseconds(1000);
          break;
        case platform::SerialError::kInUse:
        case platform::SerialError::kInvalidHandle:
          // Prints for the first failure of a run; a good read clears the count and so allows the
          // next warning.
          if (failures == 0) {
            PrintLine(r.error == platform::SerialError::kInUse
                          ? "RS485 read warning: Access denied / RS485读取警告: 访问被拒绝"
                          : "RS485 read warning: Invalid handle / RS485读取警告: 无效句柄");
          }
          ++failures;
          platform::SleepMicroseconds(100000);
          break;
        default:
          if (++failures >= kReadErrorsPerMessage) {
            PrintLine("RS485 read error (repeated) / RS485读取错误（重复）, Error code / 错误码: " +
                      std::to_string(r.code));
            failures = 0;
          }
          platform::SleepMicroseconds(10000);
          break;
      }
    }
  }

 private:
  void OnFrame(const CanMsg& msg) override { HandleReceivedFrame(*controller_, msg); }

  // Writes one frame, trying three times. A write the line took only in part goes on with the
  // bytes not yet written: writing the frame again from its first byte would put a broken
  // frame and a second copy on the wire.
  bool Write(const std::vector<std::uint8_t>& frame) {
    if (port_ == platform::kNoSerial) {
      PrintLine("RS485 write failed: Serial port not open / RS485写入失败: 串口未打开");
      return false;
    }
    // Bytes accepted so far, over all attempts. If the first attempt takes 6 of 10 bytes, the
    // second starts at offset 6 and offers the remaining 4.
    std::size_t done = 0;
    for (int attempt = 1; attempt <= kWriteAttempts && done < frame.size(); ++attempt) {
      const bool last = attempt == kWriteAttempts;
      const platform::SerialResult r =
          platform::WriteSerial(port_, frame.data() + done, frame.size() - done, kWriteTimeoutMs);
      switch (r.error) {
        case platform::SerialError::kNone:
          done += r.count;
          if (done < frame.size()) {
            if (last) {
              PrintLine("RS485 write incomplete after retries / RS485写入不完整（重试后）: " +
                        std::to_string(done) + "/" + std::to_string(frame.size()) + " bytes");
              return false;
            }
            platform::SleepMicroseconds(5000);
          }
          break;
        case platform::SerialError::kInUse:
          PrintLine("RS485 write failed: Access denied / RS485写入失败: 访问被拒绝");
          return false;
        case platform::SerialError::kInvalidHandle:
          PrintLine("RS485 write failed: Invalid handle / RS485写入失败: 无效句柄");
          return false;
        case platform::SerialError::kPending:
          // Gives up without a line of its own; Send still reports the failed message.
          if (last) return false;
          platform::SleepMicroseconds(10000);
          break;
        case platform::SerialError::kTimeout:
          if (last) {
            PrintLine("RS485 write timeout after retries / RS485写入超时（重试后）");
            return false;
          }
          platform::SleepMicroseconds(5000);
          break;
        default:
          PrintLine("RS485 write failed / RS485写入失败, Error code / 错误码: " +
                    std::to_string(r.code));
          return false;
      }
    }
    return done == frame.size();
  }

  platform::SerialHandle port_ = platform::kNoSerial;
  Rs485RxState parser_;
  HandController* controller_ = nullptr;
};

}  // namespace

std::unique_ptr<Bus> MakeRs485Bus() {
  return std::make_unique<Rs485Bus>();
}

}  // namespace jx::console
