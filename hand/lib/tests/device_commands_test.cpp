// The single-exchange parameter, maintenance, touch and mode commands against the simulated
// hand, as one table: arguments, the request bytes on the wire, the reply (the hand's own answer
// or a scripted one), the result, and every output byte that is and is not written.
#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.hpp"

namespace jx::test {
namespace {

using namespace std::chrono_literals;

using Call = std::function<uint8_t(JxCanServoBus*, Outs&, uint16_t)>;
using Prep = std::function<void(Outs&)>;
using Device = std::function<void(sim::DeviceState&)>;

// One call together with everything it should cause. The table fills rows by position, so the
// order of the fields is part of its format: a new field belongs at the end with a default, or
// every later value shifts by one.
struct Row {
  const char* name;
  // Repeated inside the call expression, and the two must agree: silencing, scripted replies and
  // device state are set up for this motor, and the identifier of the sent request is compared
  // with it.
  uint8_t motor;
  // Bus and time-out stay parameters, so the same row can be replayed with a null bus, with
  // time-out 0 or with a very long wait.
  Call call;
  // The whole frame is compared, length included. The first byte also tells the simulated hand
  // which command a scripted reply belongs to.
  std::vector<uint8_t> request;   // data bytes on the wire, code first; empty: nothing is sent
  std::vector<sim::Frame> reply;  // scripted answer; empty: the simulated controller's own
  // The table uses 0 for success, 251 for a refusal, a reply that is too short or an argument
  // turned down before sending, and 253 for a log reply that echoes another offset. It is an int
  // because GoogleTest prints a uint8_t as a character.
  int result;
  // Applied on top of the inputs, so it names just the values that change. Left empty it is still
  // a check: the outputs must then equal the inputs exactly.
  Prep expect = {};      // what the call writes; empty: nothing
  // Needed where the call reads a value through its pointer. Recover, for example, takes
  // 0x11223344 from o.l1 and sends it as 44 33 22 11; without this the canary value would go out.
  Prep inputs = {};      // in/out values set before the call
  // Changes the state the simulated controller answers from. With protection_cfg at 0x0F0F, the
  // 8-bit read is expected to give 0x000F.
  Device device = {};    // controller state before the call
  // Set on one row per command. Such a row has to send a request and succeed with the controller's
  // own answer, because the shared tests expect a transmit attempt, a result of 0 at time-out 0
  // and a real reply from the hand's thread.
  bool generic = false;  // the command's reference row for the shared result paths
  // Being the last field, it can be given only after all the others are spelled out, which is why
  // rows with 251 here carry empty braces for unused fields.
  int null_bus = 255;    // result for a null bus
};

// clang-format off
#define CALL(expr) [](JxCanServoBus* b, Outs& o, uint16_t t) -> uint8_t { (void)o; return expr; }
// The statement may hold several assignments split by semicolons, but a comma outside parentheses
// would end the macro argument. InfoOf({0xEE, 0x01}) passes because its commas sit inside the
// call's parentheses. The lambda captures nothing, so it can reach just o and names at namespace
// scope.
#define SET(stmt) [](Outs& o) { stmt; }
// clang-format on

const uint8_t kBlock[60] = {0xDE, 0xAD, 0xBE, 0xEF};
// Low byte first: the bytes form 0x40000000, the IEEE 754 single for 2.0. The SetTouchCalib rows
// expect these four bytes unchanged after the index byte.
const uint8_t kCoef[4] = {0x00, 0x00, 0x00, 0x40};  // 2.0f

// Bytes after the list are zero, so a row using this also requires the rest of the filled info to
// be zero. The copy has no bounds check: the list must not be longer than info.data.
ServoInfo InfoOf(std::initializer_list<uint8_t> bytes) {
  ServoInfo info{};
  std::copy(bytes.begin(), bytes.end(), info.data);
  return info;
}

// The largest upgrade request: one code byte, a 24-bit offset of 0 and 60 data bytes make 64, the
// most a CAN FD frame carries. A 61st byte would need 65, hence the refused row. Only the first
// four bytes of kBlock are set; the other 56 are zero.
std::vector<uint8_t> UpgradeRequest60() {
  std::vector<uint8_t> r = {0xF2, 0x00, 0x00, 0x00};
  r.insert(r.end(), kBlock, kBlock + 60);
  return r;
}

// One row per line group, laid out by hand: the table reads as the protocol's.
// clang-format off
const std::vector<Row>& Rows() {
  // Multi-byte values travel low byte first: 115200 is 0x0001C200 and goes out as 00 C2 01 00.
  // Some expected values follow from the simulated state: its log holds 300 bytes, so an upload
  // from offset 0x100 reports 300 - 256 = 44, and the image DE AD BE EF sums to 222 + 173 + 190 +
  // 239 = 824 = 0x338, which differs from the 16 passed in and gives the mismatch.
  static const std::vector<Row> rows = {
      // --- parameters ----------------------------------------------------------------------
      {"GetRigidity", 1, CALL(JxParam_GetRigidity(b, 1, &o.b1, t)), {0xA2}, {}, 0,
       SET(o.b1 = 50), {}, {}, true},
      {"GetRigidity has no status check", 1, CALL(JxParam_GetRigidity(b, 1, &o.b1, t)), {0xA2},
       {Reply({0xA2, 0x00})}, 0, SET(o.b1 = 0)},
      {"SetRigidity", 2, CALL(JxParam_SetRigidity(b, 2, 80, t)), {0xA3, 0x50}, {}, 0, {}, {}, {},
       true},
      {"SetRigidity refused", 2, CALL(JxParam_SetRigidity(b, 2, 80, t)), {0xA3, 0x50},
       {Reply({0xA3, 0x00})}, 251},
      {"SetPosition echoes", 3, CALL(JxParam_SetPosition(b, 3, 2048, &o.w, t)), {0xA4, 0x00, 0x08},
       {}, 0, SET(o.w = 2048), {}, {}, true},
      {"SetPosition refused keeps echo", 3, CALL(JxParam_SetPosition(b, 3, 2048, &o.w, t)),
       {0xA4, 0x00, 0x08}, {Reply({0xA4, 0x00, 0x00, 0x08})}, 251},
      {"ClearFault", 4, CALL(JxParam_ClearFault(b, 4, t)), {0xA5}, {}, 0, {}, {}, {}, true},
      {"ClearFault refused", 4, CALL(JxParam_ClearFault(b, 4, t)), {0xA5}, {Reply({0xA5, 0x00})},
       251},
      // The waiting protection commands hand back the one byte d[2], also on a refusal.
      {"GetProtectionCfg is 8 bits", 5, CALL(JxParam_GetProtectionCfg(b, 5, &o.w, t)), {0xA7},
       {}, 0, SET(o.w = 0x000F), {}, [](sim::DeviceState& d) { d.protection_cfg = 0x0F0F; },
       true},
      {"GetProtectionCfg refused still writes", 5, CALL(JxParam_GetProtectionCfg(b, 5, &o.w, t)),
       {0xA7}, {Reply({0xA7, 0x00, 0x2A})}, 251, SET(o.w = 42)},
      {"SetProtectionCfg sends 16 bits, keeps 8", 6, CALL(JxParam_SetProtectionCfg(b, 6, &o.w, t)),
       {0xA8, 0x34, 0x12}, {}, 0, SET(o.w = 0x0034), SET(o.w = 0x1234), {}, true},
      {"SetProtectionCfg refused still writes", 6, CALL(JxParam_SetProtectionCfg(b, 6, &o.w, t)),
       {0xA8, 0x34, 0x12}, {Reply({0xA8, 0x00, 0x99, 0x88})}, 251, SET(o.w = 0x0099),
       SET(o.w = 0x1234)},
      {"GetStroke", 1, CALL(JxParam_GetStroke(b, 1, &o.l1, t)), {0xAB}, {}, 0, SET(o.l1 = 10000),
       {}, {}, true},
      {"GetStroke_H", 2, CALL(JxParam_GetStroke_H(b, 2, &o.l1, t)), {0xAE}, {}, 0,
       SET(o.l1 = 4000), {}, {}, true},
      {"GetStroke_H worked reply", 2, CALL(JxParam_GetStroke_H(b, 2, &o.l1, t)), {0xAE},
       {Reply({0xAE, 0x10, 0x27, 0x00, 0x00})}, 0, SET(o.l1 = 10000)},
      {"GetStroke_L", 3, CALL(JxParam_GetStroke_L(b, 3, &o.l1, t)), {0xB0}, {}, 0,
       SET(o.l1 = 100), {}, {}, true},
      {"GetStroke_L has no status check", 3, CALL(JxParam_GetStroke_L(b, 3, &o.l1, t)), {0xB0},
       {Reply({0xB0, 0x00, 0x00, 0x00, 0x00})}, 0, SET(o.l1 = 0)},
      {"SetStroke", 4, CALL(JxParam_SetStroke(b, 4, 0x01020304, t)),
       {0xAC, 0x04, 0x03, 0x02, 0x01}, {}, 0, {}, {}, {}, true},
      {"SetStroke refused", 4, CALL(JxParam_SetStroke(b, 4, 0x01020304, t)),
       {0xAC, 0x04, 0x03, 0x02, 0x01}, {Reply({0xAC, 0x00})}, 251},
      {"SetStroke_H", 5, CALL(JxParam_SetStroke_H(b, 5, 4095, t)), {0xAF, 0xFF, 0x0F, 0x00, 0x00},
       {}, 0, {}, {}, {}, true},
      {"SetStroke_L", 6, CALL(JxParam_SetStroke_L(b, 6, 7, t)), {0xB1, 0x07, 0x00, 0x00, 0x00}, {},
       0, {}, {}, {}, true},
      // time[0] (the low byte of the value) gives way to the code.
      {"SetTime", 1, CALL(JxParam_SetTime(b, 1, 0x0706050403020100ull, t)),
       {0xE8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, {}, 0, {}, {}, {}, true},
      {"SetTime judged by d[2]", 1, CALL(JxParam_SetTime(b, 1, 0x0706050403020100ull, t)),
       {0xE8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, {Reply({0xE8, 0x01, 0x00})}, 251},
      {"SetTime ignores d[1]", 1, CALL(JxParam_SetTime(b, 1, 0x0706050403020100ull, t)),
       {0xE8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, {Reply({0xE8, 0x00, 0x01})}, 0},
      {"SetID", 1, CALL(JxParam_SetID(b, 1, 3, &o.l1, t)), {0xE9, 0x03, 0x00, 0x00, 0x00, 0x00},
       {}, 0, {}, SET(o.l1 = 0), {}, true},
      {"SetID six-byte reply is a refusal", 1, CALL(JxParam_SetID(b, 1, 3, &o.l1, t)),
       {0xE9, 0x03, 0x00, 0x00, 0x00, 0x00}, {Reply({0xE9, 0x01, 0x00, 0x01, 0x00, 0x00})}, 251,
       SET(o.l1 = 256), SET(o.l1 = 0)},
      {"SetID takes the reply from any ID", 1, CALL(JxParam_SetID(b, 1, 3, &o.l1, t)),
       {0xE9, 0x03, 0x00, 0x00, 0x00, 0x00}, {sim::Frame::Of(0x105, {0xE9, 0x01})}, 0, {},
       SET(o.l1 = 0)},
      {"Recover", 2, CALL(JxParam_Recover(b, 2, &o.l1, t)), {0xEA, 0x44, 0x33, 0x22, 0x11}, {}, 0,
       {}, SET(o.l1 = 0x11223344), {}, true},
      {"Recover refusal hands the value back", 2, CALL(JxParam_Recover(b, 2, &o.l1, t)),
       {0xEA, 0x44, 0x33, 0x22, 0x11}, {Reply({0xEA, 0x00, 0x01, 0x00, 0x00, 0x00})}, 251,
       SET(o.l1 = 1), SET(o.l1 = 0x11223344)},
      {"Recover accepted keeps the value", 2, CALL(JxParam_Recover(b, 2, &o.l1, t)),
       {0xEA, 0x44, 0x33, 0x22, 0x11}, {Reply({0xEA, 0x01})}, 0, {}, SET(o.l1 = 0x11223344)},
      {"Recover_1", 3, CALL(JxParam_Recover_1(b, 3, &o.l1, 7, t)),
       {0xEA, 0x44, 0x33, 0x22, 0x11, 0x07}, {}, 0, {}, SET(o.l1 = 0x11223344), {}, true},
      {"Recover_1 refusal hands the value back", 3, CALL(JxParam_Recover_1(b, 3, &o.l1, 7, t)),
       {0xEA, 0x44, 0x33, 0x22, 0x11, 0x07}, {Reply({0xEA, 0x00, 0x05, 0x00, 0x00, 0x00})}, 251,
       SET(o.l1 = 5), SET(o.l1 = 0x11223344)},
      // rate1's top byte does not fit the frame.
      {"SetCanFDBaudRate", 4, CALL(JxParam_SetCanFDBaudRate(b, 4, 0x01000000, 5000000, t)),
       {0xEC, 0x00, 0x00, 0x00, 0x40, 0x4B, 0x4C, 0x00}, {}, 0, {}, {}, {}, true},
      {"SetCanFDBaudRate refused", 4, CALL(JxParam_SetCanFDBaudRate(b, 4, 0x01000000, 5000000, t)),
       {0xEC, 0x00, 0x00, 0x00, 0x40, 0x4B, 0x4C, 0x00}, {Reply({0xEC, 0x00})}, 251},
      {"SetRS485BaudRate", 5, CALL(JxParam_SetRS485BaudRate(b, 5, 115200, t)),
       {0xED, 0x00, 0xC2, 0x01, 0x00}, {}, 0, {}, {}, {}, true},
      {"SetUpateRate", 6, CALL(JxParam_SetUpateRate(b, 6, 500, &o.info, t)), {0xEE, 0xF4, 0x01},
       {}, 0, SET(o.info = InfoOf({0xEE, 0x01, 0x00, 0x08})), {}, {}, true},
      {"SetUpateRate refused still fills info", 6,
       CALL(JxParam_SetUpateRate(b, 6, 500, &o.info, t)),
       {0xEE, 0xF4, 0x01}, {Reply({0xEE, 0x00, 0x11, 0x22})}, 251,
       SET(o.info = InfoOf({0xEE, 0x00, 0x11, 0x22}))},
      {"SetMotionMute", 1, CALL(JxParam_SetMotionMute(b, 1, 1, t)), {0xEF, 0x01}, {}, 0, {}, {},
       {}, true},

      // --- log ------------------------------------------------------------------------------
      {"StartLogUpload", 2, CALL(JxFunc_StartLogUpload(b, 2, 0, &o.b1, &o.l1, &o.b2, t)),
       {0xE0, 0x08}, {}, 0, SET(o.b2 = 1; o.l1 = 300), SET(o.b1 = 8), {}, true},
      {"StartLogUpload lowers the frame length", 2,
       CALL(JxFunc_StartLogUpload(b, 2, 0, &o.b1, &o.l1, &o.b2, t)), {0xE0, 0x08},
       {Reply({0xE0, 0x01, 0x2C, 0x01, 0x00, 0x00, 0x06})}, 0,
       SET(o.b1 = 6; o.b2 = 1; o.l1 = 300), SET(o.b1 = 8)},
      {"StartLogUpload 6-byte reply", 2,
       CALL(JxFunc_StartLogUpload(b, 2, 0, &o.b1, &o.l1, &o.b2, t)), {0xE0, 0x08},
       {Reply({0xE0, 0x01, 0x2C, 0x01, 0x00, 0x00})}, 0, SET(o.b1 = 8; o.b2 = 1; o.l1 = 300),
       SET(o.b1 = 8)},
      {"StartLogUpload 2-byte reply", 2,
       CALL(JxFunc_StartLogUpload(b, 2, 0, &o.b1, &o.l1, &o.b2, t)), {0xE0, 0x08},
       {Reply({0xE0, 0x07})}, 0, SET(o.b1 = 8; o.b2 = 7), SET(o.b1 = 8)},
      {"StartLogUpload at an offset", 2,
       CALL(JxFunc_StartLogUpload(b, 2, 0x100, &o.b1, &o.l1, &o.b2, t)),
       {0xE0, 0x00, 0x01, 0x00, 0x00, 0x40}, {}, 0, SET(o.b1 = 64; o.b2 = 1; o.l1 = 44),
       SET(o.b1 = 64)},
      {"StartLogUpload without outputs", 2,
       CALL(JxFunc_StartLogUpload(b, 2, 0, nullptr, nullptr, nullptr, t)), {0xE0, 0x00}, {}, 0},
      {"ReadLogData", 3, CALL(JxFunc_ReadLogData(b, 3, 256, o.buf, 4, t)), {0xE1, 0x00, 0x01, 0x00},
       {}, 0, SET(o.buf[0] = 3; o.buf[1] = 10; o.buf[2] = 17; o.buf[3] = 24), {}, {}, true, 251},
      {"ReadLogData takes count bytes", 3, CALL(JxFunc_ReadLogData(b, 3, 256, o.buf, 2, t)),
       {0xE1, 0x00, 0x01, 0x00}, {Reply({0xE1, 0x00, 0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD})}, 0,
       SET(o.buf[0] = 0xAA; o.buf[1] = 0xBB)},
      {"ReadLogData echo of another offset", 3, CALL(JxFunc_ReadLogData(b, 3, 256, o.buf, 2, t)),
       {0xE1, 0x00, 0x01, 0x00}, {Reply({0xE1, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD})}, 253},
      {"ReadLogData short reply", 3, CALL(JxFunc_ReadLogData(b, 3, 256, o.buf, 2, t)),
       {0xE1, 0x00, 0x01, 0x00}, {Reply({0xE1, 0x00, 0x01, 0x00, 0xAA, 0xBB, 0xCC})}, 251},
      {"ReadLogData count 64", 3, CALL(JxFunc_ReadLogData(b, 3, 0, o.buf, 64, t)), {}, {}, 251},
      {"ReadLogData count 0", 3, CALL(JxFunc_ReadLogData(b, 3, 0, o.buf, 0, t)), {}, {}, 251},
      {"ReadLogData count 5", 3, CALL(JxFunc_ReadLogData(b, 3, 0, o.buf, 5, t)), {}, {}, 251},
      {"ReadLogData null dst", 3, CALL(JxFunc_ReadLogData(b, 3, 0, nullptr, 4, t)), {}, {}, 251},
      {"StopLogUpload", 4, CALL(JxFunc_StopLogUpload(b, 4, &o.l1, t)), {0xE2}, {}, 0,
       SET(o.l1 = 0x00012CF3), {}, [](sim::DeviceState& d) { d.log_uploading = true; }, true},
      {"StopLogUpload marker is the low byte", 4, CALL(JxFunc_StopLogUpload(b, 4, &o.l1, t)),
       {0xE2}, {Reply({0xE2, 0xF3, 0x00, 0x00, 0x00})}, 0, SET(o.l1 = 0xF3)},
      {"StopLogUpload refused", 4, CALL(JxFunc_StopLogUpload(b, 4, &o.l1, t)), {0xE2}, {}, 251},
      {"StopLogUpload long refusal still writes", 4, CALL(JxFunc_StopLogUpload(b, 4, &o.l1, t)),
       {0xE2}, {Reply({0xE2, 0x00, 0x01, 0x02, 0x03})}, 251, SET(o.l1 = 0x03020100)},
      {"StopLogUpload without output", 4, CALL(JxFunc_StopLogUpload(b, 4, nullptr, t)), {0xE2},
       {Reply({0xE2, 0xF3, 0x00, 0x00, 0x00})}, 0},
      {"ClearLogData", 5, CALL(JxFunc_ClearLogData(b, 5, t)), {0xE3}, {}, 0, {}, {}, {}, true},
      {"ClearLogData refused by a nonzero status", 5, CALL(JxFunc_ClearLogData(b, 5, t)), {0xE3},
       {Reply({0xE3, 0x01})}, 251},
      {"LogSetEnable", 6, CALL(JxFunc_LogSetEnable(b, 6, 1, 1, t)), {0xE4, 0x01, 0x01}, {}, 0, {},
       {}, {}, true},
      {"LogSetEnable refused by a nonzero status", 6, CALL(JxFunc_LogSetEnable(b, 6, 1, 1, t)),
       {0xE4, 0x01, 0x01}, {Reply({0xE4, 0x01})}, 251},

      // --- reset, upgrade data and finish ---------------------------------------------------
      {"Reset", 1, CALL(JxFunc_Reset(b, 1, t)), {0xEB}, {}, 0, {}, {}, {}, true},
      {"Reset refused", 1, CALL(JxFunc_Reset(b, 1, t)), {0xEB}, {Reply({0xEB, 0x00})}, 251},
      {"WriteUpgradeData", 2, CALL(JxFunc_WriteUpgradeData(b, 2, 256, kBlock, 4, &o.l1, t)),
       {0xF2, 0x00, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}, {}, 0, SET(o.l1 = 260), {}, {}, true},
      {"WriteUpgradeData next offset is 24 bits", 2,
       CALL(JxFunc_WriteUpgradeData(b, 2, 256, kBlock, 4, &o.l1, t)),
       {0xF2, 0x00, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}, {Reply({0xF2, 0x10, 0x20, 0x30, 0x99})},
       0, SET(o.l1 = 0x302010)},
      {"WriteUpgradeData 60 bytes fill the frame", 2,
       CALL(JxFunc_WriteUpgradeData(b, 2, 0, kBlock, 60, &o.l1, t)), UpgradeRequest60(), {}, 0,
       SET(o.l1 = 60)},
      {"WriteUpgradeData 61 bytes refused", 2,
       CALL(JxFunc_WriteUpgradeData(b, 2, 0, kBlock, 61, &o.l1, t)), {}, {}, 251},
      {"WriteUpgradeData 255 bytes refused", 2,
       CALL(JxFunc_WriteUpgradeData(b, 2, 0, kBlock, 255, &o.l1, t)), {}, {}, 251},
      {"WriteUpgradeData null source refused", 2,
       CALL(JxFunc_WriteUpgradeData(b, 2, 0, nullptr, 3, &o.l1, t)), {}, {}, 251},
      {"WriteUpgradeData empty block", 2,
       CALL(JxFunc_WriteUpgradeData(b, 2, 256, nullptr, 0, &o.l1, t)), {0xF2, 0x00, 0x01, 0x00},
       {}, 0, SET(o.l1 = 256)},
      {"FinishUpgrade", 3, CALL(JxFunc_FinishUpgrade(b, 3, &o.l1, &o.l2, t)),
       {0xF3, 0x00, 0x00, 0x00, 0x00}, {}, 0, SET(o.l1 = 0; o.l2 = 0), SET(o.l1 = 0), {}, true},
      {"FinishUpgrade accepted", 3, CALL(JxFunc_FinishUpgrade(b, 3, &o.l1, &o.l2, t)),
       {0xF3, 0x10, 0x00, 0x00, 0x00}, {Reply({0xF3, 0x00, 0x10, 0x00, 0x00, 0x00})}, 0,
       SET(o.l1 = 16; o.l2 = 0), SET(o.l1 = 16)},
      {"FinishUpgrade refusal still reports", 3, CALL(JxFunc_FinishUpgrade(b, 3, &o.l1, &o.l2, t)),
       {0xF3, 0x10, 0x00, 0x00, 0x00}, {Reply({0xF3, 0x02, 0x10, 0x00, 0x00, 0x00})}, 251,
       SET(o.l1 = 16; o.l2 = 2), SET(o.l1 = 16)},
      {"FinishUpgrade checksum mismatch", 3, CALL(JxFunc_FinishUpgrade(b, 3, &o.l1, &o.l2, t)),
       {0xF3, 0x10, 0x00, 0x00, 0x00}, {}, 251, SET(o.l1 = 0x338; o.l2 = 2), SET(o.l1 = 16),
       [](sim::DeviceState& d) { d.image = {0xDE, 0xAD, 0xBE, 0xEF}; }},

      // --- touch sensors and modes ----------------------------------------------------------
      {"GetTouchCalib", 4, CALL(JxFunc_GetTouchCalib(b, 4, 2, &o.l1, t)), {0xB2, 0x02}, {}, 0,
       SET(o.l1 = 0x3F800000), {}, {}, true, 251},
      {"GetTouchCalib answer for another index", 4, CALL(JxFunc_GetTouchCalib(b, 4, 2, &o.l1, t)),
       {0xB2, 0x02}, {Reply({0xB2, 0x01, 0x00, 0x00, 0x80, 0x3F})}, 251},
      {"GetTouchCalib 5-byte answer", 4, CALL(JxFunc_GetTouchCalib(b, 4, 2, &o.l1, t)),
       {0xB2, 0x02}, {Reply({0xB2, 0x02, 0x00, 0x00, 0x80})}, 251},
      {"GetTouchCalib index 4", 4, CALL(JxFunc_GetTouchCalib(b, 4, 4, &o.l1, t)), {}, {}, 251},
      {"GetTouchCalib null coef", 4, CALL(JxFunc_GetTouchCalib(b, 4, 0, nullptr, t)), {}, {}, 251},
      {"SetTouchCalib", 5, CALL(JxFunc_SetTouchCalib(b, 5, 1, kCoef, t)),
       {0xB3, 0x01, 0x00, 0x00, 0x00, 0x40}, {}, 0, {}, {}, {}, true, 251},
      {"SetTouchCalib refused", 5, CALL(JxFunc_SetTouchCalib(b, 5, 1, kCoef, t)),
       {0xB3, 0x01, 0x00, 0x00, 0x00, 0x40}, {Reply({0xB3, 0x00})}, 251},
      {"SetTouchCalib index 4", 5, CALL(JxFunc_SetTouchCalib(b, 5, 4, kCoef, t)), {}, {}, 251},
      {"SetTouchCalib null coef", 5, CALL(JxFunc_SetTouchCalib(b, 5, 3, nullptr, t)), {}, {}, 251},
      {"SetTouchDispMode", 6, CALL(JxFunc_SetTouchDispMode(b, 6, 2, t)), {0xB4, 0x02}, {}, 0, {},
       {}, {}, true, 251},
      {"ClearTouchValue", 1, CALL(JxFunc_ClearTouchValue(b, 1, t)), {0xB5}, {}, 0, {}, {}, {},
       true, 251},
      {"SetRs485Mode", 2, CALL(JxFunc_SetRs485Mode(b, 2, 1, t)), {0xB7, 0x01}, {}, 0, {}, {}, {},
       true, 251},
      {"SetPositionMax", 3, CALL(JxFunc_SetPositionMax(b, 3, t)), {0xB8}, {}, 0, {}, {}, {}, true,
       251},
      {"SetPositionMin", 3, CALL(JxFunc_SetPositionMin(b, 3, t)), {0xB9}, {}, 0, {}, {}, {}, true,
       251},
      {"ServoStop", 4, CALL(JxFunc_ServoStop(b, 4, 1, t)), {0xBA, 0x01}, {}, 0, {}, {}, {}, true,
       251},
      {"ServoStop refused", 4, CALL(JxFunc_ServoStop(b, 4, 1, t)), {0xBA, 0x01},
       {Reply({0xBA, 0x00})}, 251},
      {"SetForceLimitMode", 5, CALL(JxFunc_SetForceLimitMode(b, 5, 1, t)), {0xBB, 0x01}, {}, 0, {},
       {}, {}, true, 251},
      {"SetInterpolationMode", 6, CALL(JxFunc_SetInterpolationMode(b, 6, 1, t)), {0xBC, 0x01}, {},
       0, {}, {}, {}, true, 251},
      {"SetJointPosComp", 1, CALL(JxFunc_SetJointPosComp(b, 1, -1, &o.sw, t)), {0xBD, 0xFF, 0xFF},
       {}, 0, SET(o.sw = -1), {}, {}, true, 251},
      {"SetJointPosComp signed echo", 1, CALL(JxFunc_SetJointPosComp(b, 1, -1, &o.sw, t)),
       {0xBD, 0xFF, 0xFF}, {Reply({0xBD, 0x01, 0xF6, 0xFF})}, 0, SET(o.sw = -10)},
      {"SetJointPosComp refused keeps echo", 1, CALL(JxFunc_SetJointPosComp(b, 1, -1, &o.sw, t)),
       {0xBD, 0xFF, 0xFF}, {Reply({0xBD, 0x00, 0xFF, 0xFF})}, 251},
      {"SetChangeMode", 2, CALL(JxFunc_SetChangeMode(b, 2, 2, t)), {0xBE, 0x02}, {}, 0, {}, {}, {},
       true, 251},
      {"InternalAction", 3, CALL(JxFunc_InternalAction(b, 3, 3, t)), {0xBF, 0x03}, {}, 0, {}, {},
       {}, true, 251},
      {"SaveCurrentAction", 4, CALL(JxFunc_SaveCurrentAction(b, 4, 4, t)), {0xC0, 0x04}, {}, 0, {},
       {}, {}, true, 251},
  };
  return rows;
}
// clang-format on

#undef CALL
#undef SET

// Outputs as the row's inputs leave them, before anything is written.
Outs Before(const Row& row) {
  // Starting from known canary values makes an unexpected write visible when the outputs are
  // compared. A write that happens to store the canary value itself would go unnoticed.
  Outs o = Outs::Canary();
  // The test is required: calling an empty std::function throws std::bad_function_call.
  if (row.inputs) row.inputs(o);
  return o;
}

Outs After(const Row& row) {
  Outs o = Before(row);
  if (row.expect) row.expect(o);
  return o;
}

// How the hand behaves for one run. With both flags false the motor answers and the delivery mode
// is left as the reset set it.
struct Arrange {
  bool silent = false;    // the row's motor does not answer
  bool threaded = false;  // replies come from the hand's own thread after a while
};

// Run prepares the hand, makes the call and leaves the return code in result_; the tests then
// compare the returned outputs with Before or After of the same row, depending on whether a write
// is expected.
class DeviceCommands : public DeviceBus {
 protected:
  // Runs one row from a restored hand; returns the outputs.
  Outs Run(const Row& row, uint16_t timeout, JxCanServoBus* bus, Arrange arrange = {}) {
    // Must come first. The checks count exactly one request, or no transmit at all, for the
    // current row, so nothing may be left over from the row before; everything set up below would
    // also be lost if the reset came later.
    ResetHand();
    // Set in both directions, not just when silent is asked for. Threaded delivery below, in
    // contrast, is switched on here but never off.
    hand_.SetSilent(row.motor, arrange.silent);
    if (arrange.threaded) hand_.SetDelivery(sim::Delivery::kThreaded, 200us);
    if (row.device) {
      // Edits a copy of the current state and writes it back, so the fields the row does not
      // mention keep their values from the reset.
      sim::DeviceState d = hand_.Device(row.motor);
      row.device(d);
      hand_.SetDevice(row.motor, d);
    }
    // A script is keyed by motor and command code. A row with a scripted reply therefore needs a
    // non-empty request; at() throws if someone adds one without it, where operator[] would be
    // undefined behaviour.
    if (!row.reply.empty()) hand_.ScriptReplies(row.motor, row.request.at(0), row.reply);
    Outs o = Before(row);
    // The bus is the caller's choice and may be null, while the hand is prepared in the same way
    // regardless, so a stray request would still be seen.
    result_ = row.call(bus, o, timeout);
    return o;
  }

  // Uses what the last Run left in the hand. A failing ASSERT here leaves only this function, so
  // the caller goes on to compare the outputs of the same row.
  void ExpectRequest(const Row& row) {
    const auto requests = hand_.Requests();
    // Counts transmit attempts instead of looking at the journal: as the failed-transmit test
    // shows, an attempt is counted even when the hand does not take the frame.
    if (row.request.empty()) {
      EXPECT_EQ(transmits_, 0) << "a refused argument must send nothing";
      return;
    }
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, row.motor);
    // Comparing whole vectors checks the length too. StartLogUpload depends on that: two bytes at
    // offset 0, but six at offset 0x100.
    EXPECT_EQ(Bytes(requests[0]), row.request);
  }

  // Calls f once per command, with the row's name attached to any failure. What a test sets up
  // before this call, such as a running tick or occupied hooks, has to survive the ResetHand done
  // for each row.
  template <class F>
  void ForGeneric(F f) {
    for (const Row& row : Rows()) {
      if (!row.generic) continue;
      SCOPED_TRACE(row.name);
      f(row);
    }
  }

  // Return code of the latest Run only; read it before the next one. An int for readable failure
  // messages, like Row::result.
  int result_ = 0;
};

TEST_F(DeviceCommands, TableOfCases) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // No tick is started in this test, so a waiting row is meant to end through its reply and not
    // through the time-out of 50.
    const Outs got = Run(row, 50, &bus_);
    EXPECT_EQ(result_, row.result);
    ExpectRequest(row);
    const Outs want = After(row);
    EXPECT_TRUE(got == want) << Diff(got, want);
    // The hook has to be gone after a refusal (251) or a mismatch (253) just as after success. One
    // left behind would keep a slot of the five-entry table.
    EXPECT_EQ(ArmedHooks(), 0);
  }
}

// With time-out 0 the result 0 means only that the request was sent. Nothing is waited for, so no
// output may change, not even for commands that normally return a value.
TEST_F(DeviceCommands, TimeoutZeroSendsAndWritesNothing) {
  ForGeneric([&](const Row& row) {
    const Outs got = Run(row, 0, &bus_);
    EXPECT_EQ(result_, 0);
    // The frame must be the same as with a wait: the time-out affects what happens after sending,
    // not what is sent.
    ExpectRequest(row);
    EXPECT_TRUE(got == Before(row)) << Diff(got, Before(row));
    EXPECT_EQ(ArmedHooks(), 0);
  });
}

TEST_F(DeviceCommands, SilentMotorTimesOut) {
  // The wait is measured with this counter. If it stood still, a command whose motor never answers
  // would not return.
  tick_.Run(kPeriod, 20us);
  ForGeneric([&](const Row& row) {
    const Outs got = Run(row, 20, &bus_, {.silent = true});
    EXPECT_EQ(result_, 250);
    EXPECT_TRUE(got == Before(row)) << Diff(got, Before(row));
    EXPECT_EQ(ArmedHooks(), 0);
  });
}

// Goes around Run because the fault has to be added between the reset and the call.
TEST_F(DeviceCommands, FailedTransmitGives254) {
  ForGeneric([&](const Row& row) {
    ResetHand();
    // A count of 1 makes only the first submit fail. A hidden second attempt would go through and
    // show up as transmits_ being 2.
    hand_.AddFault({.kind = sim::FaultKind::kFailSubmit, .count = 1});
    Outs o = Before(row);
    EXPECT_EQ(row.call(&bus_, o, 50), 254);
    EXPECT_EQ(transmits_, 1);
    EXPECT_TRUE(o == Before(row));
    // The hook is armed before the frame is sent, so the failure path has to take it out again.
    EXPECT_EQ(ArmedHooks(), 0);
  });
}

TEST_F(DeviceCommands, FullHookTableGives255AndSendsNothing) {
  CanMsg others[5] = {};
  // Five patterns fill the table. The commands must then fail while arming, before anything is
  // sent, which is why the result is 255 and the transmit count stays 0.
  for (auto& p : others) ASSERT_GE(AddHook(&bus_, &p, nullptr), 0);
  ForGeneric([&](const Row& row) {
    const Outs got = Run(row, 50, &bus_);
    EXPECT_EQ(result_, 255);
    EXPECT_EQ(transmits_, 0);
    EXPECT_TRUE(got == Before(row));
  });
  // Each delete succeeding shows that the failed commands did not remove these entries. It also
  // takes the hooks out before the local patterns go out of scope.
  for (auto& p : others) EXPECT_EQ(DeleteHook(&bus_, &p), 0);
}

// The touch and mode family, and the log read, answer a null bus with 251; the rest with 255.
TEST_F(DeviceCommands, NullBusSendsNothing) {
  ForGeneric([&](const Row& row) {
    // Both values matter: the null check has to come before the time-out 0 shortcut, or the first
    // pass would return 0.
    for (uint16_t timeout : {0, 50}) {
      const Outs got = Run(row, timeout, nullptr);
      EXPECT_EQ(result_, row.null_bus);
      EXPECT_EQ(transmits_, 0);
      EXPECT_TRUE(got == Before(row));
    }
  });
}

TEST_F(DeviceCommands, HookExpiresAfter255ForeignFrames) {
  ForGeneric([&](const Row& row) {
    ResetHand();
    // Runs while the request is going out, with the hook already armed and the hand's answer still
    // to come. The 255 frames use the hook up, so the real answer finds nobody waiting and the
    // result is 251, not a time-out.
    before_send_ = [&](const CanMsg&) {
      // Neither the identifier nor the code 0x11 belongs to a row. The code has to differ as well,
      // since the SetID hook takes a reply from any identifier.
      for (int i = 0; i < 255; ++i) JxCanServoLibRcvMsg(&bus_, Msg(0x7F0, {0x11}));
    };
    Outs o = Before(row);
    EXPECT_EQ(row.call(&bus_, o, 50), 251);
    EXPECT_TRUE(o == Before(row)) << Diff(o, Before(row));
    EXPECT_EQ(ArmedHooks(), 0);
  });
  before_send_ = nullptr;
}

// A reply takes its time on another thread: every command still completes.
TEST_F(DeviceCommands, RepliesFromTheHandsOwnThread) {
  // The counter pauses while a reply is under way, so a delivery thread that is slow to be
  // scheduled does not cause a time-out.
  RunTickUnlessReplying(20us);
  ForGeneric([&](const Row& row) {
    // Replies come about 200 microseconds later on another thread, so the call really waits. The
    // outputs must still be complete when it returns, because they are compared right away.
    const Outs got = Run(row, 60000, &bus_, {.threaded = true});
    EXPECT_EQ(result_, row.result);
    EXPECT_TRUE(got == After(row)) << Diff(got, After(row));
  });
}

}  // namespace
}  // namespace jx::test
