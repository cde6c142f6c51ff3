// Motion commands and their completion waits.
//
// A blocking move is: discard the completions already queued for the arm, send the move,
// read its acceptance, then wait for the end of the motion by reading the arm's
// "current_trajectory_state" messages and querying the current trajectory. Every loop of
// the waits is bounded or ends with the motion, queries are spaced by at least
// kMinQueryIntervalMs, and a lost connection, a deleted arm or a destroyed library end the
// wait with -1 at once.
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exchange.h"
#include "ka_motion.h"
#include "log.h"
#include "motion_wait.h"
#include "util.h"

namespace ka::motion {

namespace {

// Spacing is measured from the start of one query to the start of the next, so a query that itself
// took longer than this is followed at once.
constexpr int kMinQueryIntervalMs = 10;  // between two current-trajectory queries of one wait
// Counts the "none" answers tolerated before the motion has been seen running. With 4, four such
// answers are retried about 100 ms apart and the fifth leads to the final completion read. The
// poll-first wait uses this limit too.
constexpr int kIdleReadsMessageFirst = 4;
// Steps get nine retries, about 900 ms of idle answers, before the final read.
constexpr int kIdleReadsStep = 9;
// The step wait's final read repeats while the arm is idle without a completion; a
// controller that never sends one must not hold the caller for ever.
constexpr int kStepEmptyFinalReads = 3;
constexpr int kSingleModeReadMs = 1000;
constexpr int kPollFirstFinalReadMs = 1000;
constexpr int kStepFinalReadMs = 1000;

const CommandSpec kCurrentTrajectory{"get_arm_current_trajectory", "arm_current_trajectory",
                                     TimeoutClass::Fixed, 1000};

// Spaces the queries of one wait.
class Pacer {
 public:
  // The first call returns at once because last_ is still empty. Later calls sleep only for what
  // is left of the interval. False means the arm died during the sleep, and the caller must end
  // its wait with -1.
  bool wait(ArmRecord& rec) {
    if (last_) {
      const auto next = *last_ + std::chrono::milliseconds(kMinQueryIntervalMs);
      const auto now = Clock::now();
      // The cast to milliseconds truncates, so 1 is added back: with 3.4 ms left it gives 3, and
      // pausing 4 keeps the gap from falling short of the interval.
      if (next > now &&
          !pause(
              rec,
              int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1))
        return false;
    }
    last_ = Clock::now();
    return true;
  }

 private:
  std::optional<Clock::time_point> last_;
};

int query_trajectory(const char* func, ArmRecord& rec, int* type, float* data);

}  // namespace

// Sleeps in slices of at most 10 ms so that a dead arm is noticed quickly: 25 ms becomes slices of
// about 10, 10 and the rest. Returns true once the time is over and false as soon as the arm is
// dead. Death is tested first, so even a pause of 0 ms reports it.
bool pause(ArmRecord& rec, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!rec.dead()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return true;
    sleep_cp(int(left < 10 ? left : 10));
  }
  return false;
}

// The state, device and connect fields mean something only when rc is 0; otherwise no message was
// read and they keep their defaults. The state is the parser's code: 1 for a motion that ended
// well, 0 for one that failed, -3 for a message that could not be read.
Completion read_completion(const char* func, ArmRecord& rec, int timeout_ms) {
  Completion c;
  std::string msg;
  c.rc = await_reply(func, rec, kTrajectoryState, timeout_ms, msg);
  if (c.rc == 0) c.state = parse_ka_move_command(msg.c_str(), &c.device, &c.connect);
  return c;
}

// Must run before the move is sent, with the arm's kTrajectoryState exchange lock held, as
// run_move and run_step do. Run later, it could throw away the completion of the very move being
// waited for. When nothing was queued, the pending discard stays set for the completion still to
// come.
void purge_completions(ArmRecord& rec) {
  if (thread_mode() == KA_SINGLE_THREAD_MODE) {
    // Nothing reads the socket between commands in this mode: what the controller sent
    // meanwhile is still there and must be queued before it can be discarded.
    pump_socket(rec, false);
  }
  // A discarded completion may be the one a non-blocking move was waiting to throw away.
  if (rec.fifo.purge(kTrajectoryState) > 0) rec.fifo.clear_pending_discard();
}

// Each try is one read with a time-out of kSingleModeReadMs, so 30 tries wait about 30 s at most.
// A time-out, a connected trajectory or another device's completion uses up a try. A failed motion
// gives 1, an unreadable message -3, a lost arm -1, and running out of tries -5. Zero tries give
// -5 without reading.
int singlemode_wait(const char* func, ArmRecord& rec, int tries, int device) {
  if (tries == 0) return -5;
  for (int i = 0; i < tries; ++i) {
    const Completion c = read_completion(func, rec, kSingleModeReadMs);
    if (c.rc == -1) return -1;
    if (c.rc != 0) continue;
    if (c.state != 1) return c.state == 0 ? 1 : c.state;
    if (c.connect == 0 && c.device == device) return 0;
  }
  return -5;
}

