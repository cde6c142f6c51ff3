// The command transaction and the frame functions that expose its steps.
#include "transaction.hpp"

#include <cstdio>

#include "tables.hpp"

namespace jx::detail {

namespace {

constexpr uint8_t kSetIdCode = 0xE9;  // its reply may come from the new ID: wildcard hook

}  // namespace

uint8_t ArmAndSend(JxCanServoBus& bus, const CanMsg& request, CanMsg& pattern, int16_t& slot,
                   uint16_t& start, uint8_t code, uint16_t timeout, bool send,
                   MsgCallback callback) {
  if (timeout != 0) {
    // Armed before the send: the reply may arrive while the transmit call is still running.
    pattern.id = static_cast<uint32_t>(JX_REPLY_ID_BASE) + (code == kSetIdCode ? 0 : request.id);
    pattern.data[0] = code;
    const int s = AddEntry(bus.hooks, bus.hook_count, &pattern, callback);
    if (s < 0) return JX_RESULT_BAD_BUS;
    slot = static_cast<int16_t>(s);
    start = ReadTick(bus);
  }
  if (!send) return JX_RESULT_OK;
#if defined(JXHAND_TX_TRACE)
  std::printf("\npstuTxmsg: %p\n", static_cast<const void*>(&request));
#endif
  if (bus.transmit(request) == JX_TRANSMIT_FAILED) {
    if (timeout != 0) DeleteEntry(bus.hooks, bus.hook_count, &pattern);
    return JX_RESULT_TX_FAILED;
  }
  return JX_RESULT_OK;
}

uint8_t AwaitReply(JxCanServoBus& bus, CanMsg& pattern, int16_t slot, uint16_t start,
                   uint16_t timeout) {
  if (timeout == 0 || slot < 0) return JX_RESULT_OK;
  const uint8_t result = AwaitTicks(bus, start, timeout, [&]() -> int {
    // The registration's own outcome, not the slot's state: the slot may hold another
    // registration by now. Acquire pairs with the receive thread's release after its copy, so
    // an answered pattern holds its reply. A hook removed by someone else stays pending here and
    // ends by the time-out.
    const uint8_t outcome = Outcome(pattern).load(std::memory_order_acquire);
    if (outcome != JX_HOOK_ANSWERED && outcome != JX_HOOK_EXPIRED) return kKeepWaiting;
    // The receive thread sets the outcome while it still holds the entry; once it lets go, the
    // hook is free when the command returns (unless another registration has it).
    SettledActive(bus.hooks[slot].active);
    return outcome == JX_HOOK_ANSWERED ? JX_RESULT_OK : JX_RESULT_REFUSED;
  });
  if (result == JX_RESULT_TIMEOUT) DeleteEntry(bus.hooks, bus.hook_count, &pattern);
  return result;
}

uint8_t Decode(const CommandSpec& spec, const CanMsg& reply, void* output) {
  bool refused = false;
  switch (spec.status) {
    case StatusRule::kIgnore:
      break;
    case StatusRule::kNonZero:
      refused = reply.data[1] == 0;
      break;
    case StatusRule::kZero:
      refused = reply.data[1] != 0;
      break;
    case StatusRule::kNonZeroAt2:
      refused = reply.data[2] == 0;
      break;
  }
  if (refused && !spec.output_before_status) return JX_RESULT_REFUSED;
  WriteOutput(spec.output, reply, output);
  return refused ? JX_RESULT_REFUSED : JX_RESULT_OK;
}

uint32_t ReadLe(const CanMsg& reply, int at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | reply.data[at + i];
  return v;
}

void WriteOutput(Output field, const CanMsg& reply, void* output) {
  switch (field) {
    case Output::kNone:
      break;
    case Output::kServoInfo:
      std::memcpy(static_cast<ServoInfo*>(output)->data, reply.data, sizeof(ServoInfo));
      break;
    case Output::kByte1:
      *static_cast<uint8_t*>(output) = reply.data[1];
      break;
    case Output::kWord2:
      *static_cast<uint16_t*>(output) = static_cast<uint16_t>(ReadLe(reply, 2, 2));
      break;
    case Output::kByte2Wide:
      *static_cast<uint16_t*>(output) = reply.data[2];
      break;
    case Output::kLong1:
      *static_cast<uint32_t*>(output) = ReadLe(reply, 1, 4);
      break;
    case Output::kTriple1:
      *static_cast<uint32_t*>(output) = ReadLe(reply, 1, 3);
      break;
    case Output::kLong2:
      *static_cast<uint32_t*>(output) = ReadLe(reply, 2, 4);
      break;
    case Output::kReply:
      *static_cast<CanMsg*>(output) = reply;
      break;
  }
}

CanMsg BuildRequest(uint32_t id, const CommandSpec& spec, const Payload& payload) {
  CanMsg request{};  // zeroed: the whole record travels by value to the transmit function
  request.id = id;
  request.len = spec.request_len;
  request.data[0] = spec.code;
  std::memcpy(request.data + 1, payload.data(), payload.size());
  return request;
}

uint8_t Exchange(JxCanServoBus* bus, uint32_t id, const CommandSpec& spec, const Payload& payload,
                 uint16_t timeout, void* output) {
  if (Unusable(bus)) return JX_RESULT_BAD_BUS;
  const CanMsg request = BuildRequest(id, spec, payload);
  CanMsg pattern{};
  int16_t slot = -1;
  uint16_t start = 0;
  uint8_t result = ArmAndSend(*bus, request, pattern, slot, start, spec.code, timeout, true);
  if (result != JX_RESULT_OK || timeout == 0) return result;
  result = AwaitReply(*bus, pattern, slot, start, timeout);
  if (result != JX_RESULT_OK) return result;
  return Decode(spec, pattern, output);
}

}  // namespace jx::detail

