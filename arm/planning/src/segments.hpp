// What the per-cycle planner and pre-planning share about segments: the small pose helpers
// and the one table of segment runners, one row per segment kind the planner can run.
#pragma once

#include <cmath>
#include <cstdint>

#include "ka_model.hpp"
#include "ka_plan.h"
#include "ka_pose_ops.h"

namespace ka::plan {

constexpr float kTiny = 1e-5f;  // m, rad: a segment shorter than this has no length

inline void normalise(float q[4]) {
  const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n > 0.0f)
    for (int i = 0; i < 4; ++i) q[i] /= n;
}

// Euler angles of a pose from its quaternion.
void set_euler(pose_t& pose);

// One period of segment s (0-based; it runs from end_point[s] to end_point[s + 1]) into cmd;
// true in the period the segment ends. joints: the host's joint angles, may be null.
using SegmentRun = bool (*)(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
                            trajectory_plan_cmd_t& cmd);

struct SegmentRunner {
  int32_t kind;      // segment kind code of the plan record
  SegmentRun run;    // one period of it
  bool joint_space;  // a joint segment: its pose set-point is its end pose once it ends
};

// The runner of a kind, or null for a kind the planner does not run.
const SegmentRunner* find_runner(int32_t kind);

// The runners, each in its own file.
bool run_line(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
              trajectory_plan_cmd_t& cmd);
bool run_joint(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
               trajectory_plan_cmd_t& cmd);

}  // namespace ka::plan