namespace {

// Shares the parser of the public getter, and so its side effect: a "none" answer passes the array
// length to ka_set_robot_dof for this arm. Transport errors and parse errors both come back
// non-zero, and completion_wait counts either as one failed query.
int query_trajectory(const char* func, ArmRecord& rec, int* type, float* data) {
  (void)func;
  std::string reply;
  const int rc = exchange("ka_get_arm_current_trajectory", rec, kCurrentTrajectory,
                          Request(kCurrentTrajectory.name), reply);
  if (rc != 0) return rc;
  return parse_ka_get_arm_current_trajectory(reinterpret_cast<ka_robot_handle_t*>(&rec.c.id),
                                             reply.c_str(), type, data);
}

// The end of a completion read in the final phase of a wait: 0 done, -4 another device or
// a connection pending, 1 the motion failed; kAgain: a connected trajectory goes on.
constexpr int kAgain = 100;
int final_verdict(const char* func, const Completion& c) {
  if (c.state != 1) return c.state == 0 ? 1 : c.state;
  // Tested before the device, so a connected completion keeps the wait going whichever device it
  // names. Afterwards only device 0 with connect 0 counts as done: state 1, connect 0, device 2
  // gives -4.
  if (c.connect == 1) return kAgain;
  if (c.device != 0 || c.connect != 0) {
    ka_log_error("[%s] current device is: %d \n", func, c.device);
    return -4;
  }
  return 0;
}

// MessageFirst reads a completion in every round and queries the trajectory only when that read
// settles nothing. PollFirst and Step query first and read a completion only once the arm reports
// no trajectory. Step also tolerates more idle answers and repeats an empty final read.
enum class WaitKind { MessageFirst, PollFirst, Step };

// The completion wait of thread modes 1 and 2 (and of the steps in every mode).
int completion_wait(const char* func, ArmRecord& rec, WaitKind kind, int own_type) {
  const bool message_first = kind == WaitKind::MessageFirst;
  const int idle_limit = kind == WaitKind::Step ? kIdleReadsStep : kIdleReadsMessageFirst;
  const int final_ms = kind == WaitKind::MessageFirst ? timeout_default_ms()
                       : kind == WaitKind::PollFirst  ? kPollFirstFinalReadMs
                                                      : kStepFinalReadMs;
  // These counters cover the whole wait. A good query does not reset failures, nor does a foreign
  // trajectory reset idle, so neither can keep the loop alive by alternating with good answers.
  int failures = 0, idle = 0, empty_finals = 0;
  bool running = false;
  Pacer pacer;
  float data[KA_MAX_DOF];
  for (;;) {
    if (rec.dead()) return -1;
    if (message_first) {
      // A time-out here is not an error: any rc other than 0 and -1 falls through to the
      // trajectory query, which finds out whether the arm is still moving. That covers a
      // completion message that never arrives.
      const Completion c = read_completion(func, rec, timeout_default_ms());
      if (c.rc == -1) return -1;
      if (c.rc == 0) {
        if (c.state != 1) return c.state == 0 ? 1 : c.state;
        // A successful completion that belongs to a connected segment or to another device is not
        // the end of this move. The next message is read straight away, without spending a query.
        if (c.connect == 1 || c.device != 0) continue;
        if (c.connect == 0) return 0;
      }
    }
    if (!pacer.wait(rec)) return -1;
    int type = 0;
    const int q = query_trajectory(func, rec, &type, data);
    // A dead arm is reported as -1 rather than as the query's own error. Otherwise up to
    // kMaxQueryFailures failures are forgiven, and the next one ends the wait with its own code.
    if (q != 0) {
      if (rec.dead()) return -1;
      if (++failures > kMaxQueryFailures) return q;
      continue;
    }
    // Seeing the move's own type ends the idle allowance: from now on a "none" answer means the
    // motion is over and goes directly to the final read. Steps skip the 50 ms pause and are
    // slowed by the pacer alone, so that a short motion is less easily missed between two queries.
    if (type == own_type) {
      running = true;
      if (kind != WaitKind::Step && !pause(rec, 50)) return -1;
      continue;
    }
    // Some other trajectory is still being executed. It is waited out without setting running, so
    // the idle allowance remains available for the move that follows it.
    if (type != 0) {
      if (!pause(rec, 100)) return -1;
      continue;
    }
    // "None" before the motion was seen can mean that it has not started yet, or that it was too
    // short to be caught by a query. The retries cover the first case and the final read below
    // settles the second.
    if (!running && ++idle <= idle_limit) {
      if (!pause(rec, 100)) return -1;
      continue;
    }
    // The arm is idle, so the completion should be queued or about to arrive. An empty read gives
    // -6 at once, except for steps, which go round again and give up at the third empty read. By
    // then idle is past its limit or running is set, so a repeated "none" leads straight back
    // here.
    const Completion c = read_completion(func, rec, final_ms);
    if (c.rc == -1) return -1;
    if (c.rc != 0) {
      if (kind != WaitKind::Step) return -6;
      if (++empty_finals >= kStepEmptyFinalReads) return -6;
      if (!pause(rec, 100)) return -1;
      continue;
    }
    // A connected trajectory is the one verdict that does not end the wait; the loop goes back to
    // querying.
    const int v = final_verdict(func, c);
    if (v != kAgain) return v;
  }
}

// ---- request building ----------------------------------------------------------------------

// Joint targets: degrees x 1000 in double precision, truncated toward zero.
std::optional<std::vector<int32_t>> joints_wire(const float* joint, int dof) {
  // The pointer must refer to at least dof values; only null can be detected here. One value that
  // wire_int rejects refuses the whole target, so a partial joint list is never sent. Examples:
  // 12.3456 degrees becomes 12345, and -1.2345 becomes -1234.
  if (!joint) return std::nullopt;
  std::vector<int32_t> out(static_cast<size_t>(dof));
  for (int i = 0; i < dof; ++i) {
    const auto v = wire_int(double(joint[i]) * 1000.0);
    if (!v) return std::nullopt;
    out[size_t(i)] = *v;
  }
  return out;
}

// [x, y, z (um), ex, ey, ez (mrad)], products in single precision.
std::optional<std::array<int32_t, 6>> euler_wire(const pose_t& p) {
  // One bad component refuses the whole pose. A position of 0.25 becomes 250000 and an angle of
  // 1.5 becomes 1500. The quaternion is not looked at.
  std::array<int32_t, 6> out{};
  for (int i = 0; i < 3; ++i) {
    const auto a = wire_int_f(p.position[i], 1000000.0f);
    const auto b = wire_int_f(p.euler[i], 1000.0f);
    if (!a || !b) return std::nullopt;
    out[size_t(i)] = *a;
    out[size_t(3 + i)] = *b;
  }
  return out;
}

// [x, y, z, w, qx, qy, qz], all x 1000000 in single precision.
std::optional<std::array<int32_t, 7>> quat_wire(const pose_t& p) {
  std::array<int32_t, 7> out{};
  // The position comes first and the quaternion follows in its stored order. Unlike in the Euler
  // form, the rotation shares the position's factor: a component of 0.5 becomes 500000.
  const float v[7] = {p.position[0],   p.position[1],   p.position[2],  p.quaternion[0],
                      p.quaternion[1], p.quaternion[2], p.quaternion[3]};
  for (int i = 0; i < 7; ++i) {
    const auto a = wire_int_f(v[i], 1000000.0f);
    if (!a) return std::nullopt;
    out[size_t(i)] = *a;
  }
  return out;
}

// Compares the squared length, so the accepted lengths run from about 0.995 to 1.049. A zeroed
// quaternion gives 0 and a NaN fails both comparisons, so either one makes add_pose_either use the
// Euler angles.
bool unit_quaternion(const pose_t& p) {
  const float n = p.quaternion[0] * p.quaternion[0] + p.quaternion[1] * p.quaternion[1] +
                  p.quaternion[2] * p.quaternion[2] + p.quaternion[3] * p.quaternion[3];
  return n > 0.99f && n < 1.1f;
}

// Adds "pose_quat" or "pose" as the quaternion decides; false for a pose that cannot be sent.
bool add_pose_either(Request& req, const pose_t& p) {
  // Exactly one of the two forms is sent. With a unit quaternion the Euler angles are ignored,
  // even if they disagree with it or are not finite. A refused quaternion pose does not fall back
  // to the Euler form.
  if (unit_quaternion(p)) {
    const auto q = quat_wire(p);
    if (!q) return false;
    req.add_ints("pose_quat", *q);
    return true;
  }
  const auto e = euler_wire(p);
  if (!e) return false;
  req.add_ints("pose", *e);
  return true;
}

// A double holds every int32_t exactly, so no digit is lost on the way through cJSON. The returned
// array has no parent yet: the caller must attach it to a tree or delete it.
cJSON* int_array_node(std::span<const int32_t> v) {
  cJSON* a = cJSON_CreateArray();
  for (int32_t x : v) cJSON_AddItemToArray(a, cJSON_CreateNumber(double(x)));
  return a;
}

}  // namespace

