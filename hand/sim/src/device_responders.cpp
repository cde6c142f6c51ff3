// Answers of the simulated controller to the parameter (0xA2-0xB1, 0xE8-0xEF), maintenance
// (0xE0-0xE6, 0xEB, 0xF0-0xF3) and touch and mode (0xB2-0xC0) commands.
#include "device_responders.hpp"

#include <algorithm>
#include <initializer_list>
#include <numeric>

namespace jx::sim {

// The text with its terminating zero fills the array exactly, and sizeof counts that zero. A
// longer text would make the copy run past the array.
std::array<uint8_t, 36> DefaultSerialNumber() {
  std::array<uint8_t, 36> sn{};
  const char text[] = "JXH6-2025-000042-A-0123456789ABCDEF";  // 35 characters and the zero
  std::copy_n(text, sizeof text, sn.begin());
  return sn;
}

// Byte i is (7i + 3) modulo 256: 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37.
// As 7 is odd, no value repeats within 256 consecutive bytes, so data read from a wrong offset
// shows up.
std::vector<uint8_t> DefaultLog() {
  std::vector<uint8_t> log(300);
  for (std::size_t i = 0; i < log.size(); ++i) log[i] = static_cast<uint8_t>(i * 7 + 3);
  return log;
}

// The uint32_t start value makes the sum run in 32 bits and wrap there. Gaps that WriteUpgrade
// left in the image are zero bytes and add nothing.
uint32_t DeviceState::ImageChecksum() const {
  return std::accumulate(image.begin(), image.end(), uint32_t{0});
}

namespace detail {
namespace {

// Little-endian read of up to four bytes, built from the highest byte down: bytes 00 04 give
// 0x0400. It doesn't look at len, so the command's length in the table must cover at + bytes.
uint32_t Le(const Frame& f, int at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | f.data[at + i];
  return v;
}

// Writes the bytes only and leaves len alone; a caller that writes beyond what Answer laid down
// sets len afterwards.
void PutLe(Frame& f, int at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.data[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// reply := {0x100 + motor ID, code, bytes...}
void Answer(const DeviceContext& ctx, Frame& reply, uint8_t code,
            std::initializer_list<uint8_t> bytes) {
  // The ID is read at this moment, so a handler that changes ctx.motor.id first answers under the
  // new one. Whatever reply held before is replaced.
  reply = Frame::Of(kReplyBase + ctx.motor.id, {code});
  std::copy(bytes.begin(), bytes.end(), reply.data + 1);
  reply.len = static_cast<uint8_t>(1 + bytes.size());
}

// {code, status 1, value (bytes)}
void AnswerValue(const DeviceContext& ctx, Frame& reply, uint8_t code, uint32_t value, int bytes) {
  // With code 0xA7, value 0x0F0F and two bytes the reply is A7 01 0F 0F, length 4.
  Answer(ctx, reply, code, {1});
  PutLe(reply, 2, value, bytes);
  reply.len = static_cast<uint8_t>(2 + bytes);
}

// {code, value (4 bytes)}: the stroke reads carry no status byte.
void AnswerStroke(const DeviceContext& ctx, Frame& reply, uint8_t code, uint32_t value) {
  Answer(ctx, reply, code, {});
  PutLe(reply, 1, value, 4);
  reply.len = 5;
}

void Ok(const DeviceContext& ctx, Frame& reply, const Frame& req) {
  Answer(ctx, reply, req.data[0], {1});
}

// Handlers that only store a request field and answer "done".
template <auto Field, int At, int Bytes>
void StoreField(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  using T = std::remove_reference_t<decltype(ctx.dev.*Field)>;
  // The value is narrowed to the member's own type. For example, <&D::stroke, 1, 4> turns request
  // bytes 1 to 4, 10 27 00 00, into 10000.
  ctx.dev.*Field = static_cast<T>(Le(req, At, Bytes));
  Ok(ctx, reply, req);
}

// --- parameters -----------------------------------------------------------------------------
void GetRigidity(DeviceContext& ctx, const Frame&, Frame& reply, std::vector<Frame>&) {
  // There is no status byte here: d[1] is the rigidity itself, so the default of 50 goes out as A2
  // 32.
  Answer(ctx, reply, 0xA2, {ctx.dev.rigidity});
}

void SetPosition(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  // Only the set point is recorded and echoed; the motor's target stays as it was.
  ctx.dev.position_setpoint = static_cast<uint16_t>(Le(req, 1, 2));
  AnswerValue(ctx, reply, 0xA4, ctx.dev.position_setpoint, 2);
}

void ClearFault(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ++ctx.dev.faults_cleared;
  Ok(ctx, reply, req);
}

void GetProtection(DeviceContext& ctx, const Frame&, Frame& reply, std::vector<Frame>&) {
  AnswerValue(ctx, reply, 0xA7, ctx.dev.protection_cfg, 2);
}

void SetProtection(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ctx.dev.protection_cfg = static_cast<uint16_t>(Le(req, 1, 2));
  AnswerValue(ctx, reply, 0xA8, ctx.dev.protection_cfg, 2);
}

template <auto Field>
void GetStroke(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  // The code comes from the request because this one handler serves three reads (0xAB, 0xAE,
  // 0xB0).
  AnswerStroke(ctx, reply, req.data[0], ctx.dev.*Field);
}

void SetTime(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  std::copy_n(req.data, 8, ctx.dev.time.begin());
  // Both status bytes set: a host judging d[1] and one judging d[2] both read success.
  Answer(ctx, reply, 0xE8, {1, 1});
}

void SetId(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  const uint32_t value = Le(req, 2, 4);
  if (ctx.dev.refuse_id_change) {
    // The refusal is E9 00 and the four value bytes, while success is two bytes long. Neither the
    // ID nor id_value has changed at this point.
    AnswerValue(ctx, reply, 0xE9, value, 4);
    reply.data[1] = 0;
    return;
  }
  // Kept before the change because Answer addresses the reply from ctx.motor.id. Moving motor 1 to
  // ID 5 is answered under 0x105, or under 0x101 with id_reply_from_old.
  const uint8_t old_id = ctx.motor.id;
  ctx.dev.id_value = value;
  ctx.motor.id = req.data[1];
  Answer(ctx, reply, 0xE9, {1});  // two bytes: the success form
  if (ctx.dev.id_reply_from_old) reply.id = kReplyBase + old_id;
}

void Recover(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  // The table admits five or six bytes for this command; a sixth byte is not read.
  ctx.dev.recover_value = Le(req, 1, 4);
  AnswerValue(ctx, reply, 0xEA, ctx.dev.recover_value, 4);
}

void SetCanFdRate(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  // The three bytes of the first rate and the four of the second fill the eight-byte request
  // exactly.
  ctx.dev.canfd_rate1 = Le(req, 1, 3);
  ctx.dev.canfd_rate2 = Le(req, 4, 4);
  Ok(ctx, reply, req);
}

void SetUpdateRate(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ctx.dev.update_rate = static_cast<uint16_t>(Le(req, 1, 2));
  const MotorState& s = ctx.motor;
  reply = Frame{};
  reply.id = kReplyBase + s.id;
  reply.len = 8;
  // The answer has the layout of a servo status slot with 0xEE as its code. Its status is fixed at
  // 1 and does not follow the motor's status field.
  EncodeSlot(reply.data, 0xEE, 1, SlotFields{s.position, s.velocity, s.current, s.force});
}

// --- log ------------------------------------------------------------------------------------
void StartLog(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  DeviceState& d = ctx.dev;
  // The request has two forms: code and frame size, or code, four offset bytes and frame size. The
  // size is the last byte in both, and the short form starts at offset 0.
  const uint32_t offset = req.len == 6 ? Le(req, 1, 4) : 0;
  const uint8_t asked = req.data[req.len - 1];
  // An asked size of 0 gets the controller's maximum; any other size is cut to that maximum.
  const uint8_t granted = asked == 0 ? d.log_frame_max : std::min(asked, d.log_frame_max);
  const auto size = static_cast<uint32_t>(d.log.size());
  d.log_uploading = true;
  // Clamped so that the subtraction below cannot wrap. With 300 log bytes, offset 100 reports 200
  // left and offset 500 reports 0.
  d.log_read_end = std::min(offset, size);
  Answer(ctx, reply, 0xE0, {1});
  PutLe(reply, 2, size - d.log_read_end, 4);
  reply.data[6] = granted;
  reply.len = 7;
}

void ReadLog(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  DeviceState& d = ctx.dev;
  const uint32_t offset = Le(req, 1, 3);
  Answer(ctx, reply, 0xE1, {req.data[1], req.data[2], req.data[3], 0, 0, 0, 0});
  // Each byte is checked against the log's end, and bytes past it stay zero. The reply keeps its
  // eight bytes: offset 298 gives two log bytes and two zeros.
  for (uint32_t i = 0; i < 4 && offset + i < d.log.size(); ++i)
    reply.data[4 + i] = d.log[offset + i];
  // Keeps the furthest end reached, so reading an earlier block again does not lower it. Blocks
  // skipped on the way count as read.
  d.log_read_end = std::max<uint32_t>(
      d.log_read_end, std::min<uint32_t>(offset + 4, static_cast<uint32_t>(d.log.size())));
}

void StopLog(DeviceContext& ctx, const Frame&, Frame& reply, std::vector<Frame>&) {
  DeviceState& d = ctx.dev;
  if (!d.log_uploading) {
    Answer(ctx, reply, 0xE2, {0});
    return;
  }
  d.log_uploading = false;
  // The 0xF3 marker, then the count of bytes not read, in three bytes.
  Answer(ctx, reply, 0xE2, {0xF3});
  // An upload read up to byte 100 of 300 leaves 200, sent as C8 00 00. The subtraction relies on
  // log_read_end never exceeding the log's size.
  PutLe(reply, 2, static_cast<uint32_t>(d.log.size()) - d.log_read_end, 3);
  reply.len = 5;
}

void ClearLog(DeviceContext& ctx, const Frame&, Frame& reply, std::vector<Frame>&) {
  ctx.dev.log.clear();
  // Must go to zero together with the log, or a later StopLog would subtract the old position from
  // size 0 and wrap.
  ctx.dev.log_read_end = 0;
  Answer(ctx, reply, 0xE3, {0});  // zero status is success here
}

void LogEnable(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ctx.dev.log_save = req.data[1];
  ctx.dev.log_realtime = req.data[2];
  // Zero means success here as for 0xE3, which is why both have kStatusSet as their refusal in the
  // table.
  Answer(ctx, reply, 0xE4, {0});
}

// --- serial number, reset, version, upgrade ----------------------------------------------
void SetSn(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  const uint8_t part = req.data[1];
  // Six parts of six bytes make up the 36-byte number, and part 5 fills bytes 30 to 35. A higher
  // index would write past the array, so it is refused and nothing is stored.
  if (part > 5) {
    Answer(ctx, reply, 0xE5, {0});
    return;
  }
  std::copy_n(req.data + 2, 6, ctx.dev.sn.begin() + 6 * part);
  Ok(ctx, reply, req);
}

void GetSn(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  const uint8_t part = req.data[1];
  Answer(ctx, reply, 0xE6, {part, 0, 0, 0, 0, 0, 0});  // d[1] is the part index
  // An index above 5 is echoed with six zero bytes instead of a refusal.
  if (part <= 5) std::copy_n(ctx.dev.sn.begin() + 6 * part, 6, reply.data + 2);
}

void Reset(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ++ctx.dev.resets;
  // DeviceSilent compares against this moment. With the default reset_silence of zero it equals
  // now, and the motor is not silent at all.
  ctx.dev.silent_until = ctx.now + ctx.dev.reset_silence;
  Ok(ctx, reply, req);
}

void GetVersion(DeviceContext& ctx, const Frame&, Frame& reply, std::vector<Frame>& follow) {
  const std::string& text = ctx.dev.version;
  // Two bytes of each frame go to the code and the part byte, which leaves 62 on CAN FD and 6 on
  // classic CAN.
  const std::size_t bus_chunk = std::min<std::size_t>(ctx.opt.max_len, 64) - 2;
  const std::size_t chunk =
      ctx.dev.version_chunk ? std::min<std::size_t>(ctx.dev.version_chunk, 62) : bus_chunk;
  // Rounded up, and at least one so that an empty text still gets a reply. The default text of 28
  // characters in chunks of 6 makes five parts, the last with 4 characters.
  const std::size_t parts = std::max<std::size_t>(1, (text.size() + chunk - 1) / chunk);
  for (std::size_t k = 0; k < parts; ++k) {
    Frame f;
    f.id = kReplyBase + ctx.motor.id;
    const std::size_t from = k * chunk;
    const std::size_t n = std::min(chunk, text.size() - std::min(from, text.size()));
    f.data[0] = 0xF0;
    // The low seven bits number the part and the top bit marks the last one: five parts carry 00,
    // 01, 02, 03 and 84.
    f.data[1] = static_cast<uint8_t>((k & 0x7F) | (k + 1 == parts ? 0x80 : 0));
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(from), n, f.data + 2);
    f.len = static_cast<uint8_t>(2 + n);
    (k == 0 ? reply : follow.emplace_back()) = f;
  }
}

void StartUpgrade(DeviceContext& ctx, const Frame&, Frame& reply, std::vector<Frame>& follow) {
  DeviceState& d = ctx.dev;
  static const std::vector<uint8_t> kReady{5};
  const auto& answers = d.upgrade_answers.empty()
                            ? kReady
                            : d.upgrade_answers[std::min<std::size_t>(
                                  d.upgrade_requests, d.upgrade_answers.size() - 1)];
  // Counted after the answer was picked, so the first request gets entry 0.
  ++d.upgrade_requests;
  d.image.clear();
  // An empty entry still produces one frame, with status 5. An entry {2, 5} gives a reply with
  // status 2 and then an unsolicited frame with status 5.
  for (std::size_t i = 0; i < std::max<std::size_t>(answers.size(), 1); ++i) {
    Frame& f = i == 0 ? reply : follow.emplace_back();
    // The two zeros hold the place of the block size written next. With the defaults the frame is
    // F1 05 00 04 3C.
    Answer(ctx, f, 0xF1, {answers.empty() ? uint8_t{5} : answers[i], 0, 0, d.upgrade_chunk});
    PutLe(f, 2, d.upgrade_block, 2);
  }
}

void WriteUpgrade(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  DeviceState& d = ctx.dev;
  const uint32_t offset = Le(req, 1, 3);
  // The table's minimum length of 4 for this command keeps this from wrapping. A request of
  // exactly 4 bytes carries no data.
  const uint32_t count = req.len - 4u;
  constexpr uint32_t kMaxImage = 1u << 20;
  // The three-byte offset can reach 16 MiB, so this bounds the memory one request can claim. A
  // block that ends beyond 1 MiB is not stored.
  if (offset + count <= kMaxImage) {
    // The image only grows, so writing an earlier block again keeps what follows it. Bytes skipped
    // over become zero.
    if (d.image.size() < offset + count) d.image.resize(offset + count);
    std::copy_n(req.data + 4, count, d.image.begin() + offset);
  }
  Answer(ctx, reply, 0xF2, {0, 0, 0});
  // Reports the offset just after this block: 60 bytes written at offset 60 give 120, sent as 78
  // 00 00.
  PutLe(reply, 1, offset + count, 3);
}

void FinishUpgrade(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  const uint32_t sum = ctx.dev.ImageChecksum();
  // Zero status accepts the image; 2 says the host's checksum does not match.
  AnswerValue(ctx, reply, 0xF3, sum, 4);
  // Replaces the status 1 that AnswerValue wrote. The controller's own sum stays in d[2] to d[5]
  // in either case.
  reply.data[1] = Le(req, 1, 4) == sum ? 0 : 2;
}

// --- touch sensors and modes ---------------------------------------------------------------
void GetTouchCalib(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  const uint8_t index = req.data[1];
  Answer(ctx, reply, 0xB2, {index});
  // An index above 3 reads as 0 instead of reaching past the four coefficients.
  PutLe(reply, 2, index < 4 ? ctx.dev.touch_coef[index] : 0, 4);
  reply.len = 6;
}

void SetTouchCalib(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  const uint8_t index = req.data[1];
  if (index > 3) {
    Answer(ctx, reply, 0xB3, {0});
    return;
  }
  ctx.dev.touch_coef[index] = Le(req, 2, 4);
  Ok(ctx, reply, req);
}

void ClearTouch(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ctx.dev.touch_values.fill(0);
  Ok(ctx, reply, req);
}

void GetTouchValue(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  const uint8_t part = req.data[1];
  Answer(ctx, reply, 0xB6, {part, 0, 0, 0, 0, 0, 0});
  if (part <= 5) std::copy_n(ctx.dev.touch_values.begin() + 6 * part, 6, reply.data + 2);
}

// The request carries no value: the motor's present position becomes the upper limit (true) or the
// lower one (false).
template <bool Max>
void SetPositionLimit(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  (Max ? ctx.dev.position_max : ctx.dev.position_min) = ctx.motor.position;
  Ok(ctx, reply, req);
}

void SetJointPosComp(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ctx.dev.position_comp = static_cast<int16_t>(Le(req, 1, 2));
  // The compensation is echoed as its 16-bit pattern, so -5 goes out as FB FF.
  AnswerValue(ctx, reply, 0xBD, static_cast<uint16_t>(ctx.dev.position_comp), 2);
}

void InternalAction(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ctx.dev.last_action = req.data[1];
  Ok(ctx, reply, req);
}

void SaveAction(DeviceContext& ctx, const Frame& req, Frame& reply, std::vector<Frame>&) {
  ctx.dev.saved_actions.push_back(req.data[1]);
  Ok(ctx, reply, req);
}

using D = DeviceState;
constexpr Refusal kZero = Refusal::kStatusZero;

// An alt of 0 means there is no second length, and min turns len into a lower bound. The refusal
// must suit the reply its handler builds, since RefuseReply edits that reply in place. Codes must
// be unique, as the lookup stops at the first match.
const DeviceCommand kDeviceCommands[] = {
    // code  len alt  min    handler                                         refusal
    {0xA2, 1, 0, false, GetRigidity, kZero},
    {0xA3, 2, 0, false, StoreField<&D::rigidity, 1, 1>, kZero},
    {0xA4, 3, 0, false, SetPosition, kZero},
    {0xA5, 1, 0, false, ClearFault, kZero},
    {0xA7, 1, 0, false, GetProtection, kZero},
    {0xA8, 3, 0, false, SetProtection, kZero},
    {0xAB, 1, 0, false, GetStroke<&D::stroke>, kZero},
    {0xAC, 5, 0, false, StoreField<&D::stroke, 1, 4>, kZero},
    {0xAE, 1, 0, false, GetStroke<&D::stroke_h>, kZero},
    {0xAF, 5, 0, false, StoreField<&D::stroke_h, 1, 4>, kZero},
    {0xB0, 1, 0, false, GetStroke<&D::stroke_l>, kZero},
    {0xB1, 5, 0, false, StoreField<&D::stroke_l, 1, 4>, kZero},
    {0xE8, 8, 0, false, SetTime, Refusal::kClock},
    {0xE9, 6, 0, false, SetId, Refusal::kIdChange},
    {0xEA, 5, 6, false, Recover, kZero},
    {0xEC, 8, 0, false, SetCanFdRate, kZero},
    {0xED, 5, 0, false, StoreField<&D::rs485_rate, 1, 4>, kZero},
    {0xEE, 3, 0, false, SetUpdateRate, kZero},
    {0xEF, 2, 0, false, StoreField<&D::motion_mute, 1, 1>, kZero},
    {0xE0, 2, 6, false, StartLog, kZero},
    {0xE1, 4, 0, false, ReadLog, kZero},
    {0xE2, 1, 0, false, StopLog, kZero},
    {0xE3, 1, 0, false, ClearLog, Refusal::kStatusSet},
    {0xE4, 3, 0, false, LogEnable, Refusal::kStatusSet},
    {0xE5, 8, 0, false, SetSn, kZero},
    {0xE6, 2, 0, false, GetSn, kZero},
    {0xEB, 1, 0, false, Reset, kZero},
    {0xF0, 1, 0, false, GetVersion, kZero},
    {0xF1, 7, 0, false, StartUpgrade, kZero},
    {0xF2, 4, 0, true, WriteUpgrade, kZero},
    {0xF3, 5, 0, false, FinishUpgrade, Refusal::kFinish},
    {0xB2, 2, 0, false, GetTouchCalib, Refusal::kOtherIndex},
    {0xB3, 6, 0, false, SetTouchCalib, kZero},
    {0xB4, 2, 0, false, StoreField<&D::touch_disp_mode, 1, 1>, kZero},
    {0xB5, 1, 0, false, ClearTouch, kZero},
    {0xB6, 2, 0, false, GetTouchValue, kZero},
    {0xB7, 2, 0, false, StoreField<&D::rs485_mode, 1, 1>, kZero},
    {0xB8, 1, 0, false, SetPositionLimit<true>, kZero},
    {0xB9, 1, 0, false, SetPositionLimit<false>, kZero},
    {0xBA, 2, 0, false, StoreField<&D::stop_mode, 1, 1>, kZero},
    {0xBB, 2, 0, false, StoreField<&D::force_limit_mode, 1, 1>, kZero},
    {0xBC, 2, 0, false, StoreField<&D::interpolation_mode, 1, 1>, kZero},
    {0xBD, 3, 0, false, SetJointPosComp, kZero},
    {0xBE, 2, 0, false, StoreField<&D::change_mode, 1, 1>, kZero},
    {0xBF, 2, 0, false, InternalAction, kZero},
    {0xC0, 2, 0, false, SaveAction, kZero},
};

}  // namespace

// The pointer refers to the static table and stays valid; an unknown code gives null.
const DeviceCommand* FindDeviceCommand(uint8_t code) {
  for (const DeviceCommand& c : kDeviceCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

bool DeviceLengthOk(const DeviceCommand& c, uint8_t len) {
  // The alt_len test comes first so that a 0 there does not let an empty request through. 0xEA
  // passes with 5 or 6 bytes, 0xF2 with 4 or more.
  return c.at_least ? len >= c.len : (len == c.len || (c.alt_len && len == c.alt_len));
}

// Turns a finished reply into the command's own form of refusal. It finds the command by d[0], so
// it must run while that byte still holds the code. Only the reply is changed, not the device
// state.
void RefuseReply(Frame& reply) {
  const DeviceCommand* c = FindDeviceCommand(reply.data[0]);
  switch (c ? c->refusal : Refusal::kStatusZero) {
    case Refusal::kStatusZero:
      reply.data[1] = 0;
      break;
    case Refusal::kStatusSet:
      // For these commands zero is success, so a nonzero status refuses.
      reply.data[1] = 1;
      break;
    case Refusal::kClock:
      reply.data[1] = reply.data[2] = 0;
      break;
    case Refusal::kFinish:
      reply.data[1] = 2;
      break;
    case Refusal::kIdChange:
      reply.data[1] = 0;
      reply.len = 6;
      break;
    case Refusal::kOtherIndex:
      // Flipping the lowest bit always yields an index other than the one in the reply: 2 becomes
      // 3 and 3 becomes 2.
      reply.data[1] ^= 1;
      break;
  }
}

bool DeviceSilent(const DeviceState& dev, Clock::time_point now) {
  // The end is exclusive: at silent_until itself the motor answers again.
  return now < dev.silent_until;
}

}  // namespace detail
}  // namespace jx::sim
