// Counts of the searches of the seven-joint solvers, kept per thread for the tests that
// prove every search is bounded. Internal to the library.
#pragma once

namespace ka::ik {

// What one solve did.
struct SearchCounts {
  int samples = 0;     // joint-7 samples (Hollo) or arm angles (Velto) evaluated
  int candidates = 0;  // joint vectors formed from them
  int checked = 0;     // candidates whose pose was checked against the target
  int polish_steps = 0;
};

// The counts of the calling thread's last seven-joint solve.
SearchCounts& seven_joint_counts();

}  // namespace ka::ik