// Returns -1 so that a builder can log and leave in one statement. run_move passes that value on
// before anything has been sent.
int refuse(const char* func, const char* what) {
  ka_log_error("[%s] invalid %s: not finite or out of range\n", func, what);
  return -1;
}

namespace {

// ---- the move family -------------------------------------------------------------------------

enum class Variant { Dispatch, Block, NonBlock };

// Describes what differs between the moves: the names, the order of the wait and the trajectory
// type that proves the move is running. own_type need not match the command's name: movel_offset
// is recognised as MOVEL and movej_p as MOVEJ.
struct MoveSpec {
  const char* func;  // log name
  CommandSpec spec;
  WaitKind wait;
  int own_type;
  bool formatted = false;
};

const MoveSpec kMoveJ{"ka_movej", {"movej", "movej"}, WaitKind::MessageFirst, KA_TRAJECTORY_MOVEJ};
const MoveSpec kMoveL{"ka_movel", {"movel", "movel"}, WaitKind::MessageFirst, KA_TRAJECTORY_MOVEL};
const MoveSpec kMoveLOffset{"ka_movel_offset",
                            {"movel_offset", "movel_offset"},
                            WaitKind::MessageFirst,
                            KA_TRAJECTORY_MOVEL};
const MoveSpec kMoveS{"ka_moves", {"moves", "moves"}, WaitKind::MessageFirst, KA_TRAJECTORY_MOVES};
// movec's request is printed formatted (multi-line), as the controller has always had it.
const MoveSpec kMoveC{
    "ka_movec", {"movec", "movec"}, WaitKind::MessageFirst, KA_TRAJECTORY_MOVEC, true};
const MoveSpec kMoveJP{
    "ka_movej_p", {"movej_p", "movej_p"}, WaitKind::PollFirst, KA_TRAJECTORY_MOVEJ};

// Sends a move built by build(rec, req) (false: refused, -1) and runs the variant's tail.
template <class Build>
int run_move(const MoveSpec& m, ka_robot_handle_t* handle, Variant variant, int trajectory_connect,
             int block, Build&& build) {
  // Only Dispatch lets block decide. Block waits even when block is 0, and NonBlock does not wait
  // even when it is set.
  const bool blocking = variant == Variant::Block || (variant == Variant::Dispatch && block != 0);
  ArmPtr rec = checked_arm(m.func, handle);
  if (!rec) return -1;
  Request req(m.spec.name);
  // Built before the lock is taken and the queue purged, so a refused target leaves the queued
  // completions untouched and does not wait behind another thread's move.
  if (const int b = build(*rec, req); b != 0) return b;
  // Declared outside the if so that the lock lasts from the purge to the end of the wait.
  // Otherwise a second blocking move or step on this arm could purge or consume the completion
  // this one needs. It is declared after rec and therefore released before rec is.
  std::unique_lock<std::mutex> completions;
  if (blocking) {
    completions = std::unique_lock(rec->exchange_lock(kTrajectoryState));
    purge_completions(*rec);
  }
  std::string reply;
  int rc = exchange_framed(m.func, *rec, m.spec, req.frame(m.formatted), reply);
  if (rc != 0) return rc;
  // This is only the controller's acceptance of the move. The end of the motion arrives later as a
  // separate kTrajectoryState message.
  const int e = parse_ka_set_command(m.func, reply.c_str(), "receive_state");
  if (!blocking) {
    // Nobody will wait for this move's completion, so it is marked to be thrown away on arrival;
    // left in the queue, it could pass for the end of a later move. A refused move sets no mark.
    if (e == 0) rec->fifo.set_pending_discard();
    return e;
  }
  // With trajectory_connect 1 even a blocking call returns on acceptance: the segment is to be
  // joined to the next one, and the wait belongs to the move that closes the chain.
  if (e != 0 || trajectory_connect == 1) return e;
  // In this mode block is more than a flag: it is the number of one-second reads allowed. In the
  // other modes its value sets no limit on the wait.
  if (thread_mode() == KA_SINGLE_THREAD_MODE)
    return singlemode_wait("ka_movecmd_singlemode_parse", *rec, block, 0);
  return completion_wait(m.func, *rec, m.wait, m.own_type);
}

int movej(ka_robot_handle_t* h, const float* joint, int v, int r, int tc, int block,
          Variant variant) {
  return run_move(kMoveJ, h, variant, tc, block, [&](ArmRecord& rec, Request& req) {
    // The number of joints comes from the arm's record, not from the caller, and decides how many
    // floats are read from joint.
    int dof = 0;
    if (checked_dof(kMoveJ.func, rec, dof) != 0) return -1;
    const auto j = joints_wire(joint, dof);
    if (!j) return refuse(kMoveJ.func, "joint target");
    req.add_int("v", v).add_ints("joint", *j).add_int("trajectory_connect", tc).add_int("r", r);
    return 0;
  });
}

// movel, moves, movej_p: "v", "pose" (Euler form), "trajectory_connect", "r"; movel_offset
// names the pose "offset" and appends "frame_type".
int pose_move(const MoveSpec& m, const char* pose_key, ka_robot_handle_t* h, const pose_t& pose,
              int v, int r, int tc, const int* frame_type, int block, Variant variant) {
  // Only the Euler form is sent, even when the pose holds a valid quaternion. A null frame_type
  // leaves that member out of the request altogether.
  return run_move(m, h, variant, tc, block, [&](ArmRecord&, Request& req) {
    const auto p = euler_wire(pose);
    if (!p) return refuse(m.func, "pose");
    req.add_int("v", v).add_ints(pose_key, *p).add_int("trajectory_connect", tc).add_int("r", r);
    if (frame_type) req.add_int("frame_type", *frame_type);
    return 0;
  });
}

int movec(ka_robot_handle_t* h, const pose_t& via, const pose_t& to, int v, int r, int loop, int tc,
          int block, Variant variant) {
  // Checked before the handle is looked up, so a bad value gives -6 even with an invalid handle.
  // The other moves pass the value on unchecked.
  if (tc != 0 && tc != 1) {
    ka_log_error("[%s] trajectory_connect check err! \n", kMoveC.func);
    return -6;
  }
  return run_move(kMoveC, h, variant, tc, block, [&](ArmRecord&, Request& req) {
    // Here r is sent in thousandths, unlike in the other moves: 50 becomes 50000, and values above
    // 2147483 no longer fit and are refused. All conversions are checked before the first cJSON
    // node is created, so a refusal leaves nothing to free.
    const auto a = euler_wire(via);
    const auto b = euler_wire(to);
    const auto rr = wire_int(double(r) * 1000.0);
    if (!a || !b || !rr) return refuse(kMoveC.func, "circle");
    cJSON* pose = cJSON_CreateObject();
    cJSON_AddItemToObject(pose, "pose_via", int_array_node(*a));
    cJSON_AddItemToObject(pose, "pose_to", int_array_node(*b));
    req.add_node("pose", pose)
        .add_int("v", v)
        .add_int("r", *rr)
        .add_int("loop", loop)
        .add_int("trajectory_connect", tc);
    return 0;
  });
}

// ---- streaming -------------------------------------------------------------------------------

// Sends without awaiting anything; allowed from the library's callbacks, since no reply has
// to come back through their thread.
int stream(const char* func, ka_robot_handle_t* h, Request& req, ArmRecord& rec) {
  (void)h;
  return send_stream(func, rec, req);
}

// Only warns: the request is still sent with the radio as given.
void warn_radio(const char* func, const char* record, int mode, int radio) {
  if (radio_exceeds(mode, radio))
    ka_log_warn("[%s] %s config warn, invaild radio: %d!\n", func, record, radio);
}

// ---- steps -----------------------------------------------------------------------------------

struct StepSpec {
  // Both log names are kept because the variant is settled at run time: the dispatching entry
  // point logs under the name of the variant it turns into.
  const char* block_func;
  const char* nblock_func;
  const char* command;
  int own_type;
};

const StepSpec kJointStep{"ka_set_joint_step_block", "ka_set_joint_step_nblock", "set_joint_step",
                          KA_TRAJECTORY_MOVEJ};
const StepSpec kPosStep{"ka_set_pos_step_block", "ka_set_pos_step_nblock", "set_pos_step",
                        KA_TRAJECTORY_MOVEL};
const StepSpec kOrtStep{"ka_set_ort_step_block", "ka_set_ort_step_nblock", "set_ort_step",
                        KA_TRAJECTORY_MOVEL};

template <class Build>
int run_step(const StepSpec& s, ka_robot_handle_t* h, Variant variant, int block, Build&& build) {
  const bool blocking = variant == Variant::Block || (variant == Variant::Dispatch && block != 0);
  const char* func = blocking ? s.block_func : s.nblock_func;
  ArmPtr rec = checked_arm(func, h);
  if (!rec) return -1;
  Request req(s.command);
  // As in run_move, the value is checked before the lock and the purge, so a refused step disturbs
  // no queued completion.
  if (!build(req)) return refuse(func, "step");
  // Without waiting, the request is sent and the default time-out slept, as the controller
  // expects the next step no sooner.
  const CommandSpec spec{s.command, blocking ? s.command : nullptr};
  std::unique_lock<std::mutex> completions;
  if (blocking) {
    completions = std::unique_lock(rec->exchange_lock(kTrajectoryState));
    purge_completions(*rec);
  }
  std::string reply;
  const int rc = exchange(func, *rec, spec, req, reply);
  // Without blocking no reply is awaited, so 0 means that the step was sent, not that the
  // controller accepted it.
  if (rc != 0 || !blocking) return rc;
  const int e = parse_ka_set_command(func, reply.c_str(), "receive_state");
  if (e != 0) return e;
  return completion_wait(func, *rec, WaitKind::Step, s.own_type);
}

// A type outside 0 to 2 yields null instead of reading past the table. The reference parameter
// makes the compiler insist on exactly three names.
const char* axis_name(int type, const char* const (&names)[3]) {
  return type >= 0 && type <= 2 ? names[type] : nullptr;
}

int pos_step(const StepSpec& s, const char* const (&names)[3], float factor, ka_robot_handle_t* h,
             int type, int v, int block, float step, Variant variant) {
  return run_step(s, h, variant, block, [&](Request& req) {
    // The factor carries the unit: a position step of 0.25 with 1000000 becomes 250000, a rotation
    // step of 0.5 with 1000 becomes 500.
    const auto w = wire_int_f(step, factor);
    if (!w) return false;
    req.add_int("v", v).add_int("step", *w).add_string("step_type", axis_name(type, names));
    return true;
  });
}

constexpr const char* kPosStepNames[3] = {"x_step", "y_step", "z_step"};
constexpr const char* kOrtStepNames[3] = {"rx_step", "ry_step", "rz_step"};

int joint_step(ka_robot_handle_t* h, int joint, int v, int block, float step, Variant variant) {
  return run_step(kJointStep, h, variant, block, [&](Request& req) {
    const auto w = wire_int_f(step, 1000.0f);
    if (!w) return false;
    // The joint number goes out unscaled next to the scaled step: joint 2 by 5.5 degrees is [2,
    // 5500].
    const int32_t js[2] = {joint, *w};
    req.add_ints("joint_step", js).add_int("v", v);
    return true;
  });
}

// ---- set commands ------------------------------------------------------------------------------

// One request, one reply named like the command, one boolean result member.
int set_command(const char* func, ka_robot_handle_t* h, const char* command, const char* result,
                Request&& req) {
  // The command's name doubles as the name of the awaited reply. Transport errors are returned
  // before the reply is parsed, so the result member is looked at only in a reply that arrived.
  const CommandSpec spec{command, command};
  std::string reply;
  const int rc = exchange(func, h, spec, req, reply);
  if (rc != 0) return rc;
  return parse_ka_set_command(func, reply.c_str(), result);
}

int bare_set(const char* func, ka_robot_handle_t* h, const char* command, const char* result) {
  return set_command(func, h, command, result, Request(command));
}

// Teach commands whose every transport failure reads as -1.
int flatten_transport(int rc) {
  // Keeps -3 and everything from 0 upwards, and folds the other negative codes: -2 becomes -1,
  // while -3 and 1 stay as they are.
  return rc < 0 && rc != -3 ? -1 : rc;
}

}  // namespace