using namespace jx::detail;

namespace {

uint8_t ArmChecked(JxCanServoBus* bus, CanMsg* request, CanMsg* pattern, int16_t* slot,
                   uint16_t* start, uint8_t code, uint16_t timeout, bool send) {
  if (Unusable(bus)) return JX_RESULT_BAD_BUS;
  if (!send && timeout == 0) return JX_RESULT_OK;
  if (!request) return JX_RESULT_BAD_BUS;
  if (timeout != 0 && (!pattern || !slot || !start)) return JX_RESULT_BAD_BUS;
  int16_t unused_slot = -1;
  uint16_t unused_start = 0;
  CanMsg unused_pattern{};
  return ArmAndSend(*bus, *request, pattern ? *pattern : unused_pattern, slot ? *slot : unused_slot,
                    start ? *start : unused_start, code, timeout, send);
}

}  // namespace

extern "C" {

JXHAND_LINUX_API uint8_t JXHAND_CALL Transmit(JxCanServoBus* bus, CanMsg* request, CanMsg* pattern,
                                              int16_t* slot, uint16_t* start, uint8_t code,
                                              uint16_t timeout) {
  return ArmChecked(bus, request, pattern, slot, start, code, timeout, true);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL TransmitNone(JxCanServoBus* bus, CanMsg* request,
                                                  CanMsg* pattern, int16_t* slot, uint16_t* start,
                                                  uint8_t code, uint16_t timeout) {
  return ArmChecked(bus, request, pattern, slot, start, code, timeout, false);
}

JXHAND_LINUX_API uint8_t JXHAND_CALL Receive(JxCanServoBus* bus, CanMsg* pattern, int16_t slot,
                                             uint16_t start, uint16_t timeout) {
  if (Unusable(bus)) return JX_RESULT_BAD_BUS;
  if (timeout == 0 || slot == -1) return JX_RESULT_OK;
  if (!pattern || slot < 0 || slot >= bus->hook_count) return JX_RESULT_BAD_BUS;
  return AwaitReply(*bus, *pattern, slot, start, timeout);
}

}  // extern "C"
