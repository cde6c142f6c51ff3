// Grippers, the dexterous hand, the lift and the expand axis.
//
// The single-exchange commands are rows. The moves are one flow over a small move row (its
// acceptance row, the device its completion names, how it waits): discard the completions
// already received, run the acceptance row, then wait for the completion message. Gripper
// and hand moves read one message within the caller's time-out; lift and expand moves watch
// the axis state beside the messages, within an overall bound.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>

#include "family_names.h"
#include "ka_peripherals.h"
#include "log.h"
#include "motion_wait.h"
#include "util.h"

namespace {

using ka::ArmRecord;
using ka::cmd::Args;
using ka::cmd::Field;
using ka::motion::Completion;

constexpr TimeoutClass kT = TimeoutClass::Default;
constexpr TimeoutClass kTmax = TimeoutClass::Long;

// A reader of count integer members into a record of int32 fields (see run_into).
constexpr Row get_fields(const char* func, const char* name, const char* reply, const Field* fields,
                         int count) {
  Row r{func, {name, reply}, Ask::None, nullptr, Give::Members};
  r.members = fields;
  r.member_count = count;
  return r;
}
// An array of the hand's joints; flag_key, when given, goes as the Args::flag after it.
constexpr Row hand_array(const char* func, CommandSpec spec, const char* key, Give give,
                         const char* flag_key = nullptr) {
  Row r{func, spec, Ask::Ints, key, give, "set_state"};
  r.count = KA_HAND_JOINTS;
  r.flag_key = flag_key;
  return r;
}
// The acceptance of a move: one or two integer members, then "block".
constexpr Row move_row(const char* func, const char* name, const char* reply, const char* key,
                       const char* key2, const char* result, TimeoutClass t) {
  Row r = Row::with_two(func, name, key, key2, result, t);
  r.spec.reply = reply;
  r.flag_key = "block";
  return r;
}

constexpr Field kGripperFields[] = {{"enable"},        {"status"},      {"error"}, {"mode"},
                                    {"current_force"}, {"temperature"}, {"actpos"}};
constexpr Field kLiftFields[] = {{"height"}, {"current"}, {"err_flag"}, {"mode"}};
constexpr Field kExpandFields[] = {{"pos"}, {"current"}, {"err_flag"}, {"mode"}};

const Row kGripperRoute =
    Row::with_two("ka_set_gripper_route", "set_gripper_route", "min", "max", "state", kTmax);
const Row kGripperState =
    get_fields("ka_get_gripper_state", "get_gripper_state", "get_gripper_state", kGripperFields, 7);
const Row kHandAngle = hand_array("ka_set_hand_angle", {"set_hand_angle", "set_hand_angle", kTmax},
                                  "hand_angle", Give::Result, "block");
// Without block the follow commands stream: sent, nothing awaited, nothing waited.
const Row kFollowAngle =
    hand_array("ka_set_hand_follow_angle", {"hand_follow_angle", nullptr, TimeoutClass::Fixed, 0},
               "hand_angle", Give::Nothing);
const Row kFollowAngleBlock = hand_array(
    "ka_set_hand_follow_angle", {"hand_follow_angle", "hand_follow_angle", TimeoutClass::Fixed, 20},
    "hand_angle", Give::Result);
const Row kFollowPos =
    hand_array("ka_set_hand_follow_pos", {"hand_follow_pos", nullptr, TimeoutClass::Fixed, 0},
               "hand_pos", Give::Nothing);
const Row kFollowPosBlock = hand_array(
    "ka_set_hand_follow_pos", {"hand_follow_pos", "hand_follow_pos", TimeoutClass::Fixed, 20},
    "hand_pos", Give::Result);
const Row kHandSpeed =
    Row::with_int("ka_set_hand_speed", "set_hand_speed", "hand_speed", "set_state", kTmax);
const Row kHandForce =
    Row::with_int("ka_set_hand_force", "set_hand_force", "hand_force", "set_state", kTmax);
const Row kLiftSpeed =
    Row::with_int("ka_set_lift_speed", "set_lift_speed", "speed", "set_state", kT);
const Row kLiftState =
    get_fields("ka_get_lift_state", "get_lift_state", "lift_state", kLiftFields, 4);
const Row kExpandSpeed =
    Row::with_int("ka_set_expand_speed", "expand_set_speed", "speed", "set_speed_state", kT);
const Row kExpandState =
    get_fields("ka_get_expand_state", "expand_get_state", "expand_state", kExpandFields, 4);

// ---- moves ---------------------------------------------------------------------------------

enum class Wait {
  Gripper,  // one completion read within the caller's time-out; no reply at all for a
            // move that neither blocks nor has a time-out
  Hand,     // as the gripper, but the acceptance is always awaited
  Axis,     // the axis state watched beside the completion messages
};

struct Move {
  Row accept;
  int device;  // named by the completion message
  Wait wait;
  const Row* state = nullptr;  // Axis: the state reader
  bool logs_timeout = false;   // "timeout error" when no completion came
  // A blocking move waits for its completion even when the controller answers the request
  // false (the device may still run it and report its end); only the expand axis takes the
  // refusal as final.
  bool refusal_ends = false;
};

const Move kRelease{move_row("ka_set_gripper_release", "set_gripper_release", "set_gripper",
                             "speed", nullptr, "state", kTmax),
                    1, Wait::Gripper};
const Move kPick{move_row("ka_set_gripper_pick", "set_gripper_pick", "set_gripper", "speed",
                          "force", "state", kTmax),
                 1, Wait::Gripper};
const Move kPickOn{move_row("ka_set_gripper_pick_on", "set_gripper_pick_on", "set_gripper", "speed",
                            "force", "state", kTmax),
                   1, Wait::Gripper};
const Move kPosition{move_row("ka_set_gripper_position", "set_gripper_position", "set_gripper",
                              "position", nullptr, "state", kTmax),
                     1, Wait::Gripper, nullptr, true};
const Move kPosture{move_row("ka_set_hand_posture", "set_hand_posture", "set_hand_posture",
                             "posture_num", nullptr, "set_state", kTmax),
                    2, Wait::Hand};
const Move kSeq{move_row("ka_set_hand_seq", "set_hand_seq", "set_hand_seq", "seq_num", nullptr,
                         "set_state", kTmax),
                2, Wait::Hand};
const Move kLiftHeight{move_row("ka_set_lift_height", "set_lift_height", "set_lift_height", "speed",
                                "height", "set_state", kT),
                       3, Wait::Axis, &kLiftState};
const Move kExpandPos{move_row("ka_set_expand_pos", "expand_set_pos", "expand_set_pos", "speed",
                               "pos", "set_pos_state", kT),
                      4,
                      Wait::Axis,
                      &kExpandState,
                      false,
                      true};

constexpr int kMaxStateFailures = 5;  // more failed state reads end an axis wait
constexpr int kIdleReadsBeforeMove = 9;

// A completion message that decides the move, or kAgain when the wait goes on.
constexpr int kAgain = 100;
int verdict(const char* func, const Completion& c, int device) {
  if (c.state != 1) return c.state == 0 ? code(Outcome::False) : c.state;
  if (c.connect == 1) return kAgain;
  if (c.connect == 0 && c.device == device) return 0;
  ka_log_error("[%s] current device is: %d \n", func, c.device);
  return -4;
}

// Gripper and hand: the first completion message within timeout_s seconds decides.
int timed_wait(const Move& m, ArmRecord& rec, int timeout_s) {
  const int64_t ms = std::clamp<int64_t>(int64_t(timeout_s) * 1000, 0, INT_MAX);
  const Completion c = ka::motion::read_completion(m.accept.func, rec, int(ms));
  if (c.rc == -1) return -1;
  if (c.rc != 0) {
    if (m.logs_timeout) ka_log_error("[%s] timeout error\n", m.accept.func);
    return -5;
  }
  if (c.state != 1) return c.state == 0 ? code(Outcome::False) : c.state;
  if (c.device == m.device) return 0;
  ka_log_error("[%s] current device is: %d \n", m.accept.func, c.device);
  return -4;
}

int axis_bound_ms() {
  const int64_t rounds = int64_t(ka::timeout_default_ms()) * KA_AXIS_WAIT_ROUNDS;
  return int(std::min<int64_t>(rounds, KA_AXIS_WAIT_MAX_MS));
}

// Lift and expand in thread modes 1 and 2: completion messages first; between them the axis
// state tells whether the axis has moved and come to rest, after which one more message is
// awaited. The overall bound ends a wait whose completion never comes.
int axis_wait(const Move& m, ArmRecord& rec) {
  const char* func = m.accept.func;
  const int bound = axis_bound_ms();
  const auto deadline = ka::Clock::now() + std::chrono::milliseconds(bound);
  const auto read = [&]() {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ka::Clock::now());
    return ka::motion::read_completion(
        func, rec, int(std::clamp<int64_t>(left.count(), 0, ka::timeout_default_ms())));
  };
  int failures = 0, idle = 0;
  bool moved = false;
  while (ka::Clock::now() < deadline) {
    Completion c = read();
    if (c.rc == -1) return -1;
    if (c.rc == 0) {
      if (c.state == 1 && c.connect == 1) continue;
      if (c.state == 1 && c.device != m.device) continue;
      return verdict(func, c, m.device);
    }
    ka_axis_state_t axis{};
    const int rc = ka::cmd::run_into(*m.state, rec, &axis);
    if (rc != 0) {
      if (rec.dead()) return -1;
      if (++failures > kMaxStateFailures) return rc;
      continue;
    }
    if (axis.mode != 0) {
      moved = true;
      if (!ka::motion::pause(rec, 100)) return -1;
      continue;
    }
    if (!moved && ++idle <= kIdleReadsBeforeMove) {
      if (!ka::motion::pause(rec, 50)) return -1;
      continue;
    }
    c = read();
    if (c.rc == -1) return -1;
    if (c.rc != 0) {
      if (!ka::motion::pause(rec, 100)) return -1;
      continue;
    }
    if (const int v = verdict(func, c, m.device); v != kAgain) return v;
  }
  ka_log_error("[%s] no completion of device %d within %d ms\n", func, m.device, bound);
  return code(Outcome::NoReply);
}

