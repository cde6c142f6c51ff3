// Seam to the UDP real-time push of thread mode 2. The push layer owns the port pool and
// its thread; the rest of the client only calls these hooks.
#pragma once

#include <chrono>

#include "record.h"

namespace ka::udp {

// Called by ka_init in mode 2 before the library counts as running: create the port pool
// and start the UDP thread. 0, or -1 (ka_init then stops what it started and fails).
int start();
// Called by ka_destory after the receive thread ended: stop the thread, close the pool.
void stop();
// The exit hook's stop: as stop, but a thread that has not ended within limit is left
// running with its sockets.
void stop_within(std::chrono::milliseconds limit);
// A push configuration was read for rec (ka_get_realtime_push): in mode 2 with enable
// set, register port for this arm (each arm holds at most one registration). Returns the
// pool's result (0 new, 1 shared, -1 bind failed, -2 pool full), or 0 when nothing was done.
int on_push_config(ArmRecord& rec, int port, bool enable);
// rec leaves the table: drop its registration.
void on_arm_removed(ArmRecord& rec);
// Whether rec holds a registration on port (its push can be received).
bool registered(const ArmRecord& rec, int port);

}  // namespace ka::udp
