// The segment kinds of the plan record: one row per kind code with the traits pre-planning,
// the look-ahead, the blends, the geometry, the regulation and the per-cycle planner branch on,
// so that none of them tests kind codes of its own. A code no row has (out of range, or a gap
// of the code list) gives the row "none": no runner, no path, no blend, which every consumer
// treats as a kind it does not plan or run.
#pragma once

#include <cstdint>

#include "ka_model.hpp"
#include "ka_plan.h"

namespace ka::plan {

// One period of segment s (0-based; it runs from end_point[s] to end_point[s + 1]) into cmd;
// true in the period the segment ends. joints: the host's joint angles, may be null.
using SegmentRun = bool (*)(const kin::Model& m, trajectory_plan_t& p, int s, const float* joints,
                            trajectory_plan_cmd_t& cmd);

// What a segment walks, which is what its length means and how the look-ahead measures it and
// its plain junctions.
enum class SegmentPath : uint8_t {
  none,    // nothing the look-ahead measures (and no common tangent with a neighbour)
  line,    // a straight line; length in metres, corners by the two directions
  arc,     // a circle record; length the swept angle, linear limits over the radius
  spline,  // a point of a spline run; length in the run's parameter, smooth with its neighbours
  curve,   // a Bezier transition curve; length its arc length, measured with its corner
  joint,   // joint space; length a Cartesian estimate, every junction a stop
};

// How a regulation cuts a Cartesian segment's path while it runs.
enum class CutRule : uint8_t {
  restart,  // its remainder starts at the cut set-point (a line, and any kind without geometry)
  arc,      // keeps its circle record and runs on from the arc angle reached
  curve,    // keeps its control points and runs on from the path length reached
  spline,   // starts at the cut position and runs on from the run's parameter reached
};

// The shape a segment offers a blended corner at its ends: what the blend points are found on,
// and which transition joins two of them.
enum class BlendSide : uint8_t { none, line, circle, joint };

struct SegmentKind {
  int32_t code = 0;           // segment kind code of the plan record (0 for the row of no kind)
  const char* name = "none";  // for people reading plans and test failures
  SegmentRun run = nullptr;  // one period of it; null for a kind the per-cycle planner does not run
  int32_t runs_as = 0;       // the code it runs under once pre-planning ends
  SegmentPath path = SegmentPath::none;
  CutRule cut = CutRule::restart;
  BlendSide side = BlendSide::none;  // its shape at a blended corner (none: never blended)
  BlendSide from = BlendSide::none;  // a blend: the sides of the corner it is made for
  BlendSide to = BlendSide::none;
  bool inserted = false;       // a blend inserted as a segment of its own at its corner
  bool transition = false;     // a transition curve, under its corner's code until planning ends
  bool bridge = false;         // joins the segments before and after it at one blended corner:
                               // the look-ahead measures the three together, and the
                               // orientation junction of the corner is theirs (transitions and
                               // joint blends)
  bool overlaps_next = false;  // a joint blend: the following move starts during its last part
  bool circle_target = false;  // a queued circle: its record's origin is the via, it may loop
  bool cut_alone = false;      // a regulation may cut one of its two profiles alone
  bool takes_start_speed = false;  // as the first segment it may start at the queue's start speed

  bool joint() const { return path == SegmentPath::joint; }
  bool arc() const { return path == SegmentPath::arc; }
};

// The row of a kind code: every code has one (the row "none" for a code without a kind).
const SegmentKind& kind_of(int32_t code);

// The inserted blend for a corner between the two sides, or the row "none".
const SegmentKind& blend_for(BlendSide from, BlendSide to);

// A joint move or a joint-joint blend: planned in joint space.
inline bool joint_kind(int32_t code) {
  return kind_of(code).joint();
}
// A circle or an arc blend: its length is a swept angle.
inline bool arc_kind(int32_t code) {
  return kind_of(code).arc();
}

// Segment s is a circle target that turns full loops, so that it ends where it starts.
inline bool closed_circle(const trajectory_plan_t& p, int s) {
  return s >= 0 && s < KA_PLAN_SEGMENTS && kind_of(p.segment_type[s]).circle_target &&
         p.loop[s] >= 1;
}

}  // namespace ka::plan
