// The table of segment kinds (segment_kinds.hpp): one row per kind code.
#include "segment_kinds.hpp"

#include <array>
#include <iterator>

#include "segments.hpp"

namespace ka::plan {
namespace {

using P = SegmentPath;
using B = BlendSide;

constexpr SegmentKind kNone{};

// A transition between the sides `from` and `to`: a Bezier curve, run as kind 18 once
// pre-planning has measured it with its corner.
constexpr SegmentKind transition(int32_t code, const char* name, B from, B to) {
  return SegmentKind{.code = code,
                     .name = name,
                     .runs_as = KA_SEGMENT_BEZIER,
                     .path = P::curve,
                     .from = from,
                     .to = to,
                     .inserted = true,
                     .transition = true,
                     .bridge = true};
}

constexpr SegmentKind kKinds[] = {
    {.code = KA_SEGMENT_JOINT,
     .name = "joint move",
     .run = run_joint,
     .runs_as = KA_SEGMENT_JOINT,
     .path = P::joint,
     .side = B::joint},
    {.code = KA_SEGMENT_CIRCLE,
     .name = "circle",
     .run = run_circle,
     .runs_as = KA_SEGMENT_CIRCLE,
     .path = P::arc,
     .cut = CutRule::arc,
     .side = B::circle,
     .circle_target = true},
    {.code = KA_SEGMENT_LINE,
     .name = "line",
     .run = run_line,
     .runs_as = KA_SEGMENT_LINE,
     .path = P::line,
     .side = B::line,
     .cut_alone = true,
     .takes_start_speed = true},
    {.code = KA_SEGMENT_SPLINE,
     .name = "spline point",
     .run = run_spline,
     .runs_as = KA_SEGMENT_SPLINE,
     .path = P::spline,
     .cut = CutRule::spline},
    // Marks the joint move into a joint-joint corner; the following move overlaps its end.
    {.code = KA_SEGMENT_JOINT_BLEND,
     .name = "joint blend",
     .run = run_joint_blend,
     .runs_as = KA_SEGMENT_JOINT_BLEND,
     .path = P::joint,
     .from = B::joint,
     .to = B::joint,
     .bridge = true,
     .overlaps_next = true},
    transition(10, "joint-line transition", B::joint, B::line),
    transition(11, "circle-joint transition", B::circle, B::joint),
    transition(12, "line-joint transition", B::line, B::joint),
    transition(13, "joint-circle transition", B::joint, B::circle),
    transition(14, "line-circle transition", B::line, B::circle),
    transition(15, "circle-circle transition", B::circle, B::circle),
    // A line-line corner's arc: a circle of its own between the two lines.
    {.code = KA_SEGMENT_ARC_BLEND,
     .name = "arc blend",
     .run = run_circle,
     .runs_as = KA_SEGMENT_ARC_BLEND,
     .path = P::arc,
     .cut = CutRule::arc,
     .from = B::line,
     .to = B::line,
     .inserted = true},
    transition(17, "circle-line transition", B::circle, B::line),
    {.code = KA_SEGMENT_BEZIER,
     .name = "Bezier transition",
     .run = run_bezier,
     .runs_as = KA_SEGMENT_BEZIER,
     .path = P::curve,
     .cut = CutRule::curve},
};

constexpr int32_t kLastCode = KA_SEGMENT_BEZIER;

// Row number by code (-1: no row), built from the table so that the two cannot disagree.
constexpr std::array<int8_t, kLastCode + 1> kIndex = [] {
  std::array<int8_t, kLastCode + 1> index{};
  index.fill(-1);
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i)
    index[static_cast<size_t>(kKinds[i].code)] = static_cast<int8_t>(i);
  return index;
}();

}  // namespace

const SegmentKind& kind_of(int32_t code) {
  if (code < 0 || code > kLastCode) return kNone;
  const int8_t i = kIndex[static_cast<size_t>(code)];
  return i < 0 ? kNone : kKinds[i];
}

const SegmentKind& blend_for(BlendSide from, BlendSide to) {
  for (const SegmentKind& k : kKinds)
    if (k.inserted && k.from == from && k.to == to) return k;
  return kNone;
}

}  // namespace ka::plan
