// Pre-planning time (queue to plan, look-ahead included) for 2 to 150 targets of each scenario:
// lines along a gentle zigzag (every junction passes), joint moves, lines that turn, circles in
// an S, one spline run, a mix of lines, turning lines, joint moves and circles, and a zigzag
// blended at every corner. The time
// of one pre-planning alone is measured (queue filling excluded), and the plan's segment count
// is reported beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "bench_model.hpp"
#include "plan.hpp"
#include "queue.hpp"

namespace ka::plan {
namespace {

queue_point_t target(int kind, float x, float y, float z, float turn = 0.0f) {
  queue_point_t q{};
  q.move_type = kind;
  q.pose.position[0] = x, q.pose.position[1] = y, q.pose.position[2] = z;
  q.pose.quaternion[0] = std::cos(turn);
  q.pose.quaternion[3] = std::sin(turn);
  q.speed_ratio = q.acc_ratio = 1.0f;
  return q;
}
queue_point_t joint_target(int k) {
  queue_point_t q = target(KA_MOVE_JOINT, 0, 0, 0);
  for (int j = 0; j < 6; ++j) q.joint[j] = 0.3f * std::sin(0.7f * k + j) + (j == 2 ? 0.4f : 0.0f);
  return q;
}
// A half circle of 1 cm from x to x + 2 cm, above or below the axis.
queue_point_t half_circle(float x, float side) {
  queue_point_t q = target(KA_MOVE_CIRCLE, x + 0.01f, side * 0.01f, 0.3f);
  q.pose_end = target(KA_MOVE_LINE, x + 0.02f, 0.0f, 0.3f).pose;
  return q;
}

enum Scenario { kLines, kJoints, kTurning, kCircles, kSpline, kMixed, kBlended };

// The start point and n targets of a scenario.
std::vector<queue_point_t> targets(Scenario sc, int n) {
  std::vector<queue_point_t> t{target(KA_MOVE_LINE, 0.3f, 0.0f, 0.3f)};
  for (int k = 1; k <= n; ++k) {
    const float x = 0.3f + 0.004f * k, y = (k % 2 ? 0.0005f : -0.0005f);
    const float far = 0.3f + 0.03f * k;  // long enough for the move to outlast each turn
    switch (sc) {
      case kLines:
        t.push_back(target(KA_MOVE_LINE, x, y, 0.3f));
        break;
      case kBlended:  // a zigzag of 2 cm lines, every corner on an arc
        t.push_back(target(KA_MOVE_LINE, 0.3f + 0.02f * k, k % 2 ? 0.02f : 0.0f, 0.3f));
        t.back().blend_ratio = 0.5f;
        break;
      case kJoints:
        t.push_back(joint_target(k));
        break;
      case kTurning:
        t.push_back(target(KA_MOVE_LINE, far, y, 0.3f, 0.005f * k));
        break;
      case kCircles:
        t.push_back(half_circle(0.3f + 0.02f * (k - 1), k % 2 ? 1.0f : -1.0f));
        break;
      case kSpline:
        t.push_back(target(KA_MOVE_SPLINE, x, 0.01f * std::sin(0.5f * k), 0.3f));
        break;
      case kMixed: {
        // line, turning line, circle, joint move, then a line back from the joints' pose
        const float base = 0.3f + 0.004f * (k / 5) * 5;
        switch (k % 5) {
          case 0:
            t.push_back(joint_target(k));
            break;
          case 3:
            t.push_back(half_circle(base, 1.0f));
            break;
          default:
            t.push_back(target(KA_MOVE_LINE, base + 0.004f * (k % 5), y, 0.3f, 0.02f * (k % 3)));
        }
        break;
      }
    }
  }
  return t;
}

void BM_PrePlan(benchmark::State& state, Scenario sc) {
  const kin::Model& m = bench::tarsa_model();
  PointQueue queue;
  queue.create(KA_QUEUE_SLOTS);
  auto p = std::make_unique<trajectory_plan_t>();
  const std::vector<queue_point_t> t = targets(sc, static_cast<int>(state.range(0)));
  trajectory_speed().set_user(1.0f);
  int status = 0;
  for (auto _ : state) {
    queue.clear();
    for (const queue_point_t& q : t) queue.enqueue(&q);
    const auto t0 = std::chrono::steady_clock::now();
    const pre_planning_result_t r = pre_plan(m, queue, *p);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r.status);
    status |= r.status;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (status != 0) state.SkipWithError("pre-planning refused the plan");
  state.counters["segments"] = p->end_point_count - 1;
  state.counters["line_groups"] = p->line_group_count;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {2, 8, 32, 128, 150}) b->Arg(n);
  b->UseManualTime()->Unit(benchmark::kMicrosecond);
}
// Every blend adds an end point: 148 blended targets fill the plan's 300.
void blended_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {2, 8, 32, 128, 148}) b->Arg(n);
  b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_PrePlan, lines, kLines)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrePlan, joints, kJoints)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrePlan, turning_lines, kTurning)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrePlan, circles, kCircles)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrePlan, spline_run, kSpline)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrePlan, mixed, kMixed)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrePlan, blended_lines, kBlended)->Apply(blended_sizes);

}  // namespace
}  // namespace ka::plan

BENCHMARK_MAIN();
