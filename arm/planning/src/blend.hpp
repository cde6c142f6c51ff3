// Corner blends on a given model (twins of the exports of ka_blend.h) and the blend steps of
// pre-planning.
#pragma once

#include "ka_blend.h"
#include "ka_model.hpp"
#include "ka_plan.h"

namespace ka::plan {

blend_limit_t blend_limit(const kin::Model& m, int n, trajectory_plan_t& p,
                          const queue_point_t& target, float offset, point3_t prev_start,
                          point3_t corner);
float tcp_gap(const kin::Model& m, const float* qa, const float* qb, float s, float d);
void joint_blend_point(const kin::Model& m, const float* qa, const float* qb, float* out, float d);

// Pre-planning steps.
enum class BlendResult { refused, none, blended };
// The corner at end point n - 1 once the target has been stored as segment n (index n - 1,
// end point n, end_point_count n + 1; k its queue number): blended by the kinds of the two
// segments, a transition inserted where the table asks for one (end_point_count n + 2).
// refused: a blend ratio outside [0, 1], or a transition the plan has no room for.
BlendResult blend_corner(const kin::Model& m, trajectory_plan_t& p, int k, const queue_point_t& q);
// After the junction speeds: joint velocities where a joint move meets a transition, the
// blended joint corners at rest in their own profiles, transitions made Bezier segments.
void finish_blends(const kin::Model& m, trajectory_plan_t& p);

}  // namespace ka::plan