// Takes no lock and purges nothing. A caller must do both before sending its command, as run_step
// does, or the wait may end on an older completion.
int step_wait(const char* func, ArmRecord& rec, int own_type) {
  return completion_wait(func, rec, WaitKind::Step, own_type);
}

bool add_target_pose(Request& req, const pose_t& p) {
  return add_pose_either(req, p);
}

// The limits are 0, 100 and 1000 for modes 0, 1 and 2, and each limit itself is still allowed:
// mode 1 accepts 100 and flags 101. Other modes and negative radios are not flagged.
bool radio_exceeds(int trajectory_mode, int radio) {
  return (trajectory_mode == 0 && radio > 0) || (trajectory_mode == 1 && radio > 100) ||
         (trajectory_mode == 2 && radio > 1000);
}

}  // namespace ka::motion

using ka::motion::Variant;

extern "C" {

// ---- moves -------------------------------------------------------------------------------------

KA_API int ka_movej(ka_robot_handle_t* h, const float* joint, int v, int r, int tc, int block) {
  return ka::motion::movej(h, joint, v, r, tc, block, Variant::Dispatch);
}
// Here block does not decide whether to wait, but it is still passed on because single-thread mode
// uses it as the number of completion reads.
KA_API int ka_movej_block(ka_robot_handle_t* h, const float* joint, int v, int r, int tc,
                          int block) {
  return ka::motion::movej(h, joint, v, r, tc, block, Variant::Block);
}
// Returns after the controller's acceptance; block has no effect in this variant.
KA_API int ka_movej_nblock(ka_robot_handle_t* h, const float* joint, int v, int r, int tc,
                           int block) {
  return ka::motion::movej(h, joint, v, r, tc, block, Variant::NonBlock);
}

// Generates the dispatching, _block and _nblock entry points of one pose move, which differ only
// in the Variant. The null argument is the frame type, which these commands do not send.
#define KA_POSE_MOVE(name, spec, key)                                                              \
  KA_API int name(ka_robot_handle_t* h, pose_t pose, int v, int r, int tc, int block) {            \
    return ka::motion::pose_move(spec, key, h, pose, v, r, tc, nullptr, block, Variant::Dispatch); \
  }                                                                                                \
  KA_API int name##_block(ka_robot_handle_t* h, pose_t pose, int v, int r, int tc, int block) {    \
    return ka::motion::pose_move(spec, key, h, pose, v, r, tc, nullptr, block, Variant::Block);    \
  }                                                                                                \
  KA_API int name##_nblock(ka_robot_handle_t* h, pose_t pose, int v, int r, int tc, int block) {   \
    return ka::motion::pose_move(spec, key, h, pose, v, r, tc, nullptr, block, Variant::NonBlock); \
  }