// Thread mode 0: one-second completion reads, block of them, cut to the overall bound.
int axis_wait_mode0(const Move& m, ArmRecord& rec, int block) {
  const int cap = std::max(1, axis_bound_ms() / 1000);
  const int rc = ka::motion::singlemode_wait("ka_movecmd_singlemode_parse", rec,
                                             std::min(block, cap), m.device);
  return rc == -5 && block > cap ? code(Outcome::NoReply) : rc;
}

int run_move(const Move& m, ka_robot_handle_t* handle, int block, Args args, int timeout_s = 0) {
  const ka::ArmPtr rec = ka::checked_arm(m.accept.func, handle);
  if (!rec) return code(Outcome::NotFound);
  args.flag = block != 0;
  if (m.wait == Wait::Gripper && block == 0 && timeout_s == 0) {
    Row quiet = m.accept;
    quiet.spec.reply = nullptr;
    quiet.give = Give::Nothing;
    return ka::cmd::run_on(quiet, *rec, args);
  }
  // Only completions of the move about to start may end its wait.
  std::unique_lock<std::mutex> completions;
  if (block != 0) {
    completions = std::unique_lock(rec->exchange_lock(ka::motion::kTrajectoryState));
    ka::motion::purge_completions(*rec);
  }
  const int rc = ka::cmd::run_on(m.accept, *rec, args);
  if (block == 0) return rc;
  if (rc != 0 && (rc != code(Outcome::False) || m.refusal_ends)) return rc;
  if (m.wait != Wait::Axis) return timed_wait(m, *rec, timeout_s);
  switch (ka::thread_mode()) {
    case KA_SINGLE_THREAD_MODE:
      return axis_wait_mode0(m, *rec, block);
    case KA_DUAL_THREAD_MODE:
    case KA_TRIPLE_THREAD_MODE:
      return axis_wait(m, *rec);
    default:
      return m.device == 3 ? code(Outcome::BadReply) : 0;
  }
}

}  // namespace

