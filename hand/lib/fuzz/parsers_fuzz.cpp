// Random frames of any claimed length into every reply parser. Each output lives in a heap block
// of exactly its size (the version text in JX_FIRMWARE_VERSION_MAX bytes, the serial number in
// JX_SN_CODE_SIZE), so AddressSanitizer catches any write beyond it; the identifier, the result
// set, untouched outputs on a foreign code, and the chunk placement are checked against a model
// written here.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "JxhandLib.h"

namespace {

// Fills each output block before the call, so a byte the parser changed, even to zero, stands out
// from one it left alone.
constexpr uint8_t kCanary = 0xA5;

// Selects the result rule in RunOne. A status-only reply gives 251 when d[1] is 0, a value reply
// gives 0 or 253, and a chunk reply is the only kind whose claimed length decides whether it is
// accepted.
enum class Kind { kStatusOnly, kValue, kChunk };

struct Parser {
  uint8_t code;
  Kind kind;
  bool status_test;      // value parsers: d[1] = 0 gives 253
  // Applied to d[1] to get the chunk index. With 0x7F the top bit is ignored, so 0x83 means chunk
  // 3; with 0xFF the whole byte counts.
  uint8_t index_mask;    // chunk parsers
  std::size_t sizes[3];  // output blocks, 0 = unused
  // One signature for all parsers, so RunOne needs no knowledge of their real parameter lists.
  uint8_t (*call)(CanMsg, uint16_t*, uint8_t* const*);
};

// clang-format off
#define OUT(T, i) reinterpret_cast<T*>(o[i])
// The lambda captures nothing and therefore converts to the plain function pointer in `call`. The
// body may name only m, r and o; commas in it are harmless as long as they sit inside the call's
// parentheses.
#define FN(body) [](CanMsg m, uint16_t* r, uint8_t* const* o) -> uint8_t { (void)o; return body; }

// Position i in `sizes` belongs to OUT(T, i) in the same row, and both must change together, since
// a parser given an unused slot would receive a null pointer. Rows are picked by index, so adding
// or moving one changes which code a saved fuzz input selects.
const Parser kParsers[] = {
    {0xA3, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_SetRigidity(m, r))},
    {0xA5, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_ClearFault(m, r))},
    {0xAC, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_SetStroke(m, r))},
    {0xAF, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_SetStroke_H(m, r))},
    {0xB1, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_SetStroke_L(m, r))},
    {0xE5, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxFunc_SetSNCode(m, r))},
    {0xE8, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_SetTime(m, r))},
    {0xEB, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxFunc_Reset(m, r))},
    {0xEC, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_SetCanFDBaudRate(m, r))},
    {0xED, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_SetRS485BaudRate(m, r))},
    {0xEF, Kind::kStatusOnly, false, 0, {}, FN(AsynParse_JxParam_SetMotionMute(m, r))},
    {0xEE, Kind::kValue, false, 0, {64},
     FN(AsynParse_JxParam_SetUpateRate(m, r, OUT(ServoInfo, 0)))},
    {0xA0, Kind::kValue, false, 0, {64},
     FN(AsynParse_JxFunc_GetServoInfo(m, r, OUT(ServoInfo, 0)))},
    {0xA1, Kind::kValue, false, 0, {64},
     FN(AsynParse_JxMotion_ServoMove_Speed(m, r, OUT(ServoInfo, 0)))},
    {0xA6, Kind::kValue, false, 0, {64},
     FN(AsynParse_JxMotion_ServoMove_Pwm(m, r, OUT(ServoInfo, 0)))},
    {0xA9, Kind::kValue, false, 0, {64},
     FN(AsynParse_JxMotion_CurrentMode(m, r, OUT(ServoInfo, 0)))},
    {0xAA, Kind::kValue, false, 0, {64},
     FN(AsynParse_JxMotion_ServoMove_Mix(m, r, OUT(ServoInfo, 0)))},
    {0xA2, Kind::kValue, false, 0, {1}, FN(AsynParse_JxParam_GetRigidity(m, r, OUT(uint8_t, 0)))},
    {0xA4, Kind::kValue, true, 0, {2}, FN(AsynParse_JxParam_SetPosition(m, r, OUT(uint16_t, 0)))},
    {0xA7, Kind::kValue, true, 0, {2},
     FN(AsynParse_JxParam_GetProtectionCfg(m, r, OUT(uint16_t, 0)))},
    {0xA8, Kind::kValue, true, 0, {2},
     FN(AsynParse_JxParam_SetProtectionCfg(m, r, OUT(uint16_t, 0)))},
    {0xAB, Kind::kValue, false, 0, {4}, FN(AsynParse_JxParam_GetStroke(m, r, OUT(uint32_t, 0)))},
    {0xAE, Kind::kValue, false, 0, {4}, FN(AsynParse_JxParam_GetStroke_H(m, r, OUT(uint32_t, 0)))},
    {0xB0, Kind::kValue, false, 0, {4}, FN(AsynParse_JxParam_GetStroke_L(m, r, OUT(uint32_t, 0)))},
    {0xE9, Kind::kValue, true, 0, {4}, FN(AsynParse_JxParam_SetID(m, r, OUT(uint32_t, 0)))},
    {0xEA, Kind::kValue, true, 0, {4}, FN(AsynParse_JxParam_Recover(m, r, OUT(uint32_t, 0)))},
    {0xF1, Kind::kValue, false, 0, {2, 1, 1},
     FN(AsynParse_JxFunc_StartUpgrade(m, r, OUT(uint16_t, 0), OUT(uint8_t, 1), OUT(uint8_t, 2)))},
    {0xF2, Kind::kValue, false, 0, {4},
     FN(AsynParse_JxFunc_WriteUpgradeData(m, r, OUT(uint32_t, 0)))},
    {0xF3, Kind::kValue, false, 0, {4, 1},
     FN(AsynParse_JxFunc_FinishUpgrade(m, r, OUT(uint32_t, 0), OUT(uint8_t, 1)))},
    {0xE6, Kind::kChunk, false, 0xFF, {JX_SN_CODE_SIZE},
     FN(AsynParse_JxFunc_GetSNCode(m, r, OUT(uint8_t, 0)))},
    {0xF0, Kind::kChunk, false, 0x7F, {JX_FIRMWARE_VERSION_MAX},
     FN(AsynParse_JxFunc_GetVersion(m, r, OUT(uint8_t, 0)))},
};