KA_POSE_MOVE(ka_movel, ka::motion::kMoveL, "pose")
KA_POSE_MOVE(ka_moves, ka::motion::kMoveS, "pose")
KA_POSE_MOVE(ka_movej_p, ka::motion::kMoveJP, "pose")
#undef KA_POSE_MOVE

KA_API int ka_movel_offset(ka_robot_handle_t* h, pose_t offset, int v, int r, int tc,
                           int frame_type, int block) {
  // The address of the parameter is enough, since the request is built and sent before this call
  // returns.
  return ka::motion::pose_move(ka::motion::kMoveLOffset, "offset", h, offset, v, r, tc, &frame_type,
                               block, Variant::Dispatch);
}
KA_API int ka_movel_offset_block(ka_robot_handle_t* h, pose_t offset, int v, int r, int tc,
                                 int frame_type, int block) {
  return ka::motion::pose_move(ka::motion::kMoveLOffset, "offset", h, offset, v, r, tc, &frame_type,
                               block, Variant::Block);
}
KA_API int ka_movel_offset_nblock(ka_robot_handle_t* h, pose_t offset, int v, int r, int tc,
                                  int frame_type, int block) {
  return ka::motion::pose_move(ka::motion::kMoveLOffset, "offset", h, offset, v, r, tc, &frame_type,
                               block, Variant::NonBlock);
}

