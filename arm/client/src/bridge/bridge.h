// The algorithm library holds one robot model per process. Every ka_algo_ wrapper that
// reads or writes it holds this one lock for its whole work, a handle-based one for its load
// and its computation together, so two arms' wrappers cannot interleave their load and their
// computation. The lock is recursive: wrappers call one another.
#pragma once

#include <mutex>

#include "armclient.h"

namespace ka {

std::recursive_mutex& algo_mutex();

namespace bridge {

using AlgoLock = std::lock_guard<std::recursive_mutex>;

// Outcome of loading one arm's model; the caller holds the algo lock.
enum class Load {
  Loaded,    // the arm's model is in the library
  NoHandle,  // null handle: nothing loaded, the library's current model stays
  Unknown,   // not a tabled arm: nothing loaded (warning logged)
  Refused    // the library refused the arm's model or sensor code: the library is reset
};
Load load_arm(const ka_robot_handle_t* handle);
// Whether a wrapper may compute after that load: the arm's model, or the current one for a
// null handle.
inline bool usable(Load l) {
  return l == Load::Loaded || l == Load::NoHandle;
}

// The library's joint count, bounded to a joint array's 8 entries.
int dof();
// Degrees to radians and back for joint positions (double, rounded to float).
float deg_to_rad(float deg);
float rad_to_deg(float rad);
// A library joint array from client degrees: dof converted entries, zero beyond (and all
// zero for a null input).
void joints_to_rad(const float* deg, float (&rad)[8]);
// n entries of rad to degrees into deg.
void joints_to_deg(const float* rad, float* deg, int n);

}  // namespace bridge
}  // namespace ka
