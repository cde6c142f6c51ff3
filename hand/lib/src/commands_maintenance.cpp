// The maintenance commands: log upload, serial number, reset, version text and firmware upgrade.
// The simple ones are table rows; the log, version and upgrade commands decode their replies
// here, on the one transaction and the shared flows.
#include <algorithm>
#include <cstring>

#include "command_table.hpp"
#include "flows.hpp"

using namespace jx::detail;
using namespace jx::detail::commands;

namespace {

constexpr uint8_t kLastChunk = 0x80;      // version reply d[1]: bit 7 marks the last chunk
constexpr uint8_t kChunkIndex = 0x7F;     // bits 0 to 6: the chunk's index
constexpr uint8_t kLogStopMarker = 0xF3;  // log stop reply d[1] when the controller agrees
constexpr uint8_t kUpgradeReady = 5;      // upgrade start status: ready for the data blocks
constexpr std::size_t kLogReplyLen = 8;   // log read reply: code, offset echo (3), 4 log bytes

}  // namespace

extern "C" {

JXHAND_API uint8_t JXHAND_CALL JxFunc_StartLogUpload(JxCanServoBus* bus, uint8_t id,
                                                     uint32_t offset, uint8_t* frame_len,
                                                     uint32_t* actual_len, uint8_t* status,
                                                     uint16_t timeout) {
  // From offset 0 the short form carries only the frame length the host asks for.
  Payload payload;
  if (offset != 0) payload.U32(offset);
  payload.U8(frame_len ? *frame_len : 0);
  CanMsg reply{};
  const uint8_t result = Exchange(bus, id, offset != 0 ? kStartLogUploadAt : kStartLogUpload,
                                  payload, timeout, &reply);
  if (result != JX_RESULT_OK || timeout == 0) return result;
  const std::size_t len = ReplyLen(reply);
  if (status && len >= 2) *status = reply.data[1];
  if (actual_len && len >= 6) *actual_len = ReadLe(reply, 2, 4);
  if (frame_len && len >= 7 && reply.data[6] < *frame_len) *frame_len = reply.data[6];
  return JX_RESULT_OK;
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_ReadLogData(JxCanServoBus* bus, uint8_t id, uint32_t offset,
                                                  uint8_t* dst, uint8_t count, uint16_t timeout) {
  if (Unusable(bus) || !dst || count < 1 || count > JX_LOG_READ_MAX) return JX_RESULT_REFUSED;
  CanMsg reply{};
  const uint8_t result = Exchange(bus, id, kReadLogData, Payload{}.U24(offset), timeout, &reply);
  if (result != JX_RESULT_OK || timeout == 0) return result;
  if (reply.data[0] != kReadLogData.code || ReplyLen(reply) < kLogReplyLen) {
    return JX_RESULT_REFUSED;
  }
  if (ReadLe(reply, 1, 3) != (offset & 0xFFFFFFu)) return JX_RESULT_MISMATCH;
  std::memcpy(dst, reply.data + 4, count);
  return JX_RESULT_OK;
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_StopLogUpload(JxCanServoBus* bus, uint8_t id,
                                                    uint32_t* remaining, uint16_t timeout) {
  CanMsg reply{};
  const uint8_t result = Exchange(bus, id, kStopLogUpload, Payload{}, timeout, &reply);
  if (result != JX_RESULT_OK || timeout == 0) return result;
  // The marker byte stays in the value as its low byte: hosts of this interface expect it.
  if (remaining && ReplyLen(reply) >= 5) *remaining = ReadLe(reply, 1, 4);
  return reply.data[1] == kLogStopMarker ? JX_RESULT_OK : JX_RESULT_REFUSED;
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_ClearLogData(JxCanServoBus* bus, uint8_t id,
                                                   uint16_t timeout) {
  return Exchange(bus, id, kClearLogData, Payload{}, timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_LogSetEnable(JxCanServoBus* bus, uint8_t id, uint8_t save,
                                                   uint8_t realtime, uint16_t timeout) {
  return Exchange(bus, id, kLogSetEnable, Payload{}.U8(save).U8(realtime), timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_SetSNCode(JxCanServoBus* bus, uint8_t id, const uint8_t* sn,
                                                uint16_t timeout) {
  return SixParts(
      bus, id, kSetSnCode, timeout,
      [sn](uint8_t part, Payload& p) { p.Bytes(sn + part * kPartSize, kPartSize); },
      [](uint8_t, const CanMsg&) {});
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_GetSNCode(JxCanServoBus* bus, uint8_t id, uint8_t* sn,
                                                uint16_t timeout) {
  return ReadSixParts(bus, id, kGetSnCode, timeout, sn);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_Reset(JxCanServoBus* bus, uint8_t id, uint16_t timeout) {
  return Exchange(bus, id, kReset, Payload{}, timeout, nullptr);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_GetVersion(JxCanServoBus* bus, uint8_t id, uint8_t* text,
                                                 uint16_t timeout) {
  CanMsg reply{};
  uint8_t result = Exchange(bus, id, kGetVersion, Payload{}, timeout, &reply);
  if (result != JX_RESULT_OK || timeout == 0) return result;
  // Chunks land by index x length; the last one right after the furthest byte so far. Every
  // write stops at the cap, whatever index and length the device claims.
  std::size_t end = 0;
  for (int rounds = kFurtherReplies;;) {
    const std::size_t len = ReplyLen(reply);
    if (len < 2) return JX_RESULT_MISMATCH;  // no index byte: not a version chunk
    const std::size_t n = len - 2;
    if (reply.data[1] & kLastChunk) {
      PlaceChunk(text, JX_FIRMWARE_VERSION_MAX, end, reply.data + 2, n);
      return JX_RESULT_OK;
    }
    const std::size_t at = (reply.data[1] & kChunkIndex) * n;
    PlaceChunk(text, JX_FIRMWARE_VERSION_MAX, at, reply.data + 2, n);
    end = std::max(end, at + n);
    result = AwaitFurther(*bus, id, kGetVersion.code, timeout, reply);
    if (result != JX_RESULT_OK) return result;
    // The eleventh reply ends the read with success, stored or not: the device's bound.
    if (--rounds == 0) return JX_RESULT_OK;
  }
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_StartUpgrade(JxCanServoBus* bus, uint8_t id, uint32_t param24,
                                                   uint16_t* param16, uint8_t* param8,
                                                   uint8_t* status, uint16_t timeout) {
  CanMsg reply{};
  // Status 0: the device is not ready; ask again with what it answered, a bounded number of
  // times (a device that never gets ready would otherwise keep the caller forever).
  for (int repeats = 0;; ++repeats) {
    const uint8_t result = Exchange(
        bus, id, kStartUpgrade, Payload{}.U24(param24).U16(*param16).U8(*param8), timeout, &reply);
    if (result != JX_RESULT_OK || timeout == 0) return result;
    *status = reply.data[1];
    *param16 = static_cast<uint16_t>(ReadLe(reply, 2, 2));
    *param8 = std::min(*param8, reply.data[4]);
    if (reply.data[1] != 0) break;
    if (repeats == JX_UPGRADE_START_REPEATS) return JX_RESULT_REFUSED;
  }
  // Progress replies follow unsolicited until the device reports ready; they change no output,
  // and the tenth ends the wait with success whatever it says.
  for (int rounds = kFurtherReplies; reply.data[1] != kUpgradeReady;) {
    const uint8_t result = AwaitFurther(*bus, id, kStartUpgrade.code, timeout, reply);
    if (result != JX_RESULT_OK) return result;
    if (--rounds == 0) break;
  }
  return JX_RESULT_OK;
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_WriteUpgradeData(JxCanServoBus* bus, uint8_t id,
                                                       uint32_t offset, const uint8_t* src,
                                                       uint8_t count, uint32_t* next_offset,
                                                       uint16_t timeout) {
  // The block must fit the 64-byte frame after the code and the offset: refuse before sending.
  if (count > JX_UPGRADE_DATA_MAX || (!src && count != 0)) return JX_RESULT_REFUSED;
  CommandSpec spec = kWriteUpgradeData;
  spec.request_len = static_cast<uint8_t>(spec.request_len + count);
  Payload payload;
  payload.U24(offset);
  if (count != 0) payload.Bytes(src, count);
  return Exchange(bus, id, spec, payload, timeout, next_offset);
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_FinishUpgrade(JxCanServoBus* bus, uint16_t id,
                                                    uint32_t* value, uint32_t* status,
                                                    uint16_t timeout) {
  CanMsg reply{};
  const uint8_t result = Exchange(bus, id, kFinishUpgrade, Payload{}.U32(*value), timeout, &reply);
  if (result != JX_RESULT_OK || timeout == 0) return result;
  // Both stored before the check: a refused finish still reports the device's checksum.
  *status = reply.data[1];
  *value = ReadLe(reply, 2, 4);
  return reply.data[1] != 0 ? JX_RESULT_REFUSED : JX_RESULT_OK;
}

}  // extern "C"
