/*
 * Answers one tunnel request from a motor's simulated state. The handler takes local copies of the
 * motor and device state and switches on the request's first byte. Queries return early with data,
 * motion codes store the motor copy, and most settings break out of the switch to a shared tail
 * that stores the device copy and acknowledges.
 */
#include "tunnel_dialect.hpp"

#include <cstring>
#include <string>

namespace jx::sim {

namespace {

constexpr std::uint8_t kOk = 1;

// Low byte first; a request too short for both bytes yields 0. {0xC5, 0x34, 0x12} read at 1 gives
// 0x1234, {0xC5, 0x34} gives 0.
std::uint16_t Le16(const std::vector<std::uint8_t>& r, std::size_t at) {
  if (r.size() < at + 2) return 0;
  return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
}

// A reply of at most 64 bytes, built in place.
class ReplyBytes {
 public:
  explicit ReplyBytes(std::uint8_t code) { Put(code); }
  void Put(std::uint8_t b) {
    // Bytes past 64 are dropped silently. The segment's SdoRead copies a whole reply into a
    // 64-byte buffer, so this limit must not grow alone.
    if (n_ < sizeof bytes_) bytes_[n_++] = b;
  }
  void Put32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) Put(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void PutText(const std::string& text) {
    for (char c : text) Put(static_cast<std::uint8_t>(c));
  }
  std::vector<std::uint8_t> Bytes() const { return std::vector<std::uint8_t>(bytes_, bytes_ + n_); }

 private:
  std::uint8_t bytes_[64] = {};
  std::size_t n_ = 0;
};

std::uint8_t Byte1(const std::vector<std::uint8_t>& r) {
  return r.size() > 1 ? r[1] : 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AnswerTunnelRequest(SimHand& hand, std::uint8_t motor,
                                                             const std::vector<std::uint8_t>& req) {
  if (req.empty() || motor < 1 || motor > kMotorCount) return std::nullopt;
  // Edits to these copies reach the hand only through SetMotor or SetDevice.
  MotorState m = hand.Motor(motor);
  if (!m.present) return std::nullopt;
  DeviceState d = hand.Device(motor);
  const std::uint8_t code = req[0];
  ReplyBytes reply(code);
  switch (code) {
    case 0xC1:  // rigidity
      reply.Put(d.rigidity);
      return reply.Bytes();
    case 0xC3:  // clear fault
      ++d.faults_cleared;
      break;
    case 0xC4:  // protection configuration, in a 32-bit field
      reply.Put32(d.protection_cfg);
      reply.Put(0);
      return reply.Bytes();
    case 0xC5:
      d.protection_cfg = Le16(req, 1);
      break;
    case 0xAE:
      reply.Put32(d.stroke_h);
      return reply.Bytes();
    case 0xB0:
      reply.Put32(d.stroke_l);
      return reply.Bytes();
    case 0xA2:  // PWM motion
      m.pwm = static_cast<std::int16_t>(Le16(req, 1));
      // The stored mode differs from the request code.
      m.mode = 0xA6;
      hand.SetMotor(motor, m);
      reply.Put(kOk);
      return reply.Bytes();
    case 0xA3:  // current-mode motion
      m.current = static_cast<std::int16_t>(Le16(req, 1));
      m.mode = 0xA9;
      hand.SetMotor(motor, m);
      reply.Put(kOk);
      return reply.Bytes();
    case 0xB7:
      d.rs485_mode = Byte1(req);
      break;
    case 0xBA:
      d.stop_mode = Byte1(req);
      break;
    case 0xBB:
      d.force_limit_mode = Byte1(req);
      break;
    case 0xBC:
      d.interpolation_mode = Byte1(req);
      break;
    case 0xBD: {
      d.position_comp = static_cast<std::int16_t>(Le16(req, 1));
      hand.SetDevice(motor, d);
      // The stored offset is echoed in two's complement: -2 is answered as {0xBD, 1, 0xFE, 0xFF}.
      const auto offset = static_cast<std::uint16_t>(d.position_comp);
      reply.Put(kOk);
      reply.Put(static_cast<std::uint8_t>(offset & 0xFF));
      reply.Put(static_cast<std::uint8_t>(offset >> 8));
      return reply.Bytes();
    }
    case 0xBE:
      d.change_mode = Byte1(req);
      break;
    case 0xBF:
      d.last_action = Byte1(req);
      break;
    case 0xC0:
      d.saved_actions.push_back(Byte1(req));
      break;
    case 0xE7:  // firmware version text
      reply.PutText(d.version);
      return reply.Bytes();
    case 0xE6: {  // serial number, six parts of six bytes
      const std::uint8_t part = Byte1(req);
      // Bounds the serial number index: part 5 reads sn[30] to sn[35]. A request without a part
      // byte reads part 0.
      if (part > 5) {
        reply.Put(0xFF);
        return reply.Bytes();
      }
      reply.Put(part);
      for (int i = 0; i < 6; ++i) reply.Put(d.sn[6 * part + i]);
      return reply.Bytes();
    }
    default:
      // Leaves before the shared tail, so an unknown code changes nothing and gets no reply.
      return std::nullopt;
  }
  hand.SetDevice(motor, d);
  reply.Put(kOk);
  return reply.Bytes();
}

}  // namespace jx::sim
