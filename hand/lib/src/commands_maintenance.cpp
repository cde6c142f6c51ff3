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

// The version answer ends with its last-marked chunk, or with a frame too short to carry one.
bool VersionEnds(const CanMsg& frame, uint8_t) {
  return ReplyLen(frame) < 2 || (frame.data[1] & kLastChunk) != 0;
}

// The upgrade start answer ends with a ready status, or at once with "not ready" (status 0),
// which the command answers with a new request.
bool UpgradeEnds(const CanMsg& frame, uint8_t index) {
  return frame.data[1] == kUpgradeReady || (index == 0 && frame.data[1] == 0);
}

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
  Gather chunks;
  chunks.ends = VersionEnds;
  const uint8_t sent = StartGather(bus, id, kGetVersion, Payload{}, timeout, chunks);
  if (sent != JX_RESULT_OK || timeout == 0) return sent;
  // Chunks land by index x length; the last one right after the furthest byte so far. Every
  // write stops at the cap, whatever index and length the device claims.
  std::size_t end = 0;
  for (uint8_t k = 0;; ++k) {
    const uint8_t result = AwaitGathered(*bus, chunks, k, timeout);
    if (result != JX_RESULT_OK) return result;
    // The eleventh reply ends the read with success, stored or not: the device's bound.
    if (k + 1 == kGatherMax) break;
    const CanMsg& reply = chunks.frames[k];
    const std::size_t len = ReplyLen(reply);
    if (len < 2) {  // no index byte: not a version chunk
      EndGather(*bus, chunks);
      return JX_RESULT_MISMATCH;
    }
    const std::size_t n = len - 2;
    if (reply.data[1] & kLastChunk) {
      PlaceChunk(text, JX_FIRMWARE_VERSION_MAX, end, reply.data + 2, n);
      break;
    }
    const std::size_t at = (reply.data[1] & kChunkIndex) * n;
    PlaceChunk(text, JX_FIRMWARE_VERSION_MAX, at, reply.data + 2, n);
    end = std::max(end, at + n);
  }
  EndGather(*bus, chunks);
  return JX_RESULT_OK;
}

JXHAND_API uint8_t JXHAND_CALL JxFunc_StartUpgrade(JxCanServoBus* bus, uint8_t id, uint32_t param24,
                                                   uint16_t* param16, uint8_t* param8,
                                                   uint8_t* status, uint16_t timeout) {
  // Status 0: the device is not ready; ask again with what it answered, a bounded number of
  // times (a device that never gets ready would otherwise keep the caller forever).
  for (int repeats = 0;; ++repeats) {
    Gather answer;
    answer.ends = UpgradeEnds;
    uint8_t result = StartGather(bus, id, kStartUpgrade,
                                 Payload{}.U24(param24).U16(*param16).U8(*param8), timeout, answer);
    if (result != JX_RESULT_OK || timeout == 0) return result;
    result = AwaitGathered(*bus, answer, 0, timeout);
    if (result != JX_RESULT_OK) return result;
    const CanMsg& reply = answer.frames[0];
    *status = reply.data[1];
    *param16 = static_cast<uint16_t>(ReadLe(reply, 2, 2));
    *param8 = std::min(*param8, reply.data[4]);
    if (reply.data[1] != 0) {
      // Progress replies follow unsolicited until the device reports ready; they change no
      // output, and the tenth ends the wait with success whatever it says.
      for (uint8_t k = 1; answer.frames[k - 1].data[1] != kUpgradeReady && k < kGatherMax; ++k) {
        result = AwaitGathered(*bus, answer, k, timeout);
        if (result != JX_RESULT_OK) return result;
      }
      EndGather(*bus, answer);
      return JX_RESULT_OK;
    }
    EndGather(*bus, answer);
    if (repeats == JX_UPGRADE_START_REPEATS) return JX_RESULT_REFUSED;
  }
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