KA_API int ka_movec(ka_robot_handle_t* h, pose_t via, pose_t to, int v, int r, int loop, int tc,
                    int block) {
  return ka::motion::movec(h, via, to, v, r, loop, tc, block, Variant::Dispatch);
}
KA_API int ka_movec_block(ka_robot_handle_t* h, pose_t via, pose_t to, int v, int r, int loop,
                          int tc, int block) {
  return ka::motion::movec(h, via, to, v, r, loop, tc, block, Variant::Block);
}
KA_API int ka_movec_nblock(ka_robot_handle_t* h, pose_t via, pose_t to, int v, int r, int loop,
                           int tc, int block) {
  return ka::motion::movec(h, via, to, v, r, loop, tc, block, Variant::NonBlock);
}

// ---- streaming ---------------------------------------------------------------------------------

KA_API int ka_movej_canfd(ka_robot_handle_t* h, ka_movej_canfd_mode_t mode) {
  static const char* const func = "ka_movej_canfd";
  // The streaming commands look the arm up with find_arm, while the commands that await a reply go
  // through checked_arm. Keep this difference: these are the calls that callbacks may make.
  ka::ArmPtr rec = ka::find_arm(h);
  if (!rec) return -1;
  int dof = 0;
  if (ka::checked_dof(func, *rec, dof) != 0) return -1;
  // The expansion value is scaled like a joint, so 2 becomes 2000. Both conversions must succeed
  // before anything is sent.
  const auto j = ka::motion::joints_wire(mode.joint, dof);
  const auto x = ka::wire_int(double(mode.expand) * 1000.0);
  if (!j || !x) return ka::motion::refuse(func, "joint target");
  ka::motion::warn_radio(func, "ka_movej_canfd_mode_t", mode.trajectory_mode, mode.radio);
  ka::Request req("movej_canfd");
  req.add_ints("joint", *j)
      .add_bool("follow", mode.follow)
      .add_int("expand", *x)
      .add_int("trajectory_mode", mode.trajectory_mode)
      .add_int("radio", mode.radio);
  return ka::motion::stream(func, h, req, *rec);
}

KA_API int ka_movep_canfd(ka_robot_handle_t* h, ka_movep_canfd_mode_t mode) {
  static const char* const func = "ka_movep_canfd";
  ka::ArmPtr rec = ka::find_arm(h);
  if (!rec) return -1;
  ka::motion::warn_radio(func, "ka_movep_canfd_mode_t", mode.trajectory_mode, mode.radio);
  ka::Request req("movep_canfd");
  req.add_bool("follow", mode.follow);
  // The member is "pose_quat" or "pose", depending on whether the quaternion has about unit
  // length, so a caller who wants the Euler angles used must leave the quaternion zeroed.
  if (!ka::motion::add_pose_either(req, mode.pose)) return ka::motion::refuse(func, "pose");
  req.add_int("trajectory_mode", mode.trajectory_mode).add_int("radio", mode.radio);
  return ka::motion::stream(func, h, req, *rec);
}

KA_API int ka_movej_follow(ka_robot_handle_t* h, const float* joint) {
  static const char* const func = "ka_movej_follow";
  ka::ArmPtr rec = ka::find_arm(h);
  if (!rec) return -1;
  int dof = 0;
  if (ka::checked_dof(func, *rec, dof) != 0) return -1;
  const auto j = ka::motion::joints_wire(joint, dof);
  if (!j) return ka::motion::refuse(func, "joint target");
  ka::Request req("movej_follow");
  req.add_ints("joint", *j);
  return ka::motion::stream(func, h, req, *rec);
}

KA_API int ka_movep_follow(ka_robot_handle_t* h, pose_t pose) {
  static const char* const func = "ka_movep_follow";
  ka::ArmPtr rec = ka::find_arm(h);
  if (!rec) return -1;
  ka::Request req("movep_follow");
  if (!ka::motion::add_pose_either(req, pose)) return ka::motion::refuse(func, "pose");
  return ka::motion::stream(func, h, req, *rec);
}

// ---- steps -------------------------------------------------------------------------------------

KA_API int ka_set_joint_step(ka_robot_handle_t* h, int joint, int v, int block, float step) {
  return ka::motion::joint_step(h, joint, v, block, step, Variant::Dispatch);
}
KA_API int ka_set_joint_step_block(ka_robot_handle_t* h, int joint, int v, int block, float step) {
  return ka::motion::joint_step(h, joint, v, block, step, Variant::Block);
}
KA_API int ka_set_joint_step_nblock(ka_robot_handle_t* h, int joint, int v, int block, float step) {
  return ka::motion::joint_step(h, joint, v, block, step, Variant::NonBlock);
}

// Generates the three entry points of one axis step. The factor is part of the command: positions
// go out in millionths and rotations in thousandths.
#define KA_AXIS_STEP(name, spec, names, factor)                                                   \
  KA_API int name(ka_robot_handle_t* h, int type, int v, int block, float step) {                 \
    return ka::motion::pos_step(spec, names, factor, h, type, v, block, step, Variant::Dispatch); \
  }                                                                                               \
  KA_API int name##_block(ka_robot_handle_t* h, int type, int v, int block, float step) {         \
    return ka::motion::pos_step(spec, names, factor, h, type, v, block, step, Variant::Block);    \
  }                                                                                               \
  KA_API int name##_nblock(ka_robot_handle_t* h, int type, int v, int block, float step) {        \
    return ka::motion::pos_step(spec, names, factor, h, type, v, block, step, Variant::NonBlock); \
  }
KA_AXIS_STEP(ka_set_pos_step, ka::motion::kPosStep, ka::motion::kPosStepNames, 1000000.0f)
KA_AXIS_STEP(ka_set_ort_step, ka::motion::kOrtStep, ka::motion::kOrtStepNames, 1000.0f)
#undef KA_AXIS_STEP