#undef OUT
#undef FN
// clang-format on

bool AllCanary(const uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != kCanary) return false;
  }
  return true;
}

// Calls abort instead of using assert, so the checks also work in builds with NDEBUG, and
// libFuzzer reports the failure as a crash with its input.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Runs one parser on one frame and compares the outcome with the model. For accepted value replies
// only the result and the memory bounds are checked, not the decoded values.
void RunOne(const Parser& p, const CanMsg& msg) {
  std::unique_ptr<uint8_t[]> blocks[3];
  uint8_t* outs[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (p.sizes[i] == 0) continue;
    blocks[i] = std::make_unique<uint8_t[]>(p.sizes[i]);
    std::memset(blocks[i].get(), kCanary, p.sizes[i]);
    outs[i] = blocks[i].get();
  }
  uint16_t reply_id = 0;
  const uint8_t result = p.call(msg, &reply_id, outs);
  // The identifier is reported even for refused frames, cut to its low 16 bits: 0x12345678 comes
  // back as 0x5678.
  Check(reply_id == static_cast<uint16_t>(msg.id));
  Check(result == 0 || result == 251 || result == 253);
  const bool foreign = msg.data[0] != p.code;
  // The claimed length can be up to 255, but the model counts at most 64 bytes, so a length of 200
  // is treated as 64.
  const std::size_t len = msg.len < 64 ? msg.len : 64;
  bool refused = foreign;
  if (p.kind == Kind::kStatusOnly) {
    // A foreign code takes precedence: with d[1] = 0 it still gives 253, not 251.
    Check(result == (foreign ? 253 : msg.data[1] == 0 ? 251 : 0));
  } else if (p.kind == Kind::kValue) {
    refused = foreign || (p.status_test && msg.data[1] == 0);
    Check(result == (refused ? 253 : 0));
  } else {
    // Code and index take two bytes, so a shorter chunk frame is refused. A length of exactly 2 is
    // accepted and writes nothing.
    refused = foreign || len < 2;
    Check(result == (refused ? 253 : 0));
    if (!refused) {
      // The model: each chunk byte at index x (len - 2) + i, when that is inside the buffer.
      std::vector<uint8_t> want(p.sizes[0], kCanary);
      const std::size_t n = len - 2;
      // For length 8 and index 3, n is 6 and the chunk starts at byte 18. The start can lie far
      // beyond the buffer: index 255 with 62 data bytes gives 15810.
      const std::size_t at = static_cast<std::size_t>(msg.data[1] & p.index_mask) * n;
      for (std::size_t i = 0; i < n; ++i) {
        // Clipping is per byte, so a chunk that crosses the end keeps its first part. In a buffer
        // of 20 bytes, a chunk at 18 would store two bytes and drop the rest.
        if (at + i < want.size()) want[at + i] = msg.data[2 + i];
      }
      // Compares the whole buffer, so a stray write outside the chunk's place fails too.
      Check(std::memcmp(want.data(), outs[0], want.size()) == 0);
    }
  }
  // Status-only parsers have no output blocks, so this finds nothing to test for them.
  if (refused) {
    for (int i = 0; i < 3; ++i) {
      if (outs[i]) Check(AllCanary(outs[i], p.sizes[i]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  CanMsg msg{};
  msg.id = in.ConsumeIntegral<uint32_t>();
  // Drawn independently of how many data bytes follow, so the claimed length often disagrees with
  // the contents.
  msg.len = in.ConsumeIntegral<uint8_t>();
  // Most frames answer one of the parsers: steer the code byte to a real one.
  const bool real_code = in.ConsumeBool();
  // Drawn even when `real_code` is false, so the flag does not shift how the remaining input is
  // used.
  const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kParsers) - 1);
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof msg.data);
  // Fewer bytes than requested may come back, and the rest of the frame stays zero. The test for
  // empty avoids handing memcpy a null pointer, which is undefined even for zero bytes.
  if (!bytes.empty()) std::memcpy(msg.data, bytes.data(), bytes.size());
  // Must follow the copy, which would otherwise overwrite the chosen code.
  if (real_code) msg.data[0] = kParsers[pick].code;
  // The codes in the table are all different, so a steered frame exercises its own parser and is
  // at the same time a foreign frame for the others.
  for (const Parser& p : kParsers) RunOne(p, msg);
  return 0;
}
