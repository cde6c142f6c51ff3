/*
 * Builds simulated arm-state pushes as JSON text, along with variants that are cut short, padded
 * or not JSON. One shared block of joint, waypoint and err members underlies the minimal and the
 * full push, and the truncated and oversize pushes are made from the full one. Apart from the
 * sequence number the values are fixed, and push_of maps a kind to its builder.
 */
#include "push_templates.h"

#include <string>

namespace jx::sim {

namespace {

// n integers starting at base, step apart: "[base,base+step,...]".
std::string ints(int n, long base, long step) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += std::to_string(base + step * i);
  }
  return s + "]";
}

// Returns bare members without the outer braces, so a caller can append more before closing the
// object. The sequence number is the single element of err.
std::string required(uint32_t seq, bool speed) {
  std::string js =
      R"("joint_status":{"joint_current":)" + ints(7, 1200, 35) +
      R"(,"joint_en_flag":[1,1,1,1,1,1,1],"joint_err_code":[0,0,0,0,0,0,0],"joint_position":)" +
      ints(7, -90000, 30001) + R"(,"joint_temperature":)" + ints(7, 36000, 150) +
      R"(,"joint_voltage":)" + ints(7, 48000, 10);
  // Must be added before the brace that closes joint_status, hence the flag; the seven values run
  // from 100 down to -50.
  if (speed) js += R"(,"joint_speed":)" + ints(7, 100, -25);
  js += "}";
  return js +
         R"(,"waypoint":{"position":[-353000,125000,512000],"quat":[1000000,0,0,0],"euler":[3141,0,-1570]})" +
         R"(,"err":[)" + std::to_string(seq) + "]";
}

}  // namespace

std::string push_minimal(uint32_t seq) {
  return "{" + required(seq, false) + "}";
}

std::string push_full(uint32_t seq) {
  std::string s = "{" + required(seq, true);
  s += R"(,"six_force_sensor":{"force":)" + ints(6, -3000, 1100) + R"(,"zero_force":)" +
       ints(6, 10, 5) + R"(,"coordinate":0})";
  s += R"(,"lift_state":{"pos":250000,"height":250,"current":1200,"err_flag":0,"en_flag":1})";
  s +=
      R"(,"expand_state":{"joint_id":1,"mode":0,"pos":-12000,"current":300,"err_flag":0,"en_flag":1})";
  s += R"(,"hand":{"hand_pos":)" + ints(6, 1000, 1000) + R"(,"hand_angle":)" + ints(6, 500, 250) +
       R"(,"hand_force":)" + ints(6, 0, 12) + R"(,"hand_state":[0,0,0,0,0,0],"hand_err":0})";
  s += R"(,"arm_current_status":"move_J","aloha_state":{"io1_state":0,"io2_state":1})";
  s +=
      R"(,"ka_plus_base":{"manu":"JxHand","type":2,"hv":"1.2","sv":"3.4.5","bv":"0.9","id":1,"dof":6,)"
      R"("check":0,"bee":1,"force":1,"touch":1,"touch_num":18,"touch_sw":1,"hand":1)";
  for (const char* k : {"pos_up", "pos_low", "angle_up", "angle_low", "speed_up", "speed_low",
                        "force_up", "force_low"})
    s += std::string(",\"") + k + "\":" + ints(12, 1000, 375);
  s += "}";
  s += R"(,"ka_plus_state":{"sys_state":1)";
  for (const char* k : {"dof_state", "dof_err", "pos", "speed", "angle", "current", "force"})
    s += std::string(",\"") + k + "\":" + ints(12, 4000, -333);
  for (const char* k : {"normal_force", "tangential_force", "tangential_force_dir", "touch_data"})
    s += std::string(",\"") + k + "\":" + ints(18, 120, 7);
  // tsa starts above the signed 32-bit maximum of 2147483647 and ends at 4000011000, still within
  // unsigned 32 bits.
  s += R"(,"tsa":)" + ints(12, 4000000000L, 1000) + R"(,"tma":)" + ints(12, 7, 3) + "}";
  return s + "}";
}

std::string push_truncated(uint32_t seq) {
  const std::string full = push_full(seq);
  // The first half lacks the outer closing brace, so it cannot parse as a complete JSON object.
  return full.substr(0, full.size() / 2);
}

std::string push_garbage(uint32_t seq) {
  return "\x01\x02not json " + std::to_string(seq) + " {[\"\xff";
}

std::string push_oversize(uint32_t seq, size_t bytes) {
  std::string s = push_full(seq);
  s.pop_back();
  s += R"(,"padding":")";
  // Two bytes are kept for the closing quote and brace: with 3000 bytes so far and 5000 wanted,
  // 1998 are added. Comparing first keeps the unsigned subtraction from wrapping; a smaller target
  // yields a push longer than asked.
  if (bytes > s.size() + 2) s.append(bytes - s.size() - 2, 'x');
  return s + "\"}";
}

std::string push_of(PushKind kind, uint32_t seq, size_t oversize_bytes) {
  switch (kind) {
    case PushKind::Minimal:
      return push_minimal(seq);
    case PushKind::Full:
      return push_full(seq);
    case PushKind::Truncated:
      return push_truncated(seq);
    case PushKind::Garbage:
      return push_garbage(seq);
    case PushKind::Oversize:
      return push_oversize(seq, oversize_bytes);
  }
  return push_minimal(seq);
}

}  // namespace jx::sim
