// Main-menu option 7: a motor's firmware version and serial number, and setting its clock. The
// clock is set by a library call on a worker thread under a watchdog.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/output.hpp"
#include "menus/hand_call.hpp"
#include "menus/menu_table.hpp"
#include "menus/menus.hpp"
#include "platform/platform.hpp"

namespace jx::console {

namespace {

constexpr std::uint16_t kWaitMs = 1000;
constexpr std::size_t kVersionBuffer = 32;  // holds JX_FIRMWARE_VERSION_MAX bytes and a zero
// One less than the buffer, so the last byte stays zero and ends the text.
constexpr std::size_t kVersionShown = 31;
constexpr std::size_t kSnBuffer = 170;
constexpr std::int64_t kWatchdogSlackMs = 500;
constexpr std::int64_t kWatchdogStepUs = 10000;
// The comparisons are strict because the buffers start zeroed: even a text of full size is then
// followed by a zero.
static_assert(JX_FIRMWARE_VERSION_MAX < kVersionBuffer);
static_assert(JX_SN_CODE_SIZE < kSnBuffer);

// The text held in `bytes`: up to its first zero, at most `limit` characters.
std::string TextOf(const std::uint8_t* bytes, std::size_t limit) {
  const char* text = reinterpret_cast<const char*>(bytes);
  // strnlen stops at the limit, so bytes without a closing zero are not read past it.
  return std::string(text, strnlen(text, limit));
}

std::optional<std::string> GetVersion(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint8_t text[kVersionBuffer] = {};
  if (!Succeeded(JX_CALL_HAND(c, JxFunc_GetVersion, motor, text, kWaitMs))) return std::nullopt;
  return "\nVersion / 版本: " + TextOf(text, kVersionShown);
}

// The version text of a tunnel reply: bytes 1 to the end (a reply of one byte: none).
std::optional<std::string> VersionReading(const std::vector<std::uint8_t>& r) {
  std::uint8_t text[kVersionBuffer] = {};
  // The size test comes first because size - 1 would wrap around for an empty reply. A 40-byte
  // reply has 39 text bytes, of which 31 are kept.
  if (r.size() >= 2) std::memcpy(text, r.data() + 1, std::min(r.size() - 1, kVersionShown));
  return "\nVersion / 版本: " + TextOf(text, kVersionShown);
}

// The six parts of the serial number over the tunnel, six bytes each from reply bytes 2 to 7.
bool TunnelSnCode(HandController& c, std::uint8_t motor, std::uint8_t* sn) {
  // Any failing part abandons the whole number; the caller then ignores what was already copied.
  for (std::uint8_t part = 0; part < 6; ++part) {
    const std::optional<std::vector<std::uint8_t>> reply = TunnelCall(c, motor, 0xE6, {part});
    if (!reply) {
      PrintError("[EtherCAT] GetSNCode failed: index=" + std::to_string(part));
      return false;
    }
    // Two leading bytes and six of text make 8 the smallest usable reply.
    if (reply->size() < 8) {
      PrintError("[EtherCAT] GetSNCode: Insufficient response data, index=" + std::to_string(part));
      return false;
    }
    // Part 2 lands at offsets 12 to 17; all six parts fill 36 bytes of the caller's buffer.
    std::memcpy(sn + 6 * part, reply->data() + 2, 6);
  }
  return true;
}

std::optional<std::string> GetSnCode(HandController& c, std::uint8_t motor, const ActionValues&) {
  std::uint8_t sn[kSnBuffer] = {};
  // The tunnel is handled here and not through a .tunnel entry, because the number takes six
  // exchanges and such an entry describes one request.
  if (TunnelServes(c)) {
    if (!TunnelSnCode(c, motor, sn)) return std::nullopt;
    return "\nSN code / SN码: " + TextOf(sn, JX_SN_CODE_SIZE);
  }
  if (!Succeeded(JX_CALL_HAND(c, JxFunc_GetSNCode, motor, sn, kWaitMs))) return std::nullopt;
  return "\nSN code / SN码: " + TextOf(sn, JX_SN_CODE_SIZE);
}

std::optional<std::string> SetTime(HandController& c, std::uint8_t motor, const ActionValues& v) {
  // The values arrive in the order of the prompts in kSetDeviceTime, so reordering those prompts
  // would mix up the fields.
  const std::uint64_t word = PackDeviceTime(v[0], v[1], v[2], v[3], v[4], v[5]);
  if (!SetDeviceTimeWithWatchdog(c, motor, word, kWaitMs)) return std::nullopt;
  // An empty string is success with nothing to add; failure is the missing value above.
  return "";
}

// The fields of the local time, offered as the defaults of the time prompts.
std::int32_t YearOf(const std::tm& t) {
  // tm_year counts from 1900 and the device's year from 2000: 125 stands for 2025 and gives 25.
  return t.tm_year + 1900 - 2000;
}
std::int32_t MonthOf(const std::tm& t) {
  // tm_mon runs from 0, so January becomes 1.
  return t.tm_mon + 1;
}
std::int32_t DayOf(const std::tm& t) {
  return t.tm_mday;
}
std::int32_t HourOf(const std::tm& t) {
  return t.tm_hour;
}
std::int32_t MinuteOf(const std::tm& t) {
  return t.tm_min;
}
std::int32_t SecondOf(const std::tm& t) {
  return t.tm_sec;
}

const ParamAction kGetVersion{
    .header = "\n=== Get Version Info / 获取版本信息 ===",
    .prompts = {},
    .library = GetVersion,
    .success = "Version info retrieved successfully! / 版本信息获取成功!",
    .failure = "Failed to get version info! / 版本信息获取失败!",
    .tunnel = {.code = 0xE7, .name = "GetVersion", .reading = VersionReading},
};
// Has no tunnel entry because GetSnCode chooses between tunnel and library itself.
const ParamAction kGetSnCode{
    .header = "\n=== Get SN Code / 获取SN码 ===",
    .prompts = {},
    .library = GetSnCode,
    .success = "SN code retrieved successfully! / SN码获取成功!",
    .failure = "Failed to get SN code! / SN码获取失败!",
};
const ParamAction kSetDeviceTime{
    .header = "\n=== Set Device Time / 设置设备时间 ===",
    .prompts = {{.text = "Year (since 2000) / 年份 (2000年起): ", .current_default = YearOf},
                {.text = "Month (1-12) / 月份 (1-12): ", .current_default = MonthOf},
                {.text = "Day (1-31) / 日期 (1-31): ", .current_default = DayOf},
                {.text = "Hour (0-23) / 小时 (0-23): ", .current_default = HourOf},
                {.text = "Minute (0-59) / 分钟 (0-59): ", .current_default = MinuteOf},
                {.text = "Second (0-59) / 秒 (0-59): ", .current_default = SecondOf}},
    .library = SetTime,
    .success = "Time set successfully! / 时间设置成功!",
    .failure = "Failed to set time! / 时间设置失败!",
};

const SubMenu kDeviceMenu{
    .title = "Device Information / 设备信息管理",
    .rows = {{1, "Get version info / 获取版本信息", Param(kGetVersion)},
             {2, "Get SN code / 获取SN码", Param(kGetSnCode)},
             {3, "Set device time / 设置设备时间", Param(kSetDeviceTime)},
             {4, "Return to main menu / 返回主菜单", {}}},
    .prompt = "Select option (1-4) / 请选择功能选项(1-4): ",
};

// What the worker and the watchdog share; the worker's copy keeps it alive after a time-out.
struct TimeCompletion {
  // Starts nonzero, so a result that was not yet stored cannot pass for success.
  std::atomic<std::uint8_t> result{0xFF};
  std::atomic<bool> done{false};
};

}  // namespace

std::uint64_t PackDeviceTime(std::int32_t year, std::int32_t month, std::int32_t day,
                             std::int32_t hour, std::int32_t minute, std::int32_t second) {
  // Cuts a value to its width and moves it into place. The mask keeps an oversized or negative
  // value out of the neighbouring fields: month 17 would be stored as 1.
  auto field = [](std::int32_t value, int width, int shift) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(value)) &
            ((std::uint64_t{1} << width) - 1))
           << shift;
  };
  // From the low end: 8 zero bits, then year, month, day, hour, minute and second, ending at bit
  // 43. Year 25 contributes 25 << 8 = 6400.
  return field(year, 10, 8) | field(month, 4, 18) | field(day, 5, 22) | field(hour, 5, 27) |
         field(minute, 6, 32) | field(second, 6, 38);
}

