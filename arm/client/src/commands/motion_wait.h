// Completion waits of blocking moves, shared with the peripheral and drag-teach moves that
// end with the same "current_trajectory_state" message.
#pragma once

#include "record.h"

namespace ka::motion {

inline constexpr const char* kTrajectoryState = "current_trajectory_state";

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

}  // namespace ka::motion
