// One planner period per control period, for plans of each segment kind: p50 / p99.9 / max of
// single periods over whole trajectories run again and again, and the same of the first
// periods of segments alone (where a segment plans its profiles). One row per scenario, and
// rows under storms: the ratio in force changed every 5 periods (each change cuts and rescales
// the plan), or a stop with a resume every 50 periods.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "bench_model.hpp"
#include "period_stats.hpp"
#include "plan.hpp"
#include "queue.hpp"
#include "segments.hpp"

namespace ka::plan {
namespace {

queue_point_t line_to(float x, float y, float z) {
  queue_point_t q{};
  q.move_type = KA_MOVE_LINE;
  q.pose.position[0] = x, q.pose.position[1] = y, q.pose.position[2] = z;
  q.pose.quaternion[0] = 1.0f;
  q.speed_ratio = q.acc_ratio = 1.0f;
  return q;
}
queue_point_t circle_to(float vx, float vy, float ex, float ey, int loop) {
  queue_point_t q = line_to(vx, vy, 0.3f);
  q.move_type = KA_MOVE_CIRCLE;
  q.loop = loop;
  q.pose_end = line_to(ex, ey, 0.3f).pose;
  q.pose_end.quaternion[0] = 0.98f;  // turning the tool on the way: both profiles run
  q.pose_end.quaternion[3] = 0.199f;
  return q;
}

// The start point first, then the targets.
using Targets = std::vector<queue_point_t>;
Targets lines() {
  return {line_to(0.4f, 0.0f, 0.3f), line_to(0.45f, 0.0f, 0.3f), line_to(0.45f, 0.05f, 0.3f),
          line_to(0.4f, 0.05f, 0.32f)};
}
Targets circles() {
  return {line_to(0.4f, 0.0f, 0.3f), circle_to(0.45f, 0.05f, 0.5f, 0.0f, 0),
          circle_to(0.45f, -0.03f, 0.42f, -0.02f, 1)};
}

// Two spline runs, of 5 and 12 points, with a line between them.
Targets splines() {
  Targets t{line_to(0.4f, 0.0f, 0.3f)};
  for (int k = 1; k <= 16; ++k) {
    queue_point_t q = line_to(0.4f + 0.02f * k, 0.02f * std::sin(0.9f * k), 0.3f);
    q.move_type = k == 5 ? KA_MOVE_LINE : KA_MOVE_SPLINE;
    t.push_back(q);
  }
  return t;
}

queue_point_t joint_to(std::array<float, 6> q, float blend) {
  queue_point_t t = line_to(0, 0, 0);
  t.move_type = KA_MOVE_JOINT;
  std::copy(q.begin(), q.end(), t.joint);
  t.pose = kin::forward_kinematics(bench::tarsa_model(), t.joint);
  t.blend_ratio = blend;
  return t;
}
// Corners blended from a line into a joint move and from the joint move into a line: Bezier
// transitions (a corner's joints put the tool on it).
Targets transitions() {
  queue_point_t corner = joint_to({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}, 0.6f);
  corner.move_type = KA_MOVE_LINE;
  queue_point_t side = corner;
  side.blend_ratio = 0.0f;
  side.pose.position[0] -= 0.06f, side.pose.position[2] += 0.06f;
  const queue_point_t j = joint_to({0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f}, 0.5f);
  queue_point_t up = line_to(j.pose.position[0], j.pose.position[1], j.pose.position[2] + 0.15f);
  return {joint_to({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f}, 0.0f), side, corner, j, up};
}

// Joint moves, a joint-joint blend among them.
Targets joints() {
  return {joint_to({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f}, 0.0f),
          joint_to({0.4f, -0.1f, 0.6f, 0.0f, 0.8f, 0.2f}, 0.0f),
          joint_to({0.6f, 0.1f, 0.5f, -0.2f, 0.6f, 0.3f}, 0.6f),
          joint_to({0.3f, 0.0f, 0.3f, 0.1f, 0.4f, 0.0f}, 0.0f)};
}

enum class Storm { none, ratio, resume };

// focus: a segment kind whose periods are also reported on their own (0: none).
void BM_Period(benchmark::State& state, Targets (*targets)(), int32_t focus = 0,
               Storm storm = Storm::none) {
  const kin::Model& m = bench::tarsa_model();
  PointQueue queue;
  queue.create(KA_QUEUE_SLOTS);
  auto p = std::make_unique<trajectory_plan_t>();
  const Targets t = targets();
  auto replan = [&] {
    queue.clear();
    for (const queue_point_t& q : t) queue.enqueue(&q);
    pre_plan(m, queue, *p);
  };
  trajectory_speed().set_user(0.8f);
  replan();
  std::vector<double> all, first, kind;
  all.reserve(1 << 20);
  first.reserve(1 << 16);
  kind.reserve(focus != 0 ? 1 << 20 : 0);
  long n = 0;
  trajectory_plan_cmd_t c{};
  for (auto _ : state) {
    ++n;
    if (storm == Storm::ratio && n % 5 == 0)
      trajectory_speed().set_safety((n / 5) % 2 ? 0.3f : 0.8f);
    if (storm == Storm::resume && n % 50 == 0) resume(*p, c);
    const bool starts = p->line_cycle == 0 && p->angle_cycle == 0 && p->segment_started == 0;
    const auto t0 = std::chrono::steady_clock::now();
    c = plan_period(m, *p, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c);
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    if (all.size() < all.capacity()) all.push_back(ns);
    if (starts && first.size() < first.capacity()) first.push_back(ns);
    if (focus != 0 && c.segment_type == focus && kind.size() < kind.capacity()) kind.push_back(ns);
    if (c.status == 2) {
      state.PauseTiming();
      replan();
      state.ResumeTiming();
    }
  }
  bench::report_percentiles(state, all);
  if (!first.empty()) {
    std::sort(first.begin(), first.end());
    state.counters["first_p50_us"] = first[first.size() / 2] / 1e3;
    state.counters["first_max_us"] = first.back() / 1e3;
  }
  if (!kind.empty()) {
    std::sort(kind.begin(), kind.end());
    state.counters["kind_p50_us"] = kind[kind.size() / 2] / 1e3;
    state.counters["kind_p99.9_us"] =
        kind[std::min(kind.size() - 1, kind.size() * 999 / 1000)] / 1e3;
    state.counters["kind_max_us"] = kind.back() / 1e3;
  }
}

BENCHMARK_CAPTURE(BM_Period, lines, &lines);
BENCHMARK_CAPTURE(BM_Period, circles, &circles);
BENCHMARK_CAPTURE(BM_Period, splines, &splines, KA_SEGMENT_SPLINE);
BENCHMARK_CAPTURE(BM_Period, transitions, &transitions, KA_SEGMENT_BEZIER);
BENCHMARK_CAPTURE(BM_Period, joints, &joints);
BENCHMARK_CAPTURE(BM_Period, lines_ratio_storm, &lines, 0, Storm::ratio);
BENCHMARK_CAPTURE(BM_Period, lines_resume_storm, &lines, 0, Storm::resume);
BENCHMARK_CAPTURE(BM_Period, joints_ratio_storm, &joints, 0, Storm::ratio);
BENCHMARK_CAPTURE(BM_Period, joints_resume_storm, &joints, 0, Storm::resume);
BENCHMARK_CAPTURE(BM_Period, circles_ratio_storm, &circles, 0, Storm::ratio);
BENCHMARK_CAPTURE(BM_Period, circles_resume_storm, &circles, 0, Storm::resume);
BENCHMARK_CAPTURE(BM_Period, splines_ratio_storm, &splines, KA_SEGMENT_SPLINE, Storm::ratio);
BENCHMARK_CAPTURE(BM_Period, transitions_ratio_storm, &transitions, KA_SEGMENT_BEZIER,
                  Storm::ratio);
BENCHMARK_CAPTURE(BM_Period, transitions_resume_storm, &transitions, KA_SEGMENT_BEZIER,
                  Storm::resume);

}  // namespace
}  // namespace ka::plan

BENCHMARK_MAIN();