bool SetDeviceTimeWithWatchdog(HandController& controller, std::uint8_t motor, std::uint64_t word,
                               std::uint16_t timeout_ms) {
  auto* set_time = JX_HAND_EXPORT(controller.hand_lib, JxParam_SetTime);
  if (set_time == nullptr) return false;
  JoinTimeWorker(controller);  // an earlier worker never overlaps this call
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Lowest byte first, independent of the machine's byte order. Byte 0 is zero for words from
    // PackDeviceTime, and year 25 appears as 25 in byte 1.
    bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
  auto completion = std::make_shared<TimeCompletion>();
  // Only the controller is captured by reference, so it must outlive the worker. The rest is
  // copied, because this function may return while the library call is still running.
  controller.time_worker =
      std::thread([&controller, set_time, motor, bytes, timeout_ms, completion] {
        std::uint8_t result;
        {
          // The inner block ends the tick demand before completion is announced.
          TickDemand::Scope tick(controller.tick_demand);
          result = set_time(&controller.bus, motor, bytes.data(), timeout_ms);
        }
        // Stored before the flag, so whoever sees done as true also reads the final result.
        completion->result.store(result);
        completion->done.store(true);
      });
  const std::int64_t start = platform::SteadyNanoseconds();
  // The library gets its own time-out plus 500 ms: for 1000 ms the limit is 1.5 s. The 64-bit
  // constant keeps the product from overflowing.
  const std::int64_t limit_ns = (timeout_ms + kWatchdogSlackMs) * 1000000;
  for (;;) {
    if (platform::SteadyNanoseconds() - start > limit_ns) {
      PrintLine("SetTime timeout! / 设置时间超时!");
      // Giving up does not stop the worker. It stays in controller.time_worker, and the next call
      // waits for it in JoinTimeWorker.
      return false;
    }
    // Sleeping between checks means a finished call is noticed up to about 10 ms late.
    platform::SleepMicroseconds(kWatchdogStepUs);
    if (completion->done.load()) return completion->result.load() == 0;
  }
}

void DeviceInformationMenu(HandController& controller, ConsoleInput& input) {
  MenuContext ctx{controller, input};
  RunSubMenu(kDeviceMenu, ctx);
}

}  // namespace jx::console