// ---- stop, teach and frame
// ------------------------------------------------------------------------

KA_API int ka_set_arm_slow_stop(ka_robot_handle_t* h) {
  // The commands without arguments differ only in their names: the request and its result member.
  // They do not take the kTrajectoryState lock here, so a blocking move that holds it in another
  // thread does not keep a stop waiting on that lock.
  return ka::motion::bare_set("ka_set_arm_slow_stop", h, "set_arm_slow_stop", "arm_slow_stop");
}
KA_API int ka_set_arm_stop(ka_robot_handle_t* h) {
  return ka::motion::bare_set("ka_set_arm_stop", h, "set_arm_stop", "arm_stop");
}
KA_API int ka_set_arm_pause(ka_robot_handle_t* h) {
  return ka::motion::bare_set("ka_set_arm_pause", h, "set_arm_pause", "arm_pause");
}
KA_API int ka_set_arm_continue(ka_robot_handle_t* h) {
  return ka::motion::bare_set("ka_set_arm_continue", h, "set_arm_continue", "arm_continue");
}
KA_API int ka_set_delete_current_trajectory(ka_robot_handle_t* h) {
  return ka::motion::bare_set("ka_set_delete_current_trajectory", h,
                              "set_delete_current_trajectory", "delete_current_trajectory");
}
KA_API int ka_set_arm_delete_trajectory(ka_robot_handle_t* h) {
  return ka::motion::bare_set("ka_set_arm_delete_trajectory", h, "set_arm_delete_trajectory",
                              "arm_delete_trajectory");
}
KA_API int ka_set_stop_teach(ka_robot_handle_t* h) {
  return ka::motion::bare_set("ka_set_stop_teach", h, "set_stop_teach", "stop_teach");
}

KA_API int ka_set_joint_teach(ka_robot_handle_t* h, int joint, int direction, int v) {
  ka::Request req("set_joint_teach");
  // Any non-zero direction means "pos". This command sends the direction as a word, whereas the
  // position and rotation teach commands send the integer itself.
  req.add_int("teach_joint", joint)
      .add_int("v", v)
      .add_string("direction", direction ? "pos" : "neg");
  return ka::motion::flatten_transport(ka::motion::set_command(
      "ka_set_joint_teach", h, "set_joint_teach", "joint_teach", std::move(req)));
}

KA_API int ka_set_pos_teach(ka_robot_handle_t* h, int type, int direction, int v) {
  static const char* const kNames[3] = {"x", "y", "z"};
  ka::Request req("set_pos_teach");
  req.add_int("v", v)
      .add_int("direction", direction)
      .add_string("teach_type", ka::motion::axis_name(type, kNames));
  return ka::motion::flatten_transport(
      ka::motion::set_command("ka_set_pos_teach", h, "set_pos_teach", "pos_teach", std::move(req)));
}

KA_API int ka_set_ort_teach(ka_robot_handle_t* h, int type, int direction, int v) {
  static const char* const kNames[3] = {"rx", "ry", "rz"};
  ka::Request req("set_ort_teach");
  req.add_int("v", v)
      .add_int("direction", direction)
      .add_string("teach_type", ka::motion::axis_name(type, kNames));
  return ka::motion::set_command("ka_set_ort_teach", h, "set_ort_teach", "ort_teach",
                                 std::move(req));
}

KA_API int ka_set_teach_frame(ka_robot_handle_t* h, int frame_type) {
  ka::Request req("set_teach_frame");
  // The result member is "set_state", which does not follow from the command's name as it does for
  // the other set commands.
  req.add_int("frame_type", frame_type);
  return ka::motion::set_command("ka_set_teach_frame", h, "set_teach_frame", "set_state",
                                 std::move(req));
}

KA_API int ka_get_teach_frame(ka_robot_handle_t* h, int* frame_type) {
  static const char* const func = "ka_get_teach_frame";
  static const ka::CommandSpec spec{"get_teach_frame", "get_teach_frame"};
  std::string reply;
  const int rc = ka::exchange(func, h, spec, ka::Request(spec.name), reply);
  if (rc != 0) return rc;
  ka_parse_item_t item{};
  item.type = 1;
  item.key = "frame_type";
  // A reply that cannot be parsed gives -3 and leaves *frame_type unchanged. A null frame_type is
  // accepted and simply receives nothing.
  if (common_json_parse(func, reply.c_str(), &item, 1) != 0) return -3;
  if (frame_type) *frame_type = item.value.integer;
  return 0;
}

// ---- current trajectory and completion messages -------------------------------------------------

KA_API int ka_get_arm_current_trajectory(ka_robot_handle_t* h, int* type, float* data) {
  std::string reply;
  const int rc = ka::exchange("ka_get_arm_current_trajectory", h, ka::motion::kCurrentTrajectory,
                              ka::Request(ka::motion::kCurrentTrajectory.name), reply);
  if (rc != 0) return rc;
  return parse_ka_get_arm_current_trajectory(h, reply.c_str(), type, data);
}

