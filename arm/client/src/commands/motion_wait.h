// Completion waits of blocking moves, shared with the peripheral and drag-teach moves that
// end with the same "current_trajectory_state" message.
#pragma once

#include "json.h"
#include "record.h"

namespace ka::motion {

inline constexpr const char* kTrajectoryState = "current_trajectory_state";
// More failed current-trajectory queries than this end a wait with the query's result.
inline constexpr int kMaxQueryFailures = 5;

// One completion message read from the arm's queue.
struct Completion {
  int rc = -2;    // 0 read; -2 none within the time-out; -1 connection lost or arm deleted
  int state = 0;  // parse_ka_move_command: 1 succeeded, 0 failed, -3 unparsable
  int device = -1;
  int connect = -1;
};

// Waits up to timeout_ms for the next completion message of rec and parses it.
Completion read_completion(const char* func, ArmRecord& rec, int timeout_ms);

// Discards the completions already received for rec (in thread mode 0, after reading what
// the socket holds), so that only completions of the motion about to start are read. The
// caller holds rec.exchange_lock(kTrajectoryState) from here to the end of its wait.
void purge_completions(ArmRecord& rec);

// Thread mode 0 wait: tries one-second reads for a completion of device.
int singlemode_wait(const char* func, ArmRecord& rec, int tries, int device);

// Sleeps ms in short slices; false as soon as the connection is lost or the arm deleted.
bool pause(ArmRecord& rec, int ms);

// The wait of the steps, shared with the drag trajectory's return to its start: queries
// the current trajectory (own_type: moving), at most nine idle queries 100 ms apart before
// the completion read, at most three empty final reads of 1 s, then -6; a connected
// completion reads on, another device's gives -4; -1 when the arm goes away.
int step_wait(const char* func, ArmRecord& rec, int own_type);

// The refusal of a target value that cannot be sent, logged for func: -1.
int refuse(const char* func, const char* what);

// Adds a streamed pose target as "pose_quat" (a unit quaternion: squared norm strictly
// between 0.99 and 1.1) or else as "pose" (Euler angles); false when it cannot be sent.
bool add_target_pose(Request& req, const pose_t& p);

// Whether a streamed target's smoothing radio exceeds the bound of its trajectory mode
// (0: above 0, 1: above 100, 2: above 1000).
bool radio_exceeds(int trajectory_mode, int radio);

}  // namespace ka::motion