extern "C" {

KA_API int ka_set_gripper_route(ka_robot_handle_t* h, int min, int max) {
  return ka::cmd::run(kGripperRoute, h, {.value = min, .value2 = max});
}
KA_API int ka_get_gripper_state(ka_robot_handle_t* h, ka_gripper_state_t* state) {
  return ka::cmd::run_into(kGripperState, h, state);
}
KA_API int ka_set_gripper_release(ka_robot_handle_t* h, int speed, bool block, int timeout) {
  return run_move(kRelease, h, block, {.value = speed}, timeout);
}
KA_API int ka_set_gripper_pick(ka_robot_handle_t* h, int speed, int force, bool block,
                               int timeout) {
  return run_move(kPick, h, block, {.value = speed, .value2 = force}, timeout);
}
KA_API int ka_set_gripper_pick_on(ka_robot_handle_t* h, int speed, int force, bool block,
                                  int timeout) {
  return run_move(kPickOn, h, block, {.value = speed, .value2 = force}, timeout);
}
KA_API int ka_set_gripper_position(ka_robot_handle_t* h, int position, bool block, int timeout) {
  return run_move(kPosition, h, block, {.value = position}, timeout);
}
KA_API int ka_set_hand_posture(ka_robot_handle_t* h, int posture_num, bool block, int timeout) {
  return run_move(kPosture, h, block, {.value = posture_num}, timeout);
}
KA_API int ka_set_hand_seq(ka_robot_handle_t* h, int seq_num, bool block, int timeout) {
  return run_move(kSeq, h, block, {.value = seq_num}, timeout);
}
KA_API int ka_set_hand_angle(ka_robot_handle_t* h, const int* angle) {
  return ka::cmd::run(kHandAngle, h, {.ints = angle, .flag = true});
}
KA_API int ka_set_hand_follow_angle(ka_robot_handle_t* h, const int* angle, bool block) {
  return ka::cmd::run(block ? kFollowAngleBlock : kFollowAngle, h, {.ints = angle});
}
KA_API int ka_set_hand_follow_pos(ka_robot_handle_t* h, const int* pos, bool block) {
  if (block) ka_log_debug("[%s] block is %d\n", kFollowPosBlock.func, 1);
  return ka::cmd::run(block ? kFollowPosBlock : kFollowPos, h, {.ints = pos});
}
KA_API int ka_set_hand_speed(ka_robot_handle_t* h, int speed) {
  return ka::cmd::run(kHandSpeed, h, {.value = speed});
}
KA_API int ka_set_hand_force(ka_robot_handle_t* h, int force) {
  return ka::cmd::run(kHandForce, h, {.value = force});
}
KA_API int ka_set_lift_speed(ka_robot_handle_t* h, int speed) {
  return ka::cmd::run(kLiftSpeed, h, {.value = speed});
}
KA_API int ka_set_lift_height(ka_robot_handle_t* h, int speed, int height, int block) {
  return run_move(kLiftHeight, h, block, {.value = speed, .value2 = height});
}
KA_API int ka_get_lift_state(ka_robot_handle_t* h, ka_axis_state_t* state) {
  return ka::cmd::run_into(kLiftState, h, state);
}
KA_API int ka_set_expand_speed(ka_robot_handle_t* h, int speed) {
  return ka::cmd::run(kExpandSpeed, h, {.value = speed});
}
KA_API int ka_set_expand_pos(ka_robot_handle_t* h, int speed, int pos, int block) {
  return run_move(kExpandPos, h, block, {.value = speed, .value2 = pos});
}
KA_API int ka_get_expand_state(ka_robot_handle_t* h, ka_axis_state_t* state) {
  return ka::cmd::run_into(kExpandState, h, state);
}

}  // extern "C"