// Writes type and data only when it returns 0, and either may be null. A missing or non-array
// "data", a missing "type" and an unknown trajectory name give -1; a bad array element or too
// short a pose gives -3. A null reply counts as missing data.
KA_API int parse_ka_get_arm_current_trajectory(ka_robot_handle_t* h, const char* reply, int* type,
                                               float* data) {
  static const char* const tag = "[ka_get_arm_current_trajectory]";
  ka::JsonPtr root = reply ? ka::parse_json(reply) : nullptr;
  const cJSON* arr = root ? cJSON_GetObjectItem(root.get(), "data") : nullptr;
  if (!arr) {
    ka_log_error("%s Get arm current trajectory parse err\n", tag);
    return -1;
  }
  if (!cJSON_IsArray(arr)) {
    ka_log_error("%s Data type parse err\n", tag);
    return -1;
  }
  const int size = cJSON_GetArraySize(arr);
  // Zeroed because the log line below prints seven values even when the arm sends six. Elements
  // beyond KA_MAX_DOF are ignored.
  int32_t v[KA_MAX_DOF] = {};
  const int n = size < KA_MAX_DOF ? size : KA_MAX_DOF;
  for (int i = 0; i < n; ++i)
    if (!ka::array_int(arr, i, v[i])) {
      ka_log_error("%s Data type parse err\n", tag);
      return -3;
    }
  ka_log_debug("%s Current trajectory data size: %d, data : (%d, %d, %d, %d, %d, %d, %d)\n", tag,
               size, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  const char* t = QIL_JSON_GetObjectItemStr(root.get(), "type");
  if (!t) {
    ka_log_error("%s Get arm current trajectory parse err\n", tag);
    return -1;
  }
  // The joints flag chooses the scaling: joint angles are thousandths of a degree, poses mix
  // millionths and thousandths. "none" counts as joints because an idle arm reports its joint
  // angles.
  struct Kind {
    const char* name;
    int type;
    bool joints;
    const char* line;
  };
  static const Kind kKinds[] = {
      {"none", KA_TRAJECTORY_NONE, true, "Current trajectory is None!"},
      {"movej", KA_TRAJECTORY_MOVEJ, true, "Current trajectory is MoveJ!"},
      {"re_trajectory", KA_TRAJECTORY_RE_TRAJECTORY, true, "Current trajectory is Re-Trajectory!"},
      {"movel", KA_TRAJECTORY_MOVEL, false, "Current trajectory is MoveL!"},
      {"moves", KA_TRAJECTORY_MOVES, false, "Current trajectory is MoveS!"},
      {"movec", KA_TRAJECTORY_MOVEC, false, "Current trajectory is MoveC!"},
  };
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (std::strcmp(t, k.name) == 0) kind = &k;
  if (!kind) return -1;
  float out[KA_MAX_DOF] = {};
  int count = n;
  if (kind->joints) {
    for (int i = 0; i < n; ++i) out[i] = float(v[i]) / 1000.0f;
  } else {
    // A pose needs all six values: a short array must not become made-up coordinates.
    if (n < 6) {
      ka_log_error("%s Data type parse err\n", tag);
      return -3;
    }
    // Reverses euler_wire: 250000 becomes 0.25 and 1500 becomes 1.5. The count of 6 keeps a
    // seventh element out of the caller's buffer.
    for (int i = 0; i < 3; ++i) out[i] = float(v[i]) / 1000000.0f;
    for (int i = 3; i < 6; ++i) out[i] = float(v[i]) / 1000.0f;
    count = 6;
  }
  ka_log_debug("%s %s\n", tag, kind->line);
  // An idle answer lists one value per joint, so its length tells the number of joints. Answers
  // for running trajectories leave the stored number alone, as a pose has six values whatever the
  // arm.
  if (kind->type == KA_TRAJECTORY_NONE && h) ka_set_robot_dof(h, size);
  if (kind->joints && (n == 6 || n == 7)) {
    if (n == 6)
      ka_log_debug("%s Joint Angles: %.3f, %.3f, %.3f, %.3f, %.3f, %.3f\n", tag, double(out[0]),
                   double(out[1]), double(out[2]), double(out[3]), double(out[4]), double(out[5]));
    else
      ka_log_debug("%s Joint Angles: %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f\n", tag,
                   double(out[0]), double(out[1]), double(out[2]), double(out[3]), double(out[4]),
                   double(out[5]), double(out[6]));
  } else if (!kind->joints) {
    ka_log_debug("%s End effector pose:  %.3f, %.3f, %.3f, %.3f, %.3f, %.3f\n", tag, double(out[0]),
                 double(out[1]), double(out[2]), double(out[3]), double(out[4]), double(out[5]));
  }
  if (type) *type = kind->type;
  // Copies as many floats as arrived, up to KA_MAX_DOF for joints, so the caller's buffer should
  // have that size, as in completion_wait. Elements past count are left as they were.
  if (data) std::memcpy(data, out, sizeof(float) * size_t(count));
  return 0;
}

// Returns 1 for a motion that ended well, 0 for one that failed and -3 for an unusable message.
// The waits turn this round for their callers: 1 becomes 0 and 0 becomes 1.
KA_API int parse_ka_move_command(const char* message, int* device, int* trajectory_connect) {
  ka::JsonPtr root = message ? ka::parse_json(message) : nullptr;
  if (!root) {
    ka_log_error("Set command parse err\n");
    return -3;
  }
  const int s = QIL_JSON_GetObjectItemBool(root.get(), "trajectory_state");
  int32_t d = 0, c = 0;
  // Both numbers are required and must not be negative. A message without them gives -3 before
  // either output is written, so the waits never judge a completion whose device is unknown.
  if (ka::read_int(root.get(), "device", d) != 0 || d < 0 ||
      ka::read_int(root.get(), "trajectory_connect", c) != 0 || c < 0) {
    ka_log_error("Move command parse err\n");
    return -3;
  }
  // Written before the result is judged, so the caller also learns the device and the connect flag
  // of a motion that failed.
  if (device) *device = d;
  if (trajectory_connect) *trajectory_connect = c;
  if (s == 0) {
    ka_log_error("Move command result is: false, current Device: %d, trajectory_connect: %d\n", d,
                 c);
    return 0;
  }
  // A message without its result member cannot end a move as a success.
  if (s != 1) {
    ka_log_error("Move command parse err\n");
    return -3;
  }
  ka_log_debug("Move command result is: true, current Device: %d, trajectory_connect: %d\n", d, c);
  return 1;
}

KA_API int ka_movecmd_singlemode_parse(ka_robot_handle_t* h, int tries, int device) {
  // Lets a caller in single-thread mode wait for a move it sent without blocking. Nothing is
  // purged first, so a completion already queued can satisfy the wait if it names the given device
  // and is not connected.
  ka::ArmPtr rec = ka::checked_arm("ka_movecmd_singlemode_parse", h);
  if (!rec) return -1;
  return ka::motion::singlemode_wait("ka_movecmd_singlemode_parse", *rec, tries, device);
}

}  // extern "C"
